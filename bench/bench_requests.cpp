// The client requests: ready and not ready from 100 loopback agents, each
// posted to the router, whose events a second thread takes at once and
// applies to the device (answers per second); and one system message to
// 2,000 logged-on loopback clients (time of the call that queues them all).
// Under the brief pass (scripts/bench.sh --smoke) each runs once, with 10
// agents and 20 requests each, and 20 message recipients.
#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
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

std::string Record(uint16_t type, int32_t invokeId, const std::string& field)
{
    std::string out(20, '\0');
    common::PutUInt16(out, 0, type);
    common::PutUInt32(out, 4, static_cast<uint32_t>(invokeId));
    common::PutFixedText(out, 8, 10, field);
    return out;
}

// A server whose every connection is an agent logged on at a device of its
// own, with the client requests answering 12 and 13 through the router.
class TBenchServer {
public:
    TBenchServer() : thread_(nullptr, true, {}, {}, true), requests_(thread_, Server, *routing_.Env)
    {
        agent_.Agent_Unique_Ref = "AGT000001";
        Server.Listener().SetListenAddress("127.0.0.1");
        Server.SetConnectionLimit(4000);
        Server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
        Server.Configuration = thread_.StaticDetails.get();
        Server.OnConnectEvent = [this](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->LoginState = clfLoggedIn;
            connection->Connected = true;
            connection->Agent = &agent_;
            std::scoped_lock guard(lock_);
            connection->DeviceItem = routing_.Device(std::to_string(10000 + Connected.load()));
            out = thread_.RealtimeDetails->ClientConnections->Add(std::move(connection));
            ++Connected;
        };
        Server.OnRequestEvent = [this](uint16_t request, TICDClientConn* c, const TRequestData&, int32_t invokeId) {
            if (request == 12) requests_.ICDAgentReadyRequest(c, invokeId);
            if (request == 13) requests_.ICDAgentNotReadyRequest(c, invokeId, "NORSNCODE");
        };
        // The router: each event applied to its device as soon as it is posted.
        router_ = std::thread([this] {
            while (!stop_.load()) {
                auto event = routing_.Env->OfflineEvents().Pop();
                if (!event) {
                    std::this_thread::yield();
                    continue;
                }
                if (event->Device != nullptr) event->Device->AgentICDStatus = event->Status ? AG_READY : AG_NOT_READY;
            }
        });
        if (!Server.Listen(0)) throw std::runtime_error("server did not start");
    }
    ~TBenchServer()
    {
        Server.StopListening();
        stop_ = true;
        router_.join();
    }

    TICDServer Server;
    std::atomic<uint64_t> Connected{0};
    TClientRequests& Requests() { return requests_; }
    TICDClientConn* First() { return thread_.RealtimeDetails->ClientConnections->Items(0); }

private:
    testing::TRoutingFixture routing_;
    TICDMainServiceThread thread_;
    TClientRequests requests_;
    TICDAgentDetails agent_;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread router_;
};

void BM_ReadyNotReady(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    const int requests = bench::SmokeSize(200, 20);  // alternately ready and not ready
    TBenchServer server;
    benchsupport::TLoopbackBenchClients peers(server.Server.Listener().HostPort(), clients);
    // The peers have said nothing yet: their client objects are made when
    // asked for, as the connection report asks.
    while (server.Connected.load() < static_cast<uint64_t>(clients)) {
        server.Server.MakeIdleClients();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string burst;
    for (int i = 0; i < requests; ++i)
        burst += benchsupport::DwordFrame(Record(i % 2 == 0 ? 12 : 13, i + 1, ""));
    uint64_t answers = 0;
    for (auto _ : state) {
        const uint64_t batch = static_cast<uint64_t>(clients) * static_cast<uint64_t>(requests);
        peers.SendToEach(burst);
        peers.ReceiveBytes(batch * (4 + common::ConfirmationSize));
        answers += batch;
    }
    state.counters["answers/s"] = benchmark::Counter(static_cast<double>(answers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadyNotReady)->Arg(bench::SmokeSize(100, 10))->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SystemMessage(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    TBenchServer server;
    benchsupport::TLoopbackBenchClients peers(server.Server.Listener().HostPort(), clients);
    // The peers have said nothing yet: their client objects are made when
    // asked for, as the connection report asks.
    while (server.Connected.load() < static_cast<uint64_t>(clients)) {
        server.Server.MakeIdleClients();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.Server.LastUserMessageText = "hello";
    common::TUserMessageRequestHead head;
    head.Header = {common::crtUserMessage, common::rscRequest, 1};
    head.RecipientType = 1;
    head.SenderReference = "AGT000001";
    std::string record;
    common::AppendUserMessageRequestHead(record, head);
    // Every logged-on client is a recipient (no sender session is left out).
    TICDClientConn* requester = server.First();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool delivered = server.Requests().PostSystemMessage(requester, nullptr, record, 1);
        const auto end = std::chrono::steady_clock::now();
        if (!delivered) state.SkipWithError("nobody received the message");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_SystemMessage)->Arg(bench::SmokeSize(2000, 20))->UseManualTime()->Iterations(bench::FixedIterations(20))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
