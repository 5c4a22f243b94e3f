// The queue engine's handling of an agent's enquiry call (the consultation
// that delivers a queued call to the agent, in either delivery direction),
// the delivery timer those events arm, and the return of a queued call whose
// delivery failed. Routing thread, routing lock held.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// These values are compared with CfgDetails->CallDeliveryMode. The mode decides which enquiry
// event starts a delivery and how much DEVT_CONNECTED has left to do.
constexpr uint8_t cdmAgentToPort = 1;
constexpr uint8_t cdmPortToAgent = 2;

const char* DevtName(int32_t code)
{
    switch (code) {
    case DEVT_ONHOOK: return "DEVT_ONHOOK";
    case DEVT_RINGINGIN: return "DEVT_RINGINGIN";
    case DEVT_RINGINGOUT: return "DEVT_RINGINGOUT";
    case DEVT_CONNECTED: return "DEVT_CONNECTED";
    case DEVT_FAIL: return "DEVT_FAIL";
    case DEVT_DIALING: return "DEVT_DIALING";
    default: return "DEVT_OTHER";
    }
}

std::string Number(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }

}  // namespace

// Takes a queued call back from an agent whose delivery failed. The queue's own expiry runs first,
// then the timer, the physical route and the agent's state are released, and the call waits for
// allocation again. Queue types outside the four tested leave the call untouched.
void TQueueEngine::ReturnDeliveredCall(TICDCallItem* call, TBaseQueue* queue, bool client)
{
    if (!call || !queue) return;
    const TQueueType type = queue->QueueType;
    if (type != qtICD && type != qtConsole && type != qtService && type != qtAgent) return;
    // 4 is a fallback for a missing reason. A reason already recorded stays: after a failed
    // enquiry HandleAgentCallEvent has set 3, so 3 is what RouteAgentDDICall receives below.
    if (call->AgentReadyReason == 0) call->AgentReadyReason = 4;
    // Instance, device and node are read up front, so the steps after DeliveryExpiry and the
    // unassignment do not depend on what those calls leave in call->AgentDevice.
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* agent = instance ? instance->Device : nullptr;
    TQueueAgentDeviceNode* node = instance ? instance->Node : nullptr;
    queue->DeliveryExpiry(call, instance);
    RemoveDeliveryTimer(call);
    // An agent queue works with the agent's location status, the other three types with the ACD
    // status. Resetting the wrong one would leave the agent marked busy in the state that matters
    // to this queue.
    if (type == qtAgent) {
        env_.AgentCallPhysicalRouteUnassign(call, agent, false);
        env_.SetLocationStatus(agent, AG_READY);
    } else {
        env_.AgentCallPhysicalRouteUnassign(call, agent, true);
        env_.SetACDStatus(agent, AG_READY);
    }
    // This agent is not offered the call again.
    if (type == qtICD) call->Distribution.AddAgentNodeToList(node);
    // The call counts as waiting again from here on: this is the value that MayActOn and the
    // accept requests test.
    call->RouteProcess = rpAwaitingAllocation;
    if (type == qtAgent) {
        if (RouterTraceOn())
            TraceRouter(TraceFields({"teAgentCallEvent", "DEVT_ONHOOK", "RouteAgentDDICall", CallField(call), CallIndexField(call)}));
        // An agent queue serves a single device, so the call is routed on at once, with the reason
        // its delivery failed, and does not wait for another agent.
        if (auto* agentQueue = dynamic_cast<TAgentQueue*>(queue)) agentQueue->RouteAgentDDICall(call, call->AgentReadyReason);
    }
    env_.CallAnswer(call);
    // 51 is the "not routed" code of the call requests. It closes a request that
    // KeepCallRequestPending had parked on the call.
    if (client && call->RequestClient) env_.ProcessClientCallResponse(call, 51, Now());
}

