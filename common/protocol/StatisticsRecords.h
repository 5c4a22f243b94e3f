// Codecs of the fixed-size realtime statistics records that the server
// streams to supervisors and wallboards: queue status (82, 28 bytes), agent
// status (83, 68), call handling (86, 188), wallboard queue (87, 64) and
// agent wallboard queue (90, 40). Integers little-endian; a text is
// zero-terminated inside its field (cut to the field's width less one);
// pad bytes are zero. Each Append writes one whole record with sub-code 2;
// each Decode reads one (false for another type or too few bytes).
//
// Pure functions; no I/O, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct TQueueStatusRecord {  // 82
    uint32_t InvokeId = 0;
    std::string QueueReference;
    uint16_t ActiveCalls = 0, WaitingCalls = 0, AgentsAvailable = 0, AgentsLoggedIn = 0;
    bool operator==(const TQueueStatusRecord&) const = default;
};

struct TAgentStatusRecord {  // 83
    uint32_t InvokeId = 0;
    std::string Name;
    int32_t DeviceState = 0;
    std::string AgentReference;
    bool operator==(const TAgentStatusRecord&) const = default;
};

struct THandlingRecord {  // 86
    uint32_t InvokeId = 0;
    uint16_t ObjectType = 0;
    std::string AgentReference;
    uint8_t InSession = 0;
    int32_t SessionSeconds = 0;
    std::string Name;
    uint8_t NetworkActive = 0, RemoteActive = 0;
    std::array<int32_t, 16> Counters{};
    int32_t ConnectTime = 0;       // the summed seconds
    int32_t AverageConnect = 0;
    int32_t CurrentCallSeconds = 0;
    int32_t DeviceState = 0;       // mapped
    int32_t ICDStatus = 0;
    int32_t ICDStatusSeconds = 0;
    std::string CurrentCall;
    std::string ReasonReference;
    bool operator==(const THandlingRecord&) const = default;
};

struct TWallboardQueueRecord {  // 87
    uint32_t InvokeId = 0;
    std::string QueueReference;
    uint16_t WaitingCalls = 0;
    int32_t CurrentLongestWait = 0;
    uint16_t ActiveCalls = 0, AgentsLoggedIn = 0, AgentsAvailable = 0;
    int32_t AnsweredCalls = 0, AbandonedCalls = 0, LongestWaitCall = 0;
    int32_t AverageWait = 0, AverageAbandonWait = 0, AverageAnswerConnect = 0, AverageConnect = 0;
    int32_t LongestConnectCall = 0;
    bool operator==(const TWallboardQueueRecord&) const = default;
};

struct TAgentWallboardQueueRecord {  // 90
    uint32_t InvokeId = 0;
    std::string QueueReference;
    uint16_t WaitingCalls = 0;
    int32_t AbandonedCalls = 0;
    uint16_t AgentsLoggedIn = 0, AgentsAvailable = 0;
    int32_t CallsBreachedSLA = 0, RelGOS1Percent = 0, RelGOS2Percent = 0;
    bool operator==(const TAgentWallboardQueueRecord&) const = default;
};

struct TCallRecord {  // 84
    uint32_t InvokeId = 0;
    std::string CallIdentifier;  // char[17] at 8
    int32_t Category = 0;
    char CallType = 0;           // 'I' or 'O'
    char Origin = 0;             // 'I' internal, 'E' external
    int32_t State = 0;
    std::string FilterItem, CurrentQueue, Agent;
    int32_t Seconds = 0, ConnectSeconds = 0;
    std::string CLI, CallerTag, CallerReference, DDI, DialledTag, FilterTag;
    std::string SourceQueue, ArrivalQueue, DeliveryQueue, ResourceGroup;
    bool operator==(const TCallRecord&) const = default;
};

struct TDeliveryRecord {  // 85
    uint32_t InvokeId = 0;
    uint16_t ObjectType = 0;
    std::string Reference;
    uint8_t DefaultInd = 0;
    uint16_t ServiceInd = 0, OOSRedirectionType = 0;
    std::string Name;
    uint16_t ActiveCalls = 0, WaitingCalls = 0, AgentsAvailable = 0, AgentsLoggedIn = 0;
    // From offset 76: answered, abandoned, redirected A-D, redirected in,
    // longest wait, the six averages, longest connect, current longest wait,
    // extra counters 1 and 2, out-of-service redirects, calls breached, the
    // four grade-of-service percentages.
    std::array<int32_t, 24> Values{};
    bool operator==(const TDeliveryRecord&) const = default;
};

struct TMonitorRecord {  // 88
    uint32_t InvokeId = 0;
    uint16_t ObjectType = 0;
    std::string Reference;
    uint8_t NetworkActive = 0;
    bool operator==(const TMonitorRecord&) const = default;
};

struct TQueueAgentRecord {  // 91
    uint32_t InvokeId = 0;
    std::string QueueReference;
    std::string AgentReference;
    uint8_t Enabled = 0;
    int32_t Priority = 0;
    bool operator==(const TQueueAgentRecord&) const = default;
};

struct TModuleRecord {  // 136
    uint32_t InvokeId = 0;
    std::string Reference;
    uint8_t Active = 0;
    bool operator==(const TModuleRecord&) const = default;
};

void AppendCallRecord(std::string& out, const TCallRecord& r);
void AppendDeliveryRecord(std::string& out, const TDeliveryRecord& r);
// 88: monitor (object type, reference, network active); 91: queue agent
// (queue, agent, enabled, priority); 136: module (reference, active).
void AppendMonitorRecord(std::string& out, uint32_t invoke, uint16_t objectType, std::string_view reference,
                         uint8_t networkActive);
void AppendQueueAgentRecord(std::string& out, uint32_t invoke, std::string_view queue, std::string_view agent,
                            uint8_t enabled, int32_t priority);
void AppendModuleRecord(std::string& out, uint32_t invoke, std::string_view reference, uint8_t active);
bool DecodeCallRecord(std::string_view in, TCallRecord& r);
bool DecodeDeliveryRecord(std::string_view in, TDeliveryRecord& r);
bool DecodeMonitorRecord(std::string_view in, TMonitorRecord& r);
bool DecodeQueueAgentRecord(std::string_view in, TQueueAgentRecord& r);
bool DecodeModuleRecord(std::string_view in, TModuleRecord& r);

void AppendQueueStatusRecord(std::string& out, const TQueueStatusRecord& r);
void AppendAgentStatusRecord(std::string& out, const TAgentStatusRecord& r);
void AppendHandlingRecord(std::string& out, const THandlingRecord& r);
void AppendWallboardQueueRecord(std::string& out, const TWallboardQueueRecord& r);
void AppendAgentWallboardQueueRecord(std::string& out, const TAgentWallboardQueueRecord& r);

bool DecodeQueueStatusRecord(std::string_view in, TQueueStatusRecord& r);
bool DecodeAgentStatusRecord(std::string_view in, TAgentStatusRecord& r);
bool DecodeHandlingRecord(std::string_view in, THandlingRecord& r);
bool DecodeWallboardQueueRecord(std::string_view in, TWallboardQueueRecord& r);
bool DecodeAgentWallboardQueueRecord(std::string_view in, TAgentWallboardQueueRecord& r);

}  // namespace common
