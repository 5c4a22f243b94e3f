// The server's start-up as a site sees it: the built server (obrantis) on a
// generated configuration database of 10,000 agents, 1,000 queues, 20,000
// devices and 100,000 contact item rows (the configuration load bench's
// configuration), with the demo PBX (ctisimd) holding every one of those
// devices, so that the server monitors them as it starts, as at a site
// ("Full CT Logging Mode" on: the start-up waits until every device of the
// PBX is monitored).
// "Automatic Server Start" is on, as at a site.
//
// Two starts a run: "fixture", the server launched on the test fixture's
// registry (the PBX and the client port alone), and "demo", the same
// configuration in a program folder that scripts/run.sh prepares and starts
// on this tree (its registry settings, the database updates on, the
// recording, voice, calendar and SOAP simulators), which is the server a
// user of the demo gets; then "again", the demo's second start on the same
// folder after its stop (the logging database holds the copy of the
// configuration then).
//
// Prints, from the server's exec: the time to READY=1 (the service is up),
// to the system running (the service port's status), and to the first client
// logon answered over the client port; the server's CPU time (all threads)
// and its busiest thread's at that moment; its resident size; the devices
// monitored at the PBX then; the machine from the launch until that logon:
// its 1-minute load average then (load) and the share of all its CPUs' time
// the host gave to others (steal%; -1: not readable). Exits 1 when the server does not start, the
// logon is refused, the PBX did not get every device monitored or run.sh does not stop.
//
//   bench_startup [--runs=N] [--fixture|--demo]
//
// --fixture or --demo: that start alone. BRENVO_BENCH_SMOKE set
// (scripts/bench.sh --smoke): a hundredth of the sizes, one run. Other arguments
// (those every benchmark of scripts/bench.sh gets) are ignored.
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
#include <vector>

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

// Seconds since the machine's boot, the clock of a process's start time.
double BootSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When the process `pid` was started (its exec), in seconds since boot; 0
// when it is not there.
double ProcessStartSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 22 && fields >> f; ++i)
        if (i == 22) return static_cast<double>(std::stoull(f)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return 0;
}

// The children of `parent`, in the order its threads list them.
std::vector<pid_t> Children(pid_t parent)
{
    std::vector<pid_t> found;
    const std::string task = "/proc/" + std::to_string(parent) + "/task/";
    std::error_code error;
    for (const auto& t : std::filesystem::directory_iterator(task, error)) {
        std::ifstream children(t.path() / "children");
        for (pid_t child = 0; children >> child;) found.push_back(child);
    }
    return found;
}

// The first line of one of a process's /proc files ("" when it is gone).
std::string ProcLine(pid_t pid, const char* file)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The child of `parent` that runs `name`; 0 when there is none.
pid_t ChildNamed(pid_t parent, const std::string& name)
{
    for (const pid_t child : Children(parent))
        if (ProcLine(child, "comm") == name) return child;
    return 0;
}

// Every process below `parent`, parents before their children.
std::vector<pid_t> Descendants(pid_t parent)
{
    std::vector<pid_t> all = Children(parent);
    for (size_t i = 0; i < all.size(); ++i)
        for (const pid_t child : Children(all[i])) all.push_back(child);
    return all;
}

// A process as ps would name it: its program, its state and what it waits
// in, e.g. "obrantis 4242 S do_epoll_wait".
std::string ProcessSummary(pid_t pid)
{
    const std::string stat = ProcLine(pid, "stat");
    const size_t close = stat.rfind(')');
    const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    return ProcLine(pid, "comm") + " " + std::to_string(pid) + " " + state + " " + ProcLine(pid, "wchan");
}

struct TFigures {
    double Ready = 0, Running = 0, Logon = 0, Cpu = 0, Busiest = 0, Rss = 0;
    size_t Monitored = 0;
    bench::TMachineFigures Machine;
};

class TStartupRun : public server::testing::TServiceProcessFixture {
public:
    explicit TStartupRun(bool demo) : demo_(demo) {}
    void TestBody() override {}

    // One start of a fresh server on a fresh folder, and for the demo a
    // second start on the same folder after its stop (as a user of the demo
    // starts run.sh again); the figures of each start, or false (with the
    // reason on standard error) when one fails.
    bool Run(std::vector<TFigures>& figures)
    {
        SetUp();
        figures.assign(1, {});
        bool ok = Start(figures[0]);
        if (demo_) {
            ok = StopDemo() && ok;
            if (ok) {
                figures.emplace_back();
                notes_.clear();
                ok = LaunchDemo() && Measure(figures[1]);
            }
            ok = StopDemo() && ok;
        }
        TearDown();
        return ok;
    }

private:
    bool Fail(const std::string& what)
    {
        std::fprintf(stderr, "bench_startup: %s%s\n", demo_ ? "demo: " : "", what.c_str());
        // What run.sh and the programs it started said last.
        if (!stderrFile_.empty()) {
            const std::string said = Stderr();
            std::fprintf(stderr, "%s\n", said.substr(said.size() > 4000 ? said.size() - 4000 : 0).c_str());
        }
        return false;
    }

