// TICDConnectionItem: one call at one device; TICDConnectionList: a list of
// them. A connection is in two lists at once, its device's (which owns it)
// and its call's (which refers only). Touched on the routing thread or under
// the routing lock only; no lock of its own, fires no events.
#pragma once

#include <cstdint>
#include <vector>

#include "common/platform/TDateTime.h"

namespace server {

class TDeviceQueueItem;
class TICDCallInformation;
class TICDCallItem;
class TSystemCallObjectItem;

class TICDConnectionItem {
public:
    TICDConnectionItem(TDeviceQueueItem* device, TICDCallItem* call, common::TDateTime created)
        : Device(device), Call(call), Created(created)
    {
    }

    TDeviceQueueItem* Device;
    TICDCallItem* Call;
    int32_t State = -1;  // DEVT code of the last event of the call at the device
    common::TDateTime Created;
    int32_t DetectionState = 0;
    int32_t Cause = 0;
    TICDCallInformation* PendingInformation = nullptr;  // not owned
    TSystemCallObjectItem* SystemCallObject = nullptr;   // not owned
    TICDCallInformation* ReportedInformation = nullptr;  // the record last reported for the device; not owned
};

class TICDConnectionList {
public:
    explicit TICDConnectionList(bool ownsItems) : ownsItems_(ownsItems) {}
    TICDConnectionList(const TICDConnectionList&) = delete;
    TICDConnectionList& operator=(const TICDConnectionList&) = delete;
    ~TICDConnectionList() { Clear(); }

    bool OwnsItems() const { return ownsItems_; }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    TICDConnectionItem* Item(int32_t index) const { return items_.at(static_cast<size_t>(index)); }

    // Appends when not yet present.
    void AddConnection(TICDConnectionItem* item);
    // Removes when present (not freed).
    void RemoveConnection(TICDConnectionItem* item);
    // From the end: the first connection whose call is not purged and whose
    // state is DEVT_CONNECTED or DEVT_ONHOLD.
    TICDConnectionItem* FindLastActive() const;
    TICDConnectionItem* FindByState(int32_t state) const;
    TICDConnectionItem* FindByCallId(int32_t callId) const;
    TICDConnectionItem* FindByIFCID(int32_t ifcid) const;
    TICDConnectionItem* FindByCall(const TICDCallItem* call) const;
    TICDConnectionItem* FindByDevice(const TDeviceQueueItem* device) const;
    // Over a device's connections: the first whose call's inbound record, or
    // whose outbound record at this device, has that ICD call index.
    TICDCallItem* FindCallByIndex(int32_t callIndex) const;
    TICDConnectionItem* FindConnectionByIndex(int32_t callIndex) const;
    // Frees the items when the list owns them, then empties it.
    void Clear();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    const bool ownsItems_;
    std::vector<TICDConnectionItem*> items_;
};

}  // namespace server
