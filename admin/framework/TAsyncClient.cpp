/*
 * Serves requests one at a time from a queue shared by callers and a worker thread. ExecuteRequest
 * queues a request and blocks on that request's own signal, while the worker's cycle makes the
 * queue head the current request without popping it. ProcessSignalEvent ends the current request,
 * pops it and so lets the next cycle take the one behind it. ProcessInternalRequest does the same
 * work on the calling thread by driving the cycle itself. The client's lock guards the queue and
 * the current request, and the long waits are made outside it. TQuarnAsyncClient feeds
 * confirmation and failure events into ProcessSignalEvent.
 */
#include "admin/framework/TAsyncClient.h"

#include "admin/framework/TRequestBase.h"

#include "common/platform/TDateTime.h"
#include "common/platform/TMessageLoop.h"

namespace admin {

namespace {
std::string Text(int64_t v) { return std::to_string(v); }
std::string Flag(bool v) { return v ? "1" : "0"; }

// Gives null both for a null pointer and for an object that is not a TRequestBase, so callers need
// a single check.
TRequestBase* AsRequest(IUnknown* itf)
{
    return itf ? dynamic_cast<TRequestBase*>(itf) : nullptr;
}

TRequestBase* AsRequest(IRequest* itf)
{
    return itf ? dynamic_cast<TRequestBase*>(itf) : nullptr;
}

// Null gives "0", which lets a log line be built when there is no current request.
std::string TypeOf(const TRequestBase* r) { return r ? Text(static_cast<int32_t>(r->RequestType)) : "0"; }
std::string SubTypeOf(const TRequestBase* r) { return r ? Text(static_cast<int32_t>(r->RequestSubType)) : "0"; }

// Thread callbacks carry the client as a bare pointer and hold no reference, so the worker has to
// be stopped before the client goes. FinalizeObject sees to that.
void RunCycle(void* data) { static_cast<TAsyncClient*>(data)->Execute(); }
void RunInitializeAPI(void* data) { static_cast<TAsyncClient*>(data)->InitializeAPI(); }
void RunFinalizeAPI(void* data) { static_cast<TAsyncClient*>(data)->FinalizeAPI(); }
}  // namespace

// ------------------------------------------------------------ lifecycle

void TAsyncClient::Initialize()
{
    try {
        TAPIClientBase::Initialize();
        Synchronized = true;
        IsAsync = true;
        AsyncID = -1;
        SignalEvent = -1;
        Connected = false;
        // InitializeObject reads AutoStart, so it has to be set after this and before that call if
        // the worker is to start by itself.
        AutoStart = false;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TAsyncClient.Initialize",
                                 ClassName());
    }
}

