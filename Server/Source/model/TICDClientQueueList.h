// TICDClientQueueList: the queues a client connection monitors, keyed by the
// queue reference; owns its items and locks itself (thread-safe). Made for
// one connection when it first monitors a queue (the items name their
// owner). Fires no events.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/model/CommonModel.h"

namespace server {

class TICDAgentSkill;
class TICDClientConn;
class TICDQueueDetails;
class TQueueAgentDeviceNode;

// One monitored queue of a connection. Queue and Skill are filled by the
// queue monitoring of the client sessions; AgentNode is the agent's entry in
// the routing queue once it has joined. None of them is owned.
struct TICDClientQueueItem {
    TICDClientQueueItem(uint8_t status, TICDClientConn* owner) : Status(status), Owner(owner) {}

    TICDQueueDetails* Queue = nullptr;
    TICDAgentSkill* Skill = nullptr;
    uint8_t Status = 0;  // 1: the agent takes the queue's calls
    TQueueAgentDeviceNode* AgentNode = nullptr;
    TICDClientConn* Owner = nullptr;
};

class TICDClientQueueList : public TGenericObjectList<TICDClientQueueItem, TOwnership::Owns> {
public:
    TICDClientQueueList() : TGenericObjectList<TICDClientQueueItem, TOwnership::Owns>(true) {}

    // The item stored under the key, else nullptr.
    TICDClientQueueItem* FindItem(std::string_view key) const { return FindObject(key); }
};

}  // namespace server
