// Codec of the device status stream sent to operator consoles: the begin and
// end markers (79, 80, 81: header only) and the variable-length device status
// record (92): a 20-byte head (header, total length, call entry count,
// message entry count, pad), the device number and the configuration
// reference as byte-counted texts around the configuration kind byte, then
// the call entries and the message entries. Texts are one length byte and at
// most 255 characters; integers are little-endian. The server writes with
// AppendDeviceStatusRecord; consoles and tests read with
// DecodeDeviceStatusRecord.
//
// Pure functions; no I/O, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr uint16_t StreamBeginStatusRecordType = 79;
inline constexpr uint16_t StreamBeginFullRecordType = 80;
inline constexpr uint16_t StreamEndRecordType = 81;
inline constexpr uint16_t DeviceStatusRecordType = 92;
inline constexpr size_t DeviceStatusHeadSize = 20;

struct TDeviceStatusCall {
    int32_t CallId = 0;
    bool Cleared = false;  // a cleared call carries nothing more
    uint8_t State = 0;     // the mapped call state
    uint8_t Party = 0;     // 2 the device's own call (or a mapped state), 1 a call it receives
    uint8_t Internal = 0;  // 1 internal, 2 external
    uint8_t Line = 0;
    std::string CLI;
    std::string DDI;
    bool operator==(const TDeviceStatusCall&) const = default;
};

struct TDeviceStatusMessage {
    std::string Id;
    bool Removed = false;  // a removed message carries nothing more
    int32_t Number = -1;
    int32_t Value = 0;
    uint8_t Kind = 0;
    std::string Text1;
    std::string Text2;
    bool operator==(const TDeviceStatusMessage&) const = default;
};

struct TDeviceStatusRecord {
    uint32_t InvokeId = 0;
    std::string Device;
    uint8_t ConfigurationKind = 3;  // 0 with a device configuration record, 3 without
    std::string ConfigurationReference;
    std::vector<TDeviceStatusCall> Calls;
    std::vector<TDeviceStatusMessage> Messages;
    bool operator==(const TDeviceStatusRecord&) const = default;
};

// An 8-byte marker record (79, 80 or 81).
void AppendStreamMarker(std::string& out, uint16_t recordType, uint32_t invokeId);
// One whole record 92.
void AppendDeviceStatusRecord(std::string& out, const TDeviceStatusRecord& record);
// One call or message entry, for writers that build entries one by one.
void AppendDeviceStatusCall(std::string& out, const TDeviceStatusCall& call);
void AppendDeviceStatusMessage(std::string& out, const TDeviceStatusMessage& message);
// The head, device number and configuration of a record whose entries
// (`entries`, already encoded) hold the counts given.
void AppendDeviceStatusHead(std::string& out, uint32_t invokeId, std::string_view device, uint8_t configurationKind,
                            std::string_view configurationReference, uint32_t calls, uint16_t messages,
                            size_t entriesLength);

// Reads the record 92 at the front of `in`; `consumed` is its length. False
// (with `error`) for another type, a length beyond the bytes given or
// entries that do not fill the length exactly.
bool DecodeDeviceStatusRecord(std::string_view in, TDeviceStatusRecord& record, size_t& consumed,
                              std::string& error);

}  // namespace common
