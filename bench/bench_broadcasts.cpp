// The main service thread's realtime broadcasts.
//
//   BM_FullStatistics: the full statistics stream over 1,000 ICD queues with
//     two agents each (2,000 agent devices and handling entries) and 5,000
//     open calls, built and handed to one supervisor (target: under 20 ms).
//   BM_DeviceStatusRun: one device status run over 20,000 watched devices,
//     each with one call, of which 1 % changed state since the last run
//     (target: under 20 ms).
//
// Under the brief pass (scripts/bench.sh --smoke) each runs once on a
// hundredth of the queues, calls and devices.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchIterations.h"
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/tests/TempProgramFolder.h"

namespace {

using namespace server;

// Set-up that both cases share: a main service thread, a routing fixture and one logged-in client,
// with sends that count bytes instead of going out. The member order matters. The folder must
// exist before the thread takes its registry path from it, and the broadcasts come after the
// thread, routing and clients they are built on. Destruction runs in reverse.
struct TBench {
    common::testsupport::TTempProgramFolder folder;
    TICDMainServiceThread thread{nullptr, true, {}, {}, true, (folder.Path() / "registry.reg").string()};
    server::testing::TRoutingFixture routing;
    TICDServer clients;
    TDeviceBroadcasts broadcasts{thread, *routing.Env, clients};
    int64_t bytes = 0;
    TICDClientConn* client = nullptr;

    explicit TBench(uint16_t clientType)
    {
        // The closure holds this, so a TBench must stay where it was built; a copy's sends would
        // still add to the first object's count.
        broadcasts.Sends.ToClient = [this](TICDClientConn*, const std::string& r) { bytes += static_cast<int64_t>(r.size()); };
        // Copies the closure set just above, so it has to follow that assignment; both kinds of
        // send then add to the same count.
        broadcasts.Sends.Disposable = broadcasts.Sends.ToClient;
        // The counter lives in the closure and gives 1 to its first caller.
        broadcasts.Sends.NextInvoke = [n = 0]() mutable { return ++n; };
        broadcasts.OnTrace = [](const std::string&) {};
        // The list takes the connection over; client is only a borrowed pointer to it.
        client = thread.RealtimeDetails->ClientConnections->Add(std::make_unique<TICDClientConn>(nullptr));
        client->ClientType = clientType;
        client->LoginState = clfLoggedIn;
        client->Connected = true;
    }
    // Empties the connection list while the broadcasts and the other members are still alive, as
    // they are destroyed only after this body.
    ~TBench() { thread.RealtimeDetails->ClientConnections->ClearAll(); }
};

void BM_FullStatistics(benchmark::State& state)
{
    TBench b(ctSupervisor);
    TICDRealtimeDetails& rt = *b.thread.RealtimeDetails;
    const common::TDateTime now = b.routing.Clock.Now();
    const int queues = bench::SmokeSize(1000, 10), calls = 5 * queues;
    for (int q = 0; q < queues; ++q) {
        const std::string ref = "QUE" + std::to_string(100000 + q);
        TICDQueue* queue = b.routing.Queue(ref);
        auto entry = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
        entry->Reference = ref;
        entry->Queue = queue;
        rt.DeliveryLists[0]->Add(std::move(entry));
        for (int a = 0; a < 2; ++a) {
            // Two consecutive numbers a queue, with none shared: queue 0 gets 20000 and 20001,
            // queue 999 gets 21998 and 21999.
            const std::string number = std::to_string(20000 + q * 2 + a);
            b.routing.Agent(queue, number, 1, now);
            auto h = std::make_unique<TRealtimeHandlingItem>();
            // The entry's reference carries the prefix, while the agent and the device go by the
            // bare number: AGT20000 belongs to device 20000.
            h->Reference = "AGT" + number;
            h->In_Session = 1;
            h->Device = b.routing.Device(number);
            rt.HandlingList->Add(std::move(h));
        }
    }
    for (int c = 0; c < calls; ++c) {
        auto header = std::make_unique<TICDCallHeaderLog>();
        // Counting from 100000 keeps every identifier distinct and 16 digits long, from
        // 2026030210100000 to 2026030210104999 in a full run.
        header->CallIdentifier = "2026030210" + std::to_string(100000 + c);
        header->CLI = "01632960" + std::to_string(c);
        rt.CallsInProgress->AddLog(std::move(header));
    }
    b.broadcasts.UpdateRealtimeSubscriptions(b.client);
    for (auto _ : state) {
        // The broadcast runs under the details' lock, which is taken anew for each stream, so its
        // cost is part of the measured time.
        rt.Lock();
        b.broadcasts.BroadcastFullStatistics();
        rt.Unlock();
    }
    state.counters["bytes/stream"] = static_cast<double>(b.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullStatistics)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_DeviceStatusRun(benchmark::State& state)
{
    TBench b(ctOperator);
    TDeviceBroadcastList& watched = *b.thread.RealtimeDetails->DeviceBroadcasts;
    const int Devices = bench::SmokeSize(20000, 200);
    std::vector<TICDConnectionItem*> connections;
    for (int d = 0; d < Devices; ++d) {
        TDeviceQueueItem* device = b.routing.Device(std::to_string(300000 + d));
        watched.Lock();
        // Item and device are tied both ways under the list's lock: the item gets the device and
        // the address of the device's pointer, and that pointer is set to the item.
        TDeviceBroadcastItem* item = watched.AddDeviceRef(device->Number());
        item->Device = device;
        item->DeviceBackLink = &device->BroadcastItem;
        device->BroadcastItem = item;
        watched.Unlock();
        // Pushed in device order, so connections[d] belongs to device 300000 + d; the loop below
        // relies on this to pick devices by index.
        connections.push_back(b.routing.Connect(b.routing.Call(d + 1), device, 3));
    }
    // This call and the next stay ahead of the loop, so that no timed run has to carry the initial
    // sends.
    b.broadcasts.UpdateRealtimeSubscriptions(b.client);  // the snapshot
    b.broadcasts.PrepareDeviceStatusInformation();       // the first run sends every call once
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++turn;
        // Every hundredth device changes: 200 of 20,000, or 2 of 200 in the brief pass. As turn
        // starts at 1, the state is 4 in the first run, 3 in the second and so on, so no run
        // repeats the state that the run before it saw.
        for (int d = 0; d < Devices; d += 100) connections[static_cast<size_t>(d)]->State = 3 + turn % 2;
        b.bytes = 0;
        state.ResumeTiming();
        b.broadcasts.PrepareDeviceStatusInformation();
    }
    // The count is cleared before each run, so this is the size of the last run alone and not an
    // average.
    state.counters["bytes/run"] = static_cast<double>(b.bytes);
}
BENCHMARK(BM_DeviceStatusRun)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