// Returns S_OK even when a step throws, so the outcome has to be read from RetVal. The queue and
// the event are made before the worker, whose cycle depends on the queue.
HRESULT TAsyncClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        TAPIClientBase::InitializeObject(&rc);
        step = 110;
        APIEvent = TBaseInterfacedObject::Create<TWaitEvent>();
        APIEvent->Set_Owner(static_cast<IAsyncClient*>(this));
        step = 120;
        {
            // Made the way its class factory makes it.
            auto* queue = new TInterfaceQueue();
            queue->RunFactoryCreate();
            // Attach takes over the reference the new object already has, without adding another.
            RequestQueue = com::ComPtr<TInterfaceQueue>::Attach(queue);
        }
        RequestQueue->Set_Owner(static_cast<IAsyncClient*>(this));
        step = 130;
        // The worker does not run until Resume, which gives time to set the three callbacks.
        // Started earlier, it could miss InitializeAPI or run a cycle with nothing to call.
        WorkerThread = TThreadBase::Create<TThreadBase>(true);
        WorkerThread->Set_Owner(static_cast<IAsyncClient*>(this));
        WorkerThread->TThreadBase::SetOnExecute(&RunCycle, this);
        WorkerThread->TThreadBase::SetOnStart(&RunInitializeAPI, this);
        WorkerThread->TThreadBase::SetOnStop(&RunFinalizeAPI, this);
        step = 140;
        if (AutoStart) WorkerThread->TThreadBase::Resume();
        rc = SUCCESS;
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TAsyncClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TAsyncClient::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Freeing the worker stops it and waits for it, so FinalizeAPI runs
        // as its last act while the client is still whole.
        if (auto worker = std::move(WorkerThread)) {
            worker->TThreadBase::Terminate();
            worker.Reset();
        }
        step = 110;
        // The event goes after the worker has ended, so no cycle can still be waiting on it.
        APIEvent.Reset();
        step = 120;
        TAPIClientBase::FinalizeObject(&rc);
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TAsyncClient.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Each cast picks the part of the object that belongs to the interface asked for. The caller reads
// the void pointer as that interface, so returning plain this would give it the wrong method
// table.
void* TAsyncClient::GetInterface(const com::IID& iid)
{
    if (iid == IOrderedCollection::IID_) return static_cast<IOrderedCollection*>(this);
    if (iid == ICollection::IID_) return static_cast<ICollection*>(this);
    if (iid == IAsync::IID_) return static_cast<IAsync*>(this);
    if (iid == IWaitableObject::IID_) return static_cast<IWaitableObject*>(this);
    if (iid == IAsyncClient::IID_) return static_cast<IAsyncClient*>(this);
    if (iid == IThreadControl::IID_) return static_cast<IThreadControl*>(this);
    return TAPIClientBase::GetInterface(iid);
}

TRequestBase* TAsyncClient::CurrentRequest() const { return AsRequest(CurrentAsyncRequest.Get()); }

// Counts the request being served too, because it stays at the head until ProcessSignalEvent pops
// it: one in service with two behind it gives 3. Without a queue the count is 0.
int32_t TAsyncClient::QueuedCount()
{
    int32_t count = 0;
    if (RequestQueue) RequestQueue->Get_Count(&count);
    return count;
}

// ------------------------------------------------------------ the caller's side

