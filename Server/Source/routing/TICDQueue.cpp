/*
 * Matches waiting calls with agents, sends calls on to overflow destinations and settles the
 * agent's device after a call. ProcessQueue works through the whole of Calls, while
 * CallPositioning takes one call and stops at the first rule that applies, with NothingToPosition
 * as a quick test beforehand. Both reach agents through RouteAgentCall, which selects a node and
 * hands it to AssignAgentCall. When a call ends, QueueOfflineProcessing leads to CallFinished,
 * which starts wrap-up or completion, parks the device for a remote agent, or makes it ready
 * again.
 */
#include "Server/Source/routing/TICDQueue.h"

#include <algorithm>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/AgentCallAssignment.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Null until the static details exist and hold a configuration, so a caller needs its own
// fallback; PassBudget uses 0.
const TICDCfgDetails* Cfg(const TICDEnvironment& env)
{
    return env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr;
}

}  // namespace

TICDQueue::TICDQueue(TQueueList* owner, std::string_view reference)
    : TStaffedQueue(owner, reference, qtICD, &TICDCfgDetails::ACDRedirectionMode)
{
}

TICDQueue::~TICDQueue() = default;

// The node is filled in under all three locks, so the selection in RouteAgentCall, which takes the
// list's lock, does not see it half set. Applying a skill to a number already listed overwrites
// its client, level and flag.
TQueueAgentDeviceNode* TICDQueue::ApplyAgentSkill(std::string_view deviceNumber, TICDClientConn* client, int32_t level,
                                                  bool active)
{
    TICDEnvironment& env = Environment();
    std::scoped_lock routing(env.RouteThread()->RoutingLock());
    std::scoped_lock queue(Mutex());
    std::scoped_lock list(Agents.Mutex());
    TQueueAgentDeviceNode* node = Agents.AddAgent(deviceNumber);
    node->Client = client;
    // Only the top is capped: 12 becomes 9, 4 stays 4, and a negative level is handed on as it is.
    node->SetSkillLevel(std::min(level, 9));
    node->SetActive(active);
    return node;
}

bool TICDQueue::WithdrawAgentSkill(std::string_view deviceNumber)
{
    TICDEnvironment& env = Environment();
    std::scoped_lock routing(env.RouteThread()->RoutingLock());
    std::scoped_lock queue(Mutex());
    std::scoped_lock list(Agents.Mutex());
    return Agents.RemoveAgent(deviceNumber);
}

// The prologue runs first with what comes from the environment: the external prefix, null without
// static details, and the first of the environment's own voice messages, not the queue's.
void TICDQueue::RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                     uint8_t reason)
{
    TICDEnvironment& env = Environment();
    const TICDStaticDetails* d = env.StaticDetails();
    RouteDestinationPrologue(destination, call, d ? d->External_Prefix.str().c_str() : nullptr,
                             env.VoiceMessages[0].get());
    TBaseQueue::RouteDestinationCall(destination, call, outcome, reason);
}

// The outcome is dropped on return, so callers do not learn whether the destination took the call.
// CallPositioning leaves right after a redirect instead of trying another rule.
void TICDQueue::Redirect(TRouteDestination& destination, TICDCallItem* call, uint8_t reason)
{
    TRouteOutcome outcome = rdoOfflinePending;
    RouteDestinationCall(destination, call, outcome, reason);
}

// Out of service needs no flag: a configured destination alone closes the queue. Emergency and out
// of hours need both the flag and a destination, so Emergency with none configured leaves the
// queue open to agents.
bool TICDQueue::IsClosed() const
{
    return OutOfServiceDestination.IsConfigured() || (OutOfHours && OutOfHoursDestination.IsConfigured()) ||
           (Emergency && EmergencyDestination.IsConfigured());
}

