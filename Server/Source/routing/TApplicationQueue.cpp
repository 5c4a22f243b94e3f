/*
 * Serves a queue whose calls are taken by a connected application client. A pass applies the
 * redirection rules in a fixed order, and between them either offers the waiting calls to the
 * client or, with no client connected, sends them to the no-agent destination. An offer moves a
 * call from rpAwaitingAllocation to rpSystemAllocation, so later passes do not offer it again
 * until ResetOfferedCalls turns it back. The three methods share the call list and take the
 * queue's lock.
 */
#include "Server/Source/routing/TApplicationQueue.h"

#include <mutex>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "common/platform/FireEvent.h"

namespace server {

void TApplicationQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    // Builds a filter for RedirectWaiting that accepts the call it is given; the trace line is a
    // side effect.
    auto lineFor = [&](const char* a, const char* c) {
        return [&env, trace, a, c, this](const TICDCallItem* call) {
            if (trace) env.TraceRouter(TraceFields({a, "ApplicationQueue", c, CallField(call), CallIndexField(call), QN(), QD()}));
            return true;
        };
    };
    if (OutOfServiceDestination.IsConfigured())
        RedirectWaiting(OutOfServiceDestination, rsrOutOfService, 0, lineFor("OutOfService", "Flag Set"));
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0) {
        const common::TDateTime limit(env.Now().Value - OverflowDelay * TICDQueue::kMaxWaitDaysPerSecond);
        auto line = lineFor("Overflow", "Overflow_Max_Wait");
        // The limit is tested before the trace, so only calls that waited too long are logged.
        // With a delay of 30 at 12:01:00, calls queued before 12:00:30 go.
        RedirectWaiting(MaxWaitDestination, rsrOflowMaxWait, 0,
                        [&](const TICDCallItem* call) { return call->QueuedTime < limit && line(call); });
    }
    // The accept thread clears the flag under the connection's lock.
    if (ApplicationConnection && ApplicationConnection->ConnectedUnderLock()) {
        for (TICDCallItem* call : Calls) {
            if (call->RouteProcess != rpAwaitingAllocation || call->Purge) continue;
            if (trace)
                env.TraceRouter(TraceFields({"Processing", "ApplicationQueue", CallField(call), CallIndexField(call), QN(), QD()}));
            ++TransactionSequence;
            // The call keeps the same number that goes out with its offer.
            call->CallInfoCode = TransactionSequence;
            common::FireEvent(env.OnCallInfoEvent, ApplicationConnection, static_cast<TBaseQueue*>(this),
                              call->InboundInfo.get(), 0, 0, TransactionSequence, env.Now());
            call->RouteProcess = rpSystemAllocation;
        }
    } else if (NoAgentDestination.IsConfigured()) {
        RedirectWaiting(NoAgentDestination, rsrOflowNoVoice, 0, lineFor("Overflow", "No Application Available"));
    }
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0)
        RedirectWaiting(MaxLimitDestination, rsrOflowMaxLimit, static_cast<size_t>(MaxCallThreshold),
                        lineFor("Overflow", "Overflow_Limit Exceeded"));
}

void TApplicationQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    if (call->Purge) {
        if (trace) env.TraceRouter(TraceFields({"TApplicationQueue", "QOP", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({"TApplicationQueue", "QOP", CallField(call), CallIndexField(call)}));
    // Set before the stored route runs, because RouteDestinationCallOffline puts its own state
    // over it for a queue or device.
    call->RouteProcess = rpSystemAllocation;
    if (call->RedirectionAssignment == raeOffline) {
        if (trace) env.TraceRouter(TraceFields({"TApplicationQueue", "QOP.raeOffline", CallField(call), CallIndexField(call)}));
        RouteDestinationCallOffline(call);
    }
}

void TApplicationQueue::ResetOfferedCalls()
{
    std::scoped_lock guard(Mutex());
    if (!ApplicationConnection) return;
    // Purged calls stay as they are; the others get a new number at their next offer.
    for (TICDCallItem* call : Calls)
        if (call->RouteProcess == rpSystemAllocation && !call->Purge) call->RouteProcess = rpAwaitingAllocation;
}

}  // namespace server
