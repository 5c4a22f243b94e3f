// The built server as a service: a datagram socket as NOTIFY_SOCKET, a
// temporary registry and program folder, a loopback client on the service
// port, and the stop control by signal. Also the systemd unit.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/service/TServiceShell.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "tools/recsim/client/TRecSimDaemon.h"
#include "tools/voicesim/TVoiceSimDaemon.h"

#include <algorithm>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <variant>
#include <thread>

namespace server::testing {
namespace {

using namespace common;
using namespace std::chrono_literals;

class ServiceEndToEndTest : public TServiceProcessFixture {
protected:
    // The service writes its log to Log/service.log in the program folder.
    void UseServiceLog()
    {
        std::filesystem::create_directory(folder_.Path() / "Log");
        std::ofstream(folder_.Path() / "registry.reg", std::ios::app)
            << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
               "\"Service Logging File Name\"=\"service.log\"\n";
    }
};

TEST_F(ServiceEndToEndTest, ClientStartsAndStopsTheServerAndSigtermStopsTheService)
{
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    EXPECT_NE(StatusFile().find("State=4\n"), std::string::npos);

    TPortClient client(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));
    // The port listens on the loopback address alone.
    EXPECT_EQ(ConnectTo("127.0.0.2", port_), -1);

    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etVersionInfo, 0, 3)));
    TServicePortBytes reply;
    ASSERT_TRUE(client.Read(reply));
    std::string version;
    ASSERT_TRUE(DecodeTextRecord(reply.data(), reply.size(), version));
    EXPECT_FALSE(version.empty());

    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(client.WaitForStatus(ssRunning));
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_NE(StatusFile().find("State=1\n"), std::string::npos);
    EXPECT_NE(StatusFile().find("ExitCode=0\n"), std::string::npos);

    const auto notes = Notifications(100ms);
    const std::vector<std::string> expected = {"READY=1", "STATUS=Server status is initialising",
                                               "STATUS=Server status is active",
                                               "STATUS=Server status is shutting down",
                                               "STATUS=Server status is inactive", "STOPPING=1"};
    EXPECT_EQ(notes, expected);
}

TEST_F(ServiceEndToEndTest, TheRunningServerAnswersReports)
{
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient client(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(20, 0, 7)));
    TServicePortBytes reply;
    ASSERT_TRUE(client.Read(reply));
    uint16_t code = 0;
    ASSERT_TRUE(DecodeFailure(reply.data(), reply.size(), code));
    EXPECT_EQ(code, efcNotAvailable);

    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(client.WaitForStatus(ssRunning));
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(20, 0, 8)));
    const std::string status = [&] {
        std::string text;
        for (const auto& line : ReadReport(client, 8, "Thread/Process Information -", "}")) text += line + "\n";
        return text;
    }();
    EXPECT_NE(status.find("  System Status: issRunning\n"), std::string::npos);
    // No calendar server is configured: the calendar client waits.
    EXPECT_NE(status.find("  Calendar Client Status: VexaUnknown\n"), std::string::npos);
    EXPECT_NE(status.find("  Thread - Main\n  {\n    Handle: "), std::string::npos);
    EXPECT_NE(status.find("    Priority: 3\n    Suspended: No\n    Creation Time:-\n"), std::string::npos);
    // No CTI driver answers here: the router's thread runs, its link is down.
    EXPECT_NE(status.find("  Thread - Router\n  {\n    Handle: "), std::string::npos) << status;
    EXPECT_NE(status.find("  Server CT Connection: Inactive\n"), std::string::npos) << status;
    // The configuration's verification created a default community.
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(33, 0, 9)));
    const auto communities = ReadReport(client, 9, " Community Details", " }");
    ASSERT_GE(communities.size(), 2u);
    EXPECT_EQ(communities[1].rfind(" Community Details Runtime Information: [", 0), 0u);
    EXPECT_NE(communities[1], " Community Details Runtime Information: [0]");
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(21, 0, 10)));
    const auto settings = ReadReport(client, 10, " Calendar Settings Key", " }");
    ASSERT_GE(settings.size(), 3u);
    EXPECT_EQ(settings[settings.size() - 3], "   Connection Interval: \"0\"");
    // The reports over the routing engine reach the running server's router.
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(25, 45, 11)));
    const auto filters = ReadReport(client, 11, "Default Filter", "}");
    ASSERT_GE(filters.size(), 2u);
    EXPECT_EQ(filters[1], "Call Filter Information ..................");
    // The offline report reads the running thread's own lists and the router's.
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(30, 0, 12)));
    const auto offline = ReadReport(client, 12, "Gateway Transactions Information", "}");
    const auto has = [&](const std::string& prefix) {
        return std::any_of(offline.begin(), offline.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    for (const char* line : {"    Realtime Queued Events: ", "    Trigger Queue: ", "    Offline Queue: ",
                             "    Voice Events: ", "  CT Events: ", "  GT Items: ", "  InvokeList: "})
        EXPECT_TRUE(has(line)) << line;
    // The realtime and tapping reports reach the running server's lists.
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(24, 26, 13)));
    const auto system = ReadReport(client, 13, "System Default -", "}");
    ASSERT_GE(system.size(), 4u);
    EXPECT_EQ(system[3], "  System Default");
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(31, 26, 14)));
    const auto tapping = ReadReport(client, 14, "Tapping Queue Information -", "}");
    ASSERT_GE(tapping.size(), 4u);
    EXPECT_EQ(tapping[0], "Tapping Connection Information -");

    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The running server on the demo PBX (ctisimd) and the demo rows: a client
