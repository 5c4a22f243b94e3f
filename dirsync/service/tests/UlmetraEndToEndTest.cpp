// The built program as a service: READY and STOPPING to NOTIFY_SOCKET, the
// status file, the stop and shutdown signals, the daemon with its pid file,
// the trace of a whole start and stop through the program's own wiring, its
// databases and configuration load, and the systemd unit.
#include "common/protocol/DirSyncPortRecords.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/ProcessFixture.h"
#include "dirsync/service/tests/AdminTestClient.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

class UlmetraProcess : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        // The administration port on a free loopback port; the configuration
        // database is "Open": the service waits for it.
        adminPort_ = common::testsupport::FreeLoopbackPort();
        char port[16];
        std::snprintf(port, sizeof port, "%08x", adminPort_);
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                      "\"Server Port No.\"=dword:" + port + "\n" +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                      "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n"
                      "\"Management Level\"=dword:00000001\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                      "\"Status\"=\"Open\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
    }
    std::string Status() const { return ReadText(folder_.Path() / "ulmetra.status"); }
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
    bool WaitForTrace(const std::string& text) const
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }

    uint16_t adminPort_ = 0;
};

TEST_F(UlmetraProcess, StopSignalEndsTheWaitForTheDatabaseAndExitsCleanly)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        notes_.clear();
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForNotification("READY=1"));
        EXPECT_NE(Status().find("StateName=running"), std::string::npos) << Status();
        // Started through the program's own components, now waiting for the
        // configuration database.
        ASSERT_TRUE(WaitForTrace("|MN|\"ICDDatabase\",\"Initialise\",\"Success\""));
        EXPECT_EQ(Trace().find("Configuration Database Connect"), std::string::npos);
        ASSERT_EQ(::kill(pid_, signal), 0);
        EXPECT_TRUE(WaitForNotification("STOPPING=1"));
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_NE(Status().find("StateName=stopped"), std::string::npos) << Status();
        const std::string trace = Trace();
        EXPECT_NE(trace.find("|MN|\"ShutDownManager\",\"Finished\",\"issStopped\""), std::string::npos) << trace;
        EXPECT_NE(Stderr().find("ulmetra: stopped"), std::string::npos) << Stderr();
        // The header names the program, the machine and the build.
        EXPECT_EQ(trace.rfind("Ulmetra, Machine ", 0), 0u) << trace;
        std::filesystem::remove_all(folder_.Path() / "Trace");
    }
    // Nothing went wrong beyond the administration server, which this build lacks.
    const std::string run = ReadText(folder_.Path() / "Log" / "LDAPRun.log");
    EXPECT_EQ(run.find("ErrorCode:5000"), std::string::npos) << run;
    EXPECT_EQ(run.find("ErrorCode:ServerManagerThread"), std::string::npos) << run;
}

