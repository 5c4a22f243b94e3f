/*
 * Keeps a number-sorted pool of borrowed device pointers and picks a free one from it. Adding,
 * removing and finding share one halving search, so the order by number must hold at all times.
 * Allocation only selects: nothing here marks the device as taken, so it can be picked again until
 * its DistributionCall, connections or availability change.
 */
#include "Server/Source/routing/TDeviceDistributionList.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

namespace {
std::string_view NumberOf(const TDeviceQueueItem* d) { return d->Number(); }
}  // namespace

bool TDeviceDistributionList::AddDevice(TDeviceQueueItem* device)
{
    if (!device) return false;
    std::scoped_lock guard(lock_);
    int32_t insertAt = -1;
    // The search fills insertAt only on a miss. With "100" and "300" in the pool, "200" gets 1 and
    // goes between them, while "400" gets -1 and is appended.
    if (HalvingSearchDevice(devices_, device->Number(), insertAt, NumberOf) >= 0) return true;
    if (insertAt < 0) devices_.push_back(device);
    else devices_.insert(devices_.begin() + insertAt, device);
    return true;
}

bool TDeviceDistributionList::RemoveDevice(const TDeviceQueueItem* device)
{
    if (!device) return false;
    std::scoped_lock guard(lock_);
    int32_t insertAt = -1;
    // The match is by number, not by address, so the entry removed is whichever one carries this
    // number.
    int32_t at = HalvingSearchDevice(devices_, device->Number(), insertAt, NumberOf);
    if (at >= 0) devices_.erase(devices_.begin() + at);
    return false;
}

TDeviceQueueItem* TDeviceDistributionList::FindDevice(const char* number)
{
    std::scoped_lock guard(lock_);
    return SearchDevice(number);
}

// Takes no lock, so the caller must hold the pool's lock; FindDevice is the locking form.
TDeviceQueueItem* TDeviceDistributionList::SearchDevice(const char* number) const
{
    if (!number) return nullptr;
    int32_t insertAt = -1;
    int32_t at = HalvingSearchDevice(devices_, number, insertAt, NumberOf);
    return at >= 0 ? devices_[static_cast<size_t>(at)] : nullptr;
}

bool TDeviceDistributionList::IsFree(const TDeviceQueueItem* d, common::TDateTime now, int32_t idleWrapupMs) const
{
    // Without MultiCall a single connection makes the device busy. With MultiCall and
    // MaxConnections 3, a device with two connections still qualifies and one with three does not.
    bool connectionsOk = d->Connections->IsEmpty() || (MultiCall && d->Connections->Count() < MaxConnections);
    return d->DistributionCall == nullptr && connectionsOk && d->Available && d->IsPastGuard(now, idleWrapupMs);
}

TDeviceQueueItem* TDeviceDistributionList::AllocateLocked()
{
    if (devices_.empty()) return nullptr;
    common::TDateTime now = Environment ? Environment->Now() : common::Now();
    int32_t guard = Environment ? Environment->DeviceIdleWrapup() : 0;
    const int32_t count = Count();
    if (Distribution == distCircular) {
        // CircularIndex is the position last handed out, so the search begins one further on. The
        // range check covers the wrap and a pool that has shrunk: index 2 in a pool of three gives
        // 3, which becomes 0.
        int32_t index = CircularIndex + 1;
        if (index >= count || index < 0) index = 0;
        const int32_t start = index;
        do {
            TDeviceQueueItem* d = devices_[static_cast<size_t>(index)];
            if (IsFree(d, now, guard)) {
                CircularIndex = index;
                if (Environment && Environment->RouterTraceOn())
                    Environment->TraceRouter(TraceFields({"AllocateFreeDevice", "distCircular", d->Number()}));
                return d;
            }
            index = (index + 1 >= count) ? 0 : index + 1;
        } while (index != start);
        // The next allocation starts again at the same device.
        CircularIndex = start - 1;
        return nullptr;
    }
    if (Distribution == distTerminal) {
        for (TDeviceQueueItem* d : devices_) {
            if (IsFree(d, now, guard)) {
                if (Environment && Environment->RouterTraceOn())
                    Environment->TraceRouter(TraceFields({"AllocateFreeDevice", "distTerminal", d->Number()}));
                return d;
            }
        }
    }
    // Reached when no device is free in terminal order, and for the distribution types that a pool
    // does not handle.
    return nullptr;
}

TDeviceQueueItem* TDeviceDistributionList::AllocateFreeDevice(bool takeLock)
{
    try {
        if (takeLock) {
            std::scoped_lock guard(lock_);
            return AllocateLocked();
        }
        // The caller already holds the lock here. An exception on either path becomes nullptr,
        // which callers cannot tell from a pool with no free device.
        return AllocateLocked();
    } catch (...) {
        return nullptr;
    }
}

void TDeviceDistributionList::Clear()
{
    std::scoped_lock guard(lock_);
    devices_.clear();
}

}  // namespace server
