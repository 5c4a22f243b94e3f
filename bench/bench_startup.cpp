// The server's start-up as a site sees it: the built server (obrantis) on a
// generated configuration database of 10,000 agents, 1,000 queues, 20,000
// devices and 100,000 contact item rows (the configuration load bench's
// configuration), with the demo PBX (ctisimd) holding every one of those
// devices, so that the server monitors them as it starts, as at a site
// ("Full CT Logging Mode" on: the start-up waits until every device of the
// PBX is monitored).
// "Automatic Server Start" is on, as at a site.
//
// Prints, from the process's start: the time to READY=1 (the service is up),
// to the system running (the service port's status), and to the first client
// logon answered over the client port; the server's CPU time (all threads)
// and its busiest thread's at that moment; its resident size; the devices
// monitored at the PBX then. Exits 1 when the server does not start, the
// logon is refused or the PBX did not get every device monitored.
//
//   bench_startup [--runs=N]
//
// BRENVO_BENCH_SMOKE set (scripts/bench.sh --smoke): a tenth of the sizes,
// one run. Other arguments (those every benchmark of scripts/bench.sh gets)
// are ignored.
#include "bench/BenchProcessStats.h"
#include "Server/Source/database/testing/TConfigFixture.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "bench/BenchIterations.h"
#include "common/protocol/ClientRecords.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

using bench::StatCpuSeconds;

double BusiestThreadSeconds(pid_t pid)
{
    double busiest = 0;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        busiest = std::max(busiest, StatCpuSeconds(e.path() / "stat"));
    return busiest;
}

using bench::RssMiB;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TFigures {
    double Ready = 0, Running = 0, Logon = 0, Cpu = 0, Busiest = 0, Rss = 0;
    size_t Monitored = 0;
};

class TStartupRun : public server::testing::TServiceProcessFixture {
public:
    void TestBody() override {}

    // One start of a fresh server on a fresh folder; false (with the reason
    // on standard error) when it fails.
    bool Run(TFigures& figures)
    {
        SetUp();
        const bool ok = Start(figures);
        TearDown();
        return ok;
    }

private:
    bool Fail(const std::string& what)
    {
        std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
        return false;
    }

