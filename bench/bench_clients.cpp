// The client protocol server: records walked, checked and dispatched per
// second on one core (mixed types, no sockets), and request/answer pairs per
// second over loopback with 1, 100 and 2,000 clients, the handler
// confirming each request. Under the brief pass (scripts/bench.sh --smoke)
// each case runs once, with a hundredth of the requests.
#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/model/TICDClientConn.h"
#include "common/protocol/CallRequestRecords.h"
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

std::string Record(uint16_t type, int32_t invokeId, size_t size)
{
    std::string out;
    common::AppendRecordHeader(out, {type, common::rscRequest, static_cast<uint32_t>(invokeId)});
    out.resize(size, '\0');
    return out;
}

// One message of mixed records: fixed ones of several kinds, a data packet,
// a call make and an extended call make.
std::string MixedMessage(int& records)
{
    std::string message;
    records = 0;
    for (int i = 0; i < 8; ++i) {
        message += Record(12, i, 20);   // agent ready
        message += Record(16, i, 20);   // complete call
        message += Record(95, i, 132);  // route call, no kind
        std::string packet = Record(94, i, 72 + 16);
        common::PutUInt32(packet, 68, 16);
        message += packet;
        common::TMakeCallRequest make;
        make.Header = {513, common::rscRequest, static_cast<uint32_t>(i)};
        make.PD = std::string(40, 'p');
        common::AppendCallMake(message, make);
        make.Header.RecordType = 515;
        make.Device = "2001";
        common::AppendCallMakeEx(message, make);
        records += 6;
    }
    return message;
}

void BM_WalkAndDispatch(benchmark::State& state)
{
    TICDServer server;
    TRequestDispatcher dispatcher(server);
    uint64_t handled = 0;
    for (uint16_t request : {12, 16, 95, 94, 513, 515})
        dispatcher.SetHandler(request, [&server, &handled](TICDClientConn* c, int32_t, const TRequestData&) {
            ++handled;
            server.ClearPendingRequest(c);
        });
    server.OnRequestEvent = [&dispatcher](uint16_t request, TICDClientConn* c, const TRequestData& data,
                                          int32_t invokeId) { dispatcher.CRNEvt(request, c, data, invokeId); };
    TICDClientConn connection(nullptr);
    connection.LoginState = clfLoggedIn;
    // An application: the one client type the rights let send every record
    // of the mix (a data call make needs an application, a gateway or a
    // registered service).
    connection.ClientType = 3;
    int records = 0;
    const std::string message = MixedMessage(records);
    uint64_t walked = 0;
    for (auto _ : state) {
        server.WalkMessage(&connection, message);
        walked += static_cast<uint64_t>(records);
    }
    if (handled != walked) state.SkipWithError("not every record was dispatched");
    state.SetItemsProcessed(static_cast<int64_t>(walked));
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(walked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkAndDispatch)->Apply(bench::OnceWhenSmoke);

// The server with its dispatcher: every connection is logged in at once,
// every agent-ready request is confirmed.
class TBenchServer {
public:
    TBenchServer() : dispatcher_(Server)
    {
        Server.Listener().SetListenAddress("127.0.0.1");
        Server.SetConnectionLimit(4000);
        Server.SetMaxConnectionsPerAddress(0);  // every bench client comes from 127.0.0.1
        Server.OnConnectEvent = [this](TICDServer&, common::TConnectionNode* node, TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->LoginState = clfLoggedIn;
            connection->Connected = true;
            out = connection.get();
            std::scoped_lock guard(lock_);
            connections_.push_back(std::move(connection));
            ++Connected;
        };
        Server.OnRequestEvent = [this](uint16_t request, TICDClientConn* c, const TRequestData& data,
                                       int32_t invokeId) { dispatcher_.CRNEvt(request, c, data, invokeId); };
        dispatcher_.SetHandler(12, [this](TICDClientConn* c, int32_t invokeId, const TRequestData&) {
            Server.ConfirmRequest(c, invokeId);
        });
        if (!Server.Listen(0)) throw std::runtime_error("server did not start");
    }
    ~TBenchServer() { Server.StopListening(); }

    TICDServer Server;
    std::atomic<uint64_t> Connected{0};

private:
    TRequestDispatcher dispatcher_;
    std::mutex lock_;
    std::vector<std::unique_ptr<TICDClientConn>> connections_;
};

// Every client sends `Requests` agent-ready requests, one frame each.
void SendRequests(benchsupport::TLoopbackBenchClients& Peers, int Requests)
{
    std::string burst;
    for (int i = 0; i < Requests; ++i) burst += benchsupport::DwordFrame(Record(12, i + 1, 20));
    Peers.SendToEach(burst);
}

void BM_RequestAnswer(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    const int requests = bench::SmokeSize(clients >= 1000 ? 5 : clients >= 100 ? 100 : 10000, clients >= 100 ? 1 : 100);
    TBenchServer server;
    benchsupport::TLoopbackBenchClients peers(server.Server.Listener().HostPort(), clients);
    // The peers have said nothing yet: their client objects are made when
    // asked for, as the connection report asks.
    while (server.Connected.load() < static_cast<uint64_t>(clients)) {
        server.Server.MakeIdleClients();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t pairs = 0;
    for (auto _ : state) {
        const uint64_t batch = static_cast<uint64_t>(clients) * static_cast<uint64_t>(requests);
        SendRequests(peers, requests);
        peers.ReceiveBytes(batch * (4 + common::ConfirmationSize));
        pairs += batch;
    }
    state.SetItemsProcessed(static_cast<int64_t>(pairs));
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestAnswer)->Arg(1)->Arg(100)->Arg(2000)->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
