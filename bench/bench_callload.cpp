// The whole system under call load: the built server (obrantis) on the demo
// PBX (ctisimd) with N agents logged on and ready over the client port, calls
// rung at the demo gateway at given rates. An observer monitors the agents'
// phones at the PBX: a phone that rings is answered and, a moment later,
// cleared, as an agent would. Rings, answers and clears go to the PBX
// without waiting for its answer to the one before (the callers and agents
// are independent of each other), so the benchmark's own round trips
// neither slow the ringing below the rate nor lengthen the talks. Reports per rate the offers per second, ring to
// agent ringing and ring to console offer (p50/p99; the offer counts when
// the console's connection received it), the server's CPU time
// (all threads, and its busiest thread alone, in % of one core) and resident
// size (from /proc), the calls never offered or left at the PBX, and the call
// history: the calls still without their header row in the logging database
// when the last talk has ended (hist.beh), the seconds from the end of the
// ringing until every call has it (hist.s, -1: some never did within a
// minute) and the calls per second the copy achieved over the whole rate
// (hist/s). Last the machine: its 1-minute load average at the rate's end
// (load) and its steal share, the part of all its CPUs' time the host gave
// to others over the interval cpu% covers (steal%; -1: not readable). A
// rate run at more than a few % steal was not run on a quiet machine, and
// its latencies show it. The server keeps the history as a site does ("Database
// Updates" on): every call is journalled and copied into the logging
// database by the update thread, and a rate whose calls do not all reach
// it within that minute fails the run.
//
//   bench_callload [--agents=N] [--rates=R1,R2,...] [--seconds=S] [--queued] [--asynch]
//                  [--transfer-delay=MS]
//
// Defaults: 500 agents; 100, 300 and 600 calls/s; 5 s of ringing per rate;
// the gateway carries one queued call at a time ("Queued Call Processing"
// off, as in the demo), with --queued all of them at once; CT requests are
// processed synchronously (the default: the driver waits for the PBX's
// answer, on the server's request thread, not the routing thread), with
// --asynch asynchronously: the driver does not wait for the PBX and its
// answers come as confirmations.
// An agent's phone is busy for the talk (200 ms) and then for the server's
// transfer detection after the hang-up ("Transfer Detection Delay", 500 ms
// unless --transfer-delay sets it): about 0.7 s a call, so N agents take at
// most about N / 0.7 calls/s whatever the routing does. A shorter delay
// shows the routing's own limit with the same agents.
// Other arguments (those every benchmark of scripts/bench.sh gets) are
// ignored. BENCH_CALLLOAD_VERBOSE set: the callers never offered and the
// PBX's state after each rate on standard error.
//
//   bench_callload --soak=S [--soak-rate=R] [--sample=T] [--agents=N]
//
// The soak (scripts/bench.sh --long): S seconds of mixed traffic in place of
// the rates: R calls/s (10 unless given) rung at the gateway, and once a
// second one of: an extra agent's logon, a configuration fetch (kind 1, a
// page of agents), a page to a phone and its logout on a connection of its
// own; a connection to the service port that reads the server's status and
// closes. Every T seconds (60 unless given) a line with the server's
// resident size and the traffic so far, and the machine's load and steal
// share since the line before (-1 on the first); at the end the resident size after
// the warm-up (the first sixth, at least a minute) and at the end, and the
// growth per 10 minutes fitted (least squares) over the samples after the
// warm-up. A run whose server ends, or whose calls are no longer offered,
// fails.
#include "bench/BenchProcessStats.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/XMLMessageRecords.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFirstPhone = 10000;
constexpr const char* kGateway = "2000";
constexpr const char* kTrunk = "9000";

std::string Phone(int agent) { return std::to_string(kFirstPhone + agent); }

struct TOptions {
    int Agents = 500;
    std::vector<int> Rates{100, 300, 600};
    int Seconds = 5;
    bool Queued = false;
    bool Asynch = false;
    int TransferDelayMs = 0;  // 0: the server's default
    int SoakSeconds = 0;      // 0: the rates, no soak
    int SoakRate = 10;
    int SampleSeconds = 60;
};

