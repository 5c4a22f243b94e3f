// TQueueConsoleDeviceList: the operators of a console (or service) queue:
// one node per device, in the order they were added, with the count of
// operators that are active in the queue and whose device is ready.
//
// Owns its nodes. Its lock guards the count and the agent search; the find,
// add and remove operations take no lock (their callers hold the routing
// lock). Lock order: routing lock, queue lock, realtime lock, this list's
// lock (the statistics runs read it inside the realtime lock), so no agent
// event is raised while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"

namespace server {

class TBaseQueue;

class TQueueConsoleDeviceList {
public:
    explicit TQueueConsoleDeviceList(TBaseQueue* queue) : Queue(queue) {}
    ~TQueueConsoleDeviceList() { Clear(); }
    TQueueConsoleDeviceList(const TQueueConsoleDeviceList&) = delete;
    TQueueConsoleDeviceList& operator=(const TQueueConsoleDeviceList&) = delete;

    TBaseQueue* const Queue;
    std::atomic<int32_t> AvailableCount{0};

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    TAgentListMutex& Mutex() { return lock_; }

    // The index of the first node of that device number; -1 when none.
    int32_t IndexOfDevice(std::string_view deviceNumber) const;
    TQueueAgentDeviceNode* FindDevice(std::string_view deviceNumber) const;
    // The existing node, else a new one appended.
    TQueueAgentDeviceNode* AddAgent(std::string_view deviceNumber);
    // Frees the device's node; false when there is none.
    bool RemoveAgent(std::string_view deviceNumber);
    // Under the lock: the first node whose device's logged-on client's
    // agent record has that reference; -1 when none.
    int32_t IndexOfAgent(std::string_view agentReference);
    // Under the lock: active nodes whose device is ready.
    void RecountAvailable();
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(nodes_.size()); }
    TQueueAgentDeviceNode* Items(int32_t index) const { return nodes_[static_cast<size_t>(index)].get(); }

private:
    TAgentListMutex lock_;
    std::vector<std::unique_ptr<TQueueAgentDeviceNode>> nodes_;
};

// The operator list of a console or service queue; nullptr for other kinds.
TQueueConsoleDeviceList* OperatorListOf(TBaseQueue* queue);

}  // namespace server
