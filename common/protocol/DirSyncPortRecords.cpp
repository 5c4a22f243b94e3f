#include "common/protocol/DirSyncPortRecords.h"

#include "common/protocol/Utf8Text.h"

namespace common {

namespace {

class TWriter {
public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void I32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        U16(static_cast<uint16_t>(u));
        U16(static_cast<uint16_t>(u >> 16));
    }
    void Long(std::string_view s)
    {
        I32(static_cast<int32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void Short(std::string_view s)
    {
        const std::string_view cut = CutUtf8(s, 255);
        U8(static_cast<uint8_t>(cut.size()));
        out_.insert(out_.end(), cut.begin(), cut.end());
    }
    void Header(int32_t size, uint16_t type, uint16_t subType, int32_t number)
    {
        I32(size);
        U16(type);
        U16(subType);
        I32(number);
    }
    // Writes the record's length into its EventSize.
    TDirSyncBytes Sized()
    {
        const auto n = static_cast<uint32_t>(out_.size());
        for (int i = 0; i < 4; ++i) out_[i] = static_cast<uint8_t>(n >> (8 * i));
        return std::move(out_);
    }
    TDirSyncBytes Take() { return std::move(out_); }

private:
    TDirSyncBytes out_;
};

class TReader {
public:
    TReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t& v)
    {
        if (n_ - pos_ < 1) return false;
        v = p_[pos_++];
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (n_ - pos_ < 2) return false;
        v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool I32(int32_t& v)
    {
        if (n_ - pos_ < 4) return false;
        const uint32_t u = static_cast<uint32_t>(p_[pos_]) | (static_cast<uint32_t>(p_[pos_ + 1]) << 8) |
                           (static_cast<uint32_t>(p_[pos_ + 2]) << 16) |
                           (static_cast<uint32_t>(p_[pos_ + 3]) << 24);
        v = static_cast<int32_t>(u);
        pos_ += 4;
        return true;
    }
    bool Long(std::string& s)
    {
        int32_t len = 0;
        if (!I32(len)) return false;
        if (len <= 0) {
            s.clear();
            return true;
        }
        if (n_ - pos_ < static_cast<size_t>(len)) return false;
        s.assign(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
        pos_ += static_cast<size_t>(len);
        return true;
    }
    bool Short(std::string& s)
    {
        uint8_t len = 0;
        if (!U8(len)) return false;
        if (n_ - pos_ < len) return false;
        s.assign(reinterpret_cast<const char*>(p_ + pos_), len);
        pos_ += len;
        return true;
    }
    bool Header(TAdminEventHeader& h) { return I32(h.EventSize) && U16(h.EventType) && U16(h.EventSubType) && I32(h.EventNumber); }
    // A count of list entries: never negative, and each entry needs at least
    // `minEntry` bytes, so a count the record cannot hold is refused before
    // anything is reserved.
    bool Count(int32_t& n, size_t minEntry)
    {
        if (!I32(n) || n < 0) return false;
        return static_cast<size_t>(n) <= (n_ - pos_) / minEntry;
    }
    bool AtEnd() const { return pos_ == n_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Reads a reply's header and checks its kind.
bool Expect(TReader& r, uint16_t type, TAdminEventHeader& h)
{
    return r.Header(h) && h.EventType == type;
}

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool DecodeAdminHeader(const uint8_t* bytes, size_t size, TAdminEventHeader& header)
{
    TReader r(bytes, size);
    return r.Header(header);
}

TDirSyncBytes EncodeAdminHeader(const TAdminEventHeader& header)
{
    TWriter w;
    w.Header(header.EventSize, header.EventType, header.EventSubType, header.EventNumber);
    return w.Take();
}

TDirSyncBytes EncodeRegisterRequest(uint16_t subType, int32_t number, std::string_view appName)
{
    TWriter w;
    w.Header(0, TCPIP_REGISTRATION, subType, number);
    w.Long(appName);
    return w.Sized();
}

TDirSyncBytes EncodeDebugInfoRequest(uint16_t report, int32_t number, int32_t debugSubType, std::string_view debugData)
{
    TWriter w;
    w.Header(0, TCPIP_DEBUGINFO, report, number);
    w.I32(debugSubType);
    w.Long(debugData);
    return w.Sized();
}

TDirSyncBytes EncodePropertyRequest(uint16_t subType, int32_t number, std::string_view type, std::string_view subKey,
                                    std::string_view name, std::string_view value)
{
    TWriter w;
    w.Header(0, TCPIP_PROPERTY, subType, number);
    w.Long(type);
    w.Long(subKey);
    w.Long(name);
    w.Long(value);
    return w.Sized();
}

TDirSyncBytes EncodeAdminHeaderOnly(uint16_t eventType, uint16_t subType, int32_t number)
{
    TWriter w;
    w.Header(static_cast<int32_t>(AdminHeaderSize), eventType, subType, number);
    return w.Take();
}

bool DecodeRegisterRequest(const uint8_t* bytes, size_t size, TRegisterRequest& request)
{
    request = {};
    TReader r(bytes, size);
    return r.Header(request.Header) && r.Long(request.AppName);
}

bool DecodeDebugInfoRequest(const uint8_t* bytes, size_t size, TDebugInfoRequest& request)
{
    request = {};
    TReader r(bytes, size);
    if (!r.Header(request.Header) || !r.I32(request.DebugSubType)) return false;
    std::string data;
    const bool ok = r.Long(data);
    if (ok) request.DebugData = Trimmed(data);
    return ok;
}

bool DecodePropertyRequest(const uint8_t* bytes, size_t size, TSystemPropertyRequest& request)
{
    request = {};
    TReader r(bytes, size);
    return r.Header(request.Header) && r.Long(request.PropertyType) && r.Long(request.PropertySubType) &&
           r.Long(request.PropertyName) && r.Long(request.PropertyValue);
}

TAdminWalkEnd WalkAdminRequestFrame(
    const uint8_t* bytes, size_t size,
    const std::function<bool(const TAdminEventHeader&, const uint8_t*, size_t)>& onRecord, size_t* stopAt)
{
    size_t offset = 0;
    auto end = [&](TAdminWalkEnd e) {
        if (stopAt) *stopAt = offset;
        return e;
    };
    while (offset < size) {
        TAdminEventHeader h;
        if (!DecodeAdminHeader(bytes + offset, size - offset, h)) return end(TAdminWalkEnd::ShortRecord);
        size_t step = 0;
        switch (h.EventType) {
        case TCPIP_KEEPALIVE:
        case TCPIP_REALTIME:
        case TCPIP_CONFIGURATION:
            step = AdminHeaderSize;
            break;
        case TCPIP_REGISTRATION:
        case TCPIP_DEBUGINFO:
        case TCPIP_PROPERTY:
            if (h.EventSize < static_cast<int32_t>(AdminHeaderSize) ||
                static_cast<size_t>(h.EventSize) > size - offset)
                return end(TAdminWalkEnd::BadSize);
            step = static_cast<size_t>(h.EventSize);
            break;
        default:
            return end(TAdminWalkEnd::UnknownType);
        }
        if (!onRecord(h, bytes + offset, step)) return end(TAdminWalkEnd::Complete);
        offset += step;
    }
    return end(TAdminWalkEnd::Complete);
}

TDirSyncBytes EncodeAdminConfirmation(int32_t number)
{
    TWriter w;
    w.Header(0, TCPIP_CONFIRMATION, 0, number);
    return w.Take();
}

TDirSyncBytes EncodeAdminFailure(int32_t number, uint16_t code)
{
    TWriter w;
    w.Header(0, TCPIP_FAILURE, code, number);
    return w.Take();
}

TDirSyncBytes EncodeAdminLogonInfo(const TAdminLogonInfo& info)
{
    TWriter w;
    w.Header(static_cast<int32_t>(AdminLogonInfoSize), TCPIP_REGISTRATION, info.SubType, info.Counter);
    w.U8(info.LoggedOn ? 1 : 0);
    w.U16(info.ClientType);
    return w.Take();
}

bool DecodeAdminLogonInfo(const uint8_t* bytes, size_t size, TAdminLogonInfo& info)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    uint8_t loggedOn = 0;
    if (!Expect(r, TCPIP_REGISTRATION, h) || !r.U8(loggedOn) || !r.U16(info.ClientType)) return false;
    info.SubType = h.EventSubType;
    info.Counter = h.EventNumber;
    info.LoggedOn = loggedOn != 0;
    return true;
}

TDirSyncBytes EncodePropertyValue(const TServerPropertyEvent& value)
{
    TWriter w;
    w.Header(0, TCPIP_PROPERTY, 0, 0);
    w.Long(value.Key);
    w.Long(value.SubKey);
    w.Long(value.Name);
    w.Long(value.Value);
    return w.Sized();
}

bool DecodePropertyValue(const uint8_t* bytes, size_t size, TServerPropertyEvent& value)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    return Expect(r, TCPIP_PROPERTY, h) && r.Long(value.Key) && r.Long(value.SubKey) && r.Long(value.Name) &&
           r.Long(value.Value);
}

TDirSyncBytes EncodeReportLines(const std::vector<std::string>& lines)
{
    TWriter w;
    w.Header(0, TCPIP_DEBUGINFO, 0, 0);
    w.I32(static_cast<int32_t>(lines.size()));
    for (const auto& line : lines) w.Long(line);
    return w.Sized();
}

bool DecodeReportLines(const uint8_t* bytes, size_t size, std::vector<std::string>& lines)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    if (!Expect(r, TCPIP_DEBUGINFO, h) || !r.Count(count, 4)) return false;
    lines.assign(static_cast<size_t>(count), {});
    for (auto& line : lines)
        if (!r.Long(line)) return false;
    return true;
}

TDirSyncBytes EncodeRealtimeSummary(int32_t number, const TRealtimeGlobalStatisEvent& s)
{
    TWriter w;
    w.Header(static_cast<int32_t>(AdminSummarySize), TCPIP_REALTIME, REALTIME_SUMMARY, number);
    w.U8(s.StaticDBStatus);
    w.U8(s.DynamicDBStatus);
    w.I32(s.PrimaryMSIState);
    for (int32_t c : s.ActivityCounters) w.I32(c);
    w.I32(static_cast<int32_t>(s.ActiveSources));
    w.I32(static_cast<int32_t>(s.ActiveSynchSources));
    for (int32_t c : s.ListCounts) w.I32(c);
    return w.Take();
}

bool DecodeRealtimeSummary(const uint8_t* bytes, size_t size, TRealtimeGlobalStatisEvent& s)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    if (!Expect(r, TCPIP_REALTIME, h) || h.EventSubType != REALTIME_SUMMARY) return false;
    int32_t active = 0, synch = 0;
    bool ok = r.U8(s.StaticDBStatus) && r.U8(s.DynamicDBStatus) && r.I32(s.PrimaryMSIState);
    for (auto& c : s.ActivityCounters) ok = ok && r.I32(c);
    ok = ok && r.I32(active) && r.I32(synch);
    for (auto& c : s.ListCounts) ok = ok && r.I32(c);
    s.ActiveSources = static_cast<uint32_t>(active);
    s.ActiveSynchSources = static_cast<uint32_t>(synch);
    return ok;
}

TDirSyncBytes EncodeSourceStats(int32_t number, const std::vector<TAdminSourceStats>& sources)
{
    TWriter w;
    w.Header(0, TCPIP_REALTIME, REALTIME_SOURCESTATS, number);
    w.I32(static_cast<int32_t>(sources.size()));
    for (const auto& s : sources) {
        w.Short(s.Name);
        for (int32_t c : s.Counters) w.I32(c);
    }
    return w.Sized();
}

bool DecodeSourceStats(const uint8_t* bytes, size_t size, std::vector<TAdminSourceStats>& sources)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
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
    TWriter w;
    w.Header(0, TCPIP_REALTIME, REALTIME_VERSIONINFO, number);
    w.Long(version);
    return w.Sized();
}

bool DecodeVersionInfo(const uint8_t* bytes, size_t size, std::string& version)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    return Expect(r, TCPIP_REALTIME, h) && h.EventSubType == REALTIME_VERSIONINFO && r.Long(version);
}