bool TICDQueue::WantsVoice(const TICDCallItem* call) const
{
    if (call->CallMedia != mptTelephony || call->VoiceAction != vatNone) return false;
    // Without inbound information the call counts as external, so ExternalVoiceCalls decides.
    const bool internal = call->InboundInfo && call->InboundInfo->CallOrigin;
    return internal ? InternalVoiceCalls : ExternalVoiceCalls;
}

// A call queued before this moment has waited too long. The factor makes a second slightly short:
// an OverflowDelay of 120 gives 120 * 1.15e-5 = 0.00138 days, about 119.2 seconds before now.
common::TDateTime TICDQueue::MaxWaitLimit() const
{
    return common::TDateTime(Environment().Now().Value - OverflowDelay * kMaxWaitDaysPerSecond);
}

// How many calls one ProcessQueue walk may give to agents. In mode H a queue of priority 1 is
// unlimited and the others get one call per walk. The remaining modes use the configured
// threshold, where 0 sets no limit because of the way the walk counts down.
int32_t TICDQueue::PassBudget() const
{
    const char mode = Environment().Queues().RoutingModeText();
    if (mode == 'Y') return kUnlimitedBudget;
    if (mode == 'H') return QueuePrty == 1 ? kUnlimitedBudget : 1;
    const TICDCfgDetails* cfg = Cfg(Environment());
    return cfg ? cfg->NoPriorityRoutingCallThreshold : 0;
}

// The steps run in a fixed order and none returns early: each works on the calls still waiting
// after those before it. Closures and overflows come first, then agents, then the limit, then
// queue messages, all under one hold of the queue's lock.
void TICDQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    const bool trace = env.RouterTraceOn();
    int32_t budget = PassBudget();
    auto all = [](const TICDCallItem*) { return true; };

    if (OutOfServiceDestination.IsConfigured()) {
        if (trace) env.TraceRouter(TraceFields({"OutOfService", "ICDQueue", "Flag Set", QN(), QD()}));
        RedirectWaiting(OutOfServiceDestination, rsrOutOfService, 0, all);
    }
    if (Emergency && EmergencyDestination.IsConfigured()) {
        if (trace) env.TraceRouter(TraceFields({"Emergency", "ICDQueue", "Flag Set", QN(), QD()}));
        RedirectWaiting(EmergencyDestination, 7, 0, all);
    }
    if (OutOfHours && OutOfHoursDestination.IsConfigured()) {
        if (trace) env.TraceRouter(TraceFields({"OutOfHours", "ICDQueue", "Flag Set", QN(), QD()}));
        RedirectWaiting(OutOfHoursDestination, rsrOutOfHours, 0, all);
    }
    if (NoAgentDestination.IsConfigured() && Agents.AvailableCount.load() == 0) {
        if (trace) env.TraceRouter(TraceFields({"No Agents Overflow", "ICDQueue", "No Agents Available", QN(), QD()}));
        RedirectWaiting(NoAgentDestination, rsrOflowNoAgents, 0, all);
    }
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0) {
        // Taken once and copied into the test, so the calls of this walk are measured against the
        // same moment.
        const common::TDateTime limit = MaxWaitLimit();
        if (trace) env.TraceRouter(TraceFields({"Overflow", "ICDQueue", "Overflow_Max_Wait", QN(), QD()}));
        RedirectWaiting(MaxWaitDestination, rsrOflowMaxWait, 0,
                        [limit](const TICDCallItem* call) { return call->QueuedTime < limit; });
    }
    // Walks by index and reads the size anew each turn, so it holds no iterator that a change to
    // Calls during routing could invalidate.
    for (size_t i = 0; i < Calls.size(); ++i) {
        TICDCallItem* call = Calls[i];
        if (!IsWaiting(call)) continue;
        const TAgentRouteResult result = RouteAgentCall(call);
        // Finding no agent for this call ends the walk for those behind it too, and a closed queue
        // routes none. A refused access does not end it: the next call may be allowed.
        if (result == arrNoAgent || result == arrClosed) break;
        // Only routed calls use up the budget. With 3 the walk ends after the third; with 0 the
        // first decrement gives -1, so the test for zero is not met and the walk goes on.
        if (result == arrRouted && --budget == 0) break;
    }
    // Placed after the agent walk, so calls an agent could take are offered before any is sent
    // away for being over the limit.
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0) {
        if (trace) env.TraceRouter(TraceFields({"Overflow", "ICDQueue", "Overflow_Limit Exceeded", QN(), QD()}));
        RedirectWaiting(MaxLimitDestination, rsrOflowMaxLimit, static_cast<size_t>(MaxCallThreshold), all);
    }
    if (env.VoiceProcessingOn.load() && HasVoiceMessages) {
        for (size_t i = 0; i < Calls.size(); ++i) {
            TICDCallItem* call = Calls[i];
            if (IsWaiting(call) && WantsVoice(call)) InQueueMessaging(call);
        }
    }
}

