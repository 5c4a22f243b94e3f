/*
 * Ties the routing engine together and takes in requests from outside it. The constructor builds
 * the engine's parts and tells the routing thread which handler runs for which event type. The
 * request entry points check the state where needed, fill an event and post it, so their result
 * says only whether the request was queued; the work is done later by the handler. Status setters,
 * the logon and voice message updates act at once instead. The destructor stops the sources of
 * events before it frees what the events refer to.
 */
#include "Server/Source/routing/TICDEnvironment.h"

#include <algorithm>
#include <vector>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

// The pointer is tested because the destructor drops the routing thread while other parts of the
// engine still exist; a wake then does nothing.
void TICDEnvironment::WakeRouting()
{
    if (TICDRouteThread* thread = routeThread_.get()) thread->Wake();
}

// The parts are handed a reference to an environment that is still being built: their constructors
// may keep it but cannot count on members set later. A clock given in the options replaces the
// common one.
TICDEnvironment::TICDEnvironment(TICDStaticDetails* staticDetails, TEnvironmentOptions options)
    : options_(std::move(options)),
      clock_(options_.Clock ? options_.Clock : &common::Clock()),
      staticDetails_(staticDetails),
      ctGateway_(std::make_unique<TCTGateway>(*this)),
      callStore_(std::make_unique<TCallStore>(*this)),
      eventFanOut_(std::make_unique<TEventFanOut>(*this)),
      queueEngine_(std::make_unique<TQueueEngine>(*this)),
      offlineEvents_(std::make_unique<TOfflineEventQueueList>(this)),
      deviceList_(std::make_unique<TDeviceQueueList>(this))
{
    // Made before any registration, because the handlers are stored in the thread object.
    routeThread_ = std::make_unique<TICDRouteThread>(*this);
    RegisterAgentInfoHandlers();
    // The closure receives the owning pointer by reference but passes on only the event, so
    // ownership stays with the caller.
    routeThread_->SetOfflineHandler(teCTRecovery, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleCTRecovery(*e); });
    routeThread_->SetTimerHandler(teCTResponseExpiry,
                                  [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleCTResponseExpiry(*e); });
    // This event type has two handlers: one taken from the offline queue goes to HandleNewCall,
    // while one that comes due as a timer goes to HandleNewCallExpiry.
    routeThread_->SetOfflineHandler(teNewCall, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleNewCall(*e); });
    routeThread_->SetTimerHandler(teNewCall, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleNewCallExpiry(*e); });
    routeThread_->SetOfflineHandler(teCallEvent, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleCallEvent(*e); });
    routeThread_->SetOfflineHandler(teCallRequest, [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleCallRequest(*e); });
    routeThread_->SetOfflineHandler(teAgentReady, [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleAgentReady(*e); });
    routeThread_->SetOfflineHandler(teWrapUpExpiry, [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleWrapUpOverride(*e); });
    routeThread_->SetOfflineHandler(teCompletionExpiry,
                                    [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleCompletionOverride(*e); });
    routeThread_->SetOfflineHandler(teRemoteExpiry, [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleRemoteOverride(*e); });
    routeThread_->SetOfflineHandler(teDeleteCall, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleDeleteCall(*e); });
    RegisterDeliveryHandlers();
    RegisterVoiceHandlers();
    RegisterDeviceHandlers();
    routeThread_->SetOfflineHandler(teRedirectCallEvent,
                                    [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleRedirectCallEvent(*e); });
    routeThread_->SetOfflineHandler(teRedirectedCallEvent,
                                    [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleRedirectedCallEvent(*e); });
    routeThread_->SetOfflineHandler(teTriggerEvent, [this](std::unique_ptr<TTimerEventQueueItem>& e) { queueEngine_->HandleTriggerEvent(*e); });
    routeThread_->SetOfflineHandler(teMessageRequest,
                                    [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleMessageRequest(*e); });
    // Callers outside the engine (the CT link) reach the redirection
    // routines through the seams.
    Seams.ProcessCallRedirection = [this](TICDCallItem* call) { queueEngine_->ProcessCallRedirection(call); };
    Seams.AssignRedirectionCompletion = [this](TICDCallItem* call, uint8_t type, const std::string& text) {
        return queueEngine_->AssignRedirectionCompletion(call, type, text);
    };
    Seams.StopTrigger = [this](TICDCallItem* call) { queueEngine_->StopTriggerDP(call); };
    RegisterXMLMessageRoutines();
    // Started last, so that the thread finds the handlers and seams in place with its first event.
    // With the option off, the thread object still exists and gives its lock, but is not started
    // here.
    if (options_.StartRoutingThread) routeThread_->Start();
}

