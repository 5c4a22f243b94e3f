// TOutboundQueue: the queue of agents' outbound work. It routes nothing
// itself; after an agent's call it runs the agent's wrap-up and completion
// times as an ICD queue does.
//
// Owned by the environment's TQueueList. Routing thread under the routing
// lock; the queue's lock around its (empty) pass.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"

namespace server {

class TOutboundQueue : public TBaseQueue {
public:
    TOutboundQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtOutbound) {}

    const char* ClassName() const override { return "TOutboundQueue"; }

    int32_t DefAgentWrapUpTime = 0;      // milliseconds; 0: the environment's default
    int32_t DefAgentCompletionTime = 0;  // milliseconds; 0: the environment's default

    int32_t GetAgentWrapUpTime() const override;
    int32_t GetAgentCompletionTime() const override;
    void ProcessQueue() override { std::scoped_lock guard(Mutex()); }
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void WrapupExpiry(TTimerEventQueueItem& event) override;
    void CompletionExpiry(TTimerEventQueueItem* event) override;
};

}  // namespace server
