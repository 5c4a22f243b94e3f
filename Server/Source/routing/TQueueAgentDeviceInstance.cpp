/*
 * Fills a flat snapshot of one agent's membership from a list node, from an agent queue with its
 * own device, or from another snapshot. Numbers and flags are copied, while queue, node, device
 * and client stay plain pointers that the snapshot neither owns nor keeps alive.
 */
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"

namespace server {

TAgentInstanceOwner TQueueAgentDeviceInstance::Create()
{
    return TAgentInstanceOwner(new TQueueAgentDeviceInstance(), &TQueueAgentDeviceInstance::Free);
}

void TQueueAgentDeviceInstance::SetFromNode(const TQueueAgentDeviceNode* node)
{
    if (!node) return;
    Queue = node->Queue;
    Node = const_cast<TQueueAgentDeviceNode*>(node);
    Device = node->Device;
    // Both times are read once here, so a later change at the node does not reach this instance.
    WrapUpTime = node->GetWrapUpTime();
    CompletionTime = node->GetCompletionTime();
    ICDFlag = node->Device ? node->Device->ICDFlag : true;
    Client = node->Client;
    RealtimeItem = node->RealtimeItem;
}

void TQueueAgentDeviceInstance::SetFromAgentQueue(TBaseQueue* agentQueue, TDeviceQueueItem* ownDevice)
{
    Queue = agentQueue;
    Node = nullptr;
    Device = ownDevice;
    WrapUpTime = 0;
    CompletionTime = 0;
    ICDFlag = ownDevice ? ownDevice->ICDFlag : true;
    Client = ownDevice ? ownDevice->LogonClient : nullptr;
    // With no node to ask, the realtime item comes from the instance the device already holds, and
    // is null without one.
    RealtimeItem = (ownDevice && ownDevice->AgentInstance) ? ownDevice->AgentInstance->RealtimeItem : nullptr;
}

void TQueueAgentDeviceInstance::CopyFrom(const TQueueAgentDeviceInstance* other)
{
    if (!other) return;
    Queue = other->Queue;
    Node = other->Node;
    Device = other->Device;
    WrapUpTime = other->WrapUpTime;
    CompletionTime = other->CompletionTime;
    ICDFlag = other->ICDFlag;
    Client = other->Client;
    RealtimeItem = other->RealtimeItem;
}

std::string TQueueAgentDeviceInstance::GetDeviceNumber() const { return Device ? Device->Number() : std::string(); }

int32_t TQueueAgentDeviceInstance::GetSkillLevel() const { return Node ? Node->SkillLevel : 9; }

}  // namespace server
