// TQueueDistributionList: the distribution groups of an ICD queue's agent
// list, one per skill level present, in ascending level. A group names the
// first and the last node of its level's run in the agent list and the node
// last chosen in it under circular-by-priority distribution.
//
// Owned by its agent list and guarded by the list's lock; fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace server {

class TQueueAgentDeviceNode;

struct TQueueDistributionGroup {
    int32_t Level = 0;
    TQueueAgentDeviceNode* First = nullptr;
    TQueueAgentDeviceNode* Last = nullptr;
    TQueueAgentDeviceNode* Current = nullptr;
};

class TQueueDistributionList {
public:
    // Enters the node (already at its place in the agent list) into the
    // group of its level, creating the group at its place when absent.
    void AddNode(TQueueAgentDeviceNode* node);
    // Takes the node (still linked in the agent list) out of its group; a
    // group left with no First, Last and Current is freed.
    void RemoveNode(TQueueAgentDeviceNode* node);
    void Clear() { groups_.clear(); }

    int32_t Count() const { return static_cast<int32_t>(groups_.size()); }
    TQueueDistributionGroup& Group(int32_t index) const { return *groups_.at(static_cast<size_t>(index)); }
    // The group of the level, or nullptr.
    TQueueDistributionGroup* FindGroup(int32_t level) const;

private:
    std::vector<std::unique_ptr<TQueueDistributionGroup>> groups_;
};

}  // namespace server
