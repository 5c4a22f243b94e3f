// TInlineEventQueueList: a plain list of routing events that a call item or a
// device keeps track of (detection events in flight, completion timers,
// pending camp-on triggers). It never owns them: clearing or destroying it
// only forgets them. Touched only on the routing thread under the routing lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace server {

class TTimerEventQueueItem;

class TInlineEventQueueList {
public:
    explicit TInlineEventQueueList(void* owner = nullptr) : Owner(owner) {}

    void* const Owner;  // the call item or device that keeps the list

    void Add(TTimerEventQueueItem* event) { events_.push_back(event); }
    bool Remove(TTimerEventQueueItem* event)
    {
        auto it = std::find(events_.begin(), events_.end(), event);
        if (it == events_.end()) return false;
        events_.erase(it);
        return true;
    }
    bool Contains(const TTimerEventQueueItem* event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    TTimerEventQueueItem* First() const { return events_.empty() ? nullptr : events_.front(); }
    size_t Count() const { return events_.size(); }
    bool IsEmpty() const { return events_.empty(); }
    void Clear() { events_.clear(); }

private:
    std::vector<TTimerEventQueueItem*> events_;
};

// Appends the event to the list; never raises.
void SafeListAdd(TInlineEventQueueList* list, TTimerEventQueueItem* event) noexcept;
// Removes the event from the list when present; never raises.
void SafeListRemove(TInlineEventQueueList* list, TTimerEventQueueItem* event) noexcept;

}  // namespace server
