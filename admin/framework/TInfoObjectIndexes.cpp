// The index registry of the info object: see TInfoObjectBase.h.
#include "admin/framework/Coclasses.h"
#include "admin/framework/TInfoObjectBase.h"

namespace admin {

namespace {
// Logged with each exception the operations below record. The number is shared, so the operation's
// name and the step reached are what tell two log records apart.
constexpr int32_t kErrIndex = 10200;

// Asks an object for another of its interfaces. A null pointer gives a null result, so a caller
// can pass a lookup's result straight in and test only what comes back. The input pointer keeps
// its own reference, and the result holds one more.
template <class T>
com::ComPtr<T> AsItf(IUnknown* p)
{
    return p ? com::ComPtr<IUnknown>(p).As<T>() : com::ComPtr<T>();
}
}  // namespace

// Runs `body` with `step` and `rc`; an exception is recorded under the
// operation's name and answers EXCEPTION_ERROR.
#define IZ_INDEX_OP(name, body)                                        \
    ReturnCodes rc = FAILURE;                                          \
    int32_t step = 101;                                                \
    try {                                                              \
        body                                                           \
    } catch (...) {                                                    \
        RecordException(kErrIndex, step, "TInfoObjectBase." name);     \
        rc = EXCEPTION_ERROR;                                          \
    }                                                                  \
    if (RetVal) *RetVal = rc;                                          \
    return com::S_OK;

ReturnCodes TInfoObjectBase::InitializeIndices()
{
    int32_t step = 101;
    try {
        // A second call answers FAILURE and leaves the existing registry, with the indexes in it,
        // untouched.
        if (MultiIndexObj) return FAILURE;
        step = 110;
        auto registry = CoKeyCollection::Create();
        if (!registry) return FAILURE;
        auto base = registry.As<IBaseAutoObject>();
        VARIANT_BOOL autoInit = 0;
        if (base) base->Get_AutoInitialize(&autoInit);
        if (!autoInit) {
            step = 120;
            // The registry owns its entries, which are the indexes, while AddIndex sets the
            // opposite on each index. Set before InitializeObject, following the key collection's
            // rule that its creator sets the flags first. The other flags keep their defaults,
            // sorted and without duplicates, so a name can be registered only once.
            registry.As<ICollection>()->Set_OwnedItems(com::ToVariantBool(true));
            ReturnCodes ignored = FAILURE;
            if (base) base->InitializeObject(&ignored);
        }
        step = 130;
        // Read only now because a key collection creates its key property in InitializeObject.
        // Before that Get_Key hands out null.
        com::ComPtr<IStringProperty> key;
        registry->Get_Key(key.Put());
        if (key) key->Set_PropertyValue("IndexKey");
        if (auto control = registry.As<IBaseObjectControl>()) control->Set_Owner(static_cast<IInfoObject*>(this));
        // Stored last, so an exception in an earlier step leaves MultiIndexObj null and no
        // half-built registry can be reached through Registry().
        MultiIndexObj = registry;
        return SUCCESS;
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TInfoObjectBase.InitializeIndices");
        return EXCEPTION_ERROR;
    }
}

// The operations call this inside their own try block, so a missing registry reaches their callers
// as EXCEPTION_ERROR and not as an exception.
IKeyCollection& TInfoObjectBase::Registry()
{
    if (!MultiIndexObj) throw std::runtime_error("No index registry");
    return *MultiIndexObj.Get();
}

// Result and code agree: the pointer is set exactly when rc is SUCCESS. Otherwise rc is
// NOT_MULTI_INDEXED, EXCEPTION_ERROR when there is no registry, or the registry's own answer,
// FAILURE for an unknown name. Callers can therefore skip their work on null and return rc as it
// stands.
com::ComPtr<IKeyCollection> TInfoObjectBase::FindIndex(const BSTR& IndexKey, ReturnCodes& rc)
{
    com::ComPtr<IKeyCollection> index;
    GetIndex(IndexKey, index.Put(), &rc);
    return index;
}

// Tests a property name by trying it: a scratch item is created and asked for the text value of
// that property, and its answer becomes the result. The scratch item is released on leaving and is
// not added to any index here. If no data item can be made, the call answers EXCEPTION_ERROR.
HRESULT TInfoObjectBase::ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("ValidateIndexKey", {
        com::ComPtr<IUnknown> scratch;
        CreateInfoItem(scratch.Put(), &rc);
        auto item = AsItf<IDataItem>(scratch.Get());
        if (!item) throw com::EIntfCastError("Interface not supported");
        step = 110;
        BSTR value;
        item->GetItemPropStrVal(IndexKey, &value, &rc);
    })
}

