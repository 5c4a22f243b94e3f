// TFilterItem: one active call or data filter of the router: the queue a
// matching call goes to, the value compared and the configuration item
// (priority, tag, resource group) it was made from.
//
// Owned by the list it is filed in, or by the single slot of a filter
// groups object; refers to its queue and configuration item. No lock of its
// own: guarded by the lock of the groups object that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TFilterGroupList;
class TICDQueueFilterItem;

class TFilterItem {
public:
    TFilterItem(uint8_t filterType, common::TDateTime created) : CreationTime(created), FilterType(filterType) {}
    TFilterItem(const TFilterItem&) = delete;
    TFilterItem& operator=(const TFilterItem&) = delete;

    TFilterGroupList* OwnerList = nullptr;  // nil for an item in a single slot
    TBaseQueue* Queue = nullptr;            // nil for the default voice location
    common::TDateTime CreationTime;
    uint8_t FilterType;
    std::string Value;
    TICDQueueFilterItem* ConfigItem = nullptr;  // set by the caller
};

}  // namespace server