// Drives one delivery from the events of its enquiry call. Dialing or ringing out arms the
// delivery timer, ringing in or connecting completes the delivery, on-hook returns the call to its
// queue, and a failure marks it so that the later on-hook finds the reason.
void TQueueEngine::HandleAgentCallEvent(TTimerEventQueueItem& event)
{
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    TICDCallItem* enquiry = event.EnquiryCall;
    TICDCallItem* call = event.Call;
    TBaseQueue* queue = event.Queue;
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teAgentCallEvent", "EventNotify", "E:" + std::to_string(code),
                                 "QT:" + (queue ? QueueTypeName(queue->QueueType) : std::string("nil"))}));
    if (!enquiry) return;
    // Another code passes only when the enquiry itself is in DEVT_FAIL, and then ends in the
    // default branch below. So the event's code need not be DEVT_FAIL for a failure to be handled.
    if (code != DEVT_ONHOOK && code != DEVT_RINGINGIN && code != DEVT_RINGINGOUT && code != DEVT_CONNECTED &&
        code != DEVT_DIALING && enquiry->EventType != DEVT_FAIL)
        return;
    TDeviceQueueItem* agent = event.Agent ? event.Agent->Device : nullptr;
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    // Without a configuration the delivery runs as port to agent.
    const uint8_t mode = cfg ? cfg->CallDeliveryMode : cdmPortToAgent;
    const int32_t deliveryTime = DeliveryTime(queue);
    // True when the enquiry is still tied to another call and the event names the queued call. The
    // lambdas raise and arm use call without a check, so each branch tests this before it calls
    // them.
    const bool related = enquiry->Related && call;
    const char* name = code == DEVT_ONHOOK || code == DEVT_RINGINGIN || code == DEVT_RINGINGOUT ||
                               code == DEVT_CONNECTED || code == DEVT_DIALING
                           ? DevtName(code)
                           : DevtName(DEVT_FAIL);
    auto line = [&](std::initializer_list<std::string> more) {
        if (!trace) return;
        std::string text = TraceFields({"teAgentCallEvent", name, CallField(enquiry), CallIndexField(enquiry), Number(agent)});
        for (const std::string& field : more) text += ",\"" + field + "\"";
        TraceRouter(text);
    };
    auto clearEnquiry = [&] {
        if (trace)
            TraceRouter(TraceFields({"teAgentCallEvent", name, "Clear Enquiry Call", CallField(enquiry), CallIndexField(enquiry),
                                     Number(enquiry->Device), Number(agent)}));
        env_.ClearSystemCall(enquiry);
    };
    auto raise = [&](TAgentCallEvent ace, int32_t ring) {
        common::FireEvent(env_.OnAgentCallStateEvent, &env_, event.Agent, static_cast<int32_t>(call->CallMedia),
                          call->InboundInfo.get(), static_cast<int32_t>(ace), ring, static_cast<int32_t>(event.Value.Number),
                          event.Created);
    };
    // The due time is computed for the trace line; the timer itself gets the start time and the
    // length in milliseconds.
    auto arm = [&] {
        const common::TDateTime due = common::IncMilliSeconds(Now(), deliveryTime);
        if (trace)
            TraceRouter(TraceFields({"teAgentCallEvent", name, "Generate(teDeliveryExpiry)", CallField(call), CallIndexField(call),
                                     "E" + CallField(enquiry), "E" + CallIndexField(enquiry),
                                     "ETDS:" + common::FormatDateTime("hh:nn:ss.zzz", due)}));
        ArmDeliveryTimer(call, queue, enquiry, event.Agent, Now(), deliveryTime);
    };

    switch (code) {
    case DEVT_DIALING:
        line({});
        if (!related) {
            clearEnquiry();
            return;
        }
        // Dialing starts a delivery in agent-to-port mode alone. In the other mode nothing is
        // raised or armed until DEVT_RINGINGOUT.
        if (call->Purge || mode != cdmAgentToPort) return;
        raise(aceCallDelivered, deliveryTime);
        call->RouteStatus = rsEnquiryDialing;
        // The enquiry may already be further on than this event. Once it rings, the timer is left
        // to the ringing branches, since ringing in is what stops it.
        if (enquiry->EventType == DEVT_RINGINGIN || enquiry->EventType == DEVT_RINGINGOUT) return;
        arm();
        return;
    case DEVT_RINGINGOUT:
        line({});
        // A call already marked as failed must not start a new delivery, so a late ringing event
        // just clears the enquiry. DEVT_RINGINGIN applies the same rule.
        if (!related || call->RouteStatus == rsEnquiryFailed) {
            clearEnquiry();
            return;
        }
        if (call->Purge) return;
        // The enquiry takes over the queued call's index as its identifier, which ties the two
        // together for whoever reads the enquiry's information.
        enquiry->InboundInfo->CallIdentifier = call->CallIndex();
        if (call->RequestClient) env_.ProcessClientCallResponse(call, -1, event.Created);
        raise(aceCallDelivered, deliveryTime);
        call->RouteStatus = rsEnquiryDialing;
        arm();
        return;
    case DEVT_RINGINGIN:
        line({});
        if (!related || call->RouteStatus == rsEnquiryFailed) {
            clearEnquiry();
            return;
        }
        // The timer goes before the purge test, so a purged call does not keep a running delivery
        // timer.
        RemoveDeliveryTimer(call);
        if (call->Purge) {
            call->RouteStatus = rsEnquiryAlerting;
            return;
        }
        // The route status keeps the reports in step. From rsEnquiryDial both delivered and
        // accepted are raised, from rsEnquiryDialing accepted alone, and a repeated ringing event,
        // which finds rsEnquiryAlerting, raises neither.
        if (call->RouteStatus == rsEnquiryDial) raise(aceCallDelivered, 0);
        if (call->RouteStatus == rsEnquiryDial || call->RouteStatus == rsEnquiryDialing) raise(aceCallAccepted, 0);
        call->RouteStatus = rsEnquiryAlerting;
        CompleteSystemCall(call, enquiry);
        return;
    case DEVT_CONNECTED:
        line({});
        if (!related) {
            clearEnquiry();
            return;
        }
        if (enquiry->Purge) return;
        if (mode == cdmAgentToPort) {
            CompleteSystemCall(call, enquiry);
        } else if (mode == cdmPortToAgent) {
            RemoveDeliveryTimer(call);
            if (call->RouteStatus == rsEnquiryDialing) raise(aceCallAccepted, 0);
            call->RouteStatus = rsEnquiryAlerting;
            CompleteSystemCall(call, enquiry);
        }
        return;
    case DEVT_ONHOOK: {
        if (!queue) return;
        const TQueueType type = queue->QueueType;
        if (type != qtICD && type != qtConsole && type != qtService && type != qtAgent) return;
        line({"QT:" + QueueTypeName(type)});
        // With no queued call to return, the hang-up just makes the agent ready, in the status
        // that fits the queue type.
        if (!related) {
            if (type == qtAgent)
                env_.SetLocationStatus(agent, AG_READY);
            else
                env_.SetACDStatus(agent, AG_READY);
            return;
        }
        // The call goes back only while its delivery is under way. The range test relies on the
        // order of the route status values from rsEnquiryDial to rsEnquiryConnected.
        if (call->RouteStatus < rsEnquiryDial || call->RouteStatus > rsEnquiryConnected ||
            call->RouteProcess != rpSystemAllocation)
            return;
        ReturnDeliveredCall(call, queue, true);
        return;
    }
    default:
        // The enquiry call failed.
        line({});
        // The call is marked but not requeued here. Reason 3 stays on it until
        // ReturnDeliveredCall, which fills in 4 only where no reason is set.
        if (related) {
            if (agent) agent->IdleWrapupStart = Now();
            call->RouteStatus = rsEnquiryFailed;
            call->AgentReadyReason = 3;
        }
        clearEnquiry();
        return;
    }
}

}  // namespace server