// Registers an empty index under the name of the property it files by. Items already in the list
// are not entered here; RefreshIndex does that. A name already registered is refused by the
// registry, which takes no duplicates: its AddItem answers EXCEPTION_ERROR and the new index is
// released.
HRESULT TInfoObjectBase::AddIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("AddIndex", {
        if (!MultiIndexed) {
            rc = NOT_MULTI_INDEXED;
        } else {
            step = 110;
            ValidateIndexKey(IndexKey, &rc);
            if (rc == SUCCESS) {
                step = 120;
                auto index = CoKeyCollection::Create();
                if (!index) {
                    rc = OBJECT_CREATION_FAILED;
                } else {
                    auto base = index.As<IBaseAutoObject>();
                    VARIANT_BOOL autoInit = 0;
                    if (base) base->Get_AutoInitialize(&autoInit);
                    if (!autoInit) {
                        step = 130;
                        // The index only refers to items that belong to the list, so it must not
                        // own them. Duplicates are allowed because several items can have the same
                        // text in one property.
                        index.As<ICollection>()->Set_OwnedItems(com::ToVariantBool(false));
                        index->Set_Duplicates(com::ToVariantBool(true));
                        if (base) base->InitializeObject(&rc);
                    }
                    // When the collection initialised itself on creation, rc still holds the
                    // SUCCESS of ValidateIndexKey, so both paths go on from here.
                    if (rc == SUCCESS) {
                        step = 140;
                        com::ComPtr<IStringProperty> key;
                        index->Get_Key(key.Put());
                        // The index carries its property name in its own key. ForEachIndex reads
                        // it back from there to know which property of an item to file by.
                        if (key) key->Set_PropertyValue(IndexKey);
                        if (auto control = index.As<IBaseObjectControl>())
                            control->Set_Owner(static_cast<IInfoObject*>(this));
                        step = 150;
                        // Registered only when fully set up, since ForEachIndex and the lookups
                        // use whatever the registry holds.
                        Registry().AddItem(IndexKey, index.Get(), &rc);
                    }
                }
            }
        }
    })
}

// Takes the whole index out of the registry; the items it filed stay in the list. An unknown name
// answers FAILURE.
HRESULT TInfoObjectBase::RemoveIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RemoveIndex", {
        if (!MultiIndexed)
            rc = NOT_MULTI_INDEXED;
        else
            Registry().Remove(IndexKey, &rc);
    })
}

// Empties the registry itself, so the names are gone and AddIndex must be called again. ClearAll
// keeps the indexes and only empties them.
HRESULT TInfoObjectBase::RemoveAllIndices(ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RemoveAllIndices", {
        if (!MultiIndexed)
            rc = NOT_MULTI_INDEXED;
        else
            AsItf<ICollection>(&Registry())->Clear(&rc);
    })
}

