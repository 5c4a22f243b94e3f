// The paging library's event record: 3602 bytes, little-endian, texts
// zero-terminated and padded to their field size. One codec by explicit
// offset, shared by the server and the simulated library. Decoding reads each
// text up to its field size whether or not it is terminated.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/paging/paging.h"

namespace common {

enum TPagingEventType : uint16_t {
    petReply = 300,
    petStatus = 301,
    petConfirmation = 302,
    petFailure = 303,
    petDeviceStatus = 304,
    petMove = 305,
};

struct TPagingEventRecord {
    uint16_t EventType = 0;
    uint16_t SubCode = 0;
    int32_t Code = 0;
    std::string Reference;       // 10 bytes at 8
    std::string From;            // 256 at 18
    std::string To;              // 512 at 274
    std::string ReplyType;       // 256 at 786
    std::string Text;            // 1024 at 1042
    std::string ReplyExtension;  // 256 at 2066
    std::string CallIndex;       // 256 at 2322
    std::string ReplyData;       // 1024 at 2578
};

inline constexpr size_t PagingEventRecordSize = PAGING_EVENT_RECORD_SIZE;
using TPagingEventBytes = std::array<char, PagingEventRecordSize>;

// Each text is cut to its field size less one byte (the terminator).
TPagingEventBytes EncodePagingEvent(const TPagingEventRecord& record);
// From a record in memory of PagingEventRecordSize bytes.
TPagingEventRecord DecodePagingEvent(const char* bytes);

// A zero-terminated text of at most `limit` bytes: the bytes before the
// first zero, or `limit` bytes when none comes first; empty for nullptr.
std::string BoundedText(const char* text, size_t limit);

}  // namespace common
