// TDeviceDistributionList: a pool of devices of one kind, sorted by device
// number, from which the engine allocates a free device circularly or from
// the top. Refers to devices of the device list; never owns them.
//
// Its own lock guards the pool; ranked below the routing, queue, realtime
// and agent list locks, above the device list's. Fires no events; traces
// through the environment.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Server/Source/model/TRankedMutex.h"
#include "common/platform/TDateTime.h"

namespace server {

class TDeviceQueueItem;
class TICDEnvironment;

// Distribution types of pools (circular, terminal) and agent lists (all four).
enum TDistributionType : uint8_t { distLongestWaiting = 0, distCircular = 1, distTerminal = 2, distCircularPrty = 3 };

class TDeviceDistributionList {
public:
    explicit TDeviceDistributionList(TICDEnvironment* environment) : Environment(environment) {}
    TDeviceDistributionList(const TDeviceDistributionList&) = delete;
    TDeviceDistributionList& operator=(const TDeviceDistributionList&) = delete;

    // The deleter a resource group's pool owner is created with.
    static void Free(TDeviceDistributionList* pool) { delete pool; }

    TICDEnvironment* const Environment;
    int32_t CircularIndex = -1;
    bool MultiCall = false;
    int32_t MaxConnections = 1;
    uint8_t Distribution = distCircular;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // False for nil; true otherwise (a device already present changes nothing).
    bool AddDevice(TDeviceQueueItem* device);
    // Deletes the device of that number when present; always false.
    bool RemoveDevice(const TDeviceQueueItem* device);
    TDeviceQueueItem* FindDevice(const char* number);
    TDeviceQueueItem* SearchDevice(const char* number) const;
    // A free device by the pool's distribution, or nullptr. With `takeLock`
    // the call takes the pool's lock itself; else the caller holds it.
    TDeviceQueueItem* AllocateFreeDevice(bool takeLock);
    int32_t Count() const { return static_cast<int32_t>(devices_.size()); }
    TDeviceQueueItem* Item(int32_t index) const { return devices_.at(static_cast<size_t>(index)); }
    void Clear();

private:
    bool IsFree(const TDeviceQueueItem* device, common::TDateTime now, int32_t idleWrapupMs) const;
    TDeviceQueueItem* AllocateLocked();

    TPoolMutex lock_;
    std::vector<TDeviceQueueItem*> devices_;
};

}  // namespace server
