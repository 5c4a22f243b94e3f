// Call history under faults: the built server (obrantis) on the demo PBX
// (ctisimd) with its logging database an SQLite file (with --history-pg a
// new database on the PostgreSQL server at BRENVO_TEST_PG_HOST and
// BRENVO_TEST_PG_PORT, user "postgres", dropped at the end), one agent
// logged on and ready over the client port, calls rung at the demo gateway,
// offered to the agent, answered and cleared, one after the other.
//
// Kill rounds: each round starts the server, routes and clears the calls and
// kills the server with SIGKILL right after the last clear (its history
// still on its way). The last K calls of a round are made while the logging
// database is locked (as below) and the kill comes before the lock is
// released, so their history can only come from the journal at the next
// start. A last clean start replays what is left. Then every cleared call is
// looked up in the logging database: its header row (by its caller's number)
// and its event rows; reported are the calls with exactly one header and
// events, those missing, those doubled, and dead-letter files.
//
// The copy's cost: the calls made while the database is locked pile up in
// the journal and are copied in one go after the release, as at a high call
// rate. Reported are the rows a call of this demo writes (header, call
// events, agent events) and the CPU time the server's copy thread (the one
// running one step below normal priority) spent on that copy, less what it
// spends idle in the same time, per call and as the share of a core it would
// take at 3,000 calls/s.
//
// Locked database: calls flow before, during and after an exclusive write
// transaction held on the SQLite logging database (no writer gets in while
// it is open), on PostgreSQL a transaction holding LOCK TABLE on the call
// headers (Call_Details_001, access exclusive). Reported are the ring to
// console offer times and the keep-alive echo times (p50/p99/max) without
// the lock and during it, and when the history of the calls made during the
// lock reaches the database after its release.
//
//   bench_history [--history-rounds=N] [--history-calls=C] [--history-kill-locked=K]
//                 [--history-lock-seconds=S] [--history-pg]
//
// Defaults: 3 rounds of 10 calls, the last 3 locked; a lock of 10 s. A zero
// skips that part. Other arguments (those every benchmark of scripts/bench.sh
// gets) are ignored. The last line gives the machine during the run: its
// 1-minute load average at the end and the share of all its CPUs' time the
// host gave to others (steal; -1: not readable), which says whether the
// figures above come from a quiet machine. The exit code is 1 when a call did not get through or
// some history is missing, doubled or dead-lettered.
#include "bench/BenchProcessStats.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/sql/TODBCConnection.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <sqlite3.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDevices =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n";

struct TOptions {
    int Rounds = 3;
    int Calls = 10;
    int KillLocked = 3;
    int LockSeconds = 10;
    bool PostgreSQL = false;
};

TOptions ReadOptions(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--history-rounds=", 0) == 0) o.Rounds = std::max(0, std::atoi(a.c_str() + 17));
        if (a.rfind("--history-calls=", 0) == 0) o.Calls = std::max(1, std::atoi(a.c_str() + 16));
        if (a.rfind("--history-lock-seconds=", 0) == 0) o.LockSeconds = std::max(0, std::atoi(a.c_str() + 23));
        if (a == "--history-pg") o.PostgreSQL = true;
        if (a.rfind("--history-kill-locked=", 0) == 0) o.KillLocked = std::max(0, std::atoi(a.c_str() + 22));
    }
    o.KillLocked = std::min(o.KillLocked, o.Calls);
    return o;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

std::string Logon()
{
    common::TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.LoginName = "demo1";
    logon.Extension = "2001";
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    return message;
}

// Where the logging database is: an SQLite file or a PostgreSQL database.
struct TLoggingPlace {
    std::string Driver, Server, Database, Login;

    void Open(common::TODBCConnection& c) const
    {
        c.DriverName = Driver;
        c.Params = {"USER NAME=" + Login, "PASSWORD=", "DATABASE NAME=" + Database, "SERVER NAME=" + Server,
                    "ODBC DSN="};
        c.Open();
    }
};

