// The progress of a system call (a data or state item the CT link never
// sees) at its agent: create, accept, reject, connected, completed; and the
// return of a call's agent to the queue when its delivery did not succeed.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

enum : uint8_t { scrAccept = 0, scrReject = 1, scrConnected = 2, scrCompleted = 3, scrCreate = 4 };

constexpr int32_t kSuccess = -1;
constexpr int32_t kInvalidState = 11;
constexpr int32_t kInvalidType = 13;
constexpr int32_t kInvalidCallId = 50;

const char* ResultText(int32_t code)
{
    switch (code) {
    case kSuccess: return "CR:CRRSUCCESS";
    case kInvalidState: return "CR:ICDEC_INVALIDSTATE";
    case kInvalidType: return "CR:ICDEC_INVALIDTYPE";
    default: return "CR:ICDEC_INVALIDCALLID";
    }
}

}  // namespace

void TICDEnvironment::SystemCallExpiryProcessing(TICDCallItem* call, uint8_t reason)
{
    if (!call) return;
    call->AgentReadyReason = reason;
    TBaseQueue* queue = call->Queue;
    if (!queue) return;
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* agent = instance ? instance->Device : nullptr;
    switch (queue->QueueType) {
    case qtICD: {
        TQueueAgentDeviceNode* node = instance ? instance->Node : nullptr;
        const bool icdFlag = instance && instance->ICDFlag;
        queue->DeliveryExpiry(call, instance);
        AgentCallPhysicalRouteUnassign(call, agent, true);
        SetACDStatus(agent, AG_READY);
        call->Distribution.AddAgentNodeToList(node);
        if (reason == 1 && static_cast<TICDQueue*>(queue)->DefAgentNoAnswer && icdFlag && agent) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"SystemCallExpiryProcessing", "AgentReadyProcessing", agent->Number(),
                                         "QN:" + queue->QueueRef, "QD:" + queue->QueueName}));
            AgentReadyProcessing(agent, false, std::string(), 2);
        }
        break;
    }
    case qtAgent:
        queue->DeliveryExpiry(call, instance);
        AgentCallPhysicalRouteUnassign(call, agent, false);
        SetLocationStatus(agent, AG_READY);
        break;
    case qtConsole:
    case qtService:
        queue->DeliveryExpiry(call, instance);
        AgentCallPhysicalRouteUnassign(call, agent, true);
        SetACDStatus(agent, AG_READY);
        break;
    default: break;
    }
}

