/*
 * Moves calls out of a queue whose operators fetch their own work, and records the start and end
 * of an operator's call. ProcessQueue runs its rules in order: closed queue, host queue, no
 * operators, longest wait, call limit. HostDestination answers the host rule for one call at a
 * time. AssignAgentCall stores the operator's device instance on the call, and CallFinished reads
 * it back to report the end and make the device ready, so an agent call must be assigned before it
 * is finished.
 */
#include "Server/Source/routing/TServiceQueue.h"

#include <mutex>

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/AgentCallAssignment.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

TServiceQueue::TServiceQueue(TQueueList* owner, std::string_view reference)
    : TOverflowQueue(owner, reference, qtService)
{
}

TServiceQueue::~TServiceQueue() = default;

TCallRedirectionMode TServiceQueue::GetRedirectionMode() const
{
    return ConfiguredRedirectionMode(&TICDCfgDetails::OperatorRedirectionMode, crmDeflect);
}

// The returned pointer refers to a member of the host queue, which keeps ownership. Callers must
// test the result and not `host`: a host that still has agents, or is of another type, is set
// while the result is nullptr. The destination may also be unconfigured.
TRouteDestination* TServiceQueue::HostDestination(const TICDCallItem* call, TBaseQueue*& host) const
{
    host = nullptr;
    const std::string reference = call->InboundInfo ? call->InboundInfo->HostQueueRef : std::string();
    if (reference.empty()) return nullptr;
    host = FindConfiguredQueue(reference);
    if (!host) return nullptr;
    // QueueType decides the static_cast, so it must match the object's real class.
    if (host->QueueType == qtICD) {
        auto* icd = static_cast<TICDQueue*>(host);
        return icd->Agents.AvailableCount.load() == 0 ? &icd->NoServiceAgentDestination : nullptr;
    }
    if (host->QueueType == qtConsole) {
        auto* console = static_cast<TConsoleQueue*>(host);
        return console->Operators.AvailableCount.load() == 0 ? &console->NoServiceAgentDestination : nullptr;
    }
    return nullptr;
}

void TServiceQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    auto line = [&](const char* a, const char* b, const char* c) {
        if (trace) env.TraceRouter(TraceFields({a, b, c, QN(), QD()}));
    };
    auto all = [](const TICDCallItem*) { return true; };
    if (OutOfServiceDestination.IsConfigured()) {
        // Traced once a pass for the whole rule, even when no call is waiting.
        line("OutOfService", "ServiceQueue", "Flag Set");
        RedirectWaiting(OutOfServiceDestination, rsrOutOfService, 0, all);
    }
    if (OutOfHours && OutOfHoursDestination.IsConfigured()) {
        line("OutOfHours", "ServiceQueue", "Flag Set");
        RedirectWaiting(OutOfHoursDestination, rsrOutOfHours, 0, all);
    }
    // The host queue rule.
    size_t i = 0;
    // The index advances by hand because routing can take the current call out of Calls. With A,
    // B, C and B moved away from index 1, C now stands at 1 and must be looked at before the index
    // grows.
    while (i < Calls.size()) {
        TICDCallItem* call = Calls[i];
        if (call->RouteProcess != rpAwaitingAllocation || call->Purge || call->DeleteQueuedDataPending) {
            ++i;
            continue;
        }
        TBaseQueue* host = nullptr;
        TRouteDestination* destination = HostDestination(call, host);
        if (destination) {
            // A non-telephony item takes this branch whether or not the host's destination is
            // configured; a telephone call needs a configured one, else it stays for the rules
            // below.
            if (call->CallMedia != mptTelephony) {
                env.DQDCP(this, call);
            } else if (destination->IsConfigured()) {
                if (trace)
                    env.TraceRouter(TraceFields({"Overflow", "ServiceQueue.Host.NoAgentService", CallField(call), CallIndexField(call),
                                                 "HostQueue:" + host->QueueRef + ":" + host->QueueName}));
                // Starting as pending means the call counts as moved only if the routing says so.
                TRouteOutcome outcome = rdoOfflinePending;
                RouteDestinationCall(*destination, call, outcome, rsrOflowNoAgents);
                // The index is kept only when the call has really left its place. If it were
                // reported moved but still stood at i, repeating the same index could loop
                // forever. The size test comes first because the removed call may have been the
                // last.
                if (outcome == rdoMoved && (i >= Calls.size() || Calls[i] != call)) continue;
            }
        } else if (call->InboundInfo && call->InboundInfo->HostQueueRef.empty() && call->CallMedia != mptTelephony &&
                   !call->InboundInfo->DestinationAgentRef.empty() &&
                   Operators.IndexOfAgent(call->InboundInfo->DestinationAgentRef) == -1) {
            // Reached by a data item that names no host queue but does name an agent, when that
            // agent is not among this queue's operators.
            if (trace)
                env.TraceRouter(TraceFields({"Overflow", "ServiceQueue.Default.Data.NoAgentService", CallField(call), CallIndexField(call)}));
            env.DQDCP(this, call);
        }
        ++i;
    }
    if (Operators.AvailableCount.load() == 0 && NoAgentDestination.IsConfigured()) {
        RedirectWaiting(NoAgentDestination, rsrOflowNoAgents, 0, [&](const TICDCallItem* call) {
            if (trace)
                env.TraceRouter(TraceFields({"Overflow", "ServiceQueue", "No Operators Available", CallField(call), CallIndexField(call),
                                             QueueRef}));
            return true;
        });
    }
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0) {
        const common::TDateTime limit(env.Now().Value - OverflowDelay * TICDQueue::kMaxWaitDaysPerSecond);
        RedirectWaiting(MaxWaitDestination, rsrOflowMaxWait, 0, [&](const TICDCallItem* call) {
            // Strictly older than the limit: with a delay of 60, a call queued at the limit itself
            // waits for a later pass.
            if (!(call->QueuedTime < limit)) return false;
            line("Overflow", "ServiceQueue", "Overflow_Max_Wait");
            return true;
        });
    }
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0) {
        RedirectWaiting(MaxLimitDestination, rsrOflowMaxLimit, static_cast<size_t>(MaxCallThreshold), [&](const TICDCallItem*) {
            line("Overflow", "ServiceQueue", "Overflow_Limit Exceeded");
            return true;
        });
    }
}

