#include "common/protocol/ServicePortRecords.h"

#include "common/protocol/Utf8Text.h"

#include <cstring>

namespace common {

namespace {

// Appends little-endian integers and texts to a record being built.
class TWriter {
public:
    explicit TWriter(TServicePortBytes& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
    }
    void Bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void Counted(std::string_view s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Bytes(s);
    }
    // A zero-terminated text in a fixed field of `width` bytes.
    void Fixed(std::string_view s, size_t width)
    {
        const std::string_view cut = CutUtf8(s, width - 1);
        Bytes(cut);
        out_.insert(out_.end(), width - cut.size(), 0);
    }
    void Header(uint16_t type, uint16_t subKind, uint32_t invokeId)
    {
        U32(0);  // the length, set by Finish
        U16(type);
        U16(subKind);
        U32(invokeId);
    }
    TServicePortBytes& Finish()
    {
        const auto n = static_cast<uint32_t>(out_.size());
        for (int i = 0; i < 4; ++i) out_[i] = static_cast<uint8_t>(n >> (8 * i));
        return out_;
    }

private:
    TServicePortBytes& out_;
};

// Reads little-endian fields from a record, each checked against its end.
class TReader {
public:
    TReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Skip(size_t k)
    {
        if (n_ - pos_ < k) return false;
        pos_ += k;
        return true;
    }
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
    bool U32(uint32_t& v)
    {
        if (n_ - pos_ < 4) return false;
        v = static_cast<uint32_t>(p_[pos_]) | (static_cast<uint32_t>(p_[pos_ + 1]) << 8) |
            (static_cast<uint32_t>(p_[pos_ + 2]) << 16) | (static_cast<uint32_t>(p_[pos_ + 3]) << 24);
        pos_ += 4;
        return true;
    }
    bool I32(int32_t& v)
    {
        uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool F64(double& v)
    {
        uint32_t lo = 0, hi = 0;
        if (!U32(lo) || !U32(hi)) return false;
        const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool Bool(bool& v)
    {
        uint8_t b = 0;
        if (!U8(b)) return false;
        v = b != 0;
        return true;
    }
    // A counted text; a length of 0 or less is empty.
    bool Counted(std::string& s)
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
    // A zero-terminated text in a fixed field of `width` bytes.
    bool Fixed(std::string& s, size_t width)
    {
        if (n_ - pos_ < width) return false;
        const auto* start = reinterpret_cast<const char*>(p_ + pos_);
        s.assign(start, strnlen(start, width));
        pos_ += width;
        return true;
    }
    size_t Pos() const { return pos_; }
    size_t Left() const { return n_ - pos_; }
    const uint8_t* Here() const { return p_ + pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// The header of a record of the given type whose length field matches the
// bytes given (at least `minSize`).
bool CheckRecord(const uint8_t* bytes, size_t size, uint16_t type, size_t minSize, TReader& r)
{
    TServicePortHeader h;
    if (size < minSize || !DecodeServicePortHeader(bytes, size, h)) return false;
    if (h.EventType != type || h.Length < 0 || static_cast<size_t>(h.Length) != size) return false;
    return r.Skip(ServicePortHeaderSize);
}

}  // namespace

bool DecodeServicePortHeader(const uint8_t* bytes, size_t size, TServicePortHeader& header)
{
    TReader r(bytes, size);
    return r.I32(header.Length) && r.U16(header.EventType) && r.U16(header.SubKind) && r.U32(header.InvokeId);
}

TServicePortBytes EncodeConfirmation(uint32_t invokeId)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etConfirmation, 1, invokeId);
    w.U16(0);
    w.U16(0);
    return w.Finish();
}

TServicePortBytes EncodeFailure(uint32_t invokeId, uint16_t code)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etFailure, 1, invokeId);
    w.U16(code);
    w.U16(0);
    return w.Finish();
}

TServicePortBytes EncodeConfirmationValue(uint32_t invokeId, const TRegistryValue& value)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etConfirmation, 1, invokeId);
    w.U16(0);
    w.U16(0);
    w.U32(value.Kind);
    switch (value.Kind) {
    case rvkInteger: w.I32(value.Integer); break;
    case rvkYesNo: w.U8(value.YesNo ? 1 : 0); break;
    default: {
        // The text up to a zero byte it may hold, then the terminator.
        const std::string_view text(value.Text.c_str());
        w.Bytes(text);
        if (text.empty()) w.U8(0);
        w.U8(0);
        break;
    }
    }
    return w.Finish();
}