// Takes the engine down from the outside in: first the driver's callbacks, then the routing
// thread, then the listeners, and last the queues, devices, calls and the driver interface. The
// order matters, as each group may point into those released after it.
TICDEnvironment::~TICDEnvironment()
{
    TraceRouter(TraceFields({"TIEnv", "Destructor", "Terminating event services..."}));
    // No driver callback may post to the routing thread once it is gone.
    if (ITTSAPI* api = ctGateway_->API()) {
        UnhookCTCallbacks();
        api->SetErrorHook(nullptr);
    }
    if (routeThread_) {
        // The wait comes before anything is freed, since a handler still running may use the
        // queues, devices and calls.
        routeThread_->WaitFor();
        // A paging library the thread did not shut down stops before the
        // loop its callbacks post to goes.
        if (paging_) paging_->TPGShutDown();
        paging_.reset();
        routeThread_.reset();
    }
    // A call that has left the call list waits for its deletion event; when
    // the engine stops before the routing thread ran that event, the call goes
    // back to the list, to be freed with the live calls.
    AdoptCallsAwaitingDeletion();
    TraceRouter(TraceFields({"TIEnv", "Destructor", "Terminating callbacks..."}));
    // Emptied before the parts are released, so that nothing released below can reach a listener
    // through them.
    OnErrorEvent = nullptr;
    OnCallTagsEvent = nullptr;
    OnAgentCallInfoEvent = nullptr;
    OnDeviceRoutedEvent = nullptr;
    OnQueueRoutedEvent = nullptr;
    OnAgentStatusEvent = nullptr;
    OnAgentCallStateEvent = nullptr;
    OnCallStateEvent = nullptr;
    OnClientResponseEvent = nullptr;
    OnCallInfoEvent = nullptr;
    mainThread_ = nullptr;
    TraceRouter(TraceFields({"TIEnv", "Destructor", "Terminating event objects..."}));
    eventFanOut_->CloseTraces();
    ctGateway_->ReleaseRequests();
    // Must stay after AdoptCallsAwaitingDeletion, which reads this queue to find calls that no
    // list holds. Those calls are in the call store by now.
    offlineEvents_.reset();
    queueEngine_->ReleaseTimers();
    // The filters, the queues and the pools, before the devices.
    queueEngine_->ReleaseQueues();
    // Goes while the calls still exist, because the connections the devices own point at calls.
    deviceList_.reset();
    callStore_->ReleaseCalls();
    ctGateway_->ReleaseAPI();
    for (auto& m : VoiceMessages) m.reset();
}

void TICDEnvironment::AdoptCallsAwaitingDeletion()
{
    std::vector<TICDCallItem*> orphans;
    // A call without an owner is in no list, so its deletion event is the one trace of it used
    // here; a call with an owner is left to its list. A call named by two deletion events is
    // collected once.
    offlineEvents_->ForEachEvent([&](const TTimerEventQueueItem& e) {
        if (e.EventType == teDeleteCall && e.Call && !e.Call->Owner &&
            std::find(orphans.begin(), orphans.end(), e.Call) == orphans.end())
            orphans.push_back(e.Call);
    });
    for (TICDCallItem* call : orphans) callStore_->Calls().AddItem(call);
}

// Takes the lock by hand, so each call needs a matching UnlockRouter on the same thread, on
// exception paths too. Without a routing thread there is no lock and both do nothing.
void TICDEnvironment::LockRouter()
{
    if (routeThread_) routeThread_->RoutingLock().lock();
}

