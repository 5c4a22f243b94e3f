// Codec of the agent-queue statistics record (605, 128 bytes): one agent's
// figures in one queue, sent to the clients that asked for agent-queue
// statistics whenever they change. Integers little-endian, texts
// zero-terminated in their fields, pad zero.
//
// Pure functions; no I/O, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

inline constexpr uint16_t AgentQueueStatsRecordType = 605;
inline constexpr size_t AgentQueueStatsRecordSize = 128;
inline constexpr size_t AgentQueueStatsCounterCount = 23;

struct TAgentQueueStatsRecord {
    uint32_t InvokeId = 0;
    bool Enabled = false;
    std::string QueueReference;  // char[10] at 9
    std::string AgentReference;  // char[10] at 19
    bool QueueActive = false;    // 29
    int32_t Number = 0;          // 32
    // 36: the 23 counters, from Total_In_Active_Calls to Total_Expired_Calls.
    std::array<int32_t, AgentQueueStatsCounterCount> Counters{};
    bool operator==(const TAgentQueueStatsRecord&) const = default;
};

void AppendAgentQueueStatsRecord(std::string& out, const TAgentQueueStatsRecord& record);
// False for another type or fewer than 128 bytes.
bool DecodeAgentQueueStatsRecord(std::string_view in, TAgentQueueStatsRecord& record);

}  // namespace common
