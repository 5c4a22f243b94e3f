// Line events per second from ctisimd to one driver callback while the PBX
// runs a burst of calls (ring, answer, clear at a gateway: three events per
// call). The daemon runs as a child process; the driver is loaded with dlopen
// as the server loads it. Under the brief pass (scripts/bench.sh --smoke)
// each case runs one burst of a hundredth of the calls.
#include "bench/BenchIterations.h"
#include "tools/ctisim/client/TCtiDriverLibrary.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// The count is not reset between bursts or cases, so each burst waits for a target relative to the
// count it finds.
std::atomic<int64_t> gLines{0};
// Counts after an event start at 1, so -1 matches none and events before the first burst wake
// nobody.
std::atomic<int64_t> gTarget{-1};
std::mutex gMutex;
std::condition_variable gReached;

// The comparison uses the result of its own fetch_add, so even with concurrent callbacks just one
// of them sees the exact target and takes the mutex.
void OnLine(const TTAPILineEvent*)
{
    if (gLines.fetch_add(1, std::memory_order_relaxed) + 1 == gTarget.load(std::memory_order_relaxed)) {
        // Taking the mutex closes the gap between the waiter's check of the count and its going to
        // sleep; without it the notification could fall in between and be lost.
        std::scoped_lock lock(gMutex);
        gReached.notify_all();
    }
}

// Members are destroyed in reverse order, so the driver goes before the daemon it is logged in to.
struct TSetup {
    std::unique_ptr<ctisim::TCtiSimDaemon> Daemon;
    std::unique_ptr<ctisim::TCtiDriverLibrary> Driver;
    ctisim::TCtiSimClient Control;
    std::string Error;

    TSetup()
    {
        Daemon = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH,
                                                         "user name=CTSUSER password=pw\n"
                                                         "device number=9000 kind=trunk\n"
                                                         "device number=2000 kind=gateway\n");
        if (!Daemon->Start(Error)) return;
        ::setenv("CTISIM_SOCKET", Daemon->SocketPath().c_str(), 1);
        Driver = std::make_unique<ctisim::TCtiDriverLibrary>(KTTAPI2X_PATH);
        if (!Driver->Loaded()) {
            Error = Driver->Error();
            return;
        }
        Driver->SetLineEventCBProc(&OnLine);
        if (Driver->LoginServer(0, "CTSUSER", "CTS", "bench", "pw") != ACTE_SUCCESS ||
            Driver->StartMonitor("2000", MT_CONTROL) != ACTE_SUCCESS) {
            Error = "login or monitor failed";
            return;
        }
        if (!Control.Connect(Daemon->SocketPath(), Error)) return;
    }
    ~TSetup()
    {
        if (Driver && Driver->Loaded()) Driver->LogoutServer();
    }
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

void BM_LineEventsDuringCallBurst(benchmark::State& state)
{
    TSetup& s = Setup();
    if (!s.Error.empty()) {
        state.SkipWithError(s.Error.c_str());
        return;
    }
    const int64_t calls = state.range(0);
    ctisim::TCtiSimLineWriter burst;
    burst.Field("trunk", "9000").Field("to", "2000").Field("calls", calls);
    for (auto _ : state) {
        const int64_t target = gLines.load() + 3 * calls;
        // Set before the command, since the burst's events can arrive before its reply: with the
        // count at 3,000, a burst of 1,000 calls sets 6,000.
        gTarget = target;
        if (s.Control.Command("burst", burst, std::chrono::seconds(120)).Rc != ACTE_SUCCESS) {
            state.SkipWithError("burst refused");
            return;
        }
        std::unique_lock lock(gMutex);
        // The predicate reads the count itself, so a burst already finished when the command
        // returns does not wait.
        if (!gReached.wait_for(lock, std::chrono::seconds(120), [&] { return gLines.load() >= target; })) {
            state.SkipWithError("events missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 3 * calls);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 3 * calls),
                                                    benchmark::Counter::kIsRate);
}
// Wall time is measured because the calls are made in the daemon's process while this thread
// mostly waits.
BENCHMARK(BM_LineEventsDuringCallBurst)
    ->Arg(bench::SmokeSize(1000, 10))
    ->Arg(bench::SmokeSize(10000, 100))
    ->Apply(bench::OnceWhenSmoke)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