void TICDEnvironment::UnlockRouter()
{
    if (routeThread_) routeThread_->RoutingLock().unlock();
}

// ---- traces and reports

void TICDEnvironment::SetRouterTrace(TTraceSink sink, bool on) { eventFanOut_->SetRouterTrace(std::move(sink), on); }

void TICDEnvironment::SetLinkTrace(TTraceSink sink, bool on) { eventFanOut_->SetLinkTrace(std::move(sink), on); }

void TICDEnvironment::TraceRouter(const std::string& text) noexcept { eventFanOut_->TraceRouter(text); }

void TICDEnvironment::TraceLink(const std::string& text) noexcept { eventFanOut_->TraceLink(text); }

// Can be called inside a catch block, as DQDCP does. Being noexcept, it would end the program if
// an exception escaped from the fan-out.
void TICDEnvironment::ReportException(const std::string& subCode, const std::string& information) noexcept
{
    eventFanOut_->ReportException(subCode, information);
}

void TICDEnvironment::ReportError(const std::string& subCode, const std::string& description,
                                  const std::string& information) noexcept
{
    eventFanOut_->ReportError(subCode, description, information);
}

// ---- events

std::unique_ptr<TTimerEventQueueItem> TICDEnvironment::NewEvent(TTimerEventType kind) const
{
    // The event carries the time of its creation, not of its posting. The caller fills in the rest
    // and hands it to PostEvent.
    return std::make_unique<TTimerEventQueueItem>(kind, Now());
}

// ---- status setters

void TICDEnvironment::SetACDStatus(TDeviceQueueItem* device, int32_t status)
{
    // A repeated status stops here, so listeners hear nothing of it.
    if (!device || device->AgentICDStatus.load() == status) return;
    int32_t old = device->AgentICDStatus.load();
    // A device whose Ready flag is off cannot be set ready: AG_READY becomes AG_NOT_READY, and
    // that value is what is traced, stored and sent to listeners.
    if (status == AG_READY && !device->Ready) status = AG_NOT_READY;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"ACD-STATUS", device->Number(), std::to_string(old) + "->" + std::to_string(status)}));
    device->AgentICDStatus.store(status);
    NoteAgentStateChange();
    // Set before the event fires, so that a listener calling GetNotReadyReason from inside it gets
    // the reason of this device.
    LastStatusDevice = device;
    // The 0 marks the ACD status. SetLocationStatus fires the same event with 1, so listeners must
    // look at this number before they read the status.
    common::FireEvent(OnAgentStatusEvent, this, 0, status, device, Now());
}

void TICDEnvironment::GetNotReadyReason(uint8_t& kind, std::string& reference) const
{
    // The answer belongs to the device whose status of either kind changed last, so a later change
    // at another device replaces it. With no device noted, the kind is 0 and the reference empty.
    const TDeviceQueueItem* device = LastStatusDevice;
    kind = device ? device->NotReadyType : 0;
    reference = device ? device->NotReadyReason.str() : std::string();
}

void TICDEnvironment::SetLocationStatus(TDeviceQueueItem* device, int32_t status)
{
    if (!device || device->AgentDDIStatus.load() == status) return;
    int32_t old = device->AgentDDIStatus.load();
    if (RouterTraceOn())
        TraceRouter(TraceFields({"LOCATION-STATUS", device->Number(), std::to_string(old) + "->" + std::to_string(status)}));
    // Stored as asked: unlike the ACD status, the location status does not depend on the device's
    // Ready flag.
    device->AgentDDIStatus.store(status);
    NoteAgentStateChange();
    LastStatusDevice = device;
    common::FireEvent(OnAgentStatusEvent, this, 1, status, device, Now());
}

// ---- agent entry points

