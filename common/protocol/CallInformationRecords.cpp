/*
 * Encodes and decodes call information records: a fixed head followed by a body, and the data
 * packets made of a type and two length-prefixed texts. DecodeCallInformationRecord checks the
 * head and hands back the body as a view, which DecodeDataPackets can then split by calling
 * ReadDataPacket repeatedly. The encoder takes Length and PacketCount from the caller as they are,
 * so they must already match the body that follows the head.
 */
#include "common/protocol/CallInformationRecords.h"

#include <limits>

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"

namespace common {

void AppendCallInformationHead(std::string& out, const TCallInformationHead& h)
{
    const size_t at = BeginFixedRecord(out, h.Header, CallInformationHeadSize);
    PutUInt32(out, at + 8, static_cast<uint32_t>(h.Category));
    PutUInt16(out, at + 12, h.Status);
    PutUInt16(out, at + 14, h.Instance);
    PutUInt32(out, at + 16, static_cast<uint32_t>(h.DataValue));
    PutUInt32(out, at + 20, static_cast<uint32_t>(h.Cause));
    PutUInt32(out, at + 24, static_cast<uint32_t>(h.QueuedTime));
    PutUInt32(out, at + CallInformationLengthOffset, static_cast<uint32_t>(h.Length));
    PutUInt16(out, at + CallInformationCountOffset, h.PacketCount);
    PutFixedText(out, at + CallInformationReferenceOffset, 10, h.Reference);
}

// Rewrites the reference inside an encoded record, which must start at the string's first byte; a
// string shorter than the head is left alone.
void PutCallInformationReference(std::string& record, std::string_view reference)
{
    if (record.size() < CallInformationHeadSize) return;
    PutFixedText(record, CallInformationReferenceOffset, 10, reference);
}

bool DecodeCallInformationRecord(std::string_view in, TCallInformationHead& h, std::string_view& body)
{
    TRecordHeader header;
    if (!CheckFixedRecord(in, crtCallInformation, CallInformationHeadSize, header)) return false;
    // Length doesn't count the record header, so that is added to get the total. The sum is done
    // in 64 bits because a length near the 32-bit maximum would overflow.
    const int64_t length = static_cast<int32_t>(GetUInt32(in, CallInformationLengthOffset));
    const int64_t total = length + int64_t(RecordHeaderSize);
    // The lower bound also keeps the body size computed below from wrapping around.
    if (total < int64_t(CallInformationHeadSize) || total > int64_t(in.size())) return false;
    h.Header = header;
    h.Category = static_cast<int32_t>(GetUInt32(in, 8));
    h.Status = GetUInt16(in, 12);
    h.Instance = GetUInt16(in, 14);
    h.DataValue = static_cast<int32_t>(GetUInt32(in, 16));
    h.Cause = static_cast<int32_t>(GetUInt32(in, 20));
    h.QueuedTime = static_cast<int32_t>(GetUInt32(in, 24));
    h.Length = static_cast<int32_t>(length);
    h.PacketCount = GetUInt16(in, CallInformationCountOffset);
    h.Reference = GetFixedText(in, CallInformationReferenceOffset, 10);
    // The body points into `in` and lives no longer than those bytes; anything after the record's
    // total is left out.
    body = in.substr(CallInformationHeadSize, static_cast<size_t>(total) - CallInformationHeadSize);
    return true;
}

// Both sizes are checked before anything is written, so a refused packet leaves `out` unchanged.
// Label "AB" with Data "1" takes 4+4+2+4+1 = 15 bytes.
bool AppendDataPacket(std::string& out, const TDataPacket& p)
{
    constexpr size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (p.Label.size() > limit || p.Data.size() > limit) return false;
    std::string bytes(4, '\0');
    PutUInt32(bytes, 0, static_cast<uint32_t>(p.Type));
    const auto text = [&bytes](const std::string& t) {
        const size_t at = bytes.size();
        bytes.append(4, '\0');
        PutUInt32(bytes, at, static_cast<uint32_t>(t.size()));
        bytes.append(t);
    };
    text(p.Label);
    text(p.Data);
    out.append(bytes);
    return true;
}

// Works on a copy of the position and a local packet, so on false both of the caller's values stay
// as they were.
bool ReadDataPacket(std::string_view in, size_t& position, TDataPacket& packet)
{
    size_t at = position;
    if (at > in.size()) return false;
    const auto number = [&](int32_t& value) {
        if (in.size() - at < 4) return false;
        value = static_cast<int32_t>(GetUInt32(in, at));
        at += 4;
        return true;
    };
    const auto text = [&](std::string& value) {
        int32_t length = 0;
        if (!number(length)) return false;
        // A negative length is read as an empty text.
        const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
        if (in.size() - at < n) return false;
        value.assign(in.substr(at, n));
        at += n;
        return true;
    };
    TDataPacket read;
    if (!number(read.Type) || !text(read.Label) || !text(read.Data)) return false;
    packet = std::move(read);
    position = at;
    return true;
}

// Adds to `packets` without clearing it. If the count says 3 and only two packets are whole, those
// two stay in the list, `consumed` marks where the third begins, and the result is false.
bool DecodeDataPackets(std::string_view in, uint32_t count, std::vector<TDataPacket>& packets, size_t& consumed)
{
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TDataPacket packet;
        if (!ReadDataPacket(in, at, packet)) {
            consumed = at;
            return false;
        }
        packets.push_back(std::move(packet));
    }
    consumed = at;
    return true;
}

}  // namespace common
