/*
 * Turns call records into bytes and back. Each Append function notes where its record starts in
 * `out`, so records can follow one another in one buffer and offsets count from that start; the
 * fields are then put into zero-filled space or added at the end. The decoders of 513, 514 and 515
 * prove their lengths before they replace the caller's request, so a failed decode leaves it as it
 * was. Record 515 is read through a cursor, because the length of each text decides where the next
 * field begins.
 */
#include "common/protocol/CallRequestRecords.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/Utf8Text.h"

namespace common {

// The phase has to equal one value exactly: 3, the bits of DTAP_START and DTAP_END together, gives
// the empty text. The result is a string literal, so it is never null and needs no freeing.
const char* CallDataPhaseName(uint16_t phase)
{
    switch (phase) {
    case DTAP_START: return "DTAP_START";
    case DTAP_INFO: return "DTAP_INFO";
    case DTAP_END: return "DTAP_END";
    default: return "";
    }
}

uint64_t ClientLengthField(std::string_view in, size_t offset)
{
    // Through the signed cast 0xFFFFFFFF becomes -1 and counts as 0 instead of some four billion.
    // The result is 64 bits wide so that callers can add head sizes to it without wrapping.
    // Callers first make sure that the four bytes at offset exist.
    const auto value = static_cast<int32_t>(GetUInt32(in, offset));
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

namespace {

// Reads length-prefixed texts in place from a bounded slice; the first
// overrun fails every later read.
class TPrefixedReader {
public:
    explicit TPrefixedReader(std::string_view in) : in_(in) {}
    bool Byte(std::string& text) { return Text(1, text); }
    bool Word(std::string& text) { return Text(2, text); }
    bool UInt16(uint16_t& value)
    {
        if (!ok_ || in_.size() - pos_ < 2) return ok_ = false;
        value = GetUInt16(in_, pos_);
        pos_ += 2;
        return true;
    }
    bool Ok() const { return ok_; }

private:
    bool Text(size_t prefix, std::string& text)
    {
        // pos_ never passes the end of the slice, so the subtraction cannot wrap. The prefix has
        // to be inside before it is read, and the text is checked again behind it.
        if (!ok_ || in_.size() - pos_ < prefix) return ok_ = false;
        const size_t length = prefix == 1 ? static_cast<uint8_t>(in_[pos_]) : GetUInt16(in_, pos_);
        pos_ += prefix;
        if (in_.size() - pos_ < length) return ok_ = false;
        text.assign(in_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    std::string_view in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void AppendPrefixed(std::string& out, size_t prefix, std::string_view text)
{
    // The cut comes before the prefix is written, so the prefix counts the bytes that really
    // follow. With a two-byte prefix, 300 bytes are announced as 2C 01, low byte first.
    const std::string_view cut = CutUtf8(text, prefix == 1 ? 0xFF : 0xFFFF);
    out.push_back(static_cast<char>(cut.size() & 0xFF));
    if (prefix == 2) out.push_back(static_cast<char>(cut.size() >> 8));
    out.append(cut);
}

void AppendUInt16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void AppendInt32(std::string& out, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

TRecordDecode DecodeCallMake(std::string_view in, TMakeCallRequest& request, size_t& length)
{
    if (in.size() < CallMakeHeadSize) return TRecordDecode::Short;
    const auto total = static_cast<int32_t>(GetUInt32(in, 8));
    // A negative total fails the first test, so the later casts to unsigned see only values of 40
    // or more.
    if (total < static_cast<int32_t>(CallMakeFixedSize) || static_cast<uint64_t>(total) > in.size())
        return TRecordDecode::BadLength;
    // From here on every read stays inside the record's own length.
    const std::string_view record = in.substr(0, static_cast<size_t>(total));
    const uint64_t r = ClientLengthField(record, 32);
    // The second length field lies behind RT, so its four bytes must be proved inside the record
    // before they are read. With a total of 50 and r = 6 it is at 42, PD starts at 46 and d may be
    // at most 4.
    if (36 + r + 4 > record.size()) return TRecordDecode::BadLength;
    const uint64_t d = ClientLengthField(record, 36 + r);
    if (40 + r + d > record.size()) return TRecordDecode::BadLength;
    // Clears a reused request, including Device, Queue and the other fields that this record does
    // not carry.
    request = TMakeCallRequest{};
    DecodeRecordHeader(record, request.Header);
    request.URID = GetFixedText(record, 12, 16);
    request.DO = GetUInt16(record, 28);
    request.DT = GetUInt16(record, 30);
    request.RT.assign(record.substr(36, r));
    request.PD.assign(record.substr(40 + r, d));
    // The total may exceed 40 + r + d; bytes behind PD still belong to this record, and the next
    // one starts after them.
    length = static_cast<size_t>(total);
    return TRecordDecode::Ok;
}

void AppendCallMake(std::string& out, const TMakeCallRequest& request)
{
    const size_t at = out.size();
    AppendRecordHeader(out, request.Header);
    // Leaves the total at 8 and the RT length at 32 as zeros; both are filled in below.
    out.resize(at + 36, '\0');
    PutFixedText(out, at + 12, 16, request.URID);
    PutUInt16(out, at + 28, request.DO);
    PutUInt16(out, at + 30, request.DT);
    PutUInt32(out, at + 32, static_cast<uint32_t>(request.RT.size()));
    out.append(request.RT);
    AppendInt32(out, static_cast<int32_t>(request.PD.size()));
    out.append(request.PD);
    // Written last, since the total is known only when both texts are in `out`.
    PutUInt32(out, at + 8, static_cast<uint32_t>(out.size() - at));
}

TRecordDecode DecodeCallDataAdd(std::string_view in, TAddCallDataRequest& request, size_t& length)
{
    if (in.size() < CallDataAddHeadSize) return TRecordDecode::Short;
    const uint64_t n = ClientLengthField(in, 50);
    if (CallDataAddHeadSize + n > in.size()) return TRecordDecode::BadLength;
    request = TAddCallDataRequest{};
    DecodeRecordHeader(in, request.Header);
    request.Phase = GetUInt16(in, 8);
    request.DL = GetFixedText(in, 10, 40);
    request.DD.assign(in.substr(CallDataAddHeadSize, n));
    length = CallDataAddHeadSize + static_cast<size_t>(n);
    return TRecordDecode::Ok;
}

void AppendCallDataAdd(std::string& out, const TAddCallDataRequest& request)
{
    const size_t at = out.size();
    AppendRecordHeader(out, request.Header);
    out.resize(at + CallDataAddHeadSize, '\0');
    PutUInt16(out, at + 8, request.Phase);
    PutFixedText(out, at + 10, 40, request.DL);
    PutUInt32(out, at + 50, static_cast<uint32_t>(request.DD.size()));
    out.append(request.DD);
}

TRecordDecode DecodeCallMakeEx(std::string_view in, TMakeCallRequest& request, size_t& length)
{
    if (in.size() < CallMakeExHeadSize) return TRecordDecode::Short;
    length = CallMakeExHeadSize + GetUInt16(in, 8);
    if (length > in.size()) return TRecordDecode::BadLength;
    TMakeCallRequest parsed;
    DecodeRecordHeader(in, parsed.Header);
    // The reader sees only the announced body, so a text cannot run into the record behind it. The
    // single results can be ignored because one failure makes all later reads fail, and Ok is
    // asked once at the end. The order of the calls is the layout: PD comes before RT here, unlike
    // in 513. With all texts empty the body takes 13 bytes, the whole record 25.
    TPrefixedReader reader(in.substr(CallMakeExHeadSize, length - CallMakeExHeadSize));
    reader.Byte(parsed.Device);
    reader.Byte(parsed.Queue);
    reader.Byte(parsed.URID);
    reader.Byte(parsed.PD);
    reader.Byte(parsed.RT);
    reader.UInt16(parsed.DO);
    reader.UInt16(parsed.DT);
    reader.Byte(parsed.CallText1);
    reader.Byte(parsed.CallText2);
    reader.Word(parsed.ExtendedData);
    if (!reader.Ok()) return TRecordDecode::BadLength;
    request = std::move(parsed);
    return TRecordDecode::Ok;
}

void AppendCallMakeEx(std::string& out, const TMakeCallRequest& request)
{
    const size_t at = out.size();
    AppendRecordHeader(out, request.Header);
    out.resize(at + CallMakeExHeadSize, '\0');
    AppendPrefixed(out, 1, request.Device);
    AppendPrefixed(out, 1, request.Queue);
    AppendPrefixed(out, 1, request.URID);
    AppendPrefixed(out, 1, request.PD);
    AppendPrefixed(out, 1, request.RT);
    AppendUInt16(out, request.DO);
    AppendUInt16(out, request.DT);
    AppendPrefixed(out, 1, request.CallText1);
    AppendPrefixed(out, 1, request.CallText2);
    AppendPrefixed(out, 2, request.ExtendedData);
    const size_t body = std::min<size_t>(out.size() - at - CallMakeExHeadSize, 0xFFFF);
    PutUInt16(out, at + 8, static_cast<uint16_t>(body));
}

void AppendWebCallOutcome(std::string& out, const TWebCallOutcome& record)
{
    const size_t at = out.size();
    AppendRecordHeader(out, record.Header);
    out.resize(at + WebCallOutcomeSize, '\0');
    // A 40-character identifier fills the field; no terminator follows it.
    const std::string_view id = CutUtf8(record.TransactionId, TransactionIdSize);
    std::memcpy(out.data() + at + 8, id.data(), id.size());
    PutUInt32(out, at + 48, static_cast<uint32_t>(record.Outcome));
}

bool DecodeWebCallOutcome(std::string_view in, TWebCallOutcome& record)
{
    if (in.size() < WebCallOutcomeSize || !DecodeRecordHeader(in, record.Header)) return false;
    const std::string_view field = in.substr(8, TransactionIdSize);
    // A full field has no zero, so find returns npos and the minimum takes all 40 bytes.
    record.TransactionId.assign(field.substr(0, std::min(field.find('\0'), field.size())));
    record.Outcome = static_cast<int32_t>(GetUInt32(in, 48));
    return true;
}

void AppendWebCallOutcomeAnswer(std::string& out, const TWebCallOutcomeAnswer& record)
{
    const size_t at = out.size();
    AppendRecordHeader(out, record.Header);
    out.resize(at + WebCallOutcomeAnswerSize, '\0');
    PutUInt16(out, at + 8, record.Result);
}

bool DecodeWebCallOutcomeAnswer(std::string_view in, TWebCallOutcomeAnswer& record)
{
    if (in.size() < WebCallOutcomeAnswerSize || !DecodeRecordHeader(in, record.Header)) return false;
    record.Result = GetUInt16(in, 8);
    return true;
}

}  // namespace common