void TICDEnvironment::PostDeviceEvent(TTimerEventType kind, TDeviceQueueItem* device, bool status,
                                      TEventRequestType rt, int64_t data)
{
    auto event = NewEvent(kind);
    event->Device = device;
    event->Status = status;
    event->RequestType = rt;
    event->Data.Number = data;
    // Everything must be filled in before this, as the event is given away here and the routing
    // thread may take it at once.
    PostEvent(std::move(event));
}

// Returns 0 when the request was posted, 1 when the device is in a state that cannot go ready from
// here, 2 without a device and 3 when it is ready already. A device in AG_WORK_READY, for example,
// gets 1 and no event is posted.
int32_t TICDEnvironment::AgentReady(TDeviceQueueItem* device)
{
    if (!device) return 2;
    // Read once, so both tests judge the same value; the status may still change before the
    // handler runs.
    int32_t status = device->AgentICDStatus.load();
    if (status == AG_READY) return 3;
    if (status != AG_NOT_READY) return 1;
    PostDeviceEvent(teAgentReady, device, true, rtInterface);
    return 0;
}

int32_t TICDEnvironment::AgentNotReady(TDeviceQueueItem* device, const std::string& reasonCode)
{
    if (!device) return 2;
    // Any state other than AG_NOT_READY is accepted, including the work states that AgentReady
    // refuses.
    if (device->AgentICDStatus.load() == AG_NOT_READY) return 3;
    auto event = NewEvent(teAgentReady);
    event->Device = device;
    event->Status = false;
    event->RequestType = rtInterface;
    // The same field carries the caller's reason in AgentNotReadySystem; here it is fixed at 4 and
    // the reason code travels as text in Value.
    event->Data.Number = 4;
    // The reason-code key, as long as the device's NotReadyReason holds.
    event->Value.Set(std::make_unique<std::string>(std::string(TFixedText<9>(reasonCode).str())));
    PostEvent(std::move(event));
    return 0;
}

int32_t TICDEnvironment::AgentNotReadySystem(TDeviceQueueItem* device, int32_t reason)
{
    if (!device) return 2;
    if (device->AgentICDStatus.load() == AG_NOT_READY) return 3;
    // Uses the same event type as AgentReady and AgentNotReady. The handler can tell them apart by
    // the status flag and the request type, rtSystem here.
    PostDeviceEvent(teAgentReady, device, false, rtSystem, reason);
    return 0;
}

int32_t TICDEnvironment::AgentWorkNotReadyComplete(TDeviceQueueItem* device)
{
    if (!device) return 2;
    // Only AG_WORK_NOT_READY is ended this way; AG_WORK_READY has its own entry point,
    // AgentWorkReadyComplete. The event goes through the offline queue to HandleWrapUpOverride.
    if (device->AgentICDStatus.load() != AG_WORK_NOT_READY) return 1;
    PostDeviceEvent(teWrapUpExpiry, device, false, rtInterface);
    return 0;
}

// Takes over the request in every case: when it returns 1 or 2, nothing is posted and the request
// is freed on return.
int32_t TICDEnvironment::AgentWorkReadyComplete(TDeviceQueueItem* device, std::unique_ptr<TCompletionEventRequest> request)
{
    if (!device) return 2;
    if (device->AgentICDStatus.load() != AG_WORK_READY) return 1;
    auto event = NewEvent(teCompletionExpiry);
    event->Device = device;
    event->RequestType = rtInterface;
    event->Value.Set(std::move(request));
    PostEvent(std::move(event));
    return 0;
}

int32_t TICDEnvironment::AgentRemoteCallComplete(TDeviceQueueItem* device, TEventRequestType requestType)
{
    if (!device) return 2;
    // Both conditions are needed: the device supports remote calls and its pending event is the
    // remote expiry that this request is to bring forward.
    if (!device->RemoteSupport || device->PendingEventType != teRemoteExpiry) return 1;
    PostDeviceEvent(teRemoteExpiry, device, false, requestType);
    return 0;
}

int32_t TICDEnvironment::AgentInitialize(TDeviceQueueItem* device, bool status)
{
    if (!device) return 2;
    // Posted whatever state the device is in; the wanted status travels with the event.
    PostDeviceEvent(teAgentInitialize, device, status, rtInterface);
    return 0;
}

