// The PBX hunt devices that the server announces, found by their unique
// reference and by their identifier. Every operation runs under the list's
// own lock; a caller that walks the lists holds Lock()/Unlock() around the
// walk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/model/TGenericObjectList.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

struct THuntDeviceDetails {
    std::string DeviceUniqueRef;
    std::string DeviceIdentifier;
    int32_t DeviceType = 0;
    std::string ResourceGroupUnique;
    std::string AccessGroupUnique;
    std::string SyncID;
    std::string PartitionID;
};

class THuntDeviceList {
public:
    THuntDeviceList() = default;
    THuntDeviceList(const THuntDeviceList&) = delete;
    THuntDeviceList& operator=(const THuntDeviceList&) = delete;
    ~THuntDeviceList() { ClearDevices(); }

    // A known device takes the new identifier (filed under it alone), type,
    // groups and SyncID; its PartitionID stays the one it was created with.
    void AddOrAmendDevice(const THuntDeviceDetails& details);
    void RemoveDevice(std::string_view deviceUniqueRef);
    void ClearDevices();

    // Copies, so that nothing points into the list once the lock is gone.
    bool FindByRef(std::string_view deviceUniqueRef, THuntDeviceDetails& out) const;
    bool FindByIdentifier(std::string_view deviceIdentifier, THuntDeviceDetails& out) const;
    int Count() const;

    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }
    // Under Lock(): the devices in DeviceUniqueRef order.
    const common::TGenericObjectList<THuntDeviceDetails, common::TOwnership::Owns>& ByRef() const { return byRef_; }

private:
    mutable TRankedRecursiveMutex<TLockRank::Leaf> mutex_;
    common::TGenericObjectList<THuntDeviceDetails, common::TOwnership::Owns> byRef_;
    common::TGenericObjectList<THuntDeviceDetails> byIdentifier_;  // the same devices, not owned
};

}  // namespace dirsync