// of the client protocol taps the CT link as a whole, and the service port's
// tapping report lists it under "CTLINK".
TEST_F(ServiceEndToEndTest, TheTappingReportListsTheClientsThatTapTheCTLink)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2001 kind=phone\ndevice number=2002 kind=phone\n");
    ASSERT_NE(clientPort, 0);

    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient port(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));

    // Demo agent demo1 logs on at 2001 and taps the CT link.
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(clientPort));
    ASSERT_TRUE(agent.Send(LogonMessage("demo1", "2001")));
    const auto logonAnswers = agent.Drain();
    ASSERT_TRUE(logonAnswers);
    ASSERT_EQ(Answers(*logonAnswers, 1), std::vector<int32_t>{-1});
    // The logon's service status records tell the services as they stand:
    // the CT link and both databases up, no contact database of the person
    // type.
    std::map<std::string, int64_t> services;
    for (const std::string& m : *logonAnswers) {
        TItemRecord item;
        if (m.size() >= 2 && GetUInt16(m, 0) == sirServiceStatus && ReadItemRecord(m, item) &&
            item.Fields.size() >= 2 && std::holds_alternative<std::string>(item.Fields[0]) &&
            std::holds_alternative<int64_t>(item.Fields[1]))
            services[std::get<std::string>(item.Fields[0])] = std::get<int64_t>(item.Fields[1]);
    }
    EXPECT_EQ(services.size(), 8u);
    EXPECT_EQ(services.count("CONTACTDB"), 0u);
    EXPECT_EQ(services["CTI"], 1);
    EXPECT_EQ(services["LOGGINGDB"], 1);
    EXPECT_EQ(services["STATICDB"], 1);
    std::string tap;
    AppendRecordHeader(tap, {602, rscRequest, 2});
    tap.resize(272, '\0');
    tap.replace(8, 6, "CTLINK");
    PutUInt32(tap, 264, 3);  // a device
    tap[268] = 1;            // interest
    ASSERT_TRUE(agent.Send(tap));
    ASSERT_EQ(Answers(*agent.Drain(), 2), std::vector<int32_t>{-1});

    // It joins the status and full statistics and both wallboards'
    // audiences (request 600): the connection report counts them.
    std::string flags;
    AppendRecordHeader(flags, {600, rscRequest, 3});
    flags.resize(12, '\0');
    PutUInt32(flags, 8, 0x02 | 0x08 | 0x10 | 0x20);
    ASSERT_TRUE(agent.Send(flags));
    ASSERT_EQ(Answers(*agent.Drain(), 3), std::vector<int32_t>{-1});
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(28, 0, 5)));
    EXPECT_EQ(ReadReport(port, 5, "Connection Broadcast Information -", "}"),
              (std::vector<std::string>{"Connection Broadcast Information -", "{", "  Status Broadcast: 1",
                                        "  Agent Broadcast: 1", "  Wallboard Broadcast: 1",
                                        "  Full Statistics Broadcast: 1", "}", " "}));

    ASSERT_TRUE(port.Send(EncodeHeaderOnly(31, 12, 3)));
    const auto lines = ReadReport(port, 3, "Tapping Device Information -", "}");
    const auto at = std::find(lines.begin(), lines.end(), "CTLINK, Tap.Count:1");
    ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ((at + 1)->rfind("> IPA:127.0.0.1, IPP:", 0), 0u) << *(at + 1);

    // The tap ends with the client's connection; the server stops cleanly
    // after that client's object has gone.
    agent.Disconnect();
    bool gone = false;
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (int i = 0; !gone && std::chrono::steady_clock::now() < until; ++i) {
        ASSERT_TRUE(port.Send(EncodeHeaderOnly(31, 12, 10 + i)));
        const auto again = ReadReport(port, 10 + i, "Tapping Device Information -", "}");
        gone = std::find(again.begin(), again.end(), "CTLINK, Tap.Count:1") == again.end();
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);

    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The server status and the custom statistics read the running server on