TEST_F(UlmetraProcess, ConnectsItsDatabasesAndLoadsTheConfigurationThatTheDemoSetupWrote)
{
    // SetUp's registry ends inside the configuration database's key: its
    // values go on there; the logging database gets its own key. The
    // configuration rows are traced (level 5, bit 17).
    const auto file = [this](const char* name) { return (folder_.Path() / name).string(); };
    std::string registry = ReadText(folder_.Path() / "registry.reg");
    const std::string level = "\"Management Level\"=dword:00000001\n";
    // The external server's and the sources' own steps (level 5, bits 19 and 21).
    registry.replace(registry.find(level), level.size(),
                     level + "\"Quarn Source Level\"=dword:00020005\n\"External Source Level\"=dword:00280005\n");
    WriteText(folder_.Path() / "registry.reg",
              registry + "\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n");
    // The server's demo setup makes both databases, with a PBX source whose
    // properties hold a password.
    const std::string password = "Zq9-demo-secret";
    extraEnv_ = {"BRENVO_DEMO_SOAP_PORT=8443", "BRENVO_DEMO_SOAP_PASSWORD=" + password};
    pid_t setup = -1;
    ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(setup, &status, 0), setup);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
    extraEnv_.clear();

    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    ASSERT_TRUE(WaitForTrace("\"Configuration Database Connect\",\"Success\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("\"Initialise\",\"Configuration Fetch\",\"Success\"")) << Trace();
    // The external server's event thread logs the administration source in.
    ASSERT_TRUE(WaitForTrace("|ES|\"Login\",\"\",\"AdminSource:\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("|MN|\"InitializeManager\",\"Initialize\",\"Finished\"")) << Trace();
    {
        // An administration client logs on to the running service and reads
        // its statistics and configuration; the source's password stays hidden.
        using namespace common;
        TAdminClient client(adminPort_);
        ASSERT_TRUE(client.LogOn());
        // The link's thread reports it running a moment after the manager's
        // start (on a slow or instrumented build, after the manager's
        // "Finished"): the summary says 3 until then.
        std::vector<common::TDirSyncBytes> records;
        TRealtimeGlobalStatisEvent summary;
        for (const auto until = Clock::now() + 120s;; std::this_thread::sleep_for(50ms)) {
            records = client.Ask(TCPIP_REALTIME, REALTIME_SUMMARY, 2);
            ASSERT_EQ(records.size(), 1u);
            ASSERT_TRUE(DecodeRealtimeSummary(records[0].data(), records[0].size(), summary));
            if (summary.PrimaryMSIState != 3 || Clock::now() >= until) break;
        }
        EXPECT_EQ(summary.StaticDBStatus, 1);
        // The link runs; its primary link client has no server name.
        EXPECT_EQ(summary.PrimaryMSIState, 2);
        // A server link value is stored and the running link takes it over
        // (its primary link client, idle without a server name): confirmed.
        client.Send(EncodePropertyRequest(PROPERTY_WRITE, 7, "CT Connection", "Primary", "Keep Alive Retries", "4"));
        ASSERT_EQ(client.Next(), "1/0");
        client.Send(EncodeDebugInfoRequest(4, 6, 0, ""));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        std::vector<std::string> lines;
        ASSERT_TRUE(DecodeReportLines(records[0].data(), records[0].size(), lines));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Static Database Connection: YES"), lines.end());
        // The server link report of the running link: its primary link
        // client exists, idle without a server name.
        client.Send(EncodeDebugInfoRequest(3, 8, 0, ""));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        lines.clear();
        ASSERT_TRUE(DecodeReportLines(records[0].data(), records[0].size(), lines));
        for (const char* line : {"MSI Link: Not Active", "ConnState: ccsUnknown", "RegisterState: crsUnknown",
                                 "Pooling State: Not Active", "Pending Transactions: 0", "Pending Triggers: 0"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        // The server status report names the five threads of the running
        // components, each with its kernel thread id.
        client.Send(EncodeDebugInfoRequest(0, 9, 0, ""));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        lines.clear();
        ASSERT_TRUE(DecodeReportLines(records[0].data(), records[0].size(), lines));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  System Status: issRunning"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Server Network Clients: 1"), lines.end());
        for (const char* thread : {"Quarn Source Offline", "MSI Server Offline", "Comms Receive", "Comms Send",
                                   "External Server Offline"}) {
            const auto at = std::find(lines.begin(), lines.end(), std::string("  Thread - ") + thread);
            ASSERT_GE(std::distance(at, lines.end()), 7) << thread;
            EXPECT_EQ(at[3].rfind("    ThreadID: ", 0), 0u) << thread << ": " << at[3];
            EXPECT_NE(at[3], "    ThreadID: 0") << thread;
            EXPECT_EQ(at[6], "    Creation Time:-") << thread;
        }
        // The external-server report: running, with the demo source's block
        // and its password hidden.
        client.Send(EncodeDebugInfoRequest(1, 10, 0, ""));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        lines.clear();
        ASSERT_TRUE(DecodeReportLines(records[0].data(), records[0].size(), lines));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "External Server Status:exsRunning"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  SUR: SRC000901"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Name: PASSWORD, Value: ****"), lines.end());
        for (const auto& line : lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
        client.Send(EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SOURCESTATS, 3));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        std::vector<TAdminSourceStats> stats;
        ASSERT_TRUE(DecodeSourceStats(records[0].data(), records[0].size(), stats));
        ASSERT_FALSE(stats.empty());
        EXPECT_EQ(stats[0].Name, "ADMSOURCE");
        client.Send(EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEPROPERTY, 4));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 3u);  // start, list, end
        std::vector<TAdminSourceProperty> properties;
        ASSERT_TRUE(DecodeSourcePropertyList(records[1].data(), records[1].size(), properties));
        bool passwordShown = false, passwordMasked = false;
        for (const auto& p : properties) {
            passwordShown = passwordShown || p.Data == password;
            passwordMasked = passwordMasked || (p.Name == "PASSWORD" && p.Data == "****");
        }
        EXPECT_TRUE(passwordMasked);
        EXPECT_FALSE(passwordShown);
        client.Send(EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEHEADER, 5));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 3u);
        std::vector<TAdminSourceHeader> headers;
        ASSERT_TRUE(DecodeSourceHeaderList(records[1].data(), records[1].size(), headers));
        EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                                [](const TAdminSourceHeader& h) { return h.UniqueRef == "SRC000901"; }));
    }
    // By default the port answers on loopback only.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(adminPort_);
    other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: another address than the one listened on
    EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    ::close(probe);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\"EXT_SOURCE_HEADER\",\"Record\",\"SUR:SRC000901\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"Property:PASSWORD:****\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("DatabaseTableErrorEvent"), std::string::npos) << trace;
    EXPECT_NE(trace.find("|MN|\"ICDDataBase\",\"Shutdown\",\"Success\""), std::string::npos) << trace;
    // The external server ran: the administration source was created with
    // its statistics and logged in, and every source was logged out at the end.
    EXPECT_NE(trace.find("|ES|\"CreateRTSourceObject\",\"SUR:ADMSOURCE\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("|ES|\"ShutDownExternalServer\",\"Finished\",\"ServerStatus:4\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("|MN|\"ExternalServer\",\"Shutdown\",\"Success\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("|MN|\"ShutDownManager\",\"Finished\",\"issStopped\""), std::string::npos) << trace;
}

