// The CT gateway: the driver wrapper's callbacks, login and logout, and the
// table of pending CT requests with their confirmations, response time-outs
// and recovery hand-over.
#include "Server/Source/routing/TCTGateway.h"

#include <algorithm>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// Stands between the CT driver and the routing engine. Driver callbacks arrive on the driver's
// thread and are posted as messages, so their handling runs on the routing thread. A request that
// the driver accepted for later waits in a table under its invoke identifier, paired with a timer.
// It leaves the table by confirmation, by time-out, or when a new request gets the same
// identifier. A failed request then goes to recovery if it has retries, or its failure is answered
// to the client that asked.
TCTGateway::TCTGateway(TICDEnvironment& env) : env_(env), requests_(std::make_unique<TICDCTEventList>()) {}

TCTGateway::~TCTGateway() = default;


// ---- driver wrapper, login, callbacks

void TCTGateway::HookCallbacks()
{
    // Each hook below captures this gateway by pointer, so the gateway has to exist for as long as
    // the driver wrapper can call it.
    if (!api_) return;
    api_->SetDeviceEventHook([this](const TTAPILineEvent& e) { DeviceEventNotify(e); });
    api_->SetSystemEventHook([this](const TTAPIEnvironmentEvent& e) { SystemEventNotify(e); });
    api_->SetErrorHook([this](int32_t kind, const std::string& text) { ErrorNotify(kind, text); });
    api_->SetConfirmationHook([this](const TTAPIConfirmation& c) { ConfirmationNotify(c); });
    api_->SetMediaEventHook([this](const TTAPIMediaEvent& e) { MediaEventNotify(e); });
}

void TCTGateway::UnhookCallbacks()
{
    if (!api_) return;
    api_->SetDeviceEventHook(nullptr);
    api_->SetSystemEventHook(nullptr);
    api_->SetConfirmationHook(nullptr);
    api_->SetMediaEventHook(nullptr);
}

int32_t TCTGateway::LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                                     std::string_view driverName, std::string_view password)
{
    env_.CTLinkUp.store(false);
    // The password never reaches a trace.
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"ICDRouter", "TLoginServer", "TLoginServer(Request)",
                                   "TLoginServer(" + std::to_string(threadHandle) + ",'" + std::string(userName) + "','" +
                                       std::string(applicationName) + "','" + std::string(driverName) + "','****')"}));
    // Reset before the login call, because the status may already change while LoginServer is
    // still running.
    env_.CTLinkStatus.store(0);
    int32_t result = api_ ? api_->LoginServer(threadHandle, userName, applicationName, driverName, password) : -1;
    // Moves the status to 1 unless it has become 2 in the meantime. A failed exchange reloads the
    // current value into expected, so a 2 stored between the load and the exchange ends the loop
    // and is kept; a plain store of 1 would overwrite it.
    uint8_t expected = env_.CTLinkStatus.load();
    while (expected != 2 && !env_.CTLinkStatus.compare_exchange_weak(expected, 1)) {
    }
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"ICDRouter", "TLoginServer", "TLoginServer(Response)",
                                   "TLoginServer() = " + std::to_string(result)}));
    return result;
}

int32_t TCTGateway::LogoutServer()
{
    if (api_) api_->StopMonitorAll();
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"ICDRouter", "TLogOutServer", "TLogOutServer(Request)", "TLogOutServer()"}));
    int32_t result = api_ ? api_->LogoutServer() : -1;
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"ICDRouter", "TLogOutServer", "TLogOutServer(Response)",
                                   "TLogOutServer() = " + std::to_string(result)}));
    // The device flags are cleared only after a logout that returned 0. A refused logout, or the
    // -1 used without a driver wrapper, leaves them as they were.
    if (result == 0) {
        TLockHold deviceListHold(env_.DeviceList());
        for (int32_t i = 0; i < env_.DeviceList().Count(); ++i) {
            env_.DeviceList().Item(i)->MonitorInd = false;
            env_.DeviceList().Item(i)->Available = false;
        }
    }
    return result;
}

// The driver's thread only copies the record into a message of the routing
// thread's CT loop; the handlers run there, between passes.