bool DecodeConfirmationValue(const uint8_t* bytes, size_t size, TRegistryValue& value)
{
    TReader r(bytes, size);
    uint32_t kind = 0;
    if (!CheckRecord(bytes, size, etConfirmation, 20, r) || !r.Skip(4) || !r.U32(kind)) return false;
    value = TRegistryValue{};
    value.Kind = static_cast<uint16_t>(kind);
    switch (kind) {
    case rvkText: {
        if (r.Left() == 0) return false;
        const auto* start = reinterpret_cast<const char*>(r.Here());
        const size_t len = strnlen(start, r.Left());
        if (len == r.Left()) return false;  // no terminator
        value.Text.assign(start, len);
        return true;
    }
    case rvkInteger: return r.I32(value.Integer) && r.Left() == 0;
    case rvkYesNo: return r.Bool(value.YesNo) && r.Left() == 0;
    default: return false;
    }
}

bool DecodeFailure(const uint8_t* bytes, size_t size, uint16_t& code)
{
    TReader r(bytes, size);
    return CheckRecord(bytes, size, etFailure, 16, r) && r.U16(code);
}

TServicePortBytes EncodeServerStatus(const TServerStatusRecord& status)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etServerStatus, status.Status, 0);
    w.U16(status.Reason);
    w.U16(0);
    w.F64(status.NextStart);
    w.U32(0);
    w.U32(0);
    return w.Finish();
}

bool DecodeServerStatus(const uint8_t* bytes, size_t size, TServerStatusRecord& status)
{
    TReader r(bytes, size);
    TServicePortHeader h;
    if (!CheckRecord(bytes, size, etServerStatus, ServerStatusRecordSize, r) ||
        !DecodeServicePortHeader(bytes, size, h))
        return false;
    status.Status = h.SubKind;
    return r.U16(status.Reason) && r.Skip(2) && r.F64(status.NextStart);
}

TServicePortBytes EncodeTextRecord(uint16_t eventType, uint32_t invokeId, std::string_view text)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(eventType, 0, invokeId);
    w.Counted(text);
    return w.Finish();
}

bool DecodeTextRecord(const uint8_t* bytes, size_t size, std::string& text)
{
    TReader r(bytes, size);
    TServicePortHeader h;
    if (!DecodeServicePortHeader(bytes, size, h)) return false;
    return CheckRecord(bytes, size, h.EventType, 16, r) && r.Counted(text) && r.Left() == 0;
}

TRegistryDecodeResult DecodeRegistryRequest(const uint8_t* bytes, size_t size, TRegistryRequest& request)
{
    TReader r(bytes, size);
    if (size < RegistryRequestSize || !DecodeServicePortHeader(bytes, size, request.Header))
        return TRegistryDecodeResult::TooShort;
    r.Skip(ServicePortHeaderSize);
    r.Fixed(request.Key, RegistryKeyField);
    r.Fixed(request.ValueName, RegistryNameField);
    uint16_t kind = 0;
    r.U16(kind);
    request.Value = TRegistryValue{};
    request.Value.Kind = kind;
    if (kind > rvkYesNo) return TRegistryDecodeResult::BadValueKind;
    if (request.Header.SubKind != rskWrite) return TRegistryDecodeResult::Ok;
    switch (kind) {
    case rvkInteger:
        return r.I32(request.Value.Integer) ? TRegistryDecodeResult::Ok : TRegistryDecodeResult::TooShort;
    case rvkYesNo:
        return r.Bool(request.Value.YesNo) ? TRegistryDecodeResult::Ok : TRegistryDecodeResult::TooShort;
    default: {
        const auto* start = reinterpret_cast<const char*>(r.Here());
        request.Value.Text.assign(start, strnlen(start, r.Left()));
        return TRegistryDecodeResult::Ok;
    }
    }
}

