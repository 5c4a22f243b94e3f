// The catalogue of the records the server sends to a client: for each record
// type, the number of bytes by which a receiver steps over it (a fixed size,
// or the length rule of a variable record). A type not in the catalogue is
// unknown: a receiver cannot find the record after it.
//
// This is the server-to-client direction only; ClientRecordCatalogue.h holds
// the other one (some numbers name different records in each direction).
//
// Every length is checked before it is used: a variable record whose length
// lies below its own head or past the bytes given (a negative or overflowing
// value included) is BadLength, never a step.
//
// Pure data and functions; no I/O, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/protocol/CallRequestRecords.h"

namespace common {

enum class TServerLengthRule : uint8_t {
    Fixed,          // Size bytes
    Rest,           // the rest of the message
    Length,         // Plus + the int32 at LengthOffset; Size is the head
    TextReply,      // 16 + the uint16 at 12; 16 alone when the text would not fit
    Component,      // Size-byte head and a component image; the rest when the
                    // image cannot be read or the sub-code is not 2
};

struct TServerRecordInfo {
    uint16_t Type;
    uint16_t Size;  // Fixed: the record; otherwise the head
    TServerLengthRule Rule;
    uint8_t LengthOffset = 0;
    uint8_t Plus = 0;
};

// The entry of a record type, or nullptr for an unknown type.
const TServerRecordInfo* FindServerRecord(uint16_t type);
// Every entry, ascending by type.
std::span<const TServerRecordInfo> ServerRecordCatalogue();

// The length of the record at the front of `rest` (the rest of a message).
// Short: `rest` is shorter than the record's head (a fixed record: its size).
// BadLength: the length field lies below the head or past `rest`.
TRecordDecode MeasureServerRecord(std::string_view rest, const TServerRecordInfo& info, size_t& step);

}  // namespace common