// The agents of the soak's logons, beyond the bench agents: never ready, so
// that no call rings at their phones.
constexpr int kSoakAgents = 8;

TOptions ReadOptions(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--agents=", 0) == 0) o.Agents = std::max(1, std::atoi(a.c_str() + 9));
        if (a == "--queued") o.Queued = true;
        if (a == "--asynch") o.Asynch = true;
        if (a.rfind("--transfer-delay=", 0) == 0) o.TransferDelayMs = std::max(1, std::atoi(a.c_str() + 17));
        if (a.rfind("--seconds=", 0) == 0) o.Seconds = std::max(1, std::atoi(a.c_str() + 10));
        if (a.rfind("--soak=", 0) == 0) o.SoakSeconds = std::max(1, std::atoi(a.c_str() + 7));
        if (a.rfind("--soak-rate=", 0) == 0) o.SoakRate = std::max(1, std::atoi(a.c_str() + 12));
        if (a.rfind("--sample=", 0) == 0) o.SampleSeconds = std::max(1, std::atoi(a.c_str() + 9));
        if (a.rfind("--rates=", 0) == 0) {
            o.Rates.clear();
            std::istringstream list(a.substr(8));
            for (std::string r; std::getline(list, r, ',');)
                if (std::atoi(r.c_str()) > 0) o.Rates.push_back(std::atoi(r.c_str()));
        }
    }
    return o;
}

// One call: when it was rung, when an agent's phone rang with it, when a
// console was offered it (zero: not yet).
struct TCall {
    Clock::time_point Rung{}, AgentRinging{}, Offered{};
};

struct TCalls {
    std::mutex Lock;
    std::unordered_map<std::string, TCall> ByCli;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

using bench::StatCpuSeconds;

// The server process's CPU time in seconds.
double CpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The CPU time of each thread of the server process, by thread id.
std::map<int, double> ThreadCpuSeconds(pid_t pid)
{
    std::map<int, double> threads;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        threads[std::atoi(e.path().filename().c_str())] = StatCpuSeconds(e.path() / "stat");
    return threads;
}

// The largest CPU time one thread used between two samples.
double BusiestThreadSeconds(const std::map<int, double>& before, const std::map<int, double>& after)
{
    double busiest = 0;
    for (const auto& [tid, seconds] : after) {
        const auto was = before.find(tid);
        busiest = std::max(busiest, seconds - (was != before.end() ? was->second : 0.0));
    }
    return busiest;
}

using bench::RssMiB;

class TLoadRun : public server::testing::TServiceProcessFixture {
public:
    explicit TLoadRun(TOptions options) : options_(std::move(options)) {}
    void TestBody() override {}

    int Run()
    {
        SetUp();
        std::string devices = std::string("device number=") + kTrunk + " kind=trunk\ndevice number=" + kGateway +
                              " kind=gateway\n";
        const int phones = options_.Agents + (options_.SoakSeconds > 0 ? kSoakAgents : 0);
        for (int i = 0; i < phones; ++i) devices += "device number=" + Phone(i) + " kind=phone\n";
        const uint16_t clientPort = PrepareDemo(devices, false);
        if (clientPort == 0) return Fail("the demo PBX or the demo rows cannot be prepared");
        // The soak's pages go through the paging library the server loads
        // from its program folder (the demo's phones are loaded into it).
        if (options_.SoakSeconds > 0) {
            std::error_code error;
            std::filesystem::copy_file(XMLMESSAGESERVICE_PATH, folder_.Path() / "libXMLMessageService.so", error);
            if (error) return Fail("the paging library cannot be copied: " + error.message());
        }
        if (!AddAgents()) return Fail("the bench agents cannot be written");
        // Every bench client comes from 127.0.0.1 (0 is no bound: it
        // reads as the default of 50). With --queued the gateway carries
        // every queued call at once, as a gateway with enough lines does;
        // else one at a time, as in the demo.
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Max Connections Per Address\"=dword:" + Hex(options_.Agents + 16) + "\n"
                      "\"Database Updates\"=\"YES\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration]\n"
                      "\"Queued Call Processing\"=\"" + (options_.Queued ? "YES" : "NO") + "\"\n"
                      "\"CT Request Processing Mode\"=\"" + (options_.Asynch ? "Asynch" : "Synch") + "\"\n" +
                      (options_.TransferDelayMs > 0
                           ? "\"Transfer Detection Delay\"=dword:" + Hex(static_cast<uint32_t>(options_.TransferDelayMs)) + "\n"
                           : std::string()));

