// TRuntimeTimerEventList: the main service thread's runtime events, ordered by
// due time with the latest first, so that the event due first is always the
// last item. Owns its items: Clear and the destructor free them; PopDue and
// Remove hand one back to the caller.
//
// Any thread adds (Add); only the main service thread pops. Add, PopDue,
// Remove, Clear and Count take the list's own lock; FindInsertIndex relies on
// the caller holding it. Fires no events.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Server/Source/core/TRuntimeTimerEventItem.h"

namespace server {

class TRuntimeTimerEventList {
public:
    TRuntimeTimerEventList() = default;
    TRuntimeTimerEventList(const TRuntimeTimerEventList&) = delete;
    TRuntimeTimerEventList& operator=(const TRuntimeTimerEventList&) = delete;

    // Inserts the item where FindInsertIndex puts it; an empty holder is
    // ignored.
    void Add(std::unique_ptr<TRuntimeTimerEventItem> item);
    // The last item, taken out, when `now` is at or after its due time;
    // nullptr otherwise (also for an empty list).
    std::unique_ptr<TRuntimeTimerEventItem> PopDue(common::TDateTime now);
    // Takes the item (by identity) out; nullptr when the list does not hold it.
    std::unique_ptr<TRuntimeTimerEventItem> Remove(const TRuntimeTimerEventItem* item);
    // Frees every item.
    void Clear();
    int Count() const;
    // The item at an index (0 is due last); nullptr when out of range. For
    // inspection only: another thread may change the list meanwhile.
    const TRuntimeTimerEventItem* Items(int index) const;

    // Binary search for the place of a new item due at `due`: -1 for the end
    // of the list, else the index to insert at. An item due exactly at `due`
    // that the search lands on gets the new item in front of it, so the new
    // one runs after it. Caller holds the lock.
    int FindInsertIndex(common::TDateTime due) const;

    // Calls visit(item) for each item from index 0, under the list's lock;
    // visit reads only and takes no lock but the routing lock's holders'.
    template <class TVisit>
    void ForEachItem(TVisit visit) const
    {
        std::scoped_lock lock(mutex_);
        for (const auto& item : items_) visit(static_cast<const TRuntimeTimerEventItem&>(*item));
    }

private:
    mutable std::mutex mutex_;  // never held while another is taken
    std::vector<std::unique_ptr<TRuntimeTimerEventItem>> items_;
};

}  // namespace server
