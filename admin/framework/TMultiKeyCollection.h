// The multi-key collection (coclass MultiKeyCollection): data items indexed
// by a composite key as a tree of keyed collections. Each level is keyed by
// the values of one key property; an inner level's entries own the next
// level's collection (made on first use), the leaf's entries carry the data
// items (not owned; several under one value, the newest first). The items
// give their key values through IKeyManager; one key manager, shared by the
// whole tree, verifies the key names and makes the working key collections.
// No locking: the owner of a tree guards it.
#pragma once

#include "admin/framework/TKeyCollection.h"

#include <functional>

namespace admin {

class TMultiKeyCollection : public TAutoObjectImpl<TKeyCollection, IMultiKeyCollection> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;

    // IMultiKeyCollection
    HRESULT Get_Keys(IKeyCollection** Value) override;
    HRESULT Get_Manager(IKeyManager** Value) override;
    HRESULT SetKeys(IKeyCollection* KeysObj, IKeyManager* ManagerObj, ReturnCodes* RetVal) override;
    HRESULT SetManagerKeys(IKeyManager* ManagerObj, ReturnCodes* RetVal) override;
    HRESULT AddNextIndex(int32_t Index, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT GetNextIndex(int32_t Index, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT RemoveNextIndex(int32_t Index, ReturnCodes* RetVal) override;
    HRESULT GetLeafIndex(IKeyCollection* KeysValues, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT AddItem(IKeyManager* Item, ReturnCodes* RetVal) override;
    HRESULT GetItem(IKeyCollection* KeysValues, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT RemoveItem(IKeyCollection* KeysValues, ReturnCodes* RetVal) override;
    HRESULT Get_KeysCount(int32_t* Value) override;
    HRESULT GetNextKeys(IKeyCollection** KeysObj, ReturnCodes* RetVal) override;
    HRESULT GetSubIndex(IKeyCollection* KeysValues, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT GetCollection(const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal) override;
    HRESULT CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal) override;

    // The keyed collection's members stay reachable beside these.
    using TKeyCollection::AddItem;
    using TKeyCollection::Get_Keys;
    using TKeyCollection::GetItem;

    const char* ClassName() const override { return "TMultiKeyCollection"; }

protected:
    // A working collection named `name` made by `manager`, holding `values`
    // in order as keys without objects.
    ReturnCodes BuildCollection(IKeyManager* manager, const std::string& name, const std::vector<std::string>& values,
                                com::ComPtr<IKeyCollection>& built);

    com::ComPtr<IKeyCollection> keys_;
    com::ComPtr<IKeyManager> manager_;

private:
    int32_t KeysCount();
    std::string KeyAt(IKeyCollection* keys, int32_t index);
    // A new collection named `keyName` with the keys of `current` from
    // position 1 on, in order, without objects.
    ReturnCodes GetNext(IKeyCollection* current, const std::string& keyName, com::ComPtr<IKeyCollection>& next);
    // The values' checks of GetLeafIndex and RemoveItem, each refusal logged;
    // a count other than KeysCount answers countCode.
    ReturnCodes CheckValues(const char* routine, IKeyCollection* KeysValues, ReturnCodes countCode, int32_t step);
    // Down one level for GetSubIndex and RemoveItem: finds the first value,
    // its next level and the remaining values, logging each refusal, then
    // answers `call` on them.
    ReturnCodes WalkToNext(const char* routine, const char* levelLabel, IKeyCollection* KeysValues,
                           const std::string& first, int32_t& step,
                           const std::function<ReturnCodes(IMultiKeyCollection*, IKeyCollection*)>& call);
};

// The two- and three-key collections: the same tree, with the key names and
// values given as plain texts.
class TTwoKeyCollection : public TAutoObjectImpl<TMultiKeyCollection, ITwoKeyCollection> {
public:
    using TMultiKeyCollection::GetCollection;
    using TMultiKeyCollection::GetItem;
    using TMultiKeyCollection::GetLeafIndex;
    using TMultiKeyCollection::RemoveItem;
    using TMultiKeyCollection::SetKeys;

    HRESULT SetKeys(const BSTR& Key1, const BSTR& Key2, IKeyManager* ManagerObj, ReturnCodes* RetVal) override;
    HRESULT GetLeafIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, IMultiKeyCollection** IndexObj,
                         ReturnCodes* RetVal) override;
    HRESULT GetItem(const BSTR& KeyValue1, const BSTR& KeyValue2, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT RemoveItem(const BSTR& KeyValue1, const BSTR& KeyValue2, ReturnCodes* RetVal) override;
    HRESULT GetCollection(const BSTR& Item1, const BSTR& Item2, const BSTR& KeyName, IKeyCollection** CollectionObj,
                          ReturnCodes* RetVal) override;
    HRESULT CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TTwoKeyCollection"; }
};

class TThreeKeyCollection : public TAutoObjectImpl<TMultiKeyCollection, IThreeKeyCollection> {
public:
    using TMultiKeyCollection::GetCollection;
    using TMultiKeyCollection::GetItem;
    using TMultiKeyCollection::GetLeafIndex;
    using TMultiKeyCollection::GetSubIndex;
    using TMultiKeyCollection::RemoveItem;
    using TMultiKeyCollection::SetKeys;

    HRESULT SetKeys(const BSTR& Key1, const BSTR& Key2, const BSTR& Key3, IKeyManager* ManagerObj,
                    ReturnCodes* RetVal) override;
    HRESULT GetLeafIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                         IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT GetItem(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3, IUnknown** Item,
                    ReturnCodes* RetVal) override;
    HRESULT RemoveItem(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3, ReturnCodes* RetVal) override;
    HRESULT GetSubIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                        IMultiKeyCollection** IndexObj, ReturnCodes* RetVal) override;
    HRESULT GetCollection(const BSTR& Item1, const BSTR& Item2, const BSTR& Item3, const BSTR& KeyName,
                          IKeyCollection** CollectionObj, ReturnCodes* RetVal) override;
    HRESULT CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TThreeKeyCollection"; }
};

}  // namespace admin
