// TCallOrderList: the waiting calls of the ICD queues in one global routing
// order, rebuilt every pass by the call-priority routing modes. Refers to
// the calls only. Routing thread under the routing lock; fires no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace server {

class TICDCallItem;

class TCallOrderList {
public:
    virtual ~TCallOrderList() = default;
    // Ordered insertions: by the time the call joined its queue; by the
    // call's priority (lower first), then that time.
    virtual void AddByQueueTime(TICDCallItem* call) = 0;
    virtual void AddByPriority(TICDCallItem* call) = 0;
    void Clear() { calls_.clear(); }
    int32_t Count() const { return static_cast<int32_t>(calls_.size()); }
    TICDCallItem* Item(int32_t index) const { return calls_.at(static_cast<size_t>(index)); }

protected:
    std::vector<TICDCallItem*> calls_;
};

}  // namespace server