// the demo PBX: its routing and update threads, the logged-on client, the
// CT link, both databases and the client protocol server.
TEST_F(ServiceEndToEndTest, TheStatusAndStatisticsReadTheRunningServer)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2001 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient port(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));

    TTestClient agent;
    ASSERT_TRUE(agent.Connect(clientPort));
    TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.LoginName = "demo1";
    logon.Extension = "2001";
    logon.ExtensionPhoneType = 1;
    std::string message;
    AppendClientLogon(message, logon);
    ASSERT_TRUE(agent.Send(message));
    ASSERT_EQ(Answers(*agent.Drain(), 1), std::vector<int32_t>{-1});

    ASSERT_TRUE(port.Send(EncodeHeaderOnly(20, 0, 8)));
    std::string status;
    for (const auto& line : ReadReport(port, 8, "Thread/Process Information -", "}")) status += line + "\n";
    EXPECT_NE(status.find("  Server Network Clients: 1\n  Server CT Connection: Active\n"), std::string::npos)
        << status;
    EXPECT_NE(status.find("  Server Network Clients: 1\n  Call Recording Server: Inactive\n"), std::string::npos)
        << status;
    EXPECT_NE(status.find("  Thread - Router\n  {\n    Handle: "), std::string::npos) << status;
    EXPECT_NE(status.find("  Thread - Database\n  {\n    Handle: "), std::string::npos) << status;
    EXPECT_EQ(status.find("Not Assigned."), std::string::npos) << status;

    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etCustomStatistics, 0, 9)));
    // Status broadcasts may come first: the reply is the record of its invoke.
    TServicePortBytes reply;
    TServicePortHeader header;
    do {
        ASSERT_TRUE(port.Read(reply));
    } while (!DecodeServicePortHeader(reply.data(), reply.size(), header) || header.InvokeId != 9);
    ASSERT_EQ(header.EventType, etCustomStatistics);
    TCustomStatisticsRecord stats;
    ASSERT_TRUE(DecodeCustomStatistics(reply.data(), reply.size(), stats));
    EXPECT_TRUE(stats.CTLinkActive);
    EXPECT_TRUE(stats.ConfigDatabaseActive);
    EXPECT_TRUE(stats.LoggingDatabaseActive);
    EXPECT_TRUE(stats.ClientServerActive);
    EXPECT_EQ(stats.ActiveCalls, 0);

    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// With a recorder configured, the running server's status names the
