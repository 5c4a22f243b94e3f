// TQueueAgentDeviceInstance: a flat copy of an agent's membership (queue,
// node, device, the queue's wrap-up and completion times, the device's ICD
// flag, the logon client and the realtime item) that a call given to the
// agent, or a device after such a call, keeps while the agent list changes.
//
// Owned by the call item or device item that holds it (TAgentInstanceOwner).
// Plain data; no lock, fires no events.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TICDClientConn;
class TQueueAgentDeviceNode;

class TQueueAgentDeviceInstance {
public:
    // A new instance in the owner form that call and device items hold.
    static TAgentInstanceOwner Create();
    static void Free(TQueueAgentDeviceInstance* instance) { delete instance; }

    TBaseQueue* Queue = nullptr;
    TQueueAgentDeviceNode* Node = nullptr;
    TDeviceQueueItem* Device = nullptr;
    int32_t WrapUpTime = 0;
    int32_t CompletionTime = 0;
    bool ICDFlag = true;
    TICDClientConn* Client = nullptr;
    void* RealtimeItem = nullptr;

    // From the membership; nil changes nothing.
    void SetFromNode(const TQueueAgentDeviceNode* node);
    // From an agent queue and its own device: no node, both times 0.
    void SetFromAgentQueue(TBaseQueue* agentQueue, TDeviceQueueItem* ownDevice);
    // All eight fields; nil changes nothing.
    void CopyFrom(const TQueueAgentDeviceInstance* other);
    std::string GetDeviceNumber() const;
    // The node's level, 9 without a node.
    int32_t GetSkillLevel() const;
};

}  // namespace server
