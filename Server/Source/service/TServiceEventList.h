// TServiceEventItem and TServiceEventList: the queue of service events. Every
// service-port request, and every start or stop that the shell or the server
// itself asks for, is one event with a due time; the service event thread
// takes the earliest due one on each pass.
//
// The list is ordered by due time; events with equal due times keep their
// order of arrival (two requests of one read are answered in the order they
// were sent). It owns its items and has its own lock; every operation takes
// it. Lock order: the service event thread's lock before this one.
#pragma once

#include "common/TGenericIPCommsServer.h"
#include "common/platform/TDateTime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace server {

using TServiceConnection = common::TGenericIPCommsServer::TConnectionNode;

class TServiceEventItem {
public:
    common::TDateTime DueTime;       // the creation time unless set otherwise
    int32_t EventType = 0;
    int32_t SubKind = 0;
    uint32_t InvokeId = 0;
    std::vector<uint8_t> Data;        // the whole request as received
    TServiceConnection* Connection = nullptr;  // nullptr for the service's own events
};

class TServiceEventList {
public:
    // Inserts by due time, after every queued event due at the same time.
    void AddEvent(std::unique_ptr<TServiceEventItem> Item);
    // The first event when it is due at `Now`, else nullptr.
    std::unique_ptr<TServiceEventItem> PopDueEvent(common::TDateTime Now);
    void RemoveEventsOfType(int32_t EventType);
    void RemoveEventsOfConnection(const TServiceConnection* Connection);
    void Clear();
    size_t Count() const;
    // A copy of the queued events' (type, due time), earliest first; for tests
    // and diagnostics.
    std::vector<std::pair<int32_t, common::TDateTime>> Snapshot() const;

private:
    mutable std::mutex lock_;  // never held while another is taken
    std::vector<std::unique_ptr<TServiceEventItem>> items_;
};

}  // namespace server
