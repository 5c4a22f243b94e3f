// TInfoObjectBase: the base of every request and response, an ordered list
// of data items (an array collection, InfoItems) with a cursor over it. It
// takes native records in one at a time through ProcessNewInfo, into the
// current item (UpdateCurrent) or into a new item appended at the end and
// made current; it answers the collection and cursor interfaces by handing
// each call to InfoItems. TResponseBase, the base of every response, adds
// the response's type and sub-type.
//
// A multi-indexed object (MultiIndexed set before InitializeObject) keeps
// a registry of indexes (MultiIndexObj, a key collection filed by index
// name), each a key collection that files the items by the text value of
// one of their properties; every record taken in is entered in each index.
// When MultiKeyObj is set, each record taken in is also filed in that
// multi-key collection by its item's keys. CopyFrom and CopyTo of kind
// ListCollectionData take in, or hand out, a whole list of native records.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

namespace admin {

class TInfoObjectBase
    : public TAutoObjectImpl<TBaseAutoObject, IInfoObject, ICollection, IArrayCollection, IEnumerator,
                             IMultiIndexInfoObject, IKeyManagerProvider, IMultiKeyInfoObject> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TInfoObjectBase"; }

    // IInfoObject (CreateInfoItem and VerifySourceType stay for the classes)
    HRESULT AddInfoItems(int32_t Count, ReturnCodes* RetVal) override;
    HRESULT Get_InfoItem(IDataItem** Value) override;
    HRESULT ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT Get_UpdateCurrent(VARIANT_BOOL* Value) override;
    HRESULT Set_UpdateCurrent(VARIANT_BOOL Value) override;
    HRESULT ProcessPasswords(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT Get_InfoItemNativeObject(uint32_t* Value) override;
    HRESULT CopyFrom(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT Get_FinalizeSource(VARIANT_BOOL* Value) override;
    HRESULT Set_FinalizeSource(VARIANT_BOOL Value) override;
    HRESULT Get_DefaultSourceType(DataSourceTypes* Value) override;
    HRESULT Set_DefaultSourceType(DataSourceTypes Value) override;
    HRESULT CopyTo(uint32_t Destination, DataSourceTypes DestinationType, ReturnCodes* RetVal) override;
    HRESULT AssignErrorsToAll(ReturnCodes LastError, int32_t ErrorCode, const BSTR& ErrorString,
                              ReturnCodes* RetVal) override;

    // ICollection and IEnumerator (Count serves both), IArrayCollection:
    // handed to InfoItems.
    HRESULT Get_Count(int32_t* Value) override;
    HRESULT Clear(ReturnCodes* RetVal) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Get_OwnedItems(VARIANT_BOOL* Value) override;
    HRESULT Set_OwnedItems(VARIANT_BOOL Value) override;
    HRESULT Remove(int32_t Index, ReturnCodes* RetVal) override;
    HRESULT Get_CurrentIndex(int32_t* Value) override;
    HRESULT Get_CurrentItem(ICollectionItem** Value) override;
    HRESULT Reset(ReturnCodes* RetVal) override;
    HRESULT Next(ReturnCodes* RetVal) override;
    HRESULT Previous(ReturnCodes* RetVal) override;
    HRESULT First(ReturnCodes* RetVal) override;
    HRESULT Last(ReturnCodes* RetVal) override;

    // IMultiIndexInfoObject
    HRESULT AddIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RemoveIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT GetIndex(const BSTR& IndexKey, IKeyCollection** Index, ReturnCodes* RetVal) override;
    HRESULT AddItemToIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem* InfoItem,
                           ReturnCodes* RetVal) override;
    HRESULT RemoveItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, ReturnCodes* RetVal) override;
    HRESULT GetItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem** InfoItem,
                             ReturnCodes* RetVal) override;
    HRESULT AddItemToAll(IDataItem* InfoItem, ReturnCodes* RetVal) override;
    HRESULT RemoveItemFromAll(IDataItem* InfoItem, ReturnCodes* RetVal) override;
    HRESULT AddInfoItemIndices(ReturnCodes* RetVal) override;
    HRESULT RemoveInfoItemIndices(ReturnCodes* RetVal) override;
    HRESULT ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT Get_MultiIndexed(VARIANT_BOOL* Value) override;
    HRESULT Set_MultiIndexed(VARIANT_BOOL Value) override;
    HRESULT Get_IndexCount(int32_t* Value) override;
    HRESULT Get_IndexObj(int32_t IndexNum, IKeyCollection** Value) override;
    HRESULT RemoveAllIndices(ReturnCodes* RetVal) override;
    HRESULT Get_MultiIndexObj(IKeyCollection** Value) override;
    HRESULT ClearIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RefreshIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RefreshAll(ReturnCodes* RetVal) override;
    HRESULT ClearAll(ReturnCodes* RetVal) override;
    HRESULT HasIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT IndexOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, int32_t* Index, ReturnCodes* RetVal) override;
    HRESULT CountOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, VARIANT_BOOL CompCaseSensitive,
                        int32_t* ItemCount, ReturnCodes* RetVal) override;
    HRESULT GetItemByIndex(const BSTR& IndexKey, int32_t InfoItemIndex, IDataItem** InfoItem,
                           ReturnCodes* RetVal) override;
    HRESULT Get_ItemsCount(const BSTR& IndexKey, int32_t* Value) override;
    HRESULT CustomSortIndex(const BSTR& IndexKey, int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty,
                            VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal) override;

    // IKeyManagerProvider: a new item as its key manager (none when no item
    // was made; SUCCESS either way).
    HRESULT GetKeyManager(IKeyManager** ManagerObj, ReturnCodes* RetVal) override;
    // IMultiKeyInfoObject
    HRESULT Get_MultiKeyObj(IMultiKeyCollection** Value) override;
    HRESULT Set_MultiKeyObj(IMultiKeyCollection* Value) override;

    bool UpdateCurrent = false;
    com::ComPtr<IMultiKeyCollection> MultiKeyObj;
    bool MultiIndexed = false;
    com::ComPtr<IKeyCollection> MultiIndexObj;
    bool FinalizeSource = false;
    DataSourceTypes DefaultSourceType = DataSourceTypes::UnknownDataSourceType;
    com::ComPtr<ICollection> InfoItems;

