// TOverflowQueue: what the queues with business hours and overflow rules
// share (the script queue, the service queue and the staffed queues): the
// out-of-service and out-of-hours state with the business-hours breaks, the
// call limits and the overflow destinations their passes read. Each kind
// keeps its own pass, its own further destinations and who answers.
//
// Owns its destinations and its out-of-hours object. Routing thread under
// the routing lock, as TBaseQueue.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TOutOfHoursObject.h"

namespace server {

class TOverflowQueue : public TBaseQueue {
public:
    TOverflowQueue(TQueueList* owner, std::string_view reference, TQueueType type);
    ~TOverflowQueue() override;

    TRouteDestination OutOfServiceDestination;
    bool OutOfHours = false;
    TRouteDestination OutOfHoursDestination;
    std::unique_ptr<TOutOfHoursObject> OutOfHoursObject;
    int32_t MaxCallThreshold = 0;
    int32_t OverflowDelay = 0;  // seconds
    TRouteDestination MaxWaitDestination;
    TRouteDestination MaxLimitDestination;
    TRouteDestination NoAgentDestination;

    void SetOutOfHours(bool on, const TRouteDestination& destination) override;
};

}  // namespace server
