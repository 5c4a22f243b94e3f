// The built program on two PostgreSQL databases that the server's demo setup
// made: it connects both, loads the configuration, and an administration
// client reads the databases' state, the configuration and the reports from
// the running service; it stops cleanly.
#include "common/protocol/DirSyncPortRecords.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/ProcessFixture.h"
#include "dirsync/service/tests/AdminTestClient.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

// The running program is observed only from outside: through its trace file, its notifications,
// its exit status and its administration port. The helpers turn the first and the last of these
// into text that the test can search.
class UlmetraPostgres : public common::testsupport::TProcessFixture {
protected:
    // Rereads the whole file on each call and knows this one name only, so lines that went to
    // another trace file would not be found.
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
    // Polls every 50 ms for up to 120 seconds. A line written before the call counts too, so
    // successive waits do not prove the order in which the lines appeared.
    bool WaitForTrace(const std::string& text) const
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }
    // Gives the values of one registry key without its header, which the caller puts in front.
    // Both databases share this form and differ only in server and database name.
    static std::string Entry(const common::testing::TPgTestDatabase& database)
    {
        return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
               "\"\n\"Server\"=\"" + database.Server().ServerName() + "\"\n\"Database\"=\"" + database.Name() +
               "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n";
    }
    // A failed decode is recorded with EXPECT_TRUE because ASSERT_TRUE needs a function returning
    // void. The test goes on with whatever lines were decoded.
    static std::vector<std::string> Lines(const common::TDirSyncBytes& record)
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(common::DecodeReportLines(record.data(), record.size(), lines));
        return lines;
    }
    // Compares whole lines, so the leading spaces of a report line are part of the match.
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(UlmetraPostgres, RunsOnItsTwoDatabasesAndAnswersAnAdministrationClient)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    // Chosen before the registry text is written, since the service learns its port from there and
    // the client must connect to the same one.
    const uint16_t adminPort = common::testsupport::FreeLoopbackPort();
    const std::string key = "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\";
    // The existing registry text is read before WriteText is called, so the fixture's own keys are
    // kept and these are appended. The four backslashes before the log name yield two in the file,
    // the escaped form of one.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") + key + "LDAP Synchronize Server\\Defaults]\n" +
                  "\"Server Port No.\"=dword:" + Hex(adminPort) + "\n" +
                  // Offline: the service writes the logging database itself and
                  // waits for both databases at start-up.
                  "\"Synchronization Mode\"=\"OFFLINE\"\n" + key +
                  "LDAP Synchronize Server\\Runtime Logging]\n" + "\"Logging File Name\"=\"" +
                  (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n\"Management Level\"=dword:00000001\n" +
                  key + "Configuration Database]\n" + Entry(configuration) + key + "Logging Database]\n" +
                  Entry(logging));
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    // The demo setup makes both schemas with a PBX source whose properties
    // hold a password.
    const std::string password = "Pg7-demo-secret";
    extraEnv_ = {"BRENVO_DEMO_SOAP_PORT=8443", "BRENVO_DEMO_SOAP_PASSWORD=" + password};
    // The setup has its own process id variable, leaving pid_ for the service that is signalled at
    // the end.
    pid_t setup = -1;
    ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
    int status = -1;
    // The setup must have finished before the service starts, because the service loads the
    // configuration that it writes.
    ASSERT_EQ(::waitpid(setup, &status, 0), setup);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
    // The demo variables were for the setup alone. Without them the service has to take the source
    // and its password from the configuration database.
    extraEnv_.clear();

    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    ASSERT_TRUE(WaitForTrace("\"Configuration Database Connect\",\"Success\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("\"Dynamic Database Connect\",\"Success\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("\"Initialise\",\"Configuration Fetch\",\"Success\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("|MN|\"InitializeManager\",\"Initialize\",\"Finished\"")) << Trace();
    {
        using namespace common;
        // The inner block ends the client's lifetime before the service is told to stop.
        TAdminClient client(adminPort);
        ASSERT_TRUE(client.LogOn());
        auto records = client.Ask(TCPIP_REALTIME, REALTIME_SUMMARY, 2);
        ASSERT_EQ(records.size(), 1u);
        TRealtimeGlobalStatisEvent summary;
        ASSERT_TRUE(DecodeRealtimeSummary(records[0].data(), records[0].size(), summary));
        EXPECT_EQ(summary.StaticDBStatus, 1);
        EXPECT_EQ(summary.DynamicDBStatus, 1);
        // The database report: both connected.
        client.Send(EncodeDebugInfoRequest(4, 3, 0, ""));
        // The acknowledgement arrives as a frame of its own and must be read first, otherwise
        // Frame would return it in place of the report.
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        auto lines = Lines(records[0]);
        EXPECT_TRUE(Has(lines, "  Static Database Connection: YES"));
        EXPECT_TRUE(Has(lines, "  Dynamic Database Connection: YES"));
        // The configuration the demo setup wrote, read from PostgreSQL.
        client.Send(EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEHEADER, 4));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 3u);  // start, list, end
        std::vector<TAdminSourceHeader> headers;
        ASSERT_TRUE(DecodeSourceHeaderList(records[1].data(), records[1].size(), headers));
        EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                                [](const TAdminSourceHeader& h) { return h.UniqueRef == "SRC000901"; }));
        // The external server runs that source.
        client.Send(EncodeDebugInfoRequest(1, 5, 0, ""));
        ASSERT_EQ(client.Next(), "1/0");
        records = client.Frame();
        ASSERT_EQ(records.size(), 1u);
        lines = Lines(records[0]);
        EXPECT_TRUE(Has(lines, "External Server Status:exsRunning"));
        EXPECT_TRUE(Has(lines, "  SUR: SRC000901"));
        EXPECT_TRUE(Has(lines, "  Name: PASSWORD, Value: ****"));
        // Searches every line, as the password could also appear outside the masked property.
        for (const auto& line : lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_TRUE(WaitForNotification("STOPPING=1"));
    EXPECT_EQ(WaitForExit(), 0);
    // Read once without polling, since the process has already been waited for.
    EXPECT_NE(Trace().find("|MN|\"ShutDownManager\",\"Finished\",\"issStopped\""), std::string::npos) << Trace();
}

}  // namespace
}  // namespace dirsync
