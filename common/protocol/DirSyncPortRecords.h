// Codec of the directory synchronisation service's administration port, one
// definition for both ends (the service's port, the administration library's
// client, the tests and the fuzz target).
//
// Every record starts with a 12-byte header: int32 EventSize, uint16
// EventType, uint16 EventSubType, int32 EventNumber; all integers
// little-endian. A long text is an int32 length and that many bytes (a length
// of 0 or less is empty); a short text is one length byte and at most 255
// bytes. One frame (behind its 4-byte length prefix, added by the transport)
// holds one or more records back to back.
//
// Pure functions and small value types; no I/O, no locks. Decoders check
// every length against the bytes given, answer false on a malformed record,
// never read past the end and never throw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

using TDirSyncBytes = std::vector<uint8_t>;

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

// Event types.
enum TAdminEventType : uint16_t {
    TCPIP_CONFIRMATION = 1,
    TCPIP_FAILURE = 2,
    TCPIP_KEEPALIVE = 3,
    TCPIP_REGISTRATION = 4,
    TCPIP_DEBUGINFO = 5,
    TCPIP_PROPERTY = 6,
    TCPIP_REALTIME = 7,
    TCPIP_CONFIGURATION = 8,
};

// Sub-types per event type.
enum : uint16_t {
    TCPIP_REQUEST = 1,
    TCPIP_RESPONSE = 2,
    REGISTER_LOGON = 1,
    REGISTER_LOGOFF = 2,
    PROPERTY_READ = 1,
    PROPERTY_WRITE = 2,
    REALTIME_SUMMARY = 1,
    REALTIME_SOURCESTATS = 2,
    REALTIME_VERSIONINFO = 3,
    CFG_TRANSFERSTART = 1,
    CFG_TRANSFEREND = 2,
    CFG_SOURCEHEADER = 3,
    CFG_SOURCEPROPERTY = 4,
};

// Failure codes (the sub-type of a failure record); a written server link
// value may also fail with the link's own result code.
enum TAdminFailureCode : uint16_t {
    afcNoRequest = 1,
    afcNotSupported = 4,
    afcRegistryFailed = 6,
    afcWrongClient = 7,
    afcNotLoggedOn = 8,
    afcInProgress = 9,
};

inline constexpr size_t AdminHeaderSize = 12;
inline constexpr size_t AdminLogonInfoSize = 15;
inline constexpr size_t AdminSummarySize = 82;
inline constexpr int AdminSourceCounters = 9;
// The application name a client logs on with.
inline constexpr std::string_view AdminApplicationName = "YBZBGO OZMN WXNIVP";

struct TAdminEventHeader {
    int32_t EventSize = 0;
    uint16_t EventType = 0;
    uint16_t EventSubType = 0;
    int32_t EventNumber = 0;

    bool operator==(const TAdminEventHeader&) const = default;
};

// Reads the header at the start of bytes; false when fewer than 12 bytes.
bool DecodeAdminHeader(const uint8_t* bytes, size_t size, TAdminEventHeader& header);
// The 12 header bytes as given (EventSize written as it stands).
TDirSyncBytes EncodeAdminHeader(const TAdminEventHeader& header);

// --- Requests (client to server) --------------------------------------------

struct TRegisterRequest {
    TAdminEventHeader Header;
    std::string AppName;
};

struct TDebugInfoRequest {
    TAdminEventHeader Header;
    int32_t DebugSubType = 0;
    std::string DebugData;  // leading and trailing blanks trimmed when read
};

struct TSystemPropertyRequest {
    TAdminEventHeader Header;
    std::string PropertyType;
    std::string PropertySubType;
    std::string PropertyName;
    std::string PropertyValue;
};

// Encoders set EventSize to the record's length.
TDirSyncBytes EncodeRegisterRequest(uint16_t subType, int32_t number, std::string_view appName);
TDirSyncBytes EncodeDebugInfoRequest(uint16_t report, int32_t number, int32_t debugSubType,
                                     std::string_view debugData);
TDirSyncBytes EncodePropertyRequest(uint16_t subType, int32_t number, std::string_view type,
                                    std::string_view subKey, std::string_view name, std::string_view value);
// A request that is the header alone (realtime, configuration, keep-alive);
// EventSize 12.
TDirSyncBytes EncodeAdminHeaderOnly(uint16_t eventType, uint16_t subType, int32_t number);

// Decode one request record (size = its bytes). A text that runs past the
// record ends it: the fields before it are kept, the answer is false.
bool DecodeRegisterRequest(const uint8_t* bytes, size_t size, TRegisterRequest& request);
bool DecodeDebugInfoRequest(const uint8_t* bytes, size_t size, TDebugInfoRequest& request);
bool DecodePropertyRequest(const uint8_t* bytes, size_t size, TSystemPropertyRequest& request);

