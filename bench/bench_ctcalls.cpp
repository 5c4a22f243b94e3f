// Line events per second from ctisimd through the routing engine's call
// tracking (the routing thread's CT loop, CTDeviceEvent, MaintainCall) into
// the FIFO, with 1,000 calls alive at the gateway. The PBX runs bursts of
// calls (ring, answer, clear at the gateway: three events per call); the
// benchmark pumps the CT messages as the routing thread does and empties the
// FIFO after each pump. Under scripts/bench.sh --smoke one burst of 20 calls:
// a sanitized ctisimd on a loaded machine does not answer for 2,000 within
// the control command's time, and the brief pass reads no figure.
#include "bench/BenchIterations.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/testing/TManualClock.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

#include "bench/BenchSimulatedDriver.h"

namespace {

using namespace server;

struct TSetup {
    std::unique_ptr<ctisim::TCtiSimDaemon> Daemon;
    ctisim::TCtiSimClient Control;
    testing::TManualClock Clock;
    TICDStaticDetails Details;
    std::unique_ptr<TICDEnvironment> Env;
    std::unique_ptr<TICDCTLink> Link;
    std::unique_ptr<TICDCTCallTracker> Tracker;
    std::atomic<int64_t> Lines{0};
    std::string Error;

    TSetup()
    {
        Daemon = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, "user name=CTSUSER password=pw\n"
                                                                       "device number=9000 kind=trunk\n"
                                                                       "device number=2000 kind=gateway\n");
        if (!Daemon->Start(Error)) return;
        const std::string folder = benchsupport::UseSimulatedDriver(*Daemon, *Details.CfgDetails);
        if (!Control.Connect(Daemon->SocketPath(), Error)) return;
        TEnvironmentOptions options;
        options.Clock = &Clock;
        options.StartRoutingThread = false;
        options.CreateTTSAPI = [folder] { return std::make_unique<TTSAPI>(folder); };
        Env = std::make_unique<TICDEnvironment>(&Details, options);
        Link = std::make_unique<TICDCTLink>(*Env);
        Tracker = std::make_unique<TICDCTCallTracker>(*Env);
        Env->Seams.ProcessLineEvent = [this](const TTAPILineEvent& e) {
            Tracker->CTDeviceEvent(e);
            Lines.fetch_add(1, std::memory_order_relaxed);
        };
        TDeviceQueueItem* gateway = Env->DeviceList().GetDevice("2000");
        gateway->DeviceClass = dcGateway;
        gateway->DeviceKinds = dtGateway;
        Env->RouteThread()->Initialize();
        if (!PassUntil([&] { return gateway->MonitorInd; })) {
            Error = "the gateway was not monitored";
            return;
        }
        // 1,000 calls alive: ringing at the gateway for the whole run.
        for (int i = 0; i < 1000; ++i)
            if (Control.Command({"ring", "trunk=9000", "to=2000"}).Rc != 0) {
                Error = "ring failed";
                return;
            }
        if (!PumpUntil(1000)) Error = "the alive calls did not arrive";
    }
    ~TSetup()
    {
        Tracker.reset();
        Link.reset();
        Env.reset();
    }
    bool PassUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            Env->RouteThread()->RunPass(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Pumps the CT loop and empties the FIFO until `lines` line events were handled.
    bool PumpUntil(int64_t lines)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Lines.load(std::memory_order_relaxed) < lines) {
            if (std::chrono::steady_clock::now() >= until) return false;
            if (Env->RouteThread()->PumpCTMessages() == 0) std::this_thread::yield();
            Env->RouteThread()->RunPass(false);  // the FIFO's events (deletions free calls)
        }
        return true;
    }
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

void BM_LineEventsThroughCallTracking(benchmark::State& state)
{
    TSetup& s = Setup();
    if (!s.Error.empty()) {
        state.SkipWithError(s.Error.c_str());
        return;
    }
    const int64_t calls = state.range(0);
    int64_t handled = 0;
    for (auto _ : state) {
        const int64_t target = s.Lines.load() + calls * 3;
        if (s.Control.Command({"burst", "trunk=9000", "to=2000", "calls=" + std::to_string(calls)}).Rc != 0) {
            state.SkipWithError("burst failed");
            return;
        }
        if (!s.PumpUntil(target)) {
            state.SkipWithError("the burst's events did not arrive");
            return;
        }
        handled += calls * 3;
    }
    state.SetItemsProcessed(handled);
    int alive = 0;
    for (TICDCallItem* c = s.Env->CallList().First(); c; c = TICDCallList::NextOf(c)) ++alive;
    state.counters["alive"] = alive;
}

BENCHMARK(BM_LineEventsThroughCallTracking)->Arg(bench::SmokeSize(2000, 20))->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
