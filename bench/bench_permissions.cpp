// The permission check and the event fan-out of the client protocol server:
// IsCommunityItem over a community of 100,000 items with tracing off, and
// one colleague record sent to every client of the general information
// broadcast list, 2,000 clients on 127.0.0.1, until all have it (the time
// of the fan-out call alone as its own counter). Under the brief pass
// (scripts/bench.sh --smoke) 1,000 items and 20 clients, one iteration a
// case.
#include "bench/BenchCommunities.h"
#include "bench/LoopbackBenchClients.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/AgentRecords.h"

#include "bench/BenchIterations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server {
namespace {

// A tenth under scripts/bench.sh --smoke (a sanitized tree).
const int ItemCount = bench::SmokeSize(100000, 1000);

using benchsupport::Reference;

void BM_IsCommunityItem(benchmark::State& state)
{
    TICDStaticDetails config;
    benchsupport::AddLimitedCommunity(config, "CDU000001", "PGU000001", ItemCount);
    TICDServer server;
    server.Configuration = &config;
    std::vector<std::string> probes;
    for (int i = 0; i < 1024; ++i) probes.push_back(Reference("QUE", (i * 7919) % (ItemCount + 1000)));
    const std::string group_ = "PGU000001", type = "QUE";
    size_t n = 0;
    int64_t granted = 0;
    for (auto _ : state) {
        granted += server.IsCommunityItem(group_, type, probes[n++ & 1023]) ? 1 : 0;
    }
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
    state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsCommunityItem)->Apply(bench::OnceWhenSmoke);

void BM_ColleagueFanOut(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    TICDRealtimeDetails realtime;
    std::mutex lock;
    std::vector<std::unique_ptr<TICDClientConn>> connections;
    TICDServer server;
    server.RealtimeDetails = &realtime;
    server.Listener().SetListenAddress("127.0.0.1");
    server.SetConnectionLimit(4000);
    server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
    server.OnConnectEvent = [&](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
        auto connection = std::make_unique<TICDClientConn>(node);
        connection->Connected = true;
        out = connection.get();
        std::scoped_lock guard(lock);
        connections.push_back(std::move(connection));
    };
    if (!server.Listen(0)) {
        state.SkipWithError("server did not start");
        return;
    }
    {
        benchsupport::TLoopbackBenchClients peers(server.Listener().HostPort(), clients);
        for (;;) {
            server.MakeIdleClients();  // the peers have said nothing yet
            {
                std::scoped_lock guard(lock);
                if (connections.size() >= static_cast<size_t>(clients)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const auto& c : connections) realtime.InformationSubscribers.push_back(c.get());
        TICDClientConn colleague(nullptr);
        double fanOutSeconds = 0;
        for (auto _ : state) {
            std::string record;
            const auto start = std::chrono::steady_clock::now();
            server.BuildColleagueAvailabilityRecord(&colleague, true, record);
            server.SendGeneralInformationServerBroadcast(record.data(), static_cast<uint32_t>(record.size()));
            fanOutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            peers.ReceiveBytes(static_cast<uint64_t>(clients) * (4 + common::ColleagueRecordSize));
        }
        // The fan-out call alone (build and queued sends), per record.
        state.counters["fanout_ms"] = 1000.0 * fanOutSeconds / static_cast<double>(state.iterations());
        realtime.InformationSubscribers.clear();
    }
    server.StopListening();
    state.SetItemsProcessed(state.iterations() * clients);
}
BENCHMARK(BM_ColleagueFanOut)->Arg(bench::SmokeSize(2000, 20))->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace server

BENCHMARK_MAIN();
