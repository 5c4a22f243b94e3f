// The built program's server link against the built server: both programs
// on one temporary registry and program folder, the server's demo rows in
// SQLite. The link registers with the service account of "Server\Defaults",
// fetches its configuration, reports the link up, and stops with the
// service.
#include "common/platform/TRegistryFile.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/service/tests/AdminTestClient.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

class UlmetraServerLink : public common::testsupport::TProcessFixture {
protected:
    // The SQLite files of the folder ("$FOLDER$"), for the server and the
    // directory service alike.
    static constexpr const char* kDatabaseKeys =
        "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
        "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"$FOLDER$/config.db\"\n"
        "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
        "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"$FOLDER$/logging.db\"\n";
    void SetUp() override
    {
        TProcessFixture::SetUp();
        clientPort_ = common::testsupport::FreeLoopbackPort();
        adminPort_ = common::testsupport::FreeLoopbackPort();
        const auto file = [this](const char* name) { return (folder_.Path() / name).string(); };
        // A service account other than the built-in one, scrambled as the
        // server keeps it; the link must send these values.
        const std::string scrambled = common::EncodeText(kPassword, common::kPasswordScrambleKey);
        ASSERT_TRUE(std::all_of(scrambled.begin(), scrambled.end(),
                                [](char c) { return c > ' ' && c < 127 && c != '"' && c != '\\'; }));
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                      "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Automatic Server Start\"=\"YES\"\n"
                      "\"Service Client Name\"=\"" + std::string(kName) + "\"\n"
                      "\"Service Client Password\"=\"" + scrambled + "\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                      "\"Server Port No.\"=dword:" + Hex(adminPort_) + "\n"
                      "\"Synchronization Mode\"=\"ONLINE\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                      "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n"
                      // The manager's link events (level 1, bit 18) and the
                      // link's activity (level 4, bit 21).
                      "\"Management Level\"=dword:00040001\n"
                      "\"MSI Server Level\"=dword:00200004\n"
                      "\"External Source Level\"=dword:00280005\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\CT Connection\\Primary]\n"
                      "\"Server Name\"=\"127.0.0.1\"\n"
                      "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n"
                      "\"Automatic Server Start Delay\"=dword:00000000\n"
                      "\"Connection Interval\"=dword:000001f4\n"
                      "\"Connection Retries\"=dword:00000000\n" +
                      common::testsupport::setupcache::Replaced(kDatabaseKeys, "$FOLDER$", folder_.Path().string()));
        stderrFile_ = file("stderr.txt");
        // The databases are a copy of one run of the demo setup on the same
        // keys, the same for every test.
        std::string error;
        ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, {kDatabaseKeys, {}, {}, {}, {}},
                                                     folder_.Path(), error))
            << error;
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
    }
    void TearDown() override
    {
        if (serverPid_ > 0) {
            ::kill(serverPid_, SIGKILL);
            ::waitpid(serverPid_, nullptr, 0);
        }
        TProcessFixture::TearDown();
    }
    // Stops the server, runs `change` on its databases and starts it again
    // (it loads its configuration anew).
    void RestartServer(const std::function<void()>& change)
    {
        ::kill(serverPid_, SIGKILL);
        ::waitpid(serverPid_, nullptr, 0);
        serverPid_ = -1;
        change();
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
    }
    // The synchronisation mode of the service (before it starts). The server
    // runs already and reads the registry file while it starts: the change
    // goes through the registry's own transaction (replaced whole, under its
    // lock), never a rewrite in place that the server could read half-done.
    void SetMode(const std::string& mode)
    {
        common::TRegistryFile registry((folder_.Path() / "registry.reg").string());
        std::string error;
        ASSERT_TRUE(registry.Update(
            [&mode](common::TRegistryData& data, std::string&) {
                common::TRegValue value;
                value.Name = "Synchronization Mode";
                value.Text = mode;
                data.CreateKey("HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults")
                    .SetValue(value);
                return common::TRegistryFile::TChange::Write;
            },
            error))
            << error;
    }
    // Runs `work` on a connection to one of the two demo databases.
    void OnDatabase(uint8_t dbType, const std::function<void(common::TSQLDatabaseConnectionItem&)>& work)
    {
        common::TFakeClock clock;
        TICDDatabases db(clock, false);
        for (auto [entry, name] :
             {std::pair{&db.StaticDatabase(), "config.db"}, std::pair{&db.DynamicDatabase(), "logging.db"}}) {
            entry->DriverName = "SQLite3";
            entry->DatabaseName = (folder_.Path() / name).string();
            entry->Disabled = false;
        }
        ASSERT_EQ(dbType == icddtStatic ? db.ConnectStaticDatabase() : db.ConnectDynamicDatabase(), 0);
        common::TSQLDatabaseConnectionItem& c = *db.ConnectionOf(dbType);
        std::scoped_lock lock(c);
        work(c);
    }
    void Exec(uint8_t dbType, const std::string& sql)
    {
        OnDatabase(dbType, [&](common::TSQLDatabaseConnectionItem& c) {
            int32_t code = 0;
            c.ExecSQL(sql, code, 0, "Test");
            ASSERT_EQ(code, 0) << sql;
        });
    }
    // A contact of the source SRC999999, which does not exist (or not for
    // long), in both databases.
    void AddObsoleteContact(const std::string& reference)
    {
        for (uint8_t dbType : {icddtStatic, icddtDynamic})
            Exec(dbType, "insert into CONTACT_HEADER (Contact_Unique_Ref, Contact_Type, User_Unique_Ref, "
                         "Contact_Category, Source_Unique_Ref, Source_Unique_ID, Rule_Unique_Ref) values ('" +
                             reference + "', 'EXTNL', '', 'STAFF', 'SRC999999', 'gone', '')");
    }
    // The administration source's nine counters as an administration client
    // reads them from the running service.
    void AdminSourceCounters(std::array<int32_t, 9>& counters)
    {
        using namespace common;
        TAdminClient client(adminPort_);
        ASSERT_TRUE(client.LogOn());
        const auto records = client.Ask(TCPIP_REALTIME, REALTIME_SOURCESTATS, 2);
        ASSERT_EQ(records.size(), 1u);
        std::vector<TAdminSourceStats> stats;
        ASSERT_TRUE(DecodeSourceStats(records[0].data(), records[0].size(), stats));
        const auto admin = std::find_if(stats.begin(), stats.end(), [](const TAdminSourceStats& s) { return s.Name == "ADMSOURCE"; });
        ASSERT_NE(admin, stats.end());
        counters = admin->Counters;
    }
    // The counters once the record's result is counted: the service counts
    // it when the answer reaches it, a little after the rows are gone.
    void AdminSourceCountersOnceDeleted(std::array<int32_t, 9>& counters)
    {
        for (const auto until = Clock::now() + 120s;; std::this_thread::sleep_for(50ms)) {
            AdminSourceCounters(counters);
            if (HasFatalFailure() || counters[7] >= 1 || Clock::now() >= until) return;
        }
    }
    bool HasContact(uint8_t dbType, const std::string& reference)
    {
        bool found = true;
        OnDatabase(dbType, [&](common::TSQLDatabaseConnectionItem& c) {
            int32_t code = 0;
            c.FetchSQL("select Contact_Unique_Ref from CONTACT_HEADER where Contact_Unique_Ref='" + reference + "'",
                       code, 0, "Test");
            found = code != 0 || !c.Query.Eof();
            c.Query.Close();
        });
        return found;
    }
    bool WaitUntilGone(uint8_t dbType, const std::string& reference)
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(100ms))
            if (!HasContact(dbType, reference)) return true;
        return false;
    }
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
    bool WaitForTrace(const std::string& text) const
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    static constexpr const char* kName = "DirSync";
    static constexpr const char* kPassword = "Link-Pass-7";
    uint16_t clientPort_ = 0;
    uint16_t adminPort_ = 0;
    pid_t serverPid_ = -1;
};

