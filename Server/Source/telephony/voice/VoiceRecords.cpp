/*
 * Converts voice server records between their byte form and TVoiceRecord, with one table of
 * layouts driving both directions. A reader or writer looks the record type up in the table,
 * handles the 12-byte header (type, invoke identifier, sub), then loops over the layout's fields
 * and finally treats the variable tail, if the type has one. A received frame payload is walked
 * record by record, each record's computed size giving the start of the next. Apart from the
 * constant table the code keeps no state, so results depend on the arguments alone. The rest
 * encodes and reads the label and value pairs of a script and makes peer text printable.
 */
#include "Server/Source/telephony/voice/VoiceRecords.h"

#include "common/protocol/Utf8Text.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace server {

namespace {

// Tells the read and write loops how a field is stored: zero-padded text, four bytes or two bytes,
// both integer forms with the low byte first.
enum TFieldKind : uint8_t { fkText, fkInt32, fkUInt16 };

// Links a table entry to a member of TVoiceRecord through TextOf and IntOf. A new text or int32
// identifier needs a case in the matching function, since the loops dereference the result without
// a check.
enum TFieldId : uint8_t {
    fName, fPort, fDevice, fPhrase, fMessage, fDescription, fStartPhrase, fEndPhrase, fScript, fDirectory,
    fDestination, fFlag, fAddress, fPingPort, fValue, fReason, fSession, fMessageType, fOutCome, fNoPackets,
};

struct TField {
    TFieldId Id;
    TFieldKind Kind;
    // Counted from the start of the record, header included, so the first field after the header
    // is at 12.
    uint16_t Offset;
    uint16_t Width;  // bytes of a text field
};

// How the variable part of a record is sized.
enum TTail : uint8_t { tNone, tPairs, tLines };

// One record type's byte layout. Type is the lookup key; Sub decides the direction the record may
// travel in and is not compared with the sub value found in the bytes.
struct TLayout {
    int32_t Type;
    int32_t Sub;
    uint16_t Size;  // fixed part, header included
    TTail Tail;
    std::array<TField, 8> Fields;
    uint8_t FieldCount;
};

// The width includes room for a terminator when writing: a width of 10 carries at most 9 bytes of
// text.
constexpr TField Text(TFieldId id, uint16_t offset, uint16_t width) { return {id, fkText, offset, width}; }
constexpr TField Int(TFieldId id, uint16_t offset) { return {id, fkInt32, offset, 4}; }

template <class... F>
constexpr TLayout Layout(int32_t type, int32_t sub, uint16_t size, TTail tail, F... fields)
{
    // Unused entries of Fields are zeroed and would read as a text field fName of width 0, so
    // loops must stop at FieldCount. More than eight fields do not compile.
    return TLayout{type, sub, size, tail, {fields...}, static_cast<uint8_t>(sizeof...(F))};
}

// Offsets of the variable parts.
constexpr uint16_t PairsLengthOffset = 116;
// Both numbers follow the directory text (73 + 259 = 332) and end the 340-byte fixed part. The
// length covers the four-byte prefix of each line as well as its text.
constexpr uint16_t LinesLengthOffset = 332;
constexpr uint16_t LinesCountOffset = 336;

// Where a text has no width of its own it runs to the next field or to the
// end of the record.
const TLayout kLayouts[] = {
    // requests
    Layout(vrRegister, vscRequest, 64, tNone, Text(fName, 12, 51)),
    Layout(vrUnregister, vscRequest, 12, tNone),
    Layout(vrPortAllocation, vscRequest, 12, tNone),
    Layout(vrPortFree, vscRequest, 56, tNone, Text(fPort, 12, 41)),
    Layout(vrPlayMessage, vscRequest, 68, tNone, Text(fPort, 12, 41), Text(fMessage, 53, 10), Int(fValue, 64)),
    Layout(vrStopMessage, vscRequest, 56, tNone, Text(fPort, 12, 41)),
    Layout(vrPlayScript, vscRequest, 64, tNone, Text(fPort, 12, 41), Text(fScript, 53, 10)),
    Layout(vrStopScript, vscRequest, 56, tNone, Text(fPort, 12, 41)),
    Layout(vrPortAnswer, vscRequest, 56, tNone, Text(fPort, 12, 41)),
    Layout(vrAssignPort, vscRequest, 56, tNone, Text(fDevice, 12, 41)),
    Layout(vrUnassignPort, vscRequest, 56, tNone, Text(fDevice, 12, 41)),
    // replies and events
    Layout(vrPingReply, vscReply, 48, tNone, Text(fAddress, 12, 34), TField{fPingPort, fkUInt16, 46, 2}),
    Layout(vrConfirmation, vscReply, 12, tNone),
    Layout(vrPortAllocationConfirmation, vscReply, 56, tNone, Text(fPort, 12, 44)),
    Layout(vrFailure, vscReply, 16, tNone, Int(fReason, 12)),
    Layout(vrRegistered, vscReply, 16, tNone, Int(fSession, 12)),
    Layout(vrUnregistered, vscReply, 16, tNone, Int(fSession, 12)),
    Layout(vrSendPhrase, vscEvent, 76, tNone, Text(fPhrase, 12, 10), Text(fDescription, 22, 54)),
    Layout(106, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fPhrase, 53, 11)),
    Layout(107, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fPhrase, 53, 11)),
    Layout(108, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fPhrase, 53, 11)),
    Layout(109, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fPhrase, 53, 11)),
    Layout(vrSendMessage, vscEvent, 100, tNone, Text(fMessage, 12, 10), Text(fDescription, 22, 54),
           Int(fMessageType, 76), Text(fStartPhrase, 80, 10), Text(fEndPhrase, 90, 10)),
    Layout(vrMessagePlayed, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fMessage, 53, 11)),
    Layout(vrMessageStore, vscEvent, 64, tNone, Text(fMessage, 12, 52)),
    Layout(vrMessageStopped, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fMessage, 53, 11)),
    Layout(vrMessageRecordStopped, vscEvent, 16, tNone, Int(fReason, 12)),
    Layout(vrScriptAllocConfirmation, vscReply, 24, tNone, Text(fScript, 12, 12)),
    Layout(vrDirectoryConfirmation, vscReply, 268, tNone, Text(fDirectory, 12, 256)),
    Layout(vrScriptStarted, vscEvent, 64, tNone, Text(fPort, 12, 41), Text(fScript, 53, 11)),
    Layout(vrScriptStopped, vscEvent, 120, tPairs, Text(fPort, 12, 41), Text(fScript, 53, 11), Int(fOutCome, 64),
           Int(fNoPackets, 68), Text(fDestination, 72, 44)),
    Layout(vrScriptStored, vscEvent, 24, tNone, Text(fScript, 12, 12)),
    Layout(vrPortDevice, vscEvent, 56, tNone, Text(fDevice, 12, 44)),
    Layout(vrPhraseDeleted, vscEvent, 24, tNone, Text(fPhrase, 12, 12)),
    Layout(vrMessageDeleted, vscEvent, 24, tNone, Text(fMessage, 12, 12)),
    Layout(vrScriptDeleted, vscEvent, 24, tNone, Text(fScript, 12, 12)),
    Layout(vrScriptError, vscEvent, 68, tNone, Text(fPort, 12, 41), Text(fScript, 53, 11), Int(fReason, 64)),
    Layout(vrScriptSent, vscEvent, 340, tLines, Text(fScript, 12, 10), Text(fDescription, 22, 51),
           Text(fDirectory, 73, 259)),
    Layout(vrPortService, vscEvent, 56, tNone, Text(fDevice, 12, 41), Text(fFlag, 53, 3)),
};