void TCTGateway::SetLineEventPrefetch(std::function<void(const TTAPILineEvent&)> prefetch)
{
    // DeviceEventNotify holds the same lock while it runs the prefetch. Once this method returns,
    // the former prefetch is therefore no longer running and will not be called again, and its
    // owner may release what it uses.
    std::scoped_lock hold(linePrefetchLock_);
    linePrefetch_ = std::move(prefetch);
}

bool TCTGateway::HasLineEventPrefetch()
{
    std::scoped_lock hold(linePrefetchLock_);
    return static_cast<bool>(linePrefetch_);
}

// Works in two stages: the prefetch runs at once on the calling thread, then the event is posted
// for ProcessLineEvent. The prefetch has its own catch, so an exception in it is reported and the
// event is still posted. A slow prefetch holds up the driver's callback.
void TCTGateway::DeviceEventNotify(const TTAPILineEvent& event)
{
    {
        std::scoped_lock hold(linePrefetchLock_);
        try {
            if (linePrefetch_) linePrefetch_(event);
        } catch (...) {
            env_.ReportException("8102", "CTDE.Prefetch");
        }
    }
    env_.RouteThread()->PostCTMessage([this, event] {
        try {
            if (env_.Seams.ProcessLineEvent) env_.Seams.ProcessLineEvent(event);
        } catch (...) {
            env_.ReportException("8102", "CTDE");
        }
    });
}

void TCTGateway::SystemEventNotify(const TTAPIEnvironmentEvent& event)
{
    env_.RouteThread()->PostCTMessage([this, event] {
        // Tested when the message runs, not when it is posted, so events still waiting when the
        // shutdown begins are dropped too.
        if (env_.ShutdownUnderWay.load()) return;
        // The CT link's handler keeps the count itself (known devices only).
        if (env_.Seams.CTEnvironmentEvent) {
            env_.Seams.CTEnvironmentEvent(event);
            return;
        }
        // Without a handler the count is kept here: a login starts it at 0 and each monitor event
        // moves it by one. A login, three monitor starts and one monitor stop leave 2.
        if (event.Class == SEVT_LOGIN && event.Code == EEVT_ON) env_.MonitoredDeviceCount.store(0);
        else if (event.Class == SEVT_MONITOR && event.Code == EEVT_ON) env_.MonitoredDeviceCount.fetch_add(1);
        else if (event.Class == SEVT_MONITOR && event.Code == EEVT_OFF) env_.MonitoredDeviceCount.fetch_sub(1);
        if (env_.LinkTraceOn()) env_.TraceLink(TraceFields({"CTEE", std::to_string(event.Class), std::to_string(event.Code)}));
    });
}

void TCTGateway::ErrorNotify(int32_t kind, const std::string& text)
{
    env_.RouteThread()->PostCTMessage([this, kind, text] {
        if (env_.Seams.CTDebugEvent) env_.Seams.CTDebugEvent(kind, text);
        else if (env_.LinkTraceOn()) env_.TraceLink(CTTraceFields({"Exception", std::to_string(kind), text}));
    });
}

void TCTGateway::ConfirmationNotify(const TTAPIConfirmation& confirmation)
{
    // Going through the message loop also protects the order. The driver may confirm before the
    // code that made the request has registered it; if that code runs on the routing thread, the
    // confirmation waits until it has finished.
    env_.RouteThread()->PostCTMessage([this, confirmation] { env_.CTConfirmationEvent(confirmation); });
}

void TCTGateway::MediaEventNotify(const TTAPIMediaEvent& event)
{
    env_.RouteThread()->PostCTMessage([this, event] {
        try {
            if (env_.Seams.ProcessMediaEvent) env_.Seams.ProcessMediaEvent(event);
        } catch (...) {
            env_.ReportException("8103", "CTME");
        }
    });
}

// ---- pending CT requests

int32_t TCTGateway::ResponseTimeoutMs() const
{
    // Missing static details or configuration count as 0, and CTResponseTimeout turns the
    // configured value into the one used.
    int32_t configured = (env_.StaticDetails() && env_.StaticDetails()->CfgDetails) ? env_.StaticDetails()->CfgDetails->CTResponseTimeoutDelay : 0;
    return CTResponseTimeout(configured);
}


