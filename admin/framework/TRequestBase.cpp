/*
 * Implements the state and behaviour shared by requests: a collection of items with a current
 * position, an optional response that takes over part of the work, and an optional wait event for
 * asynchronous calls. While a response is attached, new data and index operations go to it;
 * otherwise they fall to the inherited collection. An asynchronous caller waits on the event, and
 * ProcessSignalEvent either moves the request to its next item or signals that event. ResetObject
 * brings a used request back to its first item, synchronous and unprocessed. Exceptions are caught
 * and recorded here, and reach the caller as EXCEPTION_ERROR or as a preset output value. The
 * server request at the end adds only a server type.
 */
#include "admin/framework/TRequestBase.h"

namespace admin {

namespace {
std::string Text(int32_t v) { return std::to_string(v); }
// The result is a plain character pointer, so in a chain of + it needs a std::string on its left;
// two character pointers cannot be added.
const char* Flag(bool v) { return v ? "1" : "0"; }
}  // namespace

void TRequestBase::Initialize()
{
    try {
        // The base runs first so that the values set below, such as ObjectKind and UpdateCurrent,
        // replace whatever it assigned. If it throws, none of the assignments below take place.
        TInfoObjectBase::Initialize();
        RequestType = RequestTypes::UnknownRequestType;
        RequestSubType = RequestSubTypes::UnknownRequestSubType;
        ResultCode = -1;
        Processed = false;
        Response.Reset();
        ProcessNextOnErr = false;
        // This pair, -1 and SUCCESS, equals the error state that ResetObject hands to
        // AssignOwnErrors. ProcessNextAllowed compares against it, but only once ProcessNextOnErr
        // is switched on.
        ErrorCodeAllowed = -1;
        LastErrorAllowed = SUCCESS;
        IsAsync = false;
        // ProcessSignalEvent compares both numbers, this one and SignalEvent, with the incoming
        // ones, so a signal reaches the request only if it carries the same two values.
        AsyncID = -1;
        SignalEvent = -1000;
        WaitEvent.Reset();
        ResponseTypeToAssign = ResponseTypes::UnknownResponseType;
        ResponseSubTypeToAssign = ResponseSubTypes::UnknownResponseSubType;
        ObjectKind = 4;
        UpdateCurrent = true;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TRequestBase.Initialize");
    }
}

// The HRESULT is S_OK whatever happens; the outcome is in RetVal, which may be null when the
// caller does not want it. The other methods here that fill a local rc follow the same convention.
HRESULT TRequestBase::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    // Tracks how far the method got, so that the recorded exception tells which stage failed.
    int32_t step = 101;
    try {
        // Covers a request already marked asynchronous before initialization. A new event replaces
        // any existing one, whereas Set_IsAsync keeps the one it finds.
        if (IsAsync) InitializeWaitEvent();
        step = 110;
        TInfoObjectBase::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TRequestBase.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRequestBase::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The event goes before the base is finalized. From here on Wait returns kWaitFailed at
        // once and Signal returns false.
        WaitEvent.Reset();
        step = 110;
        TInfoObjectBase::FinalizeObject(&rc);
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TRequestBase.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Prepares the request for another run. The order matters: the event is unsignalled while it still
// exists, and the position is set before the base reset. The returned code is that of the base
// reset alone; the codes of the earlier steps are not passed on.
HRESULT TRequestBase::ResetObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        AssignOwnErrors(SUCCESS, -1, "");
        step = 110;
        // Must come before Set_IsAsync(false), which drops the event and would leave UnSignal
        // nothing to act on.
        UnSignal();
        step = 120;
        // A reset request is synchronous again, so a caller that wants to wait on it has to call
        // Set_IsAsync(true) once more.
        Set_IsAsync(false);
        step = 130;
        ReturnCodes moved = FAILURE;
        Reset(&moved);
        int32_t count = 0;
        Get_Count(&count);
        // Reset is followed by one Next to make an item current; an empty request has nothing to
        // move to, so the step is skipped.
        if (count > 0) Next(&moved);
        step = 140;
        ReturnCodes assigned = FAILURE;
        // Gives FAILURE when no response is attached, which is an ordinary case here and does not
        // affect the result of the reset.
        AssignResponse(&assigned);
        step = 150;
        Processed = false;
        step = 160;
        TInfoObjectBase::ResetObject(&rc);
    } catch (...) {
        RecordException(kErrFirstOwn, step, "TRequestBase.ResetObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Exactly one of the two receives the data: the response if there is one, otherwise the request's
// own collection. The return code is the receiver's.
HRESULT TRequestBase::ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        if (Response) {
            auto info = Response.As<IInfoObject>();
            // A response without IInfoObject is an error, not a reason to fall back to the
            // request's own collection; the caller gets EXCEPTION_ERROR.
            if (!info) throw com::EIntfCastError("Interface not supported");
            info->ProcessNewInfo(Source, SourceType, &rc);
        } else {
            TInfoObjectBase::ProcessNewInfo(Source, SourceType, &rc);
        }
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.ProcessNewInfo");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Answers FAILURE for every source type, so at this level no data source is accepted.
HRESULT TRequestBase::VerifySourceType(DataSourceTypes, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

// The result is an untyped pointer, so each cast has to select the matching base part of the
// object here; the caller can no longer adjust the address. Identifiers not listed go on to the
// base class.
void* TRequestBase::GetInterface(const com::IID& iid)
{
    if (iid == IWaitableObject::IID_) return static_cast<IWaitableObject*>(this);
    if (iid == IAsync::IID_) return static_cast<IAsync*>(this);
    if (iid == IRequest::IID_) return static_cast<IRequest*>(this);
    return TInfoObjectBase::GetInterface(iid);
}

// ------------------------------------------------------------ IRequest

HRESULT TRequestBase::Get_RequestID(int32_t* Value)
{
    *Value = RequestID;
    return com::S_OK;
}

HRESULT TRequestBase::Get_ResultCode(int32_t* Value)
{
    *Value = ResultCode;
    return com::S_OK;
}

HRESULT TRequestBase::Set_ResultCode(int32_t Value)
{
    ResultCode = Value;
    return com::S_OK;
}

// Like the other property getters here, it writes through Value without a test, so the caller must
// pass a real address.
HRESULT TRequestBase::Get_Processed(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(Processed);
    return com::S_OK;
}

HRESULT TRequestBase::Set_Processed(VARIANT_BOOL Value)
{
    // Any non-zero value counts as true, which covers the usual VARIANT_BOOL true of -1 as well as
    // 1.
    Processed = Value != 0;
    return com::S_OK;
}

HRESULT TRequestBase::Get_RequestType(RequestTypes* Value)
{
    *Value = RequestType;
    return com::S_OK;
}

HRESULT TRequestBase::Set_RequestType(RequestTypes Value)
{
    RequestType = Value;
    return com::S_OK;
}

HRESULT TRequestBase::Get_RequestSubType(RequestSubTypes* Value)
{
    *Value = RequestSubType;
    return com::S_OK;
}

HRESULT TRequestBase::Set_RequestSubType(RequestSubTypes Value)
{
    RequestSubType = Value;
    return com::S_OK;
}

// Copies the held pointer and detaches the copy, so the caller receives a reference of its own and
// must release it. The result is null when no response is attached.
HRESULT TRequestBase::Get_Response(IResponse** Value)
{
    *Value = com::ComPtr<IResponse>(Response).Detach();
    return com::S_OK;
}

// Only stores the response. Its types and owner are filled in by AssignResponse, which has to be
// called separately or through ResetObject. Passing null detaches the response, and index calls go
// back to the request's own collection.
HRESULT TRequestBase::Set_Response(IResponse* Value)
{
    Response = com::ComPtr<IResponse>(Value);
    return com::S_OK;
}

// Stamps the attached response with the type and subtype kept in this request and makes the
// request its owner. Without a response nothing is done and the code is FAILURE.
HRESULT TRequestBase::AssignResponse(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        if (Response) {
            step = 110;
            Response->Set_ResponseType(ResponseTypeToAssign);
            Response->Set_ResponseSubType(ResponseSubTypeToAssign);
            step = 120;
            auto control = Response.As<IBaseObjectControl>();
            // The types have already been written at this point, so a response lacking
            // IBaseObjectControl keeps them but gets no owner.
            if (!control) throw com::EIntfCastError("Interface not supported");
            control->Set_Owner(static_cast<IRequest*>(this));
            rc = SUCCESS;
        }
    } catch (...) {
        RecordException(kErrFirstOwn, step, "TRequestBase.AssignResponse");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRequestBase::Get_ProcessNextOnErr(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(ProcessNextOnErr);
    return com::S_OK;
}

HRESULT TRequestBase::Set_ProcessNextOnErr(VARIANT_BOOL Value)
{
    ProcessNextOnErr = Value != 0;
    return com::S_OK;
}

// Decides whether a failed item may be passed over. SUCCESS needs ProcessNextOnErr and an exact
// match of both codes. For example, with SUCCESS and 5 allowed, a LastError of SUCCESS with
// ErrorCode 5 is accepted: the current item receives both codes and the request's LastError
// becomes ASYNC_CALL_FAILURE. With ErrorCode 6 the answer is FAILURE and neither request nor item
// changes. The method does not move to the next item itself.
HRESULT TRequestBase::ProcessNextAllowed(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    const char* routine = "TRequestBase.ProcessNextAllowed";
    // Captures by reference and builds the text at each call, so the closing log entry shows
    // LastError as it is after the change below.
    auto values = [&] {
        return "LastError: " + Text(LastError) + ", LastErrorAllowed: " + Text(LastErrorAllowed) +
               ", ErrorCode: " + Text(ErrorCode) + ", ErrorCodeAllowed: " + Text(ErrorCodeAllowed) +
               ", ProcessNextOnErr: " + Flag(ProcessNextOnErr);
    };
    try {
        Log(LogLevels::NormalLog, step, routine, values());
        if (ProcessNextOnErr && LastError == LastErrorAllowed && ErrorCode == ErrorCodeAllowed) {
            step = 150;
            int32_t index = -1;
            Get_CurrentIndex(&index);
            com::ComPtr<IUnknown> item;
            ReturnCodes got = FAILURE;
            // A negative index means there is no current item. The error is then stored nowhere,
            // but the request may still go on.
            if (index >= 0) GetItem(index, item.Put(), &got);
            if (item) {
                // The two codes are set through different interfaces, and an item that lacks one
                // of them simply does not get that code.
                auto base = item.As<IBaseAutoObject>();
                auto errors = item.As<IAPIError>();
                if (base) base->Set_LastError(static_cast<ReturnCodes>(LastError));
                if (errors) errors->Set_ErrorCode(ErrorCode);
            }
            step = 200;
            rc = SUCCESS;
            // Done after the item has received the old value; the other way round the item would
            // be given ASYNC_CALL_FAILURE. It also means that a second call does not match again
            // unless LastErrorAllowed is ASYNC_CALL_FAILURE.
            LastError = ASYNC_CALL_FAILURE;
        }
        step = 250;
        Log(LogLevels::GeneralLog, step, routine, values() + ", Result : " + Text(rc));
    } catch (...) {
        RecordException(10205, step, routine);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRequestBase::Get_ErrorCodeAllowed(int32_t* Value)
{
    *Value = ErrorCodeAllowed;
    return com::S_OK;
}

HRESULT TRequestBase::Set_ErrorCodeAllowed(int32_t Value)
{
    ErrorCodeAllowed = Value;
    return com::S_OK;
}

HRESULT TRequestBase::Get_LastErrorAllowed(ReturnCodes* Value)
{
    *Value = LastErrorAllowed;
    return com::S_OK;
}

HRESULT TRequestBase::Set_LastErrorAllowed(ReturnCodes Value)
{
    LastErrorAllowed = Value;
    return com::S_OK;
}

// ------------------------------------------------------------ asynchronous state

HRESULT TRequestBase::Get_IsAsync(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(IsAsync);
    return com::S_OK;
}

HRESULT TRequestBase::Get_AsyncID(int32_t* Value)
{
    *Value = AsyncID;
    return com::S_OK;
}

HRESULT TRequestBase::Get_SignalEvent(int32_t* Value)
{
    *Value = SignalEvent;
    return com::S_OK;
}

// Has to be set to the number that the awaited signal will carry, before that signal arrives;
// until then the field holds -1000.
HRESULT TRequestBase::Set_SignalEvent(int32_t Value)
{
    SignalEvent = Value;
    return com::S_OK;
}

// A request without an event does not block: the caller gets kWaitFailed immediately, whatever the
// timeout.
uint32_t TRequestBase::Wait(uint32_t Milliseconds)
{
    return WaitEvent ? WaitEvent->Wait(Milliseconds) : TWaitEvent::kWaitFailed;
}

bool TRequestBase::Signal() { return WaitEvent ? WaitEvent->Signal() : false; }

bool TRequestBase::UnSignal() { return WaitEvent ? WaitEvent->UnSignal() : false; }

int32_t TRequestBase::Waiting() { return WaitEvent ? WaitEvent->Waiting() : 0; }

// Switches the asynchronous mode by creating or dropping the event. Switching it on twice keeps
// the first event, so a thread already waiting on it is not left behind on a replaced one.
ReturnCodes TRequestBase::Set_IsAsync(bool Value)
{
    ReturnCodes rc = FAILURE;
    try {
        if (Value) {
            if (!WaitEvent) InitializeWaitEvent();
        } else {
            WaitEvent.Reset();
        }
        IsAsync = Value && WaitEvent;  // true exactly while there is an event
        rc = SUCCESS;
    } catch (...) {
        RecordException(10210, 101, "TRequestBase.Set_IsAsync");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// Catches its own exceptions, so callers see a failure as a return code and never as a throw.
ReturnCodes TRequestBase::InitializeWaitEvent()
{
    try {
        auto event = TBaseInterfacedObject::Create<TWaitEvent>();
        event->Set_Owner(static_cast<IRequest*>(this));
        // The member is assigned only once the event has its owner; if anything above throws, the
        // previous event stays in place.
        WaitEvent = event;
        return SUCCESS;
    } catch (...) {
        RecordException(10280, 101, "TRequestBase.InitializeWaitEvent");
        return EXCEPTION_ERROR;
    }
}

// Handles an arriving signal. It returns 0 when the request is finished and its event was
// signalled, and -1 when the signal belongs elsewhere or another item is still to be processed.
// Say the ids match, ProcessNext is true and three items start at the first: two calls move on and
// return -1, and the third, where Next no longer succeeds, signals and returns 0.
int32_t TRequestBase::ProcessSignalEvent(int32_t SignalEvent_, int32_t AsyncID_, bool ProcessNext)
{
    int32_t result = -1;
    int32_t step = 101;
    try {
        // Both numbers must match; a signal for another request leaves this one untouched and is
        // not logged.
        if (AsyncID_ != AsyncID || SignalEvent_ != SignalEvent) return -1;
        step = 110;
        ReturnCodes moved = FAILURE;
        if (ProcessNext) Next(&moved);
        if (ProcessNext && moved == SUCCESS) {
            // The request has a new current item, so it is marked as still to be processed; the
            // waiting caller is not signalled yet.
            Processed = false;
        } else {
            step = 120;
            // Reached when ProcessNext is false, even if items remain, or when Next did not
            // succeed.
            Signal();
            result = 0;
        }
        step = 130;
        int32_t count = 0;
        Get_Count(&count);
        // Logged in both cases: a Result of -1 shows a move to the next item, 0 shows that the
        // event was signalled. Waiting is read after the signal.
        Log(LogLevels::NormalLog, step, "TRequestBase.ProcessSignalEvent",
            "Signalled. SignalEvent: " + Text(SignalEvent_) + ", RequestType: " +
                Text(static_cast<int32_t>(RequestType)) + ", RequestSubType: " +
                Text(static_cast<int32_t>(RequestSubType)) + ", AsyncID: " + Text(AsyncID_) +
                ", Waiting: " + Text(Waiting()) + ", ProcessNext: " + Flag(ProcessNext) + ", Count: " +
                Text(count) + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10300, step, "TRequestBase.ProcessSignalEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}


// ------------------------------------------------------------ indexes, on the response when attached

HRESULT TRequestBase::AddIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    // Set in advance, so the caller reads FAILURE if the callee returns without writing a code.
    if (RetVal) *RetVal = FAILURE;
    try {
        // The local pointer holds a reference until the call has returned, so the response stays
        // alive even if the request lets go of it meanwhile.
        if (auto target = ResponseIndexes()) return target->AddIndex(IndexKey, RetVal);
        return TInfoObjectBase::AddIndex(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.AddIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RemoveIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RemoveIndex(IndexKey, RetVal);
        return TInfoObjectBase::RemoveIndex(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RemoveIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RemoveAllIndices(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RemoveAllIndices(RetVal);
        return TInfoObjectBase::RemoveAllIndices(RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RemoveAllIndices");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

// The output pointer is cleared before anything can fail, so a lookup that never reaches the
// collection leaves null and not a stale address.
HRESULT TRequestBase::GetIndex(const BSTR& IndexKey, IKeyCollection** Index, ReturnCodes* RetVal)
{
    if (Index) *Index = nullptr;
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->GetIndex(IndexKey, Index, RetVal);
        return TInfoObjectBase::GetIndex(IndexKey, Index, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.GetIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::HasIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->HasIndex(IndexKey, RetVal);
        return TInfoObjectBase::HasIndex(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.HasIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

// Key and item go to whichever collection is active at the time of the call, so a later lookup
// finds the item only while the same response, or none, is attached.
HRESULT TRequestBase::AddItemToIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem* InfoItem, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->AddItemToIndex(IndexKey, InfoItemKey, InfoItem, RetVal);
        return TInfoObjectBase::AddItemToIndex(IndexKey, InfoItemKey, InfoItem, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.AddItemToIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RemoveItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RemoveItemFromIndex(IndexKey, InfoItemKey, RetVal);
        return TInfoObjectBase::RemoveItemFromIndex(IndexKey, InfoItemKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RemoveItemFromIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

// Both outputs are preset, so a response without index support yields a null item together with
// EXCEPTION_ERROR.
HRESULT TRequestBase::GetItemFromIndex(const BSTR& IndexKey, const BSTR& InfoItemKey, IDataItem** InfoItem, ReturnCodes* RetVal)
{
    if (InfoItem) *InfoItem = nullptr;
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->GetItemFromIndex(IndexKey, InfoItemKey, InfoItem, RetVal);
        return TInfoObjectBase::GetItemFromIndex(IndexKey, InfoItemKey, InfoItem, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.GetItemFromIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::AddItemToAll(IDataItem* InfoItem, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->AddItemToAll(InfoItem, RetVal);
        return TInfoObjectBase::AddItemToAll(InfoItem, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.AddItemToAll");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RemoveItemFromAll(IDataItem* InfoItem, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RemoveItemFromAll(InfoItem, RetVal);
        return TInfoObjectBase::RemoveItemFromAll(InfoItem, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RemoveItemFromAll");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::AddInfoItemIndices(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->AddInfoItemIndices(RetVal);
        return TInfoObjectBase::AddInfoItemIndices(RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.AddInfoItemIndices");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RemoveInfoItemIndices(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RemoveInfoItemIndices(RetVal);
        return TInfoObjectBase::RemoveInfoItemIndices(RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RemoveInfoItemIndices");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->ValidateIndexKey(IndexKey, RetVal);
        return TInfoObjectBase::ValidateIndexKey(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.ValidateIndexKey");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::ClearIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->ClearIndex(IndexKey, RetVal);
        return TInfoObjectBase::ClearIndex(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.ClearIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RefreshIndex(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RefreshIndex(IndexKey, RetVal);
        return TInfoObjectBase::RefreshIndex(IndexKey, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RefreshIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::RefreshAll(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->RefreshAll(RetVal);
        return TInfoObjectBase::RefreshAll(RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.RefreshAll");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::ClearAll(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->ClearAll(RetVal);
        return TInfoObjectBase::ClearAll(RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.ClearAll");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::IndexOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, int32_t* Index, ReturnCodes* RetVal)
{
    // Preset to -1 because 0 would be a valid position.
    if (Index) *Index = -1;
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->IndexOfItem(IndexKey, InfoItemKey, Index, RetVal);
        return TInfoObjectBase::IndexOfItem(IndexKey, InfoItemKey, Index, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.IndexOfItem");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::CountOfItem(const BSTR& IndexKey, const BSTR& InfoItemKey, VARIANT_BOOL CompCaseSensitive, int32_t* ItemCount, ReturnCodes* RetVal)
{
    // Preset to -1, which keeps a failed count apart from a genuine count of 0.
    if (ItemCount) *ItemCount = -1;
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->CountOfItem(IndexKey, InfoItemKey, CompCaseSensitive, ItemCount, RetVal);
        return TInfoObjectBase::CountOfItem(IndexKey, InfoItemKey, CompCaseSensitive, ItemCount, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.CountOfItem");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::GetItemByIndex(const BSTR& IndexKey, int32_t InfoItemIndex, IDataItem** InfoItem, ReturnCodes* RetVal)
{
    if (InfoItem) *InfoItem = nullptr;
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->GetItemByIndex(IndexKey, InfoItemIndex, InfoItem, RetVal);
        return TInfoObjectBase::GetItemByIndex(IndexKey, InfoItemIndex, InfoItem, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.GetItemByIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

HRESULT TRequestBase::CustomSortIndex(const BSTR& IndexKey, int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty, VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    try {
        if (auto target = ResponseIndexes()) return target->CustomSortIndex(IndexKey, StartIndex, EndIndex, SortProperty, CaseSensitive, RetVal);
        return TInfoObjectBase::CustomSortIndex(IndexKey, StartIndex, EndIndex, SortProperty, CaseSensitive, RetVal);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.CustomSortIndex");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
}

// With no RetVal parameter, a failure shows only in the recorded exception; the caller sees false,
// the value preset here.
HRESULT TRequestBase::Get_MultiIndexed(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(false);
    try {
        if (auto target = ResponseIndexes()) return target->Get_MultiIndexed(Value);
        return TInfoObjectBase::Get_MultiIndexed(Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Get_MultiIndexed");
        return com::S_OK;
    }
}

// A failure leaves the setting unchanged if the response lacks the index interface; the caller
// still gets S_OK, and only the recorded exception tells of it.
HRESULT TRequestBase::Set_MultiIndexed(VARIANT_BOOL Value)
{
    try {
        if (auto target = ResponseIndexes()) return target->Set_MultiIndexed(Value);
        return TInfoObjectBase::Set_MultiIndexed(Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Set_MultiIndexed");
        return com::S_OK;
    }
}

HRESULT TRequestBase::Get_IndexCount(int32_t* Value)
{
    *Value = -1;
    try {
        if (auto target = ResponseIndexes()) return target->Get_IndexCount(Value);
        return TInfoObjectBase::Get_IndexCount(Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Get_IndexCount");
        return com::S_OK;
    }
}

// As the method has no return code parameter, a null Value is how a caller recognizes that no
// index was delivered.
HRESULT TRequestBase::Get_IndexObj(int32_t IndexNum, IKeyCollection** Value)
{
    *Value = nullptr;
    try {
        if (auto target = ResponseIndexes()) return target->Get_IndexObj(IndexNum, Value);
        return TInfoObjectBase::Get_IndexObj(IndexNum, Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Get_IndexObj");
        return com::S_OK;
    }
}

HRESULT TRequestBase::Get_MultiIndexObj(IKeyCollection** Value)
{
    *Value = nullptr;
    try {
        if (auto target = ResponseIndexes()) return target->Get_MultiIndexObj(Value);
        return TInfoObjectBase::Get_MultiIndexObj(Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Get_MultiIndexObj");
        return com::S_OK;
    }
}

// The preset -1 stays in place when the response cannot be asked, while an empty index can still
// be told apart by a count of 0.
HRESULT TRequestBase::Get_ItemsCount(const BSTR& IndexKey, int32_t* Value)
{
    *Value = -1;
    try {
        if (auto target = ResponseIndexes()) return target->Get_ItemsCount(IndexKey, Value);
        return TInfoObjectBase::Get_ItemsCount(IndexKey, Value);
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TRequestBase.Get_ItemsCount");
        return com::S_OK;
    }
}

// Chooses the target of the index operations, with three outcomes: an empty pointer when no
// response is attached, which sends the caller to the inherited collection; the response's index
// interface when it has one; and an exception otherwise. The exception keeps items from landing
// unnoticed in the request's own collection while a response is attached.
com::ComPtr<IMultiIndexInfoObject> TRequestBase::ResponseIndexes()
{
    if (!Response) return {};
    auto target = Response.As<IMultiIndexInfoObject>();
    if (!target) throw com::EIntfCastError("Interface not supported");
    return target;
}

// ------------------------------------------------------------ server request

void TServerRequest::Initialize()
{
    try {
        // The base version catches its own exceptions, so the server type is normally set even if
        // part of the base initialization failed.
        TRequestBase::Initialize();
        ServerType = ServerTypes::UnknownServerType;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TServerRequest.Initialize");
    }
}

HRESULT TServerRequest::Get_ServerType(ServerTypes* Value)
{
    *Value = ServerType;
    return com::S_OK;
}

HRESULT TServerRequest::Set_ServerType(ServerTypes Value)
{
    ServerType = Value;
    return com::S_OK;
}

// Tests only the interface added at this level and leaves the rest to the request base, which in
// turn passes unknown identifiers on to its own base.
void* TServerRequest::GetInterface(const com::IID& iid)
{
    if (iid == IServerRequest::IID_) return static_cast<IServerRequest*>(this);
    return TRequestBase::GetInterface(iid);
}

}  // namespace admin
