// TCallOrderList: the waiting calls of the ICD queues in one global routing
// order, kept from pass to pass by the call-priority routing modes (calls
// that joined or changed key are inserted, calls that left are removed).
// Refers to the calls only and never reads an entry it removes. Routing
// thread under the routing lock; fires no events.
#pragma once

#include <cstddef>
#include <algorithm>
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
    // Removes every entry the test accepts; the others keep their order.
    template <class TTest>
    void RemoveIf(TTest test)
    {
        calls_.erase(std::remove_if(calls_.begin(), calls_.end(), test), calls_.end());
    }
    int32_t Count() const { return static_cast<int32_t>(calls_.size()); }
    TICDCallItem* Item(int32_t index) const { return calls_.at(static_cast<size_t>(index)); }

protected:
    std::vector<TICDCallItem*> calls_;
};

}  // namespace server
