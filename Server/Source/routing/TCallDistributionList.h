// TCallDistributionList: the agent nodes already offered a call, which the
// agent selection skips. Refers to the nodes only. Routing thread only.
#pragma once

#include <algorithm>
#include <vector>

namespace server {

class TQueueAgentDeviceNode;

class TCallDistributionList {
public:
    // A nil node is not added.
    void AddAgentNodeToList(TQueueAgentDeviceNode* node)
    {
        if (node) nodes_.push_back(node);
    }
    bool Contains(const TQueueAgentDeviceNode* node) const
    {
        return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
    }
    // Appends every entry of the other list, duplicates kept.
    void AddFrom(const TCallDistributionList& other) { nodes_.insert(nodes_.end(), other.nodes_.begin(), other.nodes_.end()); }
    int Count() const { return static_cast<int>(nodes_.size()); }
    void Clear() { nodes_.clear(); }

private:
    std::vector<TQueueAgentDeviceNode*> nodes_;
};

}  // namespace server
