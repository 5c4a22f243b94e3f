/*
 * Converts calendar records between their byte layout and TVexaRecord, without keeping any state.
 * On the way in, WalkVexaFrame calls ReadVexaRecord again and again; that finds the size from type
 * and direction, checks it against the bytes left and only then decodes the fields. On the way
 * out, AppendVexaRecord adds a zeroed block and fills it, and EncodeVexaFrame puts the length in
 * front. Each Put function and its Get partner use the same offsets, so a layout change must be
 * made in both.
 */
#include "Server/Source/calendar/VexaRecords.h"

#include <bit>
#include <cstring>

namespace server::calendar {

namespace {

constexpr size_t ProfileSize = 400;
// The last meeting text ends at 820 + 256 = 1076; the four bytes after it are neither written nor
// read and stay zero.
constexpr size_t MeetingSize = 1080;
constexpr size_t LinkSize = 96;

void PutU64(uint8_t* at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetU64(const uint8_t* at)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
    return v;
}
void PutDouble(uint8_t* at, double v) { PutU64(at, std::bit_cast<uint64_t>(v)); }
double GetDouble(const uint8_t* at) { return std::bit_cast<double>(GetU64(at)); }

// At most width - 1 bytes; the rest of the field stays zero.
void PutText(uint8_t* at, size_t width, const std::string& text)
{
    // Writes neither terminator nor fill, so the field must already be zero, as the resize in
    // AppendVexaRecord makes it. With width 21 a text of 30 bytes is cut to 20.
    std::memcpy(at, text.data(), std::min(text.size(), width - 1));
}
// Up to the terminator, never past the field.
std::string GetText(const uint8_t* at, size_t width)
{
    // A field without a terminator is taken whole, so a 21-byte field can yield 21 characters, of
    // which PutText would write back only 20.
    const void* end = std::memchr(at, 0, width);
    const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - at) : width;
    return std::string(reinterpret_cast<const char*>(at), n);
}

// The range tests rely on the new, update and delete types having consecutive numbers, here 801 to
// 803.
bool IsProfile(uint16_t t) { return t == VEXA_PROFILE_INFO || (t >= VEXA_PROFILE_NEW && t <= VEXA_PROFILE_DELETE); }
bool IsMeeting(uint16_t t) { return t == VEXA_MEETING_INFO || (t >= VEXA_MEETING_NEW && t <= VEXA_MEETING_DELETE); }
bool IsLink(uint16_t t)
{
    return t == VEXA_PROFILE_MEETING_INFO || (t >= VEXA_PROFILE_MEETING_NEW && t <= VEXA_PROFILE_MEETING_DELETE);
}

// The fields lie back to back, each offset being the one before plus its width: 8 + 21 = 29, 29 +
// 21 = 50, 50 + 256 = 306. Changing a width moves everything after it.
void PutProfile(uint8_t* r, const TVexaProfileInfo& p)
{
    PutText(r + 8, RefWidth, p.ProfileRef);
    PutText(r + 29, RefWidth, p.ProfileName);
    PutText(r + 50, EmailWidth, p.EmailAddress);
    PutText(r + 306, RefWidth, p.ProfileDomain);
    PutText(r + 327, DomainIdWidth, p.DomainID);
    PutText(r + 378, RefWidth, p.AliasName);
    r[399] = p.BusyStatus ? 1 : 0;
}
void GetProfile(const uint8_t* r, TVexaProfileInfo& p)
{
    p.ProfileRef = GetText(r + 8, RefWidth);
    p.ProfileName = GetText(r + 29, RefWidth);
    p.EmailAddress = GetText(r + 50, EmailWidth);
    p.ProfileDomain = GetText(r + 306, RefWidth);
    p.DomainID = GetText(r + 327, DomainIdWidth);
    p.AliasName = GetText(r + 378, RefWidth);
    // Any non-zero byte reads as busy, although PutProfile writes only 0 or 1.
    p.BusyStatus = r[399] != 0;
}
void PutMeeting(uint8_t* r, const TVexaMeetingInfo& m)
{
    PutText(r + 8, RefWidth, m.MeetingRef);
    PutText(r + 29, LongTextWidth, m.Location);
    PutText(r + 285, LongTextWidth, m.Subject);
    // Subject ends at 285 + 256 = 541; byte 541 is left zero and the number starts at the even
    // offset 542.
    PutVexaU16(r + 542, m.BusyType);
    PutDouble(r + 544, m.StartTime);
    PutDouble(r + 552, m.EndTime);
    r[560] = m.AllDayEvent;
    r[561] = m.IsRecurring;
    PutVexaU16(r + 562, m.ExtraValue);
    PutText(r + 564, LongTextWidth, m.RecurrencePattern);
    PutText(r + 820, LongTextWidth, m.ExtraText);
}
void GetMeeting(const uint8_t* r, TVexaMeetingInfo& m)
{
    m.MeetingRef = GetText(r + 8, RefWidth);
    m.Location = GetText(r + 29, LongTextWidth);
    m.Subject = GetText(r + 285, LongTextWidth);
    m.BusyType = GetVexaU16(r + 542);
    m.StartTime = GetDouble(r + 544);
    m.EndTime = GetDouble(r + 552);
    m.AllDayEvent = r[560];
    m.IsRecurring = r[561];
    m.ExtraValue = GetVexaU16(r + 562);
    m.RecurrencePattern = GetText(r + 564, LongTextWidth);
    m.ExtraText = GetText(r + 820, LongTextWidth);
}
void PutLink(uint8_t* r, const TVexaProfileMeeting& l)
{
    PutText(r + 8, RefWidth, l.MeetingRef);
    PutText(r + 29, RefWidth, l.ProfileRef);
    r[50] = static_cast<uint8_t>(l.RequiredInd);
    // Byte 51 is left unused, so ForwardType sits at 52.
    PutVexaU16(r + 52, l.ForwardType);
    PutText(r + 54, ForwardInfoWidth, l.ForwardInfo);
    r[95] = l.ExtraFlag;
}
void GetLink(const uint8_t* r, TVexaProfileMeeting& l)
{
    l.MeetingRef = GetText(r + 8, RefWidth);
    l.ProfileRef = GetText(r + 29, RefWidth);
    l.RequiredInd = static_cast<char>(r[50]);
    l.ForwardType = GetVexaU16(r + 52);
    l.ForwardInfo = GetText(r + 54, ForwardInfoWidth);
    l.ExtraFlag = r[95];
}

}  // namespace

