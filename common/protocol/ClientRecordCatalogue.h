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
#include <utility>
#include <vector>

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

// The password and PIN fields that records of the catalogue carry: appends
// (offset, length) of each to `secrets`, offsets within `payload` (the records
// of one message, or the start of a message whose rest has not arrived), and
// returns how many leading bytes of `payload` it could place. A record whose
// type or length is not known yet ends the walk; so does an unknown type, after
// which no receiver finds a record (its bytes are all placed, as no secret).
// For the received-bytes dump, which shows every other byte.
size_t ClientRecordSecrets(std::string_view payload, std::vector<std::pair<size_t, size_t>>& secrets);

}  // namespace common
