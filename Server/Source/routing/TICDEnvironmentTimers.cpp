// The handlers of the timer loop: what each kind of timed routing event does
// when its time comes (delivery not taken in time, the end of an agent's
// wrap-up or completion, a voice step, an offline step, a delayed call
// action, a device completion recall), and the registration of this
// engine's delivery, detection and system call handlers.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

constexpr int32_t kDefaultRecallRefreshMs = 1000;

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }

// The call forgets the timer when it is this event.
void ClearCallTimer(TICDCallItem* call, const TTimerEventQueueItem& event)
{
    if (call && call->TimerEvent == &event) {
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
}

void ClearDevicePending(TDeviceQueueItem* device, const TTimerEventQueueItem& event)
{
    if (device && device->PendingEvent == &event) {
        device->PendingEvent = nullptr;
        device->PendingEventType.store(teNone);
    }
}

std::string QueueFields(const TBaseQueue* queue)
{
    return queue ? "QN:" + queue->QueueRef + "\",\"QD:" + queue->QueueName : std::string("QN:\",\"QD:");
}

}  // namespace

void TICDEnvironment::RegisterDeliveryHandlers()
{
    using TEvent = std::unique_ptr<TTimerEventQueueItem>;
    TICDRouteThread& thread = *routeThread_;
    thread.SetOfflineHandler(teAgentCallEvent, [this](TEvent& e) { HandleAgentCallEvent(*e); });
    thread.SetOfflineHandler(teCallStatusAssign, [this](TEvent& e) { HandleCallStatusAssign(*e); });
    thread.SetOfflineHandler(teTransferDetect, [this](TEvent& e) { HandleTransferDetect(*e); });
    thread.SetOfflineHandler(teRedirectionDetect, [this](TEvent& e) { HandleRedirectionDetect(*e); });
    thread.SetTimerHandler(teDeliveryExpiry, [this](TEvent& e) { HandleDeliveryExpiry(*e); });
    thread.SetTimerHandler(teWrapUpExpiry, [this](TEvent& e) { HandleWrapUpExpiry(*e); });
    thread.SetTimerHandler(teCompletionExpiry, [this](TEvent& e) { HandleCompletionExpiry(*e); });
    thread.SetTimerHandler(teVoiceExpiry, [this](TEvent& e) { HandleVoiceExpiry(*e); });
    thread.SetTimerHandler(teOfflineExpiry, [this](TEvent& e) { HandleOfflineExpiry(*e); });
    thread.SetTimerHandler(teCallWrapup, [this](TEvent& e) { HandleCallWrapup(*e); });
    thread.SetTimerHandler(teDeviceCompletionExpiry, [this](TEvent& e) { HandleDeviceCompletionExpiry(e); });
}

// ---- teDeliveryExpiry

void TICDEnvironment::HandleDeliveryExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    TICDCallItem* enquiry = event.EnquiryCall;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", CallField(call), CallIndexField(call)}));
    if (!call) return;
    // An enquiry call may end before the queued call's timer: act on it
    // only while it still lives.
    if (enquiry && enquiry != call && !IsLiveCall(enquiry, static_cast<int32_t>(event.Data.Number))) {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Enquiry Call Gone", CallField(call), CallIndexField(call)}));
        ClearCallTimer(call, event);
        return;
    }
    if (!enquiry) {
        ClearCallTimer(call, event);
        return;
    }
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    TQueueAgentDeviceInstance* instance = enquiry->AgentDevice ? enquiry->AgentDevice.get() : call->AgentDevice.get();
    TDeviceQueueItem* agent = instance ? instance->Device : nullptr;
    const std::string agentNumber = agent ? agent->Number() : std::string();
    // The agent who let the call ring is made not ready when the queue asks for it.
    auto agentNoAnswer = [&] {
        TBaseQueue* queue = event.Queue;
        if (!queue || queue->QueueType != qtICD || !static_cast<TICDQueue*>(queue)->DefAgentNoAnswer) return;
        if (!instance || !instance->ICDFlag || !agent) return;
        if (trace)
            TraceRouter(TraceFields({"TICDQueue", "AgentCallDeliveryExpiry", "Generate(teAgentReady)", agentNumber,
                                     "QN:" + queue->QueueRef, "QD:" + queue->QueueName}));
        PostDeviceEvent(teAgentReady, agent, false, rtSystem, 2);
    };
    switch (enquiry->CallType) {
    case rctQueueCall:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctQueueCall", CallField(call), CallIndexField(call)}));
        if (call->CallMedia != mptTelephony) {
            call->RouteStatus = rsEnquiryFailed;
            SystemCallExpiryProcessing(call, 1);
            call->RouteProcess = rpAwaitingAllocation;
        } else if (Ringing(call->EventType)) {
            call->VoiceProcess = 7;
            if (trace) TraceRouter(TraceFields({"TIEnv", "VCAS", CallField(call), CallIndexField(call)}));
            if (Seams.VoiceCallStop) Seams.VoiceCallStop(call);
        }
        break;
    case rctAgentEnquiryCall: {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctAgentEnquiryCall", CallField(call), CallIndexField(call),
                                     agentNumber}));
        const uint8_t mode = cfg ? cfg->CallDeliveryMode : 2;
        const bool acts = (mode == 1 && enquiry->EventType == DEVT_DIALING) || (mode == 2 && Ringing(enquiry->EventType));
        if (!acts) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Ignore Delivery Expiry", CallField(call), CallIndexField(call)}));
            break;
        }
        call->RouteStatus = rsEnquiryFailed;
        call->AgentReadyReason = 1;
        agentNoAnswer();
        ClearSystemCall(enquiry);
        break;
    }
    case rctVoiceEnquiryCall:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctVoiceEnquiryCall", CallField(call), CallIndexField(call)}));
        if (Ringing(enquiry->EventType) || enquiry->EventType == DEVT_CONNECTED) {
            call->VoiceProcess = 7;
            ClearVoiceCall(enquiry);
        }
        break;
    case rctRedirectedCall: {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctRedirectedCall", CallField(call), CallIndexField(call),
                                     agentNumber}));
        if (!Ringing(call->EventType)) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Ignore Delivery Expiry", CallField(call), CallIndexField(call)}));
            break;
        }
        call->RouteStatus = rsEnquiryFailed;
        call->AgentReadyReason = 1;
        const bool cleared = ClearSystemCall(enquiry);
        const int32_t delay = cfg ? cfg->DeviceRouteFailRetryDelay : 0;
        if (cleared || delay <= 0) {
            agentNoAnswer();
        } else if (!call->Purge) {
            if (trace)
                TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Generate(teDeliveryExpiry)", CallField(call),
                                         CallIndexField(call), "ET:" + std::to_string(delay)}));
            ClearCallTimer(call, event);
            ArmDeliveryTimer(call, event.Queue, enquiry, instance, Now(), delay);
        }
        break;
    }
    default: break;
    }
    ClearCallTimer(call, event);
}

