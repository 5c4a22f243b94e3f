// The built server started while its logging database cannot be reached:
// the client port opens, calls are routed and their history waits in the
// journal until the database is back, then reaches it exactly once. The
// logging database is an SQLite file whose folder is renamed away (a path
// that cannot be opened) and back; the run before the outage ends with
// SIGKILL, so the start cannot take the history counters from a clean stop.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/database/TICDDatabases.h"
#include "common/protocol/ClientRecords.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <sstream>

namespace server::testing {
namespace {

using namespace common;

std::string Logon(const std::string& name, const std::string& extension)
{
    TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.LoginName = name;
    logon.Extension = extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    AppendClientLogon(message, logon);
    return message;
}

class LoggingOutageEndToEndTest : public TServiceProcessFixture {
protected:
    void SetUp() override
    {
        TServiceProcessFixture::SetUp();
        if (HasFatalFailure()) return;
        logFolder_ = folder_.Path() / "logging";
        std::filesystem::create_directory(logFolder_);
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                      "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Server\"=\"\"\n"
                      "\"Database\"=\"" + (logFolder_ / "logging.db").string() + "\"\n"
                      "\"Login\"=\"\"\n\"Password\"=\"" + EncodeText("", kPasswordScrambleKey) + "\"\n"
                      "\"ODBC Data Source Name\"=\"\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Database Updates\"=\"YES\"\n");
    }

    // The server launched and started over its service port, demo1 logged
    // on at 2001 and ready.
    void StartServer(uint16_t clientPort, TTestClient& agent)
    {
        Launch();
        ASSERT_TRUE(WaitForNotification("READY=1"));
        TPortClient service(ConnectTo("127.0.0.1", port_));
        ASSERT_TRUE(service.WaitForStatus(ssStopped));
        ASSERT_TRUE(service.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
        ASSERT_TRUE(service.WaitForStatus(ssRunning));
        ASSERT_TRUE(agent.Connect(clientPort));
        ASSERT_TRUE(agent.Send(Logon("demo1", "2001")));
        ASSERT_EQ(Answers(*agent.Drain(), 1), std::vector<int32_t>{-1});
        ASSERT_TRUE(agent.Send(ZeroedRequest(12, 2, 20)));
        ASSERT_EQ(Answers(*agent.Drain(), 2), std::vector<int32_t>{-1});
    }

    // A caller rings the gateway; the call is offered at 2001 (routed),
    // answered there and cleared by the caller.
    void RoutedCall(const std::string& cli)
    {
        int32_t call = -1;
        ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", "cli=" + cli}, &call));
        const int32_t offered = CallWith({"2001:ringingin"});
        ASSERT_NE(offered, -1) << "the call was not routed to the agent";
        ASSERT_TRUE(Do({"answer", "call=" + std::to_string(offered), "dev=2001"}));
        ASSERT_NE(CallWith({"9000:connected", "2001:connected"}), -1);
        ASSERT_TRUE(Do({"clear", "call=" + std::to_string(offered), "dev=9000"}));
    }

    int32_t CallWith(std::initializer_list<std::string> parties) { return PbxCallWith(control_, parties); }
    bool Do(const std::vector<std::string>& words, int32_t* call = nullptr) { return PbxDo(control_, words, call); }

    // The count a query of the logging database answers, -1 when it cannot
    // be read.
    int Count(const std::string& sql)
    {
        TICDDatabases reader;
        common::testing::FillSQLite(*reader.DynamicDatabase, (logFolder_ / "logging.db").string());
        reader.DynamicDatabase->Disabled = false;
        if (reader.ConnectDynamicDatabase() != 0) return -1;
        int count = -1;
        {
            TSQLDatabaseConnectionItem& c = *reader.ConnectionOf(icddtDynamic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL(sql, code, 1, "Test");
            if (code == 0) count = c.Query.Eof() ? 0 : c.Query.Fields(0).AsInteger();
            c.Query.Close();
        }
        reader.DisconnectDatabases(false);
        return count;
    }
    static std::string Headers(const std::string& cli)
    {
        return "select count(*) from Call_Details_001 where CLI = '" + cli + "'";
    }
    bool WaitForCount(const std::string& sql, int expected)
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until;) {
            if (Count(sql) == expected) return true;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << Count(sql) << " instead of " << expected << ": " << sql;
        return false;
    }
    void KillServer()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // The next start waits for the next process's notifications.
        Notifications(std::chrono::milliseconds(200));
        notes_.clear();
    }
    // Every row of the history tables, counted.
    int HistoryRows()
    {
        int rows = 0;
        for (const char* table : {"Call_Details_001", "Call_Details_002", "Call_Details_003", "Call_Details_004",
                                  "Agent_Details_001"})
            rows += Count(std::string("select count(*) from ") + table);
        return rows;
    }
    // How often the text stands in the journal files.
    int Journaled(const std::string& text) const
    {
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "Updates")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] != 'U') continue;
            const std::string content = ReadText(entry.path());
            for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++found;
        }
        return found;
    }
    bool DeadLetters() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "Updates"))
            if (entry.path().filename().string().rfind("Dead-", 0) == 0) return true;
        return false;
    }

    // The dead-letter files' contents, empty when there are none.
    std::string DeadLetterText() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "Updates"))
            if (entry.path().filename().string().rfind("Dead-", 0) == 0)
                text += entry.path().filename().string() + ":\n" + ReadText(entry.path());
        return text;
    }

    std::filesystem::path logFolder_;
    ctisim::TCtiSimClient control_;
};

