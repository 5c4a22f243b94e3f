/*
 * Writes and reads the fixed-size statistics records, each with its own type number, size and
 * field offsets. An Append function adds one zeroed record to the end of a string and fills in its
 * fields, so several records can follow one another in the same string. A Decode function expects
 * its record at the start of the view, checks type and size once, and changes the caller's struct
 * only when both fit. Offsets are written out on both sides, so a layout change must be made in
 * the writer and the reader together.
 */
#include "common/protocol/StatisticsRecords.h"

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

namespace {

// One record's bytes by offset: the writer fills a zeroed record, the reader
// checks the type and size once.
class TFixed {
public:
    // The record's start is taken before the header is appended, so field offsets count from the
    // header's first byte. The resize fills the rest with zeros, which supplies both the gaps
    // between fields and the zero that ends each text. The size must cover the header, or the
    // resize would cut it off.
    TFixed(std::string& out, uint16_t type, size_t size, uint32_t invoke) : out_(out), at_(out.size())
    {
        AppendRecordHeader(out, TRecordHeader{type, rscData, invoke});
        out.resize(at_ + size, '\0');
    }
    void U8(size_t o, uint8_t v) { out_[at_ + o] = static_cast<char>(v); }
    void U16(size_t o, uint16_t v) { PutUInt16(out_, at_ + o, v); }
    // A negative number travels as its two's complement bits: -1 is written as 0xFFFFFFFF and I32
    // of the reader turns it back into -1.
    void I32(size_t o, int32_t v) { PutUInt32(out_, at_ + o, static_cast<uint32_t>(v)); }
    void Text(size_t o, size_t width, std::string_view v)
    {
        // A text that fills the field or exceeds it is cut to width - 1 bytes, so the last byte
        // stays zero: with width 10, a ten-byte reference keeps nine. The cut counts bytes, not
        // characters. A width of 0 is not allowed, since width - 1 would wrap.
        const size_t n = v.size() < width ? v.size() : width - 1;
        // As many bytes are replaced as are put in, so the string keeps its length and later
        // offsets stay right.
        out_.replace(at_ + o, n, v.substr(0, n));
    }

private:
    std::string& out_;
    // An index rather than a pointer, because the resize may move the string's buffer.
    size_t at_;
};

class TFixedIn {
public:
    // The size is tested first, so the type is read only when the record is long enough. A longer
    // input is accepted and its extra bytes are ignored.
    TFixedIn(std::string_view in, uint16_t type, size_t size)
        : in_(in), ok_(in.size() >= size && GetUInt16(in, 0) == type)
    {
    }
    // Must be true before a field is read: the getters do not check the size themselves.
    bool Ok() const { return ok_; }
    uint32_t Invoke() const { return GetUInt32(in_, 4); }
    uint8_t U8(size_t o) const { return static_cast<uint8_t>(in_[o]); }
    uint16_t U16(size_t o) const { return GetUInt16(in_, o); }
    int32_t I32(size_t o) const { return static_cast<int32_t>(GetUInt32(in_, o)); }
    std::string Text(size_t o, size_t width) const
    {
        // Without a zero byte in the field, find gives npos and the whole width becomes the text,
        // so a full field is read without running into the next one.
        const std::string_view f = in_.substr(o, width);
        return std::string(f.substr(0, f.find('\0')));
    }

private:
    std::string_view in_;
    bool ok_;
};

}  // namespace

void AppendQueueStatusRecord(std::string& out, const TQueueStatusRecord& r)
{
    TFixed f(out, 82, 28, r.InvokeId);
    f.Text(8, 10, r.QueueReference);
    f.U16(18, r.ActiveCalls);
    f.U16(20, r.WaitingCalls);
    f.U16(22, r.AgentsAvailable);
    f.U16(24, r.AgentsLoggedIn);
}

bool DecodeQueueStatusRecord(std::string_view in, TQueueStatusRecord& r)
{
    const TFixedIn f(in, 82, 28);
    if (!f.Ok()) return false;
    // The values are matched to the members by position. Exchanging two counters of the same type
    // would still compile and would swap their meaning.
    r = {f.Invoke(), f.Text(8, 10), f.U16(18), f.U16(20), f.U16(22), f.U16(24)};
    return true;
}

