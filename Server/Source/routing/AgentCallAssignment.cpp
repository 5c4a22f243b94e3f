/*
 * Carries one agent assignment in three steps that build on each other: an instance is made from
 * the queue's node, moved into the call, and the device is then linked to that call. The same
 * active flag has to go to the last two steps, or call and device would disagree about whether the
 * route runs or waits.
 */
#include "Server/Source/routing/AgentCallAssignment.h"

#include <string>
#include <utility>

#include "common/ExceptionText.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"

namespace server {

TAgentInstanceOwner AgentInstanceFor(const TQueueAgentDeviceNode* node)
{
    auto instance = TQueueAgentDeviceInstance::Create();
    instance->SetFromNode(node);
    return instance;
}

void AllocateAgentCall(TICDCallItem* call, TAgentInstanceOwner instance, bool active)
{
    // Both fields follow the one flag, so offline allocation always pairs with offline assignment
    // here.
    call->RouteProcess = active ? rpSystemAllocation : rpCallRouteOffline;
    call->AgentAssign = active ? aatActive : aatOffline;
    call->AgentDevice = std::move(instance);
}

void DeviceTakesAgentCall(TICDEnvironment& env, TDeviceQueueItem* device, TICDCallItem* call, bool active)
{
    // Only a call delivered at once marks the device's call assigned.
    if (active) device->AgentCallAssigned = true;
    device->LastCallMedia = call->CallMedia;
    device->AgentCall = call;
    env.SetACDStatus(device, AG_PROCESSING);
    call->RouteStatus = active ? rsInitial : rsPrepare;
}

void TraceAssignmentException(TICDEnvironment& env, const char* tag, int32_t step)
{
    // Leaves before any text is built when tracing is off. With debug step 17 and step 3 the third
    // line ends in "FDC:17","DC:3".
    if (!env.RouterTraceOn()) return;
    const std::string dots(52, '.');
    env.TraceRouter(TraceFields({dots}));
    env.TraceRouter(TraceFields({tag, "E:" + common::CurrentExceptionText()}));
    env.TraceRouter(TraceFields({tag, "Ex:", "FDC:" + std::to_string(env.DebugStep.load()), "DC:" + std::to_string(step)}));
    env.TraceRouter(TraceFields({dots}));
}

}  // namespace server