// The first entry with the type wins, so a type can have one layout and one direction only. The
// pointer refers to the static table and stays valid.
const TLayout* FindLayout(int32_t type)
{
    for (const TLayout& l : kLayouts)
        if (l.Type == type) return &l;
    return nullptr;
}

// The return type follows R: a const record gives const pointers for writing out, a mutable one
// gives pointers to fill, so both directions share one switch.
template <class R>
auto TextOf(R& r, TFieldId id) -> decltype(&r.Name)
{
    switch (id) {
    case fName: return &r.Name;
    case fPort: return &r.Port;
    case fDevice: return &r.Device;
    case fPhrase: return &r.Phrase;
    case fMessage: return &r.Message;
    case fDescription: return &r.Description;
    case fStartPhrase: return &r.StartPhrase;
    case fEndPhrase: return &r.EndPhrase;
    case fScript: return &r.Script;
    case fDirectory: return &r.Directory;
    case fDestination: return &r.Destination;
    case fFlag: return &r.Flag;
    case fAddress: return &r.Address;
    default: return nullptr;
    }
}

// The counterpart of TextOf for fkInt32 fields. The ping port is not here because it is 16 bits
// wide and both loops handle it themselves.
template <class R>
auto IntOf(R& r, TFieldId id) -> decltype(&r.Value)
{
    switch (id) {
    case fValue: return &r.Value;
    case fReason: return &r.Reason;
    case fSession: return &r.Session;
    case fMessageType: return &r.MessageType;
    case fOutCome: return &r.OutCome;
    case fNoPackets: return &r.NoPackets;
    default: return nullptr;
    }
}