int32_t TICDEnvironment::AgentSystemCallRequest(uint8_t kind, TDeviceQueueItem* device, int32_t reasonCode,
                                                int32_t callIndex, int32_t transactionNumber, TBaseQueue* queue,
                                                TICDClientConn* client)
{
    if (!device) return 2;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TICDEnvironment", "AgentSystemCallRequest", "Generate(teCallStatusAssign)",
                                 device->Number(), "TN:" + std::to_string(transactionNumber)}));
    auto request = std::make_unique<TSystemCallRequestEvent>();
    request->RequestKind = kind;
    request->Client = client;
    request->TransactionNumber = transactionNumber;
    request->CallIndex = callIndex;
    request->ReasonCode = reasonCode;
    auto event = NewEvent(teCallStatusAssign);
    event->Device = device;
    event->Queue = queue;
    event->Status = false;
    event->RequestType = rtInterface;
    // This request travels in Data, while the call, device and call control requests below use
    // Value. A handler must look in the matching field.
    event->Data.Set(std::move(request));
    PostEvent(std::move(event));
    return 0;
}

// ---- request entry points

namespace {
// Tests the trace switch first, so no text is built while the router trace is off.
void TraceGenerate(TICDEnvironment& env, const char* routine, TTimerEventType kind)
{
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TIEnv", routine, "Generate(" + TimerEventTypeName(kind) + ")"}));
}
}  // namespace

void TICDEnvironment::ProcessVoiceServerResponse(int32_t code, TICDCallItem* call, int64_t data, TDeviceQueueItem* device)
{
    // Calls the queue engine directly on the caller's thread; unlike the requests below, it posts
    // no event here.
    queueEngine_->ProcessVoiceServerResponse(code, call, device, nullptr, data, nullptr);
}

void TICDEnvironment::ProcessCallRequest(TBaseQueue* queue, std::unique_ptr<TCallEventRequest> request)
{
    TraceGenerate(*this, "ProcessCallRequest", teCallRequest);
    auto event = NewEvent(teCallRequest);
    event->Queue = queue;
    event->RequestType = rtInterface;
    event->Value.Set(std::move(request));
    PostEvent(std::move(event));
}

void TICDEnvironment::ProcessDeviceRequest(TDeviceQueueItem* device, std::unique_ptr<TDeviceEventRequest> request)
{
    TraceGenerate(*this, "ProcessDeviceRequest", teDeviceRequest);
    auto event = NewEvent(teDeviceRequest);
    event->Device = device;
    event->RequestType = rtInterface;
    event->Value.Set(std::move(request));
    PostEvent(std::move(event));
}

void TICDEnvironment::ProcessCallControlRequest(std::unique_ptr<TCallControlDeviceRequest> request)
{
    TraceGenerate(*this, "ProcessCallControlRequest", teCallControlRequest);
    auto event = NewEvent(teCallControlRequest);
    // The device must be read before the request is moved into the event, since the pointer is
    // empty afterwards. A null request gives an event without a device.
    event->Device = request ? request->Device : nullptr;
    event->RequestType = rtInterface;
    event->Value.Set(std::move(request));
    PostEvent(std::move(event));
}

void TICDEnvironment::GetSystemStatus()
{
    TraceGenerate(*this, "GetSystemStatus", teSystemStatus);
    // Needs nothing but the event type, so the request type is left as the event's constructor set
    // it.
    PostEvent(NewEvent(teSystemStatus));
}

void TICDEnvironment::GetQueuedCalls(TDeviceQueueItem* device, TBaseQueue* queue)
{
    TraceGenerate(*this, "GetQueuedCalls", teQueuedCalls);
    auto event = NewEvent(teQueuedCalls);
    event->Queue = queue;
    event->Device = device;
    // Only asks: nothing is returned here, and the work is left to the handler of this event type.
    // GetDeviceCalls works the same way.
    event->RequestType = rtInterface;
    PostEvent(std::move(event));
}

