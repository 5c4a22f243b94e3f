// The offline processing and the in-queue voice messaging that the ICD and
// console queues share; the owner's name heads the trace lines.
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

// Picks up what was left waiting while a queued call was offline and schedules the call's next
// in-queue voice message. OfflineProcessing holds the queue lock throughout, callbacks included,
// skips a purged call, and lets a stored redirection win over a stored agent assignment.
// QueueMessaging picks one message per run and leaves a teVoiceExpiry timer on the call. Both keep
// their progress in the call itself, so a later run continues from there.
void TBaseQueue::OfflineProcessing(TICDCallItem* call, const char* owner,
                                   const std::function<void(TICDCallItem*, TRouteCallType)>& callFinished)
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    const bool trace = env.RouterTraceOn();
    if (call->Purge) {
        if (trace) env.TraceRouter(TraceFields({owner, "QOP", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({owner, "QOP", CallField(call), CallIndexField(call), QN(), QD()}));
    call->RouteProcess = rpAwaitingAllocation;
    // Read once here, so the unassign below gets the same device whatever callFinished does to the
    // call.
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    if (call->RedirectionAssignment == raeOffline) {
        if (trace) env.TraceRouter(TraceFields({owner, "QOP.raeOffline", CallField(call), CallIndexField(call)}));
        // The call is leaving for another destination, so an assignment still waiting is ended at
        // its agent before the stored redirection runs.
        if (call->AgentAssign == aatOffline) {
            if (trace) env.TraceRouter(TraceFields({owner, "QOP.raeOffline", "aatOffline", CallField(call), CallIndexField(call)}));
            callFinished(call, call->CallType);
            env.AgentCallPhysicalRouteUnassign(call, agent, false);
            if (call->RequestClient) env.ProcessClientCallResponse(call, 11, env.Now());
        }
        if (call->Queue) call->Queue->RouteDestinationCallOffline(call);
        return;
    }
    if (call->AgentAssign != aatOffline) return;
    if (trace) env.TraceRouter(TraceFields({owner, "QOP.aatOffline", CallField(call), CallIndexField(call)}));
    if (agent && agent->IsReadyForSystemCall()) {
        if (trace)
            env.TraceRouter(TraceFields({owner, "QOP.AgentDeviceReadyForSystemCall", agent->Number(), CallField(call),
                                         CallIndexField(call)}));
        // The call and the agent's device are tied to each other before ProcessSystemCall, which
        // gets just the call and has to find the assignment in place.
        call->RouteProcess = rpSystemAllocation;
        call->AgentAssign = aatActive;
        agent->AgentCallAssigned = true;
        agent->LastCallMedia = call->CallMedia;
        agent->AgentCall = call;
        call->RouteStatus = rsInitial;
        env.Queues().ProcessSystemCall(call);
    } else {
        if (trace) env.TraceRouter(TraceFields({owner, "QOP.noAgent", CallField(call), CallIndexField(call)}));
        callFinished(call, call->CallType);
        env.AgentCallPhysicalRouteUnassign(call, agent, false);
        // Set again because callFinished and the unassign have run since the first time; the call
        // goes back to waiting for an agent.
        call->RouteProcess = rpAwaitingAllocation;
        if (call->RequestClient) env.ProcessClientCallResponse(call, 11, env.Now());
    }
}

void TBaseQueue::QueueMessaging(TICDCallItem* call, const char* owner, TVoiceMessageList& messages, bool failRetry,
                                int32_t failRetryDelay)
{
    TICDEnvironment& env = Environment();
    TVoiceMessageItem* message = nullptr;
    int32_t index = -1;
    int32_t delay = 0;
    // An index of -1 means no message was scheduled yet. The first message is taken with any
    // offset, later ones need an offset above 0: offsets 0, 30000, 0, 60000 schedule indexes 0, 1
    // and 3.
    if (call->VoiceMessageIndex == -1) {
        CopyVoiceMessagesToCall(*call, &messages);
        index = 0;
        message = call->VoiceMessages->GetMessage(0);
        if (message) delay = message->Offset;
    } else if (!failRetry || call->VoiceMessagePlayed) {
        for (index = call->VoiceMessageIndex + 1; index < call->VoiceMessages->Count(); ++index) {
            TVoiceMessageItem* m = call->VoiceMessages->GetMessage(index);
            if (m && m->Offset > 0) {
                message = m;
                delay = m->Offset;
                break;
            }
        }
    } else {
        // The last message was not played and the queue retries, so the same index is scheduled
        // again after failRetryDelay instead of its own offset.
        index = call->VoiceMessageIndex;
        message = call->VoiceMessages->GetMessage(index);
        delay = failRetryDelay;
    }
    // An empty list or no further message ends the messaging; VoiceMessageIndex is not moved here.
    if (!message) {
        call->VoiceAction = vatDisabled;
        return;
    }
    call->VoiceMessageIndex = index;
    call->VoiceMessage = message;
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({owner, "IQM", "Generate(teVoiceExpiry)", CallField(call), CallIndexField(call),
                                     "MR:" + message->Message, "MT:" + std::to_string(message->MessageTime),
                                     "ET:" + std::to_string(delay)}));
    call->VoiceAction = vatEvent;
    auto event = env.NewEvent(teVoiceExpiry);
    event->Call = call;
    event->Queue = this;
    event->Expiry = common::IncMilliSeconds(env.Now(), delay);
    // The call keeps a plain pointer, taken before the move below hands the event over and empties
    // the local variable.
    call->TimerEvent = event.get();
    call->TimerEventType = teVoiceExpiry;
    env.PostTimerEvent(std::move(event));
}
}  // namespace server