void PutVexaU16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void PutVexaI32(uint8_t* at, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}
uint16_t GetVexaU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
int32_t GetVexaI32(const uint8_t* at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
    // Assembled unsigned and converted at the end, so FF FF FF FF reads as -1.
    return static_cast<int32_t>(u);
}

// The direction matters because one type can have two layouts: 509 takes 84 bytes towards the
// server and 12 towards the client, and 500 is known only towards the server.
size_t VexaRecordSize(uint16_t type, TVexaDirection direction)
{
    if (direction == vdToServer) {
        switch (type) {
        case VEXA_CONFIG_REQUEST: return 40;
        case VEXA_KEEP_ALIVE: return 8;
        case VEXA_REGISTER: return 84;
        default: return 0;
        }
    }
    if (IsProfile(type)) return ProfileSize;
    if (IsMeeting(type)) return MeetingSize;
    if (IsLink(type)) return LinkSize;
    switch (type) {
    case VEXA_CONFIG_START:
    case VEXA_CONFIG_END:
    case VEXA_KEEP_ALIVE: return 8;
    case VEXA_CONFIRMATION:
    case VEXA_FAILURE:
    case VEXA_REGISTER:
    case VEXA_SERVICE_CONFIGURATION: return 12;
    case VEXA_PING_REPLY: return 44;
    case VEXA_SERVICE_STATISTICS: return 144;
    case VEXA_CONNECTION_INFO: return 132;
    default: return 0;
    }
}

