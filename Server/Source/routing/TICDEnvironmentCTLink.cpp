// The environment's share of the CT link: the driver wrapper's callbacks,
// login and logout, and the table of pending CT requests with their
// confirmations, response time-outs and recovery hand-over.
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

// ---- driver wrapper, login, callbacks

void TICDEnvironment::HookCTCallbacks()
{
    if (!ttsapi_) return;
    ttsapi_->SetDeviceEventHook([this](const TTAPILineEvent& e) { CTDeviceEventNotify(e); });
    ttsapi_->SetSystemEventHook([this](const TTAPIEnvironmentEvent& e) { CTSystemEventNotify(e); });
    ttsapi_->SetErrorHook([this](int32_t kind, const std::string& text) { CTErrorNotify(kind, text); });
    ttsapi_->SetConfirmationHook([this](const TTAPIConfirmation& c) { CTConfirmationNotify(c); });
    ttsapi_->SetMediaEventHook([this](const TTAPIMediaEvent& e) { CTMediaEventNotify(e); });
}

void TICDEnvironment::UnhookCTCallbacks()
{
    if (!ttsapi_) return;
    ttsapi_->SetDeviceEventHook(nullptr);
    ttsapi_->SetSystemEventHook(nullptr);
    ttsapi_->SetConfirmationHook(nullptr);
    ttsapi_->SetMediaEventHook(nullptr);
}

int32_t TICDEnvironment::LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                                     std::string_view driverName, std::string_view password)
{
    CTLinkUp.store(false);
    // The password never reaches a trace.
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"ICDRouter", "TLoginServer", "TLoginServer(Request)",
                                   "TLoginServer(" + std::to_string(threadHandle) + ",'" + std::string(userName) + "','" +
                                       std::string(applicationName) + "','" + std::string(driverName) + "','****')"}));
    CTLinkStatus.store(0);
    int32_t result = ttsapi_ ? ttsapi_->LoginServer(threadHandle, userName, applicationName, driverName, password) : -1;
    uint8_t expected = CTLinkStatus.load();
    while (expected != 2 && !CTLinkStatus.compare_exchange_weak(expected, 1)) {
    }
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"ICDRouter", "TLoginServer", "TLoginServer(Response)",
                                   "TLoginServer() = " + std::to_string(result)}));
    return result;
}

int32_t TICDEnvironment::LogoutServer()
{
    if (ttsapi_) ttsapi_->StopMonitorAll();
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"ICDRouter", "TLogOutServer", "TLogOutServer(Request)", "TLogOutServer()"}));
    int32_t result = ttsapi_ ? ttsapi_->LogoutServer() : -1;
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"ICDRouter", "TLogOutServer", "TLogOutServer(Response)",
                                   "TLogOutServer() = " + std::to_string(result)}));
    if (result == 0) {
        TLockHold deviceListHold(*deviceList_);
        for (int32_t i = 0; i < deviceList_->Count(); ++i) {
            deviceList_->Item(i)->MonitorInd = false;
            deviceList_->Item(i)->Available = false;
        }
    }
    return result;
}

// The driver's thread only copies the record into a message of the routing
// thread's CT loop; the handlers run there, between passes.

void TICDEnvironment::SetLineEventPrefetch(std::function<void(const TTAPILineEvent&)> prefetch)
{
    std::scoped_lock hold(linePrefetchLock_);
    linePrefetch_ = std::move(prefetch);
}

bool TICDEnvironment::HasLineEventPrefetch()
{
    std::scoped_lock hold(linePrefetchLock_);
    return static_cast<bool>(linePrefetch_);
}

void TICDEnvironment::CTDeviceEventNotify(const TTAPILineEvent& event)
{
    {
        std::scoped_lock hold(linePrefetchLock_);
        try {
            if (linePrefetch_) linePrefetch_(event);
        } catch (...) {
            ReportException("8102", "CTDE.Prefetch");
        }
    }
    routeThread_->PostCTMessage([this, event] {
        try {
            if (Seams.ProcessLineEvent) Seams.ProcessLineEvent(event);
        } catch (...) {
            ReportException("8102", "CTDE");
        }
    });
}

