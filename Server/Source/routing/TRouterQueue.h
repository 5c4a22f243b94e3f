// TRouterQueue: a call queue that sends every call on to one configured
// destination. Owned by the environment's TQueueList; owns its destination.
// Routing thread under the routing lock; the queue's lock around a pass and
// offline processing.
#pragma once

#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"

namespace server {

class TRouterQueue : public TBaseQueue {
public:
    TRouterQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtRouter) {}

    const char* ClassName() const override { return "TRouterQueue"; }

    TRouteDestination Destination;

    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override
    {
        RouteWithQueueMessage(destination, call, outcome, reason);
    }
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
};

}  // namespace server
