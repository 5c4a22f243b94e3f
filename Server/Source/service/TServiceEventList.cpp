/*
 * Keeps the pending service events in a vector sorted by due time, so the next one to handle is at
 * the front. AddEvent takes ownership of an event and PopDueEvent hands it on to the caller; the
 * removal methods and Clear destroy what they drop. Count and Snapshot describe the list only as
 * it stood while they held the lock.
 */
#include "Server/Source/service/TServiceEventList.h"

#include <algorithm>

namespace server {

void TServiceEventList::AddEvent(std::unique_ptr<TServiceEventItem> Item)
{
    if (!Item) return;
    std::scoped_lock lock(lock_);
    // The search gives the first event due later than the new one: with 10, 20, 20 and 30 queued,
    // another 20 goes in just before 30.
    const auto at = std::upper_bound(items_.begin(), items_.end(), Item->DueTime,
                                     [](common::TDateTime due, const auto& queued) { return due < queued->DueTime; });
    items_.insert(at, std::move(Item));
}

std::unique_ptr<TServiceEventItem> TServiceEventList::PopDueEvent(common::TDateTime Now)
{
    std::scoped_lock lock(lock_);
    if (items_.empty() || items_.front()->DueTime > Now) return nullptr;
    auto item = std::move(items_.front());
    items_.erase(items_.begin());
    return item;
}

void TServiceEventList::RemoveEventsOfType(int32_t EventType)
{
    std::scoped_lock lock(lock_);
    std::erase_if(items_, [EventType](const auto& item) { return item->EventType == EventType; });
}

void TServiceEventList::RemoveEventsOfConnection(const TServiceConnection* Connection)
{
    std::scoped_lock lock(lock_);
    std::erase_if(items_, [Connection](const auto& item) { return item->Connection == Connection; });
}

void TServiceEventList::Clear()
{
    std::scoped_lock lock(lock_);
    items_.clear();
}

size_t TServiceEventList::Count() const
{
    std::scoped_lock lock(lock_);
    return items_.size();
}

std::vector<std::pair<int32_t, common::TDateTime>> TServiceEventList::Snapshot() const
{
    std::scoped_lock lock(lock_);
    std::vector<std::pair<int32_t, common::TDateTime>> out;
    for (const auto& item : items_) out.emplace_back(item->EventType, item->DueTime);
    return out;
}

}  // namespace server