// The name ends at 49 and the next number starts at 52; bytes 49 to 51 stay zero, as do the last
// two of the 68.
void AppendAgentStatusRecord(std::string& out, const TAgentStatusRecord& r)
{
    TFixed f(out, 83, 68, r.InvokeId);
    f.Text(8, 41, r.Name);
    f.I32(52, r.DeviceState);
    f.Text(56, 10, r.AgentReference);
}

bool DecodeAgentStatusRecord(std::string_view in, TAgentStatusRecord& r)
{
    const TFixedIn f(in, 83, 68);
    if (!f.Ok()) return false;
    r = {f.Invoke(), f.Text(8, 41), f.I32(52), f.Text(56, 10)};
    return true;
}

void AppendHandlingRecord(std::string& out, const THandlingRecord& r)
{
    TFixed f(out, 86, 188, r.InvokeId);
    f.U16(8, r.ObjectType);
    f.Text(10, 10, r.AgentReference);
    f.U8(20, r.InSession);
    f.I32(24, r.SessionSeconds);
    f.Text(28, 41, r.Name);
    f.U8(69, r.NetworkActive);
    f.U8(70, r.RemoteActive);
    // The space from 72 up to ConnectTime at 136 holds 16 counters. A seventeenth would land on
    // 136 and be overwritten by the next line.
    for (size_t i = 0; i < r.Counters.size(); ++i) f.I32(72 + 4 * i, r.Counters[i]);
    f.I32(136, r.ConnectTime);
    f.I32(140, r.AverageConnect);
    f.I32(144, r.CurrentCallSeconds);
    f.I32(148, r.DeviceState);
    f.I32(152, r.ICDStatus);
    f.I32(156, r.ICDStatusSeconds);
    f.Text(160, 17, r.CurrentCall);
    f.Text(177, 10, r.ReasonReference);
}

bool DecodeHandlingRecord(std::string_view in, THandlingRecord& r)
{
    const TFixedIn f(in, 86, 188);
    if (!f.Ok()) return false;
    // Filled apart from the caller's record and moved over at the end, so r changes in one step.
    THandlingRecord h;
    h.InvokeId = f.Invoke();
    h.ObjectType = f.U16(8);
    h.AgentReference = f.Text(10, 10);
    h.InSession = f.U8(20);
    h.SessionSeconds = f.I32(24);
    h.Name = f.Text(28, 41);
    h.NetworkActive = f.U8(69);
    h.RemoteActive = f.U8(70);
    for (size_t i = 0; i < h.Counters.size(); ++i) h.Counters[i] = f.I32(72 + 4 * i);
    h.ConnectTime = f.I32(136);
    h.AverageConnect = f.I32(140);
    h.CurrentCallSeconds = f.I32(144);
    h.DeviceState = f.I32(148);
    h.ICDStatus = f.I32(152);
    h.ICDStatusSeconds = f.I32(156);
    h.CurrentCall = f.Text(160, 17);
    h.ReasonReference = f.Text(177, 10);
    r = std::move(h);
    return true;
}

// The three 16-bit counts from 24 end at 30, and bytes 30 and 31 stay zero so that the 32-bit
// figures start at 32. The last one, at 60, ends the record at 64.
void AppendWallboardQueueRecord(std::string& out, const TWallboardQueueRecord& r)
{
    TFixed f(out, 87, 64, r.InvokeId);
    f.Text(8, 10, r.QueueReference);
    f.U16(18, r.WaitingCalls);
    f.I32(20, r.CurrentLongestWait);
    f.U16(24, r.ActiveCalls);
    f.U16(26, r.AgentsLoggedIn);
    f.U16(28, r.AgentsAvailable);
    f.I32(32, r.AnsweredCalls);
    f.I32(36, r.AbandonedCalls);
    f.I32(40, r.LongestWaitCall);
    f.I32(44, r.AverageWait);
    f.I32(48, r.AverageAbandonWait);
    f.I32(52, r.AverageAnswerConnect);
    f.I32(56, r.AverageConnect);
    f.I32(60, r.LongestConnectCall);
}

