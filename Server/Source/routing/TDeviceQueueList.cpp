/*
 * Finds or creates the single device object for a number and keeps the list sorted, so that each
 * lookup is a halving search. GetDevice and FindDevice take the lock themselves; SearchDevice and
 * FindDeviceIndex expect the caller to hold it.
 */
#include "Server/Source/routing/TDeviceQueueList.h"

#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

namespace {
std::string_view NumberOf(const std::unique_ptr<TDeviceQueueItem>& d) { return d->Number(); }
}  // namespace

TDeviceQueueItem* TDeviceQueueList::FindDeviceIndex(const char* number, int32_t& index) const
{
    index = -1;
    if (!number) return nullptr;
    int32_t at = HalvingSearchDevice(items_, number, index, NumberOf);
    return at >= 0 ? items_[static_cast<size_t>(at)].get() : nullptr;
}

TDeviceQueueItem* TDeviceQueueList::GetDevice(const char* number)
{
    if (!number) return nullptr;
    // Lookup and insertion share one lock, so two threads asking for the same new number get the
    // same device.
    std::scoped_lock guard(lock_);
    int32_t index = -1;
    if (TDeviceQueueItem* d = FindDeviceIndex(number, index)) return d;
    common::TDateTime now = Environment ? Environment->Now() : common::Now();
    auto item = std::make_unique<TDeviceQueueItem>(this, number, now);
    TDeviceQueueItem* raw = item.get();
    // Inserting shifts positions but moves only the owning pointers, so device addresses already
    // handed out stay valid while indexes may not.
    if (index < 0) items_.push_back(std::move(item));
    else items_.insert(items_.begin() + index, std::move(item));
    return raw;
}

TDeviceQueueItem* TDeviceQueueList::FindDevice(const char* number)
{
    if (!number) return nullptr;
    std::scoped_lock guard(lock_);
    return SearchDevice(number);
}

TDeviceQueueItem* TDeviceQueueList::SearchDevice(const char* number) const
{
    int32_t index = -1;
    return FindDeviceIndex(number, index);
}

void TDeviceQueueList::Clear()
{
    // Declared outside the locked block, so the devices are destroyed after the lock is released.
    std::vector<std::unique_ptr<TDeviceQueueItem>> doomed;
    {
        std::scoped_lock guard(lock_);
        doomed.swap(items_);
    }
}

}  // namespace server