// Meant for types VexaRecordSize knows: an unknown type gets an ordinary sub-code here, not an
// error.
int32_t VexaExpectedSub(uint16_t type, TVexaDirection direction)
{
    if (direction == vdToServer) return type == VEXA_KEEP_ALIVE ? -1 : vscRequest;
    switch (type) {
    case VEXA_CONFIG_START:
    case VEXA_CONFIG_END:
    case VEXA_KEEP_ALIVE:
    case VEXA_REGISTER: return -1;  // 509: 1 registered, 2 ended
    case VEXA_CONFIRMATION:
    case VEXA_FAILURE: return vscReply;
    default: return vscData;
    }
}

// Decodes the record at data. A skipped record still sets size, so the caller can step over it;
// for an unknown or malformed one size is 0 and out is left untouched.
TVexaRead ReadVexaRecord(const uint8_t* data, size_t length, TVexaDirection direction, TVexaRecord& out,
                         size_t& size)
{
    size = 0;
    if (length < VexaHeaderSize) return vrdMalformed;
    const uint16_t type = GetVexaU16(data);
    size_t need = VexaRecordSize(type, direction);
    if (need == 0) return vrdUnknown;
    if (length < need) return vrdMalformed;
    // The minimum of 12 bytes has been checked by now, so the length at offset 8 can be read.
    // Being unsigned, a negative length turns into a huge one and fails the upper bound. With 30
    // bytes left, 20 is accepted and 40 is malformed.
    if (type == VEXA_SERVICE_CONFIGURATION) {
        const auto own = static_cast<uint32_t>(GetVexaI32(data + 8));
        if (own < 12 || own > length) return vrdMalformed;
        need = own;
    }
    size = need;
    // WalkVexaFrame passes the same object each time; without this reset, fields of the previous
    // record would show through.
    out = TVexaRecord{};
    out.Type = type;
    out.Sub = GetVexaU16(data + 2);
    out.Invoke = GetVexaI32(data + 4);
    const int32_t sub = VexaExpectedSub(type, direction);
    if (sub >= 0 && out.Sub != sub) return vrdSkipped;
    // VexaExpectedSub answers -1 for this type, so its two valid sub-codes are checked here.
    if (type == VEXA_REGISTER && direction == vdToClient && out.Sub != vscReply && out.Sub != vscData)
        return vrdSkipped;
    if (IsProfile(type)) GetProfile(data, out.Profile);
    else if (IsMeeting(type)) GetMeeting(data, out.Meeting);
    else if (IsLink(type)) GetLink(data, out.Link);
    // Types without a case here or a decoder above, such as 510 and 551, are handed on with their
    // header fields only.
    switch (type) {
    case VEXA_CONFIG_REQUEST:
        out.RequestCode = GetVexaI32(data + 8);
        out.StartReference = GetText(data + 12, RefWidth);
        out.RecordCount = GetVexaI32(data + 36);
        break;
    case VEXA_REGISTER:
        if (direction == vdToServer) {
            out.ClientName = GetText(data + 8, RefWidth);
            out.ApplicationName = GetText(data + 29, RefWidth);
            out.RegisterValue = GetVexaU16(data + 80);
            out.RegisterFlag = data[82];
        }
        break;
    case VEXA_FAILURE: out.Reason = GetVexaU16(data + 8); break;
    case VEXA_PING_REPLY:
        out.Address = GetText(data + 8, 34);
        out.PingPort = GetVexaU16(data + 42);
        break;
    case VEXA_SERVICE_CONFIGURATION: out.ConfigLength = static_cast<uint32_t>(need); break;
    default: break;
    }
    return vrdRecord;
}