protected:
    TInfoObjectBase() = default;

private:
    // Builds the index registry (InitializeObject, when multi-indexed).
    ReturnCodes InitializeIndices();
    // The registry; raises when a multi-indexed object has none.
    IKeyCollection& Registry();
    // The index of that name, or null with the lookup's code in rc.
    com::ComPtr<IKeyCollection> FindIndex(const BSTR& IndexKey, ReturnCodes& rc);
    // AddItemToAll and RemoveItemFromAll.
    ReturnCodes ForEachIndex(IDataItem* InfoItem, bool add);
    // The current data item, or null.
    com::ComPtr<IDataItem> CurrentDataItem();
    // CopyFrom and CopyTo of a record list (kind ListCollectionData).
    ReturnCodes CopyFromListCollectionData(uint32_t Source);
    ReturnCodes CopyToListCollectionData(uint32_t Destination);
    // Runs a cursor move of InfoItems; FAILURE before there is one.
    HRESULT Move(int32_t errorNumber, const char* routine, HRESULT (IEnumerator::*move)(ReturnCodes*),
                 ReturnCodes* RetVal);
};

class TResponseBase : public TInfoObjectBase, public IResponse {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TInfoObjectBase::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TInfoObjectBase::AddRef(); }
    uint32_t Release() override { return TInfoObjectBase::Release(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override { return TInfoObjectBase::GetTypeInfoCount(count); }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override
    {
        return TInfoObjectBase::GetIDsOfNames(name, dispId);
    }
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override
    {
        return TInfoObjectBase::Invoke(dispId, flags, args, argCount, result, info, argErr);
    }

    void Initialize() override;
    // Every kind refused: a response class names the kinds it takes.
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT Get_ResponseType(ResponseTypes* Value) override;
    HRESULT Set_ResponseType(ResponseTypes Value) override;
    HRESULT Get_ResponseSubType(ResponseSubTypes* Value) override;
    HRESULT Set_ResponseSubType(ResponseSubTypes Value) override;
    const char* ClassName() const override { return "TResponseBase"; }

    ResponseTypes ResponseType = ResponseTypes::UnknownResponseType;
    ResponseSubTypes ResponseSubType = ResponseSubTypes::UnknownResponseSubType;

protected:
    TResponseBase() = default;
    void* GetInterface(const com::IID& iid) override;
};

}  // namespace admin