// How the server's walk over one received frame ended.
enum class TAdminWalkEnd {
    Complete,     // every byte belonged to a record
    UnknownType,  // a record of a type outside 3-8: the rest is dropped
    BadSize,      // a record of type 4-6 whose EventSize is below 12 or past the frame
    ShortRecord,  // fewer than 12 bytes left
};

// Walks the records of a frame a client sent: types 3, 7 and 8 are 12 bytes
// whatever their EventSize says; types 4, 5 and 6 span EventSize bytes. Each
// record is handed to onRecord with its header; when onRecord answers false
// the walk stops there (answered as Complete). `stopAt` receives the offset
// where the walk ended.
TAdminWalkEnd WalkAdminRequestFrame(
    const uint8_t* bytes, size_t size,
    const std::function<bool(const TAdminEventHeader&, const uint8_t*, size_t)>& onRecord,
    size_t* stopAt = nullptr);

// --- Replies (server to client) ---------------------------------------------

// Confirmation and failure: 12 bytes, EventSize 0.
TDirSyncBytes EncodeAdminConfirmation(int32_t number);
TDirSyncBytes EncodeAdminFailure(int32_t number, uint16_t code);

// Log-on info: 15 bytes.
struct TAdminLogonInfo {
    uint16_t SubType = REGISTER_LOGOFF;
    int32_t Counter = 0;
    bool LoggedOn = false;
    uint16_t ClientType = 0;

    bool operator==(const TAdminLogonInfo&) const = default;
};
TDirSyncBytes EncodeAdminLogonInfo(const TAdminLogonInfo& info);
bool DecodeAdminLogonInfo(const uint8_t* bytes, size_t size, TAdminLogonInfo& info);

// Property value (type 6, sub-type 0, number 0): the request's key, sub-key
// and name, then the value read.
TDirSyncBytes EncodePropertyValue(const TServerPropertyEvent& value);
bool DecodePropertyValue(const uint8_t* bytes, size_t size, TServerPropertyEvent& value);

// Report lines (type 5, sub-type 0, number 0).
TDirSyncBytes EncodeReportLines(const std::vector<std::string>& lines);
bool DecodeReportLines(const uint8_t* bytes, size_t size, std::vector<std::string>& lines);

// Realtime summary (type 7, sub-type 1): 82 bytes.
TDirSyncBytes EncodeRealtimeSummary(int32_t number, const TRealtimeGlobalStatisEvent& summary);
bool DecodeRealtimeSummary(const uint8_t* bytes, size_t size, TRealtimeGlobalStatisEvent& summary);

// Per-source statistics (type 7, sub-type 2).
struct TAdminSourceStats {
    std::string Name;  // a short text: cut to 255 bytes on a character boundary
    std::array<int32_t, 9> Counters{};

    bool operator==(const TAdminSourceStats&) const = default;
};
TDirSyncBytes EncodeSourceStats(int32_t number, const std::vector<TAdminSourceStats>& sources);
bool DecodeSourceStats(const uint8_t* bytes, size_t size, std::vector<TAdminSourceStats>& sources);

// Version (type 7, sub-type 3): one long text.
TDirSyncBytes EncodeVersionInfo(int32_t number, std::string_view version);
bool DecodeVersionInfo(const uint8_t* bytes, size_t size, std::string& version);

// Configuration transfer: start and end are 12-byte headers (EventSize 12).
struct TAdminSourceHeader {
    std::string UniqueRef;
    std::string Description;
    std::string DataAccess;
    std::string Active;

    bool operator==(const TAdminSourceHeader&) const = default;
};
struct TAdminSourceProperty {
    std::string UniqueRef;
    std::string Name;
    std::string Data;

    bool operator==(const TAdminSourceProperty&) const = default;
};
TDirSyncBytes EncodeSourceHeaderList(int32_t number, const std::vector<TAdminSourceHeader>& headers);
bool DecodeSourceHeaderList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceHeader>& headers);
TDirSyncBytes EncodeSourcePropertyList(int32_t number, const std::vector<TAdminSourceProperty>& properties);
bool DecodeSourcePropertyList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceProperty>& properties);

// The length of a record the server sent, from its header: confirmation,
// failure and keep-alive are 12 bytes, log-on info 15, every other record
// its EventSize. 0 when that is below 12.
size_t AdminReplyRecordSize(const TAdminEventHeader& header);
// Splits a frame the server sent into its records; false when a record runs
// past the frame or has no valid size (the records before it were handed).
bool WalkAdminReplyFrame(const uint8_t* bytes, size_t size,
                         const std::function<void(const TAdminEventHeader&, const uint8_t*, size_t)>& onRecord);

}  // namespace common
