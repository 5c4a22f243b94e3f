// The steps every queue kind takes when it gives a waiting call to an
// agent's (or operator's) device: the device's instance is made from its
// node in the queue's list, the call is allocated with it, and the device
// takes the call and goes to AG_PROCESSING. A call whose voice step still
// runs is allocated offline (rpCallRouteOffline) and its route waits
// (rsPrepare); any other is allocated at once (rpSystemAllocation) and its
// route starts (rsInitial).
//
// Routing thread under the routing lock, inside the queue's own assignment.
#pragma once

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

class TDeviceQueueItem;
class TICDEnvironment;
class TQueueAgentDeviceNode;

TAgentInstanceOwner AgentInstanceFor(const TQueueAgentDeviceNode* node);
void AllocateAgentCall(TICDCallItem* call, TAgentInstanceOwner instance, bool active);
void DeviceTakesAgentCall(TICDEnvironment& env, TDeviceQueueItem* device, TICDCallItem* call, bool active);
// A failed assignment, traced between two rows of dots: the message, then
// the environment's debug step ("FDC:") and the assignment's own ("DC:").
void TraceAssignmentException(TICDEnvironment& env, const char* tag, int32_t step);

}  // namespace server
