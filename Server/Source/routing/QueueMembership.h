// LeaveRoutingQueue: an agent device's membership of one routing queue ends
// (a logout, or a skill taken from a logged-on agent): the node turns
// inactive, its realtime item stops counting the agent as active in the
// queue, and the device leaves the queue's agent (ICD) or operator (console,
// service) list, which frees the node. Other queue kinds keep no such list:
// nothing changes there.
//
// JoinApplicationQueue / LeaveApplicationQueue: an application session
// becomes, or stops being, the one connection an application queue offers
// its calls to; the leave gives the calls offered to it back to the queue.
// Both take the queue's own lock; other queue kinds are left alone.
//
// Takes the queue's own lock, then the list's; the caller holds neither and
// holds no realtime lock (the routing thread takes that inside a queue's).
#pragma once

namespace server {

class TBaseQueue;
class TICDClientConn;
class TQueueAgentDeviceNode;

// The node's realtime item (not owned; nullptr when none), for the caller
// to close under the realtime lock once this has let the queue's lock go
// (a routing pass takes the realtime lock inside a queue's lock, never the
// reverse). The node is freed for ICD and console queues: the caller drops
// every pointer to it.
void* LeaveRoutingQueue(TQueueAgentDeviceNode* node);

void JoinApplicationQueue(TBaseQueue* queue, TICDClientConn* connection);
// Only while `connection` is the queue's application connection.
void LeaveApplicationQueue(TBaseQueue* queue, TICDClientConn* connection);

}  // namespace server
