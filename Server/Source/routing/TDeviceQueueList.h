// TDeviceQueueList: every device of the routing engine, sorted by device
// number (byte order: "100" before "20"), at most one per number. Owns its
// items for the life of the environment.
//
// Its lock guards the order and membership of the list, and the logon fields
// that the logon handler writes. Lock order: every other ranked lock (the
// routing lock, a queue's, the realtime lock, an agent list's, a pool's)
// before this one; a leaf. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TDeviceQueueItem.h"

namespace server {

class TICDEnvironment;

class TDeviceQueueList {
public:
    explicit TDeviceQueueList(TICDEnvironment* environment) : Environment(environment) {}
    TDeviceQueueList(const TDeviceQueueList&) = delete;
    TDeviceQueueList& operator=(const TDeviceQueueList&) = delete;
    ~TDeviceQueueList() { Clear(); }

    TICDEnvironment* const Environment;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // The device of the number, created at its sorted place when absent;
    // nullptr for a nil number.
    TDeviceQueueItem* GetDevice(const char* number);
    // The device or nullptr, under the lock / without it.
    TDeviceQueueItem* FindDevice(const char* number);
    TDeviceQueueItem* SearchDevice(const char* number) const;
    // The device or nullptr; when nullptr, `index` is where the number would
    // go, -1 meaning at the end.
    TDeviceQueueItem* FindDeviceIndex(const char* number, int32_t& index) const;
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    TDeviceQueueItem* Item(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }
    void Clear();

private:
    TDeviceListMutex lock_;
    std::vector<std::unique_ptr<TDeviceQueueItem>> items_;
};

// The halving search shared by the device list and the pools: the index of
// the number, or -1 with `insertAt` set to the insertion point (-1: append).
template <class Vec, class NumberOf>
int32_t HalvingSearchDevice(const Vec& items, std::string_view number, int32_t& insertAt, NumberOf numberOf)
{
    int32_t low = 0, high = static_cast<int32_t>(items.size()) - 1, middle = -1, cmp = 0;
    while (low <= high) {
        middle = (low + high) / 2;
        cmp = number.compare(numberOf(items[static_cast<size_t>(middle)]));
        if (cmp == 0) return middle;
        if (cmp < 0) high = middle - 1;
        else low = middle + 1;
    }
    if (middle < 0) insertAt = -1;
    else if (cmp > 0) insertAt = (middle == static_cast<int32_t>(items.size()) - 1) ? -1 : middle + 1;
    else insertAt = middle;
    return -1;
}

}  // namespace server