TServicePortBytes EncodeRegistryRequest(uint16_t subKind, uint32_t invokeId, std::string_view key,
                                        std::string_view valueName, const TRegistryValue& value)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etRegistry, subKind, invokeId);
    w.Fixed(key, RegistryKeyField);
    w.Fixed(valueName, RegistryNameField);
    w.U16(value.Kind);
    if (subKind == rskWrite) {
        switch (value.Kind) {
        case rvkInteger: w.I32(value.Integer); break;
        case rvkYesNo: w.U8(value.YesNo ? 1 : 0); break;
        default:
            w.Bytes(std::string_view(value.Text.c_str()));
            w.U8(0);
            break;
        }
    }
    return w.Finish();
}

TServicePortBytes EncodeHeaderOnly(uint16_t eventType, uint16_t subKind, uint32_t invokeId)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(eventType, subKind, invokeId);
    return w.Finish();
}

TServicePortBytes EncodeConfigurationRecord(uint16_t subKind, uint32_t invokeId,
                                            const TServiceConfigurationFields& f)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etRegistry, subKind, invokeId);
    w.I32(f.CTLinkProperties);
    w.Counted(f.CTDriverName);
    w.Counted(f.CTUserName);
    w.Counted(f.CTUserPassword);
    w.Counted(f.ServerName);
    w.U16(static_cast<uint16_t>(f.ServerPortNo));
    w.Counted(f.VoiceServerName);
    w.U16(f.VoiceServerPortNo);
    w.U16(f.ServicePortNo);
    w.Counted(f.ClientInstallationPath);
    w.U8(f.AutomaticServerStart);
    w.U8(f.AutomaticServerRestart);
    w.I32(f.AutomaticServerStartDelay);
    w.I32(f.AutomaticServerRestartDelay);
    w.I32(f.InternalCallArrivalDelay);
    w.I32(f.ExternalCallArrivalDelay);
    w.I32(f.CallArrivalMode);
    w.U8(f.ReallocationTransferMode);
    w.U8(f.EnableParkHold);
    w.U8(f.GatewayVoiceEnable);
    w.U8(f.VoiceDeviceOverflow);
    w.Counted(f.LoggingFileName);
    for (bool b : {f.MainProcess, f.RouterProcess, f.DatabaseProcess, f.CommunicationsProcess, f.CTIFeed,
                   f.RecordingProcess, f.MessagingProcess, f.PresenceManagement, f.CalendarProcess})
        w.U8(b);
    w.I32(f.LoggingNoOfFiles);
    w.I32(f.LoggingLinesPerFile);
    w.Counted(f.ServiceLoggingFileName);
    w.Counted(f.CalendarServerName);
    w.U16(static_cast<uint16_t>(f.CalendarServerPortNo));
    w.I32(f.CalendarKeepAliveRetries);
    w.I32(f.CalendarKeepAliveInterval);
    w.I32(f.CalendarConnectionRetries);
    w.I32(f.CalendarConnectionInterval);
    return w.Finish();
}

