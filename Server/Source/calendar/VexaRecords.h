// The records of the calendar server protocol: one codec, shared by the
// server's client (TVexaClient), the simulated calendar server (tools/calsim),
// the tests and the fuzz target. Pure byte work: no socket here.
//
// A frame is a 4-byte little-endian payload length, then one or more records
// back to back. Every record starts with an 8-byte header (u16 type, u16
// sub-code: 0 request, 1 reply, 2 data; i32 invoke identifier). Integers are
// little-endian, date-times 64-bit doubles (days since 1899-12-30), texts
// fixed-width, zero-terminated and zero-filled (a field of N bytes holds at
// most N - 1 characters). Every field is written and read by its byte offset.
//
// A record of a type the reader does not know, or one running past the bytes
// given, ends the walk of a frame; record 511 carries its own length, which
// must be at least 12 and lie within the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace server::calendar {

inline constexpr size_t VexaHeaderSize = 8;
inline constexpr size_t VexaFramePrefixSize = 4;

enum TVexaSubCode : uint16_t { vscRequest = 0, vscReply = 1, vscData = 2 };

enum TVexaRecordType : uint16_t {
    VEXA_CONFIG_REQUEST = 500,
    VEXA_CONFIG_START = 501,
    VEXA_CONFIG_END = 502,
    VEXA_KEEP_ALIVE = 503,
    VEXA_CONFIRMATION = 505,
    VEXA_FAILURE = 506,
    VEXA_PING_REPLY = 508,
    VEXA_REGISTER = 509,
    VEXA_SERVICE_STATISTICS = 510,
    VEXA_SERVICE_CONFIGURATION = 511,
    VEXA_CONNECTION_INFO = 551,
    VEXA_PROFILE_INFO = 553,
    VEXA_MEETING_INFO = 555,
    VEXA_PROFILE_MEETING_INFO = 556,
    VEXA_PROFILE_NEW = 801,
    VEXA_PROFILE_UPDATE = 802,
    VEXA_PROFILE_DELETE = 803,
    VEXA_MEETING_NEW = 804,
    VEXA_MEETING_UPDATE = 805,
    VEXA_MEETING_DELETE = 806,
    VEXA_PROFILE_MEETING_NEW = 807,
    VEXA_PROFILE_MEETING_UPDATE = 808,
    VEXA_PROFILE_MEETING_DELETE = 809,
};

// Configuration request codes (record 500).
enum TVexaConfigRequestCode : int32_t { VEXA_CFG_PROFILES = 602, VEXA_CFG_MEETINGS = 603, VEXA_CFG_PROFILE_MEETINGS = 604 };

// Failure reasons (record 506).
enum TVexaFailureReason : uint16_t {
    VEXAEC_UNKNOWN = 100,
    VEXAEC_INVALIDPARAM = 104,
    VEXAEC_ALREADY = 106,
    VEXAEC_INVALIDTYPE = 107,
    VEXAEC_INVALIDREFERENCE = 108,
};

// Widths of the text fields (terminator included).
inline constexpr size_t RefWidth = 21;
inline constexpr size_t EmailWidth = 256;
inline constexpr size_t DomainIdWidth = 51;
inline constexpr size_t LongTextWidth = 256;
inline constexpr size_t ForwardInfoWidth = 41;

struct TVexaProfileInfo {
    std::string ProfileRef, ProfileName, EmailAddress, ProfileDomain, DomainID, AliasName;
    bool BusyStatus = false;
    bool operator==(const TVexaProfileInfo&) const = default;
};

struct TVexaMeetingInfo {
    std::string MeetingRef, Location, Subject;
    uint16_t BusyType = 0;
    double StartTime = 0, EndTime = 0;
    uint8_t AllDayEvent = 0, IsRecurring = 0;
    uint16_t ExtraValue = 0;
    std::string RecurrencePattern, ExtraText;
    bool operator==(const TVexaMeetingInfo&) const = default;
};

struct TVexaProfileMeeting {
    std::string MeetingRef, ProfileRef;
    char RequiredInd = 0;
    uint16_t ForwardType = 0;
    std::string ForwardInfo;
    uint8_t ExtraFlag = 0;
    bool operator==(const TVexaProfileMeeting&) const = default;
};

// Every field any record carries; a record type uses some of them.
struct TVexaRecord {
    uint16_t Type = 0;
    uint16_t Sub = 0;
    int32_t Invoke = 0;
    // 509 request
    std::string ClientName, ApplicationName;
    uint16_t RegisterValue = 0;
    uint8_t RegisterFlag = 0;
    // 500 request
    int32_t RequestCode = 0;
    std::string StartReference;
    int32_t RecordCount = 0;
    // 506
    uint16_t Reason = 0;
    // 508
    std::string Address;
    uint16_t PingPort = 0;
    // 511: the whole record length
    uint32_t ConfigLength = 0;
    TVexaProfileInfo Profile;   // 553, 801-803
    TVexaMeetingInfo Meeting;   // 555, 804-806
    TVexaProfileMeeting Link;   // 556, 807-809
};

enum TVexaDirection : uint8_t { vdToClient, vdToServer };

enum TVexaRead : uint8_t {
    vrdRecord,     // decoded
    vrdSkipped,    // known type with a sub-code it does not expect: skipped by its size
    vrdUnknown,    // a type this direction does not take: the walk ends
    vrdMalformed,  // runs past the bytes given: the walk ends
};

// The size of a record of that type in that direction (0: unknown). For 511
// the size is in the record itself: this returns its minimum, 12.
size_t VexaRecordSize(uint16_t type, TVexaDirection direction);
// The sub-code a record of that type carries in that direction (-1: any).
int32_t VexaExpectedSub(uint16_t type, TVexaDirection direction);

TVexaRead ReadVexaRecord(const uint8_t* data, size_t length, TVexaDirection direction, TVexaRecord& out,
                         size_t& size);
// Walks one frame's payload; onRecord for each decoded record in order.
// Returns the records handed on; `stop` tells why the walk ended (vrdRecord:
// end of payload).
size_t WalkVexaFrame(const uint8_t* data, size_t length, TVexaDirection direction,
                     const std::function<void(const TVexaRecord&)>& onRecord, TVexaRead* stop = nullptr);

// Appends the record's bytes by its type's layout (509: 84 bytes for sub 0,
// else 12). False and nothing appended for an unknown type.
bool AppendVexaRecord(std::vector<uint8_t>& out, const TVexaRecord& record);
std::vector<uint8_t> EncodeVexaRecord(const TVexaRecord& record);
std::vector<uint8_t> EncodeVexaFrame(const std::vector<uint8_t>& payload);

void PutVexaU16(uint8_t* at, uint16_t v);
void PutVexaI32(uint8_t* at, int32_t v);
uint16_t GetVexaU16(const uint8_t* at);
int32_t GetVexaI32(const uint8_t* at);

}  // namespace server::calendar
