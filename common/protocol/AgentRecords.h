// Codec of the agent event records that the server sends to its clients:
// the agent record 3 (logged on) / 4 (logged off), the agent details 9, the
// colleague record 10, the colleague queue record 11, the agent state 14 and
// the forward record 24. The server encodes them; the console decodes them.
//
// Every record is written zero-filled at its fixed size and by explicit byte
// offset, little-endian; texts are char[N] fields with at most N-1 bytes cut
// on a UTF-8 boundary (PutFixedText / GetFixedText). A 16-bit field given a
// wider value carries its low 16 bits. Decoders answer false when fewer bytes
// than the record's size are given or the type differs; they never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TAgentRecordType : uint16_t {
    artAgentLogon = 3,
    artAgentLogoff = 4,
    artAgentDetails = 9,
    artColleague = 10,
    artColleagueQueue = 11,
    artAgentState = 14,
    artAgentForward = 24,
};

inline constexpr size_t AgentLogonRecordSize = 728;
inline constexpr size_t AgentDetailsRecordSize = 112;
inline constexpr size_t ColleagueRecordSize = 116;
inline constexpr size_t ColleagueQueueRecordSize = 32;
inline constexpr size_t AgentStateRecordSize = 24;
inline constexpr size_t AgentForwardRecordSize = 152;

// The indicator bit set for an agent whose bespoke application option is on.
inline constexpr uint32_t AgentIndicatorBespokeApp = 0x10000;

// Record 3 or 4 (Header.RecordType picks which).
struct TAgentLogonRecord {
    TRecordHeader Header{artAgentLogon, rscData, 0};
    uint16_t Instigator = 0;
    std::string AgentReference;        // char[10] at 10
    std::string DeviceNumber;          // char[41] at 20
    std::string DeviceName;            // char[16] at 61
    std::string DeviceDescription;     // char[129] at 77
    std::string PartitionIdentifier;   // char[41] at 206
    std::string PartitionName;         // char[51] at 247
    std::string CSSIdentifier;         // char[41] at 298
    std::string CSSName;               // char[51] at 339
    int32_t LineIndex = 0;             // 392
    std::string FullName;              // char[51] at 396
    std::string DDI;                   // char[41] at 447
    std::string AgentLocation;         // char[41] at 488
    uint16_t SecurityLevel = 0;        // 530
    uint16_t MaxIntDeviceDigits = 0;   // 532
    std::string ExternalPrefix;        // char[41] at 534
    std::string RemoteNumber;          // char[41] at 575
    uint16_t DeviceConfiguration = 0;  // 616: 1 device numbers, 2 device names
    uint16_t CallDeliveryMode = 0;     // 618: 1 agent to port, 2 port to agent
    uint8_t RemoteProcessing = 0;      // 620
    uint16_t ForwardNoAnswerDelay = 0; // 622
    std::string WebDirBranch;          // char[10] at 624
    std::string WebDirDepartment;      // char[10] at 634
    std::string WebDirWindowsLogin;    // char[31] at 644
    std::string WebDirExtension;       // char[41] at 675
    uint32_t Indicators = 0;           // 716
};
void AppendAgentLogonRecord(std::string& out, const TAgentLogonRecord& record);
bool DecodeAgentLogonRecord(std::string_view in, TAgentLogonRecord& record);

// Record 14.
struct TAgentStateRecord {
    TRecordHeader Header{artAgentState, rscData, 0};
    uint16_t State = 0;
    uint16_t Instigator = 0;
    std::string AgentReference;  // char[10] at 12
};
void AppendAgentStateRecord(std::string& out, const TAgentStateRecord& record);
bool DecodeAgentStateRecord(std::string_view in, TAgentStateRecord& record);

// Record 9.
struct TAgentDetailsRecord {
    TRecordHeader Header{artAgentDetails, rscData, 0};
    std::string AgentReference;  // char[10] at 8
    std::string FullName;        // char[51] at 18
    std::string AgentLocation;   // char[41] at 69
};
void AppendAgentDetailsRecord(std::string& out, const TAgentDetailsRecord& record);
bool DecodeAgentDetailsRecord(std::string_view in, TAgentDetailsRecord& record);

// Colleague status values of record 10.
enum TColleagueStatus : uint16_t {
    csLoggedOn = 1,
    csNotLoggedOn = 2,
    csAvailable = 4,
    csNotAvailable = 8,
};

// Record 10.
struct TColleagueRecord {
    TRecordHeader Header{artColleague, rscData, 0};
    std::string AgentReference;  // char[10] at 8
    std::string FullName;        // char[51] at 18
    std::string DeviceNumber;    // char[41] at 69
    uint16_t Status = 0;         // 110
    uint8_t Supervision = 0;     // 112
    uint16_t ClientType = 0;     // 114
};
void AppendColleagueRecord(std::string& out, const TColleagueRecord& record);
bool DecodeColleagueRecord(std::string_view in, TColleagueRecord& record);

// Record 11.
struct TColleagueQueueRecord {
    TRecordHeader Header{artColleagueQueue, rscData, 0};
    std::string AgentReference;  // char[10] at 8
    std::string QueueReference;  // char[10] at 18
    uint16_t Status = 0;         // 28: 1 takes the queue's calls, 2 not
    uint16_t QueueType = 0;      // 30
};
void AppendColleagueQueueRecord(std::string& out, const TColleagueQueueRecord& record);
bool DecodeColleagueQueueRecord(std::string_view in, TColleagueQueueRecord& record);

// Record 24.
struct TAgentForwardRecord {
    TRecordHeader Header{artAgentForward, rscData, 0};
    std::string ForwardReference;    // char[10] at 8
    std::string AgentReference;      // char[10] at 18
    std::string ForwardData;         // char[41] at 28
    std::string Description;         // char[31] at 69
    uint16_t ForwardType = 0;        // 100
    uint16_t RedirectionType = 0;    // 102
    uint16_t DestinationType = 0;    // 104
    std::string Destination;         // char[41] at 106
    uint8_t ActiveInRouter = 0;      // 147
    uint16_t Instigator = 0;         // 148
    uint16_t DataState = 0;          // 150
};
void AppendAgentForwardRecord(std::string& out, const TAgentForwardRecord& record);
bool DecodeAgentForwardRecord(std::string_view in, TAgentForwardRecord& record);

// The codes of record 24: "DEF" 1, "CLI" 2; "FWDNL" 1, "FWDIM" 2, "FWDBY" 3,
// "FWDNA" 4; "RNONE" 1, "RDEV" 2, "RQUE" 3, "RAGT" 4, "RVOC" 5; any other
// text 0xFFFF.
uint16_t ForwardTypeCode(std::string_view type);
uint16_t ForwardRedirectionCode(std::string_view type);
uint16_t ForwardDestinationCode(std::string_view type);

// ---- shared by the fixed-record codecs ----

// Starts a record of `size` zero bytes at the end of `out` with its header;
// returns its offset.
size_t BeginFixedRecord(std::string& out, const TRecordHeader& header, size_t size);
// True when `in` holds at least `size` bytes of a record of type `type`;
// then fills `header`.
bool CheckFixedRecord(std::string_view in, uint16_t type, size_t size, TRecordHeader& header);

}  // namespace common
