/*
 * Encodes and decodes the administration port's records and splits received frames into single
 * records. Encoders write the header first and then the fields through a TPortWriter;
 * variable-length ones start with size 0 and call Finish, while fixed-length ones state their size
 * at once or leave it 0. Decoders read the fields in the same order with a short-circuiting chain,
 * so the first failed read ends the work. The two walkers find record borders by different rules,
 * because requests and replies of the same event type can have different lengths. The callbacks
 * get pointers into the frame itself, not copies.
 */
#include "common/protocol/DirSyncPortRecords.h"

#include "common/protocol/PortRecordIO.h"

namespace common {

namespace {

using TReader = TPortReader;

bool ReadHeader(TReader& r, TAdminEventHeader& h)
{
    // The order of this chain is the wire order: 4 + 2 + 2 + 4 = 12 bytes. A short input stops it
    // midway, with the earlier fields already set.
    return r.I32(h.EventSize) && r.U16(h.EventType) && r.U16(h.EventSubType) && r.I32(h.EventNumber);
}

// Reads a reply's header and checks its kind.
bool Expect(TReader& r, uint16_t type, TAdminEventHeader& h)
{
    // Compares the event type alone; decoders of types with several record kinds check the
    // sub-type themselves.
    return ReadHeader(r, h) && h.EventType == type;
}

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    // A text of nothing but blanks ends here. Otherwise both searches find something: for "  ab "
    // first is 2, last is 3 and two characters are kept.
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

// Looks only at the front of the bytes, so the walkers can pass the whole remainder of a frame.
bool DecodeAdminHeader(const uint8_t* bytes, size_t size, TAdminEventHeader& header)
{
    TReader r(bytes, size);
    return ReadHeader(r, header);
}

TDirSyncBytes EncodeAdminHeader(const TAdminEventHeader& header)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(header.EventSize, header.EventType, header.EventSubType, header.EventNumber);
    return out;
}

TDirSyncBytes EncodeRegisterRequest(uint16_t subType, int32_t number, std::string_view appName)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // The 0 holds the place of the size until Finish. For the name "abc" the record is 12 + 4 + 3
    // = 19 bytes.
    w.Header(0, TCPIP_REGISTRATION, subType, number);
    w.Counted(appName);
    w.Finish();
    return out;
}

TDirSyncBytes EncodeDebugInfoRequest(uint16_t report, int32_t number, int32_t debugSubType, std::string_view debugData)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_DEBUGINFO, report, number);
    w.I32(debugSubType);
    w.Counted(debugData);
    w.Finish();
    return out;
}

TDirSyncBytes EncodePropertyRequest(uint16_t subType, int32_t number, std::string_view type, std::string_view subKey,
                                    std::string_view name, std::string_view value)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_PROPERTY, subType, number);
    // The four texts are written even when empty, since the decoder expects four; with all of them
    // empty the record is 28 bytes.
    w.Counted(type);
    w.Counted(subKey);
    w.Counted(name);
    w.Counted(value);
    w.Finish();
    return out;
}

TDirSyncBytes EncodeAdminHeaderOnly(uint16_t eventType, uint16_t subType, int32_t number)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // The length is known beforehand, so it goes straight into the header and no Finish is needed.
    w.Header(static_cast<int32_t>(AdminHeaderSize), eventType, subType, number);
    return out;
}

bool DecodeRegisterRequest(const uint8_t* bytes, size_t size, TRegisterRequest& request)
{
    // Resetting first means that fields behind a failed read hold defaults, not values from an
    // earlier request.
    request = {};
    TReader r(bytes, size);
    return ReadHeader(r, request.Header) && r.Counted(request.AppName);
}

bool DecodeDebugInfoRequest(const uint8_t* bytes, size_t size, TDebugInfoRequest& request)
{
    request = {};
    TReader r(bytes, size);
    if (!ReadHeader(r, request.Header) || !r.I32(request.DebugSubType)) return false;
    // Read into a local so that DebugData only receives a complete, trimmed text; it stays empty
    // if the text runs past the record.
    std::string data;
    const bool ok = r.Counted(data);
    if (ok) request.DebugData = Trimmed(data);
    return ok;
}

