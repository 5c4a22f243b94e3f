// LeaveRoutingQueue: an agent device's membership of one routing queue ends
// (a logout, or a skill taken from a logged-on agent): the node turns
// inactive, its realtime item stops counting the agent as active in the
// queue, and the device leaves the queue's agent (ICD) or operator (console)
// list, which frees the node. Other queue kinds keep no such list: nothing
// changes there.
//
// Takes the queue's own lock, then the list's; the caller holds neither and
// holds no realtime lock (the routing thread takes that inside a queue's).
#pragma once

namespace server {

class TQueueAgentDeviceNode;

// The node's realtime item (not owned; nullptr when none), for the caller
// to close. The node is freed for ICD and console queues: the caller drops
// every pointer to it.
void* LeaveRoutingQueue(TQueueAgentDeviceNode* node);

}  // namespace server
