// The static configuration report's agents section over 2,000 agents and its
// queues section over 1,000 queues, asked over the service port on loopback
// as an administrator's tool asks it: the service object listens on its real
// port, judges the benchmark's connection by its access rules, and answers
// from a running server that holds the configuration and times its routing
// lock. Each iteration sends the section's request followed by a version
// request; the version reply, which the event thread sends only once the
// section is done, marks the answer's end. The time of an iteration is that
// round trip; the event thread's own 100 ms wait between passes is left out
// (the benchmark runs the passes as soon as the requests arrive).
//
// Counters: "lines", the line records of one answer (the same in every
// iteration), and "routing_lock_ms", the longest time the section held the
// routing lock (to stay under 10 ms). A section that gets no answer, a
// failure record, or no line beyond its heading fails the case with a line
// saying so, and the program then exits 1.
//
// Under the brief pass (scripts/bench.sh --smoke) each runs once, on 20
// agents and 10 queues.
#include "bench/BenchIterations.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/tests/PortClient.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ServicePortRecords.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace server;
using TClock = std::chrono::steady_clock;

// Set by a case that measured nothing: the program then exits 1.
bool measuredNothing = false;

// A running server holding the configuration; it times its routing lock.
class TBenchServer final : public IMainServiceThread {
public:
    void Terminate() override {}
    void WaitFor() override {}
    void SetInitialisationReportPending(bool) override {}
    TICDCfgDetails* CfgDetails() override { return Details.CfgDetails.get(); }
    bool RuntimeLogActive() override { return false; }
    void WriteRuntimeLog(const std::string&) override {}
    void StartRuntimeLogging() override {}
    void StopRuntimeLogging() override {}
    void ApplyRuntimeLoggingSwitches() override {}
    void SetTraceLogNoOfFiles(int32_t) override {}
    void SetTraceLogLinesPerFile(int32_t) override {}
    void RestartVoiceServerClient() override {}
    void CalendarServerChanged() override {}
    void ServerSettingsChanged() override {}
    bool ReadStatistics(common::TStatisticsRecord&) override { return false; }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord&) override { return false; }
    TReportGate& ReportGate() override { return gate_; }
    uint8_t SystemStatus() override { return ssRunning; }
    TICDStaticDetails* StaticDetails() override { return &Details; }
    void LockRouter() override
    {
        routing_.lock();
        lockedAt_ = TClock::now();
    }
    void UnlockRouter() override
    {
        LongestHeld = std::max(LongestHeld, TClock::now() - lockedAt_);
        routing_.unlock();
    }
    void ReadServerStatus(TServerStatusSnapshot&) override {}
    bool ReadCalendarClient(TCalendarClientSnapshot&) override { return false; }

    TICDStaticDetails Details;
    TClock::duration LongestHeld{};

private:
    TReportGate gate_;
    std::recursive_mutex routing_;
    TClock::time_point lockedAt_;
};

// The program folder and registry of one case, removed afterwards. The
// registry lets the system pick the service port.
class TBenchFolder {
public:
    TBenchFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "bench_reports-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
        if (path_.empty()) return;
        std::ofstream(path_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                                 "\"Service Port No.\"=dword:00000000\n";
        ::setenv("BRENVO_REGISTRY", (path_ / "registry.reg").c_str(), 1);
        ::setenv("BRENVO_HOME", path_.c_str(), 1);
    }
    ~TBenchFolder()
    {
        if (path_.empty()) return;
        ::unsetenv("BRENVO_REGISTRY");
        ::unsetenv("BRENVO_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    bool Made() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

// The client's end of the service port: bare records out, framed records in,
// read in large blocks so that the client's own reads cost little beside
// the server's sends.
class TPortReader {
public:
    explicit TPortReader(int Fd) : fd_(Fd) {}
    ~TPortReader()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TPortReader(const TPortReader&) = delete;
    TPortReader& operator=(const TPortReader&) = delete;

    bool Send(const common::TServicePortBytes& Record)
    {
        return fd_ >= 0 && ::send(fd_, Record.data(), Record.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(Record.size());
    }
    // The next record (without its length prefix) into `Record`, `Size`
    // bytes; false when the connection closed, sent a length over the
    // limit, or sent nothing for a minute (a hang).
    bool Next(const uint8_t*& Record, size_t& Size)
    {
        for (;;) {
            const size_t held = end_ - start_;
            if (held >= 4) {
                const uint8_t* p = buffer_.data() + start_;
                const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
                if (n > common::ServicePortMaxRecord) return false;
                if (held >= 4 + n) {
                    Record = p + 4;
                    Size = n;
                    start_ += 4 + n;
                    return true;
                }
            }
            if (!Fill()) return false;
        }
    }

private:
    // Reads what the socket holds behind the bytes kept; the buffer always
    // has room for one whole record and its prefix.
    bool Fill()
    {
        if (fd_ < 0) return false;
        if (start_ > 0) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
            end_ -= start_;
            start_ = 0;
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) <= 0) return false;
        const ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got <= 0) return false;
        end_ += static_cast<size_t>(got);
        return true;
    }

    int fd_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4 * (common::ServicePortMaxRecord + 4));
    size_t start_ = 0;
    size_t end_ = 0;
};

// What one request got back before the version reply that follows it.
struct TAnswer {
    bool Ended = false;  // the version reply came
    size_t Lines = 0;
    std::string Heading;  // the section's second line
    int Failure = 0;      // a failure record's code, 0 for none
};

