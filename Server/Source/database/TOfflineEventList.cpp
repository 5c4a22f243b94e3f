/*
 * Keeps owned items in one vector behind one mutex, used either as a queue (AddEvent, PopFirst) or
 * as a timetable (AddTimerEvent, PopDueEvent). Use one pair per list: AddEvent appends whatever
 * the DueTime, while the timer methods rely on ascending order. Items leave by move, so the taker
 * owns them.
 */
#include "Server/Source/database/TOfflineEventList.h"

#include <algorithm>

namespace server {

void TOfflineEventList::Clear() { items_.clear(); }

uint64_t TOfflineEventList::AddEvent(std::unique_ptr<TOfflineEventItem> item)
{
    // 0 never names an item, since nextId_ starts at 1.
    if (!item) return 0;
    std::scoped_lock lock(lock_);
    item->Id = nextId_++;
    // Copied out before the move below leaves item null.
    const uint64_t id = item->Id;
    items_.push_back(std::move(item));
    return id;
}

std::unique_ptr<TOfflineEventItem> TOfflineEventList::PopFirst()
{
    std::scoped_lock lock(lock_);
    if (items_.empty()) return nullptr;
    std::unique_ptr<TOfflineEventItem> first = std::move(items_.front());
    items_.erase(items_.begin());
    return first;
}

std::unique_ptr<TOfflineEventItem> TOfflineEventList::RemoveEvent(uint64_t id)
{
    std::scoped_lock lock(lock_);
    auto it = std::find_if(items_.begin(), items_.end(), [id](const auto& item) { return item->Id == id; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TOfflineEventItem> item = std::move(*it);
    items_.erase(it);
    return item;
}

// The caller holds lock_. With due times 1, 3, 3, 5, a search for 3 gives 1 and one for 6 gives
// -1.
int TOfflineEventList::FindTimerPositionLocked(common::TDateTime dueTime) const
{
    auto it = std::lower_bound(items_.begin(), items_.end(), dueTime.Value,
                               [](const auto& item, double t) { return item->DueTime.Value < t; });
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TOfflineEventList::FindTimerPosition(common::TDateTime dueTime) const
{
    std::scoped_lock lock(lock_);
    return FindTimerPositionLocked(dueTime);
}

void TOfflineEventList::AddTimerEvent(std::unique_ptr<TOfflineEventItem> item)
{
    if (!item) return;
    std::scoped_lock lock(lock_);
    item->Id = nextId_++;
    // Searching and inserting under one lock keeps the position valid; FindTimerPosition would
    // lock the non-recursive mutex again.
    const int position = FindTimerPositionLocked(item->DueTime);
    if (position < 0)
        items_.push_back(std::move(item));
    else
        items_.insert(items_.begin() + position, std::move(item));
}

std::unique_ptr<TOfflineEventItem> TOfflineEventList::PopDueEvent(common::TDateTime now)
{
    std::scoped_lock lock(lock_);
    // The front is the earliest, so if it is not due, nothing behind it is.
    if (items_.empty() || items_.front()->DueTime.Value > now.Value) return nullptr;
    std::unique_ptr<TOfflineEventItem> first = std::move(items_.front());
    items_.erase(items_.begin());
    return first;
}

int TOfflineEventList::Count() const
{
    std::scoped_lock lock(lock_);
    return static_cast<int>(items_.size());
}

}  // namespace server