void TICDEnvironment::HandleCallStatusAssign(TTimerEventQueueItem& event)
{
    // Left in the event (freed with it): should a step raise, the dispatcher
    // still answers a client that was not answered yet.
    TSystemCallRequestEvent* request = event.Data.Get<TSystemCallRequestEvent>();
    TDeviceQueueItem* device = event.Device;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"OfflineEvent", "teCallStatusAssign", device ? device->Number() : std::string()}));
    if (!request) return;
    const std::string tn = "TN:" + std::to_string(request->TransactionNumber);
    const std::string rc = "RC:" + std::to_string(request->ReasonCode);
    auto answer = [&](int32_t code, const char* word) {
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", word, ResultText(code), tn, rc}));
        if (request->Client) AnswerRequest(*request, code);
    };
    if (!device) {
        answer(kInvalidCallId, "scr?(NoDevice)");
        return;
    }
    TICDCallItem* call = device->AgentCall;
    event.Call = call;
    const common::TDateTime time = event.Created;
    auto purge = [&](TICDCallItem* item, const char* word) {
        // Once only; a detection event still in flight posts it instead.
        if (item->Purge) return;
        item->Purge = true;
        if (!item->DetectEvents->IsEmpty()) return;
        if (trace) TraceRouter(TraceFields({word, "Generate(teDeleteCall)", CallField(item), CallIndexField(item)}));
        auto deletion = NewEvent(teDeleteCall);
        deletion->Created = time;
        deletion->Data.Number = item->CallID;
        deletion->Call = item;
        PostEvent(std::move(deletion));
    };
    auto gateway = [&](TICDCallItem* item, intptr_t result) {
        if (item->CallMedia == mptData)
            common::FireEvent(OnRouteGatewayEvent, item->InboundInfo.get(), reinterpret_cast<void*>(result));
    };
    auto agentEvent = [&](TICDCallItem* item, TAgentCallEvent ace, int32_t callIndex) {
        common::FireEvent(OnAgentCallStateEvent, this, item->AgentDevice.get(), static_cast<int32_t>(item->CallMedia),
                          item->InboundInfo.get(), static_cast<int32_t>(ace), 0, callIndex, time);
    };

    if (request->RequestKind == scrCreate) {
        if (trace)
            TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate", "CI:" + std::to_string(request->CallIndex), device->Number()}));
        if (device->AgentICDStatus.load() != AG_READY) {
            answer(kInvalidState, "scrCreate");
            return;
        }
        // Nothing to create from when the device holds no state item.
        if (!call || call->CallMedia != mptState) {
            answer(kInvalidType, "scrCreate");
            return;
        }
        TICDCallList::SetCallID(call, AssignCallIndex(call));
        call->RouteProcess = rpSystemAllocation;
        call->RouteStatus = rsEnquiryAlerting;
        call->AgentAssign = aatActive;
        if (!call->AgentDevice) call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = device;
        SetACDStatus(device, AG_PROCESSING);
        device->AgentCallAssigned = true;
        device->LastCallMedia = call->CallMedia;
        device->AgentCall = call;
        if (TBaseQueue* queue = event.Queue) {
            if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate(Queued)", CallField(call), CallIndexField(call)}));
            call->RouteAssigned = true;
            call->RouteProcess = rpNone;
            call->RouteStatus = rsInitial;
            call->CallType = rctQueueCall;
            call->Queue = queue;
            if (queue->QueueType == qtOutbound) {
                // No node of the device travels with the request: the
                // instance takes the queue's own times, as for a device the
                // queue does not list.
                std::scoped_lock queueGuard(queue->Mutex());
                call->AgentDevice->Queue = queue;
                call->AgentDevice->Node = nullptr;
                call->AgentDevice->WrapUpTime = queue->GetAgentWrapUpTime();
                call->AgentDevice->CompletionTime = queue->GetAgentCompletionTime();
                call->AgentDevice->ICDFlag = false;
                call->AgentDevice->Client = nullptr;
            }
            DataGatewaySend(call);
            agentEvent(call, aceCallAccepted, 1);
        } else {
            if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate(Device)", CallField(call), CallIndexField(call)}));
            if (!systemCallList_->ContainsItem(call) && !call->Owner) systemCallList_->AddItem(call);
        }
        answer(kSuccess, "scrCreate");
        return;
    }

    static const char* const kNames[] = {"scrAccept", "scrReject", "scrConnected", "scrCompleted"};
    if (request->RequestKind > scrCompleted) {
        answer(kInvalidState, "scr?");
        return;
    }
    const char* kind = kNames[request->RequestKind];
    if (!call || call->Purge || call->RouteProcess != rpSystemAllocation || call->CallIndex() != request->CallIndex) {
        if (trace)
            TraceRouter(TraceFields({"teCallStatusAssign", std::string("scr?(") + kind + ")", "CR:ICDEC_INVALIDCALLID", tn,
                                     "CI:" + std::to_string(request->CallIndex)}));
        if (request->Client) AnswerRequest(*request, kInvalidCallId);
        return;
    }
    auto inState = [&](TRouteCallType type, std::initializer_list<TAgentRouteStatus> statuses) {
        if (call->CallMedia == mptTelephony || call->CallType != type) return false;
        for (TAgentRouteStatus status : statuses)
            if (call->RouteStatus == status) return true;
        return false;
    };
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : device;

    switch (request->RequestKind) {
    case scrAccept:
        if (!inState(rctQueueCall, {rsEnquiryDialing})) {
            answer(kInvalidState, kind);
            return;
        }
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrAccept", CallField(call), CallIndexField(call)}));
        call->RouteStatus = rsEnquiryAlerting;
        if (agent) agent->AgentCallAssigned = true;
        answer(kSuccess, kind);
        RemoveDeliveryTimer(call);
        agentEvent(call, aceCallAccepted, -1);
        return;
    case scrReject: {
        if (!inState(rctQueueCall, {rsEnquiryDialing, rsEnquiryAlerting})) {
            answer(kInvalidState, kind);
            return;
        }
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", CallField(call), CallIndexField(call), rc}));
        const int32_t code = request->ReasonCode;
        auto abandon = [&] {
            DeleteQueuedCallProcessing(call, time);
            purge(call, "scrCompleted");
            gateway(call, 2);
        };
        if (code == 1) {
            call->RouteStatus = rsEnquiryFailed;
            answer(kSuccess, kind);
            DeleteQueuedCallProcessing(call, time);
            SetACDStatus(agent, AG_READY);
            purge(call, "scrCompleted");
            gateway(call, 2);
            return;
        }
        if (code < 2 || code > 4) {
            answer(kInvalidState, kind);
            return;
        }
        call->RouteStatus = rsEnquiryFailed;
        answer(kSuccess, kind);
        RemoveDeliveryTimer(call);
        SystemCallExpiryProcessing(call, 4);
        call->RejectCount += 1;
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        const int32_t attempts = cfg ? cfg->DataCallReallocationAttempts : 3;
        if (attempts != 0 && call->RejectCount >= attempts) {
            if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", "Abandon", CallField(call), CallIndexField(call)}));
            abandon();
            return;
        }
        int32_t delay = 0;
        if (cfg) {
            delay = code == 3   ? cfg->DataCallNoAnswerReallocationDelay
                    : code == 4 ? cfg->DataCallBusyReallocationDelay
                                : cfg->DataCallDefaultReallocationDelay;
        }
        auto timer = NewEvent(teNewCall);
        timer->Expiry = common::IncMilliSeconds(Now(), delay);
        timer->Queue = call->Queue;
        timer->Call = call;
        timer->Status = false;
        if (trace)
            TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", "Generate(teNewCall)", CallField(call), CallIndexField(call),
                                     "ETDS:" + common::FormatDateTime("hh:nn:ss.zzz", timer->Expiry)}));
        if (call->TimerEventType != teNone && call->TimerEvent) timerEvents_->RemoveEvent(call->TimerEvent);
        call->TimerEvent = timer.get();
        call->TimerEventType = teNewCall;
        PostTimerEvent(std::move(timer));
        return;
    }
    case scrConnected: {
        if (!inState(rctQueueCall, {rsEnquiryAlerting})) {
            answer(kInvalidState, kind);
            return;
        }
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrConnected", CallField(call), CallIndexField(call), rc}));
        if (request->ReasonCode == 1) {
            call->RouteStatus = rsEnquiryConnected;
            answer(kSuccess, kind);
            RemoveDeliveryTimer(call);
            call->CallType = rctAgentCall;
            call->RouteStatus = rsEnquiryTransferred;
            if (agent) agent->AgentCallAssigned = false;
            call->RouteQueueCallUnassign();
            agentEvent(call, aceCallConnected, -1);
            gateway(call, 1);
            return;
        }
        if (request->ReasonCode != 2) {
            answer(kInvalidState, kind);
            return;
        }
        TICDConnectionItem* connection = device->Connections->FindLastActive();
        TICDCallItem* ctCall = connection ? connection->Call : nullptr;
        if (!ctCall || ctCall->CallType != rctUnknownCall) {
            answer(kInvalidCallId, kind);
            return;
        }
        event.EnquiryCall = ctCall;
        if (connection->PendingInformation) {
            if (trace)
                TraceRouter(TraceFields({"teCallStatusAssign.Merge", "scrConnected", tn, "System", CallIndexField(call), "CTI",
                                         CallField(ctCall)}));
            common::FireEvent(OnCallRedirectionEvent, static_cast<TICDCallInformation*>(nullptr),
                              connection->PendingInformation, device, call->InboundInfo.get(),
                              static_cast<TDeviceQueueItem*>(nullptr), 5, time);
            common::FireEvent(OnAgentCallInfoEvent, device, 1, connection->PendingInformation, 0, 5, time);
            connection->PendingInformation = nullptr;
        }
        call->RouteStatus = rsEnquiryConnected;
        answer(kSuccess, kind);
        RemoveDeliveryTimer(call);
        ctCall->CallType = rctAgentCall;
        ctCall->CallOrientation = rotOutbound;
        ctCall->RouteStatus = rsEnquiryTransferred;
        ctCall->Queue = call->Queue;
        ctCall->InboundInfo->CopyFrom(*call->InboundInfo);
        ctCall->AgentAssign = call->AgentAssign;
        if (call->AgentDevice) {
            auto copy = TQueueAgentDeviceInstance::Create();
            copy->CopyFrom(call->AgentDevice.get());
            ctCall->AgentDevice = std::move(copy);
        }
        call->CallType = rctUnknownCall;
        call->InboundInfo->HeaderLog = nullptr;
        if (agent) {
            agent->AgentCallAssigned = false;
            agent->AgentCall = ctCall;
            agent->LastCallMedia = ctCall->CallMedia;
        }
        call->RouteQueueCallUnassign();
        purge(call, "scrConnected");
        agentEvent(ctCall, aceCallConnected, -1);
        gateway(call, 1);
        return;
    }
    case scrCompleted:
        if (!inState(rctAgentCall, {rsEnquiryTransferred})) {
            answer(kInvalidState, kind);
            return;
        }
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCompleted", CallField(call), CallIndexField(call)}));
        answer(kSuccess, kind);
        DeleteAgentCallProcessing(call, time);
        purge(call, "scrCompleted");
        return;
    default: return;
    }
}

}  // namespace server
