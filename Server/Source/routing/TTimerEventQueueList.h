// TTimerEventQueueList: the environment's routing events that fall due at
// their Expiry, kept in ascending Expiry and owned while they are in it.
//
// Any thread adds and removes: the list's own lock is a leaf lock taken only
// inside its operations. Fires no events.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <map>
#include <unordered_map>

#include "Server/Source/routing/TTimerEventQueueItem.h"

namespace server {

class TTimerEventQueueList {
public:
    TTimerEventQueueList() = default;
    TTimerEventQueueList(const TTimerEventQueueList&) = delete;
    TTimerEventQueueList& operator=(const TTimerEventQueueList&) = delete;
    ~TTimerEventQueueList() { Clear(); }

    // Files the event by its Expiry; events of equal expiry carry no order
    // among themselves. Nil is ignored.
    void AddEvent(std::unique_ptr<TTimerEventQueueItem> event);
    // The first event when its Expiry is not later than `now`; else nullptr.
    std::unique_ptr<TTimerEventQueueItem> PopDue(common::TDateTime now);
    // Takes this very event out (by identity) and hands it back; nullptr
    // when the list does not hold it.
    std::unique_ptr<TTimerEventQueueItem> Remove(const TTimerEventQueueItem* event);
    // Remove, then frees it; true when it was held.
    bool RemoveEvent(const TTimerEventQueueItem* event) { return Remove(event) != nullptr; }
    bool Contains(const TTimerEventQueueItem* event) const;
    size_t Count() const;
    bool IsEmpty() const { return Count() == 0; }
    void Clear();

    // Calls visit(event) for each event in expiry order, under the list's
    // lock; visit reads only and takes no lock.
    template <class TVisit>
    void ForEachEvent(TVisit visit) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& entry : events_) visit(static_cast<const TTimerEventQueueItem&>(*entry.second));
    }

private:
    using TByExpiry = std::multimap<double, std::unique_ptr<TTimerEventQueueItem>>;

    mutable std::mutex lock_;  // never held while another is taken
    // Ordered by expiry, with an index by identity so that removing a
    // pending timer does not walk thousands of others.
    TByExpiry events_;
    std::unordered_map<const TTimerEventQueueItem*, TByExpiry::iterator> index_;
};

}  // namespace server