// ---- the end of an agent's wrap-up or completion period

void TICDEnvironment::HandleWrapUpExpiry(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teWrapUpExpiry", "Automatic",
                                 "CI:" + std::to_string(device ? device->CallInformation->CallIdentifier : -1),
                                 device ? device->Number() : std::string()}));
    if (!device) return;
    TBaseQueue* queue = device->AgentInstance ? device->AgentInstance->Queue : event.Queue;
    if (queue) queue->WrapupExpiry(event);
    ClearDevicePending(device, event);
}

void TICDEnvironment::HandleCompletionExpiry(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teCompletionExpiry",
                                 "CI:" + std::to_string(device ? device->CallInformation->CallIdentifier : -1),
                                 device ? device->Number() : std::string()}));
    if (!device) return;
    TBaseQueue* queue = device->AgentInstance ? device->AgentInstance->Queue : event.Queue;
    if (queue) queue->CompletionExpiry(&event);
    ClearDevicePending(device, event);
}

// ---- voice and offline steps

void TICDEnvironment::HandleVoiceExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "Automatic", CallField(call), CallIndexField(call),
                                 QueueFields(call ? call->Queue : event.Queue)}));
    if (!call) return;
    // The step may arm the next voice timer: this one is forgotten first.
    ClearCallTimer(call, event);
    if (call->VoiceAction == vatEvent) {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "vatEvent", CallField(call), CallIndexField(call)}));
        call->VoiceProcess = 0;
        if (trace) TraceRouter(TraceFields({"TIEnv", "CVP", CallField(call), CallIndexField(call)}));
        if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(call);
    } else if (call->VoiceAction == vatIn) {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "vatIn", CallField(call), CallIndexField(call),
                                     "VP:" + std::to_string(call->VoiceProcess)}));
        if (call->VoiceProcess == 0) {
            call->VoiceProcess = 3;
            if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(call);
        }
    }
}

void TICDEnvironment::HandleOfflineExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    if (RouterTraceOn()) TraceRouter(TraceFields({"TimerEvent", "teOfflineExpiry", "Delayed", CallField(call), CallIndexField(call)}));
    if (!call) return;
    ClearCallTimer(call, event);
    if (call->RouteProcess == rpRedirectionCompletion) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "CR", CallField(call), CallIndexField(call)}));
        if (Seams.ProcessCallRedirection) Seams.ProcessCallRedirection(call);
    } else if (call->Queue) {
        call->Queue->QueueOfflineProcessing(call);
    }
}

// ---- a delayed call action

