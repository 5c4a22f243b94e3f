// How long the service port's reports over the routing engine's live state
// hold the routing lock and the realtime lock, with 1,000 ICD queues, 5,000
// open calls (five waiting in each queue, each also connected to a phone)
// and 20,000 monitored devices (targets: routing lock under 20 ms, realtime
// lock under 5 ms).
//
// Each iteration takes the router's own lock and runs the report's builder
// inside it, as the report's frame does (the lines are sent after the
// locks are released, so sending is not part of the hold). The time of
// one iteration is the routing lock's hold. The realtime statistics report
// takes the realtime lock once per section, inside the routing lock, just
// after pushing its heading: the section's whole hold of the routing lock is
// reported as "realtime_lock_max_ms" too (an upper bound of the realtime
// lock's hold), one benchmark per section. Under the brief pass
// (scripts/bench.sh --smoke) each runs once over a hundredth of the queues,
// calls and devices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace {

using namespace server;
using TClock = std::chrono::steady_clock;

const int kQueues = bench::SmokeSize(1000, 10);
constexpr int kCallsPerQueue = 5;
const int kDevices = bench::SmokeSize(20000, 200);

struct TLoadedRouter {
    server::testing::TRoutingFixture routing;
    TICDRealtimeDetails realtime;

    TLoadedRouter()
    {
        const common::TDateTime now = routing.Clock.Now();
        std::vector<TDeviceQueueItem*> phones;
        phones.reserve(kDevices);
        for (int d = 0; d < kDevices; ++d) {
            TDeviceQueueItem* device = routing.Device(std::to_string(300000 + d));
            device->MonitorInd = true;
            phones.push_back(device);
            TDeviceBroadcastItem* item = realtime.DeviceBroadcasts->AddDeviceRef(device->Number());
            item->Device = device;
            item->DeviceBackLink = &device->BroadcastItem;
        }
        int32_t callId = 1;
        for (int q = 0; q < kQueues; ++q) {
            const std::string ref = "QUE" + std::to_string(100000 + q);
            TICDQueue* queue = routing.Queue(ref);
            auto entry = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
            entry->Reference = ref;
            entry->Name = ref;
            entry->Queue = queue;
            realtime.DeliveryLists[0]->Add(std::move(entry));
            for (int c = 0; c < kCallsPerQueue; ++c, ++callId) {
                TICDCallItem* call = routing.Waiting(queue, callId, now);
                routing.Connect(call, phones[static_cast<size_t>(callId) % phones.size()], 3);
                auto header = std::make_unique<TICDCallHeaderLog>();
                header->CallIdentifier = "2026030210" + std::to_string(100000 + callId);
                realtime.CallsInProgress->AddLog(std::move(header));
            }
        }
    }
};

TLoadedRouter& Loaded()
{
    static TLoadedRouter loaded;
    return loaded;
}

// Runs `build` under the router's lock once per iteration and reports the
// longest hold and the lines formed.
template <class TBuild>
void HoldRoutingLock(benchmark::State& state, TBuild build)
{
    TLoadedRouter& r = Loaded();
    TClock::duration longest{};
    size_t lines = 0;
    for (auto _ : state) {
        TReportLines formed;
        const auto start = TClock::now();
        r.routing.Env->LockRouter();
        build(r, formed);
        r.routing.Env->UnlockRouter();
        longest = std::max(longest, TClock::now() - start);
        lines = formed.size();
        benchmark::DoNotOptimize(formed.data());
    }
    state.counters["routing_lock_max_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_QueueListReport(benchmark::State& state)
{
    HoldRoutingLock(state, [](TLoadedRouter& r, TReportLines& lines) { BuildQueueListReport(*r.routing.Env, lines, 0); });
}
BENCHMARK(BM_QueueListReport)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_CallListReport(benchmark::State& state)
{
    HoldRoutingLock(state, [](TLoadedRouter& r, TReportLines& lines) {
        TICDCallList& calls = r.routing.Env->CallList();
        BuildCallListSection(lines, "Router Telephony Call List", calls.First(), calls.Count());
    });
}
BENCHMARK(BM_CallListReport)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_DeviceReport(benchmark::State& state)
{
    HoldRoutingLock(state, [](TLoadedRouter& r, TReportLines& lines) {
        BuildDeviceInformation(*r.routing.Env, lines, 0xFFFFFFFFu);
    });
}
BENCHMARK(BM_DeviceReport)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_TappingDeviceReport(benchmark::State& state)
{
    HoldRoutingLock(state, [](TLoadedRouter& r, TReportLines& lines) {
        TappingDeviceInformation(*r.routing.Env, nullptr, lines);
    });
}
BENCHMARK(BM_TappingDeviceReport)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

// Report 24 for one section (the argument, 26 to 35) per request.
void BM_RealtimeStatisticsReport(benchmark::State& state)
{
    const auto section = static_cast<int32_t>(state.range(0));
    HoldRoutingLock(state, [section](TLoadedRouter& r, TReportLines& lines) {
        BuildRealtimeStatistics(r.realtime, section, lines);
    });
    // The realtime lock is held inside the routing lock for the section.
    state.counters["realtime_lock_max_ms"] = state.counters["routing_lock_max_ms"];
}
BENCHMARK(BM_RealtimeStatisticsReport)->DenseRange(26, 35)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
