// The collection bases. TCollectionBase: the item references (Add takes one
// reference on an entry, Remove drops it), the cursor (Reset, Next,
// Previous, First, Last), the custom sort and the comparison of two items
// by a property through the first item's IPropertyComparer, and the lock
// interface, which forwards to the collection's synchronizer when it has
// one and is synchronized (otherwise it locks nothing and answers SUCCESS).
// A concrete collection supplies the container, Get_Count, Get_Items, the
// storing of an entry before the base Add and its taking out before the
// base Remove. TOrderedCollection adds the first-in first-out operations;
// TInterfaceQueue is the concrete queue (coclass InterfaceQueue).
//
// No collection locks by itself: a caller that shares one between threads
// guards it with its own lock.
#pragma once

#include "admin/framework/Synchronizers.h"
#include "admin/framework/TBaseAutoObject.h"
#include "admin/framework/TCollectionItemBase.h"

#include <deque>
#include <stdexcept>

namespace admin {

class ECollectionException : public std::runtime_error {
public:
    // The text followed by ", Collection: " and the collection's ToStr text.
    ECollectionException(const std::string& text, TBaseObject* collection);

protected:
    struct Raw {};
    ECollectionException(Raw, const std::string& message) : std::runtime_error(message) {}
};

class EItemCompareException : public ECollectionException {
public:
    // "Item compare exception. " in front of the text, then as ECollectionException.
    EItemCompareException(const std::string& text, TBaseObject* collection);
};

class TCollectionBase
    : public TAutoObjectImpl<TBaseAutoObject, ICollection, ICustomSort, IEnumerator, ILockable> {
public:
    void Initialize() override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    // ICollection
    HRESULT Get_Count(int32_t* Value) override = 0;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override = 0;
    HRESULT Clear(ReturnCodes* RetVal) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Get_OwnedItems(VARIANT_BOOL* Value) override;
    HRESULT Set_OwnedItems(VARIANT_BOOL Value) override;

    // IEnumerator
    HRESULT Get_CurrentIndex(int32_t* Value) override;
    HRESULT Get_CurrentItem(ICollectionItem** Value) override;
    HRESULT Reset(ReturnCodes* RetVal) override;
    HRESULT Next(ReturnCodes* RetVal) override;
    HRESULT Previous(ReturnCodes* RetVal) override;
    HRESULT First(ReturnCodes* RetVal) override;
    HRESULT Last(ReturnCodes* RetVal) override;

    // ICustomSort
    HRESULT CustomSort(const BSTR& SortProperty, VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal) override;
    HRESULT CustomSortRange(int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty,
                            VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal) override;
    HRESULT Get_CustomSortProperty(BSTR* Value) override;
    HRESULT Set_CustomSortProperty(const BSTR& Value) override;
    HRESULT CompareItems(int32_t Index1, int32_t Index2, CompareRelation* Relation, ReturnCodes* RetVal) override;
    HRESULT Get_CompareCaseSensitive(VARIANT_BOOL* Value) override;
    HRESULT Set_CompareCaseSensitive(VARIANT_BOOL Value) override;

    // ILockable: forwarded to the synchronizer of a synchronized collection.
    using ILockable::IsWriterThread;
    using ILockable::LockRead;
    using ILockable::LockWrite;
    int32_t LockRead(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockRead() override;
    int32_t LockWrite(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockWrite() override;
    int32_t LockReadBasic() override;
    int32_t UnlockReadBasic() override;
    int32_t LockWriteBasic() override;
    int32_t UnlockWriteBasic() override;
    int32_t IsWriterThread(uint32_t ThreadID) override;
    uint32_t Get_WriterThreadID() override;
    bool Get_AllowRecursiveWrite() override;
    void Set_AllowRecursiveWrite(bool Value) override;

    const char* ClassName() const override { return "TCollectionBase"; }

    bool OwnedItems = true;
    int32_t CurrentIndex = -1;
    com::ComPtr<ICollectionItem> CurrentItem;
    std::string CustomSortProperty;
    bool CompareCaseSensitive = false;

protected:
    // The count as a plain number (0 when Get_Count fails).
    int32_t CountOf();
    // Frees the concrete collection's container (FinalizeObject, after Clear).
    virtual void FreeContainer() {}

private:
    com::ComPtr<ILockable> ActiveSynchronizer();
};

class TOrderedCollection : public TAutoObjectImpl<TCollectionBase, IOrderedCollection> {
public:
    const char* ClassName() const override { return "TOrderedCollection"; }
};

class TInterfaceQueue : public TOrderedCollection {
public:
    HRESULT InitializeObject(ReturnCodes* RetVal) override;

    // IOrderedCollection
    HRESULT Push(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT Pop(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Peek(IUnknown** Item, ReturnCodes* RetVal) override;

    // ICollection, as the queue changes it.
    HRESULT Get_Count(int32_t* Value) override;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Clear(ReturnCodes* RetVal) override;

    const char* ClassName() const override { return "TInterfaceQueue"; }

protected:
    void FreeContainer() override { queue_.reset(); }

private:
    // The entries, head first; each holds the reference the base Add took
    // (null for an empty place).
    std::unique_ptr<std::deque<ICollectionItem*>> queue_;
};

}  // namespace admin
