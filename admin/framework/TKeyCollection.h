// The keyed collection (coclass KeyCollection): collection items under text
// keys, kept in key order for binary search (Sorted, the default) or in the
// order of adding. Keys are UTF-8 and compare by the collation of the
// user's locale (common/locale), with or without regard to case; one rule
// holds for the whole list. Entries are TKeyCollectionItem (coclass
// KeyCollectionItem), which carry their key. TStringListEx is the key list.
// No locking: an owner that shares a collection guards it.
#pragma once

#include "admin/framework/TCollectionBase.h"

#include <functional>
#include <string>
#include <vector>

namespace admin {

class TKeyCollectionItem : public TAutoObjectImpl<TCollectionItemBase, IKeyCollectionItem> {
public:
    void Initialize() override;
    HRESULT Get_KeyValue(BSTR* Value) override;
    HRESULT Set_KeyValue(const BSTR& Value) override;
    const char* ClassName() const override { return "TKeyCollectionItem"; }

    std::string KeyValue;
};

class TKeyCollection;

// The key list: one key and one entry (the reference the collection's Add
// took) per position.
class TStringListEx {
public:
    explicit TStringListEx(TKeyCollection* owner) : owner_(owner) {}
    ~TStringListEx() { Clear(); }
    TStringListEx(const TStringListEx&) = delete;
    TStringListEx& operator=(const TStringListEx&) = delete;

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    // Throws std::out_of_range "List index out of bounds (n)".
    const std::string& Key(int32_t index) const;
    ICollectionItem* Object(int32_t index) const;

    // Sorted: the first of equal keys; unsorted: the oldest. -1 when absent.
    int32_t IndexOf(const std::string& key) const;
    // Sorted: in front of equal keys, or refused ("String list does not
    // allow duplicates") when duplicates are not accepted; unsorted: at
    // the end. Answers the position.
    int32_t Add(const std::string& key, ICollectionItem* object);
    void Delete(int32_t index);
    void Clear();

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);  // on: sorts now
    void SetAcceptDuplicates(bool accept) { acceptDuplicates_ = accept; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive);  // re-sorts a sorted list
    // Compares two keys by the list's rule.
    int CompareKeys(const std::string& a, const std::string& b) const;
    // Sorts an unsorted list in place; `compare` gets two current positions
    // and may raise, which ends the sort (the list stays as far as it got).
    void CustomSort(const std::function<int(int32_t, int32_t)>& compare);

    TKeyCollection* Owner() const { return owner_; }

private:
    struct Entry {
        std::string key;
        ICollectionItem* object = nullptr;
    };
    int32_t LowerBound(const std::string& key) const;
    void SortByKey();
    void QuickSort(int32_t lo, int32_t hi, const std::function<int(int32_t, int32_t)>& compare);

    TKeyCollection* owner_;
    // Pointers, so that an insertion in the middle moves only pointers.
    std::vector<Entry*> entries_;
    bool sorted_ = false;
    bool acceptDuplicates_ = false;
    bool caseSensitive_ = false;
};

// The comparison a custom sort runs: the owning collection's CompareItems
// of the two positions; raises EItemCompareException when that fails or
// answers a relation that is no order.
int StringListExCompareStrings(TStringListEx& list, int32_t Index1, int32_t Index2);

class TKeyCollection : public TAutoObjectImpl<TCollectionBase, IKeyCollection> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT ToStr(BSTR* RetVal) override;

    // IKeyCollection
    HRESULT Get_Key(IStringProperty** Value) override;
    HRESULT Get_Sorted(VARIANT_BOOL* Value) override;
    HRESULT Set_Sorted(VARIANT_BOOL Value) override;
    HRESULT Get_Duplicates(VARIANT_BOOL* Value) override;
    HRESULT Set_Duplicates(VARIANT_BOOL Value) override;
    HRESULT Remove(const BSTR& KeyValue, ReturnCodes* RetVal) override;
    HRESULT Get(const BSTR& KeyValue, ICollectionItem** Item, ReturnCodes* RetVal) override;
    HRESULT AddItem(const BSTR& KeyValue, IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT GetItem(const BSTR& KeyValue, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Get_CaseSensitive(VARIANT_BOOL* Value) override;
    HRESULT Set_CaseSensitive(VARIANT_BOOL Value) override;
    HRESULT IndexOfItem(const BSTR& KeyValue, int32_t* Index, ReturnCodes* RetVal) override;
    HRESULT CountOfItem(const BSTR& KeyValue, VARIANT_BOOL CompCaseSensitive, int32_t* ItemCount,
                        ReturnCodes* RetVal) override;
    HRESULT Get_Keys(int32_t Index, BSTR* Value) override;

    // ICollection, as the keyed collection changes it.
    HRESULT Get_Count(int32_t* Value) override;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Clear(ReturnCodes* RetVal) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override { return TCollectionBase::AddItem(Item, RetVal); }
    HRESULT GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal) override
    {
        return TCollectionBase::GetItem(Index, Item, RetVal);
    }

    // ICustomSort
    HRESULT CustomSortRange(int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty,
                            VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal) override;

    const char* ClassName() const override { return "TKeyCollection"; }

    bool Sorted = true;
    bool Duplicates = false;
    bool CaseSensitive = true;

protected:
    void FreeContainer() override { list_.reset(); }

private:
    TStringListEx& List();
    // Takes the entry at `index` out of the list and drops its reference.
    void DeleteAt(int32_t index, ReturnCodes* rc);

    std::unique_ptr<TStringListEx> list_;
    com::ComPtr<IStringProperty> key_;
};

}  // namespace admin