// recording thread and its link to the recorder (the simulated recording
// server) once the start-up connected it.
TEST_F(ServiceEndToEndTest, TheStatusShowsTheRecordingThreadAndItsLink)
{
    recsim::TRecSimDaemon recorder(RECSIMD_PATH);
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    ASSERT_NE(PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"), 0);
    char port[16];
    std::snprintf(port, sizeof port, "%08x", recorder.Port());
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording]\n"
                  "\"Recording Type\"=\"Eyretel\"\n\"Server Address\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:" +
                  port + "\n\"Connection Retry Delay\"=dword:000003e8\n");
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient service(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(service.WaitForStatus(ssStopped));
    ASSERT_TRUE(service.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(service.WaitForStatus(ssRunning));

    // The link comes up on the recording thread: asked until it shows (the
    // deadline only bounds a hang).
    std::string status;
    uint32_t invoke = 10;
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;
         ++invoke) {
        ASSERT_TRUE(service.Send(EncodeHeaderOnly(20, 0, invoke)));
        status.clear();
        for (const auto& line : ReadReport(service, invoke, "Thread/Process Information -", "}"))
            status += line + "\n";
        if (status.find("  Call Recording Server: Active\n") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(status.find("  Call Recording Server: Active\n"), std::string::npos) << status;
    // Its block follows the update thread's and comes before the calendar
    // client's, with the thread's handle and id.
    const size_t database = status.find("  Thread - Database\n");
    const size_t recording = status.find("  Thread - Call Recording\n  {\n    Handle: ");
    ASSERT_NE(recording, std::string::npos) << status;
    EXPECT_LT(database, recording);
    const size_t id = status.find("    ThreadID: ", recording);
    ASSERT_NE(id, std::string::npos);
    EXPECT_NE(status.compare(id, 15, "    ThreadID: 0"), 0) << status;

    ASSERT_TRUE(service.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The start-up ends by checking every hook and seam: on the demo PBX and
// the SQLite demo rows the real server binds each one it needs, so the
// check lets it run and no error file names an unbound member.
TEST_F(ServiceEndToEndTest, TheStartupCheckFindsEveryNeededHookBound)
{
    ASSERT_NE(PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                          "device number=2001 kind=phone\n"),
              0);
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient port(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(20, 0, 8)));
    std::string status;
    for (const auto& line : ReadReport(port, 8, "Thread/Process Information -", "}")) status += line + "\n";
    EXPECT_NE(status.find("  System Status: issRunning\n"), std::string::npos) << status;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
        if (!entry.is_regular_file() || entry.path().filename() != "icdrun.log") continue;
        const std::string text = ReadText(entry.path());
        EXPECT_EQ(text.find("is not bound"), std::string::npos) << text;
    }
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(ServiceEndToEndTest, UserControlsAreLoggedAndSigintShutsDown)
{
    UseServiceLog();
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    ASSERT_EQ(::kill(pid_, SIGRTMIN + 5), 0);
    TPortClient client(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));  // still serving
    ASSERT_EQ(::kill(pid_, SIGINT), 0);
    EXPECT_EQ(WaitForExit(), 0);
    const std::string log = ReadText(folder_.Path() / "Log" / "service.log");
    EXPECT_NE(log.find("): - The service received a user request \n"), std::string::npos);
    EXPECT_NE(log.find("): - ServiceRequest( aUserRequest=5 ) \n"), std::string::npos);
    EXPECT_NE(log.find("): - The service received a shutdown \n"), std::string::npos);
    EXPECT_NE(log.find("): - service stopped \n"), std::string::npos);
    // The service port's own steps reach the service log too.
    EXPECT_NE(log.find("): - IP: \"KTSIPS\",\"Accept\",\"ciConnected\",\"IPN=, IPA=127.0.0.1, IPP="),
              std::string::npos)
        << log;
}

// A configuration database that does not exist on its PostgreSQL server:
// the start fails, and icdinit.log and the run error file say why, with the
// driver's SQLSTATE and message.
TEST_F(ServiceEndToEndTest, AMissingPostgreSQLDatabaseShowsItsReasonInTheStartUpReport)
{
    const char* host = std::getenv("BRENVO_TEST_PG_HOST");
    const char* pgPort = std::getenv("BRENVO_TEST_PG_PORT");
    ASSERT_TRUE(host != nullptr && pgPort != nullptr)
        << "BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT are not set: run the tests through scripts/test.sh";
    const std::string database = "brenvo_missing_" + std::to_string(::getpid());
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    // The report and the run error file go beside the runtime log.
    std::filesystem::create_directory(folder_.Path() / "Log");
    std::ofstream(folder_.Path() / "registry.reg", std::ios::app)
        << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
           "\"Status\"=\"Open\"\n\"Driver\"=\"PostgreSQL ANSI\"\n\"Server\"=\""
        << host << ":" << pgPort << "\"\n\"Database\"=\"" << database
        << "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n\"ODBC Data Source Name\"=\"\"\n"
        // One failed start: no restart while the test looks.
        << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
           "\"Automatic Server Restart Delay\"=dword:" << Hex(600000) << "\n";
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient client(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));
    ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    const std::string expected = "database \"" + database + "\" does not exist";
    std::string report;
    for (int i = 0; i < 600 && report.find(expected) == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        report = ReadText(folder_.Path() / "Log" / "icdinit.log");
    }
    const auto at = report.find("ERR0020");
    ASSERT_NE(at, std::string::npos) << report;
    const auto reason = report.find(expected, at);
    ASSERT_NE(reason, std::string::npos) << report;
    EXPECT_EQ(report.rfind("Unknown", reason), std::string::npos) << report;
    // The run error file's record of the shutdown says the same.
    std::string runErrors;
    for (int i = 0; i < 100 && runErrors.find(expected) == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        runErrors = ReadText(folder_.Path() / "Log" / "icdrun.log");
    }
    EXPECT_NE(runErrors.find("\"Information:No Configuration DB: "), std::string::npos) << runErrors;
    EXPECT_NE(runErrors.find(expected), std::string::npos) << runErrors;
    // In the foreground the terminal is told as well.
    EXPECT_TRUE(WaitForStderr("obrantis: start-up failure ERR0020 Configuration database connection failure. "
                              "Reason: 08001: "))
        << Stderr();
    EXPECT_NE(Stderr().find(expected), std::string::npos) << Stderr();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    // The database's failure is the cause given: the start-up's closing check
    // does not add the seams the stopped start-up never came to bind.
    EXPECT_EQ(Stderr().find("Start-up stopped"), std::string::npos) << Stderr();
    EXPECT_EQ(ReadText(folder_.Path() / "Log" / "icdrun.log").find("Start-up stopped"), std::string::npos);
}

