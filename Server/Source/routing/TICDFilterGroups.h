// TICDFilterGroups: the router's call filters, one slot per filter type
// (0..15): list slots hold any number of items, single slots at most one.
// FindFilter gives the one filter that decides a new telephone call's queue,
// searching the types in a fixed order.
//
// Owns every item it holds. Its lock is taken by AddFilter, RemoveFilter
// and Clear; a searcher holds it (Lock/Unlock) around the search and its use
// of the result, so a configuration change cannot free the item in between.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "Server/Source/routing/TFilterGroupList.h"
#include "common/platform/TDateTime.h"
#include "common/platform/cti/ttapi.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TBaseQueue;

enum TCallFilterType : uint8_t {
    cftVoiceLocation = 0,
    cftAgentDDI = 1,
    cftQueueDDI = 2,
    cftCLIExact = 3,
    cftDDIExact = 4,
    cftCLILike = 5,
    cftDDILike = 6,
    cftTrunk = 7,
    cftDefault = 8,
    cftInternal = 9,
    cftExternal = 10,
    cftDiverted = 11,
    cftInternalDiverted = 12,
    cftExternalDiverted = 13,
    cftDivertedExact = 14,
    cftDivertedLike = 15,
};
constexpr int kCallFilterTypeCount = 16;

// The caption of a call filter type in diagnostic dumps; "" outside 0..15.
const char* CallFilterCaption(int type);

class TICDFilterGroups {
public:
    explicit TICDFilterGroups(common::IClock& clock);
    ~TICDFilterGroups();
    TICDFilterGroups(const TICDFilterGroups&) = delete;
    TICDFilterGroups& operator=(const TICDFilterGroups&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    TRankedRecursiveMutex<TLockRank::FilterGroups>& Mutex() { return lock_; }

    // The new item, or nil when the type is a single one whose slot is
    // taken (or the type is unknown). The caller sets its ConfigItem.
    TFilterItem* AddFilter(TBaseQueue* queue, uint8_t type, std::string_view value);
    // Unfiles and frees the item.
    void RemoveFilter(TFilterItem* item);
    // The filter that matches the call event; nil when none or no event.
    // `internal`: the call information's internal flag.
    TFilterItem* FindFilter(const TTAPILineEvent* event, bool internal) const;
    void Clear();

    // The list of a list type, nil for a single type.
    TFilterGroupList* List(uint8_t type) const;
    // The item of a single type's slot.
    TFilterItem* Single(uint8_t type) const;

private:
    common::IClock& clock_;
    TRankedRecursiveMutex<TLockRank::FilterGroups> lock_;
    std::array<std::unique_ptr<TFilterGroupList>, kCallFilterTypeCount> lists_;
    std::array<TFilterItem*, kCallFilterTypeCount> singles_{};
};

// A fixed party field of a CT event: its text up to the first NUL, at most
// 64 characters.
std::string_view PartyText(const char* field, size_t size);

}  // namespace server