HRESULT TInfoObjectBase::GetIndex(const BSTR& IndexKey, IKeyCollection** Index, ReturnCodes* RetVal)
{
    // Set to null before anything can fail, so the caller never reads an old pointer. On success
    // the caller receives a reference of its own and must release it.
    if (Index) *Index = nullptr;
    IZ_INDEX_OP("GetIndex", {
        if (!MultiIndexed) {
            rc = NOT_MULTI_INDEXED;
        } else {
            com::ComPtr<IUnknown> entry;
            Registry().GetItem(IndexKey, entry.Put(), &rc);
            auto index = AsItf<IKeyCollection>(entry.Get());
            // An entry that was found but is no key collection counts as a failure. This keeps
            // SUCCESS tied to a non-null index, which FindIndex and its callers rely on.
            if (!index && rc == SUCCESS) rc = FAILURE;
            if (Index) *Index = index.Detach();
        }
    })
}

HRESULT TInfoObjectBase::HasIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    // The index found is released at once; only the lookup's code is the answer, SUCCESS meaning
    // that the name is registered.
    IZ_INDEX_OP("HasIndex", { FindIndex(IndexKey, rc); })
}

HRESULT TInfoObjectBase::AddItemToIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem* InfoItem,
                                        ReturnCodes* RetVal)
{
    IZ_INDEX_OP("AddItemToIndex", {
        if (auto index = FindIndex(IndexKey, rc)) index->AddItem(InfoItemKey, InfoItem, &rc);
    })
}

HRESULT TInfoObjectBase::RemoveItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RemoveItemFromIndex", {
        if (auto index = FindIndex(IndexKey, rc)) index->Remove(InfoItemKey, &rc);
    })
}

HRESULT TInfoObjectBase::GetItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem** InfoItem,
                                          ReturnCodes* RetVal)
{
    if (InfoItem) *InfoItem = nullptr;
    IZ_INDEX_OP("GetItemFromIndex", {
        if (auto index = FindIndex(IndexKey, rc)) {
            com::ComPtr<IUnknown> item;
            index->GetItem(InfoItemKey, item.Put(), &rc);
            if (InfoItem) *InfoItem = AsItf<IDataItem>(item.Get()).Detach();
        }
    })
}

// Visits each registered index, reads the index's property from the item and files or removes the
// item under that text. One failing index does not stop the rest: its code goes to LastError and
// the method still answers SUCCESS, so a caller that needs to know must look at LastError.
// NO_ITEMS means there is no index to visit.
ReturnCodes TInfoObjectBase::ForEachIndex(IDataItem* InfoItem, bool add)
{
    int32_t count = -1;
    Get_IndexCount(&count);
    // The count is -1 without a registry and 0 with an empty one. Returning for both keeps
    // Registry() below from raising.
    if (count < 1) return NO_ITEMS;
    auto registry = AsItf<ICollection>(&Registry());
    for (int32_t i = 0; i < count; ++i) {
        com::ComPtr<IUnknown> entry;
        ReturnCodes r = FAILURE;
        registry->GetItem(i, entry.Put(), &r);
        auto index = AsItf<IKeyCollection>(entry.Get());
        if (!index) {
            LastError = r == SUCCESS ? FAILURE : r;
            continue;
        }
        com::ComPtr<IStringProperty> key;
        index->Get_Key(key.Put());
        BSTR name, value;
        if (key) key->Get_PropertyValue(&name);
        InfoItem->GetItemPropStrVal(name, &value, &r);
        if (r == SUCCESS) {
            if (add)
                index->AddItem(value, InfoItem, &r);
            else
                index->Remove(value, &r);
        }
        if (r != SUCCESS) LastError = r;
    }
    return SUCCESS;
}

HRESULT TInfoObjectBase::AddItemToAll(IDataItem* InfoItem, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("AddItemToAll", {
        if (!InfoItem) throw std::runtime_error("No info item");
        rc = ForEachIndex(InfoItem, true);
    })
}

HRESULT TInfoObjectBase::RemoveItemFromAll(IDataItem* InfoItem, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RemoveItemFromAll", {
        if (!InfoItem) throw std::runtime_error("No info item");
        rc = ForEachIndex(InfoItem, false);
    })
}

