// The routing engine's queue object, the base of all its queue classes.
//
// Only the seed of the routing engine's queues: the data model refers to a
// queue's routing object (a queue record's RoutingQueue, an agent record's
// PersonalQueue) without reading or changing it. The routing engine sets and
// clears those references and gives this class its content.
#pragma once

namespace server {

class TBaseQueue;

}  // namespace server