bool DecodePropertyRequest(const uint8_t* bytes, size_t size, TSystemPropertyRequest& request)
{
    request = {};
    TReader r(bytes, size);
    return ReadHeader(r, request.Header) && r.Counted(request.PropertyType) && r.Counted(request.PropertySubType) &&
           r.Counted(request.PropertyName) && r.Counted(request.PropertyValue);
}

TAdminWalkEnd WalkAdminRequestFrame(
    const uint8_t* bytes, size_t size,
    const std::function<bool(const TAdminEventHeader&, const uint8_t*, size_t)>& onRecord, size_t* stopAt)
{
    size_t offset = 0;
    // Captures offset by reference, so each exit reports the start of the record it stopped at, or
    // the frame size after a full walk.
    auto end = [&](TAdminWalkEnd e) {
        if (stopAt) *stopAt = offset;
        return e;
    };
    while (offset < size) {
        TAdminEventHeader h;
        if (!DecodeAdminHeader(bytes + offset, size - offset, h)) return end(TAdminWalkEnd::ShortRecord);
        size_t step = 0;
        switch (h.EventType) {
        // These step 12 bytes whatever EventSize says, so a client that leaves it 0 is still
        // walked correctly.
        case TCPIP_KEEPALIVE:
        case TCPIP_REALTIME:
        case TCPIP_CONFIGURATION:
            step = AdminHeaderSize;
            break;
        case TCPIP_REGISTRATION:
        case TCPIP_DEBUGINFO:
        case TCPIP_PROPERTY:
            // A step below 12 must not get through: with 0 the offset would never move and the
            // loop would not end. The signed test stands first, so a negative size is refused
            // before the cast.
            if (h.EventSize < static_cast<int32_t>(AdminHeaderSize) ||
                static_cast<size_t>(h.EventSize) > size - offset)
                return end(TAdminWalkEnd::BadSize);
            step = static_cast<size_t>(h.EventSize);
            break;
        default:
            // Without a known type there is no rule for the length, so the start of the next
            // record cannot be found.
            return end(TAdminWalkEnd::UnknownType);
        }
        // The offset has not moved yet, so a refused record is the one stopAt points to. As the
        // result is Complete here too, a caller tells the cases apart by stopAt being below the
        // frame size.
        if (!onRecord(h, bytes + offset, step)) return end(TAdminWalkEnd::Complete);
        offset += step;
    }
    return end(TAdminWalkEnd::Complete);
}

TDirSyncBytes EncodeAdminConfirmation(int32_t number)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // The size stays 0 because Finish is not called; AdminReplyRecordSize therefore goes by the
    // type for this record and for a failure.
    w.Header(0, TCPIP_CONFIRMATION, 0, number);
    return out;
}

TDirSyncBytes EncodeAdminFailure(int32_t number, uint16_t code)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // The code travels in the sub-type field, so a failure needs no body.
    w.Header(0, TCPIP_FAILURE, code, number);
    return out;
}

TDirSyncBytes EncodeAdminLogonInfo(const TAdminLogonInfo& info)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // 15 is the header's 12 bytes plus one for the flag and two for the client type. A further
    // field would need a new AdminLogonInfoSize, which the reply walker also uses.
    w.Header(static_cast<int32_t>(AdminLogonInfoSize), TCPIP_REGISTRATION, info.SubType, info.Counter);
    w.U8(info.LoggedOn ? 1 : 0);
    w.U16(info.ClientType);
    return out;
}

bool DecodeAdminLogonInfo(const uint8_t* bytes, size_t size, TAdminLogonInfo& info)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    uint8_t loggedOn = 0;
    if (!Expect(r, TCPIP_REGISTRATION, h) || !r.U8(loggedOn) || !r.U16(info.ClientType)) return false;
    // Copied only after the last read has succeeded; on failure these members keep what the caller
    // had in them.
    info.SubType = h.EventSubType;
    info.Counter = h.EventNumber;
    info.LoggedOn = loggedOn != 0;
    return true;
}

TDirSyncBytes EncodePropertyValue(const TServerPropertyEvent& value)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_PROPERTY, 0, 0);
    w.Counted(value.Key);
    w.Counted(value.SubKey);
    w.Counted(value.Name);
    w.Counted(value.Value);
    w.Finish();
    return out;
}

bool DecodePropertyValue(const uint8_t* bytes, size_t size, TServerPropertyEvent& value)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    // Reads straight into the caller's value, so after a false answer it may mix new and old
    // texts.
    return Expect(r, TCPIP_PROPERTY, h) && r.Counted(value.Key) && r.Counted(value.SubKey) && r.Counted(value.Name) &&
           r.Counted(value.Value);
}

