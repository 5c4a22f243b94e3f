// TDeviceBroadcastList: the devices whose status is broadcast to the
// operator clients, one entry per device name (keys compared upper-cased),
// each with the number of clients that asked for it. Owns its entries.
//
// Its own lock: callers hold Lock()/Unlock() around AddDeviceRef,
// ReleaseDeviceRef and walks of the list. Lock order: the realtime state's
// lock before this one. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TDeviceQueueItem;

class TDeviceBroadcastItem {
public:
    explicit TDeviceBroadcastItem(std::string_view deviceName);

    TFixedText<40> DeviceName;
    TDeviceQueueItem* Device = nullptr;  // the routing engine's device; not owned
    // The device's field that points back to this entry (its BroadcastItem), set with Device. Freeing the
    // entry clears it, so the device never keeps a pointer to a freed entry. The model reaches the field
    // through this pointer only, which keeps it free of the routing engine's headers.
    TDeviceBroadcastItem** DeviceBackLink = nullptr;
    int32_t InformationChanged = 0;
    int32_t RefCount = 0;
    std::vector<int32_t> ClearedCalls;   // call identifiers cleared at the device since the last broadcast
    std::vector<std::string> RemovedMessages;  // message identifiers removed since the last broadcast
};

class TDeviceBroadcastList : public TBinarySearchList<TDeviceBroadcastItem, TOwnership::Owns> {
public:
    TDeviceBroadcastList() = default;
    ~TDeviceBroadcastList() { ClearDevices(); }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // The entry of the name (created when absent) with one more reference;
    // nullptr for an empty name.
    TDeviceBroadcastItem* AddDeviceRef(std::string_view deviceName);
    // One reference less; at none, clears the device's link to the entry,
    // frees the entry and returns true. False for an unknown name or while
    // references remain.
    bool ReleaseDeviceRef(std::string_view deviceName);
    // Frees every entry.
    void ClearDevices() { Clear(); }

private:
    TRankedMutex<TLockRank::BroadcastList> lock_;
};

}  // namespace server