TEST_F(UlmetraServerLink, RegistersWithTheServiceAccountFetchesAndReportsTheLinkUp)
{
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    // Registered (the server accepted the account), the start-up fetch
    // ended, the manager heard the link come up.
    ASSERT_TRUE(WaitForTrace("\"ProcRegEvent\",\"LS:YES\"")) << Trace() << Stderr();
    ASSERT_TRUE(WaitForTrace("|MN|\"CTLinkStatChngEvt\",\"CTLink:1\"")) << Trace();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("|MN|\"QuarnMSIServer\",\"Shutdown\",\"Success\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("did not stop"), std::string::npos) << trace;
    // The password never reaches the trace, plain or scrambled.
    EXPECT_EQ(trace.find(kPassword), std::string::npos);
    EXPECT_EQ(trace.find(common::EncodeText(kPassword, common::kPasswordScrambleKey)), std::string::npos);
}

// The server gone while the service runs: the manager hears the link go
// down, and up again once the server is back. In BOTH the dynamic database
// is let go while the link is up and connected again while it is down.
TEST_F(UlmetraServerLink, LinkLossAndReturnReachTheManager)
{
    SetMode("BOTH");
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForTrace("|MN|\"CTLinkStatChngEvt\",\"CTLink:1\"")) << Trace() << Stderr();
    ASSERT_TRUE(WaitForTrace("\"CTLinkStatChngEvt\",\"DisconnectDynamicDatabase\",\"Offline Dynamic Database "
                             "Disconnect\",\"Success\""))
        << Trace();
    ::kill(serverPid_, SIGKILL);
    ::waitpid(serverPid_, nullptr, 0);
    serverPid_ = -1;
    ASSERT_TRUE(WaitForTrace("|MN|\"CTLinkStatChngEvt\",\"CTLink:2\"")) << Trace();
    EXPECT_EQ(Count(Trace(), "CTLink:1"), 1u);
    EXPECT_TRUE(WaitForTrace("\"CTLinkStatChngEvt\",\"ConnectDynamicDatabase\",\"Dynamic Database Connect\","
                             "\"Success\""))
        << Trace();
    ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
    bool again = false;
    for (const auto until = Clock::now() + 120s; !again && Clock::now() < until; std::this_thread::sleep_for(50ms))
        again = Count(Trace(), "CTLink:1") == 2;
    EXPECT_TRUE(again) << Trace() << Stderr();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// OFFLINE: the administration source removes the contacts of a source that
// is gone straight from both databases, while the link to the server runs
// beside it.
TEST_F(UlmetraServerLink, OfflineRemovesContactsOfADeletedSourceFromBothDatabases)
{
    const std::string reference = "CON900001";
    AddObsoleteContact(reference);
    ASSERT_TRUE(HasContact(icddtStatic, reference));
    ASSERT_TRUE(HasContact(icddtDynamic, reference));
    SetMode("OFFLINE");
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    EXPECT_TRUE(WaitUntilGone(icddtStatic, reference)) << Trace() << Stderr();
    EXPECT_TRUE(WaitUntilGone(icddtDynamic, reference));
    EXPECT_TRUE(WaitForTrace("|MN|\"CTLinkStatChngEvt\",\"CTLink:1\"")) << Trace();
    std::array<int32_t, 9> counters{};
    AdminSourceCountersOnceDeleted(counters);
    EXPECT_EQ(counters[4], 1);  // successes through the databases
    EXPECT_EQ(counters[7], 1);  // records deleted
    EXPECT_EQ(counters[3], 0);  // nothing through the server link
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// ONLINE: the sources come from the server. A source the server knows is
// deleted while the server is down; when the server is back, its transfer
// no longer brings the source and the configuration database no longer
// holds it, so the service lets it go, and the administration source
// removes the source's contact from both databases through the server.
TEST_F(UlmetraServerLink, OnlineRemovesContactsOfADeletedSourceThroughTheServer)
{
    const std::string reference = "CON900002";
    RestartServer([&] {
        Exec(icddtStatic, "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, "
                          "Source_Type, Source_Active) values ('SRC999999', 'Gone staff', 'R', 'LDAP', 'Y')");
        AddObsoleteContact(reference);
    });
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    const char* transfer = "\"MSICfgChngEvent\",\"CfgEvt:0\",\"CfgReqTyp:76\"";
    ASSERT_TRUE(WaitForTrace(transfer)) << Trace() << Stderr();
    ASSERT_TRUE(WaitForTrace("|MN|\"CTLinkStatChngEvt\",\"CTLink:1\"")) << Trace();
    // The source is the server's: its contact stays.
    EXPECT_TRUE(HasContact(icddtStatic, reference));
    EXPECT_TRUE(HasContact(icddtDynamic, reference));

    RestartServer([&] { Exec(icddtStatic, "delete from Ext_Source_Header where Source_Unique_Ref = 'SRC999999'"); });
    EXPECT_TRUE(WaitUntilGone(icddtStatic, reference)) << Trace() << Stderr();
    EXPECT_TRUE(WaitUntilGone(icddtDynamic, reference));
    EXPECT_EQ(Count(Trace(), transfer), 2u);
    EXPECT_NE(Trace().find("\"DestroySource\",\"SourceHeader\",\"Removed\",\"SUR:SRC999999\""), std::string::npos)
        << Trace();
    std::array<int32_t, 9> counters{};
    AdminSourceCountersOnceDeleted(counters);
    EXPECT_EQ(counters[3], 1);  // successes through the server link
    EXPECT_EQ(counters[4], 0);  // nothing straight into the databases
    EXPECT_EQ(counters[7], 1);  // records deleted
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Trace().find("\"DBSynchResEvent\""), std::string::npos);
}

}  // namespace
}  // namespace dirsync
