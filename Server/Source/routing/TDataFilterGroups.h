// TDataFilterGroups: the router's data filters: route tag filters (type
// 16), label filters (type 17, value: label, the character 16, data) and
// one default (type 8). FindFilter gives the filter that decides a data
// call's queue.
//
// Owns its items. Its lock is taken by AddFilter, RemoveFilter and Clear;
// a searcher holds it around the search and its use of the result.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "Server/Source/routing/TFilterGroupList.h"
#include "common/platform/TDateTime.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TBaseQueue;
class TICDCallItem;

enum TDataFilterType : uint8_t { dftDefault = 8, dftRouteTag = 16, dftLabel = 17 };

class TDataFilterGroups {
public:
    explicit TDataFilterGroups(common::IClock& clock) : clock_(clock) {}
    ~TDataFilterGroups() { Clear(); }
    TDataFilterGroups(const TDataFilterGroups&) = delete;
    TDataFilterGroups& operator=(const TDataFilterGroups&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    TRankedRecursiveMutex<TLockRank::DataFilterGroups>& Mutex() { return lock_; }

    // The new item; nil for a second default or an unknown type. `content`
    // is the data part of a label filter.
    TFilterItem* AddFilter(TBaseQueue* queue, uint8_t type, std::string_view content, std::string_view value);
    void RemoveFilter(TFilterItem* item);
    TFilterItem* FindFilter(const TICDCallItem* call) const;
    void Clear();

    TFilterItem* Default() const { return default_; }
    // The group lists (read under the lock).
    const TFilterGroupList& RouteTags() const { return routeTags_; }
    const TFilterGroupList& Labels() const { return labels_; }

private:
    common::IClock& clock_;
    TRankedRecursiveMutex<TLockRank::DataFilterGroups> lock_;
    TFilterGroupList routeTags_{fmmExact};
    TFilterGroupList labels_{fmmExact};
    TFilterItem* default_ = nullptr;
};

}  // namespace server
