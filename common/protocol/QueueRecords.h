// Codec of the queue event records that the server sends to its clients:
// the queue membership record 7, the queue record 8 and the not-ready
// reason record 18. Same rules as AgentRecords.h: zero-filled fixed size,
// explicit offsets, char[N] texts, decoders that never read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TQueueRecordType : uint16_t {
    qrtQueueMembership = 7,
    qrtQueue = 8,
    qrtNotReadyReason = 18,
};

inline constexpr size_t QueueMembershipRecordSize = 60;
inline constexpr size_t QueueRecordSize = 140;
inline constexpr size_t NotReadyReasonRecordSize = 72;

// Record 7: one monitored queue of a client.
struct TQueueMembershipRecord {
    TRecordHeader Header{qrtQueueMembership, rscData, 0};
    std::string QueueReference;  // char[10] at 8
    std::string QueueName;       // char[31] at 18
    uint8_t Status = 0;          // 49
    uint16_t Instigator = 0;     // 50
    uint16_t DataState = 0;      // 52
    uint16_t QueueType = 0;      // 54
    uint16_t SkillPriority = 0;  // 56
};
void AppendQueueMembershipRecord(std::string& out, const TQueueMembershipRecord& record);
bool DecodeQueueMembershipRecord(std::string_view in, TQueueMembershipRecord& record);

// Record 8: one queue.
struct TQueueRecord {
    TRecordHeader Header{qrtQueue, rscData, 0};
    std::string QueueReference;     // char[10] at 8
    std::string QueueName;          // char[31] at 18
    std::string QueueLocation;      // char[41] at 49
    uint16_t QueueType = 0;         // 90
    uint8_t Completion = 0;         // 92: 1 when completion is on
    int32_t CompletionTimeout = 0;  // 96
    uint8_t CompletionRequired1 = 0;  // 100
    std::string CompletionGroup1;     // char[10] at 101
    uint8_t CompletionRequired2 = 0;  // 111
    std::string CompletionGroup2;     // char[10] at 112
    uint8_t CompletionRequired3 = 0;  // 122
    std::string CompletionGroup3;     // char[10] at 123
    // 136: (instigator << 24) + (data state << 16) + the delivery state byte.
    uint32_t StateWord = 0;
};
void AppendQueueRecord(std::string& out, const TQueueRecord& record);
bool DecodeQueueRecord(std::string_view in, TQueueRecord& record);
// The last word of record 8 from its three parts, as the sum the record
// defines (the callers pass values below 256).
uint32_t QueueStateWord(uint16_t instigator, uint16_t dataState, uint8_t deliveryState);

// Record 18: one not-ready reason.
struct TNotReadyReasonRecord {
    TRecordHeader Header{qrtNotReadyReason, rscData, 0};
    std::string ReasonReference;  // char[10] at 8
    std::string Description;      // char[51] at 18
    uint16_t DataState = 0;       // 70
};
void AppendNotReadyReasonRecord(std::string& out, const TNotReadyReasonRecord& record);
bool DecodeNotReadyReasonRecord(std::string_view in, TNotReadyReasonRecord& record);

}  // namespace common
