// The operator wallboard broadcast.
//
//   BM_OperatorWallboard: the message over 1,000 queues (ICD, console and
//     service lists) built once and sent to 500 logged-on operator consoles
//     on loopback sockets, sends included (target: under 5 ms). The consoles
//     read everything that comes back on a thread of their own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

void BM_OperatorWallboard(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    constexpr int Consoles = 500;
    constexpr int Queues = 1000;
    TICDStaticDetails configuration;
    TICDRealtimeDetails realtime;
    TICDClientConnList connections;
    TICDServer server;
    std::mutex lock;
    std::vector<TICDClientConn*> made;
    server.Listener().SetListenAddress("127.0.0.1");
    server.SetConnectionLimit(4000);
    server.OnConnectEvent = [&](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
        auto connection = std::make_unique<TICDClientConn>(node);
        connection->LoginState = clfLoggedIn;
        connection->Connected = true;
        connection->ClientType = 4;
        std::scoped_lock guard(lock);
        out = connections.Add(std::move(connection));
        made.push_back(out);
    };
    if (!server.Listen(0)) {
        state.SkipWithError("server did not start");
        return;
    }
    {
        benchsupport::TLoopbackBenchClients consoles(server.Listener().HostPort(), Consoles);
        for (;;) {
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
        TConfigAdministration admin(server, configuration, [] { return nullptr; }, connections);
        admin.Realtime = &realtime;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> received{0};
        std::thread reader([&] { received = consoles.ReceiveUntil(stop); });
        for (auto _ : state) {
            realtime.Lock();
            admin.BroadcastOperatorWallboard();
            realtime.Unlock();
        }
        stop = true;
        reader.join();
        state.counters["bytes received"] = static_cast<double>(received.load());
    }
    server.StopListening();
}
BENCHMARK(BM_OperatorWallboard)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
