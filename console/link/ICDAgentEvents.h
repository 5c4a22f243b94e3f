// The agent event types the session reports through OnICDAgentEvent, and
// the EventType values of the configuration data and bracket events.
#pragma once

#include <cstdint>

namespace console {

enum TICDAgentEventType : int32_t {
    aeConnection = 1,
    aeConfirmation = 2,
    aeFailure = 3,
    aeLogon = 4,
    aeCall = 5,
    aeAgentQueue = 6,
    aeAgentStatus = 7,
    aeQueue = 8,
    aeAgent = 9,
    aeNotReadyReason = 10,
    aeColleague = 11,
    aeAgentCallQueue = 12,
    aeWallboardQueue = 13,
    aeAgentForwarding = 14,
    aeUserMessage = 15,
    aeServerInformation = 16,
    aeConfigurationData = 17,
    aeDeviceSnapshot = 18,
    aeCallDeviceSnapshot = 19,
    aeBracket = 21,
    aeServiceStatus = 25,
    aeRecordChange = 26,
    aeClientVersion = 35,
    aeMessageDeviceSnapshot = 36,
    aeKeepAliveReply = 256,
    aeProbeResult = 257,
};

// EventType of agent events 17 and 21.
inline constexpr int32_t etFetchStart = 100;
inline constexpr int32_t etFetchEnd = 101;  // also the closing bracket 81
inline constexpr int32_t etStatisticsBracket = 102;
inline constexpr int32_t etRealtimeBracket = 103;
inline constexpr int32_t etContactDetails = 14;
inline constexpr int32_t etContactNumbers = 15;
inline constexpr int32_t etContactInformation = 16;
inline constexpr int32_t etDirectoryGroupDetails = 18;
inline constexpr int32_t etDirectoryGroupNumber = 19;
inline constexpr int32_t etDirectoryGroupAllocation = 20;

}  // namespace console
