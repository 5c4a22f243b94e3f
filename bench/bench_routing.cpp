// Routing engine: events dispatched per second while four threads post,
// timer list operations with 20,000 timers pending, calls offered to agents
// per second by synchronous routing passes, and one agent selection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace {

using server::TTimerEventQueueItem;

void BM_DispatchFourPosters(benchmark::State& state)
{
    const int perThread = static_cast<int>(state.range(0));
    // The server's own clock and no trace sink, as in production.
    server::TICDStaticDetails details;
    server::TEnvironmentOptions options;
    options.StartRoutingThread = false;
    server::TICDEnvironment env(&details, options);
    std::atomic<int64_t> handled{0};
    env.RouteThread()->SetOfflineHandler(server::teSystemStatus,
                                 [&](std::unique_ptr<TTimerEventQueueItem>&) { handled.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) {
        handled.store(0);
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) env.PostEvent(env.NewEvent(server::teSystemStatus));
            });
        while (handled.load(std::memory_order_relaxed) < 4LL * perThread) env.RouteThread()->RunPass(false);
        for (auto& p : posters) p.join();
    }
    state.SetItemsProcessed(state.iterations() * 4LL * perThread);
}
BENCHMARK(BM_DispatchFourPosters)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TimerAddRemove(benchmark::State& state)
{
    server::TTimerEventQueueList list;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> expiry(46000.0, 46001.0);
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto e = std::make_unique<TTimerEventQueueItem>(server::teCTResponseExpiry, common::TDateTime());
        e->Expiry = common::TDateTime(expiry(random));
        list.AddEvent(std::move(e));
    }
    for (auto _ : state) {
        auto e = std::make_unique<TTimerEventQueueItem>(server::teCTResponseExpiry, common::TDateTime());
        e->Expiry = common::TDateTime(expiry(random));
        TTimerEventQueueItem* raw = e.get();
        list.AddEvent(std::move(e));
        benchmark::DoNotOptimize(list.RemoveEvent(raw));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TimerAddRemove)->Arg(20000);

// A driver that accepts every request at once (result 0: nothing pending).
class TInstantTTSAPI : public server::ITTSAPI {
public:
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
    int32_t DeflectCall(int32_t, std::string_view) override
    {
        ++Deflected;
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
    bool DeviceRegistered(std::string_view) override { return true; }
    bool SetFirstDeviceInList() override { return false; }
    bool SetNextDeviceInList() override { return false; }
    std::string GetCurrentDeviceInList() override { return {}; }
    int32_t QueryForward(std::string_view) override { return 0; }
    int32_t SnapshotDeviceState(std::string_view) override { return 0; }
    TTAPIEnvironmentProperty* GetEnvironmentProperty() override { return nullptr; }
    int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty&) override { return 0; }
    int32_t HostRequestCall(int32_t, std::string_view, std::string_view, int32_t) override { return 0; }
    int64_t Deflected = 0;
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
    f.Details.CfgDetails->ACDRedirectionMode = server::crmDeflect;
    f.Details.Max_Int_Device_Digit_Size = 6;
    auto driver = std::make_unique<TInstantTTSAPI>();
    TInstantTTSAPI* instant = driver.get();
    f.Env->SetTTSAPI(std::move(driver));
    std::vector<server::TICDQueue*> queues;
    for (int q = 0; q < 1000; ++q) queues.push_back(f.Queue("Q" + std::to_string(q), 10 + q % 7));
    std::vector<server::TDeviceQueueItem*> agents;
    for (int a = 0; a < 10000; ++a) {
        const std::string number = std::to_string(200000 + a);
        for (int k = 0; k < 5; ++k)
            agents.push_back(f.Agent(queues[static_cast<size_t>((a + k * 200) % 1000)], number, 1 + k, f.At(8, a % 600)));
    }
    std::vector<server::TICDCallItem*> calls;
    for (int c = 0; c < 20000; ++c) {
        server::TICDCallItem* call = f.Waiting(queues[static_cast<size_t>(c % 1000)], c + 1, f.At(9, 0, c % 3600));
        call->Device = f.Device("8000");
        calls.push_back(call);
    }
    int64_t offered = 0;
    for (auto _ : state) {
        const int64_t before = instant->Deflected;
        f.Route();
        offered += instant->Deflected - before;
        state.PauseTiming();
        for (server::TICDCallItem* call : calls) {
            if (call->AgentAssign == server::aatNone) continue;
            call->AgentAssign = server::aatNone;
            call->AgentDevice.reset();
            call->RouteProcess = server::rpAwaitingAllocation;
            call->RouteStatus = server::rsInitial;
            call->CallRoutingState = server::cteUnknown;
        }
        for (server::TDeviceQueueItem* agent : agents) {
            agent->AgentICDStatus.store(server::AG_READY);
            agent->AgentCall = nullptr;
        }
        state.ResumeTiming();
    }
    state.counters["offers/s"] = benchmark::Counter(static_cast<double>(offered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoutePassDefaultMode)->Unit(benchmark::kMillisecond);

// One selection among 50 ready agents by longest idle time.
void BM_SelectAgent50(benchmark::State& state)
{
    server::testing::TRoutingFixture f;
    server::TICDQueue* q = f.Queue("Sales");
    for (int a = 0; a < 50; ++a) f.Agent(q, std::to_string(2000 + a), 1 + a % 3, f.At(8, a));
    std::scoped_lock guard(q->Agents.Mutex());
    for (auto _ : state) benchmark::DoNotOptimize(q->Agents.SelectAgent(nullptr));
}
BENCHMARK(BM_SelectAgent50)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
