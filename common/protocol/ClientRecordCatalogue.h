// The catalogue of the records a client may send to the server: for each
// record type, the number of bytes by which a receiver steps over it (a
// fixed size, or the length rule of a variable record) and its name, which is
// also the log tag of the handler that serves it. A type not in the
// catalogue is unknown: a receiver cannot find the record after it.
//
// Three numbers name other records in the server's direction (3 and 4 the
// agent record, 606 an external source details record); this catalogue is the
// client-to-server direction only.
//
// Pure data and functions; no I/O, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/protocol/CallRequestRecords.h"

namespace common {

enum class TRecordLengthRule : uint8_t {
    Fixed,            // Size bytes
    Rest,             // the rest of the message
    UserMessage,      // 32-byte head and the "UserMessage" image (rest unless sub-code 0)
    CallMake,         // its own int32 length at offset 8
    CallDataAdd,      // 54 + the int32 at offset 50
    CallMakeEx,       // 12 + the uint16 at offset 8
    DataPacket,       // 72 + the int32 at offset 68
    CompletionCodes,  // 24 + the int32 at offset 20
    ModuleVersion,    // 12 + the uint16 at offset 8
};

struct TClientRecordInfo {
    uint16_t Type;
    uint16_t Size;  // Fixed only
    TRecordLengthRule Rule;
    const char* Name;
};

// The entry of a record type, or nullptr for an unknown type.
const TClientRecordInfo* FindClientRecord(uint16_t type);
// Every entry, ascending by type.
std::basic_string_view<TClientRecordInfo> ClientRecordCatalogue();

// The bytes a record needs before its length can be known: the fixed size,
// or the head of a variable record.
size_t ClientRecordHeadSize(const TClientRecordInfo& info);

// The length of the record at the front of `rest` (the rest of a message).
// Short: `rest` is shorter than the head size. BadLength: a length field
// runs past `rest`, or (513) lies below the bytes of its own fields, or the
// user message image is malformed.
TRecordDecode MeasureClientRecord(std::string_view rest, const TClientRecordInfo& info, size_t& step);

}  // namespace common