// Changes no call state, and tests for a null call before reading Purge.
void TServiceQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    if (env.RouterTraceOn())
        env.TraceRouter(call && call->Purge ? TraceFields({"TServiceQueue.QOP", "Purged", CallField(call), CallIndexField(call)})
                                            : TraceFields({"TServiceQueue.QOP", CallField(call), CallIndexField(call)}));
}

// The call and the node must not be null. An exception is traced and goes no further, so the
// caller gets no sign of it and the call keeps the fields set up to then.
void TServiceQueue::AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node)
{
    TICDEnvironment& env = Environment();
    // Tells the trace how far the assignment came: an exception out of ProcessSystemCall, for
    // instance, is reported with step 4.
    int32_t step = 1;
    try {
        if (env.RouterTraceOn()) env.TraceRouter(TraceFields({"TServiceQueue.AAC", CallField(call), CallIndexField(call)}));
        TDeviceQueueItem* device = node->Device;
        call->RouteProcess = rpSystemAllocation;
        call->AgentAssign = aatActive;
        call->AgentDevice = AgentInstanceFor(node);
        step = 3;  // only the status change in it can fail
        DeviceTakesAgentCall(env, device, call, true);
        step = 4;
        // Comes last, when the call already carries its state and its device instance.
        env.Queues().ProcessSystemCall(call);
    } catch (...) {
        TraceAssignmentException(env, "TSRVQ.AAC", step);
    }
}

void TServiceQueue::CallFinished(TICDCallItem* call, TRouteCallType callType)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    // Other call types leave here, so the operator's status is not touched by this method for
    // them.
    if (callType != rctAgentCall) {
        FinishDeliveredCall(call, callType, "TServiceQueue.CallFinished", false);
        return;
    }
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    // Stays null when the call has no device instance; the event and the status change below are
    // then still issued, with null pointers.
    TDeviceQueueItem* device = instance ? instance->Device : nullptr;
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TServiceQueue.CallFinished", "rctAgentCall", CallField(call), CallIndexField(call)}));
    // A service call ends without wrap-up: the operator is ready at once.
    common::FireEvent(env.OnAgentCallStateEvent, &env, instance, static_cast<int32_t>(call->CallMedia),
                      call->InboundInfo.get(), static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
    env.SetACDStatus(device, AG_READY);
}

}  // namespace server