    bool Start(TFigures& figures)
    {
        const int scale = bench::Smoke() ? 10 : 1;
        server::testing::TGeneratedSize size;
        size.Agents = 10000 / scale;
        size.Queues = 1000 / scale;
        size.Devices = 20000 / scale;
        size.ContactRows = 100000 / scale;
        size.FirstNumber = 1001;  // clear of the demo rows' keys
        // The configuration goes in first: the demo setup then adds its own
        // rows only where their keys are free, and the tables it needs.
        try {
            server::TICDDatabases databases;
            common::testing::FillSQLite(*databases.StaticDatabase, (folder_.Path() / "config.db").string());
            databases.StaticDatabase->Disabled = false;
            if (databases.ConnectStaticDatabase() != 0) return Fail("the configuration database cannot be made");
            common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(server::icddtStatic);
            server::testing::CreateConfigurationSchema(c);
            server::testing::GenerateConfiguration(c, size);
            // What the generated rows leave out and a site has: the queues'
            // distribution and media and where their out-of-hours calls go
            // (the start-up check asks for them), the devices' type (users'
            // phones, which the server monitors), and the agents' login type
            // and rights (the demo's permission group, which the demo setup
            // adds).
            server::testing::Execute(c, "update Main_Device_Group_List set Device_Type = 'USER'");
            server::testing::Execute(c, "update Agent_Details set Login_Type = 'AGT', Permission_Unique = 'PGR000101'");
            server::testing::Execute(c, "update Queue_Details set Distribution_Type = 'L', Priority_Routing = 'N', "
                                        "Queue_Process_Type = 'TEL', Answer_Delay = 20000");
            server::testing::Execute(c, "update Out_Of_Hours_Details set Destination_Type = 'RDEV', "
                                        "Destination = '10001'");
            databases.DisconnectDatabases(false);
        } catch (const std::exception& e) {
            return Fail(std::string("the configuration cannot be generated: ") + e.what());
        }
        // The PBX holds every configured device (named 10001 on, as the
        // generated configuration names them).
        std::string devices = "device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n";
        for (int d = 1; d <= size.Devices; ++d) devices += "device number=" + std::to_string(10000 + d) + " kind=phone\n";
        const uint16_t clientPort = PrepareDemo(devices, true);
        if (clientPort == 0) return Fail("the demo PBX or the demo rows cannot be prepared");
        const auto registry = folder_.Path() / "registry.reg";
        std::string text = ReadText(registry);
        const std::string manual = "\"Automatic Server Start\"=\"NO\"";
        const size_t at = text.find(manual);
        if (at == std::string::npos) return Fail("the fixture's registry has no automatic start setting");
        text.replace(at, manual.size(), "\"Automatic Server Start\"=\"YES\"");
        WriteText(registry, text);

        const auto startAt = Clock::now();
        Launch();
        if (pid_ <= 0) return Fail("the server cannot be launched");
        if (!WaitForNotification("READY=1")) return Fail("the server did not become ready");
        figures.Ready = Seconds(Clock::now() - startAt);
        server::testing::TPortClient port(server::testing::ConnectTo("127.0.0.1", port_));
        if (!port.WaitForStatus(server::ssRunning)) return Fail("the server's system did not start");
        figures.Running = Seconds(Clock::now() - startAt);
        // The first agent logs on at the first device.
        server::testing::TTestClient agent;
        if (!agent.Connect(clientPort)) return Fail("the client port does not answer");
        common::TClientLogonRecord logon;
        logon.InvokeId = 1;
        logon.LoginName = "user1";
        logon.Extension = "10001";
        logon.ExtensionPhoneType = 2;  // a headset, as the generated agents have
        std::string message;
        common::AppendClientLogon(message, logon);
        if (!agent.Send(message)) return Fail("the logon cannot be sent");
        const std::vector<int32_t> answer = agent.AnswerTo(1);
        figures.Logon = Seconds(Clock::now() - startAt);
        figures.Cpu = StatCpuSeconds("/proc/" + std::to_string(pid_) + "/stat");
        figures.Busiest = BusiestThreadSeconds(pid_);
        figures.Rss = RssMiB(pid_);
        if (answer != std::vector<int32_t>{-1})
            return Fail("the logon was refused (" + (answer.empty() ? std::string("no answer") : std::to_string(answer.front())) + ")");
        // The devices the server monitors at the PBX now.
        ctisim::TCtiSimClient pbx;
        std::string error;
        if (!pbx.Connect(pbx_->SocketPath(), error)) return Fail("the PBX cannot be asked: " + error);
        std::set<std::string> monitored;
        for (const ctisim::TCtiSimLine& line : pbx.StateLines("connection")) {
            for (const std::string& m : line.All("monitor")) monitored.insert(m.substr(0, m.find(':')));
        }
        figures.Monitored = monitored.size();
        if (static_cast<int>(monitored.size()) < size.Devices)
            return Fail("the PBX has " + std::to_string(monitored.size()) + " of " + std::to_string(size.Devices) +
                        " devices monitored");
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    if (bench::Smoke()) runs = 1;
    std::printf("%6s %10s %10s %10s %8s %10s %8s %10s\n", "run", "ready.s", "running.s", "logon.s", "cpu.s",
                "thread.s", "rss.MiB", "monitored");
    int failures = 0;
    for (int r = 1; r <= runs; ++r) {
        TFigures f;
        TStartupRun run;
        if (!run.Run(f)) {
            ++failures;
            continue;
        }
        std::printf("%6d %10.2f %10.2f %10.2f %8.2f %10.2f %8.1f %10zu\n", r, f.Ready, f.Running, f.Logon, f.Cpu,
                    f.Busiest, f.Rss, f.Monitored);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
