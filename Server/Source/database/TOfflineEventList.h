// TOfflineEventList: requests for the update thread, which alone takes them
// out: changes of the logging connection's state (oeSetDBMode) and timed
// reconnections (oeDBConnPool). One list is served first in first out, the
// other is kept ordered by due time. The list owns its items; any thread
// adds, under the list's own lock.
//
// An item added with AddEvent gets an identifier, by which its adder can
// withdraw it again as long as the update thread has not taken it
// (RemoveEvent); identifiers are never reused, unlike addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/platform/TDateTime.h"

namespace server {

class TICDDatabases;

enum TOfflineEventType : uint8_t {
    oeSetDBMode = 0,   // Data: 1 connect, 2 disconnect the logging connection
    oeDBConnPool = 1,  // Data: the database type to reconnect (icddtStatic, icddtDynamic)
};

struct TOfflineEventItem {
    explicit TOfflineEventItem(uint8_t type) : EventType(type) {}

    uint8_t EventType;
    common::TDateTime DueTime{0.0};
    int32_t Data = 0;
    uint64_t Id = 0;  // set by the list
};

class TOfflineEventList {
public:
    explicit TOfflineEventList(TICDDatabases* databases = nullptr) : Databases(databases) {}
    TOfflineEventList(const TOfflineEventList&) = delete;
    TOfflineEventList& operator=(const TOfflineEventList&) = delete;
    ~TOfflineEventList() { Clear(); }

    TICDDatabases* const Databases;

    // Frees every item (without the lock: for the owner's destruction).
    void Clear();
    // Appends the item; its identifier.
    uint64_t AddEvent(std::unique_ptr<TOfflineEventItem> item);
    // The first item, taken out; nullptr when the list is empty.
    std::unique_ptr<TOfflineEventItem> PopFirst();
    // Takes out the item of that identifier when it is still in the list.
    std::unique_ptr<TOfflineEventItem> RemoveEvent(uint64_t id);
    // Inserts the item by its DueTime (in front of items due at the same
    // time); a null item is ignored.
    void AddTimerEvent(std::unique_ptr<TOfflineEventItem> item);
    // Where an item due at that time goes: the index of the first item due
    // at or after it, -1 when there is none (append).
    int FindTimerPosition(common::TDateTime dueTime) const;
    // The first item when it is due at or before now, taken out; else nullptr.
    std::unique_ptr<TOfflineEventItem> PopDueEvent(common::TDateTime now);

    int Count() const;
    bool Empty() const { return Count() == 0; }

private:
    int FindTimerPositionLocked(common::TDateTime dueTime) const;

    mutable std::mutex lock_;  // never held while another is taken
    std::vector<std::unique_ptr<TOfflineEventItem>> items_;
    uint64_t nextId_ = 1;
};

}  // namespace server