HRESULT TInfoObjectBase::AddInfoItemIndices(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TInfoObjectBase::RemoveInfoItemIndices(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TInfoObjectBase::Get_MultiIndexed(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(MultiIndexed);
    return com::S_OK;
}

// Changes the flag only. Setting it after InitializeObject builds no registry, and AddIndex then
// answers EXCEPTION_ERROR.
HRESULT TInfoObjectBase::Set_MultiIndexed(VARIANT_BOOL Value)
{
    MultiIndexed = Value != 0;
    return com::S_OK;
}

// Answers -1 when there is no registry, which sets that case apart from a registry with 0 indexes.
HRESULT TInfoObjectBase::Get_IndexCount(int32_t* Value)
{
    if (Value) *Value = -1;
    try {
        if (MultiIndexObj && Value) AsItf<ICollection>(MultiIndexObj.Get())->Get_Count(Value);
    } catch (...) {
        RecordException(kErrIndex, 101, "TInfoObjectBase.Get_IndexCount");
    }
    return com::S_OK;
}

HRESULT TInfoObjectBase::Get_IndexObj(int32_t IndexNum, IKeyCollection** Value)
{
    if (Value) *Value = nullptr;
    try {
        if (MultiIndexObj) {
            com::ComPtr<IUnknown> entry;
            ReturnCodes rc = FAILURE;
            AsItf<ICollection>(MultiIndexObj.Get())->GetItem(IndexNum, entry.Put(), &rc);
            if (Value) *Value = AsItf<IKeyCollection>(entry.Get()).Detach();
        }
    } catch (...) {
        RecordException(kErrIndex, 101, "TInfoObjectBase.Get_IndexObj");
    }
    return com::S_OK;
}

// Hands out a counted reference that the caller must release, or null before the registry is
// built. Value must not be null.
HRESULT TInfoObjectBase::Get_MultiIndexObj(IKeyCollection** Value)
{
    *Value = com::ComPtr<IKeyCollection>(MultiIndexObj).Detach();
    return com::S_OK;
}

HRESULT TInfoObjectBase::ClearIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("ClearIndex", {
        if (auto index = FindIndex(IndexKey, rc)) AsItf<ICollection>(index.Get())->Clear(&rc);
    })
}

// Rebuilds one index from the list: empties it, then files each item again under its current
// property text. This also undoes CustomSortIndex, which leaves an index unsorted and cut down to
// a range. The walk uses the object's own cursor, so the current item is a different one
// afterwards.
HRESULT TInfoObjectBase::RefreshIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RefreshIndex", {
        auto index = FindIndex(IndexKey, rc);
        if (rc == SUCCESS && index) {
            step = 110;
            AsItf<ICollection>(index.Get())->Clear(&rc);
            if (rc == SUCCESS) {
                step = 120;
                // Sorted while still empty, so each AddItem below goes to its place in key order
                // and lookups can search by halves again.
                index->Set_Sorted(com::ToVariantBool(true));
                step = 130;
                // The loop moves before it reads, so it depends on Reset leaving the cursor ahead
                // of the first item.
                Reset(&rc);
                for (;;) {
                    ReturnCodes moved = FAILURE;
                    Next(&moved);
                    if (moved != SUCCESS) break;
                    step = 140;
                    auto item = CurrentDataItem();
                    if (!item) continue;
                    BSTR value;
                    item->GetItemPropStrVal(IndexKey, &value, &rc);
                    if (rc == SUCCESS) index->AddItem(value, item.Get(), &rc);
                }
            }
        }
    })
}

HRESULT TInfoObjectBase::RefreshAll(ReturnCodes* RetVal)
{
    IZ_INDEX_OP("RefreshAll", {
        int32_t count = -1;
        Get_IndexCount(&count);
        if (count < 1) {
            rc = NO_ITEMS;
        } else {
            // Refreshing changes what an index holds but not the registry, so count and positions
            // stay valid throughout the loop.
            for (int32_t i = 0; i < count; ++i) {
                BSTR name;
                Registry().Get_Keys(i, &name);
                ReturnCodes r = FAILURE;
                RefreshIndex(name, &r);
                if (r != SUCCESS) LastError = r;
            }
            rc = SUCCESS;
        }
    })
}