TEST_F(UlmetraProcess, DaemonKeepsItsPidAndStops)
{
    pid_t parent = -1;
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, parent, "--daemon"), 0);
    pid_ = parent;
    EXPECT_EQ(WaitForExit(), 0);  // the starting process returns at once
    const std::string pidText = ReadText(folder_.Path() / "ulmetra.pid");
    ASSERT_FALSE(pidText.empty());
    const pid_t daemon = static_cast<pid_t>(std::atoi(pidText.c_str()));
    ASSERT_GT(daemon, 0);
    WatchDaemon(daemon);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    bool stopped = false;
    for (const auto until = Clock::now() + 120s; !stopped && Clock::now() < until; std::this_thread::sleep_for(50ms))
        stopped = Status().find("StateName=stopped") != std::string::npos &&
                  !std::filesystem::exists(folder_.Path() / "ulmetra.pid");
    EXPECT_TRUE(stopped) << Status();
    for (const auto until = Clock::now() + 120s; ::kill(daemon, 0) == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(daemon, 0), 0);
    if (::kill(daemon, 0) != 0) DaemonEnded(daemon);
}

TEST(UlmetraUnit, IsANotifyUnitThatSystemdAccepts)
{
    std::ifstream in(ULMETRA_UNIT_FILE, std::ios::binary);
    const std::string unit((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nDescription=Tavik Omniral Vodevorir LDAP Plug-in\n"), std::string::npos);
    const auto at = unit.find("\nTimeoutStopSec=");
    ASSERT_NE(at, std::string::npos);
    // Above the 10 s bound of the server link's stop and the wait hint.
    EXPECT_GT(std::stoi(unit.substr(at + 16)), 15);
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    common::testsupport::TProcessFolder folder;
    std::string copy = unit;
    const auto exec = copy.find("ExecStart=");
    copy.replace(exec, copy.find('\n', exec) - exec, std::string("ExecStart=") + ULMETRA_EXECUTABLE);
    const auto path = folder.Path() / "ulmetra.service";
    std::ofstream(path, std::ios::binary) << copy;
    const std::string command = "/usr/bin/systemd-analyze verify '" + path.string() + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    EXPECT_EQ(::pclose(out), 0) << text;
}

}  // namespace
}  // namespace dirsync
