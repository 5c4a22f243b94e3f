/*
 * Converts paging event records between a struct of strings and the fixed 3602-byte layout, with
 * one table of text offsets and sizes serving both directions. Encoding starts from a zeroed array
 * and writes integers byte by byte, so the result depends on neither host byte order nor struct
 * padding. Decoding reads the same offsets and ends each text at its first zero or at its field's
 * end.
 */
#include "common/platform/paging/PagingEventRecord.h"

#include <algorithm>
#include <cstring>

namespace common {

namespace {

struct TField {
    size_t Offset;
    size_t Size;
};
// Each field starts where the one before ends: 8 + 10 = 18, 18 + 256 = 274. The assert checks only
// the last sum, 2578 + 1024 = 3602, so a changed size means moving every later offset too.
constexpr TField kReference{8, 10};
constexpr TField kFrom{18, 256};
constexpr TField kTo{274, 512};
constexpr TField kReplyType{786, 256};
constexpr TField kText{1042, 1024};
constexpr TField kReplyExtension{2066, 256};
constexpr TField kCallIndex{2322, 256};
constexpr TField kReplyData{2578, 1024};
static_assert(kReplyData.Offset + kReplyData.Size == PagingEventRecordSize);

void PutText(TPagingEventBytes& out, TField field, std::string_view text)
{
    // The field's last byte is left unwritten and stays zero from the caller's zeroed array; 40
    // characters for the 10-byte reference copy 9.
    const size_t n = std::min(text.size(), field.Size - 1);
    std::memcpy(out.data() + field.Offset, text.data(), n);
}

std::string GetText(const char* bytes, TField field) { return BoundedText(bytes + field.Offset, field.Size); }

void PutU16(TPagingEventBytes& out, size_t offset, uint16_t value)
{
    out[offset] = static_cast<char>(value & 0xFF);
    out[offset + 1] = static_cast<char>(value >> 8);
}

uint32_t GetU32(const char* bytes, size_t offset)
{
    // Unsigned bytes keep a value such as 0x80 from sign-extending over the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes + offset);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

std::string BoundedText(const char* text, size_t limit)
{
    if (!text) return {};
    const void* zero = std::memchr(text, 0, limit);
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
    return std::string(text, n);
}

TPagingEventBytes EncodePagingEvent(const TPagingEventRecord& record)
{
    TPagingEventBytes out{};
    PutU16(out, 0, record.EventType);
    PutU16(out, 2, record.SubCode);
    const auto code = static_cast<uint32_t>(record.Code);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    PutText(out, kReference, record.Reference);
    PutText(out, kFrom, record.From);
    PutText(out, kTo, record.To);
    PutText(out, kReplyType, record.ReplyType);
    PutText(out, kText, record.Text);
    PutText(out, kReplyExtension, record.ReplyExtension);
    PutText(out, kCallIndex, record.CallIndex);
    PutText(out, kReplyData, record.ReplyData);
    return out;
}

TPagingEventRecord DecodePagingEvent(const char* bytes)
{
    TPagingEventRecord r;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    r.EventType = static_cast<uint16_t>(b[0] | b[1] << 8);
    r.SubCode = static_cast<uint16_t>(b[2] | b[3] << 8);
    r.Code = static_cast<int32_t>(GetU32(bytes, 4));
    r.Reference = GetText(bytes, kReference);
    r.From = GetText(bytes, kFrom);
    r.To = GetText(bytes, kTo);
    r.ReplyType = GetText(bytes, kReplyType);
    r.Text = GetText(bytes, kText);
    r.ReplyExtension = GetText(bytes, kReplyExtension);
    r.CallIndex = GetText(bytes, kCallIndex);
    r.ReplyData = GetText(bytes, kReplyData);
    return r;
}

}  // namespace common