HRESULT TInfoObjectBase::ClearAll(ReturnCodes* RetVal)
{
    IZ_INDEX_OP("ClearAll", {
        int32_t count = -1;
        Get_IndexCount(&count);
        if (count < 1) {
            rc = NO_ITEMS;
        } else {
            for (int32_t i = 0; i < count; ++i) {
                BSTR name;
                Registry().Get_Keys(i, &name);
                ReturnCodes r = FAILURE;
                ClearIndex(name, &r);
                if (r != SUCCESS) LastError = r;
            }
            rc = SUCCESS;
        }
    })
}

// An unknown key still answers SUCCESS with Index at -1, so test Index and not only the code.
// Without the index itself, the code is that of the failed lookup.
HRESULT TInfoObjectBase::IndexOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, int32_t* Index,
                                     ReturnCodes* RetVal)
{
    if (Index) *Index = -1;
    IZ_INDEX_OP("IndexOfItem", {
        if (auto index = FindIndex(IndexKey, rc)) index->IndexOfItem(InfoItemKey, Index, &rc);
    })
}

// ItemCount stays -1 when the index is not found. Once it is found, the count starts from 0, which
// also remains when the index is unsorted and the code is NOT_SORTED.
HRESULT TInfoObjectBase::CountOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, VARIANT_BOOL CompCaseSensitive,
                                     int32_t* ItemCount, ReturnCodes* RetVal)
{
    if (ItemCount) *ItemCount = -1;
    IZ_INDEX_OP("CountOfItem", {
        if (auto index = FindIndex(IndexKey, rc)) index->CountOfItem(InfoItemKey, CompCaseSensitive, ItemCount, &rc);
    })
}

// InfoItemIndex is a position in the order of this index, not in the list, so the same number can
// name different items in two indexes.
HRESULT TInfoObjectBase::GetItemByIndex(const BSTR& IndexKey, int32_t InfoItemIndex, IDataItem** InfoItem,
                                        ReturnCodes* RetVal)
{
    if (InfoItem) *InfoItem = nullptr;
    IZ_INDEX_OP("GetItemByIndex", {
        if (auto index = FindIndex(IndexKey, rc)) {
            com::ComPtr<IUnknown> item;
            AsItf<ICollection>(index.Get())->GetItem(InfoItemIndex, item.Put(), &rc);
            if (InfoItem) *InfoItem = AsItf<IDataItem>(item.Get()).Detach();
        }
    })
}

HRESULT TInfoObjectBase::Get_ItemsCount(const BSTR& IndexKey, int32_t* Value)
{
    if (Value) *Value = -1;
    try {
        ReturnCodes rc = FAILURE;
        if (auto index = FindIndex(IndexKey, rc)) AsItf<ICollection>(index.Get())->Get_Count(Value);
    } catch (...) {
        RecordException(kErrIndex, 101, "TInfoObjectBase.Get_ItemsCount");
    }
    return com::S_OK;
}

// Keeps only the given range and sorts it by another property: after a call for 2 to 5 on ten
// entries, the index holds four. RefreshIndex brings the full index back.
HRESULT TInfoObjectBase::CustomSortIndex(const BSTR& IndexKey, int32_t StartIndex, int32_t EndIndex,
                                         const BSTR& SortProperty, VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal)
{
    IZ_INDEX_OP("CustomSortIndex", {
        if (auto index = FindIndex(IndexKey, rc)) {
            auto sorter = AsItf<ICustomSort>(index.Get());
            if (!sorter) throw com::EIntfCastError("Interface not supported");
            sorter->CustomSortRange(StartIndex, EndIndex, SortProperty, CaseSensitive, &rc);
        }
    })
}

}  // namespace admin