// Errs towards false, which only costs the full path; a wrong true would leave the call unhandled
// in this walk. A rule added to CallPositioning needs its counterpart here.
bool TICDQueue::NothingToPosition(const TICDCallItem* call) const
{
    const TICDEnvironment& env = Environment();
    if (env.RouterTraceOn()) return false;
    // The agent selection answers "none" at once when no agent is ready,
    // and changes nothing; or it found none earlier in this walk and would
    // only clear the call's offered list, which is left to the full path.
    if (Agents.AvailableCount.load() > 0 &&
        (!Agents.KnowsNoneFor(env.SelectionWalk(), env.AgentStateVersion(), env.DeviceIdleWrapup()) ||
         call->Distribution.Count() > 0))
        return false;
    if (OutOfServiceDestination.IsConfigured() || Emergency || OutOfHours) return false;
    if (NoAgentDestination.IsConfigured()) return false;
    // Where a limit applies the call's position matters, and finding it means searching Calls,
    // which is left to the full path under the queue's lock.
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0) return false;
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0 && MaxWaitLimit() > call->QueuedTime) return false;
    if (env.VoiceProcessingOn.load() && HasVoiceMessages && WantsVoice(call)) return false;
    return true;
}

// The rules are tried in order and the first that applies ends the work on the call. The DebugStep
// values mark how far it came; the route thread's Execute adds the last one to its report when the
// routing loop fails.
void TICDQueue::CallPositioning(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    const bool trace = env.RouterTraceOn();
    auto line = [&](const char* event) {
        if (trace) env.TraceRouter(TraceFields({event, CallField(call), CallIndexField(call), QN(), QD()}));
    };
    env.DebugStep.store(2000);
    if (!IsWaiting(call)) {
        if (trace)
            env.TraceRouter(TraceFields({"TICDQueue.CP.Error(InvalidCallState)", CallField(call), CallIndexField(call),
                                         "RP:" + std::string(RouteProcessName(call->RouteProcess))}));
        return;
    }
    env.DebugStep.store(2100);
    if (OutOfServiceDestination.IsConfigured()) {
        line("TICDQueue.CP.OutOfService");
        Redirect(OutOfServiceDestination, call, rsrOutOfService);
        return;
    }
    env.DebugStep.store(2200);
    if (Emergency && EmergencyDestination.IsConfigured()) {
        line("TICDQueue.CP.Emergency");
        Redirect(EmergencyDestination, call, 7);
        return;
    }
    env.DebugStep.store(2300);
    if (OutOfHours) {
        if (OutOfHoursDestination.IsConfigured()) {
            line("TICDQueue.CP.OutOfHours");
            Redirect(OutOfHoursDestination, call, rsrOutOfHours);
        }
        // Reached with or without a destination: with none configured, the call stays queued and
        // is not offered to an agent on this path.
        return;
    }
    env.DebugStep.store(2400);
    if (NoAgentDestination.IsConfigured() && Agents.AvailableCount.load() == 0) {
        line("TICDQueue.CP.NoAgentOverflow");
        Redirect(NoAgentDestination, call, rsrOflowNoAgents);
        return;
    }
    env.DebugStep.store(2500);
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0 && MaxWaitLimit() > call->QueuedTime) {
        line("TICDQueue.CP.OverflowMaxWait");
        Redirect(MaxWaitDestination, call, rsrOflowMaxWait);
        return;
    }
    env.DebugStep.store(2600);
    // Any other result, a refused access included, falls through to the limit and the queue
    // message.
    if (RouteAgentCall(call) == arrRouted) {
        line("TICDQueue.CP.RouteAgentCall");
        return;
    }
    env.DebugStep.store(2700);
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0) {
        auto it = std::find(Calls.begin(), Calls.end(), call);
        const auto index = static_cast<int32_t>(it - Calls.begin());
        // Positions count from 0, so a threshold of 5 keeps the calls at 0 to 4 and redirects the
        // one at 5. A call that is not in Calls is left alone.
        if (it != Calls.end() && index >= MaxCallThreshold) {
            if (trace)
                env.TraceRouter(TraceFields({"TICDQueue.CP.OverflowMaxLimit", CallField(call), CallIndexField(call), QN(), QD(),
                                             "Position:" + std::to_string(index)}));
            Redirect(MaxLimitDestination, call, rsrOflowMaxLimit);
            return;
        }
    }
    env.DebugStep.store(2800);
    if (env.VoiceProcessingOn.load() && HasVoiceMessages && WantsVoice(call)) {
        line("TICDQueue.CP.VoiceActivation");
        InQueueMessaging(call);
    }
    env.DebugStep.store(3999);
}