void TICDEnvironment::GetDeviceCalls(TDeviceQueueItem* device)
{
    TraceGenerate(*this, "GetDeviceCalls", teDeviceCalls);
    auto event = NewEvent(teDeviceCalls);
    event->Device = device;
    event->RequestType = rtInterface;
    PostEvent(std::move(event));
}

// ---- client responses

int32_t TICDEnvironment::MapCTErrorCode(int32_t code)
{
    // Some codes share an answer: -17 and -16 both give 11, -15 and -14 both give 50. A value
    // without a case gives 57: -12 becomes 61, but -11 becomes 57. So does 0.
    switch (code) {
        case -23: return 127;
        case -22: return 126;
        case -21: return 125;
        case -20: return 124;
        case -19: return 123;
        case -18: return 59;
        case -17:
        case -16: return 11;
        case -15:
        case -14: return 50;
        case -13: return 55;
        case -12: return 61;
        case -10: return 60;
        case -5: return 7;
        case -4: return 10;
        case -2: return 1;
        default: return 57;
    }
}

void TICDEnvironment::PostClientResponse(TICDClientConn* client, int32_t resultCode, int32_t transactionNumber,
                                         common::TDateTime time)
{
    eventFanOut_->PostClientResponse(client, resultCode, transactionNumber, time);
}

void TICDEnvironment::PostClientDataResponse(TICDClientConn* client, int32_t resultCode, const std::string& data,
                                             int32_t transactionNumber, common::TDateTime time)
{
    eventFanOut_->PostClientDataResponse(client, resultCode, data, transactionNumber, time);
}

void TICDEnvironment::ProcessClientCallResponse(TICDCallItem* call, int32_t resultCode, common::TDateTime time)
{
    eventFanOut_->ProcessClientCallResponse(call, resultCode, time);
}

void TICDEnvironment::AnswerRequest(TClientRequest& request, int32_t resultCode)
{
    eventFanOut_->AnswerRequest(request, resultCode);
}

// ---- lists and fields

int32_t TICDEnvironment::AssignCallIndex(TICDCallItem* call) { return callStore_->AssignCallIndex(call); }

int32_t TICDEnvironment::DeviceIdleWrapup() const
{
    // Either pointer may be missing; the wrap-up is then 0.
    return (staticDetails_ && staticDetails_->CfgDetails) ? staticDetails_->CfgDetails->DeviceIdleWrapup : 0;
}

void TICDEnvironment::RecountAvailableAgents(TBaseQueue* queue)
{
    if (queue) queue->RecountAvailable();
}

// Writes the whole logon under one hold of both locks, so that a routing pass under the routing
// lock sees either none of it or all of it. It uses the thread's lock without a test, so the
// routing thread object must exist.
void TICDEnvironment::ApplyDeviceLogon(TDeviceQueueItem* device, const TDeviceLogon& logon)
{
    if (!device) return;
    // The routing thread reads these fields under the routing lock: take it
    // first, then the device list's lock.
    std::scoped_lock routing(routeThread_->RoutingLock());
    TLockHold deviceListHold(*deviceList_);
    // Called by hand because the fields below are written directly and not through the status
    // setters, which would call it.
    NoteAgentStateChange();
    device->SetLogonClient(logon.Client);
    device->ICDFlag = logon.ICDFlag;
    device->RemoteSupport = logon.RemoteSupport;
    device->ExtendedCTEvents = logon.ExtendedCTEvents;
    device->LogoutFlag = logon.LogoutFlag;
    device->DeliveryType = DeliveryTypeForPhoneType(logon.DeliverySetting);
    device->DeviceClass = dcAgent;
    // Stored without SetLocationStatus, so no status event fires and LastStatusDevice stays as it
    // was.
    device->AgentDDIStatus.store(AG_READY);
    device->DeviceMAC = logon.DeviceMAC;
    device->AcqInd = logon.AcqInd;
}

