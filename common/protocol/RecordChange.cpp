/*
 * Turns a change notice into bytes and back: a 16-byte head of little-endian words, then three
 * length-prefixed keys. Encoding appends strictly in wire order, so the order of the calls is the
 * layout. Decoding reads the head by offset, then walks the keys with one running offset that must
 * land exactly on the end of the input.
 */
#include "common/protocol/RecordChange.h"

#include "common/protocol/Utf8Text.h"

#include <algorithm>

namespace common {

namespace {

void Put16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

uint16_t Get16(std::string_view in, size_t offset)
{
    // The casts to uint8_t stop sign extension: a low byte of 0xE9 must count as 233, not as a
    // negative char.
    return static_cast<uint16_t>(static_cast<uint8_t>(in[offset]) | (static_cast<uint8_t>(in[offset + 1]) << 8));
}

void PutKey(std::string& out, const std::string& key)
{
    // Cut on a character boundary: a receiver never sees half a character.
    const std::string_view cut = common::CutUtf8(key, 255);
    out.push_back(static_cast<char>(cut.size()));
    out.append(cut);
}

// Reads one key at `offset` and moves past it, so successive calls yield successive keys. The
// bytes 02 41 31 give "A1" and advance by 3; a length of 0 gives an empty key.
bool GetKey(std::string_view in, size_t& offset, std::string& key)
{
    if (offset >= in.size()) return false;
    const size_t length = static_cast<uint8_t>(in[offset++]);
    // `offset` is at most in.size() here, so the subtraction cannot wrap around.
    if (in.size() - offset < length) return false;
    key.assign(in.substr(offset, length));
    offset += length;
    return true;
}

}  // namespace

std::string EncodeRecordChange(const TRecordChange& change)
{
    std::string out;
    out.reserve(19 + change.EventUniqueRef.size() + change.EventSecondaryUniqueRef.size() +
                change.EventTernaryUniqueRef.size());
    Put16(out, RecordChangeType);
    Put16(out, 2);
    const auto invoke = static_cast<uint32_t>(change.InvokeIdentifier);
    Put16(out, static_cast<uint16_t>(invoke & 0xFFFF));
    Put16(out, static_cast<uint16_t>(invoke >> 16));
    Put16(out, change.EventType);
    Put16(out, change.EventInstigator);
    Put16(out, change.EventDataState);
    Put16(out, 0);
    PutKey(out, change.EventUniqueRef);
    PutKey(out, change.EventSecondaryUniqueRef);
    PutKey(out, change.EventTernaryUniqueRef);
    return out;
}

std::optional<TRecordChange> DecodeRecordChange(std::string_view record)
{
    // 19 bytes is the smallest record: the 16-byte head and three zero length bytes. The check
    // also covers the fixed-offset reads below.
    if (record.size() < 19 || Get16(record, 0) != RecordChangeType || Get16(record, 2) != 2) return std::nullopt;
    TRecordChange change;
    change.InvokeIdentifier =
        static_cast<int32_t>(static_cast<uint32_t>(Get16(record, 4)) | (static_cast<uint32_t>(Get16(record, 6)) << 16));
    change.EventType = Get16(record, 8);
    change.EventInstigator = Get16(record, 10);
    change.EventDataState = Get16(record, 12);
    size_t offset = 16;
    // The || chain reads the keys in order and stops at the first failure; the last test rejects
    // trailing bytes.
    if (!GetKey(record, offset, change.EventUniqueRef) || !GetKey(record, offset, change.EventSecondaryUniqueRef) ||
        !GetKey(record, offset, change.EventTernaryUniqueRef) || offset != record.size())
        return std::nullopt;
    return change;
}

TRecordChange RecordChangeOf(const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t eventType, uint16_t instigator, uint16_t dataState)
{
    TRecordChange change;
    change.EventType = eventType;
    change.EventInstigator = instigator;
    change.EventDataState = dataState;
    change.EventUniqueRef = primary;
    change.EventSecondaryUniqueRef = secondary;
    change.EventTernaryUniqueRef = ternary;
    return change;
}

}  // namespace common