TAgentRouteResult TICDQueue::RouteAgentCall(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    if (IsClosed()) return arrClosed;
    TQueueAgentDeviceNode* node = nullptr;
    {
        // The list's lock covers the selection alone. The node is still used after its release,
        // which relies on the caller holding the routing lock: WithdrawAgentSkill needs that lock
        // too before it can remove an agent.
        std::scoped_lock list(Agents.Mutex());
        node = Agents.SelectAgent(call);
    }
    if (!node) return arrNoAgent;
    if (!env.Queues().ResourceAccessPrivilegeForDevice(call, call->Device, node->Device)) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"RouteAgentCall", "Error(aroAccessDenied)", node->GetDeviceNumber(), CallField(call),
                                         CallIndexField(call), QN(), QD()}));
        return arrAccessDenied;
    }
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"RouteAgentCall", "Routed", "Found Agent", node->GetDeviceNumber(), CallField(call), CallIndexField(call),
                                     QN(), QD()}));
    AssignAgentCall(call, node);
    return arrRouted;
}

// A failure is traced with the step reached and goes no further, so RouteAgentCall still answers
// arrRouted and the call counts against the budget. Keep the step numbers in line with the
// statements, as the trace has nothing else to tell where it failed.
void TICDQueue::AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node)
{
    TICDEnvironment& env = Environment();
    int32_t step = 1;
    try {
        TDeviceQueueItem* device = node->Device;
        auto instance = AgentInstanceFor(node);
        step = 2;
        if (!call->IsVoiceInProgress()) {
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TICDQueue", "AAC.Agent", CallField(call), CallIndexField(call), QN(), QD(), device->Number()}));
            step = 3;
            env.Queues().VoiceEventTerminate(call);
            AllocateAgentCall(call, std::move(instance), true);
            step = 5;  // only the status change in it can fail
            DeviceTakesAgentCall(env, device, call, true);
            step = 6;
            env.Queues().ProcessSystemCall(call);
        } else {
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TICDQueue", "AAC.VoiceInProgress", CallField(call), CallIndexField(call), QN(), QD(),
                                             device->Number()}));
            step = 7;
            AllocateAgentCall(call, std::move(instance), false);
            step = 8;
            DeviceTakesAgentCall(env, device, call, false);
            step = 9;
            // The stop is asked for after the agent and the device are allocated, and only where
            // the message has StopFlag set and a stop function is bound.
            if (call->VoiceMessage && call->VoiceMessage->StopFlag && env.Seams.VoiceCallStop)
                env.Seams.VoiceCallStop(call);
        }
        step = 10;
    } catch (...) {
        TraceAssignmentException(env, "TICDQ.AAC", step);
    }
}

void TICDQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    OfflineProcessing(call, "TICDQueue", [this](TICDCallItem* c, TRouteCallType type) { CallFinished(c, type); });
}

void TICDQueue::InQueueMessaging(TICDCallItem* call)
{
    QueueMessaging(call, "TICDQueue", VoiceMessages, InQueueMessageFailRetry, InQueueMessageFailRetryDelay);
}

// For an agent call the first case that fits is taken: remote device, wrap-up, completion, then a
// plain return to ready. The device is set ready directly only in the last case and for a remote
// call without ICDFlag.
void TICDQueue::CallFinished(TICDCallItem* call, TRouteCallType callType)
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* device = instance ? instance->Device : nullptr;
    switch (callType) {
        case rctAgentCall: {
            if (trace) env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall", CallField(call), CallIndexField(call)}));
            if (!device) return;
            const int32_t media = static_cast<int32_t>(call->CallMedia);
            if (device->RemoteSupport.load()) {
                if (trace) env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall.Remote", CallField(call), CallIndexField(call)}));
                if (!instance->ICDFlag) {
                    if (trace)
                        env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall.Remote.Auto", CallField(call), CallIndexField(call)}));
                    common::FireEvent(env.OnAgentCallStateEvent, &env, instance, media, call->InboundInfo.get(),
                                      static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
                    device->IdleSince = env.Now();
                    env.SetACDStatus(device, AG_READY);
                }
                device->CallInformation->CopyFrom(*call->InboundInfo);
                // The device gets its own copy, so what it holds does not depend on the instance
                // that belongs to the call.
                auto copy = TQueueAgentDeviceInstance::Create();
                copy->CopyFrom(instance);
                device->AgentInstance = std::move(copy);
                if (trace)
                    env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "Generate(teRemoteExpiry)", CallField(call), CallIndexField(call)}));
                // The device waits for the remote agent's own completion,
                // which posts the teRemoteExpiry that ends the wait; no timer.
                device->PendingEvent = nullptr;
                device->PendingEventType.store(teRemoteExpiry);
                return;
            }
            if (instance->WrapUpTime != 0) {
                if (trace)
                    env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall.Wrapup", CallField(call), CallIndexField(call),
                                                 "WT:" + std::to_string(instance->WrapUpTime)}));
                StartAgentWrapUp(call, instance, device, instance->WrapUpTime, "TICDQueue.CallFinished");
                return;
            }
            // True means a completion has taken over, so the finish event and the ready status
            // below are skipped.
            if (AssignCallCompletion(call, call->InboundInfo.get(), instance)) {
                if (trace)
                    env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall.Completion", CallField(call), CallIndexField(call)}));
                return;
            }
            if (trace)
                env.TraceRouter(TraceFields({"TICDQueue.CallFinished", "rctAgentCall.NoWrapup", CallField(call), CallIndexField(call), "WT:None"}));
            common::FireEvent(env.OnAgentCallStateEvent, &env, instance, media, call->InboundInfo.get(),
                              static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
            device->IdleSince = env.Now();
            env.SetACDStatus(device, AG_READY);
            return;
        }
        case rctQueueCall:
        case rctRedirectedCall: FinishDeliveredCall(call, callType, "TICDQueue.CallFinished", false); return;
        default: return;
    }
}

void TICDQueue::WrapupExpiry(TTimerEventQueueItem& event)
{
    AgentWrapupExpiry(event, {"TICDQueue", "AgentCallWrapupExpiry"}, {"TICDQueue", "ACWE"});
}

void TICDQueue::CompletionExpiry(TTimerEventQueueItem* event)
{
    AgentCompletionExpiry(event, "TICDQueue.CompletionExpiry");
}

}  // namespace server