// Runs the change on the caller's thread while holding the routing lock, so a slow change holds up
// routing. An empty function changes nothing.
void TICDEnvironment::UpdateQueueVoiceMessages(TVoiceMessageList& list,
                                               const std::function<void(TVoiceMessageList&)>& change)
{
    std::scoped_lock routing(routeThread_->RoutingLock());
    if (change) change(list);
}

}  // namespace server

namespace server {

void TICDEnvironment::DQDCP(TBaseQueue* queue, TICDCallItem* call)
{
    try {
        if (!call) return;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"TEnv.DQDCP", "C:" + std::to_string(call->CallID),
                                     "CI:" + std::to_string(call->CallIndex())}));
        // Set before the request is posted, so the mark is already there when the routing thread
        // takes the event.
        call->DeleteQueuedDataPending = true;
        // The request names the call by its index and not by pointer, so it does not depend on the
        // call living until the event is handled.
        auto request = std::make_unique<TCallEventRequest>(call->CallIndex());
        request->RequestKind = crtDQDC;
        ProcessCallRequest(queue, std::move(request));
    } catch (...) {
        // An exception goes no further than this: it is reported, and traced when the trace is on,
        // and the caller continues.
        ReportException("DQDCP", "DebugCode=0");
        if (RouterTraceOn())
            TraceRouter(TraceFields({"DeleteQueuedDataCallProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDEnvironment::ReportDeviceCalls(TDeviceQueueItem* device) { eventFanOut_->ReportDeviceCalls(device); }

void TICDEnvironment::ICDDialFAC_CMC(TDeviceQueueItem* device, TICDCallItem* call, int32_t codeType,
                                     const std::string& code)
{
    // Only 40 selects the CMC request; any other code type is sent as a FAC.
    const TICDCTEvent kind = codeType == 40 ? cteTDialCMC : cteTDialFAC;
    // Shows in the exception trace how far the routine came: a failure while sending leaves 3, one
    // during the recovery step leaves 4.
    int32_t step = 0;
    try {
        step = 1;
        const std::string op = kind == cteTDialCMC ? "TDialCMC" : "TDialFAC";
        const std::string number = device ? device->Number() : std::string();
        // The codes themselves never reach a trace.
        const std::string shown =
            op + "(" + std::to_string(call ? call->CallID : -1) + ",'" + number + "','****')";
        // A purged call gets no request. A missing call is not stopped here and goes to the driver
        // with the identifier -1.
        if (call && call->Purge) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"TIEnv", "ICDDialFAC_CMC", "Purged", CallField(call), CallIndexField(call),
                                         "Code:****", "CodeType:" + std::to_string(codeType)}));
            return;
        }
        step = 2;
        if (code == "\t") {
            // Not supplied: nothing to send.
            if (RouterTraceOn())
                TraceRouter(TraceFields({"ICDDialFAC_CMC", op + "(Request Failure)", CallField(call),
                                         CallIndexField(call), number, shown}));
            return;
        }
        step = 3;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"ICDDialFAC_CMC", op + "(Request)", CallField(call), CallIndexField(call), number,
                                     shown}));
        // The closing # is added for the driver only: a code 123 is sent as 123#, while the
        // recovery step below gets 123.
        const int32_t result =
            TICDRouteThread::SendRequest(TTSAPI(), kind, call ? call->CallID : -1, -1, number, code + "#");
        step = 4;
        // Called whatever the result was, so telling success from failure is left to the recovery
        // step. It gets the request kind, the code, the device and the call along with the result.
        CTRecoveryDP(result, kind, 0, code, device, nullptr, call);
        step = 5;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"ICDDialFAC_CMC", op + "(Response)", CallField(call), CallIndexField(call), number,
                                     op + "() = " + std::to_string(result)}));
    } catch (...) {
        // Here an exception is only traced, with the step reached; unlike DQDCP, no report is
        // made, so with the trace off it leaves no sign.
        if (RouterTraceOn())
            TraceRouter(TraceFields({"ICDDialFAC_CMC", "Exception", common::CurrentExceptionText(),
                                     "FDebugCode:" + std::to_string(step)}));
    }
}

}  // namespace server