TAnswer ReadAnswer(TPortReader& client, uint32_t invoke)
{
    TAnswer answer;
    const uint8_t* r = nullptr;
    size_t size = 0;
    while (client.Next(r, size)) {
        common::TServicePortHeader h;
        if (!common::DecodeServicePortHeader(r, size, h) || h.InvokeId != invoke) continue;
        uint16_t code = 0;
        if (h.EventType == common::etVersionInfo) {
            answer.Ended = true;
            break;
        }
        if (common::DecodeFailure(r, size, code)) {
            answer.Failure = code;
        } else if (h.EventType == common::etInformationText && ++answer.Lines == 2) {
            common::DecodeTextRecord(r, size, answer.Heading);
        }
    }
    return answer;
}

// Runs the object's port and event passes on this thread until `done` is
// ready. With no event due it waits for the port's sockets up to 1 ms, so
// that this thread's CPU time is the service side's own work.
template <class T>
void Serve(common::TMessageLoop& loop, TMainServiceObject& object, std::future<T>& done)
{
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const bool handled = object.EventThread().ProcessPass();
        loop.ProcessPending(handled ? 0 : 1);
    }
}

// Ends the case with the reason, on the benchmark's output and its error
// line.
void Fail(benchmark::State& state, const char* section, const std::string& why)
{
    measuredNothing = true;
    std::fprintf(stderr, "bench_reports: the %s section measured nothing: %s\n", section, why.c_str());
    state.SkipWithError(why.c_str());
}

// Why the answer is not the section asked for; empty when it is.
std::string Fault(const TAnswer& answer, const std::string& heading)
{
    if (!answer.Ended) return "no answer to the section's request";
    if (answer.Failure != 0) return "the section was refused with failure " + std::to_string(answer.Failure);
    if (answer.Lines <= 3 || answer.Heading != heading)
        return "the answer holds " + std::to_string(answer.Lines) + " lines under the heading \"" + answer.Heading +
               "\", not the section of the configuration given";
    return {};
}

void RunSection(benchmark::State& state, const char* section, uint16_t subCode, const std::string& heading,
                const std::function<void(TICDStaticDetails&)>& fill)
{
    TBenchFolder folder;
    if (!folder.Made()) return Fail(state, section, "no temporary folder");
    common::TMessageLoop loop;
    TBenchServer* server = nullptr;
    TMainServiceObject object(
        [&](TSystemStatusEvent onStatus) -> std::unique_ptr<IMainServiceThread> {
            auto made = std::make_unique<TBenchServer>();
            server = made.get();
            fill(made->Details);
            onStatus(made.get(), ssRunning, 0);
            return made;
        },
        false);
    if (!object.InitialiseServiceObject()) return Fail(state, section, "the service port does not listen");
    const auto port = static_cast<uint16_t>(object.ServicePort().ServerPort());
    object.QueueStartEvent(common::Now());
    object.EventThread().ProcessPass();
    if (server == nullptr || object.ServerStatus() != ssRunning) return Fail(state, section, "the server did not start");

    // An admitted client hears the server's status first; a refused one is
    // shut out and reads nothing.
    TPortReader client(testing::ConnectTo("127.0.0.1", port));
    auto admitted = std::async(std::launch::async, [&client] {
        const uint8_t* r = nullptr;
        size_t size = 0;
        common::TServerStatusRecord status;
        return client.Next(r, size) && common::DecodeServerStatus(r, size, status);
    });
    Serve(loop, object, admitted);
    if (!admitted.get()) return Fail(state, section, "the service port refused the connection or sent no status");

    uint32_t invoke = 1;
    TAnswer answer;
    for (auto _ : state) {
        ++invoke;
        client.Send(common::EncodeHeaderOnly(22, subCode, invoke));
        client.Send(common::EncodeHeaderOnly(common::etVersionInfo, 0, invoke));
        auto read = std::async(std::launch::async, [&client, invoke] { return ReadAnswer(client, invoke); });
        Serve(loop, object, read);
        answer = read.get();
        const std::string fault = Fault(answer, heading);
        if (!fault.empty()) {
            Fail(state, section, fault);
            break;
        }
    }
    if (state.error_occurred()) return;
    state.counters["lines"] = static_cast<double>(answer.Lines);
    state.counters["routing_lock_ms"] = std::chrono::duration<double, std::milli>(server->LongestHeld).count();
}

void BM_AgentsSection(benchmark::State& state)
{
    const int agents = bench::SmokeSize(2000, 20);
    RunSection(state, "agents", 13, "Agent Static Information [" + std::to_string(agents) + "] ..................",
               [agents](TICDStaticDetails& s) {
                   for (int n = 0; n < agents; ++n) {
                       auto agent = std::make_unique<TICDAgentDetails>();
                       agent->Agent_Unique_Ref = "AGT" + std::to_string(100000 + n);
                       agent->Login_Name = "agent" + std::to_string(n);
                       agent->Full_Name = "Agent number " + std::to_string(n);
                       s.AgentList->AddAgent(std::move(agent));
                   }
               });
}
BENCHMARK(BM_AgentsSection)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_QueuesSection(benchmark::State& state)
{
    const int queues = bench::SmokeSize(1000, 10);
    RunSection(state, "queues", 14, "Queue Static Information [" + std::to_string(queues) + "] ..................",
               [queues](TICDStaticDetails& s) {
                   for (int n = 0; n < queues; ++n) {
                       auto queue = std::make_unique<TICDQueueDetails>();
                       queue->Queue_Unique_Ref = "QUE" + std::to_string(100000 + n);
                       queue->Queue_Name = "Queue " + std::to_string(n);
                       s.QueueList->AddQueue(std::move(queue));
                   }
               });
}
BENCHMARK(BM_QueuesSection)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (measuredNothing) {
        std::fprintf(stderr, "bench_reports: a section measured nothing (see above)\n");
        return 1;
    }
    return 0;
}