// Makes the record of a request, without entering it anywhere. The call identifiers are stored
// beside the pointers because the calls may go while the request waits; DropStaleCalls later
// compares the two. An absent call has the identifier -1. Retries, Result and Requester are left
// to the caller and are set after the description is built.
std::unique_ptr<TICDCTEventItem> TCTGateway::BuildItem(int32_t invokeId, TICDCTEvent kind, TICDCallItem* call,
                                                              TICDCallItem* secondCall, TDeviceQueueItem* device,
                                                              const std::string& destination)
{
    auto item = std::make_unique<TICDCTEventItem>();
    item->InvokeID = invokeId;
    item->Kind = kind;
    item->Call = call;
    item->SecondCall = secondCall;
    item->Device = device;
    item->Destination = destination;
    item->CallIdentifier = call ? call->CallID : -1;
    item->SecondCallIdentifier = secondCall ? secondCall->CallID : -1;
    if (device) item->DeviceNumber = device->Number();
    item->BuildDescription(call != nullptr, secondCall != nullptr);
    return item;
}

// Enters the request and starts its response timer. The two refer to each other: the item points
// to the timer, and the timer carries the invoke identifier in Value.Number, by which
// HandleResponseExpiry finds the item again.
void TCTGateway::RegisterPendingRequest(std::unique_ptr<TICDCTEventItem> item)
{
    auto timer = env_.NewEvent(teCTResponseExpiry);
    // The date value counts in days, so the milliseconds are divided by those of one day: 4320 ms
    // is 0.00005.
    timer->Expiry = common::TDateTime(timer->Created.Value + ResponseTimeoutMs() / common::MSecsPerDay);
    timer->Device = item->Device;
    timer->Value.Number = item->InvokeID;
    timer->Data.Number = item->CallIdentifier;
    // Has to be set before the item and the timer are moved away below; confirmation and expiry
    // both use this pointer to match the request with its timer.
    item->ResponseTimer = timer.get();
    std::unique_ptr<TICDCTEventItem> replaced = requests_->AddRequest(std::move(item));
    env_.PostTimerEvent(std::move(timer));
    if (!replaced) return;
    // The driver gave an invoke identifier that is still pending: the older
    // request will never be confirmed. Its timer would time the new one out
    // early, so it goes, and its client gets its failure now.
    env_.TimerEvents().RemoveEvent(replaced->ResponseTimer);
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"CTCE", "Replaced", "I:" + Unsigned32(replaced->InvokeID),
                                   "TN:" + std::to_string(replaced->TransactionNumber)}) + "," + replaced->Description);
    // Requests registered by CTRecoveryDP have no requester, so for them there is nobody to
    // answer.
    if (replaced->Requester)
        env_.PostClientResponse(replaced->Requester, common::ICDEC_CTERROR, replaced->TransactionNumber, env_.Now());
}

// Follows up a driver result for a request made without a client. 0 means done, a positive result
// is the invoke identifier of a request still to be confirmed, and a negative one is a failure
// that goes to recovery by event. Note the argument order: secondCall comes before call here, but
// after it in BuildItem.
void TCTGateway::CTRecoveryDP(int32_t result, TICDCTEvent kind, int32_t retries, const std::string& destination,
                                   TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call,
                                   bool repeated)
{
    if (result == 0) return;
    if (result > 0) {
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({"CTRecoveryDP", "Posted", "Offline", "Generate(teCTResponseExpiry)",
                                     "I:" + std::to_string(result), std::to_string(kind),
                                     "ET:" + std::to_string(ResponseTimeoutMs())}));
        auto item = BuildItem(result, kind, call, secondCall, device, destination);
        // Any value above 0 makes a later failure or time-out go to recovery. The retries argument
        // is used only for the immediate failure below.
        item->Retries = 1;
        item->Repeated = repeated;
        RegisterPendingRequest(std::move(item));
        return;
    }
    if (env_.RouterTraceOn())
        env_.TraceRouter(TraceFields({"CTRecoveryDP", "Posted", "Generate(teCTRecovery)", "I:" + std::to_string(result),
                                 std::to_string(kind)}));
    if (call) call->CallRoutingState = cteUnknown;
    // The driver gave no invoke identifier, so the item gets -1, is not entered in the table and
    // has no response timer. The posted event owns it until HandleRecovery takes it out.
    auto item = BuildItem(-1, kind, call, secondCall, device, destination);
    item->Result = result;
    item->Retries = retries;
    item->Repeated = repeated;
    auto event = env_.NewEvent(teCTRecovery);
    // False marks a request that failed at once; ConfirmationEvent posts the same event with true
    // for one that failed on confirmation.
    event->Status = false;
    event->Data.Set(std::move(item));
    env_.PostEvent(std::move(event));
}