    // The generated configuration in the folder's configuration database.
    bool Generate(const server::testing::TGeneratedSize& size)
    {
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
        return true;
    }

    bool AutomaticStart()
    {
        const auto registry = folder_.Path() / "registry.reg";
        std::string text = ReadText(registry);
        const std::string manual = "\"Automatic Server Start\"=\"NO\"";
        const size_t at = text.find(manual);
        if (at == std::string::npos) return Fail("the fixture's registry has no automatic start setting");
        text.replace(at, manual.size(), "\"Automatic Server Start\"=\"YES\"");
        WriteText(registry, text);
        return true;
    }

    // The folder as scripts/run.sh prepares it, with the PBX's device file
    // holding `devices` as well and the client port `clientPort` (the demo's
    // own ports stay: the simulators listen there). run.sh keeps every
    // value already in the registry: the fixture's service port and service
    // client password, and the automatic start.
    bool PrepareDemoFolder(const std::string& devices, uint16_t clientPort)
    {
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                      "\"Server Port No.\"=dword:" + Hex(clientPort) + "\n");
        const auto script = folder_.Path() / "demo-registry.sh";
        WriteText(script, std::string("exec bash '") + BRENVO_DEMO_REGISTRY_SCRIPT + "' server\n");
        pid_t registry = -1;
        extraEnv_ = {std::string("BRENVO_REGISTRY_TOOL=") + BRENVO_REGISTRY_TOOL_PATH};
        if (Spawn("/bin/bash", registry, script.c_str()) != 0)
            return Fail("the demo registry script cannot be started");
        int status = -1;
        if (::waitpid(registry, &status, 0) != registry || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Fail("the demo registry script failed");
        // The folder is new to run.sh, as one it made itself: its demo setup
        // makes the logging database and adds the demo rows.
        WriteText(folder_.Path() / ".new-demo-folder", "");
        std::ofstream file(folder_.Path() / "devices.txt", std::ios::app);
        file << devices;
        return static_cast<bool>(file) || Fail("the PBX's device file cannot be written");
    }

    // Stops what run.sh started: the script stops the server, then the
    // simulators. A script that does not stop is said with what it left
    // running, and then killed with all of it, so that the next start finds
    // the ports free; the run has failed then.
    bool StopDemo()
    {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        if (WaitForExit() != -2) return true;
        std::string running;
        const std::vector<pid_t> left = Descendants(pid_);
        for (const pid_t pid : left) running += "\n  " + ProcessSummary(pid);
        Fail("run.sh did not stop; still running:\n  " + ProcessSummary(pid_) + running);
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }

    // scripts/run.sh on the folder with this tree's programs.
    bool LaunchDemo()
    {
        extraEnv_ = {"BRENVO_RUN_PREBUILT=1", std::string("BRENVO_RUN_BUILD=") + BRENVO_BUILD_TREE};
        stderrFile_ = (folder_.Path() / "run.err").string();
        launchTicks_ = bench::MachineTicks();
        if (Spawn("/bin/bash", pid_, BRENVO_RUN_SCRIPT) != 0) return Fail("scripts/run.sh cannot be started");
        return true;
    }

    bool Start(TFigures& figures)
    {
        const int scale = bench::SmokeSize(1, 100);
        server::testing::TGeneratedSize size;
        size.Agents = 10000 / scale;
        size.Queues = 1000 / scale;
        size.Devices = 20000 / scale;
        size.ContactRows = 100000 / scale;
        size.FirstNumber = 1001;  // clear of the demo rows' keys
        devices_ = size.Devices;
        if (!Generate(size)) return false;
        // The PBX holds every configured device (named 10001 on, as the
        // generated configuration names them).
        std::string devices;
        for (int d = 1; d <= size.Devices; ++d) devices += "device number=" + std::to_string(10000 + d) + " kind=phone\n";
        if (!AutomaticStart()) return false;
        if (demo_) {
            clientPort_ = common::testsupport::FreeLoopbackPort();
            if (!PrepareDemoFolder(devices, clientPort_) || !LaunchDemo()) return false;
            pbxSocket_ = (folder_.Path() / "ctisim.sock").string();
        } else {
            clientPort_ = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n" + devices, true);
            if (clientPort_ == 0) return Fail("the demo PBX or the demo rows cannot be prepared");
            launchedAt_ = BootSeconds();
            launchTicks_ = bench::MachineTicks();
            Launch();
            if (pid_ <= 0) return Fail("the server cannot be launched");
            pbxSocket_ = pbx_->SocketPath();
        }
        return Measure(figures);
    }

