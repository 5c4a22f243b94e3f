// TSystemCallObjectList: the system call objects of one monitored device,
// each standing for one of its connections. Owns its items. Routing thread
// or routing lock only; fires no events.
#pragma once

#include "common/TDLList.h"

namespace server {

class TDeviceQueueItem;
class TICDCallItem;
class TICDConnectionItem;
class TSystemCallObjectList;

class TSystemCallObjectItem : public common::TDLLNode {
public:
    explicit TSystemCallObjectItem(TICDConnectionItem* connection) : Connection(connection) {}
    TSystemCallObjectList* List = nullptr;
    TICDConnectionItem* Connection;  // not owned
    TSystemCallObjectItem* NextItem() const { return static_cast<TSystemCallObjectItem*>(Next()); }
};

class TSystemCallObjectList : public common::TDLList {
public:
    explicit TSystemCallObjectList(TDeviceQueueItem* device) : Device(device) {}
    ~TSystemCallObjectList() { ClearItems(); }

    TDeviceQueueItem* const Device;

    TSystemCallObjectItem* First() const { return static_cast<TSystemCallObjectItem*>(Head()); }
    // True when an item's connection belongs to the call.
    bool ContainsCall(const TICDCallItem* call) const;
    // Sets the item's list and links it at the tail; takes ownership.
    void AddItem(TSystemCallObjectItem* item);
    // Unlinks and frees the item.
    void RemoveItem(TSystemCallObjectItem* item);
    void ClearItems();
};

}  // namespace server