TEST_F(LoggingOutageEndToEndTest, StartsRoutesAndJournalsUntilTheDatabaseReturnsThenItsHistoryArrivesOnce)
{
    const uint16_t clientPort = PrepareDemo(kTrunkGatewayAndAgent);
    ASSERT_NE(clientPort, 0);
    std::string error;
    ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;

    // A run with the database: one call, its history written; then the
    // server is killed.
    {
        TTestClient agent;
        ASSERT_NO_FATAL_FAILURE(StartServer(clientPort, agent));
        ASSERT_NO_FATAL_FAILURE(RoutedCall("01632960001"));
        ASSERT_TRUE(WaitForCount(Headers("01632960001"), 1));
        ASSERT_TRUE(WaitForCount("select count(*) from Call_Details_002 where Call_Event = 'ACFIN'", 1));
        KillServer();
    }
    const int before = HistoryRows();
    ASSERT_GT(before, 0);

    // The database away: the server starts, routes and keeps the history.
    const int finishesBefore = Journaled("'ACFIN'");
    const std::filesystem::path away = folder_.Path() / "logging.away";
    std::filesystem::rename(logFolder_, away);
    {
        TTestClient agent;
        ASSERT_NO_FATAL_FAILURE(StartServer(clientPort, agent));
        ASSERT_NO_FATAL_FAILURE(RoutedCall("01632960002"));
        // The call and its end at the agent reach the journal before the
        // database is back.
        for (const auto until = Clock::now() + 120s;
             Clock::now() < until && !(Journaled("01632960002") > 0 && Journaled("'ACFIN'") > finishesBefore);)
            std::this_thread::sleep_for(50ms);
        ASSERT_GT(Journaled("01632960002"), 0);
        ASSERT_GT(Journaled("'ACFIN'"), finishesBefore);
        std::filesystem::rename(away, logFolder_);
        EXPECT_TRUE(WaitForCount(Headers("01632960002"), 1));
        EXPECT_TRUE(WaitForCount("select count(*) from Call_Details_002 where Call_Event = 'ACFIN'", 2));
        // Nothing of the first run doubled, nothing of the second dropped
        // as a key collision.
        EXPECT_EQ(Count(Headers("01632960001")), 1);
        EXPECT_GT(HistoryRows(), before);
        EXPECT_FALSE(DeadLetters());
        EXPECT_EQ(Count("select count(*) from (select Call from Call_Details_001 group by Call having count(*) > 1)"),
                  0);
    }
}

// The very first start of an installation while its logging database cannot
// be reached: nothing is kept from an earlier run, yet the server starts,
// routes and journals; when the database comes (created new), the history
// arrives once and the database gets its copy of the configuration.
TEST_F(LoggingOutageEndToEndTest, AVeryFirstStartWithoutTheDatabaseRoutesAndFillsTheDatabaseWhenItComes)
{
    const uint16_t clientPort = PrepareDemo(kTrunkGatewayAndAgent);
    ASSERT_NE(clientPort, 0);
    std::string error;
    ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
    std::filesystem::remove_all(logFolder_);

    TTestClient agent;
    ASSERT_NO_FATAL_FAILURE(StartServer(clientPort, agent));
    ASSERT_NO_FATAL_FAILURE(RoutedCall("01632960003"));
    for (const auto until = Clock::now() + 120s;
         Clock::now() < until && !(Journaled("01632960003") > 0 && Journaled("'ACFIN'") > 0);)
        std::this_thread::sleep_for(50ms);
    ASSERT_GT(Journaled("01632960003"), 0);
    ASSERT_GT(Journaled("'ACFIN'"), 0);
    EXPECT_EQ(Count("select count(*) from Agent_Details"), -1);  // no database yet

    std::filesystem::create_directory(logFolder_);
    EXPECT_TRUE(WaitForCount(Headers("01632960003"), 1));
    EXPECT_TRUE(WaitForCount("select count(*) from Call_Details_002 where Call_Event = 'ACFIN'", 1));
    int agents = 0;
    for (const auto until = Clock::now() + 120s; Clock::now() < until && agents <= 0;) {
        agents = Count("select count(*) from Agent_Details");
        if (agents <= 0) std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(agents, 0) << "the configuration was not copied to the logging database";
    EXPECT_EQ(DeadLetterText(), "");
    EXPECT_EQ(Count("select count(*) from (select Call from Call_Details_001 group by Call having count(*) > 1)"), 0);
}

}  // namespace
}  // namespace server::testing