bool DecodeWallboardQueueRecord(std::string_view in, TWallboardQueueRecord& r)
{
    const TFixedIn f(in, 87, 64);
    if (!f.Ok()) return false;
    r = {f.Invoke(),  f.Text(8, 10), f.U16(18),  f.I32(20),  f.U16(24),  f.U16(26),  f.U16(28),
         f.I32(32),   f.I32(36),     f.I32(40),  f.I32(44),  f.I32(48),  f.I32(52),  f.I32(56), f.I32(60)};
    return true;
}

// Differs from type 87 although both begin with the queue and its waiting calls: offset 20 holds
// the abandoned calls here, but the current longest wait there.
void AppendAgentWallboardQueueRecord(std::string& out, const TAgentWallboardQueueRecord& r)
{
    TFixed f(out, 90, 40, r.InvokeId);
    f.Text(8, 10, r.QueueReference);
    f.U16(18, r.WaitingCalls);
    f.I32(20, r.AbandonedCalls);
    f.U16(24, r.AgentsLoggedIn);
    f.U16(26, r.AgentsAvailable);
    f.I32(28, r.CallsBreachedSLA);
    f.I32(32, r.RelGOS1Percent);
    f.I32(36, r.RelGOS2Percent);
}

bool DecodeAgentWallboardQueueRecord(std::string_view in, TAgentWallboardQueueRecord& r)
{
    const TFixedIn f(in, 90, 40);
    if (!f.Ok()) return false;
    r = {f.Invoke(), f.Text(8, 10), f.U16(18), f.I32(20), f.U16(24), f.U16(26), f.I32(28), f.I32(32), f.I32(36)};
    return true;
}

void AppendCallRecord(std::string& out, const TCallRecord& r)
{
    TFixed f(out, 84, 348, r.InvokeId);
    f.Text(8, 17, r.CallIdentifier);
    f.I32(28, r.Category);
    f.U8(32, static_cast<uint8_t>(r.CallType));
    f.U8(33, static_cast<uint8_t>(r.Origin));
    f.I32(36, r.State);
    f.Text(40, 10, r.FilterItem);
    f.Text(50, 10, r.CurrentQueue);
    f.Text(60, 10, r.Agent);
    f.I32(72, r.Seconds);
    f.I32(76, r.ConnectSeconds);
    // From here the texts adjoin without gaps, each starting where the one before ends: 80 + 41 =
    // 121, 121 + 31 = 152. Widening one moves all that follow; the last ends at 346 of 348.
    f.Text(80, 41, r.CLI);
    f.Text(121, 31, r.CallerTag);
    f.Text(152, 51, r.CallerReference);
    f.Text(203, 41, r.DDI);
    f.Text(244, 31, r.DialledTag);
    f.Text(275, 31, r.FilterTag);
    f.Text(306, 10, r.SourceQueue);
    f.Text(316, 10, r.ArrivalQueue);
    f.Text(326, 10, r.DeliveryQueue);
    f.Text(336, 10, r.ResourceGroup);
}

bool DecodeCallRecord(std::string_view in, TCallRecord& r)
{
    const TFixedIn f(in, 84, 348);
    if (!f.Ok()) return false;
    TCallRecord c;
    c.InvokeId = f.Invoke();
    c.CallIdentifier = f.Text(8, 17);
    c.Category = f.I32(28);
    // Undoes the writer's cast to an unsigned byte, so a character code above 127 also comes back
    // unchanged.
    c.CallType = static_cast<char>(f.U8(32));
    c.Origin = static_cast<char>(f.U8(33));
    c.State = f.I32(36);
    c.FilterItem = f.Text(40, 10);
    c.CurrentQueue = f.Text(50, 10);
    c.Agent = f.Text(60, 10);
    c.Seconds = f.I32(72);
    c.ConnectSeconds = f.I32(76);
    c.CLI = f.Text(80, 41);
    c.CallerTag = f.Text(121, 31);
    c.CallerReference = f.Text(152, 51);
    c.DDI = f.Text(203, 41);
    c.DialledTag = f.Text(244, 31);
    c.FilterTag = f.Text(275, 31);
    c.SourceQueue = f.Text(306, 10);
    c.ArrivalQueue = f.Text(316, 10);
    c.DeliveryQueue = f.Text(326, 10);
    c.ResourceGroup = f.Text(336, 10);
    r = std::move(c);
    return true;
}

