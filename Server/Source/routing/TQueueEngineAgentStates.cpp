// The queue engine's agent state handlers of the routing thread: ready and
// not ready, and the early end of a wrap-up, completion or remote call.
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {
// Values of the not-ready type. Logging out also ends a running wrap-up or completion period, and
// type 4 is the one that keeps the reason code.
constexpr uint8_t kLoggedOut = 3;
constexpr uint8_t kWithReason = 4;
// Values for RequestKind in the teCallStatusAssign event that AgentReadyProcessing posts.
constexpr int32_t kScrReject = 1;
constexpr int32_t kScrCompleted = 3;

// Null when no agent session is at the device or the session has no queue; the override handlers
// then skip the queue's part and still clear the pending event.
TBaseQueue* InstanceQueue(const TDeviceQueueItem* device)
{
    return device->AgentInstance ? device->AgentInstance->Queue : nullptr;
}
}  // namespace

// Ends a wrap-up (AG_WORK_NOT_READY) or completion (AG_WORK_READY) early by posting the expiry
// event, so the end takes the event path and not a direct call. In any other status nothing is
// posted.
void TQueueEngine::PostPeriodEnd(TDeviceQueueItem* device)
{
    const int32_t status = device->AgentICDStatus.load();
    const bool trace = RouterTraceOn();
    if (status == AG_WORK_NOT_READY) {
        if (trace) TraceRouter(TraceFields({"AgentReadyProcessing", "Generate(teWrapupExpiry)", device->Number()}));
        env_.PostDeviceEvent(teWrapUpExpiry, device, false, rtSystem);
    } else if (status == AG_WORK_READY) {
        if (trace) TraceRouter(TraceFields({"AgentReadyProcessing", "Generate(teCompletionExpiry)", device->Number()}));
        auto event = env_.NewEvent(teCompletionExpiry);
        event->Device = device;
        event->RequestType = rtSystem;
        // The completion type travels in Value.Number, the field that HandleCompletionOverride
        // copies to the pending event.
        event->Value.Number = cctLoggedOut;
        env_.PostEvent(std::move(event));
    }
}