// The single integer the query answers on the connection with `text` bound
// to its parameter (if it has one); -1 when it cannot be read.
int CountOn(common::TODBCConnection& c, const char* sql, const std::string& text = {})
{
    try {
        common::TSQLQuery q(c);
        q.SQL = sql;
        if (std::string_view(sql).find('?') != std::string_view::npos) q.Params = {text};
        q.Open();
        const int count = q.Eof() ? -1 : static_cast<int>(q.Fields(0).AsInteger());
        q.Close();
        return count;
    } catch (const std::exception&) {
        return -1;
    }
}

// A look at the logging database, its answers counted (-1: unreadable).
class TLoggingReader {
public:
    explicit TLoggingReader(const TLoggingPlace& place)
    {
        try {
            place.Open(c_);
            open_ = true;
        } catch (const std::exception&) {
        }
    }
    int Count(const char* sql, const std::string& text = {}) { return open_ ? CountOn(c_, sql, text) : -1; }

private:
    common::TODBCConnection c_;
    bool open_ = false;
};

constexpr const char* kHeaders = "select count(*) from Call_Details_001 where CLI = ?";
constexpr const char* kEvents =
    "select count(*) from Call_Details_002 where Call in (select Call from Call_Details_001 where CLI = ?)";
constexpr const char* kAgentRows =
    "select count(*) from Agent_Details_001 where Call in (select Call from Call_Details_001 where CLI = ?)";
constexpr const char* kDoubledEvents =
    "select count(*) from (select Call, Item_No from Call_Details_002 group by Call, Item_No having count(*) > 1) as d";

// The CPU seconds of the server's thread that runs one step below the
// others' priority, the journal's copy thread (its time on a processor as
// the scheduler counts it, in nanoseconds); negative when there is not
// exactly one such thread.
double CopyThreadCpuSeconds(pid_t pid)
{
    struct TTask {
        long Nice;
        std::string Id;
    };
    std::vector<TTask> tasks;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(folder + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name come the state (field 3) and so on up to nice (19).
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f;
        for (std::string field; fields >> field && f.size() < 17;) f.push_back(field);
        if (f.size() == 17) tasks.push_back({std::stol(f[16]), e->d_name});
    }
    ::closedir(dir);
    if (tasks.size() < 2) return -1;
    long highest = tasks.front().Nice;
    for (const TTask& t : tasks) highest = std::max(highest, t.Nice);
    const TTask* copy = nullptr;
    for (const TTask& t : tasks)
        if (t.Nice == highest) {
            if (copy) return -1;
            copy = &t;
        }
    std::ifstream in(folder + copy->Id + "/schedstat");
    double runNs = -1;
    return in >> runNs ? runNs / 1e9 : -1;
}

