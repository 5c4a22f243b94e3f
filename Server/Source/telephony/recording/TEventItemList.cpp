/*
 * Moves items in and out of a mutex-guarded deque, so that ownership passes with each unique_ptr
 * and a taken item belongs to its taker alone.
 */
#include "Server/Source/telephony/recording/TEventItemList.h"

namespace server::recording {

std::unique_ptr<TEventItem> TEventItemList::TakeFirst()
{
    std::scoped_lock guard(lock_);
    if (items_.empty()) return nullptr;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::deque<std::unique_ptr<TEventItem>> TEventItemList::TakeAll()
{
    std::scoped_lock guard(lock_);
    // The exchange leaves an empty deque behind, so the lock is held for a swap and not while
    // items are freed.
    return std::exchange(items_, {});
}

void TEventItemList::Clear()
{
    // Freed outside the lock.
    auto items = TakeAll();
}

size_t TEventItemList::Count() const
{
    std::scoped_lock guard(lock_);
    return items_.size();
}

void TEventItemList::Append(std::unique_ptr<TEventItem> item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    items_.push_back(std::move(item));
}

}  // namespace server::recording
