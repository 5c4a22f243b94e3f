/*
 * Keeps the pending requests in a vector sorted by invoke identifier. Adding and extracting find
 * their place with the same binary search under the list's lock, so each identifier occurs at most
 * once.
 */
#include "Server/Source/telephony/TICDCTEventList.h"

namespace server {

int32_t CTResponseTimeout(int32_t configuredMs)
{
    return (configuredMs <= 0 || configuredMs > 60000) ? 15000 : configuredMs;
}

// The caller must hold the lock. With identifiers 3, 5 and 9, a search for 6 gives index 2, and
// one for 10 gives 3, the end.
size_t TICDCTEventList::LowerBound(int32_t invokeId) const
{
    size_t low = 0, high = items_.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (items_[middle]->InvokeID < invokeId) low = middle + 1;
        else high = middle;
    }
    return low;
}

std::unique_ptr<TICDCTEventItem> TICDCTEventList::AddRequest(std::unique_ptr<TICDCTEventItem> item)
{
    if (!item) return nullptr;
    std::scoped_lock guard(lock_);
    size_t at = LowerBound(item->InvokeID);
    if (at < items_.size() && items_[at]->InvokeID == item->InvokeID) {
        std::unique_ptr<TICDCTEventItem> replaced = std::move(items_[at]);
        items_[at] = std::move(item);
        return replaced;
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return nullptr;
}

std::unique_ptr<TICDCTEventItem> TICDCTEventList::ExtractRequest(int32_t invokeId)
{
    std::scoped_lock guard(lock_);
    size_t at = LowerBound(invokeId);
    if (at >= items_.size() || items_[at]->InvokeID != invokeId) return nullptr;
    // The emptied slot is erased before the lock is released, as the search dereferences every
    // slot it probes.
    std::unique_ptr<TICDCTEventItem> item = std::move(items_[at]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    return item;
}

size_t TICDCTEventList::Count() const
{
    std::scoped_lock guard(lock_);
    return items_.size();
}

void TICDCTEventList::Clear()
{
    // Declared outside the locked block, so the items are destroyed after the lock is released.
    std::vector<std::unique_ptr<TICDCTEventItem>> doomed;
    {
        std::scoped_lock guard(lock_);
        doomed.swap(items_);
    }
}

}  // namespace server
