// Routing engine: events dispatched per second while four threads post, and
// timer list operations with 20,000 timers pending.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
