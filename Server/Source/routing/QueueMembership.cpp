#include "Server/Source/routing/QueueMembership.h"

#include <string>

#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"

namespace server {

void* LeaveRoutingQueue(TQueueAgentDeviceNode* node)
{
    if (node == nullptr) return nullptr;
    TBaseQueue* queue = node->Queue;
    void* item = node->RealtimeItem;
    const std::string number = node->GetDeviceNumber();
    const auto leave = [&](auto& members) {
        queue->Lock();
        members.Lock();
        node->SetActive(false);
        if (item != nullptr) static_cast<TRealtimeQueueAgentHandlingItem*>(item)->Queue_Active = false;
        members.RemoveAgent(number);
        members.Unlock();
        queue->Unlock();
    };
    if (queue->QueueType == qtICD) leave(static_cast<TICDQueue*>(queue)->Agents);
    else if (queue->QueueType == qtConsole) leave(static_cast<TConsoleQueue*>(queue)->Operators);
    return item;
}

}  // namespace server
