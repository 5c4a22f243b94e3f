// Codec of the service port: the administration channel of the server. One
// definition of every record, both directions, shared by the server, the
// administration side, the tests and the fuzz targets.
//
// Every record starts with a 12-byte header: 32-bit record length (the whole
// record, header included), 16-bit event type, 16-bit sub-kind, 32-bit invoke
// identifier. All integers little-endian. Clients send bare records; the
// server sends each record behind a 4-byte length prefix (the transport adds
// it). Texts are either fixed zero-terminated char arrays (the registry
// request) or counted texts: a 32-bit length and that many bytes.
//
// Pure functions and small value types; no I/O, no locks. Decoders check
// every length against the bytes given, answer false on a malformed record,
// never read past the end and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common {

using TServicePortBytes = std::vector<uint8_t>;

// Event types.
enum TServiceEventType : uint16_t {
    etConfirmation = 1,
    etFailure = 2,
    etRegistry = 3,
    etInformationText = 4,
    etStartServer = 5,
    etStopServer = 6,
    etServerStatus = 7,
    etStatistics = 9,
    etCustomStatistics = 10,
    etVersionInfo = 15,
    etFirstReport = 20,
    etLastReport = 39,
};

// Failure codes of the failure record.
enum TServiceFailureCode : uint16_t {
    efcInvalidEventType = 1,
    efcInvalidSubType = 2,
    efcInvalidValueType = 3,
    efcRegistryWriteFailed = 4,
    efcNotAvailable = 5,
};

// Sub-kinds of the registry requests.
enum TRegistrySubKind : uint16_t {
    rskRead = 1,
    rskWrite = 2,
    rskConfigurationRead = 3,
    rskConfigurationWrite = 4,
};

// Value kinds of a registry request and of a confirmation with value.
enum TRegistryValueKind : uint16_t {
    rvkText = 0,
    rvkInteger = 1,
    rvkYesNo = 2,
};

inline constexpr size_t ServicePortHeaderSize = 12;
// The largest request record the server takes; a longer length is refused.
inline constexpr size_t ServicePortMaxRecord = 65536;
inline constexpr size_t RegistryRequestSize = 128;
inline constexpr size_t RegistryKeyField = 65;    // at offset 12
inline constexpr size_t RegistryNameField = 49;   // at offset 77
inline constexpr size_t ServerStatusRecordSize = 32;
inline constexpr size_t CustomStatisticsRecordSize = 24;

struct TServicePortHeader {
    int32_t Length = 0;
    uint16_t EventType = 0;
    uint16_t SubKind = 0;
    uint32_t InvokeId = 0;
};

// Reads the header at the start of bytes; false when fewer than 12 bytes.
bool DecodeServicePortHeader(const uint8_t* bytes, size_t size, TServicePortHeader& header);

// --- Replies (server to client) --------------------------------------------

// Confirmation (type 1, sub-kind 1), 16 bytes.
TServicePortBytes EncodeConfirmation(uint32_t invokeId);
// Failure (type 2, sub-kind 1), 16 bytes.
TServicePortBytes EncodeFailure(uint32_t invokeId, uint16_t code);

// The value of a registry read answer: a text, an integer or a YES/NO flag.
struct TRegistryValue {
    uint16_t Kind = rvkText;
    std::string Text;
    int32_t Integer = 0;
    bool YesNo = false;
};
// Confirmation with value (type 1, sub-kind 1): kind at 16, value from 20. A
// text ends with one zero byte; an empty text is sent as two zero bytes.
TServicePortBytes EncodeConfirmationValue(uint32_t invokeId, const TRegistryValue& value);
bool DecodeConfirmationValue(const uint8_t* bytes, size_t size, TRegistryValue& value);
// The code of a failure record; false when the record is not one.
bool DecodeFailure(const uint8_t* bytes, size_t size, uint16_t& code);

// Server status (type 7), 32 bytes.
struct TServerStatusRecord {
    uint16_t Status = 4;
    uint16_t Reason = 0;
    double NextStart = 0.0;  // days since 1899-12-30, 0 when none is scheduled
};
TServicePortBytes EncodeServerStatus(const TServerStatusRecord& status);
bool DecodeServerStatus(const uint8_t* bytes, size_t size, TServerStatusRecord& status);

