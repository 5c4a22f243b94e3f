/*
 * Keeps pending routing events in a map sorted by expiry, with a second map from event address to
 * position. Every change updates both under one lock, so that they hold the same events.
 */
#include "Server/Source/routing/TTimerEventQueueList.h"

namespace server {

void TTimerEventQueueList::AddEvent(std::unique_ptr<TTimerEventQueueItem> event)
{
    if (!event) return;
    std::scoped_lock guard(lock_);
    const TTimerEventQueueItem* key = event.get();
    if (index_.count(key)) return;  // already filed: it stays where it is
    // Expiry is read once, before the move below; changing it on a filed event does not re-sort
    // it.
    double expiry = event->Expiry.Value;
    index_.emplace(key, events_.emplace(expiry, std::move(event)));
}

std::unique_ptr<TTimerEventQueueItem> TTimerEventQueueList::PopDue(common::TDateTime now)
{
    std::scoped_lock guard(lock_);
    if (events_.empty() || events_.begin()->first > now.Value) return nullptr;
    std::unique_ptr<TTimerEventQueueItem> first = std::move(events_.begin()->second);
    index_.erase(first.get());
    events_.erase(events_.begin());
    return first;
}

std::unique_ptr<TTimerEventQueueItem> TTimerEventQueueList::Remove(const TTimerEventQueueItem* event)
{
    if (!event) return nullptr;
    std::scoped_lock guard(lock_);
    // The pointer serves as a key and is not dereferenced.
    auto at = index_.find(event);
    if (at == index_.end()) return nullptr;
    std::unique_ptr<TTimerEventQueueItem> taken = std::move(at->second->second);
    // This erase needs the position stored in the index entry, so that entry goes last.
    events_.erase(at->second);
    index_.erase(at);
    return taken;
}

bool TTimerEventQueueList::Contains(const TTimerEventQueueItem* event) const
{
    std::scoped_lock guard(lock_);
    return index_.count(event) != 0;
}

size_t TTimerEventQueueList::Count() const
{
    std::scoped_lock guard(lock_);
    return events_.size();
}

void TTimerEventQueueList::Clear()
{
    // Declared outside the block so that the events are freed after the lock is released.
    TByExpiry doomed;
    {
        std::scoped_lock guard(lock_);
        doomed.swap(events_);
        index_.clear();
    }
}

}  // namespace server
