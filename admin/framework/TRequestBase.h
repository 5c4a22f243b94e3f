// TRequestBase: the base of every request, an info object whose current
// item is the record the request is about, with its identity (type and
// sub-type), its outcome (result code, processed flag), an attached
// response that receives its results, the rule by which a failed item lets
// it go on, and the asynchronous state: the wait event on which the caller
// waits until the worker of an asynchronous client signals it, the invoke
// identifier of the message in flight and the event number that completes
// the current item.
//
// A request has no lock of its own: the caller's thread and the client's
// worker use it in turn, and the wait event's signal hands it back.
// TServerRequest adds the server type of the server requests.
#pragma once

#include "admin/framework/Synchronizers.h"
#include "admin/framework/TInfoObjectBase.h"

namespace admin {

class TRequestBase : public TInfoObjectBase, public IRequest, public IAsync, public IWaitableObject {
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
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT ResetObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TRequestBase"; }

    // With a response attached, records go to the response.
    HRESULT ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    // Every kind refused: a request class names the kinds it takes.
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override;

    // The index operations act on the attached response when there is one.
    HRESULT AddIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RemoveIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RemoveAllIndices(ReturnCodes* RetVal) override;
    HRESULT GetIndex(const BSTR& IndexKey, IKeyCollection** Index, ReturnCodes* RetVal) override;
    HRESULT HasIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT AddItemToIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem* InfoItem, ReturnCodes* RetVal) override;
    HRESULT RemoveItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, ReturnCodes* RetVal) override;
    HRESULT GetItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem** InfoItem, ReturnCodes* RetVal) override;
    HRESULT AddItemToAll(IDataItem* InfoItem, ReturnCodes* RetVal) override;
    HRESULT RemoveItemFromAll(IDataItem* InfoItem, ReturnCodes* RetVal) override;
    HRESULT AddInfoItemIndices(ReturnCodes* RetVal) override;
    HRESULT RemoveInfoItemIndices(ReturnCodes* RetVal) override;
    HRESULT ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT ClearIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RefreshIndex(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT RefreshAll(ReturnCodes* RetVal) override;
    HRESULT ClearAll(ReturnCodes* RetVal) override;
    HRESULT IndexOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, int32_t* Index, ReturnCodes* RetVal) override;
    HRESULT CountOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, VARIANT_BOOL CompCaseSensitive, int32_t* ItemCount, ReturnCodes* RetVal) override;
    HRESULT GetItemByIndex(const BSTR& IndexKey, int32_t InfoItemIndex, IDataItem** InfoItem, ReturnCodes* RetVal) override;
    HRESULT CustomSortIndex(const BSTR& IndexKey, int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty, VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal) override;
    HRESULT Get_MultiIndexed(VARIANT_BOOL* Value) override;
    HRESULT Set_MultiIndexed(VARIANT_BOOL Value) override;
    HRESULT Get_IndexCount(int32_t* Value) override;
    HRESULT Get_IndexObj(int32_t IndexNum, IKeyCollection** Value) override;
    HRESULT Get_MultiIndexObj(IKeyCollection** Value) override;
    HRESULT Get_ItemsCount(const BSTR& IndexKey, int32_t* Value) override;

    // IRequest
    HRESULT Get_RequestID(int32_t* Value) override;
    HRESULT Get_ResultCode(int32_t* Value) override;
    HRESULT Set_ResultCode(int32_t Value) override;
    HRESULT Get_Processed(VARIANT_BOOL* Value) override;
    HRESULT Set_Processed(VARIANT_BOOL Value) override;
    HRESULT Get_RequestType(RequestTypes* Value) override;
    HRESULT Set_RequestType(RequestTypes Value) override;
    HRESULT Get_RequestSubType(RequestSubTypes* Value) override;
    HRESULT Set_RequestSubType(RequestSubTypes Value) override;
    HRESULT Get_Response(IResponse** Value) override;
    HRESULT Set_Response(IResponse* Value) override;
    HRESULT AssignResponse(ReturnCodes* RetVal) override;
    HRESULT Get_ProcessNextOnErr(VARIANT_BOOL* Value) override;
    HRESULT Set_ProcessNextOnErr(VARIANT_BOOL Value) override;
    HRESULT ProcessNextAllowed(ReturnCodes* RetVal) override;
    HRESULT Get_ErrorCodeAllowed(int32_t* Value) override;
    HRESULT Set_ErrorCodeAllowed(int32_t Value) override;
    HRESULT Get_LastErrorAllowed(ReturnCodes* Value) override;
    HRESULT Set_LastErrorAllowed(ReturnCodes Value) override;

    // IAsync
    HRESULT Get_IsAsync(VARIANT_BOOL* Value) override;
    HRESULT Get_AsyncID(int32_t* Value) override;
    HRESULT Get_SignalEvent(int32_t* Value) override;
    HRESULT Set_SignalEvent(int32_t Value) override;

    // IWaitableObject, on the wait event. A request that is not
    // asynchronous has none: Wait answers the failure value, Signal and
    // UnSignal false, Waiting 0.
    uint32_t Wait(uint32_t Milliseconds) override;
    bool Signal() override;
    bool UnSignal() override;
    int32_t Waiting() override;

    // What the serving clients call.
    ReturnCodes Set_IsAsync(bool Value);
    void SetAsyncID(int32_t Value) { AsyncID = Value; }
    ReturnCodes InitializeWaitEvent();
    // 0 when the request is finished and signalled; -1 for a reply that is
    // not the request's and while items remain.
    int32_t ProcessSignalEvent(int32_t SignalEvent_, int32_t AsyncID_, bool ProcessNext);

    const int32_t RequestID = -1;
    RequestTypes RequestType = RequestTypes::UnknownRequestType;
    RequestSubTypes RequestSubType = RequestSubTypes::UnknownRequestSubType;
    int32_t ResultCode = -1;
    bool Processed = false;
    com::ComPtr<IResponse> Response;
    bool ProcessNextOnErr = false;
    int32_t ErrorCodeAllowed = -1;
    ReturnCodes LastErrorAllowed = SUCCESS;
    bool IsAsync = false;
    int32_t AsyncID = -1;
    int32_t SignalEvent = -1000;
    com::ComPtr<TWaitEvent> WaitEvent;
    ResponseTypes ResponseTypeToAssign = ResponseTypes::UnknownResponseType;
    ResponseSubTypes ResponseSubTypeToAssign = ResponseSubTypes::UnknownResponseSubType;

protected:
    TRequestBase() = default;
    void* GetInterface(const com::IID& iid) override;

private:
    // The attached response's index interface, or null without a response.
    com::ComPtr<IMultiIndexInfoObject> ResponseIndexes();
};

class TServerRequest : public TRequestBase, public IServerRequest {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TRequestBase::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TRequestBase::AddRef(); }
    uint32_t Release() override { return TRequestBase::Release(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override { return TRequestBase::GetTypeInfoCount(count); }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override
    {
        return TRequestBase::GetIDsOfNames(name, dispId);
    }
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override
    {
        return TRequestBase::Invoke(dispId, flags, args, argCount, result, info, argErr);
    }

    void Initialize() override;
    HRESULT Get_ServerType(ServerTypes* Value) override;
    HRESULT Set_ServerType(ServerTypes Value) override;
    const char* ClassName() const override { return "TServerRequest"; }

    ServerTypes ServerType = ServerTypes::UnknownServerType;

protected:
    TServerRequest() = default;
    void* GetInterface(const com::IID& iid) override;
};

}  // namespace admin