// Applies a ready or not-ready request to the device and its current work. Becoming ready restarts
// the idle time and sets the ACD status; becoming not ready depends on what the agent is doing,
// from a plain status change to taking back a call.
void TQueueEngine::AgentReadyProcessing(TDeviceQueueItem* device, bool ready, const std::string& reasonCode,
                                           uint8_t notReadyType)
{
    if (!device) return;
    try {
        // DebugStep records the last stage reached, and the catch block reports it, so the numbers
        // need to stay distinct.
        DebugStep.store(1000);
        if (RouterTraceOn())
            TraceRouter(TraceFields({"teAgentReady", "EventNotify", device->Number(), ready ? "True" : "False"}));
        // A repeated request changes nothing, with one exception: an agent who is already not
        // ready and now logs out must still have the running period ended. Example: type 4 during
        // a wrap-up, then type 3, posts teWrapUpExpiry on the second request.
        if (ready == device->Ready) {
            DebugStep.store(1100);
            if (!device->Ready && notReadyType == kLoggedOut) PostPeriodEnd(device);
            return;
        }
        DebugStep.store(1110);
        device->SetReady(ready);
        if (!ready) {
            device->NotReadyType = notReadyType;
            // For any type but 4 the reason is emptied, so an earlier reason does not stick to a
            // later not-ready state.
            device->NotReadyReason = notReadyType == kWithReason ? reasonCode : std::string();
        } else {
            device->IdleSince = Now();
            env_.SetACDStatus(device, AG_READY);
            return;
        }
        DebugStep.store(1200);
        switch (device->AgentICDStatus.load()) {
        case AG_READY: env_.SetACDStatus(device, AG_NOT_READY); break;
        case AG_PROCESSING: {
            DebugStep.store(1300);
            TICDCallItem* call = device->AgentCall;
            if (!call) break;
            // The call can be taken back while its route status is still rsInitial, before any
            // enquiry is under way, provided it is assigned to this agent as active or is an
            // offline assignment.
            const bool takeBack = call->RouteStatus == rsInitial &&
                                  ((device->AgentCallAssigned && call->AgentAssign == aatActive) || call->AgentAssign == aatOffline);
            if (takeBack) {
                if (RouterTraceOn()) TraceRouter(TraceFields({"AgentReadyProcessing", "Deallocate System Call", CallField(call), CallIndexField(call)}));
                if (call->Queue) {
                    // FinishAgentCall has to see the call as a queue call, so the type is swapped
                    // for the length of that call and then restored.
                    const TRouteCallType saved = call->CallType;
                    call->CallType = rctQueueCall;
                    env_.FinishAgentCall(call, call->Queue);
                    call->CallType = saved;
                }
                env_.AgentCallPhysicalRouteUnassign(call, device, false);
                call->RouteProcess = rpAwaitingAllocation;
                // A call whose voice announcement is in progress is not passed to CallAnswer
                // again.
                if (!call->IsVoiceInProgress()) env_.CallAnswer(call);
            } else if (device->LastCallMedia != mptTelephony && call->AgentAssign == aatActive) {
                int32_t kind = 0, value = 0;
                if (call->RouteStatus == rsEnquiryDialing || call->RouteStatus == rsEnquiryAlerting) {
                    kind = kScrReject;
                    value = 3;
                } else if (call->RouteStatus == rsEnquiryConnected || call->RouteStatus == rsEnquiryTransferred) {
                    kind = kScrCompleted;
                    // The time is zeroed before the completion request is posted, so that no
                    // wrap-up follows the call for an agent who is going not ready.
                    if (call->CallType == rctAgentCall && call->AgentDevice) call->AgentDevice->WrapUpTime = 0;
                }
                if (kind != 0) {
                    if (RouterTraceOn())
                        TraceRouter(TraceFields({"AgentReadyProcessing", "Generate(teCallStatusAssign)",
                                                 kind == kScrReject ? "scrReject" : "scrCompleted"}));
                    auto request = std::make_unique<TSystemCallRequestEvent>();
                    request->RequestKind = static_cast<uint8_t>(kind);
                    request->CallIndex = call->CallIndex();
                    request->ReasonCode = value;
                    auto event = env_.NewEvent(teCallStatusAssign);
                    event->Device = device;
                    event->RequestType = rtSystem;
                    event->Data.Set(std::move(request));
                    env_.PostEvent(std::move(event));
                }
            }
            break;
        }
        // A wrap-up or completion that is running goes on to its normal end unless the agent logs
        // out.
        default:
            DebugStep.store(1400);
            if (notReadyType == kLoggedOut) PostPeriodEnd(device);
            break;
        }
        DebugStep.store(1410);
    } catch (...) {
        ReportException("7109", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"AgentReadyProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TQueueEngine::HandleAgentReady(TTimerEventQueueItem& event)
{
    std::string reason;
    if (const std::string* text = event.Value.Get<std::string>()) reason = *text;
    // The type is the low byte of Data.Number, so 0x0104 would give 4. Without a text in the event
    // the reason is empty.
    AgentReadyProcessing(event.Device, event.Status, reason, static_cast<uint8_t>(event.Data.Number & 0xFF));
}

void TQueueEngine::ClearPendingEvent(TDeviceQueueItem* device, TTimerEventQueueItem* pending)
{
    // The queue's expiry handler has run by now and may have given the device a new pending event.
    // The comparison keeps that one and removes just the event that was overridden.
    if (device->PendingEvent == pending) {
        device->PendingEvent = nullptr;
        device->PendingEventType.store(teNone);
    }
    TimerEvents().RemoveEvent(pending);
}

// Ends a wrap-up before its timer does, by running the queue's expiry with the pending event and
// then removing it so that it cannot fire a second time. A request that finds another kind of
// pending event, or none, is dropped.
void TQueueEngine::HandleWrapUpOverride(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn()) TraceRouter(TraceFields({"OfflineEvent", "teWrapUpExpiry", "Client Override", device ? device->Number() : ""}));
    if (!device || device->PendingEventType.load() != teWrapUpExpiry || !device->PendingEvent) return;
    TTimerEventQueueItem* pending = device->PendingEvent;
    if (TBaseQueue* queue = InstanceQueue(device)) queue->WrapupExpiry(*pending);
    ClearPendingEvent(device, pending);
}

void TQueueEngine::HandleCompletionOverride(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn()) TraceRouter(TraceFields({"OfflineEvent", "teCompletionExpiry", device ? device->Number() : ""}));
    if (!device || device->PendingEventType.load() != teCompletionExpiry || !device->PendingEvent) return;
    TTimerEventQueueItem* pending = device->PendingEvent;
    // The pending event was created for a plain timeout. It takes over the requester, completion
    // type and request data of the override, so the queue's CompletionExpiry sees the client's
    // outcome; Take moves the request data out of the incoming event.
    pending->RequestType = event.RequestType;
    pending->Value.Number = event.Value.Number;
    if (auto request = event.Value.Take<TCompletionEventRequest>()) pending->Value.Set(std::move(request));
    if (TBaseQueue* queue = InstanceQueue(device)) queue->CompletionExpiry(pending);
    ClearPendingEvent(device, pending);
}

void TQueueEngine::HandleRemoteOverride(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn()) TraceRouter(TraceFields({"OfflineEvent", "teRemoteExpiry", "Client Completion Override"}));
    // Unlike the other two overrides, this one does not require a PendingEvent: the type alone can
    // mark a remote call.
    if (!device || device->PendingEventType.load() != teRemoteExpiry) return;
    TBaseQueue* queue = InstanceQueue(device);
    // The queue type and its matching status must both say processing. At most one of the two
    // flags can be true, because a queue has one type.
    const bool icd = queue && queue->QueueType == qtICD && device->AgentICDStatus.load() == AG_PROCESSING;
    const bool ddi = queue && queue->QueueType == qtAgent && device->AgentDDIStatus.load() == AG_PROCESSING;
    if (icd || ddi) {
        if (RouterTraceOn()) TraceRouter(TraceFields({icd ? "ICD Call Completion Override" : "DDI Call Completion Override", device->Number()}));
        common::FireEvent(env_.OnAgentCallStateEvent, &env_, device->AgentInstance.get(), static_cast<int32_t>(device->LastCallMedia),
                          device->CallInformation.get(), static_cast<int32_t>(aceCallFinish), 0, -1, Now());
        if (icd) {
            device->IdleSince = Now();
            env_.SetACDStatus(device, AG_READY);
        } else {
            env_.SetLocationStatus(device, AG_READY);
        }
    }
    // The marker is no timer: nothing is scheduled to free.
    if (device->PendingEvent) TimerEvents().RemoveEvent(device->PendingEvent);
    // The marker is cleared even when neither flag held, so the device does not stay in the remote
    // state.
    device->PendingEvent = nullptr;
    device->PendingEventType.store(teNone);
}

}  // namespace server
