// Codec of the device call snapshot record 92 that the server broadcasts for
// a monitored device: a 20-byte head (type, sub-code, invoke identifier, the
// 32-bit length of the whole record at 8, the 32-bit count of call items at
// 12, the 16-bit count of message items at 16, two unused bytes), the short
// text device reference, one byte device kind, the short text owner
// reference, then the call items (32-bit call identifier, one byte state and,
// unless the state is 1, three bytes and two short texts) and the message
// items (short text reference, one byte state and, unless the state is 1, two
// 32-bit values, one byte and two short texts). Short texts have one length
// byte in front.
//
// The reader is given exactly the record's bytes; an item that runs past
// them ends the reading there and the items before it stand. Claimed counts
// never make it allocate ahead.
//
// Pure functions; no I/O, no locks, never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

inline constexpr uint16_t DeviceCallSnapshotType = 92;
inline constexpr size_t DeviceCallSnapshotHeadSize = 20;

struct TSnapshotCall {
    int32_t CallId = 0;
    uint8_t State = 0;
    uint8_t Value1 = 0, Value2 = 0, Value3 = 0;
    std::string Text1, Text2;
    bool operator==(const TSnapshotCall&) const = default;
};

struct TSnapshotMessage {
    std::string Reference;
    uint8_t State = 0;
    int32_t Value1 = 0, Value2 = 0;
    uint8_t Value3 = 0;
    std::string Text1, Text2;
    bool operator==(const TSnapshotMessage&) const = default;
};

struct TDeviceCallSnapshot {
    TRecordHeader Header;
    std::string DeviceReference;
    uint8_t DeviceKind = 0;
    std::string OwnerReference;
    std::vector<TSnapshotCall> Calls;
    std::vector<TSnapshotMessage> Messages;
    // Set by the reader when an item ran past the record.
    bool Truncated = false;
};

// Appends the record (texts cut on a character boundary to 255 bytes; the
// fields of an item in state 1 are not written).
void AppendDeviceCallSnapshot(std::string& out, const TDeviceCallSnapshot& snapshot);
// Reads the record that is exactly `in`: false when the head or the device
// fields do not fit. An item that runs past the record sets Truncated; the
// items before it are kept.
bool ReadDeviceCallSnapshot(std::string_view in, TDeviceCallSnapshot& snapshot);

}  // namespace common