ReturnCodes TAsyncClient::ExecuteRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = AsRequest(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        step = 110;
        result = AddNewRequest(request, true);
        // A request that did not get into the queue would not be signalled by any cycle, so the
        // call returns here and does not wait.
        if (result != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TAsyncClient.ExecuteRequest",
                "Failed to add. RequestType: " + TypeOf(r) + ", RequestSubType: " + SubTypeOf(r) +
                    ", Processed: " + Flag(r->Processed) + ", SignalEvent: " + Text(r->SignalEvent) +
                    ", AsyncID: " + Text(r->AsyncID) + ", AllowRequest: " + Flag(AllowRequest) +
                    ", LastError: " + Text(r->LastError) + ", Result: " + Text(result) +
                    ", Waiting: " + Text(r->Waiting()));
            return result;
        }
        step = 120;
        // Outside the lock, so that the worker can send and release.
        const uint32_t waitRet = r->Wait(kCallerWaitMs);
        step = 130;
        TLockGuard lock(*this);
        // Still unsignalled here means no reply released it in time, whether
        // it was sent or still waits behind another request.
        const bool unreleased = r->Waiting() != 0;
        Log(LogLevels::NormalLog, step, "TAsyncClient.ExecuteRequest",
            "Request Released: WaitRet: " + Text(waitRet) + ", Processed: " + Flag(r->Processed) +
                ", RequestType: " + TypeOf(r) + ", RequestSubType: " + SubTypeOf(r) + ", SignalEvent: " +
                Text(r->SignalEvent) + ", AsyncID: " + Text(r->AsyncID) + ", Waiting: " + Text(r->Waiting()));
        result = SUCCESS;
        if (TRequestBase* current = CurrentRequest()) {
            step = 140;
            // Builds the shared text of the two log lines below. The result is passed in as a
            // value because it may change between them.
            auto line = [&](const std::string& opening, const std::string& currentText, ReturnCodes value) {
                return opening + currentText + ", RequestObj.ToStr: " + r->ToStr() + ", RequestType: " + TypeOf(r) +
                       ", RequestSubType: " + SubTypeOf(r) + ", WaitRet: " + Text(waitRet) +
                       ", Processed: " + Flag(r->Processed) + ", SignalEvent: " + Text(r->SignalEvent) +
                       ", AsyncID: " + Text(r->AsyncID) + ", Waiting: " + Text(r->Waiting()) +
                       ", Result : " + Text(value);
            };
            // Taken now because ProcessSignalEvent drops the client's reference to the current
            // request.
            const std::string currentText = current->ToStr();
            // If another request is current, this one has either been served already or still
            // stands behind it. The other request is then logged and left alone.
            if (current == r) {
                // Not released in time: it goes, so the requests behind it go on.
                Log(LogLevels::CriticalLog, step, "TAsyncClient.ExecuteRequest",
                    line("Removing unsignalled request. m_RequestObj.ToStr: ", currentText, result));
                step = 150;
                // The request's own event and id are passed back to it, so that it is ended as if
                // its awaited reply had come, but with processNext off.
                result = ProcessSignalEvent(r->SignalEvent, r->AsyncID, false);
            }
            Log(LogLevels::CriticalLog, step, "TAsyncClient.ExecuteRequest",
                line("Handled assigned request. m_RequestObj.ToStr: ", currentText, result));
        }
        step = 160;
        AssignOwnErrors(SUCCESS, -1, "");
        // A timeout outranks the result of the removal: even if ProcessSignalEvent gave SUCCESS,
        // the caller gets ASYNC_CALL_FAILURE.
        if (unreleased) result = TimedOut(r, true);
    } catch (...) {
        RecordException(kErrExecuteRequest, step, "TAsyncClient.ExecuteRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Both callers hold the lock here. A queued request whose LastError is already FAILURE keeps it,
// one still at SUCCESS gets ASYNC_CALL_FAILURE, and the caller is given ASYNC_CALL_FAILURE in both
// cases.
ReturnCodes TAsyncClient::TimedOut(TRequestBase* request, bool queued)
{
    // Whatever the request holds by now is partial: neither the caller nor
    // the request may read it as served. An error already put on a queued
    // request (the peer's) stays; one never queued holds its last run's.
    if (!queued || request->LastError == SUCCESS)
        AssignErrorCode(static_cast<IRequest*>(request), ASYNC_CALL_FAILURE, -1);
    return ASYNC_CALL_FAILURE;
}

ReturnCodes TAsyncClient::AddNewRequest(IRequest* request, bool lock)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = AsRequest(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        // Pass lock as false when the caller already holds it, as ProcessInternalRequest does to
        // keep its test of the queue and the adding in one piece.
        TLockGuard guard(*this, lock);
        step = 110;
        AssignOwnErrors(SUCCESS, -1, "");
        step = 120;
        // Has to come before the Push: once queued, the request can be taken by a cycle, and a
        // reset would then wipe its state. It also lets a request be used again after an earlier
        // run.
        r->ResetObject(&result);
        step = 130;
        result = r->Set_IsAsync(true);
        step = 140;
        // Push overwrites the results of the two steps before it, so its verdict is the one
        // returned.
        RequestQueue->Push(static_cast<IRequest*>(r), &result);
        Log(LogLevels::NormalLog, step, "TAsyncClient.AddNewRequest",
            "Request added. Processed: " + Flag(r->Processed) + ", RequestType: " + TypeOf(r) +
                ", RequestSubType: " + SubTypeOf(r) + ", SignalEvent: " + Text(r->SignalEvent) +
                ", AsyncID: " + Text(r->AsyncID) + ", Waiting: " + Text(r->Waiting()) + ", Result: " + Text(result) +
                ", Lock: " + Flag(lock));
    } catch (...) {
        RecordException(10370, step, "TAsyncClient.AddNewRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ------------------------------------------------------------ the worker's side

HRESULT TAsyncClient::Execute()
{
    int32_t step = 101;
    try {
        ReInitializeAPI();
        step = 110;
        ProcessAsyncRequest();
    } catch (...) {
        // The cycle ends; the worker goes on.
        RecordException(10210, step, "TAsyncClient.Execute");
    }
    return com::S_OK;
}

ReturnCodes TAsyncClient::ProcessAsyncRequest()
{
    int32_t step = 101;
    try {
        TLockGuard lock(*this);
        step = 110;
        // While a request is current, no other is taken. With A and B queued and A current, cycles
        // pass B by until ProcessSignalEvent has popped A. Having nothing to do is SUCCESS as
        // well.
        if (QueuedCount() > 0 && !CurrentAsyncRequest) {
            com::ComPtr<IUnknown> head;
            ReturnCodes rc = FAILURE;
            // Peek leaves the request in the queue, which keeps the rule that the current request
            // is the queue head. ProcessSignalEvent relies on it when it pops.
            RequestQueue->Peek(head.Put(), &rc);
            if (TRequestBase* r = AsRequest(head.Get())) {
                CurrentAsyncRequest = head;
                Log(LogLevels::GeneralLog, step, "TAsyncClient.ProcessAsyncRequest",
                    "RequestType: " + TypeOf(r) + ", RequestSubType: " + SubTypeOf(r));
            }
        }
        return SUCCESS;
    } catch (...) {
        RecordException(10320, step, "TAsyncClient.ProcessAsyncRequest");
        return EXCEPTION_ERROR;
    }
}

// Stores the invoke id on the current request as its AsyncID, the number later given to
// ProcessSignalEvent when the request is ended. Without a current request the result is FAILURE
// and the id is dropped.
ReturnCodes TAsyncClient::PostProcessAsyncRequest(int32_t invokeId, const std::string& debugString, bool lock)
{
    int32_t step = 101;
    try {
        TLockGuard guard(*this, lock);
        TRequestBase* r = CurrentRequest();
        if (!r) return FAILURE;
        step = 110;
        r->SetAsyncID(invokeId);
        Log(LogLevels::NormalLog, step, "TAsyncClient.PostProcessAsyncRequest",
            "DebugString: " + debugString + ", RequestType: " + TypeOf(r) + ", RequestSubType: " + SubTypeOf(r) +
                ", InvokeID: " + Text(invokeId) + ", ResultCode: " + Text(r->ResultCode) + ", Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(10330, step, "TAsyncClient.PostProcessAsyncRequest");
        return EXCEPTION_ERROR;
    }
}

// Marks the current request as processed and decides whether it waits for an event. A supported
// request with SignalEvent 7 stays current and gives SUCCESS; one with -1000 is ended at once. An
// unsupported one is given -1000 here, so it takes that second way, with an error and processNext
// false.
ReturnCodes TAsyncClient::PostProcessAsyncRequest(bool requestSupported, bool lock)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        bool processNext = true;
        TLockGuard guard(*this, lock);
        TRequestBase* r = CurrentRequest();
        if (r) {
            step = 110;
            if (!requestSupported) {
                processNext = false;
                r->SignalEvent = -1000;
                AssignErrorCode(static_cast<IRequest*>(r), REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::CriticalLog, step, "TAsyncClient.PostProcessAsyncRequest",
                    "Request subtype not supported. RequestType: " + TypeOf(r) + ", RequestSubType: " +
                        SubTypeOf(r) + ", Processed: " + Text(r->Processed ? -1 : 0) +
                        ", RequestObj.LastError: 14, RequestSupported: 0, Lock: " + Flag(lock));
            }
            step = 120;
            // Set before the request is ended, since its caller may wake up and read it from then
            // on.
            r->Processed = true;
            if (r->SignalEvent == -1000) {
                step = 130;
                result = ProcessSignalEvent(-1000, r->AsyncID, processNext);
            } else {
                result = SUCCESS;
            }
        }
        step = 140;
        Log(LogLevels::GeneralLog, step, "TAsyncClient.PostProcessAsyncRequest",
            "RequestSupported: " + Flag(requestSupported) + ", RequestType: " + TypeOf(r) +
                ", RequestSubType: " + SubTypeOf(r) + ", Lock: " + Flag(lock) + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10340, step, "TAsyncClient.PostProcessAsyncRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// The request itself judges whether the event and id end it. With any code but SUCCESS it stays
// current and keeps its place in the queue. No lock is taken here; ExecuteRequest and
// ProcessInternalRequest call it with the lock held.
ReturnCodes TAsyncClient::ProcessSignalEvent(int32_t signalEvent, int32_t asyncId, bool processNext)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = CurrentRequest();
        if (!r) return FAILURE;
        step = 110;
        result = static_cast<ReturnCodes>(r->ProcessSignalEvent(signalEvent, asyncId, processNext));
        if (result == SUCCESS) {
            step = 120;
            Log(LogLevels::NormalLog, step, "TAsyncClient.ProcessSignalEvent",
                "Removing request. SignalEvent: " + Text(signalEvent) + ", AsyncID: " + Text(asyncId) +
                    ", ProcessNext: " + Flag(processNext) + ", Result: 0");
            com::ComPtr<IUnknown> head;
            ReturnCodes popped = FAILURE;
            // Pop and Reset belong together. If just the current request were cleared, the next
            // cycle would peek the same head and serve it again. The local head keeps the popped
            // object alive to the end of this block.
            RequestQueue->Pop(head.Put(), &popped);
            CurrentAsyncRequest.Reset();
        }
        step = 130;
        Log(LogLevels::GeneralLog, step, "TAsyncClient.ProcessSignalEvent",
            "SignalEvent: " + Text(signalEvent) + ", AsyncID: " + Text(asyncId) + ", ProcessNext: " +
                Flag(processNext) + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10360, step, "TAsyncClient.ProcessSignalEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Tries up to the given number of waits of kTryWaitMs each and returns the last wait's result.
// With tries at 3 and no signal it logs counters 0, 1 and 2. With tries at 0 it does not wait and
// returns uint32_t(-1).
uint32_t TAsyncClient::WaitForAPIEvent(int32_t tries)
{
    uint32_t result = uint32_t(-1);
    int32_t step = 101;
    try {
        for (int32_t counter = 0; counter < tries; ++counter) {
            step = 110;
            // Pumped before each wait, so that a handler delivered through this thread's message
            // loop gets to run; the wait itself blocks the loop.
            ProcessMessages();
            step = 120;
            result = APIEvent->Wait(kTryWaitMs);
            if (result == TWaitEvent::kWaitObject0) break;
            Log(LogLevels::CriticalLog, step, "TAsyncClient.WaitForAPIEvent",
                "Waiting: WaitRet: " + Text(result) + ", SignalEvent: " + Text(SignalEvent) +
                    ", RetriesCounter: " + Text(counter));
        }
    } catch (...) {
        RecordException(10350, step, "TAsyncClient.WaitForAPIEvent");
    }
    return result;
}

// Runs a request to its end on the calling thread, by calling Execute in a loop instead of
// blocking on the request. After a normal release the result is still the SUCCESS of
// AddNewRequest, and an error put on the request by an event is found in its LastError.
ReturnCodes TAsyncClient::ProcessInternalRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    int32_t cycles = 0;
    try {
        TRequestBase* r = AsRequest(request);
        if (!r) {
            Log(LogLevels::CriticalLog, step, "TAsyncClient.ProcessInternalRequest",
                "Object not assigned. Result: 18, Cycles: 0");
            Log(LogLevels::DebugLog, step, "TAsyncClient.ProcessInternalRequest", "Result: 18, Cycles: 0");
            return OBJECT_NOT_ASSIGNED;
        }
        common::IClock& clock = common::Clock();
        // The tick value decides the timeout; expiryTime holds the same moment as a date for the
        // log line at the end.
        uint64_t expiry = clock.TickCountMs() + kInternalQueueWaitMs;
        common::TDateTime expiryTime = common::IncMilliSeconds(clock.Now(), kInternalQueueWaitMs);
        bool added = false;
        bool expired = false;
        for (;;) {
            ++cycles;
            step = 110;
            if (!added) {
                TLockGuard lock(*this);
                // The request goes in when the queue is empty, and until then each pass tries
                // again. Test and adding share one lock, so no other request can slip in between.
                if (QueuedCount() < 1) {
                    result = AddNewRequest(request, false);
                    added = true;
                    // Not taken: its reason is the outcome.
                    if (result != SUCCESS) break;
                    // The clock starts afresh once the request is queued. The time spent waiting
                    // for an empty queue does not shorten the time it has for being served.
                    expiry = clock.TickCountMs() + kInternalRequestWaitMs;
                    expiryTime = common::IncMilliSeconds(clock.Now(), kInternalRequestWaitMs);
                }
            }
            step = 120;
            // Makes the request current if nothing else is; the sleep and the message pump after
            // it give replies a chance to arrive before the test below.
            Execute();
            step = 130;
            clock.SleepMs(kCycleSleepMs);
            ProcessMessages();
            step = 140;
            // Tested before the expiry, so a request released during the last pass counts as
            // served even if the time has run out meanwhile.
            if (added && r->Waiting() == 0) break;
            if (clock.TickCountMs() > expiry) {
                // The request goes with its expiry, so that the requests
                // queued behind it go on.
                expired = true;
                if (added) {
                    TLockGuard lock(*this);
                    // The worker may have changed the current request in the meantime, so it is
                    // compared under the lock before it is ended.
                    if (CurrentRequest() == r) {
                        Log(LogLevels::CriticalLog, step, "TAsyncClient.ProcessInternalRequest",
                            "Removing unsignalled request. m_RequestObj.ToStr: " + r->ToStr());
                        ProcessSignalEvent(r->SignalEvent, r->AsyncID, false);
                    }
                }
                break;
            }
        }
        if (expired) {
            TLockGuard lock(*this);
            // If the request was not added, its LastError may stem from an earlier run, and
            // passing added as false has it overwritten.
            result = TimedOut(r, added);
        }
        step = 150;
        Log(LogLevels::NormalLog, step, "TAsyncClient.ProcessInternalRequest",
            "Result: " + Text(result) + ", LastError: " + Text(r->LastError) + ", Cycles: " + Text(cycles) +
                ", Waiting: " + Text(r->Waiting()) + ", Processed: " + Flag(r->Processed) +
                ", ExpiryTime: " + common::FormatDateTime("hh:nn:ss", expiryTime) + " " +
                common::FormatDateTime("hh:nn:ss.zzz", expiryTime));
        Log(LogLevels::DebugLog, step, "TAsyncClient.ProcessInternalRequest",
            "Result: " + Text(result) + ", Cycles: " + Text(cycles));
    } catch (...) {
        RecordException(10206, step, "TAsyncClient.ProcessInternalRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Runs on the worker when it starts. This version connects nothing: it gives SUCCESS while
// APIInitialized is still false, and FAILURE with a log line when it is already set.
ReturnCodes TAsyncClient::InitializeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        std::string state;
        {
            TLockGuard lock(*this);
            common::Clock().SleepMs(kInitializeSleepMs);
            if (!APIInitialized) result = SUCCESS;
            state = "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized);
        }
        step = 110;
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, step, "TAsyncClient.InitializeAPI",
                "Initialized. " + state + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10200, step, "TAsyncClient.InitializeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Runs on the worker as it stops and checks that everything is down: Connected 0 with
// APIInitialized 1 gives FAILURE and a log line. The flags are turned into text under the lock, so
// the line shows the values that were judged.
ReturnCodes TAsyncClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        std::string state;
        {
            TLockGuard lock(*this);
            if (!Connected && !APIInitialized) result = SUCCESS;
            state = "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized);
        }
        step = 110;
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, step, "TAsyncClient.FinalizeAPI",
                "Finalized. " + state + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10203, step, "TAsyncClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Needs both flags: an API that is initialized but not connected still gives API_NOT_INITIALIZED.
ReturnCodes TAsyncClient::CheckAPIInitialized()
{
    return Connected && APIInitialized ? SUCCESS : API_NOT_INITIALIZED;
}

// ------------------------------------------------------------ interfaces

uint32_t TAsyncClient::Wait(uint32_t Milliseconds)
{
    // Concerns the client's own event and not that of a request. Before InitializeObject and after
    // FinalizeObject there is no event, and these four calls then answer with a failure, false or
    // 0 instead of crashing.
    return APIEvent ? APIEvent->Wait(Milliseconds) : TWaitEvent::kWaitFailed;
}
bool TAsyncClient::Signal() { return APIEvent ? APIEvent->Signal() : false; }
bool TAsyncClient::UnSignal() { return APIEvent ? APIEvent->UnSignal() : false; }
int32_t TAsyncClient::Waiting() { return APIEvent ? APIEvent->Waiting() : 0; }

// In this interface form the HRESULT is S_OK even for a failed request; the outcome is in RetVal.
HRESULT TAsyncClient::ProcessInternalRequest(IRequest* Request, ReturnCodes* RetVal)
{
    const ReturnCodes rc = ProcessInternalRequest(Request);
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TAsyncClient::Get_Connected(bool* Value)
{
    if (Value) *Value = Connected;
    return com::S_OK;
}

HRESULT TAsyncClient::Get_AutoStart(bool* Value)
{
    if (Value) *Value = AutoStart;
    return com::S_OK;
}

HRESULT TAsyncClient::Set_AutoStart(bool Value)
{
    // Has no effect on a worker that already exists; use Resume to start that one.
    AutoStart = Value;
    return com::S_OK;
}

HRESULT TAsyncClient::Get_Terminated(bool* value)
{
    // Without a worker the value is left unwritten, so the HRESULT has to be tested before it is
    // read.
    if (!WorkerThread) return com::E_UNEXPECTED;
    return WorkerThread->TThreadBase::Get_Terminated(value);
}

HRESULT TAsyncClient::Get_ThreadID(uint32_t* value)
{
    if (!WorkerThread) return com::E_UNEXPECTED;
    return WorkerThread->TThreadBase::Get_ThreadID(value);
}

HRESULT TAsyncClient::Suspend() { return WorkerThread ? WorkerThread->TThreadBase::Suspend() : com::E_UNEXPECTED; }
HRESULT TAsyncClient::Resume() { return WorkerThread ? WorkerThread->TThreadBase::Resume() : com::E_UNEXPECTED; }
HRESULT TAsyncClient::Terminate() { return WorkerThread ? WorkerThread->TThreadBase::Terminate() : com::E_UNEXPECTED; }

HRESULT TAsyncClient::WaitFor(uint32_t* exitValue)
{
    return WorkerThread ? WorkerThread->TThreadBase::WaitFor(exitValue) : com::E_UNEXPECTED;
}

HRESULT TAsyncClient::ProcessMessages()
{
    // The calling thread's loop, as the worker's pump runs it.
    if (auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current())) loop->ProcessPending(0);
    // A thread without a loop, or with a loop of another type, is no error; there is then nothing
    // to process.
    return com::S_OK;
}

// ------------------------------------------------------------ TQuarnAsyncClient

void* TQuarnAsyncClient::GetInterface(const com::IID& iid)
{
    if (iid == IQuarnAsyncClient::IID_) return static_cast<IQuarnAsyncClient*>(this);
    return TAsyncClient::GetInterface(iid);
}

// Ends the current request with the signal and invoke id read from the event at hand, and lets
// processing go on to the next. If no request is current, ProcessSignalEvent gives FAILURE and
// nothing changes.
ReturnCodes TQuarnAsyncClient::ProcessConfirmationEvent()
{
    try {
        return ProcessSignalEvent(GetConfirmationSignal(), GetInvokeIdentifier(), true);
    } catch (...) {
        RecordException(10500, 101, "TQuarnAsyncClient.ProcessConfirmationEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnAsyncClient::ProcessFailureEvent()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        bool processNext = false;
        // Both are read before the test for a current request, so that the closing log line has
        // them even when the failure belongs to no request.
        const int32_t invokeId = GetInvokeIdentifier();
        const int32_t reason = GetReasonCode();
        if (TRequestBase* r = CurrentRequest()) {
            step = 110;
            Log(LogLevels::CriticalLog, step, "TQuarnAsyncClient.ProcessFailureEvent",
                "Processing request for failure. InvokeIdentifier: " + Text(invokeId) + ", ReasonCode: " +
                    Text(reason) + ", Count: " + Text(QueuedCount()) + ", ProcessNextOnErr: " +
                    Flag(r->ProcessNextOnErr) + ", ProcessNext: 0");
            step = 120;
            // Has to come before ProcessSignalEvent, which can wake the waiting caller: the error
            // must be on the request by the time the caller reads it. TimedOut also leaves an
            // error set here in place.
            AssignErrorCode(static_cast<IRequest*>(r), FAILURE, reason);
            step = 130;
            ReturnCodes allowed = FAILURE;
            r->ProcessNextAllowed(&allowed);
            // The request decides whether processing goes on after its failure; any code but
            // SUCCESS means no.
            processNext = allowed == SUCCESS;
            step = 140;
            // Passes the request's own SignalEvent, not the event's, so a failure fits whichever
            // confirmation the request was waiting for. The invoke id still comes from the event.
            result = ProcessSignalEvent(r->SignalEvent, invokeId, processNext);
        }
        step = 150;
        Log(LogLevels::CriticalLog, step, "TQuarnAsyncClient.ProcessFailureEvent",
            "InvokeIdentifier: " + Text(invokeId) + ", ReasonCode: " + Text(reason) + ", Count: " +
                Text(QueuedCount()) + ", ProcessNext: " + Flag(processNext) + ", Result: " + Text(result));
    } catch (...) {
        RecordException(10600, step, "TQuarnAsyncClient.ProcessFailureEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// In this form and the next the HRESULT is S_OK whatever happened, so the outcome has to be read
// from RetVal.
HRESULT TQuarnAsyncClient::ProcessConfirmationEvent(ReturnCodes* RetVal)
{
    const ReturnCodes rc = ProcessConfirmationEvent();
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TQuarnAsyncClient::ProcessFailureEvent(ReturnCodes* RetVal)
{
    const ReturnCodes rc = ProcessFailureEvent();
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// In these three getters a null Value is accepted, and the event is then not read at all.
HRESULT TQuarnAsyncClient::GetReasonCode(int32_t* Value)
{
    if (Value) *Value = GetReasonCode();
    return com::S_OK;
}

HRESULT TQuarnAsyncClient::GetInvokeIdentifier(int32_t* Value)
{
    if (Value) *Value = GetInvokeIdentifier();
    return com::S_OK;
}

HRESULT TQuarnAsyncClient::GetConfirmationSignal(int32_t* Value)
{
    if (Value) *Value = GetConfirmationSignal();
    return com::S_OK;
}

}  // namespace admin