// In the foreground the server tells its terminal where it listens and with
// which settings, how to start a server that does not start by itself, and
// when it has stopped; a daemon says nothing.
TEST_F(ServiceEndToEndTest, AForegroundServerSaysWhereItListensAndWhenItStops)
{
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    ASSERT_TRUE(WaitForStderr("obrantis: listening")) << Stderr();
    const std::string text = Stderr();
    const std::string line = text.substr(0, text.find('\n'));
    for (const std::string& part :
         {"obrantis: listening on the service port 127.0.0.1:" + std::to_string(port_),
          "; program folder " + folder_.Path().string() + "/",
          "; registry file " + (folder_.Path() / "registry.reg").string() + ";",
          std::string("; configuration database SQLite3 \"config.db\""),
          std::string("; logging database SQLite3 \"logging.db\""),
          std::string("the server is not started (\"Automatic Server Start\" is not \"YES\")"),
          std::string("'Automatic Server Start' YES")})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_NE(Stderr().find("\nobrantis: stopped\n"), std::string::npos) << Stderr();

    // --daemon: the same start, nothing on the terminal.
    const std::string daemonErr = (folder_.Path() / "daemon-stderr.txt").string();
    stderrFile_ = daemonErr;
    ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_, "--daemon"), 0);
    EXPECT_EQ(WaitForExit(), 0);  // the parent, once the daemon runs
    ASSERT_TRUE(WaitForNotification("READY=1"));
    const pid_t daemon = std::stoi(ReadText(folder_.Path() / "obrantis.pid"));
    ASSERT_GT(daemon, 0);
    WatchDaemon(daemon);
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    for (int i = 0; i < 600 && ::kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(daemon, 0), 0) << "the daemon did not stop";
    if (::kill(daemon, 0) != 0) DaemonEnded(daemon);
    EXPECT_EQ(ReadText(daemonErr), "");
}

// A configuration database file that is not there (a slip such as
// "confg.db") is named on the terminal before the server makes it afresh;
// once the file exists the start says nothing of it.
TEST_F(ServiceEndToEndTest, AMissingConfigurationDatabaseFileIsNamedOnTheTerminal)
{
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"confg.db\"\n");
    const std::string warning = "obrantis: the configuration database \"" + (folder_.Path() / "confg.db").string() +
                                "\" does not exist: the server's start makes it new and empty";
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "the file exists" : "no file");
        if (exists) WriteText(folder_.Path() / "confg.db", "");
        stderrFile_ = (folder_.Path() / (exists ? "stderr-2.txt" : "stderr-1.txt")).string();
        Launch();
        ASSERT_TRUE(WaitForStderr("obrantis: listening")) << Stderr();
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(), 0);
        const std::string text = Stderr();
        EXPECT_EQ(text.find(warning) != std::string::npos, !exists) << text;
        // One line of its own, right after the listening line.
        if (!exists) EXPECT_NE(text.find("\n" + warning), std::string::npos) << text;
    }
}

// The program judges its service port's peers: another user of this
// machine is cut off and named on the terminal, the service's own user is
// served. Needs root, to run a peer as another user.
TEST_F(ServiceEndToEndTest, TheServicePortRefusesAnotherLocalUser)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ConnectTo("127.0.0.1", port_);
        pollfd p{fd, POLLIN, 0};
        uint8_t byte = 0;
        // 1: closed without a word; 0: served.
        ::_exit(fd < 0 || ::poll(&p, 1, 60000) != 1 ? 3 : ::read(fd, &byte, 1) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(WaitForStderr("obrantis: service port: refused 127.0.0.1:")) << Stderr();
    TPortClient own(ConnectTo("127.0.0.1", port_));
    EXPECT_TRUE(own.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// Neither the service client's password nor the administrator's is set in
// this folder: each start of the system names both defaults in the service
// log, once.
TEST_F(ServiceEndToEndTest, EachStartNamesThePasswordsStillAtTheirDefaultsOnce)
{
    ASSERT_NO_FATAL_FAILURE(ForgetServiceClientPassword());
    UseServiceLog();
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient client(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(client.WaitForStatus(ssStopped));
    for (uint32_t round = 0; round < 2; ++round) {
        ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStartServer, 0, 1 + 2 * round)));
        ASSERT_TRUE(client.WaitForStatus(ssRunning));
        ASSERT_TRUE(client.Send(EncodeHeaderOnly(etStopServer, 0, 2 + 2 * round)));
        ASSERT_TRUE(client.WaitForStatus(ssStopped));
    }
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    const std::string log = ReadText(folder_.Path() / "Log" / "service.log");
    for (const std::string warning :
         {"): - Warning: the \"Service Client Password\" is still the default; change it \n",
          "): - Warning: the administrator login \"ADMIN\" still has the default password; change it \n"}) {
        int count = 0;
        for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
        EXPECT_EQ(count, 2) << warning << log;
    }
}

