/*
 * Sorts timer items as they are inserted, so that taking a due one needs a look at the front
 * alone; both steps hold the base list's lock.
 */
#include "Server/Source/telephony/recording/TTimerEventList.h"

#include <algorithm>

namespace server::recording {

void TTimerEventList::Insert(std::unique_ptr<TEventItem> item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    // With 3 and 5 held, a new 5 goes between them, ahead of the older 5.
    const auto at = std::lower_bound(items_.begin(), items_.end(), item->DueTime,
                                     [](const auto& held, common::TDateTime due) { return held->DueTime < due; });
    items_.insert(at, std::move(item));
}

std::unique_ptr<TEventItem> TTimerEventList::TakeDue(common::TDateTime now)
{
    std::scoped_lock guard(lock_);
    if (items_.empty() || items_.front()->DueTime > now) return nullptr;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::unique_ptr<TEventItem> TTimerEventList::TakeSequence(uint8_t type, uint32_t sequence)
{
    return TakeFirstWhere([&](const TEventItem& held) { return held.Type == type && held.Sequence == sequence; });
}

}  // namespace server::recording
