/*
 * Ends an agent's membership of a queue and switches the connection an application queue serves.
 * Each function first looks at QueueType, because the static casts that follow are valid only for
 * the matching kind.
 */
#include "Server/Source/routing/QueueMembership.h"

#include <string>

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server {

void* LeaveRoutingQueue(TQueueAgentDeviceNode* node)
{
    if (node == nullptr) return nullptr;
    // Queue, item and number are read up front: RemoveAgent may free the node, so nothing may be
    // read through it afterwards.
    TBaseQueue* queue = node->Queue;
    void* item = node->RealtimeItem;
    const std::string number = node->GetDeviceNumber();
    // Works for each member list type. The node turns inactive while both locks are held, so no
    // other holder of them sees it half removed.
    const auto leave = [&](auto& members) {
        TLockHold queueHold(*queue);
        TLockHold membersHold(members);
        node->SetActive(false);
        members.RemoveAgent(number);
    };
    if (queue->QueueType == qtICD) leave(static_cast<TICDQueue*>(queue)->Agents);
    else if (queue->QueueType == qtConsole) leave(static_cast<TConsoleQueue*>(queue)->Operators);
    else if (queue->QueueType == qtService) leave(static_cast<TServiceQueue*>(queue)->Operators);
    return item;
}

void JoinApplicationQueue(TBaseQueue* queue, TICDClientConn* connection)
{
    if (queue == nullptr || queue->QueueType != qtApplication) return;
    auto* application = static_cast<TApplicationQueue*>(queue);
    std::scoped_lock guard(application->Mutex());
    application->ApplicationConnection = connection;
    // Each joining connection starts its transaction numbering from zero.
    application->TransactionSequence = 0;
}

void LeaveApplicationQueue(TBaseQueue* queue, TICDClientConn* connection)
{
    if (queue == nullptr || queue->QueueType != qtApplication) return;
    auto* application = static_cast<TApplicationQueue*>(queue);
    // One hold of the queue's lock: the routing thread's next pass neither
    // offers to the leaving connection nor misses a call given back.
    std::scoped_lock guard(application->Mutex());
    // A late leave from a replaced connection must not cut off its successor.
    if (application->ApplicationConnection != connection) return;
    // Offers are taken back before the connection is cleared.
    application->ResetOfferedCalls();
    application->ApplicationConnection = nullptr;
}

}  // namespace server
