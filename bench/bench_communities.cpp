// The community filters of the change notices: IsCommunityAccessRights over a
// limited community of 100,000 items with tracing off, and one contact change
// to 2,000 logged-on clients on 127.0.0.1, until all have it (the time of the
// notice call alone as its own counter).
#include "bench/BenchCommunities.h"
#include "bench/LoopbackBenchClients.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/TCommunityDetail.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TPermissionGroup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server {
namespace {

constexpr int ItemCount = 100000;

using benchsupport::Reference;

// A limited community COM000001 of `items` queue items, group PRM000001.
void LimitedCommunity(TICDStaticDetails& config, int items)
{
    benchsupport::AddLimitedCommunity(config, "COM000001", "PRM000001", items);
}

void BM_IsCommunityAccessRights(benchmark::State& state)
{
    TICDStaticDetails config;
    LimitedCommunity(config, ItemCount);
    TICDServer server;
    server.Configuration = &config;
    TCommunityAccessRights rights(server, config);
    std::vector<std::string> probes;
    for (int i = 0; i < 1024; ++i) probes.push_back(Reference("QUE", (i * 7919) % (ItemCount + 1000)));
    const std::string group = "PRM000001", none;
    size_t n = 0;
    int64_t granted = 0;
    for (auto _ : state) granted += rights.IsCommunityAccessRights(group, 3, probes[n++ & 1023], none, none) ? 1 : 0;
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
    state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsCommunityAccessRights);

void BM_ContactChangeFanOut(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    TICDStaticDetails config;
    LimitedCommunity(config, 10);
    TICDAgentDetails agent;
    agent.Permission_Unique = "PRM000001";
    TICDClientConnList connections;
    std::mutex lock;
    std::vector<TICDClientConn*> made;
    TICDServer server;
    server.Configuration = &config;
    server.Listener().SetListenAddress("127.0.0.1");
    server.SetConnectionLimit(4000);
    server.OnConnectEvent = [&](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
        auto connection = std::make_unique<TICDClientConn>(node);
        connection->Connected = true;
        connection->LoginState = clfLoggedIn;
        connection->Agent = &agent;
        std::scoped_lock guard(lock);
        out = connections.Add(std::move(connection));
        made.push_back(out);
    };
    if (!server.Listen(0)) {
        state.SkipWithError("server did not start");
        return;
    }
    TConfigAdministration admin(server, config, [] { return nullptr; }, connections);
    TCommunityAccessRights rights(server, config);
    admin.IsCommunityContactAccessRights = [&rights](const std::string& g, const std::vector<std::string>* c,
                                                     bool grouped) {
        return rights.IsCommunityContactAccessRights(g, c, grouped);
    };
    const std::vector<std::string> readers{"COM000003", "COM000001"};
    {
        benchsupport::TLoopbackBenchClients peers(server.Listener().HostPort(), clients);
        for (;;) {
            {
                std::scoped_lock guard(lock);
                if (made.size() >= static_cast<size_t>(clients)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double seconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            admin.ICDEnumerateRecordChangeContactDetails("CNU000001", "", "CNU000001", 14, 1, 2, true, &readers);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            peers.ReceiveBytes(static_cast<uint64_t>(clients) * (4 + 19 + 18));
        }
        state.counters["notice_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    }
    server.StopListening();
    state.SetItemsProcessed(state.iterations() * clients);
}
BENCHMARK(BM_ContactChangeFanOut)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace server

BENCHMARK_MAIN();