// A record whose body is one counted text: the information text (type 4,
// sub-kind 0, one report line) and the version reply (type 15, sub-kind 0).
TServicePortBytes EncodeTextRecord(uint16_t eventType, uint32_t invokeId, std::string_view text);
bool DecodeTextRecord(const uint8_t* bytes, size_t size, std::string& text);

// --- Registry requests (client to server) ----------------------------------

struct TRegistryRequest {
    TServicePortHeader Header;
    std::string Key;        // at most 64 bytes on the wire
    std::string ValueName;  // at most 48 bytes on the wire
    TRegistryValue Value;   // Value.Kind is the request's kind; the value only for a write
};

enum class TRegistryDecodeResult {
    Ok,
    TooShort,       // shorter than 128 bytes, or a write value shorter than its kind needs
    BadValueKind,   // a kind other than 0, 1, 2
};

// Reads a registry read or write request. For a write of kind 0 the text is
// every byte after 128 up to the record's end or its first zero byte.
TRegistryDecodeResult DecodeRegistryRequest(const uint8_t* bytes, size_t size, TRegistryRequest& request);
// Builds a read (sub-kind 1) or write (sub-kind 2) request; the key and the
// name are cut to their fields on a character boundary.
TServicePortBytes EncodeRegistryRequest(uint16_t subKind, uint32_t invokeId, std::string_view key,
                                        std::string_view valueName, const TRegistryValue& value);

// A request that is the header alone (start, stop, version, statistics,
// configuration read, reports).
TServicePortBytes EncodeHeaderOnly(uint16_t eventType, uint16_t subKind, uint32_t invokeId);

// --- Configuration record (type 3, sub-kind 3 or 4) ------------------------

// The service's registry configuration in the order of the record.
struct TServiceConfigurationFields {
    int32_t CTLinkProperties = 0;
    std::string CTDriverName;
    std::string CTUserName;
    std::string CTUserPassword;  // as stored (scrambled); never sent by the server
    std::string ServerName;
    int32_t ServerPortNo = 0;
    std::string VoiceServerName;
    uint16_t VoiceServerPortNo = 0;
    uint16_t ServicePortNo = 0;
    std::string ClientInstallationPath;
    bool AutomaticServerStart = false;
    bool AutomaticServerRestart = false;
    int32_t AutomaticServerStartDelay = 0;
    int32_t AutomaticServerRestartDelay = 0;
    int32_t InternalCallArrivalDelay = 0;
    int32_t ExternalCallArrivalDelay = 0;
    int32_t CallArrivalMode = 1;          // 1 "Alerting", 2 "Held"
    uint8_t ReallocationTransferMode = 1; // 0 "Blind", 1 "Consultation"
    bool EnableParkHold = false;
    bool GatewayVoiceEnable = false;
    bool VoiceDeviceOverflow = false;
    std::string LoggingFileName;
    bool MainProcess = false;
    bool RouterProcess = false;
    bool DatabaseProcess = false;
    bool CommunicationsProcess = false;
    bool CTIFeed = false;
    bool RecordingProcess = false;
    bool MessagingProcess = false;
    bool PresenceManagement = false;
    bool CalendarProcess = false;
    int32_t LoggingNoOfFiles = 0;
    int32_t LoggingLinesPerFile = 0;
    std::string ServiceLoggingFileName;
    std::string CalendarServerName;
    int32_t CalendarServerPortNo = 0;
    int32_t CalendarKeepAliveRetries = 0;
    int32_t CalendarKeepAliveInterval = 0;
    int32_t CalendarConnectionRetries = 0;
    int32_t CalendarConnectionInterval = 0;

    bool operator==(const TServiceConfigurationFields&) const = default;
};

// How a field is stored in the registry: by its field's type (an integer, a
// text, a "YES"/"NO" flag), or as one of the two mode texts.
enum class TConfigRegistryKind { Value, ArrivalMode, TransferMode };

using TConfigMember =
    std::variant<int32_t TServiceConfigurationFields::*, uint16_t TServiceConfigurationFields::*,
                 uint8_t TServiceConfigurationFields::*, bool TServiceConfigurationFields::*,
                 std::string TServiceConfigurationFields::*>;

// One field of the configuration record: its registry key (below the
// product root) and value name, its member, whether a 32-bit member travels
// as 16 bits (a port), and how the registry stores it.
struct TConfigField {
    const char* Key;
    const char* Name;
    TConfigMember Member;
    bool Wire16 = false;
    TConfigRegistryKind Kind = TConfigRegistryKind::Value;
};