TEST(ServiceShell, ControlCodesOfSignals)
{
    EXPECT_EQ(ControlCodeOfSignal(SIGTERM), kControlStop);
    EXPECT_EQ(ControlCodeOfSignal(SIGINT), kControlShutdown);
    EXPECT_EQ(ControlCodeOfSignal(SIGRTMIN), 128);
    EXPECT_EQ(ControlCodeOfSignal(SIGRTMIN + 5), 133);
    EXPECT_EQ(ControlCodeOfSignal(SIGHUP), 0);
}

TEST_F(ServiceEndToEndTest, ServiceWhosePortIsTakenFailsToStart)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    Launch();
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_NE(StatusFile().find("State=1\n"), std::string::npos);
    EXPECT_NE(StatusFile().find("ExitCode=1066\n"), std::string::npos);
    EXPECT_NE(Stderr().find("obrantis: cannot start: the service port 127.0.0.1:" + std::to_string(port_) +
                            " cannot be opened"),
              std::string::npos)
        << Stderr();
    EXPECT_TRUE(Notifications().empty());
    ::close(holder);
}

TEST_F(ServiceEndToEndTest, TheDemoSetupRefusesAPasswordFileItCannotRead)
{
    // run.sh hands the demo passwords over as files; a missing or empty one
    // stops the setup with its name rather than leaving logins without one.
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    WriteText(folder_.Path() / "empty.txt", "");
    for (const std::string& path : {(folder_.Path() / "missing.txt").string(), (folder_.Path() / "empty.txt").string()}) {
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + path);
        pid_t setup = -1;
        ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(setup, &status, 0), setup);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(Stderr().find("the password file " + path + " (BRENVO_DEMO_AGENT_PASSWORD_FILE)"), std::string::npos)
            << Stderr();
        extraEnv_.pop_back();
    }
}

