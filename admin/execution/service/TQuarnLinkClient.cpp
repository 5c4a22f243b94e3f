/*
 * Runs requests in two stages: first on the caller's thread, then, if they are still unprocessed,
 * through the worker of the base class. ExecuteRequest drives the first stage through
 * ProcessSynchronousRequest and hands the rest to the base; ProcessAsyncRequest later picks up the
 * current request and sends it over the link or restarts the API. Link events come in through
 * APIClientEvent and update the connection state. The stages and the events share APIInitialized
 * and the current requests under the object's lock, while the subclass supplies the link
 * operations, event numbers and step numbers.
 */
#include "admin/execution/service/TQuarnLinkClient.h"

#include "admin/execution/ServerRequests.h"
#include "admin/framework/TRequestBase.h"

namespace admin {

// A null request, or a getter that writes nothing, yields the number of the unknown subtype, so
// log lines can call this without a check.
int32_t TQuarnLinkClient::SubTypeOf(IRequest* request)
{
    RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
    if (request) request->Get_RequestSubType(&s);
    return static_cast<int32_t>(s);
}

int32_t TQuarnLinkClient::TypeOf(IRequest* request)
{
    RequestTypes t = RequestTypes::UnknownRequestType;
    if (request) request->Get_RequestType(&t);
    return static_cast<int32_t>(t);
}

// On a request without items, the single item added is both first and last, so Last makes it
// current. An existing first item is kept as it is.
void TQuarnLinkClient::FirstItem(TRequestBase* r)
{
    ReturnCodes rc = FAILURE;
    r->First(&rc);
    if (rc == SUCCESS) return;
    r->AddInfoItems(1, &rc);
    r->Last(&rc);
}

// ------------------------------------------------------------------ life

void TQuarnLinkClient::Initialize()
{
    try {
        TServerClient::Initialize();
        // Set after the base's Initialize, so that a value given there does not replace it.
        AutoReInitAPI = true;
    } catch (...) {
        RecordException(kErrInitialize, 101, Where("Initialize"));
    }
}

HRESULT TQuarnLinkClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        // The server type, first status and service name have to be in place before the base
        // initialises. If this throws, the base step is skipped and RetVal gets EXCEPTION_ERROR,
        // while the HRESULT is S_OK even then.
        DescribeServer();
        TServerClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, 101, Where("InitializeObject"));
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TQuarnLinkClient::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        TLockGuard lock(*this);
        // Cleared under the lock before the worker is ended, so that ExecuteRequest refuses new
        // work from here on, apart from an InitializeAPIRequest.
        APIInitialized = false;
    } catch (...) {
        RecordException(kErrFinalizeObject, 101, Where("FinalizeObject"));
    }
    // The worker ends here; its last act (FinalizeAPI) frees the link on its
    // own loop. One that never saw the worker goes now.
    const HRESULT hr = TServerClient::FinalizeObject(RetVal);
    FreeLink();
    return hr;
}

// ---------------------------------------------------------------- requests