bool DecodeConfigurationRecord(const uint8_t* bytes, size_t size, TServiceConfigurationFields& f, int* fieldsRead)
{
    TReader r(bytes, size);
    int n = 0;
    if (fieldsRead) *fieldsRead = 0;
    if (!r.Skip(ServicePortHeaderSize)) return false;
    // A 16-bit port replaces the low half of a wider field.
    auto low16 = [&r](int32_t& field) {
        uint16_t v = 0;
        if (!r.U16(v)) return false;
        field = static_cast<int32_t>((static_cast<uint32_t>(field) & 0xFFFF0000u) | v);
        return true;
    };
    bool* flags[] = {&f.MainProcess, &f.RouterProcess, &f.DatabaseProcess, &f.CommunicationsProcess, &f.CTIFeed,
                     &f.RecordingProcess, &f.MessagingProcess, &f.PresenceManagement, &f.CalendarProcess};
    bool ok = r.I32(f.CTLinkProperties) && ++n && r.Counted(f.CTDriverName) && ++n && r.Counted(f.CTUserName) &&
              ++n && r.Counted(f.CTUserPassword) && ++n && r.Counted(f.ServerName) && ++n && low16(f.ServerPortNo) &&
              ++n && r.Counted(f.VoiceServerName) && ++n && r.U16(f.VoiceServerPortNo) && ++n &&
              r.U16(f.ServicePortNo) && ++n && r.Counted(f.ClientInstallationPath) && ++n &&
              r.Bool(f.AutomaticServerStart) && ++n && r.Bool(f.AutomaticServerRestart) && ++n &&
              r.I32(f.AutomaticServerStartDelay) && ++n && r.I32(f.AutomaticServerRestartDelay) && ++n &&
              r.I32(f.InternalCallArrivalDelay) && ++n && r.I32(f.ExternalCallArrivalDelay) && ++n &&
              r.I32(f.CallArrivalMode) && ++n && r.U8(f.ReallocationTransferMode) && ++n && r.Bool(f.EnableParkHold) &&
              ++n && r.Bool(f.GatewayVoiceEnable) && ++n && r.Bool(f.VoiceDeviceOverflow) && ++n &&
              r.Counted(f.LoggingFileName) && ++n;
    for (bool* flag : flags) ok = ok && r.Bool(*flag) && ++n;
    ok = ok && r.I32(f.LoggingNoOfFiles) && ++n && r.I32(f.LoggingLinesPerFile) && ++n &&
         r.Counted(f.ServiceLoggingFileName) && ++n && r.Counted(f.CalendarServerName) && ++n &&
         low16(f.CalendarServerPortNo) && ++n && r.I32(f.CalendarKeepAliveRetries) && ++n &&
         r.I32(f.CalendarKeepAliveInterval) && ++n && r.I32(f.CalendarConnectionRetries) && ++n &&
         r.I32(f.CalendarConnectionInterval) && ++n;
    if (fieldsRead) *fieldsRead = n;
    return ok;
}

TServicePortBytes EncodeCustomStatistics(uint32_t invokeId, const TCustomStatisticsRecord& s)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etCustomStatistics, 0, invokeId);
    w.U32(0);
    w.U8(s.CTLinkActive);
    w.U8(s.ConfigDatabaseActive);
    w.U8(s.LoggingDatabaseActive);
    w.U8(s.ClientServerActive);
    w.I32(s.ActiveCalls);
    return w.Finish();
}

bool DecodeCustomStatistics(const uint8_t* bytes, size_t size, TCustomStatisticsRecord& s)
{
    TReader r(bytes, size);
    return CheckRecord(bytes, size, etCustomStatistics, CustomStatisticsRecordSize, r) && r.Skip(4) &&
           r.Bool(s.CTLinkActive) && r.Bool(s.ConfigDatabaseActive) && r.Bool(s.LoggingDatabaseActive) &&
           r.Bool(s.ClientServerActive) && r.I32(s.ActiveCalls) && r.Left() == 0;
}

