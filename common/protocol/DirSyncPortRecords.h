// Records of the directory synchronisation service's administration port as
// its clients hold them once decoded: the system property record (type 6)
// and the global statistics record (type 7, sub-kind 1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace common {

// One registry setting of the service: the key (below the service's own
// key; blank for the key itself), the sub-key (blank for none), the value
// name and the value as text (integers as decimal text).
struct TServerPropertyEvent {
    std::string Key;
    std::string SubKey;
    std::string Name;
    std::string Value;

    bool operator==(const TServerPropertyEvent&) const = default;
};

// The service's global statistics in the order of the record.
struct TRealtimeGlobalStatisEvent {
    uint8_t StaticDBStatus = 0;
    uint8_t DynamicDBStatus = 0;
    int32_t PrimaryMSIState = 0;                // the link to the server (CTStateType)
    std::array<int32_t, 9> ActivityCounters{};  // summed over the synchronisation sources
    uint32_t ActiveSources = 0;
    uint32_t ActiveSynchSources = 0;
    std::array<int32_t, 5> ListCounts{};        // the service's internal lists

    bool operator==(const TRealtimeGlobalStatisEvent&) const = default;
};

}  // namespace common