void AppendDeliveryRecord(std::string& out, const TDeliveryRecord& r)
{
    TFixed f(out, 85, 172, r.InvokeId);
    f.U16(8, r.ObjectType);
    f.Text(10, 10, r.Reference);
    f.U8(20, r.DefaultInd);
    f.U16(22, r.ServiceInd);
    f.U16(24, r.OOSRedirectionType);
    f.Text(26, 41, r.Name);
    f.U16(68, r.ActiveCalls);
    f.U16(70, r.WaitingCalls);
    f.U16(72, r.AgentsAvailable);
    f.U16(74, r.AgentsLoggedIn);
    // Room for 24 values: the one with index 23 starts at 168 and ends at 172, the record's size.
    // One more would be written past the end.
    for (size_t i = 0; i < r.Values.size(); ++i) f.I32(76 + 4 * i, r.Values[i]);
}

bool DecodeDeliveryRecord(std::string_view in, TDeliveryRecord& r)
{
    const TFixedIn f(in, 85, 172);
    if (!f.Ok()) return false;
    TDeliveryRecord d;
    d.InvokeId = f.Invoke();
    d.ObjectType = f.U16(8);
    d.Reference = f.Text(10, 10);
    d.DefaultInd = f.U8(20);
    d.ServiceInd = f.U16(22);
    d.OOSRedirectionType = f.U16(24);
    d.Name = f.Text(26, 41);
    d.ActiveCalls = f.U16(68);
    d.WaitingCalls = f.U16(70);
    d.AgentsAvailable = f.U16(72);
    d.AgentsLoggedIn = f.U16(74);
    for (size_t i = 0; i < d.Values.size(); ++i) d.Values[i] = f.I32(76 + 4 * i);
    r = std::move(d);
    return true;
}

void AppendMonitorRecord(std::string& out, uint32_t invoke, uint16_t objectType, std::string_view reference,
                         uint8_t networkActive)
{
    TFixed f(out, 88, 24, invoke);
    f.U16(8, objectType);
    f.Text(10, 10, reference);
    f.U8(20, networkActive);
}

// The flag takes byte 28 alone; 29 to 31 stay zero so that the priority starts at 32.
void AppendQueueAgentRecord(std::string& out, uint32_t invoke, std::string_view queue, std::string_view agent,
                            uint8_t enabled, int32_t priority)
{
    TFixed f(out, 91, 36, invoke);
    f.Text(8, 10, queue);
    f.Text(18, 10, agent);
    f.U8(28, enabled);
    f.I32(32, priority);
}

void AppendModuleRecord(std::string& out, uint32_t invoke, std::string_view reference, uint8_t active)
{
    TFixed f(out, 136, 20, invoke);
    f.Text(8, 10, reference);
    f.U8(18, active);
}

bool DecodeMonitorRecord(std::string_view in, TMonitorRecord& r)
{
    const TFixedIn f(in, 88, 24);
    if (!f.Ok()) return false;
    r = {f.Invoke(), f.U16(8), f.Text(10, 10), f.U8(20)};
    return true;
}

bool DecodeQueueAgentRecord(std::string_view in, TQueueAgentRecord& r)
{
    const TFixedIn f(in, 91, 36);
    if (!f.Ok()) return false;
    r = {f.Invoke(), f.Text(8, 10), f.Text(18, 10), f.U8(28), f.I32(32)};
    return true;
}

// Needs 20 bytes although the last field ends at 19, because the writer's zero byte at the end
// counts towards the size.
bool DecodeModuleRecord(std::string_view in, TModuleRecord& r)
{
    const TFixedIn f(in, 136, 20);
    if (!f.Ok()) return false;
    r = {f.Invoke(), f.Text(8, 10), f.U8(18)};
    return true;
}

}  // namespace common