// A configuration database written before the system kept the contact
// summaries (contacts without theirs, a summary left of a contact deleted
// since) is brought into step when the server starts.
TEST_F(ServiceEndToEndTest, TheStartBringsTheContactSummariesIntoStep)
{
    ASSERT_NE(PrepareDemo("device number=2001 kind=phone\n"), 0);
    ASSERT_NO_FATAL_FAILURE(WriteConfigurationRows(
        folder_.Path(),
        {"delete from Contact_Summary_Details", "delete from Contact_Summary_Phonetic",
         "insert into Contact_Header values ('CON000911', 'INTNL', '', '', '', '', '')",
         "insert into Contact_Items values ('CIT000911', 'CON000911', 'CPN000005', 'Archer', 1)",
         "insert into Contact_Numbers values ('NUM000911', 'CON000911', 'INTNL', '2101', '')",
         "insert into Contact_Summary_Details (Contact_Unique_Ref, Last_Name) values ('CON000999', 'Gone')"}));
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    TICDDatabases databases;
    common::testing::FillSQLite(*databases.StaticDatabase, (folder_.Path() / "config.db").string());
    databases.StaticDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
    std::vector<std::string> rows;
    {
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.FetchSQL("select s.Contact_Unique_Ref, s.First_Name, s.Last_Name, s.Extension, p.Property_Data from "
                   "Contact_Summary_Details s left join Contact_Summary_Phonetic p on p.Contact_Unique_Ref = "
                   "s.Contact_Unique_Ref order by 1",
                   code, 1, "test");
        ASSERT_EQ(code, 0);
        for (; !c.Query.Eof(); c.Query.Next()) {
            std::string row;
            for (int i = 0; i < c.Query.FieldCount(); ++i) row += (i ? "|" : "") + c.Query.Fields(i).AsString();
            rows.push_back(row);
        }
        c.Query.Close();
    }
    databases.DisconnectDatabases(false);
    EXPECT_EQ(rows, (std::vector<std::string>{"CON000901|Agent One||2001|Agent One", "CON000902|Agent Two||2002|Agent Two",
                                              "CON000903|Operator||2003|Operator", "CON000911||Archer|2101|Archer"}));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The start copies the configuration it has loaded into the logging
// database: an access group whose flow type the load reads as "U" is copied
// so, and an allocation of a device the configuration does not hold is not
// copied at all.
TEST_F(ServiceEndToEndTest, TheStartCopiesTheLoadedConfigurationIntoTheLoggingDatabase)
{
    ASSERT_NE(PrepareDemo("device number=2001 kind=phone\n"), 0);
    ASSERT_NO_FATAL_FAILURE(WriteConfigurationRows(
        folder_.Path(),
        {"insert into Resource_Access_Groups (Access_Group_Unique, Access_Group_Description, Access_Group_Flow_Type) "
         "values ('ACC000911', 'Odd flow', 'X')",
         "insert into Resource_Groups (Resource_Group_Unique, Resource_Group_Description) values ('RES000911', "
         "'Trunks')",
         "insert into Resource_Group_Allocations (Resource_Group_Unique, Device_Unique_Ref) values ('RES000911', "
         "'DEV000999')"}));
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    TICDDatabases databases;
    common::testing::FillSQLite(*databases.DynamicDatabase, (folder_.Path() / "logging.db").string());
    databases.DynamicDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectDynamicDatabase(), 0);
    const auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtDynamic);
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.FetchSQL(sql, code, 1, "test");
        EXPECT_EQ(code, 0) << sql;
        for (; code == 0 && !c.Query.Eof(); c.Query.Next()) out.push_back(c.Query.Fields(0).AsString());
        c.Query.Close();
        return out;
    };
    EXPECT_EQ(rows("select Access_Group_Flow_Type from Resource_Access_Groups where Access_Group_Unique = "
                   "'ACC000911'"),
              std::vector<std::string>{"U"});
    EXPECT_EQ(rows("select Resource_Group_Description from Resource_Groups where Resource_Group_Unique = 'RES000911'"),
              std::vector<std::string>{"Trunks"});
    EXPECT_EQ(rows("select count(*) from Resource_Group_Allocations where Device_Unique_Ref = 'DEV000999'"),
              std::vector<std::string>{"0"});
    databases.DisconnectDatabases(false);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// A logging database that cannot be connected does not stop the demo: the
// setup says why the history waits and writes the configuration's rows, and
// the server starts without that database.
TEST_F(ServiceEndToEndTest, TheDemoGoesOnWithoutItsLoggingDatabase)
{
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"/nonexistent/dir/logging.db\"\n");
    ASSERT_NE(PrepareDemo("device number=2001 kind=phone\n"), 0);
    const std::string setup = Stderr();
    EXPECT_NE(setup.find("demo setup: the logging database cannot be connected"), std::string::npos) << setup;
    EXPECT_NE(setup.find("keeps the call history in its update journal"), std::string::npos) << setup;
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() / "config.db"));
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// A runtime log named after the configuration database: the server starts
// without its log, says why in its run error file, and the database keeps
// every agent through the run and the write-back at the stop.
TEST_F(ServiceEndToEndTest, ARuntimeLogNamingTheConfigurationDatabaseIsRefusedAndTheDatabaseKeepsItsRows)
{
    ASSERT_NE(PrepareDemo("device number=2001 kind=phone\n"), 0);
    const std::filesystem::path database = folder_.Path() / "config.db";
    const auto agents = [&] {
        TICDDatabases databases;
        common::testing::FillSQLite(*databases.StaticDatabase, database.string());
        databases.StaticDatabase->Disabled = false;
        if (databases.ConnectStaticDatabase() != 0) return -1;
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        int count = -1;
        {
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL("select count(*) from Agent_Details", code, 3, "test");
            if (code == 0 && !c.Query.Eof()) count = c.Query.Fields(0).AsInteger();
            c.Query.Close();
        }
        databases.DisconnectDatabases(false);
        return count;
    };
    const int before = agents();
    ASSERT_GT(before, 1);
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + database.string() + "\"\n\"Main Process\"=\"YES\"\n");
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    EXPECT_TRUE(common::testsupport::WaitUntil([&] {
        return ReadText(folder_.Path() / "icdrun.log").find("The runtime log is not written: \"" + database.string() +
                                                            "\" is the configuration database") != std::string::npos;
    })) << ReadText(folder_.Path() / "icdrun.log");
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadText(database).rfind("SQLite format 3", 0), 0u);
    // The configuration's verification may add its defaults; none is lost.
    EXPECT_GE(agents(), before);
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "config_0001.db"));
}

