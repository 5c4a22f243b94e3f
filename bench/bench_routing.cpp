// Routing engine: events dispatched per second while four threads post,
// timer list operations with 20,000 timers pending, calls offered to agents
// per second by synchronous routing passes, one agent selection, and the
// offer latency of new calls with the routing thread running its passes.
// Under the brief pass (scripts/bench.sh --smoke) each case runs once on a
// hundredth of the events, timers, queues, agents and calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TCallProcessingDriver.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace {

using server::TTimerEventQueueItem;

// One thread both routes and measures: four posters queue perThread events each while the
// benchmark thread runs passes until the handler has counted all of them. With 10,000 per poster
// an iteration ends at 40,000 handled events, so posting, queueing and dispatch are all in the
// time, as are starting and joining the posters.
void BM_DispatchFourPosters(benchmark::State& state)
{
    const int perThread = static_cast<int>(state.range(0));
    // The server's own clock and no trace sink, as in production.
    server::TICDStaticDetails details;
    server::TEnvironmentOptions options;
    // The passes are run by hand below, so the environment must not start a routing thread that
    // would take events as well.
    options.StartRoutingThread = false;
    server::TICDEnvironment env(&details, options);
    std::atomic<int64_t> handled{0};
    // The handler does nothing but count, which keeps the figure to the cost of dispatch. Relaxed
    // order is enough because the count publishes no other data.
    env.RouteThread()->SetOfflineHandler(server::teSystemStatus,
                                 [&](std::unique_ptr<TTimerEventQueueItem>&) { handled.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) {
        // Reset before any poster starts; a count left from the last iteration would end the wait
        // loop at once.
        handled.store(0);
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) env.PostEvent(env.NewEvent(server::teSystemStatus));
            });
        while (handled.load(std::memory_order_relaxed) < 4LL * perThread) env.RouteThread()->RunPass(false);
        // By now every event has been handled, so the posters are finished or about to be. The
        // join is still required, since destroying a joinable std::thread ends the process.
        for (auto& p : posters) p.join();
    }
    state.SetItemsProcessed(state.iterations() * 4LL * perThread);
}
BENCHMARK(BM_DispatchFourPosters)->Arg(bench::SmokeSize(10000, 100))->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

// The list is filled once, untimed, and each iteration then adds one timer and takes the same one
// out again. The number pending therefore swings between 20,000 and 20,001 however many iterations
// run.
void BM_TimerAddRemove(benchmark::State& state)
{
    server::TTimerEventQueueList list;
    // The fixed seed gives the same sequence of expiries in each run, so runs can be compared.
    std::mt19937 random(7);
    // Pending and new timers draw from the same range, so a new one falls somewhere among the
    // others in expiry and not regularly at one end.
    std::uniform_real_distribution<double> expiry(46000.0, 46001.0);
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto e = std::make_unique<TTimerEventQueueItem>(server::teCTResponseExpiry, common::TDateTime());
        e->Expiry = common::TDateTime(expiry(random));
        list.AddEvent(std::move(e));
    }
    for (auto _ : state) {
        auto e = std::make_unique<TTimerEventQueueItem>(server::teCTResponseExpiry, common::TDateTime());
        e->Expiry = common::TDateTime(expiry(random));
        // Taken before the move, which leaves e empty; the address is what RemoveEvent is given to
        // find the timer.
        TTimerEventQueueItem* raw = e.get();
        list.AddEvent(std::move(e));
        benchmark::DoNotOptimize(list.RemoveEvent(raw));
    }
    // An add and a remove count as two items. Making the event and drawing its expiry are inside
    // the timed loop too.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TimerAddRemove)->Arg(bench::SmokeSize(20000, 200))->Apply(bench::OnceWhenSmoke);

