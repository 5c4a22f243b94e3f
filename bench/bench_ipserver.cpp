// Messages per second through the raw-socket server for 64-byte frames, with
// 1, 100 and 1,000 clients on loopback, and the resident memory of an idle
// connection. Each client sends its frames in one write; the server cuts
// them, hands each to its read event on the read thread and, for the echo
// case, sends it back to its client with SendM.
#include "bench/BenchIterations.h"
#include "common/TGenericIPServer.h"

#include "bench/LoopbackBenchClients.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t PayloadSize = 64;
constexpr uint32_t FrameSize = PayloadSize + 4;

long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The server under test: listens on 127.0.0.1 with 4-byte length framing,
// counts every message and, when Echo is set, sends it back.
class TBenchServer {
public:
    explicit TBenchServer(bool Echo)
    {
        Server.SetListenAddress("127.0.0.1");
        Server.SetReadMessageFormatType(common::mftDWORD);
        Server.SetWriteMessageFormatType(common::mftDWORD);
        Server.OnClientConnInfoEvent = [this](common::TGenericIPServer*, common::TConnectionNode*, common::TConnInfo info) {
            if (info == common::ciConnected) ++Connected;
        };
        Server.OnReadEvent = [this, Echo](common::TGenericIPServer* server, common::TConnectionNode* node, uint32_t size,
                                          const void* data) {
            if (Echo) server->SendM(node, data, size);
            if (++Received >= Target.load(std::memory_order_relaxed)) {
                std::scoped_lock lock(Lock);
                Done.notify_all();
            }
        };
        if (!Server.Connect(0)) throw std::runtime_error("server did not start");
    }

    void WaitReceived(uint64_t Count)
    {
        std::unique_lock lock(Lock);
        Done.wait(lock, [&] { return Received.load() >= Count; });
    }

    common::TGenericIPServer Server;
    std::atomic<uint64_t> Connected{0};
    std::atomic<uint64_t> Received{0};
    std::atomic<uint64_t> Target{UINT64_MAX};
    std::mutex Lock;
    std::condition_variable Done;
};

// Every client sends Frames frames of the payload size in one write.
void SendBurst(benchsupport::TLoopbackBenchClients& Peers, int Frames)
{
    const std::string frame = benchsupport::DwordFrame(std::string(PayloadSize, 'p'));
    std::string burst;
    for (int i = 0; i < Frames; ++i) burst += frame;
    Peers.SendToEach(burst);
}

// Frames each client sends per iteration, so that an iteration carries
// about 10,000 messages whatever the number of clients.
int FramesPerClient(int Clients) { return Clients >= 1000 ? 10 : Clients >= 100 ? 100 : 10000; }

void WaitConnected(TBenchServer& Server, uint64_t Count)
{
    while (Server.Connected.load() < Count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Client to server: every frame is cut and delivered to the read event.
void BM_ServerReceive(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    const int frames = FramesPerClient(clients);
    TBenchServer server(false);
    benchsupport::TLoopbackBenchClients peers(server.Server.HostPort(), clients);
    WaitConnected(server, static_cast<uint64_t>(clients));
    uint64_t expected = 0;
    for (auto _ : state) {
        expected += static_cast<uint64_t>(clients) * frames;
        server.Target = expected;
        SendBurst(peers, frames);
        server.WaitReceived(expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerReceive)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Client to server and back: every frame is delivered and sent back with
// SendM to the connection it came from.
void BM_ServerEcho(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    const int frames = FramesPerClient(clients);
    TBenchServer server(true);
    benchsupport::TLoopbackBenchClients peers(server.Server.HostPort(), clients);
    WaitConnected(server, static_cast<uint64_t>(clients));
    uint64_t messages = 0;
    for (auto _ : state) {
        const uint64_t batch = static_cast<uint64_t>(clients) * frames;
        SendBurst(peers, frames);
        peers.ReceiveBytes(batch * FrameSize);
        messages += batch;
    }
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerEcho)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident memory that idle connections add to the server's process, per
// connection (the clients' sockets live in the kernel, not in this figure).
void BM_IdleConnectionMemory(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    double perConnection = 0;
    for (auto _ : state) {
        TBenchServer server(false);
        const long before = ResidentBytes();
        {
            benchsupport::TLoopbackBenchClients peers(server.Server.HostPort(), clients);
            WaitConnected(server, static_cast<uint64_t>(clients));
            // Let every connection take its first write event and settle.
            bool settled = false;
            while (!settled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::scoped_lock lock(server.Server.ListLock);
                settled = true;
                for (auto* node = server.Server.ActiveConnections.First(); node != nullptr;
                     node = common::TConnectionList::After(node))
                    if (node->OfflineStatus != common::cosInline) settled = false;
            }
            perConnection = static_cast<double>(ResidentBytes() - before) / clients;
        }
    }
    state.counters["bytes/conn"] = perConnection;
}
BENCHMARK(BM_IdleConnectionMemory)->Arg(1000)->Arg(5000)->Iterations(bench::FixedIterations(1))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