size_t WalkVexaFrame(const uint8_t* data, size_t length, TVexaDirection direction,
                     const std::function<void(const TVexaRecord&)>& onRecord, TVexaRead* stop)
{
    size_t offset = 0, count = 0;
    TVexaRead why = vrdRecord;
    TVexaRecord record;
    // Each turn that stays in the loop moves on by at least the 8 header bytes, so the walk ends.
    while (offset < length) {
        size_t size = 0;
        const TVexaRead r = ReadVexaRecord(data + offset, length - offset, direction, record, size);
        // Without a usable size the next record cannot be located, so the rest is given up;
        // records already handed on stand. A start record, a profile and 5 stray bytes give count
        // 2 and vrdMalformed.
        if (r == vrdUnknown || r == vrdMalformed) {
            why = r;
            break;
        }
        offset += size;
        if (r == vrdSkipped) continue;
        ++count;
        // The same object is overwritten by the next record, so a receiver that wants to keep it
        // must copy it.
        onRecord(record);
    }
    if (stop) *stop = why;
    return count;
}

bool AppendVexaRecord(std::vector<uint8_t>& out, const TVexaRecord& record)
{
    const uint16_t type = record.Type;
    size_t size = 0;
    // Direction is not a parameter, so the request layouts are picked here: the table for the
    // client direction has no 500 and only the 12-byte 509. A ConfigLength below 12 is raised to
    // 12, the least the reader accepts.
    if (type == VEXA_REGISTER) size = record.Sub == vscRequest ? 84 : 12;
    else if (type == VEXA_CONFIG_REQUEST) size = 40;
    else if (type == VEXA_SERVICE_CONFIGURATION) size = std::max<size_t>(12, record.ConfigLength);
    else size = VexaRecordSize(type, vdToClient);
    if (size == 0) return false;
    const size_t at = out.size();
    // The zero fill provides the text terminators and the unused bytes. The pointer is taken after
    // the resize, which may move the buffer.
    out.resize(at + size, 0);
    uint8_t* r = out.data() + at;
    PutVexaU16(r, type);
    PutVexaU16(r + 2, record.Sub);
    PutVexaI32(r + 4, record.Invoke);
    if (IsProfile(type)) PutProfile(r, record.Profile);
    else if (IsMeeting(type)) PutMeeting(r, record.Meeting);
    else if (IsLink(type)) PutLink(r, record.Link);
    switch (type) {
    case VEXA_CONFIG_REQUEST:
        PutVexaI32(r + 8, record.RequestCode);
        PutText(r + 12, RefWidth, record.StartReference);
        // The reference ends at 12 + 21 = 33; bytes 33 to 35 stay zero before the count.
        PutVexaI32(r + 36, record.RecordCount);
        break;
    case VEXA_REGISTER:
        if (record.Sub == vscRequest) {
            PutText(r + 8, RefWidth, record.ClientName);
            PutText(r + 29, RefWidth, record.ApplicationName);
            PutVexaU16(r + 80, record.RegisterValue);
            r[82] = record.RegisterFlag;
        }
        break;
    case VEXA_FAILURE: PutVexaU16(r + 8, record.Reason); break;
    case VEXA_PING_REPLY:
        PutText(r + 8, 34, record.Address);
        PutVexaU16(r + 42, record.PingPort);
        break;
    // Writes the size really appended, not ConfigLength, so the field always matches the record: a
    // ConfigLength of 5 is sent as 12.
    case VEXA_SERVICE_CONFIGURATION: PutVexaI32(r + 8, static_cast<int32_t>(size)); break;
    default: break;
    }
    return true;
}

// An unknown type gives an empty vector, as the result of the append is not passed on.
std::vector<uint8_t> EncodeVexaRecord(const TVexaRecord& record)
{
    std::vector<uint8_t> out;
    AppendVexaRecord(out, record);
    return out;
}

// The prefix counts the payload without its own 4 bytes: a payload of 8 bytes gives 12 bytes that
// begin 08 00 00 00.
std::vector<uint8_t> EncodeVexaFrame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(VexaFramePrefixSize + payload.size());
    PutVexaI32(out.data(), static_cast<int32_t>(payload.size()));
    std::memcpy(out.data() + VexaFramePrefixSize, payload.data(), payload.size());
    return out;
}

}  // namespace server::calendar