// The counterpart of CTRecoveryDP for a request made for a client: an immediate result is answered
// at once, with -1 for success or the mapped error code, and a positive one is answered on
// confirmation or time-out. The client may be null, and then no answer is posted.
void TCTGateway::CTInlineRecoveryDP(TICDClientConn* client, int32_t transactionNumber,
                                         const std::string& destination, TDeviceQueueItem* device,
                                         TICDCallItem* secondCall, TICDCallItem* call, TICDCTEvent kind, int32_t result)
{
    if (result == 0) {
        if (client) env_.PostClientResponse(client, -1, transactionNumber, env_.Now());
        return;
    }
    if (result < 0) {
        if (client) env_.PostClientResponse(client, env_.MapCTErrorCode(result), transactionNumber, env_.Now());
        return;
    }
    if (env_.RouterTraceOn())
        env_.TraceRouter(TraceFields({"CTInlineRecoveryDP", "Posted", "Offline", "Generate(teCTResponseExpiry)",
                                 "I:" + std::to_string(result), std::to_string(kind),
                                 "ET:" + std::to_string(ResponseTimeoutMs())}));
    auto item = BuildItem(result, kind, call, secondCall, device, destination);
    item->Requester = client;
    item->TransactionNumber = transactionNumber;
    // With 0 retries a failure is not handed to recovery; the client gets the error and decides
    // what to do next.
    item->Retries = 0;
    RegisterPendingRequest(std::move(item));
}

namespace {
// Forgets call references whose calls have gone (the address may since
// belong to another call); true when the first call was among them.
bool DropStaleCalls(const TICDEnvironment& env, TICDCTEventItem& item)
{
    bool gone = false;
    // The pointer alone proves nothing, so it is checked together with the identifier noted when
    // the request was built. Only a lost first call is reported to the caller.
    if (item.Call && !env.IsLiveCall(item.Call, item.CallIdentifier)) {
        item.Call = nullptr;
        gone = true;
    }
    if (item.SecondCall && !env.IsLiveCall(item.SecondCall, item.SecondCallIdentifier)) item.SecondCall = nullptr;
    return gone;
}

// True while the request's call still has a connection at the device; a missing call or device
// gives false. Run DropStaleCalls first, so that the pointer searched for belongs to a live call.
bool CallAtDevice(const TICDCTEventItem& item, TDeviceQueueItem* device)
{
    return item.Call && device && device->Connections->FindByCall(item.Call) != nullptr;
}
}  // namespace