ReturnCodes TQuarnLinkClient::ExecuteRequest(IRequest* request)
{
    const Steps& steps = profile_.steps;
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // A null pointer and a request not built on TRequestBase both fail the cast and get the
        // same answer.
        auto* r = dynamic_cast<TRequestBase*>(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        step = steps.executeReset;
        r->ResetObject(&rc);
        step = steps.executeSync;
        rc = ProcessSynchronousRequest(request);
        // This flag, not rc, decides whether the worker is needed: the synchronous pass clears it
        // before each item, so it is true here only if handling set it again.
        if (r->Processed) return rc;
        step = 120;
        {
            TLockGuard lock(*this);
            const std::string what = "RequestType: " + Text(TypeOf(request)) + ", RequestSubType: " +
                                     Text(SubTypeOf(request)) + ", AllowRequest: " + Flag(AllowRequest) +
                                     ", APIInitialized: " + Flag(APIInitialized);
            Log(LogLevels::GeneralLog, step, Where("ExecuteRequest"), what);
            // An InitializeAPIRequest is let through because it is the request that brings the API
            // up; refusing it would leave a client that is down with no way back by request.
            if (!APIInitialized &&
                SubTypeOf(request) != static_cast<int32_t>(RequestSubTypes::InitializeAPIRequest)) {
                step = steps.executeRefused;
                AssignErrorCode(request, API_NOT_INITIALIZED, -1);
                Log(LogLevels::CriticalLog, step, Where("ExecuteRequest"),
                    "API not initiailized. " + what + ", LastError: 30, Result: " + Text(rc));
                return rc;
            }
        }
        // The lock's block has ended, so the base is not entered with this guard held.
        step = steps.executeForward;
        rc = TServerClient::ExecuteRequest(request);
    } catch (...) {
        RecordException(kErrExecuteRequest, step, Where("ExecuteRequest"));
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// Handles the request's items one after another under the lock, so other users of the lock wait
// until the whole request is through. The result is the answer of the last control item, or that
// of Reset when no control item ran: with three items answering SUCCESS, SUCCESS, FAILURE it is
// FAILURE.
ReturnCodes TQuarnLinkClient::ProcessSynchronousRequest(IRequest* request)
{
    constexpr int32_t kErrSyncRequest = 10240;
    const Steps& steps = profile_.steps;
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto* r = dynamic_cast<TRequestBase*>(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        const int32_t subType = SubTypeOf(request);
        Log(LogLevels::DebugLog, step, Where("ProcessSynchronousRequest"),
            "RequestObj.Processed: " + Flag(r->Processed) + ", RequestType: " + Text(TypeOf(request)) +
                ", RequestSubType: " + Text(subType));
        TLockGuard lock(*this);
        step = steps.syncErrors;
        // Set only while the items are being handled; both the normal end and the catch clear it,
        // so no finished request stays behind as the current one.
        CurrentSyncRequest = com::ComPtr<IUnknown>(static_cast<IUnknown*>(request));
        AssignOwnErrors(SUCCESS, -1, "");
        step = steps.syncReset;
        r->Reset(&rc);
        int32_t index = 0;
        bool any = false;
        for (;;) {
            ReturnCodes next = FAILURE;
            r->Next(&next);
            if (next != SUCCESS) break;
            any = true;
            step = steps.syncItem;
            r->Processed = false;
            Log(LogLevels::GeneralLog, step, Where("ProcessSynchronousRequest"),
                "RequestObj.Processed: 0, Processing request item: " + Text(index++));
            // The subtype belongs to the request, not to the item, so one request takes the same
            // branch for each item. An unsupported subtype therefore ends the loop at the first.
            if (subType == static_cast<int32_t>(RequestSubTypes::ControlServerRequest)) {
                step = steps.syncControl;
                rc = ProcessControlServerRequest(request);
            } else {
                step = steps.syncUnsupported;
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::FailuresLog, step, Where("ProcessSynchronousRequest"),
                    "Request subtype not supported. RequestType: " + Text(TypeOf(request)) + ", RequestSubType: " +
                        Text(subType) + ", RequestObj.LastError: 14");
                break;
            }
        }
        // Without items the loop never touched Processed, and a value left over from before would
        // keep ExecuteRequest from going on to the worker.
        if (!any) r->Processed = false;
        step = steps.syncEnd;
        CurrentSyncRequest.Reset();
        AssignOwnErrors(SUCCESS, -1, "");
        lock.Release();
        Log(LogLevels::NormalLog, 190, Where("ProcessSynchronousRequest"),
            "RequestObj.Processed: " + Flag(r->Processed) + ", RequestType: " + Text(TypeOf(request)) +
                ", RequestSubType: " + Text(subType) + ", Result: " + Text(rc));
    } catch (...) {
        RecordException(kErrSyncRequest, step, Where("ProcessSynchronousRequest"));
        rc = EXCEPTION_ERROR;
        // The guard taken inside the try was released during unwinding, so the lock is taken anew
        // for this change.
        TLockGuard lock(*this);
        CurrentSyncRequest.Reset();
    }
    return rc;
}

ReturnCodes TQuarnLinkClient::ProcessAsyncRequest()
{
    constexpr int32_t kErrAsyncRequest = 10230;
    const Steps& steps = profile_.steps;
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    bool reinitialize = false;
    try {
        // The base's pass runs before CurrentRequest is read, outside the lock taken below.
        TServerClient::ProcessAsyncRequest();
        step = steps.asyncCurrent;
        {
            TLockGuard lock(*this);
            TRequestBase* r = CurrentRequest();
            // With no current request, or one already processed, there is nothing to send, and
            // that counts as success.
            if (!r || r->Processed) return SUCCESS;
            step = steps.asyncDispatch;
            bool supported = true;
            if (r->RequestSubType == RequestSubTypes::InitializeAPIRequest) {
                reinitialize = true;
                // Must come before PostProcessAsyncRequest, which would otherwise see the signal
                // event the request came with.
                if (profile_.releaseInitializeAPIAtOnce) r->SignalEvent = -1000;
                result = SUCCESS;
            } else {
                result = ProcessLinkRequest(r, supported);
            }
            step = 150;
            // ProcessLinkRequest may have set supported to false; it stays true for an
            // InitializeAPIRequest.
            PostProcessAsyncRequest(supported, false);
        }
        // Restarting waits until the request has been post-processed and the lock given up. Its
        // answer replaces the SUCCESS set above.
        if (reinitialize) {
            // The API comes up anew after it.
            step = steps.asyncReinitialize;
            if (profile_.forceReInitialize) Set_ForceAPIReInit(true, true);
            result = ReInitializeAPI();
        }
    } catch (...) {
        RecordException(kErrAsyncRequest, step, Where("ProcessAsyncRequest"));
        result = EXCEPTION_ERROR;
    }
    return result;
}

// --------------------------------------------------------------- link events

HRESULT TQuarnLinkClient::APIClientEvent(int32_t Event)
{
    constexpr int32_t kErrClientEvent = 10210;
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, Where("APIClientEvent"),
            "Event: " + Text(Event) + ", InvokeID: " + Text(GetInvokeIdentifier()) + ", ReasonCode: " +
                Text(GetReasonCode()));
        TLockGuard lock(*this);
        step = 110;
        // The event numbers come from the profile at run time, so they are compared in turn and a
        // number that matches none goes to the subclass. The handlers run with the lock held.
        if (Event == profile_.connectionEvent)
            ProcessConnectionEvent();
        else if (Event == profile_.confirmationEvent)
            ProcessConfirmationEvent();
        else if (Event == profile_.failureEvent)
            ProcessFailureEvent();
        else
            ProcessLinkEvent(Event);
    } catch (...) {
        RecordException(kErrClientEvent, step, Where("APIClientEvent"));
    }
    return com::S_OK;
}

ReturnCodes TQuarnLinkClient::ProcessConnectionEvent()
{
    try {
        Connected = LinkConnected();
        // Losing the link also takes the API down, so ExecuteRequest refuses further requests.
        // Gaining it does not set the flag: being connected is not yet being initialised.
        if (!Connected) APIInitialized = false;
        // Wakes a waiter only if a connect is what it waits for; one waiting for another event
        // sleeps on.
        if (Waiting() != 0 && SignalEvent == profile_.signalConnect) Signal();
        Log(LogLevels::NormalLog, 110, Where("ProcessConnectionEvent"),
            "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized));
        return SUCCESS;
    } catch (...) {
        RecordException(profile_.errConnectionEvent, 101, Where("ProcessConnectionEvent"));
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