        const auto startAt = Clock::now();
        Launch();
        if (!WaitForNotification("READY=1")) return Fail("the server did not start");
        server::testing::TPortClient port(server::testing::ConnectTo("127.0.0.1", port_));
        if (!port.WaitForStatus(server::ssStopped)) return Fail("the service port does not answer");
        port.Send(common::EncodeHeaderOnly(common::etStartServer, 0, 1));
        if (!port.WaitForStatus(server::ssRunning)) return Fail("the server does not run");
        std::printf("server started in %.2f s (CT requests %s)\n", Seconds(Clock::now() - startAt),
                    options_.Asynch ? "asynchronous" : "synchronous");
        std::fflush(stdout);

        const auto logonAt = Clock::now();
        if (!LogOn(clientPort)) return Fail("the agents cannot log on");
        std::printf("%d agents logged on and ready in %.2f s\n", options_.Agents, Seconds(Clock::now() - logonAt));
        std::fflush(stdout);
        if (!StartObserver()) return Fail("the observer cannot monitor the agents' phones");

        std::thread consoles([this] { ReadConsoles(); });
        std::thread observer([this] { Observe(); });
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Path()))
            if (e.path().filename() == "logging.db") logging_ = e.path();
        int failures = 0;
        if (options_.SoakSeconds > 0) {
            failures += Soak(clientPort) ? 0 : 1;
        } else {
            std::printf("%8s %8s %10s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n", "rate/s",
                        "rung", "offers/s", "ring.p50", "ring.p99", "offer.p50", "offer.p99", "cpu%", "thread%",
                        "rss.MiB", "unoffer", "atPBX", "hist.beh", "hist.s", "hist/s", "load", "steal%");
            for (int rate : options_.Rates) {
                if (pid_ <= 0) break;
                failures += RunRate(rate) ? 0 : 1;
            }
        }
        stop_ = true;
        consoles.join();
        observer.join();
        agents_.clear();
        if (pid_ > 0) {
            port.Send(common::EncodeHeaderOnly(common::etStopServer, 0, 2));
            port.WaitForStatus(server::ssStopped);
        }
        TearDown();
        return failures == 0 ? 0 : 1;
    }