// True when both sides agree on being a request or not. Replies and events therefore both count as
// coming from the server.
bool IsDirection(const TLayout& l, TVoiceDirection direction)
{
    return (l.Sub == vscRequest) == (direction == vdToServer);
}

// A text field: up to its terminator, or its whole width when it has none.
std::string ReadText(const uint8_t* at, size_t width)
{
    const void* nul = std::memchr(at, 0, width);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - at) : width;
    return std::string(reinterpret_cast<const char*>(at), n);
}

void WriteText(uint8_t* at, size_t width, std::string_view text)
{
    // Asking for at most width - 1 bytes keeps the last byte of the field zero, so a reader finds
    // a terminator. The width must be at least 1, or the subtraction wraps.
    const std::string_view cut = common::CutUtf8(text, width - 1);
    std::memcpy(at, cut.data(), cut.size());
    // The rest of the width stays zero (the record starts zero-filled).
}

// The detail lines of a script-sent event; false when a line runs past the
// detail data.
bool ReadLines(const uint8_t* at, size_t length, int32_t count, std::vector<std::string>& lines)
{
    size_t pos = 0;
    for (int32_t i = 0; i < count; ++i) {
        // pos never exceeds length, so the subtraction cannot wrap. Each line costs at least four
        // bytes, which also bounds the loop when the count is far too large.
        if (length - pos < 4) return false;
        const int32_t n = GetVoiceInt32(at + pos);
        pos += 4;
        // A zero or negative length stands for an empty line and takes no bytes beyond its prefix.
        // With length 11 and count 2, a prefix of 3 plus three characters uses 7 bytes and a zero
        // prefix uses the last 4.
        if (n <= 0) {
            lines.emplace_back();
            continue;
        }
        if (static_cast<size_t>(n) > length - pos) return false;
        lines.emplace_back(reinterpret_cast<const char*>(at + pos), static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Writes the low byte first whatever the host's byte order: 0x70000001 becomes 01 00 00 70. The
// destination needs four bytes and no alignment.
void PutVoiceInt32(uint8_t* at, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetVoiceInt32(const uint8_t* at)
{
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int.
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

bool IsVoiceRecordType(int32_t type, TVoiceDirection direction)
{
    const TLayout* l = FindLayout(type);
    return l && IsDirection(*l, direction);
}

// Gives the size without any tail, or 0 for an unknown type, in which case sub is left unchanged.
// The caller may pass null for sub.
size_t VoiceRecordFixedSize(int32_t type, int32_t* sub)
{
    const TLayout* l = FindLayout(type);
    if (!l) return 0;
    if (sub) *sub = l->Sub;
    return l->Size;
}

// Decodes the record at the start of data, which may be followed by others. Only vrdRecord makes
// out and size usable: a bad tail is found after both have been partly set.
TVoiceRead ReadVoiceRecord(const uint8_t* data, size_t length, TVoiceDirection direction, TVoiceRecord& out,
                           size_t& size)
{
    if (length < 4) return vrdMalformed;
    const TLayout* l = FindLayout(GetVoiceInt32(data));
    // Tested before the length, so a short record of an unknown type, or of one meant for the
    // other direction, is reported as unknown and not as malformed.
    if (!l || !IsDirection(*l, direction)) return vrdUnknown;
    if (length < l->Size) return vrdMalformed;
    // Clears what the caller's record held before, so that members outside this layout have their
    // defaults and not values of an earlier record.
    out = TVoiceRecord{};
    out.Type = l->Type;
    out.Invoke = GetVoiceInt32(data + 4);
    out.Sub = GetVoiceInt32(data + 8);
    for (uint8_t i = 0; i < l->FieldCount; ++i) {
        const TField& f = l->Fields[i];
        if (f.Kind == fkText)
            *TextOf(out, f.Id) = ReadText(data + f.Offset, f.Width);
        else if (f.Kind == fkInt32)
            *IntOf(out, f.Id) = GetVoiceInt32(data + f.Offset);
        else
            out.PingPort = static_cast<uint16_t>(data[f.Offset] | data[f.Offset + 1] << 8);
    }
    size = l->Size;
    if (l->Tail == tNone) return vrdRecord;
    const int32_t n = GetVoiceInt32(data + (l->Tail == tPairs ? PairsLengthOffset : LinesLengthOffset));
    // The fixed part is known to fit, so the subtraction cannot wrap. The tail may end exactly at
    // the end of the data but not beyond it.
    if (n < 0 || static_cast<size_t>(n) > length - l->Size) return vrdMalformed;
    const uint8_t* tail = data + l->Size;
    if (l->Tail == tPairs) {
        out.Data.assign(reinterpret_cast<const char*>(tail), static_cast<size_t>(n));
    } else {
        const int32_t count = GetVoiceInt32(data + LinesCountOffset);
        if (count < 0 || !ReadLines(tail, static_cast<size_t>(n), count, out.Lines)) return vrdMalformed;
    }
    // The declared length counts, even if the lines used fewer bytes. A script-stopped record with
    // 30 bytes of pairs has size 120 + 30 = 150.
    size += static_cast<size_t>(n);
    return vrdRecord;
}

// Hands over each record as soon as it is decoded, so records ahead of a bad one have already been
// delivered when the walk stops. It cannot skip a bad record, because its size is not known. A
// 12-byte and a 16-byte record followed by 3 stray bytes return 2 with stop set to vrdMalformed;
// an empty payload returns 0 with vrdRecord.
size_t WalkVoiceFrame(const uint8_t* data, size_t length, TVoiceDirection direction,
                      const std::function<void(const TVoiceRecord&)>& onRecord, TVoiceRead* stop)
{
    size_t offset = 0;
    size_t count = 0;
    TVoiceRead why = vrdRecord;
    while (offset < length) {
        TVoiceRecord record;
        size_t size = 0;
        why = ReadVoiceRecord(data + offset, length - offset, direction, record, size);
        if (why != vrdRecord) break;
        ++count;
        if (onRecord) onRecord(record);
        offset += size;
    }
    if (stop) *stop = why;
    return count;
}

// Adds one record behind the bytes already in out, so several can share a frame. An unknown type
// returns false and leaves out untouched. Sub is written as the record holds it, not taken from
// the layout.
bool AppendVoiceRecord(std::vector<uint8_t>& out, const TVoiceRecord& record)
{
    const TLayout* l = FindLayout(record.Type);
    if (!l) return false;
    std::string tail;
    if (l->Tail == tPairs) {
        tail = record.Data;
    } else if (l->Tail == tLines) {
        for (const std::string& line : record.Lines) {
            uint8_t n[4];
            PutVoiceInt32(n, static_cast<int32_t>(line.size()));
            tail.append(reinterpret_cast<const char*>(n), 4);
            tail += line;
        }
    }
    const size_t start = out.size();
    // The zero fill supplies text terminators and the gaps between fields. The pointer is taken
    // after the resize, which may move the buffer.
    out.resize(start + l->Size + tail.size(), 0);
    uint8_t* at = out.data() + start;
    PutVoiceInt32(at, record.Type);
    PutVoiceInt32(at + 4, record.Invoke);
    PutVoiceInt32(at + 8, record.Sub);
    const TVoiceRecord& r = record;
    for (uint8_t i = 0; i < l->FieldCount; ++i) {
        const TField& f = l->Fields[i];
        if (f.Kind == fkText) {
            WriteText(at + f.Offset, f.Width, *TextOf(r, f.Id));
        } else if (f.Kind == fkInt32) {
            PutVoiceInt32(at + f.Offset, *IntOf(r, f.Id));
        } else {
            at[f.Offset] = static_cast<uint8_t>(record.PingPort);
            at[f.Offset + 1] = static_cast<uint8_t>(record.PingPort >> 8);
        }
    }
    if (l->Tail == tPairs) PutVoiceInt32(at + PairsLengthOffset, static_cast<int32_t>(tail.size()));
    if (l->Tail == tLines) {
        PutVoiceInt32(at + LinesLengthOffset, static_cast<int32_t>(tail.size()));
        PutVoiceInt32(at + LinesCountOffset, static_cast<int32_t>(record.Lines.size()));
    }
    if (!tail.empty()) std::memcpy(at + l->Size, tail.data(), tail.size());
    return true;
}

// An unknown type yields an empty vector.
std::vector<uint8_t> EncodeVoiceRecord(const TVoiceRecord& record)
{
    std::vector<uint8_t> out;
    AppendVoiceRecord(out, record);
    return out;
}

// The prefix counts the payload only, not itself: 12 payload bytes give 0C 00 00 00 in front.
std::vector<uint8_t> EncodeVoiceFrame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame(VoiceFramePrefixSize + payload.size());
    PutVoiceInt32(frame.data(), static_cast<int32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(frame.data() + VoiceFramePrefixSize, payload.data(), payload.size());
    return frame;
}

std::string EncodeScriptPairs(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [label, value] : pairs) {
        // Text is cut at an embedded zero byte, which would otherwise end the label early and
        // shift all following labels and values. The pair a, 1 becomes the four bytes a, 0, 1, 0.
        out.append(label.data(), ::strnlen(label.data(), label.size()));
        out.push_back('\0');
        out.append(value.data(), ::strnlen(value.data(), value.size()));
        out.push_back('\0');
    }
    return out;
}

// Call it repeatedly with the same pos to step through the pairs. When no complete pair is left it
// returns false with pos, label and value unchanged, so an unterminated last value is not
// delivered. For the bytes a, 0, 1, 0 the first call moves pos from 0 to 4 and the second returns
// false.
bool NextScriptPair(std::string_view data, size_t& pos, std::string& label, std::string& value)
{
    if (pos > data.size()) return false;
    const size_t labelEnd = data.find('\0', pos);
    if (labelEnd == std::string_view::npos) return false;
    const size_t valueEnd = data.find('\0', labelEnd + 1);
    if (valueEnd == std::string_view::npos) return false;
    label.assign(data.substr(pos, labelEnd - pos));
    value.assign(data.substr(labelEnd + 1, valueEnd - labelEnd - 1));
    pos = valueEnd + 1;
    return true;
}

// Keeps the text on one line with control characters visible; byte 0x1B becomes \x1B. Backslashes
// are doubled so that a backslash and n sent by the peer differ from an escaped line feed.
std::string EscapePeerText(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters. As unsigned values they are copied unchanged, which keeps UTF-8 text intact.
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace server