TDirSyncBytes EncodeSourceHeaderList(int32_t number, const std::vector<TAdminSourceHeader>& headers)
{
    TWriter w;
    w.Header(0, TCPIP_CONFIGURATION, CFG_SOURCEHEADER, number);
    w.I32(static_cast<int32_t>(headers.size()));
    for (const auto& s : headers) {
        w.Short(s.UniqueRef);
        w.Short(s.Description);
        w.Short(s.DataAccess);
        w.Short(s.Active);
    }
    return w.Sized();
}

bool DecodeSourceHeaderList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceHeader>& headers)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    if (!Expect(r, TCPIP_CONFIGURATION, h) || h.EventSubType != CFG_SOURCEHEADER || !r.Count(count, 4)) return false;
    headers.assign(static_cast<size_t>(count), {});
    for (auto& s : headers)
        if (!r.Short(s.UniqueRef) || !r.Short(s.Description) || !r.Short(s.DataAccess) || !r.Short(s.Active))
            return false;
    return true;
}

TDirSyncBytes EncodeSourcePropertyList(int32_t number, const std::vector<TAdminSourceProperty>& properties)
{
    TWriter w;
    w.Header(0, TCPIP_CONFIGURATION, CFG_SOURCEPROPERTY, number);
    w.I32(static_cast<int32_t>(properties.size()));
    for (const auto& p : properties) {
        w.Short(p.UniqueRef);
        w.Short(p.Name);
        w.Short(p.Data);
    }
    return w.Sized();
}

bool DecodeSourcePropertyList(const uint8_t* bytes, size_t size, std::vector<TAdminSourceProperty>& properties)
{
    TReader r(bytes, size);
    TAdminEventHeader h;
    int32_t count = 0;
    if (!Expect(r, TCPIP_CONFIGURATION, h) || h.EventSubType != CFG_SOURCEPROPERTY || !r.Count(count, 3))
        return false;
    properties.assign(static_cast<size_t>(count), {});
    for (auto& p : properties)
        if (!r.Short(p.UniqueRef) || !r.Short(p.Name) || !r.Short(p.Data)) return false;
    return true;
}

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
        if (n == 0 || n > size - offset) return false;
        onRecord(h, bytes + offset, n);
        offset += n;
    }
    return true;
}

}  // namespace common
