// TICDConnectionItem: one call at one device; TICDConnectionList: a list of
// them. A connection is in two lists at once, its device's (which owns it)
// and its call's (which refers only). Touched on the routing thread or under
// the routing lock only; no lock of its own, fires no events.
//
// A list finds its connections by call identifier through a hash index kept
// with it (a gateway carries a connection for every call it holds, and the
// call tracker looks one up for each event). An entry is keyed by the
// identifier its call had when the entry was made: a connection keeps its
// call, and a call changes its identifier only through
// TICDCallList::SetCallID, which re-keys the call's connections in both
// their lists (TICDConnectionList::CallRenumbered).
#pragma once

#include <cstdint>
#include <unordered_map>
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
    TICDConnectionItem* FindByCall(const TICDCallItem* call) const;
    TICDConnectionItem* FindByDevice(const TDeviceQueueItem* device) const;
    // Over a device's connections: the first whose call's inbound record, or
    // whose outbound record at this device, has that ICD call index.
    TICDCallItem* FindCallByIndex(int32_t callIndex) const;
    TICDConnectionItem* FindConnectionByIndex(int32_t callIndex) const;
    // Frees the items when the list owns them, then empties it.
    void Clear();
    // The call's identifier changed: its connections are found by the new
    // one from then on, in their devices' lists and in the call's own.
    static void CallRenumbered(const TICDCallItem* call);
    // True when the index holds exactly the listed items, each under its
    // call's identifier (a walk of the whole list: for checks and tests).
    bool IndexMatchesList() const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    struct TPlace {
        uint64_t Sequence;  // the order of adding: items_ is sorted by it
        bool Keyed;         // listed in byCallId_ under Key
        int32_t Key;
    };
    void Rekey(TICDConnectionItem* item);
    void DropKey(TICDConnectionItem* item, const TPlace& place);
    void AddKey(TICDConnectionItem* item, TPlace& place);

    const bool ownsItems_;
    std::vector<TICDConnectionItem*> items_;
    std::vector<uint64_t> sequences_;  // items_[i] was added as sequences_[i]
    std::unordered_map<const TICDConnectionItem*, TPlace> places_;
    std::unordered_multimap<int32_t, TICDConnectionItem*> byCallId_;
    uint64_t nextSequence_ = 0;
};

}  // namespace server