// Ends a pending request with the driver's answer. The request is taken out of the table first, so
// a second confirmation, or one that comes after the time-out, finds nothing and is only traced as
// invalid.
void TCTGateway::ConfirmationEvent(const TTAPIConfirmation& confirmation)
{
    // The trace's fields, made only for a line that is written.
    auto ids = [&] { return "I:" + Unsigned32(confirmation.InvokeID); };
    auto status = [&] { return "S:" + Unsigned32(confirmation.Status); };
    auto error = [&] { return "E:" + Unsigned32(confirmation.Error) + HexSuffix(confirmation.Error); };
    // Tells the exception trace how far the work got: 1 finding the request, 2 stopping its timer
    // and checking its calls, 3 handling success, 4 handling failure.
    int step = 0;
    try {
        step = 1;
        std::unique_ptr<TICDCTEventItem> item = requests_->ExtractRequest(confirmation.InvokeID);
        if (!item) {
            if (env_.RouterTraceOn()) env_.TraceRouter(CTTraceFields({"CTCE", "Invalid", ids(), status(), error()}));
            return;
        }
        step = 2;
        // The timer goes before the outcome is handled, so it cannot expire for a request that is
        // finished. If it was already out of the list, that is traced and the confirmation still
        // counts.
        if (!env_.TimerEvents().RemoveEvent(item->ResponseTimer) && env_.RouterTraceOn())
            env_.TraceRouter(CTTraceFields({"CTCE", "Already", ids(), status(), error()}));
        item->ResponseTimer = nullptr;
        DropStaleCalls(env_, *item);
        step = 3;
        if (confirmation.Status == 0) {
            if (env_.RouterTraceOn())
                env_.TraceRouter(CTTraceFields({"CTCE", "Confirmed", ids(), status(), "E:" + Unsigned32(confirmation.Error),
                                           "TN:" + std::to_string(item->TransactionNumber)}) + "," + item->Description);
            if (item->Requester) env_.PostClientResponse(item->Requester, -1, item->TransactionNumber, env_.Now());
            return;
        }
        step = 4;
        // A call that has since left the device keeps its routing state, because the failed
        // request no longer concerns it.
        if (CallAtDevice(*item, item->Device)) item->Call->CallRoutingState = cteUnknown;
        // No client is answered on this path. Items with retries come from CTRecoveryDP and have
        // no requester, while those of CTInlineRecoveryDP have a requester and no retries.
        if (item->Retries > 0) {
            if (env_.RouterTraceOn())
                env_.TraceRouter(CTTraceFields({"CTCE", "Failed", "Generate(teCTRecovery)", ids(), status(), error()}) + "," +
                            item->Description);
            item->Result = confirmation.Status;
            auto event = env_.NewEvent(teCTRecovery);
            event->Status = true;
            event->Data.Set(std::move(item));
            env_.PostEvent(std::move(event));
            return;
        }
        if (env_.RouterTraceOn())
            env_.TraceRouter(CTTraceFields({"CTCE", "Failed", "NoRetry", ids(), status(), error(),
                                       "TN:" + std::to_string(item->TransactionNumber)}) + "," + item->Description);
        if (item->Requester)
            env_.PostClientResponse(item->Requester, env_.MapCTErrorCode(confirmation.Status), item->TransactionNumber, env_.Now());
    } catch (...) {
        std::string info;
        // Building the text can itself throw, for example when memory is short; the fallback lets
        // the exception still be reported.
        try {
            info = "I=" + std::to_string(confirmation.InvokeID) + ",S=" + std::to_string(confirmation.Status) +
                   ", E=" + std::to_string(confirmation.Error) + HexSuffix(confirmation.Error);
        } catch (...) {
            info = "No Info";
        }
        env_.ReportException("8100", info);
        if (env_.RouterTraceOn()) {
            std::string dots(52, '.');
            env_.TraceRouter(CTTraceFields({dots}));
            env_.TraceRouter(CTTraceFields({"CTCE", "Exception", common::CurrentExceptionText()}));
            env_.TraceRouter(CTTraceFields({"CTCE", "Exception", ids(), status(), error()}));
            env_.TraceRouter(CTTraceFields({"CTCE", "Exception", "Code:" + std::to_string(step)}));
            env_.TraceRouter(CTTraceFields({dots}));
        }
    }
}

