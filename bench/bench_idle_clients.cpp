// What a client connection that never logs on costs the built server
// (obrantis, started on the demo rows with the demo PBX): the growth of the
// server's resident memory over 1,000 such connections to its client port,
// per connection. The clients' sockets live in the kernel, not in the figure.
//
// The connections come from one address, so "Max Connections Per Address"
// is raised to let them all in; at 1,000 they are as many as the server
// admits without logon, so the last of them is the one that makes sure the
// server has taken them all: its keep-alive is answered after the server has
// accepted the ones before it.
//
//   bench_idle_clients [--runs=N]
//
// Prints per run the server's resident size before and after, the bytes a
// connection added, and the machine during the run: its 1-minute load
// average at the end (load) and the share of all its CPUs' time the host
// gave to others (steal%; -1: not readable). BRENVO_BENCH_SMOKE set (scripts/bench.sh --smoke): one
// run. Other arguments (those every benchmark of scripts/bench.sh gets) are
// ignored. Exits 1 when the server does not start or a connection is refused.
#include "bench/BenchIterations.h"
#include "bench/BenchProcessStats.h"
#include "bench/LoopbackBenchClients.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct TFigures {
    long Before = 0, After = 0;
    int Connections = 0;
};

class TIdleRun : public server::testing::TServiceProcessFixture {
public:
    static constexpr int kConnections = 1000;

    void TestBody() override {}

    bool Run(TFigures& figures)
    {
        SetUp();
        bool ok = false;
        try {
            ok = Measure(figures);
        } catch (const std::exception& e) {
            ok = Fail(e.what());
        }
        TearDown();
        return ok;
    }

private:
    static bool Fail(const std::string& what)
    {
        std::fprintf(stderr, "bench_idle_clients: %s\n", what.c_str());
        return false;
    }

    // A keep-alive on a fresh connection, answered: the server has accepted
    // every connection made before it.
    static bool Answered(uint16_t port)
    {
        server::testing::TTestClient probe;
        return probe.Connect(port) && probe.Drain().has_value();
    }

    bool Measure(TFigures& figures)
    {
        const uint16_t clientPort = PrepareDemo(server::testing::kTrunkGatewayAndAgent);
        if (clientPort == 0) return Fail("the demo PBX or the demo rows cannot be prepared");
        const auto registry = folder_.Path() / "registry.reg";
        std::string text = ReadText(registry);
        const std::string manual = "\"Automatic Server Start\"=\"NO\"";
        const size_t at = text.find(manual);
        if (at == std::string::npos) return Fail("the fixture's registry has no automatic start setting");
        text.replace(at, manual.size(),
                     "\"Automatic Server Start\"=\"YES\"\n\"Max Connections Per Address\"=dword:" +
                         Hex(kConnections + 10));
        WriteText(registry, text);
        Launch();
        if (pid_ <= 0) return Fail("the server cannot be launched");
        if (!WaitForNotification("READY=1")) return Fail("the server did not become ready");
        server::testing::TPortClient port(server::testing::ConnectTo("127.0.0.1", port_));
        if (!port.WaitForStatus(server::ssRunning)) return Fail("the server's system did not start");
        // One connection first, so that what the first one alone makes (the
        // read thread's buffers) is not counted.
        if (!Answered(clientPort)) return Fail("the client port does not answer");
        figures.Before = bench::RssBytes(pid_);
        benchsupport::RaiseFileLimit();
        benchsupport::TLoopbackBenchClients idle(clientPort, kConnections - 1);
        if (!Answered(clientPort)) return Fail("the last connection is not answered");
        figures.After = bench::RssBytes(pid_);
        figures.Connections = kConnections;
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    if (bench::Smoke()) runs = 1;
    std::printf("%6s %12s %12s %12s %14s %6s %6s\n", "run", "connections", "rss.before", "rss.after", "bytes/conn",
                "load", "steal%");
    int failures = 0;
    for (int r = 1; r <= runs; ++r) {
        TFigures f;
        const bench::TMachineTicks machineAtStart = bench::MachineTicks();
        TIdleRun run;
        if (!run.Run(f)) {
            ++failures;
            continue;
        }
        const bench::TMachineFigures machine = bench::MachineFiguresSince(machineAtStart);
        std::printf("%6d %12d %12ld %12ld %14.0f %6.2f %6.1f\n", r, f.Connections, f.Before, f.After,
                    static_cast<double>(f.After - f.Before) / f.Connections, machine.Load, machine.StealPercent);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