TDirSyncBytes EncodeReportLines(const std::vector<std::string>& lines)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_DEBUGINFO, 0, 0);
    w.I32(static_cast<int32_t>(lines.size()));
    for (const auto& line : lines) w.Counted(line);
    w.Finish();
    return out;
}

bool DecodeReportLines(const uint8_t* bytes, size_t size, std::vector<std::string>& lines)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    // The 4 is the smallest encoded line, an empty text being just its int32 length. The count has
    // to pass this test before it sizes the vector.
    if (!Expect(r, TCPIP_DEBUGINFO, h) || !r.Count(count, 4)) return false;
    // Replaces earlier contents with count empty lines. If a later line fails, the rest stay
    // empty, so the list is usable only when the answer is true.
    lines.assign(static_cast<size_t>(count), {});
    for (auto& line : lines)
        if (!r.Counted(line)) return false;
    return true;
}

TDirSyncBytes EncodeRealtimeSummary(int32_t number, const TRealtimeGlobalStatisEvent& s)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    // The fixed size adds up as 12 + 1 + 1 + 4 + 9 * 4 + 2 * 4 + 5 * 4 = 82. Adding a counter
    // means changing AdminSummarySize with it, as Finish is not called here.
    w.Header(static_cast<int32_t>(AdminSummarySize), TCPIP_REALTIME, REALTIME_SUMMARY, number);
    w.U8(s.StaticDBStatus);
    w.U8(s.DynamicDBStatus);
    w.I32(s.PrimaryMSIState);
    for (int32_t c : s.ActivityCounters) w.I32(c);
    w.I32(static_cast<int32_t>(s.ActiveSources));
    w.I32(static_cast<int32_t>(s.ActiveSynchSources));
    for (int32_t c : s.ListCounts) w.I32(c);
    return out;
}

bool DecodeRealtimeSummary(const uint8_t* bytes, size_t size, TRealtimeGlobalStatisEvent& s)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    if (!Expect(r, TCPIP_REALTIME, h) || h.EventSubType != REALTIME_SUMMARY) return false;
    // The two counts are unsigned in the struct but pass through the signed 32-bit reader; the
    // casts back keep the same bits.
    int32_t active = 0, synch = 0;
    bool ok = r.U8(s.StaticDBStatus) && r.U8(s.DynamicDBStatus) && r.I32(s.PrimaryMSIState);
    // Once ok is false the remaining reads are skipped, so no counter is filled from a wrong
    // position.
    for (auto& c : s.ActivityCounters) ok = ok && r.I32(c);
    ok = ok && r.I32(active) && r.I32(synch);
    for (auto& c : s.ListCounts) ok = ok && r.I32(c);
    s.ActiveSources = static_cast<uint32_t>(active);
    s.ActiveSynchSources = static_cast<uint32_t>(synch);
    return ok;
}

TDirSyncBytes EncodeSourceStats(int32_t number, const std::vector<TAdminSourceStats>& sources)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_REALTIME, REALTIME_SOURCESTATS, number);
    w.I32(static_cast<int32_t>(sources.size()));
    for (const auto& s : sources) {
        // The name has a one-byte length here, not an int32 one. Two sources named "a" and "bc"
        // give 12 + 4 + 38 + 39 = 93 bytes.
        w.Short(s.Name);
        for (int32_t c : s.Counters) w.I32(c);
    }
    w.Finish();
    return out;
}

bool DecodeSourceStats(const uint8_t* bytes, size_t size, std::vector<TAdminSourceStats>& sources)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    // The smallest source is 37 bytes: the length byte of an empty name and nine int32 counters. A
    // change in the number of counters must be followed here.
    if (!Expect(r, TCPIP_REALTIME, h) || h.EventSubType != REALTIME_SOURCESTATS || !r.Count(count, 1 + 4 * 9))
        return false;
    sources.assign(static_cast<size_t>(count), {});
    for (auto& s : sources) {
        if (!r.Short(s.Name)) return false;
        for (auto& c : s.Counters)
            if (!r.I32(c)) return false;
    }
    return true;
}

