// The update journal: how fast the writer journals transactions (one write
// to the file per transaction, its "#C" included), and how fast the update
// thread replays a journal file of call history into the logging database.
//
//   BM_JournalWrite/<statements>: journal transactions of that many history
//     statements (items: transactions).
//   BM_Replay/<database>: one journal file of 10,000 transactions, each a
//     call event row, its agent event row and the duration of the previous
//     event, replayed into a logging database made by the schema (counter
//     rows/s: history rows inserted per second; calls/s: journal transactions
//     (one call's history each) replayed per second; core@3000: the share of
//     a core that the replaying thread spends to keep up with 3,000 calls/s,
//     from its CPU time, which on SQLite includes the database engine's).
//   BM_ReplayPasses/<database>: the update thread's own passes at 3,000
//     calls/s: before each pass the writer journals the 30 calls that come
//     in the thread's 10 ms pause (each call a transaction as above), and the
//     pass switches the journal file and replays it (core@3000: the share of
//     a core that the thread's passes take at that rate).
//
// PostgreSQL: a fresh database on the server named by BRENVO_TEST_PG_HOST and
// BRENVO_TEST_PG_PORT (user postgres, no password), e.g.
// source scripts/test-services.sh; brenvo_start_services /tmp/pg
// then build/bench/bench/bench_journal.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/TempProgramFolder.h"

namespace {

using namespace server;

// A tenth under scripts/bench.sh --smoke (a sanitized tree).
const int TransactionsPerFile = bench::Smoke() ? 1000 : 10000;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string CallEventRow(int n)
{
    return "insert into Call_Details_002 values(" + std::to_string(n) +
           ",'2026040712000001',3,'CONN','2026-04-07 12:00:00','EXTN','2001','AGT000001','08001234567',"
           "'+44 20 7946 0018','RSN000001','RSNTY', 0)";
}

std::string AgentEventRow(int n)
{
    return "insert into Agent_Details_001 Values(" + std::to_string(n) +
           ",'AGT000001','ACALL','2026-04-07 12:00:00','2001','2001','2026040712000001','RSNTY','RSN000001',"
           "'192.168.10.21',0,'2026040700001','AGENT')";
}

std::string Duration(int n)
{
    return "update Call_Details_002 set Duration = 2500 where RecordNo = " + std::to_string(n - 1);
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
        statements.push_back(CallEventRow(n));
        if (state.range(0) > 1) statements.push_back(AgentEventRow(n));
        if (state.range(0) > 2) statements.push_back(Duration(n));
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
    int n = 0;
    int64_t rows = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text;
        for (int t = 0; t < TransactionsPerFile; ++t) {
            ++n;
            text += "#S\r\n";
            AppendStatementLine(text, CallEventRow(n));
            AppendStatementLine(text, AgentEventRow(n));
            AppendStatementLine(text, Duration(n));
            text += "#C\r\n";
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
        rows += 2 * TransactionsPerFile;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(rows / 2), benchmark::Counter::kIsRate);
    if (rows > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(rows / 2);
    thread.CloseControlFile();
    db.DisconnectDatabases(false);
}

void BM_ReplayPasses(benchmark::State& state, bool postgres)
{
    constexpr int CallsPerPass = 30;
    constexpr int PassesPerIteration = 100;
    TLoggingDatabase logging(postgres);
    if (!logging.Error.empty()) {
        state.SkipWithError(logging.Error.c_str());
        return;
    }
    TICDDatabases& db = logging.Db;
    db.UpdateWriter.InitialiseWriter(false);
    TUpdateThread thread(db, false, false);
    int n = 0;
    int64_t calls = 0;
    double cpu = 0;
    std::vector<std::string> statements;
    for (auto _ : state) {
        for (int pass = 0; pass < PassesPerIteration; ++pass) {
            for (int c = 0; c < CallsPerPass; ++c) {
                ++n;
                statements = {CallEventRow(n), AgentEventRow(n), Duration(n)};
                if (!db.UpdateWriter.WriteUpdates(statements)) {
                    state.SkipWithError("write failed");
                    return;
                }
            }
            const double cpuBefore = ThreadCpuSeconds();
            thread.Pass();
            cpu += ThreadCpuSeconds() - cpuBefore;
            calls += CallsPerPass;
        }
    }
    if (db.UpdateWriter.TransactionCount() != 0) state.SkipWithError("a pass left calls in the journal");
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    if (calls > 0) state.counters["core@3000"] = 3000.0 * cpu / static_cast<double>(calls);
    thread.CloseControlFile();
    db.DisconnectDatabases(false);
}

BENCHMARK_CAPTURE(BM_Replay, SQLite, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));
BENCHMARK_CAPTURE(BM_Replay, PostgreSQL, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));
BENCHMARK_CAPTURE(BM_ReplayPasses, SQLite, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(3));
BENCHMARK_CAPTURE(BM_ReplayPasses, PostgreSQL, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(3));

}  // namespace

BENCHMARK_MAIN();
