#include "common/protocol/StatisticsRecords.h"

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

namespace {

// One record's bytes by offset: the writer fills a zeroed record, the reader
// checks the type and size once.
class TFixed {
public:
    TFixed(std::string& out, uint16_t type, size_t size, uint32_t invoke) : out_(out), at_(out.size())
    {
        AppendRecordHeader(out, TRecordHeader{type, rscData, invoke});
        out.resize(at_ + size, '\0');
    }
    void U8(size_t o, uint8_t v) { out_[at_ + o] = static_cast<char>(v); }
    void U16(size_t o, uint16_t v) { PutUInt16(out_, at_ + o, v); }
    void I32(size_t o, int32_t v) { PutUInt32(out_, at_ + o, static_cast<uint32_t>(v)); }
    void Text(size_t o, size_t width, std::string_view v)
    {
        const size_t n = v.size() < width ? v.size() : width - 1;
        out_.replace(at_ + o, n, v.substr(0, n));
    }

private:
    std::string& out_;
    size_t at_;
};

class TFixedIn {
public:
    TFixedIn(std::string_view in, uint16_t type, size_t size)
        : in_(in), ok_(in.size() >= size && GetUInt16(in, 0) == type)
    {
    }
    bool Ok() const { return ok_; }
    uint32_t Invoke() const { return GetUInt32(in_, 4); }
    uint8_t U8(size_t o) const { return static_cast<uint8_t>(in_[o]); }
    uint16_t U16(size_t o) const { return GetUInt16(in_, o); }
    int32_t I32(size_t o) const { return static_cast<int32_t>(GetUInt32(in_, o)); }
    std::string Text(size_t o, size_t width) const
    {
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
    r = {f.Invoke(), f.Text(8, 10), f.U16(18), f.U16(20), f.U16(22), f.U16(24)};
    return true;
}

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

}  // namespace common
