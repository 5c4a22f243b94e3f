// TQueueAgentDeviceNode: one agent device's membership of one queue: its
// skill level there, whether it is enabled, and the moment it joined (the
// second ordering key of an ICD queue's agent list).
//
// Owned by the queue's agent list (TQueueAgentDeviceList) or operator list;
// creating one makes the device a member of the queue, freeing it ends the
// membership (each with a recount of the queue's available agents). The
// device item itself belongs to the environment's device list and stays.
// Changed under the list's lock; fires no events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TDLList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TICDClientConn;
class TQueueAgentDeviceList;

class TQueueAgentDeviceNode : public common::TDLLNode {
public:
    static constexpr int32_t kInitialSkillLevel = 999999;

    // Finds (or creates) the device in the environment's device list and
    // makes it a member of the queue. `list`: the ICD agent list the node
    // will stand in (nullptr for other lists).
    TQueueAgentDeviceNode(TBaseQueue* queue, std::string_view deviceNumber, TQueueAgentDeviceList* list = nullptr);
    ~TQueueAgentDeviceNode() override;

    TBaseQueue* const Queue;
    TQueueAgentDeviceList* const List;
    bool Active = false;
    common::TDateTime OrderTime;
    TDeviceQueueItem* Device = nullptr;
    int32_t SkillLevel = kInitialSkillLevel;
    TICDClientConn* Client = nullptr;
    void* RealtimeItem = nullptr;  // the realtime queue-agent item; not owned

    // From the join until its client is sent the queue's waiting calls
    // (which the router does on its own turn, after the logon), the calls
    // of the queue its client has been told are waiting: that list leaves
    // them out, so that no queue entry reaches the client twice. Changed
    // under the list's lock.
    // Kept by the ICD agent list: the node's place in the list's order (a
    // number rising from head to tail) and in its set of members at
    // AG_READY (-1: not in it).
    uint64_t ListOrder = 0;
    int32_t ReadySlot = -1;

    bool AwaitsWaitingCalls = false;
    std::vector<int32_t> CallsShown;  // call identifiers

    // The join: the client has been told of no call yet.
    void AwaitWaitingCalls();
    // A call its client was told is waiting (`waiting`), or is no longer
    // waiting; kept only while the waiting calls are still to be sent.
    void NoteCallShown(int32_t callIdentifier, bool waiting);
    bool CallShown(int32_t callIdentifier) const;
    // The waiting calls were sent: no more are kept.
    void WaitingCallsSent();

    // Re-places the node in its ICD agent list for the new level (other
    // queue kinds: nothing). Takes the queue's lock, then the list's: a
    // caller that holds the list's lock must hold the queue's lock already.
    void SetSkillLevel(int32_t level);
    // Stores the flag; a change recounts the queue's available agents.
    void SetActive(bool active);
    // Active and the device can take a call now; a failing test is false.
    bool IsAvailable() const;

    TQueueAgentDeviceNode* NextNode() const { return static_cast<TQueueAgentDeviceNode*>(Next()); }
    TQueueAgentDeviceNode* PrevNode() const { return static_cast<TQueueAgentDeviceNode*>(Prev()); }
    TBaseQueue* GetQueue() const { return Queue; }
    std::string GetDeviceNumber() const;
    int32_t GetDeviceICDState() const;
    // The queue's own agent wrap-up (completion) time, else the system's
    // default; 0 for queue kinds without agent times.
    int32_t GetWrapUpTime() const;
    int32_t GetCompletionTime() const;
};

}  // namespace server