// Ends a request whose confirmation did not come in time. It takes the request from the table,
// hands it to recovery where that still makes sense, and answers the client with a time-out.
void TCTGateway::HandleResponseExpiry(TTimerEventQueueItem& event)
{
    const int32_t invokeId = static_cast<int32_t>(event.Value.Number);
    const std::string ids = "I:" + std::to_string(invokeId);
    const std::string number = event.Device ? event.Device->Number() : std::string();
    if (env_.RouterTraceOn())
        env_.TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", ids, "C:" + std::to_string(event.Data.Number), number}));
    std::unique_ptr<TICDCTEventItem> item = requests_->TakeRequest(invokeId);
    // The identifier may have been given out again. If 17 was re-registered with a new timer while
    // the old one was already expiring, the table holds the newer request; it is put back, and the
    // emptied item leads to the return below.
    if (item && item->ResponseTimer != &event) {
        // Not this timer's request: it keeps waiting for its own.
        requests_->AddRequest(std::move(item));
    }
    if (!item) {
        if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "NoObject", ids, number}));
        return;
    }
    item->ResponseTimer = nullptr;
    if (env_.RouterTraceOn())
        env_.TraceRouter(CTTraceFields({"CTCE", "Timeout", ids, "TN:" + std::to_string(item->TransactionNumber)}) + "," +
                    item->Description);
    // Read before DropStaleCalls clears the pointer. Otherwise a request whose call has gone would
    // look like one that never had a call, and would be sent to recovery.
    const bool hadCall = item->Call != nullptr;
    // A call that has gone has no connection at the device either.
    DropStaleCalls(env_, *item);
    const bool found = CallAtDevice(*item, event.Device);
    // Recovery makes sense when the call is still at the device or the request had no call to
    // begin with. If the call has ended or moved on, there is nothing left to repeat.
    if (found || !hadCall) {
        if (env_.RouterTraceOn()) {
            if (found)
                env_.TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "Found", "Recovery", ids,
                                         "C:" + std::to_string(item->Call->CallID),
                                         "CI:" + std::to_string(item->Call->CallIndex()), number}));
            else
                env_.TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "NoCall", "Recovery", ids, number}));
        }
        if (found) item->Call->CallRoutingState = cteUnknown;
        if (item->Retries > 0 && env_.Seams.OfflineRecovery) env_.Seams.OfflineRecovery(*item);
    } else if (env_.RouterTraceOn()) {
        env_.TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "NotFound", "Recovery",
                                 ids, number}));
    }
    // Whatever became of the call, the client that asked is told once.
    if (item->Requester) env_.PostClientResponse(item->Requester, common::ICDEC_TIMEOUT, item->TransactionNumber, env_.Now());
}

void TCTGateway::HandleRecovery(TTimerEventQueueItem& event)
{
    // An event with an item carries a failed request from CTRecoveryDP or ConfirmationEvent. Take
    // moves the item out of the event and it is destroyed on return, so OfflineRecovery must not
    // keep a reference to it. An event without one is a recovery timer of the call itself.
    if (std::unique_ptr<TICDCTEventItem> item = event.Data.Take<TICDCTEventItem>()) {
        // Checked again because calls may have ended between the posting of the event and its
        // handling.
        DropStaleCalls(env_, *item);
        if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({"teOfflineRecoveryEvent", "OfflineRecovery", "Processing"}));
        if (env_.Seams.OfflineRecovery) env_.Seams.OfflineRecovery(*item);
        return;
    }
    TICDCallItem* call = event.Call;
    if (env_.RouterTraceOn() && call)
        env_.TraceRouter(TraceFields({"OfflineEvent", "teCTRecovery", "C:" + std::to_string(call->CallID),
                                 "CI:" + std::to_string(call->CallIndex())}));
    RecoveryEventTerminate(call, event.Device);
    // RecoveryEventTerminate clears the link only if the timer list still held the event. Here the
    // link is cleared in the other case, so the call does not keep a pointer to an event already
    // handled. Comparing addresses leaves a newer timer of the call alone.
    if (call && call->TimerEvent == &event) {
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
}

void TCTGateway::RecoveryEventTerminate(TICDCallItem* call, TDeviceQueueItem* device)
{
    try {
        // The call has one timer link for several event types, so the type is checked first; a
        // voice message timer, for instance, must stay.
        if (!call || call->TimerEventType != teCTRecovery) return;
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({"CTGatewayRecoveryEventTerminate", "Terminate(teCTRecovery)",
                                     "C:" + std::to_string(call->CallID), "CI:" + std::to_string(call->CallIndex()),
                                     device ? device->Number() : std::string()}));
        // The link is cleared only when the event was really removed; otherwise the caller still
        // finds it and can decide.
        if (env_.TimerEvents().RemoveEvent(call->TimerEvent)) {
            call->TimerEvent = nullptr;
            call->TimerEventType = teNone;
        }
    } catch (...) {
    }
}

}  // namespace server
