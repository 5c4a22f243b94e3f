// The update journal: how fast the writer journals transactions (one write
// to the file per transaction, its "#C" included), and how fast the update
// thread copies the history of calls from the journal into the logging
// database.
//
// A call's history as the server journals it: 8 journal transactions (one
// per call event) holding 14 rows (1 call header, 8 call event rows, 5 agent
// event rows), the header's later columns as updates of the header, and the
// duration updates that each event writes into the event before it (31
// statements in all).
//
//   BM_JournalWrite/<statements>: journal transactions of that many history
//     statements (items: transactions).
//   BM_Replay/<database>: one journal file of 1,250 calls (10,000 journal
//     transactions) replayed into a logging database made by the schema
//     (rows/s: history rows inserted per second; calls/s: calls replayed
//     per second; core@3000: the share of a core that the replaying thread
//     spends to keep up with 3,000 calls/s, from its CPU time, which on
//     SQLite includes the database engine's).
//   BM_ReplayPasses/<database>: the update thread's own passes at 3,000
//     calls/s: before each pass the writer journals the 30 calls that come
//     in the thread's 10 ms pause, and the pass switches the journal file and
//     replays it (core@3000: the share of a core that the thread's passes
//     take at that rate). This is the copy's cost in the running server.
//   BM_ReplayPasses/SQLiteSpread: the same with each call spread over five
//     passes: its first four journal transactions (ring to offer) in one,
//     each later one in the pass after, as in a server whose calls last
//     longer than a pass (a row's updates then often meet its insert in
//     another replay group). Every call is counted when its first pass runs.
//   BM_PlainInserts/SQLite: the database's own speed for comparison: the
//     same 14 rows a call inserted by a plain loop of prepared statements
//     with bound values, 30 calls a transaction, straight on SQLite (rows/cpu-s:
//     rows per second of CPU; core@3000 as above, for inserts alone).
//   BM_PlainStatements/SQLite: the database's own speed for the copy's whole
//     work: the 31 statements a call (updates included), each shape prepared
//     once and its values bound, 30 calls and the replay position's update a
//     transaction, straight on SQLite; the statements' values are taken out
//     before the clock runs (core@3000 as above).
//
// PostgreSQL: a fresh database on the server named by BRENVO_TEST_PG_HOST and
// BRENVO_TEST_PG_PORT (user postgres, no password), e.g.
// source scripts/test-services.sh; brenvo_start_services /tmp/pg
// then build/bench/bench/bench_journal.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/sql/TBoundStatement.h"
#include "common/sql/TSQLDialect.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/TempProgramFolder.h"