// A driver that accepts every request at once (result 0: nothing pending).
class TInstantTTSAPI : public server::ITTSAPI {
public:
    // All the hooks are dropped, so this driver sends no events or confirmations back to the
    // routing engine.
    void SetDeviceEventHook(TLineEventHook) override {}
    void SetSystemEventHook(TSystemEventHook) override {}
    void SetErrorHook(TErrorHook) override {}
    void SetConfirmationHook(TConfirmationHook) override {}
    void SetMediaEventHook(TMediaEventHook) override {}
    int32_t LoginServer(uint32_t, std::string_view, std::string_view, std::string_view, std::string_view) override
    {
        return 0;
    }
    int32_t LogoutServer() override { return 0; }
    int32_t AnswerCall(int32_t, std::string_view) override { return 0; }
    int32_t ClearCall(int32_t, std::string_view) override { return 0; }
    int32_t HoldCall(int32_t, std::string_view) override { return 0; }
    int32_t RetrieveCall(int32_t, std::string_view) override { return 0; }
    // The one request that leaves a record: it counts the call and, if an array was supplied,
    // stamps the time in the slot numbered by the call identifier.
    int32_t DeflectCall(int32_t call, std::string_view) override
    {
        ++Deflected;
        // Identifiers index the array directly, so negative ones and those past its end are
        // counted but not stamped. The release store pairs with the acquire loads of the thread
        // that collects the times.
        if (DeflectedAt && call >= 0 && static_cast<size_t>(call) < DeflectedAt->size())
            (*DeflectedAt)[static_cast<size_t>(call)].store(SteadyNanoseconds(), std::memory_order_release);
        return 0;
    }
    int32_t MakeCall(std::string_view, std::string_view) override { return 0; }
    int32_t DialCall(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t DialFAC(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t DialCMC(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t DirectTransfer(int32_t, int32_t, std::string_view) override { return 0; }
    int32_t ConferenceCall(int32_t, int32_t, std::string_view) override { return 0; }
    int32_t AlternateCall(int32_t, int32_t, std::string_view) override { return 0; }
    int32_t ReconnectCall(int32_t, int32_t, std::string_view) override { return 0; }
    int32_t ConsultationTransfer(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t BlindTransfer(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t ConferenceTransfer(int32_t, std::string_view, std::string_view) override { return 0; }
    int32_t CallCompletion(int32_t, std::string_view, int32_t) override { return 0; }
    int32_t SetDoNotDisturb(std::string_view, int32_t) override { return 0; }
    int32_t SetForward(std::string_view, int32_t, std::string_view, int32_t) override { return 0; }
    int32_t SetMWI(std::string_view, int32_t) override { return 0; }
    int32_t LineGenerateDigit(int32_t, std::string_view, char, int32_t) override { return 0; }
    int32_t LineGenerateTone(int32_t, std::string_view, int32_t, const char*) override { return 0; }
    bool IsLoggedIn() override { return true; }
    int32_t StartMonitor(std::string_view, int32_t) override { return 0; }
    int32_t StopMonitor(std::string_view) override { return 0; }
    int32_t StopMonitorAll() override { return 0; }
    // Every number counts as registered, so the benchmarks can make up device numbers without
    // giving the driver a list.
    bool DeviceRegistered(std::string_view) override { return true; }
    // The device list reads as empty: there is no first device, no next one, and the current one
    // is an empty string.
    bool SetFirstDeviceInList() override { return false; }
    bool SetNextDeviceInList() override { return false; }
    std::string GetCurrentDeviceInList() override { return {}; }
    int32_t QueryForward(std::string_view) override { return 0; }
    int32_t SnapshotDeviceState(std::string_view) override { return 0; }
    TTAPIEnvironmentProperty* GetEnvironmentProperty() override { return nullptr; }
    int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty&) override { return 0; }
    int32_t HostRequestCall(int32_t, std::string_view, std::string_view, int32_t) override { return 0; }
    // Posting and deflection times both come from here. They must share one clock to be
    // subtracted, and a steady clock is not moved by changes to the system time.
    static int64_t SteadyNanoseconds()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Runs on for the life of the driver without a reset, so a user takes the difference across a
    // pass.
    int64_t Deflected = 0;
    // When set, the moment each CT call identifier was deflected.
    std::vector<std::atomic<int64_t>>* DeflectedAt = nullptr;
};

// Default (call priority) mode: 1,000 ICD queues, 10,000 agents in five
// queues each, 20,000 waiting calls. One pass offers a call to every agent;
// between passes (not timed) the agents are made ready and the calls wait
// again.
void BM_RoutePassDefaultMode(benchmark::State& state)
{
    server::testing::TRoutingFixture f;
    // As in production: no router trace; events go to no recording handler.
    f.Env->SetRouterTrace(nullptr, false);
    f.Env->OnAgentStatusEvent = nullptr;
    f.OpenAccess();
    // Offers are counted in DeflectCall, so calls have to be redirected by deflection for the
    // figure to mean anything.
    f.Details.CfgDetails->ACDRedirectionMode = server::crmDeflect;
    // Matches the agents' device numbers, which have six digits: 200000 to 209999 at full size.
    f.Details.Max_Int_Device_Digit_Size = 6;
    auto driver = std::make_unique<TInstantTTSAPI>();
    // The environment takes ownership of the driver below; this pointer is kept to read its
    // counter and is good as long as the environment holds that driver.
    TInstantTTSAPI* instant = driver.get();
    f.Env->SetTTSAPI(std::move(driver));
    // Everything scales from the queue count: 1,000 queues give 10,000 agents and 20,000 calls, 10
    // queues give 100 and 200. Calls outnumber agents two to one, so a pass runs out of agents
    // before calls.
    const int kQueues = bench::SmokeSize(1000, 10), kAgents = 10 * kQueues, kCalls = 20 * kQueues;
    std::vector<server::TICDQueue*> queues;
    for (int q = 0; q < kQueues; ++q) queues.push_back(f.Queue("Q" + std::to_string(q), 10 + q % 7));
    std::vector<server::TDeviceQueueItem*> agents;
    for (int a = 0; a < kAgents; ++a) {
        const std::string number = std::to_string(200000 + a);
        // The five queues of an agent lie a fifth of the list apart: with 1,000 queues, agent 3 is
        // in queues 3, 203, 403, 603 and 803. They are distinct, and each queue ends up with 50
        // agents. The agents vector holds one entry per membership, 50,000 in all.
        for (int k = 0; k < 5; ++k)
            agents.push_back(f.Agent(queues[static_cast<size_t>((a + k * (kQueues / 5)) % kQueues)], number, 1 + k,
                                     f.At(8, a % 600)));
    }
    std::vector<server::TICDCallItem*> calls;
    for (int c = 0; c < kCalls; ++c) {
        // Call identifiers start at 1. Calls are dealt round the queues, 20 to each.
        server::TICDCallItem* call = f.Waiting(queues[static_cast<size_t>(c % kQueues)], c + 1, f.At(9, 0, c % 3600));
        call->Device = f.Device("8000");
        calls.push_back(call);
    }
    int64_t offered = 0;
    for (auto _ : state) {
        // The counter covers all passes so far, so the offers of this pass are the growth from
        // here.
        const int64_t before = instant->Deflected;
        f.Route();
        offered += instant->Deflected - before;
        state.PauseTiming();
        // Puts offered calls back to waiting so that the next pass meets the same load. Calls
        // without an agent were not offered and are skipped. Any routing field left as the pass
        // set it would make later iterations measure something else.
        for (server::TICDCallItem* call : calls) {
            if (call->AgentAssign == server::aatNone) continue;
            call->AgentAssign = server::aatNone;
            call->AgentDevice.reset();
            call->RouteProcess = server::rpAwaitingAllocation;
            call->RouteStatus = server::rsInitial;
            call->CallRoutingState = server::cteUnknown;
        }
        // Covers every queue membership, not one entry per agent, since each entry has its own
        // status and call pointer.
        for (server::TDeviceQueueItem* agent : agents) {
            agent->AgentICDStatus.store(server::AG_READY);
            agent->AgentCall = nullptr;
        }
        state.ResumeTiming();
    }
    // Offers divided by the measured time. Without UseRealTime that is the CPU time of this
    // thread, which runs the passes itself.
    state.counters["offers/s"] = benchmark::Counter(static_cast<double>(offered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoutePassDefaultMode)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

// Offer latency: from the ringing event at a gateway line (the CT link's call
// processing: call, index, connection, queue rules, teNewCall posted) to the
// DeflectCall at the driver, with the routing thread running its 5 ms passes.
// 1,000 ICD queues, each with its DDI filter and 10 agents (10,000 agents);
// calls arrive at 500 per second, spread over the queues. Wall-clock figures
// in milliseconds: p50, p99 and the worst.
void BM_OfferLatency(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    const int kQueues = bench::SmokeSize(1000, 10), kAgents = 10 * kQueues;
    constexpr int kRatePerSecond = 500;
    // The whole setup is inside the timed loop, so the iteration time is not the result; the
    // latencies are in the counters set at the end.
    for (auto _ : state) {
        server::testing::TRoutingFixture f;  // the thread starts below, once set up
        f.OpenAccess();
        f.Details.CfgDetails->ACDRedirectionMode = server::crmDeflect;
        f.Details.Max_Int_Device_Digit_Size = 6;
        f.Env->OnAgentStatusEvent = nullptr;
        std::vector<server::TICDQueue*> queues;
        for (int q = 0; q < kQueues; ++q) {
            queues.push_back(f.Queue("Q" + std::to_string(q)));
            // Queue q answers to DDI 5550000 + q, and the arrival loop below builds its numbers by
            // the same rule.
            f.Env->FilterGroups().AddFilter(queues.back(), server::cftDDIExact, std::to_string(5550000 + q));
        }
        for (int a = 0; a < kAgents; ++a)
            f.Agent(queues[static_cast<size_t>(a % kQueues)], std::to_string(200000 + a), 1, f.At(8, a % 600));

        // The thread initialises its driver while the configuration is not
        // yet loaded; the timing driver takes its place before routing starts.
        std::vector<std::atomic<int64_t>> deflected(static_cast<size_t>(calls) + 1);
        auto driver = std::make_unique<TInstantTTSAPI>();
        // Set before the driver is handed over, so the routing thread finds the array in place at
        // its first deflection.
        driver->DeflectedAt = &deflected;
        f.Thread().Start();
        // Waits for the thread's own trace line, which is why the router trace is turned off after
        // this loop and not before it.
        for (;;) {
            const auto lines = f.Handlers.Trace();
            if (std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Initialize Complete") != std::string::npos; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            // Under the routing lock the thread cannot be in the middle of a pass while its driver
            // is exchanged. ConfigurationLoaded is set last, within the same lock, so routing
            // starts with the timing driver already there.
            std::scoped_lock guard(f.Thread().RoutingLock());
            f.Env->SetRouterTrace(nullptr, false);  // as in production
            f.Env->SetTTSAPI(std::move(driver));
            f.Details.ConfigurationLoaded = true;
        }
        f.Thread().ActivateRouteManager();

        server::testing::TCallProcessingDriver ct(f);
        // Indexed by call identifier like the deflection times, with slot 0 unused. Plain integers
        // are enough because this thread alone writes and reads them.
        std::vector<int64_t> posted(static_cast<size_t>(calls) + 1, 0);
        const auto period = std::chrono::microseconds(1000000 / kRatePerSecond);
        auto next = std::chrono::steady_clock::now();
        for (int c = 1; c <= calls; ++c) {
            std::this_thread::sleep_until(next);
            // Steps from the planned time, not from now, so a late wake-up does not push back
            // later calls: at 500 per second they are due every 2,000 microseconds, and 2,500
            // calls take five seconds.
            next += period;
            server::testing::TPartyNumbers parties;
            // Call 1 goes to queue 1, and with 1,000 queues call 1,000 goes to queue 0 and call
            // 1,001 to queue 1 again.
            parties.DDI = std::to_string(5550000 + c % kQueues);
            // Stamped after the sleep and just before the event, so lateness of this loop is left
            // out and the call processing is counted in.
            posted[static_cast<size_t>(c)] = TInstantTTSAPI::SteadyNanoseconds();
            ct.Event(std::to_string(8000000 + c), c, 3, parties);  // ringing at a gateway line of its own
        }
        // Calls still waiting get five more seconds after the last arrival, so a lost call ends in
        // an error and not in an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto offered = [&] {
            int n = 0;
            for (int c = 1; c <= calls; ++c) n += deflected[static_cast<size_t>(c)].load(std::memory_order_acquire) != 0;
            return n;
        };
        while (offered() < calls && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The thread has to be finished before the array its driver writes to goes out of scope.
        f.Thread().WaitFor();

        std::vector<double> latencies;
        for (int c = 1; c <= calls; ++c) {
            const int64_t at = deflected[static_cast<size_t>(c)].load(std::memory_order_acquire);
            // A slot still at zero means the call was not deflected. The difference is in
            // nanoseconds; dividing by 1e6 gives milliseconds.
            if (at != 0) latencies.push_back(static_cast<double>(at - posted[static_cast<size_t>(c)]) / 1e6);
        }
        // Percentiles over just the calls that got through would hide the worst cases, so one
        // missing call fails the run.
        if (latencies.size() != static_cast<size_t>(calls)) {
            state.SkipWithError(("only " + std::to_string(latencies.size()) + " of " + std::to_string(calls) +
                                 " calls were offered")
                                    .c_str());
            break;
        }
        std::sort(latencies.begin(), latencies.end());
        // Picks a sorted entry without interpolation: of 2,500 latencies p50 is index 1,250 and
        // p99 index 2,475. With the 25 of the brief pass p99 is index 24, the same as the maximum.
        // The bound keeps a quantile of 1 inside the vector.
        auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))]; };
        state.counters["p50_ms"] = at(0.50);
        state.counters["p99_ms"] = at(0.99);
        state.counters["max_ms"] = latencies.back();
    }
}
BENCHMARK(BM_OfferLatency)->Arg(bench::SmokeSize(2500, 25))->Iterations(bench::FixedIterations(1))->UseRealTime()->Unit(benchmark::kMillisecond);

// One selection among 50 ready agents by longest idle time.
void BM_SelectAgent50(benchmark::State& state)
{
    server::testing::TRoutingFixture f;
    server::TICDQueue* q = f.Queue("Sales");
    for (int a = 0; a < 50; ++a) f.Agent(q, std::to_string(2000 + a), 1 + a % 3, f.At(8, a));
    // Taken once outside the loop, so the cost of locking is not part of the selection time.
    std::scoped_lock guard(q->Agents.Mutex());
    for (auto _ : state) benchmark::DoNotOptimize(q->Agents.SelectAgent(nullptr));
}
// One selection is short and its timing noisy, so the run is repeated nine times and just the
// aggregates, such as mean and median, are printed.
BENCHMARK(BM_SelectAgent50)->Apply(bench::OnceWhenSmoke)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