void TICDEnvironment::CTSystemEventNotify(const TTAPIEnvironmentEvent& event)
{
    routeThread_->PostCTMessage([this, event] {
        if (ShutdownUnderWay.load()) return;
        // The CT link's handler keeps the count itself (known devices only).
        if (Seams.CTEnvironmentEvent) {
            Seams.CTEnvironmentEvent(event);
            return;
        }
        if (event.Class == SEVT_LOGIN && event.Code == EEVT_ON) MonitoredDeviceCount.store(0);
        else if (event.Class == SEVT_MONITOR && event.Code == EEVT_ON) MonitoredDeviceCount.fetch_add(1);
        else if (event.Class == SEVT_MONITOR && event.Code == EEVT_OFF) MonitoredDeviceCount.fetch_sub(1);
        if (LinkTraceOn()) TraceLink(TraceFields({"CTEE", std::to_string(event.Class), std::to_string(event.Code)}));
    });
}

void TICDEnvironment::CTErrorNotify(int32_t kind, const std::string& text)
{
    routeThread_->PostCTMessage([this, kind, text] {
        if (Seams.CTDebugEvent) Seams.CTDebugEvent(kind, text);
        else if (LinkTraceOn()) TraceLink(CTTraceFields({"Exception", std::to_string(kind), text}));
    });
}

void TICDEnvironment::CTConfirmationNotify(const TTAPIConfirmation& confirmation)
{
    routeThread_->PostCTMessage([this, confirmation] { CTConfirmationEvent(confirmation); });
}

void TICDEnvironment::CTMediaEventNotify(const TTAPIMediaEvent& event)
{
    routeThread_->PostCTMessage([this, event] {
        try {
            if (Seams.ProcessMediaEvent) Seams.ProcessMediaEvent(event);
        } catch (...) {
            ReportException("8103", "CTME");
        }
    });
}

// ---- pending CT requests

int32_t TICDEnvironment::ResponseTimeoutMs() const
{
    int32_t configured = (staticDetails_ && staticDetails_->CfgDetails) ? staticDetails_->CfgDetails->CTResponseTimeoutDelay : 0;
    return CTResponseTimeout(configured);
}

bool TICDEnvironment::IsLiveCall(const TICDCallItem* call, int32_t callId) const
{
    if (!call) return false;
    // Found by address in the lists' indexes: the item is never read, as it
    // may have been freed.
    return callList_->ContainsItemWithId(call, callId) || systemCallList_->ContainsItemWithId(call, callId);
}

std::unique_ptr<TICDCTEventItem> TICDEnvironment::BuildCTItem(int32_t invokeId, TICDCTEvent kind, TICDCallItem* call,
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

void TICDEnvironment::RegisterPendingRequest(std::unique_ptr<TICDCTEventItem> item)
{
    auto timer = NewEvent(teCTResponseExpiry);
    timer->Expiry = common::TDateTime(timer->Created.Value + ResponseTimeoutMs() / common::MSecsPerDay);
    timer->Device = item->Device;
    timer->Value.Number = item->InvokeID;
    timer->Data.Number = item->CallIdentifier;
    item->ResponseTimer = timer.get();
    std::unique_ptr<TICDCTEventItem> replaced = ctRequests_->AddRequest(std::move(item));
    PostTimerEvent(std::move(timer));
    if (!replaced) return;
    // The driver gave an invoke identifier that is still pending: the older
    // request will never be confirmed. Its timer would time the new one out
    // early, so it goes, and its client gets its failure now.
    timerEvents_->RemoveEvent(replaced->ResponseTimer);
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"CTCE", "Replaced", "I:" + Unsigned32(replaced->InvokeID),
                                   "TN:" + std::to_string(replaced->TransactionNumber)}) + "," + replaced->Description);
    if (replaced->Requester)
        PostClientResponse(replaced->Requester, common::ICDEC_CTERROR, replaced->TransactionNumber, Now());
}

void TICDEnvironment::CTRecoveryDP(int32_t result, TICDCTEvent kind, int32_t retries, const std::string& destination,
                                   TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call)
{
    if (result == 0) return;
    if (result > 0) {
        if (RouterTraceOn())
            TraceRouter(TraceFields({"CTRecoveryDP", "Posted", "Offline", "Generate(teCTResponseExpiry)",
                                     "I:" + std::to_string(result), std::to_string(kind),
                                     "ET:" + std::to_string(ResponseTimeoutMs())}));
        auto item = BuildCTItem(result, kind, call, secondCall, device, destination);
        item->Retries = 1;
        RegisterPendingRequest(std::move(item));
        return;
    }
    if (RouterTraceOn())
        TraceRouter(TraceFields({"CTRecoveryDP", "Posted", "Generate(teCTRecovery)", "I:" + std::to_string(result),
                                 std::to_string(kind)}));
    if (call) call->CallRoutingState = cteUnknown;
    auto item = BuildCTItem(-1, kind, call, secondCall, device, destination);
    item->Result = result;
    item->Retries = retries;
    auto event = NewEvent(teCTRecovery);
    event->Status = false;
    event->Data.Set(std::move(item));
    PostEvent(std::move(event));
}

