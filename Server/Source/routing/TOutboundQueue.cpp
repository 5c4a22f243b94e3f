/*
 * Gives the outbound queue its wrap-up and completion times, its trace line and its timer
 * expiries; the expiry work itself goes to AgentWrapupExpiry and AgentCompletionExpiry, called
 * with this class's own labels.
 */
#include "Server/Source/routing/TOutboundQueue.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

int32_t TOutboundQueue::GetAgentWrapUpTime() const
{
    // 0 stands for unset, so a queue cannot ask for no wrap-up this way: it gets the environment's
    // default.
    return DefAgentWrapUpTime != 0 ? DefAgentWrapUpTime : Environment().DefaultAgentWrapUpTime;
}

int32_t TOutboundQueue::GetAgentCompletionTime() const
{
    return DefAgentCompletionTime != 0 ? DefAgentCompletionTime : Environment().DefaultAgentCompletionTime;
}

void TOutboundQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    if (!env.RouterTraceOn()) return;
    // A null call takes the second form, as Purge is read only after the null test.
    env.TraceRouter(call && call->Purge ? TraceFields({"TOutboundQueue.QOP", "Purged", CallField(call), CallIndexField(call)})
                                        : TraceFields({"TOutboundQueue.QOP", CallField(call), CallIndexField(call)}));
}

void TOutboundQueue::WrapupExpiry(TTimerEventQueueItem& event)
{
    AgentWrapupExpiry(event, {"TOutboundQueue.WrapupExpiry", nullptr}, {"TOutboundQueue.WrapupExpiry", nullptr});
}

void TOutboundQueue::CompletionExpiry(TTimerEventQueueItem* event)
{
    AgentCompletionExpiry(event, "TOutboundQueue.CompletionExpiry");
}

}  // namespace server
