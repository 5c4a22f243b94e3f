// TRealtimeMonitorItem and TRealtimeModuleItem: the realtime registrations of
// supervisor and wallboard monitors and of gateway modules, held and owned by
// TRealtimeMonitorList and TRealtimeModuleList. No lock of their own: the
// realtime state's lock guards them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/model/TOwnedList.h"

namespace server {

class TICDClientConn;

enum TRealtimeMonitorType : uint8_t { rcmSupervisor = 0, rcmWallboard = 1 };

class TRealtimeMonitorItem {
public:
    uint8_t ObjectType = rcmSupervisor;
    uint8_t Network_Active = 0;
    std::string Reference;
    TICDClientConn* Client = nullptr;  // not owned
    void* Object = nullptr;            // the monitored object; not owned
};

class TRealtimeModuleItem {
public:
    std::string Reference;
    uint8_t Active = 0;
    TICDClientConn* Client = nullptr;  // not owned
    void* Object = nullptr;            // not owned
};

class TRealtimeMonitorList : public TOwnedList<TRealtimeMonitorItem> {
public:
    // Takes the record out without freeing it; empty when absent.
    std::unique_ptr<TRealtimeMonitorItem> RemoveItem(const TRealtimeMonitorItem* item) { return Extract(item); }
};

class TRealtimeModuleList : public TOwnedList<TRealtimeModuleItem> {
public:
    // Takes the record out without freeing it; empty when absent.
    std::unique_ptr<TRealtimeModuleItem> RemoveItem(const TRealtimeModuleItem* item) { return Extract(item); }
};

}  // namespace server