void TICDEnvironment::HandleCallWrapup(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    const int32_t action = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teCallWrapup", "Delayed", CallField(call), CallIndexField(call),
                                 "CWT:" + std::to_string(action)}));
    if (!call) return;
    if (call->TimerEvent == &event) call->TimerEventType = teNone;
    if (!call->Purge) {
        auto tag = [&](const char* name) {
            if (trace) TraceRouter(TraceFields({"TIEnv", name, CallField(call), CallIndexField(call)}));
        };
        switch (action) {
        case 0: tag("CA"); CallAnswer(call); break;
        case 1: ClearRedirectionCall(call); break;
        case 2:
            tag("CR");
            if (Seams.ProcessCallRedirection) Seams.ProcessCallRedirection(call);
            break;
        case 3: CallHolding(call); break;
        case 4: ClearSystemCall(call); break;
        case 5: tag("PSC"); ProcessSystemCall(call); break;
        case 6: {
            tag("CSC");
            // The second call is used only while it is still this call's
            // related call (it may have ended meanwhile).
            TICDCallItem* second = event.EnquiryCall;
            if (second && call->RelatedCall == second) CompleteSystemCall(call, second);
            break;
        }
        case 7: ClearVoiceCall(call); break;
        case 8:
            tag("CVP");
            if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(call);
            break;
        default: break;
        }
    }
    if (call->TimerEvent == &event) call->TimerEvent = nullptr;
}

// ---- device completion recall

void TICDEnvironment::HandleDeviceCompletionExpiry(std::unique_ptr<TTimerEventQueueItem>& held)
{
    TTimerEventQueueItem& event = *held;
    TICDCallItem* call = event.Call;
    const int32_t type = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", CallField(call), CallIndexField(call),
                                 "DCT:" + std::to_string(type)}));
    if (!call) return;
    // The recall deflects the call; the event then belongs to the call.
    auto recall = [&](const std::string& number) {
        call->CompletionEvents->Remove(&event);
        call->CompletionEvent = std::move(held);
        DeviceNumberBuffer = number.substr(0, 63);
        CallRequest("TimerEvent", cteTDeflectCall, call, call->InboundDevice, DeviceNumberBuffer.str());
    };
    switch (type) {
    case dctHold:
    case dctPark:
    case dctExtPark:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctHold", CallField(call), CallIndexField(call)}));
        if (!call->Purge && call->RouteAssigned) {
            if (call->Queue && call->Queue->EnumerateCalls)
                common::FireEvent(OnQueueCallChangeEvent, call->Queue, call->InboundInfo.get(), -1, 27, event.Created);
            if (trace) TraceRouter(TraceFields({"TIEnv", "GDCTimer", CallField(call), CallIndexField(call)}));
            GenerateDeviceCompletionTimer(type, call, Now(), 0, call->Queue, event.Device);
        }
        break;
    case dctTransfer:
    case dctCampon: {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctTransfer", CallField(call), CallIndexField(call)}));
        if (call->Purge) break;
        if (call->CallType == rctQueueCall && call->RouteProcess == rpRedirectionCompletion) {
            if (call->HasTriggerEvent() && Seams.StopTrigger) Seams.StopTrigger(call);
            if (call->RedirectionCompletionActive) CloseRC(call);
            StopRedirectionCompletion(call);
            break;
        }
        if (call->CallType != rctUnknownCall || !Ringing(call->EventType)) break;
        if (TBaseQueue* queue = event.Queue) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Recall->Queue", CallField(call), CallIndexField(call)}));
            call->DistributionUnassign();
            AllocateDeviceDistribution(GetGatewayDeviceList(call->InboundInfo->CallResourceGroup, queue), call);
            if (TDeviceQueueItem* device = call->DistributionRouteDevice) {
                if (!device->AgentInstance) device->AgentInstance = TQueueAgentDeviceInstance::Create();
                device->AgentInstance->Queue = queue;
                device->AgentInstance->Device = event.Device;
                recall(device->Number());
                return;
            }
        } else if (event.Device && event.Device->HasFreeConnections()) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Recall->Device", CallField(call), CallIndexField(call)}));
            recall(event.Device->Number());
            return;
        }
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        int32_t refresh = cfg ? cfg->DeviceRecallStatusRefresh : 0;
        // Due at once, the event would be taken again by this very timer
        // loop without end.
        if (refresh <= 0) refresh = kDefaultRecallRefreshMs;
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Generate(teDeviceCompletionExpiry)",
                                     event.Device ? event.Device->Number() : std::string(), "ET:" + std::to_string(refresh)}));
        event.Expiry = common::IncMilliSeconds(Now(), refresh);
        TimerEvents().AddEvent(std::move(held));
        return;
    }
    case dctIVR:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctIVR", CallField(call), CallIndexField(call)}));
        if (!call->Purge && call->CallType == rctQueueCall && call->RouteProcess == rpRedirectionCompletion &&
            call->RedirectionStatus == rseEnquiryDial) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctIVR(DigitTerminator)", CallField(call), CallIndexField(call)}));
            call->CompletionEvents->Remove(&event);
            call->RedirectionStatus = rseEnquiryFailed;
            if (Seams.ProcessCallRedirection) Seams.ProcessCallRedirection(call);
        }
        break;
    default:
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "UnknownType=" + std::to_string(type), CallField(call),
                                     CallIndexField(call)}));
        break;
    }
    if (held) call->CompletionEvents->Remove(held.get());
}

}  // namespace server
