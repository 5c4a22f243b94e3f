// The operator wallboard broadcast.
//
//   BM_OperatorWallboard: the message over 1,000 queues (ICD, console and
//     service lists) built once and sent to 500 logged-on operator consoles
//     on loopback sockets, sends included (target: under 5 ms), back to
//     back. The consoles read everything that comes back on a thread of
//     their own; a console still busy with an earlier broadcast is refused
//     the next (the record may be lost), which "bytes received" shows.
//   BM_OperatorWallboardDelivered: one broadcast to 500 idle consoles, timed
//     until every console has read all of it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "bench/LoopbackBenchClients.h"

namespace {

using namespace server;

// 20 consoles and 10 queues under the brief pass (scripts/bench.sh --smoke),
// where each case runs once.
const int Consoles = bench::SmokeSize(500, 20);
const int Queues = bench::SmokeSize(1000, 10);

// A listening server with 500 operator consoles connected and logged on and
// the wallboard's 1,000 queues filled in.
struct TWallboardBench {
    TWallboardBench()
    {
        benchsupport::RaiseFileLimit();
        server.Listener().SetListenAddress("127.0.0.1");
        server.SetConnectionLimit(4000);
        server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
        server.OnConnectEvent = [this](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->LoginState = clfLoggedIn;
            connection->Connected = true;
            connection->ClientType = 4;
            std::scoped_lock guard(lock);
            out = connections.Add(std::move(connection));
            made.push_back(out);
        };
        if (!server.Listen(0)) throw std::runtime_error("server did not start");
        consoles = std::make_unique<benchsupport::TLoopbackBenchClients>(server.Listener().HostPort(), Consoles);
        for (;;) {
            server.MakeIdleClients();  // the peers have said nothing yet
            {
                std::scoped_lock guard(lock);
                if (made.size() >= static_cast<size_t>(Consoles)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        realtime.OperatorSubscribers = made;
        for (int q = 0; q < Queues; ++q) {
            auto item = std::make_unique<TRealtimeDeliveryItem>(1, 0);
            item->Reference = "QUE" + std::to_string(100000 + q);
            item->Counters.Waiting_Calls = q;
            item->Counters.Abandoned_Calls = q * 2;
            item->Counters.Agents_LoggedIn = 3;
            item->Counters.Agents_Available = 1;
            realtime.DeliveryLists[static_cast<size_t>(q % 3 == 0 ? 0 : q % 3 == 1 ? 4 : 5)]->Add(std::move(item));
        }
        admin = std::make_unique<TConfigAdministration>(server, configuration, [] { return nullptr; }, connections);
        admin->Realtime = &realtime;
    }
    ~TWallboardBench()
    {
        admin.reset();
        consoles.reset();
        server.StopListening();
    }

    void Broadcast()
    {
        realtime.Lock();
        admin->BroadcastOperatorWallboard();
        realtime.Unlock();
    }

    // Every console's connection is writing at once again (nothing left
    // from an earlier broadcast), so that none is refused the next.
    void WaitUntilIdle()
    {
        for (TICDClientConn* connection : made)
            while (connection->Node->OfflineStatus != common::cosInline) std::this_thread::yield();
    }

    TICDStaticDetails configuration;
    TICDRealtimeDetails realtime;
    TICDClientConnList connections;
    TICDServer server;
    std::mutex lock;
    std::vector<TICDClientConn*> made;
    std::unique_ptr<benchsupport::TLoopbackBenchClients> consoles;
    std::unique_ptr<TConfigAdministration> admin;
};

void BM_OperatorWallboard(benchmark::State& state)
{
    TWallboardBench bench;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread reader([&] { received = bench.consoles->ReceiveUntil(stop); });
    for (auto _ : state) bench.Broadcast();
    stop = true;
    reader.join();
    state.counters["bytes received"] = static_cast<double>(received.load());
}
BENCHMARK(BM_OperatorWallboard)->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OperatorWallboardDelivered(benchmark::State& state)
{
    TWallboardBench bench;
    // One broadcast first, for the bytes that one brings to all consoles.
    bench.WaitUntilIdle();
    bench.Broadcast();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> perBroadcast{0};
    std::thread reader([&] { perBroadcast = bench.consoles->ReceiveUntil(stop); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    reader.join();
    for (auto _ : state) {
        state.PauseTiming();
        bench.WaitUntilIdle();
        state.ResumeTiming();
        bench.Broadcast();
        bench.consoles->ReceiveBytes(perBroadcast.load());
    }
    state.counters["bytes per broadcast"] = static_cast<double>(perBroadcast.load());
}
BENCHMARK(BM_OperatorWallboardDelivered)->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