void TICDEnvironment::CTInlineRecoveryDP(TICDClientConn* client, int32_t transactionNumber,
                                         const std::string& destination, TDeviceQueueItem* device,
                                         TICDCallItem* secondCall, TICDCallItem* call, TICDCTEvent kind, int32_t result)
{
    if (result == 0) {
        if (client) PostClientResponse(client, -1, transactionNumber, Now());
        return;
    }
    if (result < 0) {
        if (client) PostClientResponse(client, MapCTErrorCode(result), transactionNumber, Now());
        return;
    }
    if (RouterTraceOn())
        TraceRouter(TraceFields({"CTInlineRecoveryDP", "Posted", "Offline", "Generate(teCTResponseExpiry)",
                                 "I:" + std::to_string(result), std::to_string(kind),
                                 "ET:" + std::to_string(ResponseTimeoutMs())}));
    auto item = BuildCTItem(result, kind, call, secondCall, device, destination);
    item->Requester = client;
    item->TransactionNumber = transactionNumber;
    item->Retries = 0;
    RegisterPendingRequest(std::move(item));
}

namespace {
// Forgets call references whose calls have gone (the address may since
// belong to another call); true when the first call was among them.
bool DropStaleCalls(const TICDEnvironment& env, TICDCTEventItem& item)
{
    bool gone = false;
    if (item.Call && !env.IsLiveCall(item.Call, item.CallIdentifier)) {
        item.Call = nullptr;
        gone = true;
    }
    if (item.SecondCall && !env.IsLiveCall(item.SecondCall, item.SecondCallIdentifier)) item.SecondCall = nullptr;
    return gone;
}

bool CallAtDevice(const TICDCTEventItem& item, TDeviceQueueItem* device)
{
    return item.Call && device && device->Connections->FindByCall(item.Call) != nullptr;
}
}  // namespace

void TICDEnvironment::CTConfirmationEvent(const TTAPIConfirmation& confirmation)
{
    const std::string ids = "I:" + Unsigned32(confirmation.InvokeID);
    const std::string status = "S:" + Unsigned32(confirmation.Status);
    const std::string error = "E:" + Unsigned32(confirmation.Error) + HexSuffix(confirmation.Error);
    int step = 0;
    try {
        step = 1;
        std::unique_ptr<TICDCTEventItem> item = ctRequests_->ExtractRequest(confirmation.InvokeID);
        if (!item) {
            if (RouterTraceOn()) TraceRouter(CTTraceFields({"CTCE", "Invalid", ids, status, error}));
            return;
        }
        step = 2;
        if (!timerEvents_->RemoveEvent(item->ResponseTimer) && RouterTraceOn())
            TraceRouter(CTTraceFields({"CTCE", "Already", ids, status, error}));
        item->ResponseTimer = nullptr;
        DropStaleCalls(*this, *item);
        step = 3;
        if (confirmation.Status == 0) {
            if (RouterTraceOn())
                TraceRouter(CTTraceFields({"CTCE", "Confirmed", ids, status, "E:" + Unsigned32(confirmation.Error),
                                           "TN:" + std::to_string(item->TransactionNumber)}) + "," + item->Description);
            if (item->Requester) PostClientResponse(item->Requester, -1, item->TransactionNumber, Now());
            return;
        }
        step = 4;
        if (CallAtDevice(*item, item->Device)) item->Call->CallRoutingState = cteUnknown;
        if (item->Retries > 0) {
            if (RouterTraceOn())
                TraceRouter(CTTraceFields({"CTCE", "Failed", "Generate(teCTRecovery)", ids, status, error}) + "," +
                            item->Description);
            item->Result = confirmation.Status;
            auto event = NewEvent(teCTRecovery);
            event->Status = true;
            event->Data.Set(std::move(item));
            PostEvent(std::move(event));
            return;
        }
        if (RouterTraceOn())
            TraceRouter(CTTraceFields({"CTCE", "Failed", "NoRetry", ids, status, error,
                                       "TN:" + std::to_string(item->TransactionNumber)}) + "," + item->Description);
        if (item->Requester)
            PostClientResponse(item->Requester, MapCTErrorCode(confirmation.Status), item->TransactionNumber, Now());
    } catch (...) {
        std::string info;
        try {
            info = "I=" + std::to_string(confirmation.InvokeID) + ",S=" + std::to_string(confirmation.Status) +
                   ", E=" + std::to_string(confirmation.Error) + HexSuffix(confirmation.Error);
        } catch (...) {
            info = "No Info";
        }
        ReportException("8100", info);
        if (RouterTraceOn()) {
            std::string dots(52, '.');
            TraceRouter(CTTraceFields({dots}));
            TraceRouter(CTTraceFields({"CTCE", "Exception", common::CurrentExceptionText()}));
            TraceRouter(CTTraceFields({"CTCE", "Exception", ids, status, error}));
            TraceRouter(CTTraceFields({"CTCE", "Exception", "Code:" + std::to_string(step)}));
            TraceRouter(CTTraceFields({dots}));
        }
    }
}

