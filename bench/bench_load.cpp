// The configuration load at start-up: the time to load a generated
// configuration of 10,000 agents, 1,000 queues, 20,000 devices and 100,000
// contact item rows (with their skills, filters, messages, business hours,
// overflows, resource groups and allocations) into a fresh in-memory
// configuration, and the memory it takes.
//
//   SQLite:      a database file in a temporary program folder.
//   PostgreSQL:  a fresh database on the server named by BRENVO_TEST_PG_HOST
//                and BRENVO_TEST_PG_PORT (user postgres, no password), e.g.
//                source scripts/test-services.sh; brenvo_start_services /tmp/pg
//                then build/bench/bench/bench_load.
//
// Counters: config_MB, the heap memory the loaded configuration holds (heap
// bytes in use after the load less before it); peak_rss_MB, the process's
// peak resident memory (the generation of the database rows included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchIterations.h"
#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/testing/TConfigFixture.h"
#include "bench/BenchDatabase.h"

namespace {

using namespace server;

// A value in kB of /proc/self/status ("VmRSS", "VmHWM").
double StatusMB(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

double HeapInUseMB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The benchmark's database with the generated configuration.
std::unique_ptr<bench::TBenchDatabase> Open(bool postgres)
{
    auto d = bench::OpenBenchDatabase(postgres);
    if (!d->Error.empty()) return d;
    try {
        server::testing::TGeneratedSize size;
        // A hundredth under scripts/bench.sh --smoke (a sanitized tree).
        const int scale = bench::SmokeSize(1, 100);
        size.Agents = 10000 / scale;
        size.Queues = 1000 / scale;
        size.Devices = 20000 / scale;
        size.ContactRows = 100000 / scale;
        server::testing::GenerateConfiguration(*d->Conn, size);
        if (postgres) server::testing::Execute(*d->Conn, "ANALYZE");
    } catch (const std::exception& e) {
        d->Error = e.what();
    }
    return d;
}

void BM_ConfigurationLoad(benchmark::State& state, bool postgres)
{
    auto db = Open(postgres);
    if (!db->Error.empty()) {
        state.SkipWithError(db->Error.c_str());
        return;
    }
    TICDConfigurationLoad load;
    load.StaticConnection = db->Conn;
    int failed = 0;
    load.OnDatabaseTableErrorEvent = [&](int32_t, const std::string&, int32_t) { ++failed; };
    double configMB = 0;
    int agents = 0;
    int devices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = HeapInUseMB();
        auto cfg = std::make_unique<TICDStaticDetails>();
        state.ResumeTiming();
        const int32_t result = load.FetchStaticConfiguration(cfg.get());
        state.PauseTiming();
        configMB = HeapInUseMB() - before;
        agents = cfg->AgentList->Count();
        devices = cfg->DeviceList->Count();
        if (result != 0 || failed != 0) state.SkipWithError("the load failed");
        cfg.reset();
        state.ResumeTiming();
    }
    if (agents != bench::SmokeSize(10000, 100) || devices != bench::SmokeSize(20000, 200))
        state.SkipWithError("the configuration is incomplete");
    state.counters["config_MB"] = configMB;
    state.counters["peak_rss_MB"] = StatusMB("VmHWM");
    state.counters["agents"] = agents;
    state.counters["devices"] = devices;
}

// CPU: the whole process's (the load reads on a second thread too).
BENCHMARK_CAPTURE(BM_ConfigurationLoad, SQLite, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(bench::FixedIterations(3));
BENCHMARK_CAPTURE(BM_ConfigurationLoad, PostgreSQL, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(bench::FixedIterations(3));

}  // namespace

BENCHMARK_MAIN();