// With the main trace on, the client connection list reports what it does
// with a console's connection into the runtime log: taken in when the
// client connects, put aside when it goes, destroyed once nothing holds it.
TEST_F(ServiceEndToEndTest, TheClientConnectionListReportsToTheMainTrace)
{
    const uint16_t clientPort = PrepareDemo(kTrunkGatewayAndAgent);
    ASSERT_NE(clientPort, 0);
    const std::filesystem::path log = folder_.Path() / "run.log";
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + log.string() + "\"\n\"Main Process\"=\"YES\"\n");
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(clientPort));
    ASSERT_TRUE(agent.Send(LogonMessage("demo1", "2001")));
    ASSERT_TRUE(agent.Drain());
    agent.Disconnect();
    const auto trace = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            if (entry.path().filename().string().rfind("run_", 0) == 0) text += ReadText(entry.path());
        return text;
    };
    EXPECT_TRUE(common::testsupport::WaitUntil([&] {
        return trace().find("|M|\"TClientConnList.Destroy\",\"IP:127.0.0.1:") != std::string::npos;
    })) << trace();
    const std::string text = trace();
    for (const char* line : {"|M|\"TClientConnList.Add\",\"IP:127.0.0.1:", "|M|\"TClientConnList.Delete\",\"IP:127.0.0.1:",
                             "|M|\"TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)\",\"IP:127.0.0.1:"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The service port stays served while a stop waits for the server's
// shutdown: one client leaves and another asks for a stop of its own while
// the shutdown waits for a voice server that answers late. Both reach the
// application thread, which the shutdown's later steps need in turn.
TEST_F(ServiceEndToEndTest, ClientsOfTheServicePortDoNotHoldUpAStop)
{
    voicesim::TVoiceSimDaemon voice{VOICESIMD_PATH, {"4001"}};
    std::string error;
    ASSERT_TRUE(voice.Start(error)) << error;
    ASSERT_NE(PrepareDemo("device number=2001 kind=phone\n"), 0);
    char voicePort[16];
    std::snprintf(voicePort, sizeof voicePort, "%08x", voice.Port());
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Voice Server Name\"=\"127.0.0.1\"\n\"Voice Server Port No.\"=dword:" +
                  voicePort + "\n");
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    auto leaving = std::make_unique<TPortClient>(ConnectTo("127.0.0.1", port_));
    TPortClient asking(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(leaving->WaitForStatus(ssStopped));
    ASSERT_TRUE(asking.WaitForStatus(ssStopped));
    ASSERT_TRUE(leaving->Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(leaving->WaitForStatus(ssRunning));
    ASSERT_TRUE(
        common::testsupport::WaitUntil([&] { return voice.StateLines("session").at(0).Text("registered") == "1"; }));
    ASSERT_EQ(voice.Command({"fault", "kind=delay", "ms=3000"}).Rc, 0);

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_TRUE(WaitForNotification("STATUS=Server status is shutting down"));
    leaving.reset();
    ASSERT_TRUE(asking.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_NE(StatusFile().find("ExitCode=0\n"), std::string::npos) << StatusFile();
}

TEST(ServiceUnit, IsANotifyUnitThatSystemdAccepts)
{
    const std::string unit = ReadText(OBRANTIS_UNIT_FILE);
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nDescription=Tavik Omniral Vodevorir Server\n"), std::string::npos);
    const auto at = unit.find("\nTimeoutStopSec=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoi(unit.substr(at + 16)), 30);
    for (const char* line : {"\nStateDirectory=brenvo\n", "\nUMask=0027\n", "\nNoNewPrivileges=yes\n",
                             "\nProtectSystem=strict\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // Room for every client connection the server admits, and more.
    const auto files = unit.find("\nLimitNOFILE=");
    ASSERT_NE(files, std::string::npos);
    EXPECT_GT(std::stoi(unit.substr(files + 13)), 2000);
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    // Verified with ExecStart pointing at the built program.
    TTempFolder folder;
    std::string copy = unit;
    const auto exec = copy.find("ExecStart=");
    copy.replace(exec, copy.find('\n', exec) - exec, std::string("ExecStart=") + OBRANTIS_EXECUTABLE);
    const auto path = folder.Path() / "obrantis.service";
    WriteText(path, copy);
    const std::string command = "/usr/bin/systemd-analyze verify '" + path.string() + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    EXPECT_EQ(::pclose(out), 0) << text;
}

}  // namespace
}  // namespace server::testing