private:
    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    int Fail(const std::string& what)
    {
        std::fprintf(stderr, "bench_callload: %s\n", what.c_str());
        TearDown();
        return 1;
    }

    // The bench agents load0 .. at the phones from 10000 on, skilled on the
    // demo queue like the demo's own agents.
    bool AddAgents()
    {
        std::filesystem::path config;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Path()))
            if (e.path().filename() == "config.db") config = e.path();
        sqlite3* db = nullptr;
        if (config.empty() || sqlite3_open(config.c_str(), &db) != SQLITE_OK) return false;
        bool ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
        const int agents = options_.Agents + (options_.SoakSeconds > 0 ? kSoakAgents : 0);
        for (int i = 0; ok && i < agents; ++i) {
            char ref[16];
            std::snprintf(ref, sizeof ref, "AGT9%05d", i);
            const std::string sql =
                std::string("insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, "
                            "Agent_Location, Permission_Unique, Device_Options) values ('") +
                ref + "', 'AGT', 'load" + std::to_string(i) + "', 'Load Agent " + std::to_string(i) + "', '" +
                Phone(i) + "', 'PGR000101', 'DCUSR'); insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, "
                           "Skill_Level) values ('" + ref + "', 'SKL000101', 5)";
            ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    bool LogOn(uint16_t clientPort)
    {
        for (int i = 0; i < options_.Agents; ++i) {
            auto agent = std::make_unique<server::testing::TTestClient>();
            agent->SetArrivalSignal(arrivals_, agents_.size());
            if (!agent->Connect(clientPort)) return false;
            if (!agent->Send(server::testing::LogonMessage("load" + std::to_string(i), Phone(i))) ||
                agent->AnswerTo(1) != std::vector<int32_t>{-1}) {
                std::fprintf(stderr, "bench_callload: load%d cannot log on\n", i);
                return false;
            }
            std::string ready;
            common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
            ready.resize(20, '\0');
            if (!agent->Send(ready) || agent->AnswerTo(2) != std::vector<int32_t>{-1}) {
                std::fprintf(stderr, "bench_callload: load%d cannot make itself ready\n", i);
                return false;
            }
            agents_.push_back(std::move(agent));
        }
        return true;
    }

    // A driver connection of its own that monitors every agent phone: it
    // sees the phones ring and answers and clears their calls.
    bool StartObserver()
    {
        std::string error;
        if (!observer_.Connect(pbx_->SocketPath(), error) || !ringer_.Connect(pbx_->SocketPath(), error)) return false;
        ctisim::TCtiSimLineWriter login;
        login.Field("user", "DEMOCTS").Field("password", "DemoLink").Field("app", "bench").Field("driver", "bench");
        if (observer_.Command("LoginServer", login).Rc != 0) return false;
        for (int i = -1; i < options_.Agents; ++i) {
            ctisim::TCtiSimLineWriter monitor;
            monitor.Field("dev", i < 0 ? std::string(kGateway) : Phone(i)).Field("type", "1");
            if (observer_.Command("StartMonitor", monitor).Rc != 0) return false;
        }
        observer_.Events.clear();
        return true;
    }

    // The agents at their phones: each answers a call that rings and clears
    // it 200 ms later. Their requests go without waiting for the PBX's
    // answers (the agents are independent of one another: one thread
    // waiting a round trip a request would make every agent wait for all
    // the others, and at some thousands of calls a second talk longer than
    // the bench says), and a talk ends when it is due, also while events
    // keep arriving.
    void Observe()
    {
        // Calls answered, to be cleared when due (a short talk), in the
        // order they end.
        std::deque<std::pair<Clock::time_point, std::pair<int32_t, std::string>>> talking;
        std::unordered_map<int32_t, std::string> cliOfCall;
        int32_t held = 0;
        auto endTalks = [&] {
            const auto now = Clock::now();
            for (; !talking.empty() && talking.front().first <= now; talking.pop_front())
                observer_.Post("clear", CallFields(talking.front().second.first, talking.front().second.second));
        };
        while (!stop_) {
            if (observer_.Events.empty()) {
                auto wait = std::chrono::milliseconds(5);
                if (!talking.empty())
                    wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(talking.front().first - Clock::now()),
                                      std::chrono::milliseconds(1), wait);
                observer_.ReadEvent(wait);
            }
            while (!observer_.Events.empty()) {
                const ctisim::TCtiSimLine e = std::move(observer_.Events.front());
                observer_.Events.pop_front();
                endTalks();
                int32_t ev = 0, cid = 0;
                if (std::find(e.Words.begin(), e.Words.end(), "line") == e.Words.end() || !e.Int("ev", ev) ||
                    !e.Int("cid", cid))
                    continue;
                const std::string device = e.Text("dev");
                if (device == kGateway) {
                    // The gateway takes the caller's call (its number names
                    // it), holds it and consults an agent: the next call that
                    // rings an agent's phone from the gateway is that caller's.
                    if (ev == 3 /* DEVT_RINGINGIN */) cliOfCall[cid] = e.Text("cli");
                    if (ev == 10 /* DEVT_ONHOLD */) held = cid;
                    continue;
                }
                if (ev != 3 /* DEVT_RINGINGIN */) continue;
                if (held != 0) {
                    const auto cli = cliOfCall.find(held);
                    if (cli != cliOfCall.end()) {
                        std::scoped_lock lock(calls_.Lock);
                        auto c = calls_.ByCli.find(cli->second);
                        if (c != calls_.ByCli.end() && c->second.AgentRinging == Clock::time_point{})
                            c->second.AgentRinging = Clock::now();
                        cliOfCall.erase(cli);
                    }
                    held = 0;
                }
                observer_.Post("answer", CallFields(cid, device));
                talking.push_back({Clock::now() + 200ms, {cid, device}});
            }
            endTalks();
        }
    }

    static ctisim::TCtiSimLineWriter CallFields(int32_t call, const std::string& device)
    {
        ctisim::TCtiSimLineWriter f;
        f.Field("call", call).Field("dev", device);
        return f;
    }

    // The consoles' offers: a call information record with the offer status
    // names the caller's number. An offer counts from the moment the
    // console's connection received it, not from when this thread got round
    // to reading it.
    void ReadConsoles()
    {
        std::vector<size_t> from;
        while (!stop_) {
            {
                // The bound only lets the thread see the stop.
                std::unique_lock lock(arrivals_->Lock);
                arrivals_->Changed.wait_for(lock, 50ms, [&] { return !arrivals_->From.empty(); });
                from.swap(arrivals_->From);
            }
            // Only the consoles that received something; a console named
            // again after its messages were taken has none left.
            for (const size_t tag : from) {
                if (tag >= agents_.size()) continue;
                while (auto m = agents_[tag]->NextReceived(0ms)) {
                    common::TCallInformationHead head;
                    std::string_view body;
                    if (!common::DecodeCallInformationRecord(m->Message, head, body) || head.Status != 1) continue;
                    // The caller's number is the image's own field: a search
                    // for its first digits in the body also meets the call's
                    // history identifier (minute stamp and count, so the
                    // 163rd call of each minute was never matched).
                    server::TICDCallInformation info;
                    size_t consumed = 0;
                    std::string error;
                    if (!info.ReadImage({reinterpret_cast<const uint8_t*>(body.data()), body.size()}, consumed, error))
                        continue;
                    std::scoped_lock lock(calls_.Lock);
                    const size_t at = info.CallCLI.find("0163");
                    if (at == std::string::npos) continue;
                    auto c = calls_.ByCli.find(info.CallCLI.substr(at, 12));
                    if (c != calls_.ByCli.end() && c->second.Offered == Clock::time_point{}) c->second.Offered = m->At;
                }
            }
            from.clear();
        }
    }

    bool RunRate(int rate)
    {
        {
            std::scoped_lock lock(calls_.Lock);
            calls_.ByCli.clear();
        }
        const double cpuBefore = CpuSeconds(pid_);
        const bench::TMachineTicks machineBefore = bench::MachineTicks();
        const auto threadsBefore = ThreadCpuSeconds(pid_);
        const auto start = Clock::now();
        const int total = rate * options_.Seconds;
        const int firstSerial = serial_ + 1;
        // The callers are independent: each call is rung at its time without
        // waiting for the PBX to answer the one before (one thread waiting a
        // round trip a call would ring fewer calls than the rate whenever the
        // PBX is slow to answer); the answers are taken as they come.
        const size_t refusedBefore = ringer_.PostedFailures();
        int posted = 0;
        for (int n = 0; n < total; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / rate));
            // A 12-digit caller number unique in the run: the offer and the
            // phone's ringing name it.
            char cli[16];
            std::snprintf(cli, sizeof cli, "0163%08d", ++serial_);
            {
                std::scoped_lock lock(calls_.Lock);
                calls_.ByCli[cli].Rung = Clock::now();
            }
            ctisim::TCtiSimLineWriter ring;
            ring.Field("trunk", kTrunk).Field("to", kGateway).Field("cli", cli);
            if (ringer_.Post("ring", ring)) ++posted;
            ringer_.TakeArrived();
        }
        const auto ringingEnd = Clock::now();
        ringer_.AwaitPosted(30s);
        const int rung = posted - static_cast<int>(ringer_.PostedPending()) -
                         static_cast<int>(ringer_.PostedFailures() - refusedBefore);
        // The calls still on their way get a generous while to arrive.
        for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
            size_t open = 0;
            {
                std::scoped_lock lock(calls_.Lock);
                for (const auto& [cli, c] : calls_.ByCli) open += c.Offered == Clock::time_point{} ? 1 : 0;
            }
            if (open == 0) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(500ms);  // the last talks end
        const double cpu = CpuSeconds(pid_) - cpuBefore;
        const double busiest = BusiestThreadSeconds(threadsBefore, ThreadCpuSeconds(pid_));
        const bench::TMachineFigures machine = bench::MachineFiguresSince(machineBefore);
        const double elapsed = Seconds(Clock::now() - start);
        // The call history: the calls of this rate still without their
        // header row in the logging database now, and when the last of them
        // got it (the copy keeps up when that is shortly after the ringing
        // and its rate is at least the calls' rate).
        const long rowsNow = HistoryRows(firstSerial, serial_);
        const long behind = rowsNow < 0 ? -1 : rung - rowsNow;
        auto historyDone = Clock::now();
        for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
            historyDone = Clock::now();
            if (HistoryRows(firstSerial, serial_) >= rung) break;
        }
        const long rows = HistoryRows(firstSerial, serial_);
        const long missing = rows < 0 ? rung : rung - rows;
        const double historySeconds = Seconds(historyDone - ringingEnd);
        const double historySpan = Seconds(historyDone - start);
        std::vector<double> ringing, offers;
        size_t unoffered = 0;
        Clock::time_point lastOffer = start;
        {
            std::scoped_lock lock(calls_.Lock);
            for (const auto& [cli, c] : calls_.ByCli) {
                if (c.AgentRinging != Clock::time_point{}) ringing.push_back(Ms(c.AgentRinging - c.Rung));
                if (c.Offered == Clock::time_point{}) {
                    ++unoffered;
                    if (std::getenv("BENCH_CALLLOAD_VERBOSE") != nullptr)
                        std::fprintf(stderr, "never offered: %s\n", cli.c_str());
                    continue;
                }
                offers.push_back(Ms(c.Offered - c.Rung));
                lastOffer = std::max(lastOffer, c.Offered);
            }
        }
        const size_t atPbx = ringer_.StateLines("call").size();
        if (std::getenv("BENCH_CALLLOAD_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n", ringer_.State().c_str());
        const double offerSpan = Seconds(std::max(lastOffer, ringingEnd) - start);
        std::printf("%8d %8d %10.1f %10.2f %10.2f %10.2f %10.2f %8.1f %8.1f %8.1f %8zu %8zu %8ld %8.2f %8.0f %6.2f %6.1f\n",
                    rate,
                    rung, offerSpan > 0 ? static_cast<double>(offers.size()) / offerSpan : 0.0,
                    Percentile(ringing, 0.5), Percentile(ringing, 0.99), Percentile(offers, 0.5),
                    Percentile(offers, 0.99), elapsed > 0 ? 100.0 * cpu / elapsed : 0.0,
                    elapsed > 0 ? 100.0 * busiest / elapsed : 0.0, RssMiB(pid_), unoffered, atPbx, behind,
                    missing > 0 ? -1.0 : historySeconds,
                    historySpan > 0 ? static_cast<double>(rung - missing) / historySpan : 0.0, machine.Load,
                    machine.StealPercent);
        if (missing > 0) std::fprintf(stderr, "bench_callload: %ld calls of %d calls/s have no history\n", missing, rate);
        std::fflush(stdout);
        if (ServerEnded()) return false;
        return rung == total && missing == 0;
    }

    // True (and said) once the server has ended by itself.
    bool ServerEnded()
    {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        std::fprintf(stderr, "bench_callload: the server ended (%s %d)\n", WIFSIGNALED(status) ? "signal" : "exit code",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        return true;
    }

    // The soak: calls at a steady rate and, once a second, one step of the
    // other traffic; the resident size sampled as it goes.
    bool Soak(uint16_t clientPort)
    {
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options_.SoakSeconds);
        const auto warmUp = std::chrono::seconds(std::max(60, options_.SoakSeconds / 6));
        std::vector<std::pair<double, double>> samples;  // seconds, MiB
        auto nextSample = start;
        auto nextStep = start + 1s;
        int step = 0, rung = 0, logons = 0, fetches = 0, pages = 0, services = 0, refused = 0;
        long long n = 0;
        std::printf("%8s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n", "t.s", "rss.MiB", "rung", "offered", "logons",
                    "fetches", "pages", "service", "refused", "load", "steal%");
        bench::TMachineTicks machineAt = bench::MachineTicks();
        bool firstLine = true;
        auto offered = [&] {
            std::scoped_lock lock(calls_.Lock);
            size_t count = 0;
            for (const auto& [cli, c] : calls_.ByCli) count += c.Offered != Clock::time_point{} ? 1 : 0;
            return count;
        };
        size_t lastOffered = 0;
        bool ok = true;
        while (Clock::now() < end && pid_ > 0) {
            const auto now = Clock::now();
            if (now >= nextSample) {
                const double t = Seconds(now - start);
                const double rss = RssMiB(pid_);
                const size_t o = offered();
                const bench::TMachineTicks machineNow = bench::MachineTicks();
                bench::TMachineFigures machine =
                    bench::MachineFiguresBetween(machineAt, machineNow, bench::LoadAverage());
                // The first line comes at the start: no interval behind it.
                if (firstLine) machine.StealPercent = -1;
                firstLine = false;
                machineAt = machineNow;
                std::printf("%8.0f %8.1f %8d %8zu %8d %8d %8d %8d %8d %6.2f %6.1f\n", t, rss, rung, o, logons, fetches,
                            pages, services, refused, machine.Load, machine.StealPercent);
                std::fflush(stdout);
                if (now - start >= warmUp) samples.push_back({t, rss});
                // Calls rung meanwhile and none offered: the routing has stopped.
                if (!samples.empty() && rung > 0 && o == lastOffered && t > 0) {
                    std::fprintf(stderr, "bench_callload: no call offered in the last %d s\n", options_.SampleSeconds);
                    ok = false;
                    break;
                }
                lastOffered = o;
                nextSample += std::chrono::seconds(options_.SampleSeconds);
            }
            if (now >= nextStep) {
                switch (step++ % 4) {
                case 0: logons += ChurnLogon(clientPort, step, nullptr) ? 1 : 0; break;
                case 1: fetches += ChurnLogon(clientPort, step, "fetch") ? 1 : 0; break;
                case 2: pages += ChurnLogon(clientPort, step, "page") ? 1 : 0; break;
                case 3: services += ServicePortVisit() ? 1 : 0; break;
                }
                refused = step - logons - fetches - pages - services;
                nextStep += 1s;
            }
            // The calls due by now.
            const long long due = static_cast<long long>(Seconds(Clock::now() - start) * options_.SoakRate);
            for (; n < due; ++n) {
                char cli[16];
                std::snprintf(cli, sizeof cli, "0163%08d", ++serial_);
                {
                    std::scoped_lock lock(calls_.Lock);
                    calls_.ByCli[cli].Rung = Clock::now();
                }
                if (ringer_.Ring(kTrunk, kGateway, cli) == 0) ++rung;
            }
            std::this_thread::sleep_for(5ms);
            if (ServerEnded()) return false;
        }
        if (samples.size() >= 2) {
            double mt = 0, mr = 0;
            for (const auto& [t, r] : samples) mt += t, mr += r;
            mt /= static_cast<double>(samples.size());
            mr /= static_cast<double>(samples.size());
            double num = 0, den = 0;
            for (const auto& [t, r] : samples) num += (t - mt) * (r - mr), den += (t - mt) * (t - mt);
            const double perTenMinutes = den > 0 ? num / den * 600.0 : 0.0;
            std::printf("soak: %.0f s; rss after the warm-up %.1f MiB, at the end %.1f MiB; fitted growth %.2f MiB per "
                        "10 minutes over %zu samples\n",
                        Seconds(Clock::now() - start), samples.front().second, samples.back().second, perTenMinutes,
                        samples.size());
        } else {
            std::printf("soak: too short for a growth figure (the warm-up is %lld s)\n",
                        static_cast<long long>(warmUp.count()));
        }
        std::fflush(stdout);
        return ok;
    }

    // One soak agent's session on a connection of its own: logon, with
    // `what` a configuration fetch or a page, then its logout; true when the
    // server answered each.
    bool ChurnLogon(uint16_t clientPort, int step, const char* what)
    {
        server::testing::TTestClient client;
        if (!client.Connect(clientPort, 10s)) return false;
        const int agent = options_.Agents + step % kSoakAgents;
        if (!client.Send(server::testing::LogonMessage("load" + std::to_string(agent), Phone(agent))) ||
            client.AnswerTo(1, 10s) != std::vector<int32_t>{-1})
            return false;
        bool answered = true;
        if (what != nullptr && std::strcmp(what, "fetch") == 0) {
            std::string fetch;
            common::AppendRecordHeader(fetch, {60, common::rscRequest, 2});
            fetch.resize(19, '\0');
            common::PutUInt32(fetch, 8, 1);     // agents
            common::PutUInt32(fetch, 12, 100);  // a page of them
            answered = client.Send(fetch) && client.Drain(2, 10s).has_value();
        } else if (what != nullptr) {
            common::TXMLMessageRequest page;
            page.RecordType = common::xrtSendMessage;
            page.InvokeId = 2;
            page.Lines[0] = "Soak page " + std::to_string(step);
            page.DestinationExtension = "2001";  // a phone of the demo's messaging devices
            std::string request;
            common::AppendXMLMessageRequest(request, page);
            // Confirmed, or refused without a paging library: answered either way.
            answered = client.Send(request) && !client.AnswerTo(2, 10s).empty();
        }
        std::string logout;
        common::AppendRecordHeader(logout, {common::crtClientLogout, common::rscRequest, 3});
        return answered && client.Send(logout) && !client.AnswerTo(3, 10s).empty();
    }

    // A service port client that reads the server's status and leaves.
    bool ServicePortVisit()
    {
        const int fd = server::testing::ConnectTo("127.0.0.1", port_);
        if (fd < 0) return false;
        server::testing::TPortClient client(fd);
        common::TServicePortBytes r;
        return client.Read(r, 10s);
    }

    TOptions options_;
    std::vector<std::unique_ptr<server::testing::TTestClient>> agents_;
    std::shared_ptr<server::testing::TArrivalSignal> arrivals_ = std::make_shared<server::testing::TArrivalSignal>();
    // The calls with serial numbers First..Last (their callers' numbers)
    // that have their header row in the logging database; -1: unreadable.
    long HistoryRows(int First, int Last) const
    {
        if (logging_.empty() || Last < First) return -1;
        sqlite3* db = nullptr;
        long rows = -1;
        if (sqlite3_open_v2(logging_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* count = nullptr;
            // The header's number may carry the gateway's prefix.
            if (sqlite3_prepare_v2(db, "select count(*) from Call_Details_001 where substr(CLI, -12) between ? and ?",
                                   -1, &count, nullptr) == SQLITE_OK) {
                char first[16], last[16];
                std::snprintf(first, sizeof first, "0163%08d", First);
                std::snprintf(last, sizeof last, "0163%08d", Last);
                sqlite3_bind_text(count, 1, first, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(count, 2, last, -1, SQLITE_TRANSIENT);
                if (sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int64(count, 0);
            }
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return rows;
    }

    std::filesystem::path logging_;
    ctisim::TCtiSimClient observer_;
    ctisim::TCtiSimClient ringer_;
    TCalls calls_;
    std::atomic<bool> stop_{false};
    int serial_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    TLoadRun run(ReadOptions(argc, argv));
    return run.Run();
}
