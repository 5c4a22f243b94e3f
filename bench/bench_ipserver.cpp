// Messages per second through the raw-socket server for 64-byte frames, with
// 1, 100 and 1,000 clients on loopback, and the memory of an idle
// connection. Each client sends its frames in one write; the server cuts
// them, hands each to its read event on the read thread and, for the echo
// case, sends it back to its client with SendM. Under the brief pass
// (scripts/bench.sh --smoke) each case runs once, with a hundredth of the
// messages and a twentieth of the idle connections.
#include "bench/BenchIterations.h"
#include "common/TGenericIPServer.h"

#include "bench/LoopbackBenchClients.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Heap bytes in use, small blocks and mapped ones.
size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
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
// about 10,000 messages whatever the number of clients (about 100 under the
// brief pass).
int FramesPerClient(int Clients)
{
    const int frames = Clients >= 1000 ? 10 : Clients >= 100 ? 100 : 10000;
    return bench::SmokeSize(frames, std::max(1, frames / 100));
}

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
BENCHMARK(BM_ServerReceive)->Arg(1)->Arg(100)->Arg(1000)->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_ServerEcho)->Arg(1)->Arg(100)->Arg(1000)->Apply(bench::OnceWhenSmoke)->UseRealTime()->Unit(benchmark::kMillisecond);

// Memory that idle connections add to the server's process, per
// connection: resident memory, and the heap bytes in use (glibc's count over
// every arena: freed memory that the allocator keeps shows in the first, not
// in the second). The clients' sockets live in the kernel, not in these
// figures. Argument 2 is 1 for connections that were sent a burst of 100
// small messages first and then stayed quiet for longer than the server's
// sweep of unused send buffers (a console after its logon), 0 for
// connections that never carried anything.
void BM_IdleConnectionMemory(benchmark::State& state)
{
    benchsupport::RaiseFileLimit();
    const int clients = static_cast<int>(state.range(0));
    const bool traffic = state.range(1) != 0;
    constexpr int BurstMessages = 100;
    double residentPerConnection = 0, heapPerConnection = 0;
    const auto settle = [](TBenchServer& server) {
        // Every connection has taken its first write event, or its flush has
        // ended.
        bool settled = false;
        while (!settled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::scoped_lock lock(server.Server.ListLock);
            settled = true;
            for (auto* node = server.Server.ActiveConnections.First(); node != nullptr;
                 node = common::TConnectionList::After(node))
                if (node->OfflineStatus != common::cosInline) settled = false;
        }
    };
    for (auto _ : state) {
        TBenchServer server(false);
        const long before = ResidentBytes();
        const size_t heapBefore = HeapInUse();
        {
            benchsupport::TLoopbackBenchClients peers(server.Server.HostPort(), clients);
            WaitConnected(server, static_cast<uint64_t>(clients));
            settle(server);
            if (traffic) {
                const std::string payload(PayloadSize, 's');
                std::vector<common::TConnectionNode*> nodes;
                {
                    std::scoped_lock lock(server.Server.ListLock);
                    for (auto* node = server.Server.ActiveConnections.First(); node != nullptr;
                         node = common::TConnectionList::After(node))
                        nodes.push_back(node);
                }
                for (int i = 0; i < BurstMessages; ++i)
                    for (auto* node : nodes) server.Server.SendM(node, payload.data(), PayloadSize);
                peers.ReceiveBytes(static_cast<uint64_t>(clients) * BurstMessages * FrameSize);
                settle(server);
                // Quiet for longer than two sweeps of unused send buffers.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            }
            residentPerConnection = static_cast<double>(ResidentBytes() - before) / clients;
            heapPerConnection = (static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore)) / clients;
        }
    }
    state.counters["bytes/conn"] = residentPerConnection;
    state.counters["heap/conn"] = heapPerConnection;
}
BENCHMARK(BM_IdleConnectionMemory)
    ->Args({bench::SmokeSize(1000, 50), 0})
    ->Args({bench::SmokeSize(5000, 250), 0})
    ->Args({bench::SmokeSize(1000, 50), 1})
    ->Args({bench::SmokeSize(5000, 250), 1})
    ->ArgNames({"clients", "traffic"})
    ->Iterations(bench::FixedIterations(1))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
