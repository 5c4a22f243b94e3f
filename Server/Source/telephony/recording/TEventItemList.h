// TEventItemList: the common part of the recording link's three lists: event
// items in a sequence that the list owns, under the list's own lock. Any
// thread may use a list; no lock is held while an item's owner works on a
// taken item. TOfflineEventList, TTimerEventList and TLockedList add their
// own ordering and look-ups.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "Server/Source/telephony/recording/TEventItem.h"

namespace server::recording {

class TEventItemList {
public:
    TEventItemList() = default;
    TEventItemList(const TEventItemList&) = delete;
    TEventItemList& operator=(const TEventItemList&) = delete;

    // The first item, taken out; nullptr when the list is empty.
    std::unique_ptr<TEventItem> TakeFirst();
    // Every item, taken out in list order.
    std::deque<std::unique_ptr<TEventItem>> TakeAll();
    // Frees every item.
    void Clear();
    size_t Count() const;

protected:
    // Appends at the end (a null item is ignored).
    void Append(std::unique_ptr<TEventItem> item);
    // The first item that satisfies the predicate, taken out; nullptr when none.
    template <class Predicate>
    std::unique_ptr<TEventItem> TakeFirstWhere(Predicate predicate)
    {
        std::scoped_lock guard(lock_);
        const auto at = std::find_if(items_.begin(), items_.end(),
                                     [&](const std::unique_ptr<TEventItem>& held) { return predicate(*held); });
        if (at == items_.end()) return nullptr;
        auto item = std::move(*at);
        items_.erase(at);
        return item;
    }

    mutable std::mutex lock_;  // never held while another is taken
    std::deque<std::unique_ptr<TEventItem>> items_;
};

}  // namespace server::recording
