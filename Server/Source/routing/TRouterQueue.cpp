/*
 * Sends the waiting calls of a router queue on to its one Destination, and completes the offline
 * step of a single call. Both methods hold the queue's lock while they work on calls.
 */
#include "Server/Source/routing/TRouterQueue.h"

#include <mutex>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void TRouterQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    RedirectWaiting(Destination, rsrAutomatic, 0, [&](const TICDCallItem* call) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"Redirecting", "TICDRouter", CallField(call), CallIndexField(call), QN(), QD()}));
        return true;
    });
}

void TRouterQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    // Only a call that is not being purged and still stands at rpCallRouteOffline may go on;
    // others are left unchanged.
    if (call->Purge || call->RouteProcess != rpCallRouteOffline) {
        if (trace)
            env.TraceRouter(TraceFields({"TRouterQueue", "QOP.Invalid", CallField(call), CallIndexField(call),
                                         "RP:" + std::to_string(call->RouteProcess)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({"TRouterQueue", "QOP", CallField(call), CallIndexField(call)}));
    // The state moves on before the call is routed, so a repeated request for the same step fails
    // the check above. Without raeOffline this change is the only effect.
    call->RouteProcess = rpAwaitingAllocation;
    if (call->RedirectionAssignment == raeOffline) {
        if (trace) env.TraceRouter(TraceFields({"TRouterQueue", "QOP.raeOffline", CallField(call), CallIndexField(call)}));
        RouteDestinationCallOffline(call);
    }
}

}  // namespace server
