// The community filters of the change notices: IsCommunityAccessRights over a
// limited community of 100,000 items with tracing off; one contact change to
// 2,000 logged-on clients on 127.0.0.1, and one configuration record change
// to 2,000 of which half may not read the record, each until every
// recipient has it (the time of the notice call alone as its own counter).
// Under the brief pass (scripts/bench.sh --smoke) 1,000 items and 20
// clients, one iteration a case.
#include "bench/BenchCommunities.h"
#include "bench/LoopbackBenchClients.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDStaticDetails.h"

#include "bench/BenchIterations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server {
namespace {

// Sizes the community and also bounds the probe numbers below, so the share of probes past the
// last item follows it.
const int ItemCount = bench::SmokeSize(100000, 1000);

using benchsupport::Reference;

// A limited community COM000001 of `items` queue items, group PRM000001.
void LimitedCommunity(TICDStaticDetails& config, int items)
{
    benchsupport::AddLimitedCommunity(config, "COM000001", "PRM000001", items);
}

// One iteration is one rights check. The community, the server and the probe strings are all built
// before the loop, so their cost stays out of the rate.
void BM_IsCommunityAccessRights(benchmark::State& state)
{
    // The server and the rights object are given this configuration by pointer and reference, so
    // it is declared first and destroyed last.
    TICDStaticDetails config;
    LimitedCommunity(config, ItemCount);
    TICDServer server;
    server.Configuration = &config;
    TCommunityAccessRights rights(server, config);
    std::vector<std::string> probes;
    // Spreads 1,024 distinct queue numbers over 0 to ItemCount + 999. In the full run i = 1 gives
    // 7919 and i = 13 gives 102947 % 101000 = 1947; about 1% of the numbers lie past the item
    // count. In the brief pass the modulus is 2,000, so about half do. The strings are made ahead
    // so that formatting them is not timed.
    for (int i = 0; i < 1024; ++i) probes.push_back(Reference("QUE", (i * 7919) % (ItemCount + 1000)));
    const std::string group = "PRM000001", none;
    size_t n = 0;
    int64_t granted = 0;
    // The mask works as a modulo because there are 1,024 probes, a power of two: after index 1023
    // comes 1024 & 1023 = 0. Changing the probe count means changing the mask. Summing the answers
    // and handing the sum to DoNotOptimize keeps the calls from being dropped.
    for (auto _ : state) granted += rights.IsCommunityAccessRights(group, 3, probes[n++ & 1023], none, none) ? 1 : 0;
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
    state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsCommunityAccessRights)->Apply(bench::OnceWhenSmoke);

// One iteration sends a single contact change and then reads until the bytes for all clients have
// arrived. Connecting the clients happens before the loop and is not timed.
void BM_ContactChangeFanOut(benchmark::State& state)
{
    // Both ends of each connection are open on this machine at once, so 2,000 clients need some
    // 4,000 sockets besides the listener.
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    TICDStaticDetails config;
    // Ten items only: the cost here should grow with the clients, not with the community.
    LimitedCommunity(config, 10);
    TICDAgentDetails agent;
    agent.Permission_Unique = "PRM000001";
    TICDClientConnList connections;
    // Taken by the connect handler while it adds a connection and by the wait loop while it reads
    // the count.
    std::mutex lock;
    // Plain pointers for counting; the connection list takes the ownership.
    std::vector<TICDClientConn*> made;
    // Declared after all that its connect handler captures by reference. Locals are destroyed in
    // reverse order, so the server goes first, on the early return too.
    TICDServer server;
    server.Configuration = &config;
    server.Listener().SetListenAddress("127.0.0.1");
    server.SetConnectionLimit(4000);
    server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
    server.OnConnectEvent = [&](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
        auto connection = std::make_unique<TICDClientConn>(node);
        connection->Connected = true;
        // Set directly, so that a connection counts as logged on without a login exchange.
        connection->LoginState = clfLoggedIn;
        // All connections share one agent, and with it the group PRM000001; the agent must outlive
        // them.
        connection->Agent = &agent;
        std::scoped_lock guard(lock);
        out = connections.Add(std::move(connection));
        made.push_back(out);
    };
    // Port 0 lets the system pick a free port; HostPort() gives the peers the chosen one.
    if (!server.Listen(0)) {
        state.SkipWithError("server did not start");
        return;
    }
    TConfigAdministration admin(server, config, [] { return nullptr; }, connections);
    TCommunityAccessRights rights(server, config);
    // Routes the administration's contact rights question to the real rights check, so the
    // measured notice call includes that filter.
    admin.IsCommunityContactAccessRights = [&rights](const std::string& g, const std::vector<std::string>* c,
                                                     bool grouped) {
        return rights.IsCommunityContactAccessRights(g, c, grouped);
    };
    // The agents' community comes second, after one that does not match. The byte count awaited
    // below relies on every client being granted.
    const std::vector<std::string> readers{"COM000003", "COM000001"};
    {
        // The enclosing block closes the peers before StopListening is called, while the
        // connection list still exists.
        benchsupport::TLoopbackBenchClients peers(server.Listener().HostPort(), clients);
        for (;;) {
            // Stays outside the guarded block: a connect handler run from inside this call takes
            // the same lock, and a std::mutex cannot be taken twice by one thread.
            server.MakeIdleClients();  // the peers have said nothing yet
            {
                std::scoped_lock guard(lock);
                if (made.size() >= static_cast<size_t>(clients)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double seconds = 0;
        for (auto _ : state) {
            // Only the notice call lies between the two clock readings. The iteration's own time
            // also includes the delivery awaited afterwards.
            const auto start = std::chrono::steady_clock::now();
            admin.ICDEnumerateRecordChangeContactDetails("CNU000001", "", "CNU000001", 14, 1, 2, true, &readers);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The total over all clients, 41 bytes each: 82,000 for 2,000 clients, 820 for 20. It
            // must match what the notice sends, since a smaller figure would leave bytes behind
            // for the next iteration to count.
            peers.ReceiveBytes(static_cast<uint64_t>(clients) * (4 + 19 + 18));
        }
        // The mean per notice: 0.5 s over 100 iterations gives 5 ms.
        state.counters["notice_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    }
    server.StopListening();
    state.SetItemsProcessed(state.iterations() * clients);
}
// Wall time is used because waiting for delivery hardly shows in this thread's CPU time.
BENCHMARK(BM_ContactChangeFanOut)->Arg(bench::SmokeSize(2000, 20))->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

// Logged-on clients over loopback: connection i uses the agent that `agentOf`
// names for it.
class TLoggedOnClients {
public:
    // Installs the connect handler but does not listen yet; Start does that, and its result has to
    // be checked before peers connect. The configuration is kept by pointer and must outlive this
    // object.
    TLoggedOnClients(TICDStaticDetails& config, const std::function<TICDAgentDetails*(size_t)>& agentOf)
    {
        server.Configuration = &config;
        server.Listener().SetListenAddress("127.0.0.1");
        server.SetConnectionLimit(4000);
        server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
        // Copies agentOf, because the handler runs long after the constructor's reference
        // parameter may be gone.
        server.OnConnectEvent = [this, agentOf](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->Connected = true;
            connection->LoginState = clfLoggedIn;
            std::scoped_lock guard(lock);
            // Read under the lock and before the push_back, so connections are numbered 0, 1, 2
            // and so on without gaps or repeats, in the order they are made.
            connection->Agent = agentOf(made.size());
            out = connections.Add(std::move(connection));
            made.push_back(out);
        };
    }
    // Runs before the members are destroyed, so the server stops while the lists and the lock its
    // handler uses still exist.
    ~TLoggedOnClients() { server.StopListening(); }
    bool Start() { return server.Listen(0); }
    // Returns once at least `count` connections exist. The lock is released before the sleep, so
    // the handler can add more meanwhile.
    void WaitFor(size_t count)
    {
        for (;;) {
            server.MakeIdleClients();  // the peers have said nothing yet
            {
                std::scoped_lock guard(lock);
                if (made.size() >= count) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Owns the connections; `made` points to the same objects in the order of their numbers. The
    // server is the last member and so is destroyed first.
    TICDClientConnList connections;
    std::mutex lock;
    std::vector<TICDClientConn*> made;
    TICDServer server;
};

// One change of queue QUE000000 to 2,000 clients: half of them use a group of
// a full-access community, half one of a limited community whose item for the
// queue may not be read, so half the walk is filtered out.
void BM_RecordChangeFanOut(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    TICDStaticDetails config;
    LimitedCommunity(config, 10);
    {
        auto full = std::make_unique<TCommunityDetail>();
        full->Community_Unique = "COM000002";
        full->Full_Access = 'Y';
        config.CommunityDetailList->AddCommunity(std::move(full));
        // Links the agents to the community: an agent names its group and the group names
        // COM000002, which has full access.
        auto group = std::make_unique<TPermissionGroup>();
        group->Permission_Unique = "PRM000002";
        group->Community_Unique = "COM000002";
        config.PermissionGroupList->AddGroup(std::move(group));
    }
    TICDAgentDetails limited, full;
    limited.Permission_Unique = "PRM000001";
    full.Permission_Unique = "PRM000002";
    // Even numbers get full access, odd ones the limited group: 1,000 each of 2,000. Keep the
    // client count even, since 21 clients would hold 11 with full access while clients / 2 expects
    // 10.
    TLoggedOnClients on(config, [&](size_t i) { return i % 2 ? &limited : &full; });
    if (!on.Start()) {
        state.SkipWithError("server did not start");
        return;
    }
    TConfigAdministration admin(on.server, config, [] { return nullptr; }, on.connections);
    TCommunityAccessRights rights(on.server, config);
    admin.IsCommunityAccessRights = [&rights](const std::string& g, uint16_t type, const std::string& p,
                                              const std::string& s, const std::string& t) {
        return rights.IsCommunityAccessRights(g, type, p, s, t);
    };
    const std::string primary = Reference("QUE", 0);
    // Measures the record by encoding one with the same values as the broadcast below, so the
    // awaited byte count follows the encoding. Change both calls together.
    const size_t recordSize = EncodeRecordChange(RecordChangeOf(primary, "", "", ICDCTE_QUEUE, 1, ICDDS_AMEND)).size();
    {
        benchsupport::TLoopbackBenchClients peers(on.server.Listener().HostPort(), clients);
        on.WaitFor(static_cast<size_t>(clients));
        double seconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            admin.BroadcastRecordChange(primary, "", ICDCTE_QUEUE, 1, ICDDS_AMEND);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Only the half with full access is counted: 1,000 records for 2,000 clients.
            peers.ReceiveBytes(static_cast<uint64_t>(clients / 2) * (4 + recordSize));
        }
        state.counters["notice_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    }
    // The expected number, worked out from the client count and not measured.
    state.counters["recipients"] = clients / 2;
}
BENCHMARK(BM_RecordChangeFanOut)->Arg(bench::SmokeSize(2000, 20))->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace server

BENCHMARK_MAIN();