namespace {

using namespace server;

// A tenth under scripts/bench.sh --smoke (a sanitized tree).
const int CallsPerFile = bench::Smoke() ? 125 : 1250;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr int EventsPerCall = 8;
constexpr int AgentRowsPerCall = 5;
constexpr int RowsPerCall = 1 + EventsPerCall + AgentRowsPerCall;

std::string CallId(int call)
{
    char id[24];
    std::snprintf(id, sizeof id, "20260407%08d", call);
    return id;
}

const char* const CallEvents[EventsPerCall] = {"RING", "DDI", "QUEUE", "OFFER", "CONN", "CLEAR", "WRAP", "DONE"};
const char* const AgentEvents[AgentRowsPerCall] = {"AOFFR", "ACALL", "ACLR", "AWRAP", "ARDY"};

std::string CallEventRow(int call, int item)
{
    const int record = call * EventsPerCall + item;
    return "insert into Call_Details_002 values(" + std::to_string(record) + ",'" + CallId(call) + "'," +
           std::to_string(item + 1) + ",'" + CallEvents[item] +
           "','2026-04-07 12:00:0" + std::to_string(item) + "','EXTN','2001','AGT000001','08001234567',"
           "'+44 20 7946 0018','RSN000001','RSNTY', 0)";
}

std::string AgentEventRow(int call, int item)
{
    const int record = call * AgentRowsPerCall + item;
    return "insert into Agent_Details_001 Values(" + std::to_string(record) + ",'AGT000001','" + AgentEvents[item] +
           "','2026-04-07 12:00:0" + std::to_string(item + 3) + "','2001','2001','" + CallId(call) +
           "','RSNTY','RSN000001','192.168.10.21',0,'2026040700001','AGENT')";
}

std::string EventDuration(int call, int item)
{
    return "update Call_Details_002 set Duration = " + std::to_string(1000 + item) +
           " where RecordNo = " + std::to_string(call * EventsPerCall + item - 1);
}

std::string AgentDuration(int call, int item)
{
    // The first agent event of a call closes the agent's last of the call before.
    return "update Agent_Details_001 set Duration = " + std::to_string(2000 + item) +
           " where RecordNo = " + std::to_string(call * AgentRowsPerCall + item - 1);
}

std::string HeaderUpdate(int call, const std::string& set)
{
    return "update Call_Details_001 set " + set + " where Call = '" + CallId(call) + "'";
}

// The 8 journal transactions of one call, in the order the server writes them.
std::vector<std::vector<std::string>> CallTransactions(int call)
{
    std::vector<std::vector<std::string>> t(EventsPerCall);
    t[0] = {"insert into Call_Details_001 (RecordNo,Call) values(" + std::to_string(call) + ",'" + CallId(call) + "')",
            HeaderUpdate(call, "Call_Type = 'I', Trunk = '9000', Start_Date_time = '2026-04-07 12:00:00', CLI = "
                               "'08001234567', DDI = '2000', Interface_ID = 1"),
            CallEventRow(call, 0)};
    for (int item = 1; item < EventsPerCall; ++item) {
        t[item].push_back(CallEventRow(call, item));
        const int agent = item - (EventsPerCall - AgentRowsPerCall);
        if (agent >= 0) t[item].push_back(AgentEventRow(call, agent));
        t[item].push_back(EventDuration(call, item));
        if (agent >= 0) t[item].push_back(AgentDuration(call, agent));
    }
    t[1].push_back(HeaderUpdate(call, "Arrival_Queue_Unique_ref = 'QUE000001', DDI_Unique_Ref = 'DDI000001'"));
    t[4].push_back(HeaderUpdate(call, "Agent_Unique_Ref = 'AGT000001', Alerting_Time = 3000"));
    t[5].push_back(HeaderUpdate(call, "End_Date_time = '2026-04-07 12:00:05', Call_Duration = 5000, "
                                      "Connected_Time = 2000"));
    t[7].push_back(HeaderUpdate(call, "Completion_Code = 'CMP000001', Wrapup_Time = 1000"));
    return t;
}

void BM_JournalWrite(benchmark::State& state)
{
    common::testsupport::TTempProgramFolder folder;
    TICDDatabases db;
    db.PrepareUpdatesFolder();
    db.ScanUpdateFiles();
    db.UpdateWriter.InitialiseWriter(false);
    int n = 0;
    std::vector<std::string> statements;
    for (auto _ : state) {
        ++n;
        statements.clear();
        statements.push_back(CallEventRow(n, 1));
        if (state.range(0) > 1) statements.push_back(AgentEventRow(n, 1));
        if (state.range(0) > 2) statements.push_back(EventDuration(n, 1));
        if (!db.UpdateWriter.WriteUpdates(statements)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_JournalWrite)->Arg(1)->Arg(3)->UseRealTime();

// A logging database made by the schema (SQLite, or a fresh PostgreSQL
// database) with its journal ready; the reason in Error when it is not.
struct TLoggingDatabase {
    common::testsupport::TTempProgramFolder Folder;
    std::unique_ptr<common::testing::TPgTestDatabase> Pg;
    TICDDatabases Db;
    std::string Error;

    explicit TLoggingDatabase(bool postgres)
    {
        common::TSQLDatabaseItem& item = *Db.DynamicDatabase;
        if (postgres) {
            Pg = std::make_unique<common::testing::TPgTestDatabase>();
            if (!Pg->Valid()) {
                Error = Pg->Error();
                return;
            }
            common::testing::FillPostgreSQL(item, Pg->Server(), Pg->Name());
        } else {
            common::testing::FillSQLite(item, "logging.db");
        }
        item.Disabled = false;
        Db.PrepareUpdatesFolder();
        Db.ScanUpdateFiles();
        if (Db.PrepareUpdateJournal([] { return true; }) != 0 ||
            CreateEmptyDatabase(*Db.DynamicConnection.load(), TSchemaDatabase::Logging) != 0)
            Error = "cannot make the logging database";
    }
};

void BM_Replay(benchmark::State& state, bool postgres)
{
    TLoggingDatabase logging(postgres);
    if (!logging.Error.empty()) {
        state.SkipWithError(logging.Error.c_str());
        return;
    }
    TICDDatabases& db = logging.Db;
    TUpdateThread thread(db, false, false);
    int call = 0;
    int64_t calls = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text;
        for (int c = 0; c < CallsPerFile; ++c) {
            for (const std::vector<std::string>& t : CallTransactions(++call)) {
                text += "#S\r\n";
                for (const std::string& sql : t) AppendStatementLine(text, sql);
                text += "#C\r\n";
            }
        }
        const std::string path = db.UpdatesFolder + UpdateFileName(db.NextUpdateFileNo() + 1000);
        common::testsupport::WriteFile(path, text);
        state.ResumeTiming();
        const double cpuBefore = ThreadCpuSeconds();
        const bool replayed = thread.ProcessDatabaseUpdates(path);
        cpu += ThreadCpuSeconds() - cpuBefore;
        if (!replayed) {
            state.SkipWithError("replay failed");
            break;
        }
        calls += CallsPerFile;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(calls * RowsPerCall), benchmark::Counter::kIsRate);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    if (calls > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(calls);
    thread.CloseControlFile();
    db.DisconnectDatabases(false);
}

void BM_ReplayPasses(benchmark::State& state, bool postgres, bool spread)
{
    constexpr int CallsPerPass = 30;
    constexpr int PassesPerIteration = 100;
    // Spread: a call's first four transactions (ring to offer) come in one
    // pass, each later one (answer, clear, wrap-up, done) a pass after the
    // one before, as calls that last longer than a pass do.
    constexpr int FirstTogether = 4;
    constexpr int Later = EventsPerCall - FirstTogether;
    TLoggingDatabase logging(postgres);
    if (!logging.Error.empty()) {
        state.SkipWithError(logging.Error.c_str());
        return;
    }
    TICDDatabases& db = logging.Db;
    db.UpdateWriter.InitialiseWriter(false);
    TUpdateThread thread(db, false, false);
    int call = 0;
    int64_t calls = 0;
    double cpu = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < PassesPerIteration; ++pass) {
            const int first = call;
            for (int c = 0; c < CallsPerPass; ++c) {
                const std::vector<std::vector<std::string>> all = CallTransactions(++call);
                for (size_t k = 0; k < all.size() && (!spread || k < FirstTogether); ++k) {
                    if (!db.UpdateWriter.WriteUpdates(all[k])) {
                        state.SkipWithError("write failed");
                        return;
                    }
                }
            }
            // The later transactions of the calls begun in the passes before.
            for (int lag = 1; spread && lag <= Later; ++lag) {
                for (int c = first - lag * CallsPerPass + 1; c <= first - (lag - 1) * CallsPerPass; ++c) {
                    if (c < 1) continue;
                    const std::vector<std::vector<std::string>> all = CallTransactions(c);
                    if (!db.UpdateWriter.WriteUpdates(all[static_cast<size_t>(FirstTogether + lag - 1)])) {
                        state.SkipWithError("write failed");
                        return;
                    }
                }
            }
            const double cpuBefore = ThreadCpuSeconds();
            thread.Pass();
            cpu += ThreadCpuSeconds() - cpuBefore;
            calls += CallsPerPass;
        }
    }
    if (db.UpdateWriter.TransactionCount() != 0) state.SkipWithError("a pass left calls in the journal");
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(calls * RowsPerCall), benchmark::Counter::kIsRate);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    if (calls > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(calls);
    thread.CloseControlFile();
    db.DisconnectDatabases(false);
}

// The SQLite logging database made by the schema, opened straight (commits
// synchronous as the server's); null (the benchmark skipped) when it cannot be.
sqlite3* OpenPlainLogging(TLoggingDatabase& logging, benchmark::State& state)
{
    if (!logging.Error.empty()) {
        state.SkipWithError(logging.Error.c_str());
        return nullptr;
    }
    const std::string file = common::EmbeddedDatabaseFile("logging.db");
    logging.Db.DisconnectDatabases(false);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the logging database");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return db;
}

// The same rows straight on SQLite: three statements prepared once, each row
// its values bound and a step, 30 calls a transaction.
void BM_PlainInserts(benchmark::State& state)
{
    constexpr int CallsPerTransaction = 30;
    TLoggingDatabase logging(false);
    sqlite3* db = OpenPlainLogging(logging, state);
    if (!db) return;
    sqlite3_stmt* header = nullptr;
    sqlite3_stmt* event = nullptr;
    sqlite3_stmt* agent = nullptr;
    sqlite3_prepare_v2(db, "insert into Call_Details_001 (RecordNo,Call) values(?,?)", -1, &header, nullptr);
    sqlite3_prepare_v2(db, "insert into Call_Details_002 values(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &event, nullptr);
    sqlite3_prepare_v2(db, "insert into Agent_Details_001 values(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &agent, nullptr);
    if (!header || !event || !agent) {
        state.SkipWithError("cannot prepare the inserts");
        return;
    }
    const auto text = [](sqlite3_stmt* s, int at, const std::string& v) {
        sqlite3_bind_text(s, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    int call = 0;
    int64_t calls = 0;
    double cpu = 0;
    bool ok = true;
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuSeconds();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int c = 0; c < CallsPerTransaction; ++c) {
            const std::string id = CallId(++call);
            sqlite3_bind_int64(header, 1, call);
            text(header, 2, id);
            ok = ok && sqlite3_step(header) == SQLITE_DONE;
            sqlite3_reset(header);
            for (int item = 0; item < EventsPerCall; ++item) {
                sqlite3_bind_int64(event, 1, call * EventsPerCall + item);
                text(event, 2, id);
                sqlite3_bind_int64(event, 3, item + 1);
                text(event, 4, CallEvents[item]);
                text(event, 5, "2026-04-07 12:00:0" + std::to_string(item));
                for (const auto& [at, v] : {std::pair{6, "EXTN"}, {7, "2001"}, {8, "AGT000001"}, {9, "08001234567"},
                                            {10, "+44 20 7946 0018"}, {11, "RSN000001"}, {12, "RSNTY"}})
                    text(event, at, v);
                sqlite3_bind_int64(event, 13, 0);
                ok = ok && sqlite3_step(event) == SQLITE_DONE;
                sqlite3_reset(event);
            }
            for (int item = 0; item < AgentRowsPerCall; ++item) {
                sqlite3_bind_int64(agent, 1, call * AgentRowsPerCall + item);
                text(agent, 2, "AGT000001");
                text(agent, 3, AgentEvents[item]);
                text(agent, 4, "2026-04-07 12:00:0" + std::to_string(item + 3));
                for (const auto& [at, v] : {std::pair{5, "2001"}, {6, "2001"}, {7, id.c_str()}, {8, "RSNTY"},
                                            {9, "RSN000001"}, {10, "192.168.10.21"}})
                    text(agent, at, v);
                sqlite3_bind_int64(agent, 11, 0);
                text(agent, 12, "2026040700001");
                text(agent, 13, "AGENT");
                ok = ok && sqlite3_step(agent) == SQLITE_DONE;
                sqlite3_reset(agent);
            }
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        cpu += ThreadCpuSeconds() - cpuBefore;
        calls += CallsPerTransaction;
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
    }
    sqlite3_finalize(header);
    sqlite3_finalize(event);
    sqlite3_finalize(agent);
    sqlite3_close(db);
    if (cpu > 0) state.counters["rows/cpu-s"] = static_cast<double>(calls * RowsPerCall) / cpu;
    if (calls > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(calls);
}

// The copy's statements straight on SQLite, their values split beforehand.
void BM_PlainStatements(benchmark::State& state)
{
    constexpr int CallsPerTransaction = 30;
    TLoggingDatabase logging(false);
    sqlite3* db = OpenPlainLogging(logging, state);
    if (!db) return;
    sqlite3_exec(db, "create table Position (Owner text primary key, File text, No integer)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "insert into Position values('bench','',0)", nullptr, nullptr, nullptr);
    std::map<std::string, sqlite3_stmt*> kept;
    const auto statement = [&](const std::string& shape) {
        sqlite3_stmt*& s = kept[shape];
        if (!s) sqlite3_prepare_v3(db, shape.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        return s;
    };
    sqlite3_stmt* position = statement("update Position set File = ?, No = ? where Owner = 'bench'");
    int call = 0;
    int64_t calls = 0;
    double cpu = 0;
    bool ok = true;
    std::vector<common::TBoundStatement> split;
    for (auto _ : state) {
        split.clear();
        for (int c = 0; c < CallsPerTransaction; ++c)
            for (const std::vector<std::string>& t : CallTransactions(++call))
                for (const std::string& sql : t)
                    ok = ok && common::SplitStatementValues(sql, split.emplace_back());
        const double cpuBefore = ThreadCpuSeconds();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const common::TBoundStatement& b : split) {
            sqlite3_stmt* s = statement(b.Shape);
            for (size_t i = 0; i < b.Values.size(); ++i) {
                const int at = static_cast<int>(i + 1);
                if (b.Kinds[i] == common::TSQLParamKind::Integer) sqlite3_bind_int64(s, at, std::stoll(b.Values[i]));
                else if (b.Kinds[i] == common::TSQLParamKind::Null) sqlite3_bind_null(s, at);
                else
                    sqlite3_bind_text(s, at, b.Values[i].data(), static_cast<int>(b.Values[i].size()), SQLITE_STATIC);
            }
            ok = ok && s && sqlite3_step(s) == SQLITE_DONE;
            sqlite3_reset(s);
        }
        sqlite3_bind_text(position, 1, "U0000001.db", -1, SQLITE_STATIC);
        sqlite3_bind_int64(position, 2, call);
        ok = ok && sqlite3_step(position) == SQLITE_DONE;
        sqlite3_reset(position);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        cpu += ThreadCpuSeconds() - cpuBefore;
        calls += CallsPerTransaction;
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
    }
    for (auto& [shape, s] : kept) sqlite3_finalize(s);
    sqlite3_close(db);
    if (calls > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(calls);
}

BENCHMARK_CAPTURE(BM_Replay, SQLite, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));
BENCHMARK_CAPTURE(BM_Replay, PostgreSQL, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));
BENCHMARK_CAPTURE(BM_ReplayPasses, SQLite, false, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(3));
BENCHMARK_CAPTURE(BM_ReplayPasses, PostgreSQL, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(3));
BENCHMARK_CAPTURE(BM_ReplayPasses, SQLiteSpread, false, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(3));
BENCHMARK(BM_PlainInserts)->Name("BM_PlainInserts/SQLite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(300));
BENCHMARK(BM_PlainStatements)->Name("BM_PlainStatements/SQLite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(300));

}  // namespace

BENCHMARK_MAIN();
