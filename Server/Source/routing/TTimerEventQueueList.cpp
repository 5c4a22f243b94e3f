#include "Server/Source/routing/TTimerEventQueueList.h"

#include <algorithm>

namespace server {

size_t TTimerEventQueueList::InsertionIndex(common::TDateTime expiry) const
{
    if (events_.empty()) return events_.size();
    ptrdiff_t low = 0, high = static_cast<ptrdiff_t>(events_.size()) - 1, middle = 0;
    bool equal = false;
    while (low <= high) {
        middle = (low + high) / 2;
        common::TDateTime at = events_[static_cast<size_t>(middle)]->Expiry;
        if (expiry > at) low = middle + 1;
        else if (expiry < at) high = middle - 1;
        else {
            equal = true;
            break;
        }
    }
    if (equal || events_[static_cast<size_t>(middle)]->Expiry > expiry) return static_cast<size_t>(middle);
    return static_cast<size_t>(middle) + 1;  // past the last one: appended
}

void TTimerEventQueueList::AddEvent(std::unique_ptr<TTimerEventQueueItem> event)
{
    if (!event) return;
    std::scoped_lock guard(lock_);
    size_t at = InsertionIndex(event->Expiry);
    events_.insert(events_.begin() + static_cast<ptrdiff_t>(at), std::move(event));
}

std::unique_ptr<TTimerEventQueueItem> TTimerEventQueueList::PopDue(common::TDateTime now)
{
    std::scoped_lock guard(lock_);
    if (events_.empty() || events_.front()->Expiry > now) return nullptr;
    std::unique_ptr<TTimerEventQueueItem> first = std::move(events_.front());
    events_.erase(events_.begin());
    return first;
}

std::unique_ptr<TTimerEventQueueItem> TTimerEventQueueList::Remove(const TTimerEventQueueItem* event)
{
    if (!event) return nullptr;
    std::scoped_lock guard(lock_);
    auto it = std::find_if(events_.begin(), events_.end(), [event](const auto& e) { return e.get() == event; });
    if (it == events_.end()) return nullptr;
    std::unique_ptr<TTimerEventQueueItem> taken = std::move(*it);
    events_.erase(it);
    return taken;
}

bool TTimerEventQueueList::Contains(const TTimerEventQueueItem* event) const
{
    std::scoped_lock guard(lock_);
    return std::any_of(events_.begin(), events_.end(), [event](const auto& e) { return e.get() == event; });
}

size_t TTimerEventQueueList::Count() const
{
    std::scoped_lock guard(lock_);
    return events_.size();
}

void TTimerEventQueueList::Clear()
{
    std::vector<std::unique_ptr<TTimerEventQueueItem>> doomed;
    {
        std::scoped_lock guard(lock_);
        doomed.swap(events_);
    }
}

}  // namespace server