void TICDEnvironment::HandleCTResponseExpiry(TTimerEventQueueItem& event)
{
    const int32_t invokeId = static_cast<int32_t>(event.Value.Number);
    const std::string ids = "I:" + std::to_string(invokeId);
    const std::string number = event.Device ? event.Device->Number() : std::string();
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", ids, "C:" + std::to_string(event.Data.Number), number}));
    std::unique_ptr<TICDCTEventItem> item = ctRequests_->TakeRequest(invokeId);
    if (item && item->ResponseTimer != &event) {
        // Not this timer's request: it keeps waiting for its own.
        ctRequests_->AddRequest(std::move(item));
    }
    if (!item) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "NoObject", ids, number}));
        return;
    }
    item->ResponseTimer = nullptr;
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"CTCE", "Timeout", ids, "TN:" + std::to_string(item->TransactionNumber)}) + "," +
                    item->Description);
    const bool hadCall = item->Call != nullptr;
    const bool callGone = DropStaleCalls(*this, *item);
    const bool found = CallAtDevice(*item, event.Device);
    if (found || !hadCall) {
        if (RouterTraceOn()) {
            if (found)
                TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "Found", "Recovery", ids,
                                         "C:" + std::to_string(item->Call->CallID),
                                         "CI:" + std::to_string(item->Call->CallIndex()), number}));
            else
                TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", "NoCall", "Recovery", ids, number}));
        }
        if (found) item->Call->CallRoutingState = cteUnknown;
        if (item->Retries > 0 && Seams.OfflineRecovery) Seams.OfflineRecovery(*item);
    } else if (RouterTraceOn()) {
        TraceRouter(TraceFields({"TimerEvent", "teCTResponseExpiry", callGone ? "Purged" : "NotFound", "Recovery",
                                 ids, number}));
    }
    // Whatever became of the call, the client that asked is told once.
    if (item->Requester) PostClientResponse(item->Requester, common::ICDEC_TIMEOUT, item->TransactionNumber, Now());
}

void TICDEnvironment::HandleCTRecovery(TTimerEventQueueItem& event)
{
    if (std::unique_ptr<TICDCTEventItem> item = event.Data.Take<TICDCTEventItem>()) {
        DropStaleCalls(*this, *item);
        if (RouterTraceOn()) TraceRouter(TraceFields({"teOfflineRecoveryEvent", "OfflineRecovery", "Processing"}));
        if (Seams.OfflineRecovery) Seams.OfflineRecovery(*item);
        return;
    }
    TICDCallItem* call = event.Call;
    if (RouterTraceOn() && call)
        TraceRouter(TraceFields({"OfflineEvent", "teCTRecovery", "C:" + std::to_string(call->CallID),
                                 "CI:" + std::to_string(call->CallIndex())}));
    CTGatewayRecoveryEventTerminate(call, event.Device);
    if (call && call->TimerEvent == &event) {
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
}

void TICDEnvironment::CTGatewayRecoveryEventTerminate(TICDCallItem* call, TDeviceQueueItem* device)
{
    try {
        if (!call || call->TimerEventType != teCTRecovery) return;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"CTGatewayRecoveryEventTerminate", "Terminate(teCTRecovery)",
                                     "C:" + std::to_string(call->CallID), "CI:" + std::to_string(call->CallIndex()),
                                     device ? device->Number() : std::string()}));
        if (timerEvents_->RemoveEvent(call->TimerEvent)) {
            call->TimerEvent = nullptr;
            call->TimerEventType = teNone;
        }
    } catch (...) {
    }
}

}  // namespace server