// An exclusive hold on the logging database's call headers: on SQLite an
// exclusive transaction (the whole file), on PostgreSQL LOCK TABLE.
class TLock {
public:
    ~TLock() { Release(); }
    bool Take(const TLoggingPlace& place)
    {
        if (place.Driver == common::testing::kPostgreSQLDriver) {
            try {
                place.Open(pg_);
                pg_.StartTransaction();
                common::TSQLQuery q(pg_);
                q.SQL = "LOCK TABLE Call_Details_001 IN ACCESS EXCLUSIVE MODE";
                q.ExecSQL();
                pgHeld_ = true;
                return true;
            } catch (const std::exception& e) {
                Error = e.what();
                return false;
            }
        }
        if (sqlite3_open(place.Database.c_str(), &sqlite_) != SQLITE_OK) {
            Error = sqlite3_errmsg(sqlite_);
            return false;
        }
        sqlite3_busy_timeout(sqlite_, 30000);
        if (sqlite3_exec(sqlite_, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK) {
            Error = sqlite3_errmsg(sqlite_);
            return false;
        }
        return true;
    }
    int Count(const char* sql, const std::string& text)
    {
        if (pgHeld_) return CountOn(pg_, sql, text);
        sqlite3_stmt* s = nullptr;
        int count = -1;
        if (sqlite_ && sqlite3_prepare_v2(sqlite_, sql, -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
        return count;
    }
    void Release()
    {
        if (pgHeld_) {
            pgHeld_ = false;
            try {
                pg_.Rollback();
            } catch (const std::exception&) {
            }
            pg_.Close();
        }
        if (sqlite_) {
            sqlite3_exec(sqlite_, "rollback", nullptr, nullptr, nullptr);
            sqlite3_close(sqlite_);
            sqlite_ = nullptr;
        }
    }
    std::string Error;

private:
    common::TODBCConnection pg_;
    bool pgHeld_ = false;
    sqlite3* sqlite_ = nullptr;
};

class THistoryRun : public server::testing::TServiceProcessFixture {
public:
    explicit THistoryRun(TOptions options) : options_(options) {}
    void TestBody() override {}

    int Run()
    {
        const bench::TMachineTicks machineAtStart = bench::MachineTicks();
        SetUp();
        logFolder_ = folder_.Path() / "logging";
        std::filesystem::create_directory(logFolder_);
        if (options_.PostgreSQL) {
            pg_ = std::make_unique<common::testing::TPgTestDatabase>();
            if (!pg_->Valid()) return Fail("no PostgreSQL database: " + pg_->Error());
            logging_ = {common::testing::kPostgreSQLDriver, pg_->Server().ServerName(), pg_->Name(), "postgres"};
        } else {
            logging_ = {common::testing::kSQLiteDriver, "", (logFolder_ / "logging.db").string(), ""};
        }
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                      "\"Status\"=\"Open\"\n\"Driver\"=\"" + logging_.Driver + "\"\n\"Server\"=\"" + logging_.Server +
                      "\"\n\"Database\"=\"" + logging_.Database + "\"\n"
                      "\"Login\"=\"" + logging_.Login + "\"\n\"Password\"=\"" +
                      common::EncodeText("", common::kPasswordScrambleKey) + "\"\n"
                      "\"ODBC Data Source Name\"=\"\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Database Updates\"=\"YES\"\n");
        clientPort_ = PrepareDemo(kDevices);
        std::string error;
        if (clientPort_ == 0 || !control_.Connect(pbx_->SocketPath(), error))
            return Fail("the demo PBX or the demo rows cannot be prepared " + error);
        int failures = 0;
        if (options_.Rounds > 0) failures += KillRounds() ? 0 : 1;
        if (options_.LockSeconds > 0) failures += LockedDatabase() ? 0 : 1;
        TearDown();
        pg_.reset();
        const bench::TMachineFigures machine = bench::MachineFiguresSince(machineAtStart);
        std::printf("machine: load %.2f, steal %.1f %% during the run\n", machine.Load, machine.StealPercent);
        return failures == 0 ? 0 : 1;
    }

private:
    int Fail(const std::string& what)
    {
        std::fprintf(stderr, "bench_history: %s\n", what.c_str());
        TearDown();
        return 1;
    }

    // The server launched and started over its service port, demo1 logged
    // on at 2001 and ready on a new console connection.
    bool Start()
    {
        Launch();
        if (pid_ <= 0 || !WaitForNotification("READY=1")) return false;
        service_ = std::make_unique<server::testing::TPortClient>(server::testing::ConnectTo("127.0.0.1", port_));
        if (!service_->WaitForStatus(server::ssStopped)) return false;
        service_->Send(common::EncodeHeaderOnly(common::etStartServer, 0, 1));
        if (!service_->WaitForStatus(server::ssRunning)) return false;
        agent_ = std::make_unique<server::testing::TTestClient>();
        if (!agent_->Connect(clientPort_) || !agent_->Send(Logon()) || agent_->AnswerTo(1) != std::vector<int32_t>{-1})
            return false;
        std::string ready;
        common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
        ready.resize(20, '\0');
        return agent_->Send(ready) && agent_->AnswerTo(2) == std::vector<int32_t>{-1};
    }

    void Kill()
    {
        agent_.reset();
        service_.reset();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        Notifications(200ms);
        notes_.clear();
    }

    void Stop()
    {
        agent_.reset();
        if (service_) {
            service_->Send(common::EncodeHeaderOnly(common::etStopServer, 0, 2));
            service_->WaitForStatus(server::ssStopped);
        }
        service_.reset();
        // The stopped server leaves on SIGTERM, as under its service manager.
        ::kill(pid_, SIGTERM);
        for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (pid_ > 0) Kill();
        Notifications(200ms);
        notes_.clear();
    }

    // The PBX's call whose parties include every one given, -1 when none
    // came within the wait.
    int32_t CallWith(std::initializer_list<std::string> parties, std::chrono::seconds within = 60s)
    {
        for (const auto until = Clock::now() + within; Clock::now() < until;) {
            std::istringstream lines(control_.State());
            for (std::string line; std::getline(lines, line);) {
                bool all = line.rfind("call id=", 0) == 0;
                for (const std::string& p : parties) all = all && line.find(" party=" + p) != std::string::npos;
                if (all) return std::stoi(line.substr(8));
            }
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }

    // True when the console's messages so far include the offer of the call
    // from `cli` (a call information record with the offer status).
    bool Offered(const std::string& cli)
    {
        bool offered = false;
        while (auto m = agent_->NextMessage(0ms)) {
            common::TCallInformationHead head;
            std::string_view body;
            if (common::DecodeCallInformationRecord(*m, head, body) && head.Status == 1 &&
                body.find(cli) != std::string_view::npos)
                offered = true;
        }
        return offered;
    }

    // One call from a new caller's number: rung, offered to demo1 (the ring
    // to offer time is returned in ms), answered at 2001 and cleared by the
    // caller. Negative: the call did not get through (the reason on stderr).
    // `settle`: the agent's phone is idle again before it returns.
    double Call(std::string& cli, bool settle = true)
    {
        char number[16];
        std::snprintf(number, sizeof number, "0163%08d", ++serial_);
        cli = number;
        const auto rung = Clock::now();
        const ctisim::TCtiSimClient::TReply reply = control_.Command({"ring", "trunk=9000", "to=2000", "cli=" + cli});
        if (reply.Rc != 0) return Refuse(cli, "could not be rung");
        Clock::time_point offeredAt{};
        for (const auto until = rung + 60s; Clock::now() < until && offeredAt == Clock::time_point{};) {
            if (Offered(cli))
                offeredAt = Clock::now();
            else
                std::this_thread::sleep_for(1ms);
        }
        if (offeredAt == Clock::time_point{}) return Refuse(cli, "was not offered within 60 s");
        const int32_t call = CallWith({"2001:ringingin"});
        if (call < 0) return Refuse(cli, "did not ring at 2001");
        if (control_.Command({"answer", "call=" + std::to_string(call), "dev=2001"}).Rc != 0 ||
            CallWith({"9000:connected", "2001:connected"}) < 0)
            return Refuse(cli, "could not be answered");
        if (control_.Command({"clear", "call=" + std::to_string(call), "dev=9000"}).Rc != 0)
            return Refuse(cli, "could not be cleared");
        // Back to no call at the agent's phone before the next one.
        for (const auto until = Clock::now() + 30s; settle && Clock::now() < until && CallWith({"2001:"}, 0s) >= 0;)
            std::this_thread::sleep_for(2ms);
        return Ms(offeredAt - rung);
    }

    // A keep-alive's round trip on the agent's connection in ms (what came
    // before its echo is dropped); negative when no echo came.
    double KeepAlive()
    {
        const auto sent = Clock::now();
        return agent_->Drain() ? Ms(Clock::now() - sent) : -1;
    }

    double Refuse(const std::string& cli, const char* what)
    {
        std::fprintf(stderr, "bench_history: the call from %s %s\n", cli.c_str(), what);
        return -1;
    }

    // Waits until every call has a header row (or nothing changes for 30 s);
    // the seconds it took, negative when some never came.
    double WaitForHeaders(const std::vector<std::string>& clis, std::chrono::seconds stall = 30s)
    {
        const auto start = Clock::now();
        auto lastChange = start;
        size_t lastMissing = clis.size() + 1;
        for (;;) {
            size_t missing = 0;
            {
                TLoggingReader reader(logging_);
                for (const std::string& cli : clis) missing += reader.Count(kHeaders, cli) >= 1 ? 0 : 1;
            }
            if (missing == 0) return Seconds(Clock::now() - start);
            if (missing != lastMissing) {
                lastMissing = missing;
                lastChange = Clock::now();
            }
            if (Clock::now() - lastChange > stall) return -Seconds(Clock::now() - start);
            std::this_thread::sleep_for(100ms);
        }
    }

    int DeadLetterFiles() const
    {
        int files = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_.Path() / "Updates", ec))
            files += e.path().filename().string().rfind("Dead-", 0) == 0 ? 1 : 0;
        return files;
    }

    // Every cleared call's history, counted: one header and events each.
    bool Report(const char* what, const std::vector<std::string>& clis)
    {
        int complete = 0, noHeader = 0, doubled = 0, noEvents = 0;
        TLoggingReader reader(logging_);
        for (const std::string& cli : clis) {
            const int headers = reader.Count(kHeaders, cli);
            const int events = reader.Count(kEvents, cli);
            if (headers < 1) ++noHeader;
            if (headers > 1) ++doubled;
            if (headers >= 1 && events < 1) ++noEvents;
            if (headers == 1 && events >= 1) ++complete;
        }
        const int doubledEvents = reader.Count(kDoubledEvents);
        const int deadLetters = DeadLetterFiles();
        std::printf("%s: %zu calls cleared; %d with one header and events; %d without a header; %d with a doubled "
                    "header; %d without events; %d doubled event rows; %d dead-letter files\n",
                    what, clis.size(), complete, noHeader, doubled, noEvents, doubledEvents, deadLetters);
        std::fflush(stdout);
        return complete == static_cast<int>(clis.size()) && doubledEvents == 0 && deadLetters == 0;
    }

    bool KillRounds()
    {
        std::vector<std::string> cleared;
        for (int round = 1; round <= options_.Rounds; ++round) {
            if (!Start()) {
                std::fprintf(stderr, "bench_history: the server did not start in round %d\n", round);
                return false;
            }
            TLock lock;
            for (int n = 0; n < options_.Calls; ++n) {
                if (n == options_.Calls - options_.KillLocked && !lock.Take(logging_)) {
                    std::fprintf(stderr, "bench_history: the lock cannot be taken: %s\n", lock.Error.c_str());
                    return false;
                }
                std::string cli;
                // The last call's clear is followed at once by the kill.
                if (Call(cli, n + 1 < options_.Calls) < 0) return false;
                cleared.push_back(cli);
            }
            Kill();
            lock.Release();
            std::printf("round %d: %d calls cleared (the last %d with the database locked), the server killed "
                        "(SIGKILL)\n",
                        round, options_.Calls, std::min(options_.Calls, options_.KillLocked));
            std::fflush(stdout);
        }
        int before = 0;
        {
            TLoggingReader reader(logging_);
            for (const std::string& cli : cleared) before += reader.Count(kHeaders, cli) >= 1 ? 1 : 0;
        }
        std::printf("before the last start %d of %zu headers were in the database\n", before, cleared.size());
        // A clean start replays what the last run left in the journal.
        if (!Start()) {
            std::fprintf(stderr, "bench_history: the server did not start after the last round\n");
            return false;
        }
        const double took = WaitForHeaders(cleared);
        std::printf("after the last start the history %s in %.1f s\n", took >= 0 ? "was complete" : "stalled",
                    took >= 0 ? took : -took);
        Stop();
        return Report("kill -9 rounds", cleared);
    }

    bool LockedDatabase()
    {
        if (!Start()) {
            std::fprintf(stderr, "bench_history: the server did not start for the lock\n");
            return false;
        }
        std::vector<double> free, locked, freeEcho, lockedEcho;
        std::vector<std::string> duringLock, all;
        for (int n = 0; n < 20; ++n) {
            std::string cli;
            const double ms = Call(cli);
            if (ms < 0) return false;
            free.push_back(ms);
            all.push_back(cli);
            freeEcho.push_back(KeepAlive());
        }
        // What the copy thread spends idle (its passes every 10 ms), over a
        // second without calls.
        const double idleCpuStart = CopyThreadCpuSeconds(pid_);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(1s);
        const double idlePerSecond =
            (CopyThreadCpuSeconds(pid_) - idleCpuStart) / Seconds(Clock::now() - idleStart);
        TLock lock;
        if (!lock.Take(logging_)) {
            std::fprintf(stderr, "bench_history: the lock cannot be taken: %s\n", lock.Error.c_str());
            return false;
        }
        const auto lockedAt = Clock::now();
        const auto until = lockedAt + std::chrono::seconds(options_.LockSeconds);
        bool ok = true;
        while (ok && Clock::now() < until) {
            std::string cli;
            const double ms = Call(cli);
            ok = ms >= 0;
            if (!ok) break;
            locked.push_back(ms);
            duringLock.push_back(cli);
            all.push_back(cli);
            lockedEcho.push_back(KeepAlive());
            ok = lockedEcho.back() >= 0;
        }
        // Read through the lock's own connection: the others wait while it
        // holds the table.
        int headersInLock = 0;
        for (const std::string& cli : duringLock) headersInLock += lock.Count(kHeaders, cli) > 0 ? 1 : 0;
        const double copyCpuStart = CopyThreadCpuSeconds(pid_);
        const auto releasedAt = Clock::now();
        lock.Release();
        const double held = Seconds(Clock::now() - lockedAt);
        const auto row = [](const char* what, const std::vector<double>& v) {
            std::printf("%-34s %6zu %10.1f %10.1f %10.1f\n", what, v.size(), Percentile(v, 0.5), Percentile(v, 0.99),
                        v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
        };
        std::printf("%-34s %6s %10s %10s %10s\n", "(ms)", "calls", "p50", "p99", "max");
        row("ring to offer, without the lock", free);
        row("ring to offer, database locked", locked);
        row("keep-alive echo, without the lock", freeEcho);
        row("keep-alive echo, database locked", lockedEcho);
        std::printf("lock held %.1f s; %d of %zu headers of those calls in the database while it was held\n", held,
                    headersInLock, duringLock.size());
        const double took = WaitForHeaders(duringLock, 60s);
        const double copyWindow = Seconds(Clock::now() - releasedAt);
        const double copyRawCpu = CopyThreadCpuSeconds(pid_) - copyCpuStart;
        const double copyCpu = copyRawCpu - idlePerSecond * copyWindow;
        std::printf("after the release the history of the calls during the lock %s in %.1f s\n",
                    took >= 0 ? "was complete" : "stalled", took >= 0 ? took : -took);
        int events = 0, agentRows = 0;
        {
            TLoggingReader reader(logging_);
            for (const std::string& cli : duringLock) {
                events += std::max(0, reader.Count(kEvents, cli));
                agentRows += std::max(0, reader.Count(kAgentRows, cli));
            }
        }
        if (!duringLock.empty() && copyCpuStart >= 0 && copyCpu <= 0) {
            // The copy's passes took the place of idle ones: with few calls
            // their cost is below what the idle passes of the same time
            // take, and a difference would be a negative cost.
            std::printf("rows a call: 1 header, %.1f call events, %.1f agent events; the copy after the release: "
                        "%.1f ms of the copy thread's CPU in %.2f s for %zu calls, no more than its idle passes "
                        "take in that time (%.2f ms/s): too few calls to give a cost a call\n",
                        events / static_cast<double>(duringLock.size()),
                        agentRows / static_cast<double>(duringLock.size()), copyRawCpu * 1e3, copyWindow,
                        duringLock.size(), idlePerSecond * 1e3);
        } else if (!duringLock.empty() && copyCpuStart >= 0) {
            const double calls = static_cast<double>(duringLock.size());
            std::printf("rows a call: 1 header, %.1f call events, %.1f agent events; the copy after the release: "
                        "%.1f ms of the copy thread's CPU (less %.2f ms/s idle) for %zu calls, %.0f us a call, "
                        "%.3f of a core at 3,000 calls/s\n",
                        events / calls, agentRows / calls, copyCpu * 1e3, idlePerSecond * 1e3, duringLock.size(),
                        copyCpu / calls * 1e6, copyCpu / calls * 3000);
        } else {
            std::printf("the copy thread's CPU time cannot be read\n");
        }
        std::fflush(stdout);
        WaitForHeaders(all);
        Stop();
        return Report("locked database", all) && ok;
    }

    TOptions options_;
    std::filesystem::path logFolder_;
    std::unique_ptr<common::testing::TPgTestDatabase> pg_;
    TLoggingPlace logging_;
    uint16_t clientPort_ = 0;
    ctisim::TCtiSimClient control_;
    std::unique_ptr<server::testing::TPortClient> service_;
    std::unique_ptr<server::testing::TTestClient> agent_;
    int serial_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    THistoryRun run(ReadOptions(argc, argv));
    return run.Run();
}