// The 40 fields in the order of the record.
const std::vector<TConfigField>& ConfigurationFields();

// The whole record: header {length, 3, subKind, invokeId}, then the 40
// fields. Ports travel as 16 bits; booleans as one byte 0 or 1.
TServicePortBytes EncodeConfigurationRecord(uint16_t subKind, uint32_t invokeId,
                                            const TServiceConfigurationFields& fields);
// Reads the fields of a configuration record into `fields` in order. A
// counted text of length 0 or less is empty; a 16-bit port replaces the low
// 16 bits of a wider field. On a record that ends early the fields read so
// far stay set, `fieldsRead` tells how many were read, and the answer is
// false.
bool DecodeConfigurationRecord(const uint8_t* bytes, size_t size, TServiceConfigurationFields& fields,
                               int* fieldsRead = nullptr);

// --- Statistics replies ----------------------------------------------------

// Custom statistics (type 10, sub-kind 0), 24 bytes.
struct TCustomStatisticsRecord {
    bool CTLinkActive = false;
    bool ConfigDatabaseActive = false;
    bool LoggingDatabaseActive = false;
    bool ClientServerActive = false;
    int32_t ActiveCalls = 0;
};
TServicePortBytes EncodeCustomStatistics(uint32_t invokeId, const TCustomStatisticsRecord& stats);
bool DecodeCustomStatistics(const uint8_t* bytes, size_t size, TCustomStatisticsRecord& stats);

// One queue of the routing engine as the statistics reply sees it.
enum class TStatisticsQueueType { ICD, Console, Script };
struct TStatisticsQueue {
    TStatisticsQueueType Type = TStatisticsQueueType::ICD;
    int32_t DefinitionNumber = 0;
    std::string Reference;
    int32_t ValueA = 0;  // calls (ICD, console) or waiting calls (script)
    int32_t ValueB = 0;
    int32_t ValueC = 0;
    bool OptionBit0 = true;  // ICD queues: bit 0 of the option set
};

// The numbers of the statistics reply (type 9) before the queue walk.
struct TStatisticsRecord {
    int32_t RoutingTimerEvents = 0;
    int32_t PostedRoutingEvents = 0;
    int32_t JournalEntries = 0;
    int32_t ClientConnections = 0;
    int32_t OpenCallHistory = 0;
    int32_t TelephonyCalls = 0;
    int32_t DataCalls = 0;
    int32_t VoiceEvents = 0;
    int32_t RuntimeEvents = 0;
    int32_t OutstandingCTRequests = 0;
    int32_t LoggedOnICDAgents = 0;
    int32_t LoggedOnOtherAgents = 0;
    bool CTLinkActive = false;
    bool ConfigDatabaseActive = false;
    bool LoggingDatabaseActive = false;
    bool ClientServerActive = false;
    bool VoiceClientConnected = false;
    int32_t AvailableAgentDevices = 0;
    int32_t AvailableOperatorDevices = 0;
    std::vector<TStatisticsQueue> Queues;  // in the routing engine's order
    int32_t SystemWaitingCalls = 0;
    int32_t SystemActiveCalls = 0;
    int32_t VoicePortsInUse = 0;
};
// Builds the reply: the queue entries (kind and flag from each queue's type,
// definition number and option bit) and the summary counters counted while
// the entries are written.
TServicePortBytes EncodeStatistics(uint32_t invokeId, const TStatisticsRecord& stats);

// The summary counters that EncodeStatistics derives from the queues.
struct TStatisticsSummary {
    int32_t Kind1Queues = 0, FlaggedQueues = 0, Kind1Calls = 0, FlaggedCalls = 0;
    int32_t Kind5Queues = 0, Kind5Calls = 0, ScriptQueues = 0;
};
// Reads a statistics reply back: the queue entries (kind, reference, values,
// flag) and the summary, and with `head` the figures before and after the
// queue entries (its Queues stay empty); false on a malformed record.
struct TStatisticsQueueEntry {
    int32_t Kind = 0;
    std::string Reference;
    int32_t ValueA = 0, ValueB = 0, ValueC = 0, Flag = 0;
};
bool DecodeStatistics(const uint8_t* bytes, size_t size, std::vector<TStatisticsQueueEntry>& entries,
                      TStatisticsSummary& summary, TStatisticsRecord* head = nullptr);

}  // namespace common