TServicePortBytes EncodeStatistics(uint32_t invokeId, const TStatisticsRecord& s)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(etStatistics, 0, invokeId);
    w.I32(s.RoutingTimerEvents);
    w.I32(s.PostedRoutingEvents);
    w.I32(s.JournalEntries);
    for (int i = 0; i < 6; ++i) w.I32(0);  // fields 4 to 9
    w.I32(s.ClientConnections);
    w.I32(s.OpenCallHistory);
    w.I32(s.TelephonyCalls);
    w.I32(s.DataCalls);
    w.I32(s.VoiceEvents);
    w.I32(s.RuntimeEvents);
    w.I32(s.OutstandingCTRequests);
    for (int i = 0; i < 5; ++i) w.I32(0);  // fields 17 to 21
    w.I32(s.LoggedOnICDAgents);
    w.I32(s.LoggedOnOtherAgents);
    w.I32(0);
    w.U8(s.CTLinkActive);
    w.U8(s.ConfigDatabaseActive);
    w.U8(s.LoggingDatabaseActive);
    w.U8(s.ClientServerActive);
    w.U8(s.VoiceClientConnected);
    w.I32(s.AvailableAgentDevices);
    w.I32(s.AvailableOperatorDevices);
    TStatisticsSummary sum;
    for (const auto& q : s.Queues) {
        int32_t kind = 0, flag = 0, a = q.ValueA, b = q.ValueB, c = q.ValueC;
        switch (q.Type) {
        case TStatisticsQueueType::ICD:
            kind = q.DefinitionNumber == 14 ? 5 : 1;
            flag = q.OptionBit0 ? 0 : 1;
            if (flag == 1) {
                ++sum.FlaggedQueues;
                sum.FlaggedCalls += a;
            } else if (kind == 5) {
                ++sum.Kind5Queues;
                sum.Kind5Calls += a;
            } else {
                ++sum.Kind1Queues;
                sum.Kind1Calls += a;
            }
            break;
        case TStatisticsQueueType::Console:
            kind = q.DefinitionNumber == 15 ? 1 : 5;
            if (kind == 1) {
                ++sum.Kind1Queues;
                sum.Kind1Calls += a;
            } else {
                ++sum.Kind5Queues;
                sum.Kind5Calls += a;
            }
            break;
        case TStatisticsQueueType::Script:
            kind = 3;
            c = 0;
            ++sum.ScriptQueues;
            break;
        }
        w.I32(kind);
        w.Counted(q.Reference);
        w.I32(a);
        w.I32(b);
        w.I32(c);
        w.I32(flag);
    }
    w.I32(-1);
    w.I32(s.SystemWaitingCalls);
    w.I32(s.SystemActiveCalls);
    w.I32(sum.Kind1Queues);
    w.I32(sum.FlaggedQueues);
    w.I32(sum.Kind1Calls);
    w.I32(sum.FlaggedCalls);
    w.I32(0);
    w.I32(0);
    w.I32(sum.Kind5Queues);
    w.I32(sum.Kind5Calls);
    w.I32(sum.ScriptQueues);
    w.I32(s.VoicePortsInUse);
    return w.Finish();
}

bool DecodeStatistics(const uint8_t* bytes, size_t size, std::vector<TStatisticsQueueEntry>& entries,
                      TStatisticsSummary& sum)
{
    TReader r(bytes, size);
    // Fields 1 to 24 (24 integers), 25 to 29 (five bytes), 30 and 31.
    if (!CheckRecord(bytes, size, etStatistics, 12, r) || !r.Skip(24 * 4 + 5 + 2 * 4)) return false;
    entries.clear();
    for (;;) {
        TStatisticsQueueEntry e;
        if (!r.I32(e.Kind)) return false;
        if (e.Kind == -1) break;
        if (!r.Counted(e.Reference) || !r.I32(e.ValueA) || !r.I32(e.ValueB) || !r.I32(e.ValueC) || !r.I32(e.Flag))
            return false;
        entries.push_back(std::move(e));
    }
    int32_t zero = 0;
    return r.Skip(8) && r.I32(sum.Kind1Queues) && r.I32(sum.FlaggedQueues) && r.I32(sum.Kind1Calls) &&
           r.I32(sum.FlaggedCalls) && r.I32(zero) && r.I32(zero) && r.I32(sum.Kind5Queues) &&
           r.I32(sum.Kind5Calls) && r.I32(sum.ScriptQueues) && r.Skip(4) && r.Left() == 0;
}

}  // namespace common
