/*
 * Keeps the events in one vector sorted by due time, latest first, so that taking the next due
 * event is a cheap pop from the back. Add finds the place by binary search and inserts there;
 * PopDue looks at the last item alone and hands it out once its time has come. Ownership moves in
 * with Add and out with PopDue or Remove. The mutex is not recursive, so FindInsertIndex takes no
 * lock itself and Add calls it with the mutex held.
 */
#include "Server/Source/core/TRuntimeTimerEventList.h"

namespace server {

int TRuntimeTimerEventList::FindInsertIndex(common::TDateTime due) const
{
    if (items_.empty()) return -1;
    int low = 0;
    int high = static_cast<int>(items_.size()) - 1;
    int mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        const common::TDateTime at = items_[static_cast<size_t>(mid)]->DueTime;
        if (at > due) {
            low = mid + 1;
        } else if (at == due) {
            break;
        } else {
            high = mid - 1;
        }
    }
    // The search can end one place beside the gap. With items due at 30, 20 and 10, a new 25 last
    // probes 30 and goes to index 1, while a new 5 last probes 10 and gives -1, the end.
    const common::TDateTime at = items_[static_cast<size_t>(mid)]->DueTime;
    if (at <= due) return mid;
    return mid == static_cast<int>(items_.size()) - 1 ? -1 : mid + 1;
}

void TRuntimeTimerEventList::Add(std::unique_ptr<TRuntimeTimerEventItem> item)
{
    if (!item) return;
    std::scoped_lock lock(mutex_);
    const int index = FindInsertIndex(item->DueTime);
    if (index < 0) {
        items_.push_back(std::move(item));
    } else {
        items_.insert(items_.begin() + index, std::move(item));
    }
}

std::unique_ptr<TRuntimeTimerEventItem> TRuntimeTimerEventList::PopDue(common::TDateTime now)
{
    std::scoped_lock lock(mutex_);
    if (items_.empty() || now < items_.back()->DueTime) return nullptr;
    std::unique_ptr<TRuntimeTimerEventItem> item = std::move(items_.back());
    items_.pop_back();
    return item;
}

std::unique_ptr<TRuntimeTimerEventItem> TRuntimeTimerEventList::Remove(const TRuntimeTimerEventItem* item)
{
    std::scoped_lock lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->get() != item) continue;
        std::unique_ptr<TRuntimeTimerEventItem> out = std::move(*it);
        items_.erase(it);
        return out;
    }
    return nullptr;
}

void TRuntimeTimerEventList::Clear()
{
    // Only the swap runs under the lock; the items are destroyed after it is let go.
    std::vector<std::unique_ptr<TRuntimeTimerEventItem>> freed;
    {
        std::scoped_lock lock(mutex_);
        freed.swap(items_);
    }
}

int TRuntimeTimerEventList::Count() const
{
    std::scoped_lock lock(mutex_);
    return static_cast<int>(items_.size());
}

const TRuntimeTimerEventItem* TRuntimeTimerEventList::Items(int index) const
{
    std::scoped_lock lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

}  // namespace server
