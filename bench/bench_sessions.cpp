// Client sessions: 2,000 operator logons over loopback against the routing
// engine with a recording CTI driver (each logon answered, its session set
// up and posted to the consoles already on), and one colleague post to
// 2,000 logged-on sessions.
#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/protocol/ClientRecords.h"

#include "bench/LoopbackBenchClients.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace server;

// 20 under the brief pass (scripts/bench.sh --smoke), where each case runs
// once.
const int kSessions = bench::SmokeSize(2000, 20);

// Extension and Name are used both to configure the agents and to fill in the logon records; the
// two sides match because they share these functions.
std::string Extension(int i) { return std::to_string(30000 + i); }
std::string Name(int i) { return "OPERATOR" + std::to_string(i); }

// A server with 2,000 operator agents configured and every extension known
// to the CTI driver.
struct TSessionsBench {
    // Listening comes last: the devices, the agents and the session wiring must all be in place
    // before the first client can connect.
    TSessionsBench()
    {
        routing.Initialize();
        std::vector<std::string> devices;
        for (int i = 0; i < kSessions; ++i) devices.push_back(Extension(i));
        routing.Driver->SetDeviceList(devices);
        TICDStaticDetails& config = *thread.StaticDetails;
        config.Security_Level = 1;
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = "CDU000001";
        community->Full_Access = 'Y';
        // The list takes ownership on the next line, so this pointer is kept to add the permission
        // group to the community afterwards.
        TCommunityDetail* c = community.get();
        config.CommunityDetailList->AddCommunity(std::move(community));
        auto group = std::make_unique<TPermissionGroup>();
        group->Permission_Unique = "PGFULL001";
        group->Community_Unique = "CDU000001";
        // The community gets a plain pointer and the configuration's list becomes the owner. This
        // has to come before the move, after which group is empty.
        c->PermissionGroups.AddGroup(group.get());
        config.PermissionGroupList->AddGroup(std::move(group));
        // Agent i pairs with session i: login name OPERATOR plus i and reference AGT plus 100000 +
        // i. All share one password and the one permission group made above.
        for (int i = 0; i < kSessions; ++i) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = "AGT" + std::to_string(100000 + i);
            agent->Login_Name = Name(i);
            agent->Login_Type = "CNSLA";
            agent->Password = "pw";
            agent->Permission_Unique = "PGFULL001";
            agent->Device_Options = "DCUSR";
            agent->DeviceOptionCode = 3;
            config.AgentList->AddAgent(std::move(agent));
        }
        server.Listener().SetListenAddress("127.0.0.1");
        server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
        wiring = std::make_unique<TClientSessionsWiring>(thread, server, *routing.Env, nullptr);
        // Port 0 lets the system choose a free port; the clients read it back through HostPort.
        if (!server.Listen(0)) throw std::runtime_error("listen failed");
    }
    ~TSessionsBench()
    {
        // No new connection may arrive while the list is being cleared. Both steps run here, in
        // the destructor body, while the wiring, server, thread and routing members still exist.
        server.StopListening();
        thread.RealtimeDetails->ClientConnections->ClearAll();
    }

    // Counts sessions whose logon is complete, not mere connections. The logon lock is taken
    // before the list lock, and the list stays locked while its items are read.
    int LoggedOn()
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        TICDClientConnList& list = *thread.RealtimeDetails->ClientConnections;
        list.Lock();
        int n = 0;
        for (int i = 0; i < list.Count(); ++i) n += list.Items(i)->LoginState == clfLoggedIn ? 1 : 0;
        list.Unlock();
        return n;
    }

    // The consoles read what they are sent meanwhile, as consoles do.
    void LogOnAll(benchsupport::TLoopbackBenchClients& clients)
    {
        // Each logon is also posted to the consoles already on. Without a reader their socket
        // buffers could fill up during the run.
        std::atomic<bool> stop{false};
        std::thread reader([&] { clients.ReceiveUntil(stop); });
        try {
            SendLogons(clients);
        } catch (...) {
            // The reader must be stopped and joined on this path too: it refers to the local stop
            // flag, and destroying a joinable thread would end the process. The error then goes on
            // to the caller.
            stop = true;
            reader.join();
            throw;
        }
        stop = true;
        reader.join();
    }

    void SendLogons(benchsupport::TLoopbackBenchClients& clients)
    {
        // All logons are sent without waiting for answers, so the server works through a backlog.
        // Client i logs on as operator i at its own extension, with invoke identifiers from 1.
        for (int i = 0; i < kSessions; ++i) {
            common::TClientLogonRecord r;
            r.InvokeId = i + 1;
            r.ClientType = 4;
            r.LoginName = Name(i);
            r.Password = "pw";
            r.Extension = Extension(i);
            r.ExtensionPhoneType = 1;
            std::string record;
            common::AppendClientLogon(record, r);
            clients.SendToOne(static_cast<size_t>(i), benchsupport::DwordFrame(record));
        }
        // Ten minutes for all logons together; past that an exception ends the run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (LoggedOn() < kSessions) {
            if (std::chrono::steady_clock::now() > end) throw std::runtime_error("logons stopped");
            // The wait looks once a millisecond, so the measured time can run over by about that
            // much. Each look also takes the logon lock, which a tighter loop would contend for
            // more.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    testing::TRoutingFixture routing;
    TICDMainServiceThread thread{nullptr, true, {}, {}, true};
    TICDServer server;
    // Declared last and so destroyed first, because it was built on the thread, the server and the
    // routing environment above.
    std::unique_ptr<TClientSessionsWiring> wiring;
};

void BM_OperatorLogons(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    for (auto _ : state) {
        // Configuring the server and connecting the clients are left out of the time, so it covers
        // the logons over connections already open.
        state.PauseTiming();
        auto bench = std::make_unique<TSessionsBench>();
        auto clients = std::make_unique<benchsupport::TLoopbackBenchClients>(bench->server.Listener().HostPort(),
                                                                             kSessions);
        state.ResumeTiming();
        bench->LogOnAll(*clients);
        state.PauseTiming();
        // The clients close before the server goes, and both are taken down outside the timing.
        clients.reset();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["logons"] = kSessions;
}
BENCHMARK(BM_OperatorLogons)->Unit(benchmark::kMillisecond)->Iterations(bench::FixedIterations(1))->UseRealTime();

void BM_ColleaguePostTo2000(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    TSessionsBench bench;
    benchsupport::TLoopbackBenchClients clients(bench.server.Listener().HostPort(), kSessions);
    bench.LogOnAll(clients);
    TICDClientConnList& list = *bench.thread.RealtimeDetails->ClientConnections;
    list.Lock();
    // Fetched under the list lock but used after it is released; the clients stay connected until
    // the benchmark returns.
    TICDClientConn* subject = list.Items(0);
    list.Unlock();
    std::atomic<bool> stop{false};
    // LogOnAll has stopped its own reader by now, so the posts below need a new one.
    std::thread reader([&] { clients.ReceiveUntil(stop); });
    bool available = false;
    for (auto _ : state) {
        // Alternates from true on the first post, so each post reports a change from the one
        // before.
        available = !available;
        // The time is that of this call; the consoles' receipt is not waited for.
        bench.wiring->Sessions().ICDPostAgentColleagueAvailableInfo(subject, available);
    }
    stop = true;
    reader.join();
    // The subject is not counted among its own colleagues: 2,000 sessions give 1,999 recipients.
    state.counters["recipients"] = kSessions - 1;
}
BENCHMARK(BM_ColleaguePostTo2000)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