    // The launched server's start, timed from its exec.
    bool Measure(TFigures& figures)
    {
        if (!WaitForNotification("READY=1")) return Fail("the server did not become ready");
        const double readyAt = BootSeconds();
        pid_t server = pid_;
        double startAt = launchedAt_;
        if (demo_) {
            // The server the script started.
            server = ChildNamed(pid_, "obrantis");
            startAt = ProcessStartSeconds(server);
            if (server <= 0 || startAt == 0) return Fail("the server started by run.sh is not found");
        }
        figures.Ready = readyAt - startAt;
        server::testing::TPortClient port(server::testing::ConnectTo("127.0.0.1", port_));
        if (!port.WaitForStatus(server::ssRunning)) return Fail("the server's system did not start");
        figures.Running = BootSeconds() - startAt;
        // The first agent logs on at the first device.
        server::testing::TTestClient agent;
        if (!agent.Connect(clientPort_)) return Fail("the client port does not answer");
        common::TClientLogonRecord logon;
        logon.InvokeId = 1;
        logon.LoginName = "user1";
        logon.Extension = "10001";
        logon.ExtensionPhoneType = 2;  // a headset, as the generated agents have
        std::string message;
        common::AppendClientLogon(message, logon);
        if (!agent.Send(message)) return Fail("the logon cannot be sent");
        const std::vector<int32_t> answer = agent.AnswerTo(1);
        figures.Logon = BootSeconds() - startAt;
        figures.Machine = bench::MachineFiguresSince(launchTicks_);
        figures.Cpu = StatCpuSeconds("/proc/" + std::to_string(server) + "/stat");
        figures.Busiest = BusiestThreadSeconds(server);
        figures.Rss = RssMiB(server);
        if (answer != std::vector<int32_t>{-1})
            return Fail("the logon was refused (" + (answer.empty() ? std::string("no answer") : std::to_string(answer.front())) + ")");
        // The devices the server monitors at the PBX now.
        ctisim::TCtiSimClient pbx;
        std::string error;
        if (!pbx.Connect(pbxSocket_, error)) return Fail("the PBX cannot be asked: " + error);
        std::set<std::string> monitored;
        for (const ctisim::TCtiSimLine& line : pbx.StateLines("connection")) {
            for (const std::string& m : line.All("monitor")) monitored.insert(m.substr(0, m.find(':')));
        }
        figures.Monitored = monitored.size();
        if (static_cast<int>(monitored.size()) < devices_)
            return Fail("the PBX has " + std::to_string(monitored.size()) + " of " + std::to_string(devices_) +
                        " devices monitored");
        return true;
    }

    const bool demo_;
    int devices_ = 0;
    uint16_t clientPort_ = 0;
    std::string pbxSocket_;
    double launchedAt_ = 0;
    bench::TMachineTicks launchTicks_;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    bool fixture = true, demo = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        if (a == "--fixture") demo = false;
        if (a == "--demo") fixture = false;
    }
    if (bench::Smoke()) runs = 1;
    std::printf("%6s %8s %10s %10s %10s %8s %10s %8s %10s %6s %6s\n", "run", "start", "ready.s", "running.s",
                "logon.s", "cpu.s", "thread.s", "rss.MiB", "monitored", "load", "steal%");
    int failures = 0;
    for (int r = 1; r <= runs; ++r) {
        for (const bool d : {false, true}) {
            if (d ? !demo : !fixture) continue;
            std::vector<TFigures> starts;
            TStartupRun run(d);
            // A failed start's figures are not printed (the reason is).
            if (!run.Run(starts)) {
                ++failures;
                starts.pop_back();
            }
            for (size_t i = 0; i < starts.size(); ++i) {
                const TFigures& f = starts[i];
                std::printf("%6d %8s %10.2f %10.2f %10.2f %8.2f %10.2f %8.1f %10zu %6.2f %6.1f\n", r,
                            !d ? "fixture" : i == 0 ? "demo" : "again", f.Ready, f.Running, f.Logon, f.Cpu, f.Busiest,
                            f.Rss, f.Monitored, f.Machine.Load, f.Machine.StealPercent);
            }
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
