// Codec of the newer variable records the server sends to a console, each
// carrying one item: environment property 154, message group 310, message
// group item 311, presence status 316, contact status 320 and service status
// 323. Each has a 16-byte head (type, sub-code, invoke identifier, a 32-bit
// value at 8, the 32-bit length of what follows the head at 12) and its
// fields in a fixed order: texts with a length in front (one byte, 16 or 32
// bits), 32-bit integers, single bytes and 8-byte date-and-time values
// (carried as their raw 64 bits).
//
// The reader is given exactly the record's bytes: a field that runs past
// them fails the record, and no claimed length makes it allocate. A 32-bit
// text length of 0 or less is an empty text.
//
// Pure functions; no I/O, no locks, never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TServerItemRecordType : uint16_t {
    sirEnvironmentProperty = 154,
    sirMessageGroup = 310,
    sirMessageGroupItem = 311,
    sirPresenceStatus = 316,
    sirContactStatus = 320,
    sirServiceStatus = 323,
};

enum class TItemFieldKind : uint8_t {
    ShortText,  // 8-bit length and the bytes
    WordText,   // 16-bit length and the bytes
    LongText,   // 32-bit length and the bytes
    Int32,
    Byte,
    DateTime,   // 8 bytes
};

struct TItemField {
    const char* Name;
    TItemFieldKind Kind;
};

struct TItemRecordLayout {
    uint16_t RecordType;
    std::vector<TItemField> Fields;
};

inline constexpr size_t ItemRecordHeadSize = 16;

// The layout of one of the records above; nullptr for another type.
const TItemRecordLayout* ItemRecordLayout(uint16_t recordType);

struct TItemRecord {
    TRecordHeader Header;
    int32_t Value = 0;  // the head's word at 8
    TSetRow Fields;     // in layout order: texts as strings, numbers as int64
};

// Appends the record in the layout of its header's type (texts cut on a
// character boundary to what their length can say). False, nothing
// appended, for an unknown type or values that do not match the layout.
bool AppendItemRecord(std::string& out, const TItemRecord& record);
// Reads the record that is exactly `in`. False for an unknown type, a head
// that is short, or a field that runs past the record.
bool ReadItemRecord(std::string_view in, TItemRecord& record);

}  // namespace common
