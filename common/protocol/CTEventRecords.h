// Codec of the CT event record (type 224) that streams the PBX's raw
// environment, call and media events to the clients tapping a device or the
// CT link as a whole: a 12-byte header (type, sub-code, invoke identifier,
// body length, zero) and a body whose texts are one length byte followed by
// that many characters (at most 255; a longer text is cut). Integers are
// little-endian. The server writes with AppendCTEventRecord; the console and
// the tests read with DecodeCTEventRecord.
//
// Pure functions; no I/O, no locks, never throws beyond std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr uint16_t CTEventRecordType = 224;
inline constexpr size_t CTEventHeaderSize = 12;

enum TCTEventSubCode : uint16_t { ctsEnvironment = 1, ctsCall = 2, ctsMedia = 4 };

struct TCTEnvironmentRecord {
    uint16_t SystemType = 0;
    uint16_t SystemSubType = 0;
    uint16_t SystemEvent = 0;
    std::string Device;  // empty without a device
    uint16_t State = 0;
    std::string Destination;
    bool operator==(const TCTEnvironmentRecord&) const = default;
};

struct TCTCallRecord {
    uint8_t ProcessType = 0;
    uint16_t Event = 0;
    std::string Device;
    uint32_t CallInstance = 0;
    uint8_t CallMedia = 0;
    std::string CLI;
    std::string DDI;
    uint32_t Cause = 0;
    uint32_t PrimaryCallId = 0;
    uint32_t SecondaryCallId = 0;
    std::string Caller;
    std::string Callee;
    std::string Trunk;
    std::string InstigatingDevice;
    uint32_t State = 0;
    std::string LastQueue;
    std::string CLIUniqueRef;
    std::string DDIUniqueRef;
    bool operator==(const TCTCallRecord&) const = default;
};

struct TCTMediaRecord {
    uint32_t MediaEvent = 0;
    std::string Device;  // empty without a device
    uint32_t CallId = 0;
    uint32_t Value = 0;
    uint32_t Value2 = 0;
    uint32_t Digit = 0;
    bool operator==(const TCTMediaRecord&) const = default;
};

// Each appends one whole record (header with the invoke identifier and the
// body length) to `out`.
void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTEnvironmentRecord& record);
void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTCallRecord& record);
void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTMediaRecord& record);

// One decoded record: the header's values and the body of its sub-code.
struct TCTEventRecord {
    uint16_t SubCode = 0;
    uint32_t InvokeId = 0;
    uint16_t BodyLength = 0;
    TCTEnvironmentRecord Environment;
    TCTCallRecord Call;
    TCTMediaRecord Media;
};

// Reads the record at the front of `in`; `consumed` is its length. False
// (and `error` says why) for another type, an unknown sub-code, a body
// length beyond the bytes given, or a body whose fields run past its length.
bool DecodeCTEventRecord(std::string_view in, TCTEventRecord& record, size_t& consumed, std::string& error);

}  // namespace common
