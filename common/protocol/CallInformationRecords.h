// Codec of the call information record 17 and of the data packet layout it
// shares with the data packet requests.
//
// Record 17: a 44-byte head, the call information component image, then the
// data packets back to back; the int32 at 28 is the record's length minus 8.
// A data packet is int32 type, int32 label length L, L label bytes, int32
// data length D, D data bytes (no terminators). Explicit offsets,
// little-endian; readers check every length against the bytes given and
// never read past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

inline constexpr uint16_t crtCallInformation = 17;
inline constexpr size_t CallInformationHeadSize = 44;
inline constexpr size_t CallInformationLengthOffset = 28;
inline constexpr size_t CallInformationCountOffset = 32;
inline constexpr size_t CallInformationReferenceOffset = 34;

struct TCallInformationHead {
    TRecordHeader Header{crtCallInformation, rscData, 0};
    int32_t Category = 0;     // 8
    uint16_t Status = 0;      // 12
    uint16_t Instance = 0;    // 14
    int32_t DataValue = 0;    // 16
    int32_t Cause = 0;        // 20
    int32_t QueuedTime = 0;   // 24
    int32_t Length = 0;       // 28: the record's length minus 8
    uint16_t PacketCount = 0; // 32
    std::string Reference;    // char[10] at 34
};
// Appends the 44-byte head as given (length and count included).
void AppendCallInformationHead(std::string& out, const TCallInformationHead& head);
// Writes the reference field of a record already in `record` (at least 44
// bytes); an empty text clears it.
void PutCallInformationReference(std::string& record, std::string_view reference);
// Reads the head; `body` is what follows it up to the record's length
// (component image, then packets). False when the head is short, the type
// differs or the length runs past `in` or below the head.
bool DecodeCallInformationRecord(std::string_view in, TCallInformationHead& head, std::string_view& body);

struct TDataPacket {
    int32_t Type = 0;
    std::string Label;
    std::string Data;
    bool operator==(const TDataPacket&) const = default;
};
// Appends one packet; false (nothing appended) when a text is longer than
// an int32 can count.
bool AppendDataPacket(std::string& out, const TDataPacket& packet);
// Reads one packet at `position` of `in` and moves the position behind it.
// A length of 0 or less gives an empty text. False, position unchanged, when
// the packet runs past the end of `in`.
bool ReadDataPacket(std::string_view in, size_t& position, TDataPacket& packet);
// Reads `count` packets from the front of `in`; false at the first that
// runs past the end (`packets` holds those before it). `consumed` is the
// bytes of the packets read.
bool DecodeDataPackets(std::string_view in, uint32_t count, std::vector<TDataPacket>& packets, size_t& consumed);

}  // namespace common