TDirSyncBytes EncodeVersionInfo(int32_t number, std::string_view version)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_REALTIME, REALTIME_VERSIONINFO, number);
    w.Counted(version);
    w.Finish();
    return out;
}

bool DecodeVersionInfo(const uint8_t* bytes, size_t size, std::string& version)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    // The sub-type is tested before the text is read, so a realtime record of another kind leaves
    // version unchanged.
    return Expect(r, TCPIP_REALTIME, h) && h.EventSubType == REALTIME_VERSIONINFO && r.Counted(version);
}

TDirSyncBytes EncodeSourceHeaderList(int32_t number, const std::vector<TAdminSourceHeader>& headers)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_CONFIGURATION, CFG_SOURCEHEADER, number);
    // The count precedes the entries and has to match them, as nothing marks where one entry ends
    // and the next begins.
    w.I32(static_cast<int32_t>(headers.size()));
    for (const auto& s : headers) {
        w.Short(s.UniqueRef);
        w.Short(s.Description);
        w.Short(s.DataAccess);
        w.Short(s.Active);
    }
    w.Finish();
    return out;
}

bool DecodeSourceHeaderList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceHeader>& headers)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    // Four empty short texts take one length byte each, hence at least 4 bytes per header.
    if (!Expect(r, TCPIP_CONFIGURATION, h) || h.EventSubType != CFG_SOURCEHEADER || !r.Count(count, 4)) return false;
    headers.assign(static_cast<size_t>(count), {});
    for (auto& s : headers)
        if (!r.Short(s.UniqueRef) || !r.Short(s.Description) || !r.Short(s.DataAccess) || !r.Short(s.Active))
            return false;
    return true;
}

TDirSyncBytes EncodeSourcePropertyList(int32_t number, const std::vector<TAdminSourceProperty>& properties)
{
    TDirSyncBytes out;
    TPortWriter w(out);
    w.Header(0, TCPIP_CONFIGURATION, CFG_SOURCEPROPERTY, number);
    w.I32(static_cast<int32_t>(properties.size()));
    // Each property repeats its source's UniqueRef, so the flat list needs no grouping or order to
    // be matched to sources.
    for (const auto& p : properties) {
        w.Short(p.UniqueRef);
        w.Short(p.Name);
        w.Short(p.Data);
    }
    w.Finish();
    return out;
}

bool DecodeSourcePropertyList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceProperty>& properties)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    // The minimum is 3 because a property is three short texts; it must change along with the
    // fields read below.
    if (!Expect(r, TCPIP_CONFIGURATION, h) || h.EventSubType != CFG_SOURCEPROPERTY || !r.Count(count, 3))
        return false;
    properties.assign(static_cast<size_t>(count), {});
    for (auto& p : properties)
        if (!r.Short(p.UniqueRef) || !r.Short(p.Name) || !r.Short(p.Data)) return false;
    return true;
}

// Works from the header alone and does not know how much of the frame is left; the caller has to
// compare the result with that.
size_t AdminReplyRecordSize(const TAdminEventHeader& header)
{
    switch (header.EventType) {
    case TCPIP_CONFIRMATION:
    case TCPIP_FAILURE:
    case TCPIP_KEEPALIVE:
        return AdminHeaderSize;
    case TCPIP_REGISTRATION:
        return AdminLogonInfoSize;
    default:
        // The test precedes the cast, so a negative size gives 0 as well and does not turn into a
        // huge length.
        return header.EventSize < static_cast<int32_t>(AdminHeaderSize) ? 0 : static_cast<size_t>(header.EventSize);
    }
}

bool WalkAdminReplyFrame(const uint8_t* bytes, size_t size,
                         const std::function<void(const TAdminEventHeader&, const uint8_t*, size_t)>& onRecord)
{
    size_t offset = 0;
    while (offset < size) {
        TAdminEventHeader h;
        if (!DecodeAdminHeader(bytes + offset, size - offset, h)) return false;
        const size_t n = AdminReplyRecordSize(h);
        // A 0 would keep the loop on the same record forever, and a larger n would give the
        // callback bytes outside the frame.
        if (n == 0 || n > size - offset) return false;
        onRecord(h, bytes + offset, n);
        // A 27-byte frame with a confirmation and a log-on info moves 0, 12, 27. A type unknown
        // here is still handed over and stepped by its EventSize, where the request walk would
        // stop.
        offset += n;
    }
    return true;
}

}  // namespace common
