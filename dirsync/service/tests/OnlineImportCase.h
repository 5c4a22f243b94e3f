// The built service in ONLINE mode beside the built server, on the server's
// demo databases (SQLite files or PostgreSQL): an LDAP source on the test
// slapd (or a PBX source on soapsimd) logs in before the server link has
// registered, so its first run is
// refused ("CT Link is Not Active"); the end of the link's start-up fetch
// reaches the source as a change of every source, which logs it out and in
// again, and that run writes the staff entries through the server into both
// databases. (Which comes first, the login or the link, is a race; either
// way the run must come.) Shared by the SQLite and the PostgreSQL test
// binaries.
#pragma once

#include "common/tests/ProcessFixture.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"
#include "dirsync/engine/sources/pbx/tests/PbxModel.h"
#include "dirsync/service/tests/ImportSourceRows.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace dirsync::testing {

class TOnlineImportCase : public common::testsupport::TProcessFixture {
protected:
    using TRows = std::vector<std::vector<std::string>>;

    void TearDown() override
    {
        if (serverPid_ > 0) {
            ::kill(serverPid_, SIGKILL);
            ::waitpid(serverPid_, nullptr, 0);
        }
        TProcessFixture::TearDown();
    }

    // Every trace file in turn (a long run fills several).
    std::string Trace() const
    {
        std::string text;
        for (int n = 1;; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "ulmetra_%04d.log", n);
            const std::filesystem::path file = folder_.Path() / "Trace" / name;
            if (!std::filesystem::exists(file)) return text;
            text += ReadText(file);
        }
    }
    bool WaitForTrace(const std::string& text) const
    {
        for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }

    // The source's contacts in one database: unique ID, last name, internal
    // number and directory group, by unique ID.
    TRows Contacts(uint8_t dbType)
    {
        return SelectRows(
            db_,
            "select h.Source_Unique_ID as SUID, i.Property_Data as NAME, n.Device_Number as NUM, "
            "g.Directory_Group_Unique_Ref as GRP from Contact_Header h "
            "left join Contact_Items i on i.Contact_Unique_Ref = h.Contact_Unique_Ref and "
            "i.Contact_Property_Ref = 'CPN000005' "
            "left join Contact_Numbers n on n.Contact_Unique_Ref = h.Contact_Unique_Ref and n.Device_Type = 'INTNL' "
            "left join Directory_Group_Numbers g on g.Contact_Unique_Ref = h.Contact_Unique_Ref "
            "where h.Source_Unique_Ref = 'SRC000904' order by h.Source_Unique_ID",
            {"SUID", "NAME", "NUM", "GRP"}, dbType);
    }

    // Two staff entries the source takes: u1 (Smith, 2001) and u2 (Young, 2002).
    static constexpr const char* kTwoStaff =
        "dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smith\ntelephoneNumber: 2001\n"
        "employeeType: staff\n\n"
        "dn: uid=u2,{root}\nobjectClass: inetOrgPerson\nuid: u2\ncn: Two\nsn: Young\ntelephoneNumber: 2002\n"
        "employeeType: staff\n";

    // The source SRC000904 on `ldap` under `root`: its staff (employeeType
    // "staff") go into DGP000901 with surname and extension, at the start.
    static std::vector<std::string> SourceRows(const common::testing::TLdapTestServer& ldap, const std::string& root)
    {
        auto properties = LdapSourceProperties(ldap, root);
        // The server's download of the external sources can reach the
        // service while its first run is under way (a slow machine); it ends
        // that run as a configuration change, and the source runs again when
        // it is back rather than waiting for a schedule.
        properties.emplace_back("AUTO_SYNCH_RECONNECT", "YES");
        return ImportSourceRows("LDAP", "Online staff", std::move(properties), "sn", "telephoneNumber", "employeeType");
    }

    // The registry of both programs: the server on `clientPort`, the
    // service's link to `linkPort` in synchronisation mode `mode`;
    // `serviceDefaults` and `serverDefaults` are extra lines of the service's
    // and the server's "Defaults" keys.
    void WriteRegistry(uint16_t clientPort, uint16_t linkPort, const std::string& mode, const std::string& databaseKeys,
                       const std::string& serviceDefaults = "", const std::string& serverDefaults = "")
    {
        const uint16_t adminPort = common::testsupport::FreeLoopbackPort();
        const std::string key = "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\";
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") + key + "Defaults]\n\"Server Port No.\"=dword:" +
                      Hex(clientPort) + "\n" + key + "Server\\Defaults]\n\"Automatic Server Start\"=\"YES\"\n" + serverDefaults + key +
                      "LDAP Synchronize Server\\Defaults]\n\"Server Port No.\"=dword:" + Hex(adminPort) +
                      "\n\"Synchronization Mode\"=\"" + mode + "\"\n" + serviceDefaults + key +
                      "LDAP Synchronize Server\\Runtime Logging]\n\"Logging File Name\"=\"" +
                      (folder_.Path() / "Trace").string() +
                      "\\\\ulmetra.log\"\n"
                      // The manager's routing and direct results, the
                      // link's activity, the sources' steps.
                      "\"Management Level\"=dword:00090005\n\"MSI Server Level\"=dword:00200004\n"
                      "\"External Source Level\"=dword:00280005\n" +
                      key + "LDAP Synchronize Server\\CT Connection\\Primary]\n\"Server Name\"=\"127.0.0.1\"\n"
                      "\"Server Port No.\"=dword:" + Hex(linkPort) +
                      "\n\"Automatic Server Start Delay\"=dword:00000000\n\"Connection Interval\"=dword:000001f4\n"
                      "\"Connection Retries\"=dword:00000000\n" +
                      databaseKeys);
    }

    // The SQLite demo databases in the test's folder, filled into db_ and
    // connected; the registry keys that name them for both programs.
    std::string OpenSQLiteDemo()
    {
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        const std::filesystem::path demoFolder = folder_.Path() / "demo";
        std::filesystem::create_directories(demoFolder);
        sqliteDemo_ = std::make_unique<TDemoDatabases>(demoFolder, OBRANTIS_DEMO_SETUP);
        EXPECT_TRUE(sqliteDemo_->Made());
        sqliteDemo_->Fill(db_);
        EXPECT_EQ(db_.ConnectStaticDatabase(), 0);
        EXPECT_EQ(db_.ConnectDynamicDatabase(), 0);
        const auto file = [&](const char* name) { return (demoFolder / name).string(); };
        return "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
               "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
               "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
               "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n";
    }

    // Whether the port accepts a connection (the server listens on its
    // client port once its configuration is loaded).
    static bool Accepts(uint16_t port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void StartServer()
    {
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
    }

    // `demo` holds the two databases the server's demo setup made; `databaseKeys` are the registry keys
    // "Configuration Database" and "Logging Database" that name them, for both programs. An LDAP source on the
    // test slapd.
    void Run(TDemoDatabases& demo, const std::string& databaseKeys)
    {
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        const common::testing::TLdapTestServer ldap = common::testing::TLdapTestServer::FromEnvironment();
        ASSERT_TRUE(ldap.Valid()) << ldap.Error;
        common::testing::TLdifSubtree directory(
            ldap, std::string(kTwoStaff) +
                      "\ndn: uid=u3,{root}\nobjectClass: inetOrgPerson\nuid: u3\ncn: Three\nsn: Guest\n"
                      "telephoneNumber: 2003\nemployeeType: guest\n");
        demo.Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
        Exec(db_, SourceRows(ldap, directory.Root()));
        const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
        WriteRegistry(clientPort, clientPort, "ONLINE", databaseKeys);
        ImportThroughServer({{"u1", "Smith", "2001", "DGP000901"}, {"u2", "Young", "2002", "DGP000901"}}, ldap.Password);
    }

    // The same with a PBX source on soapsimd: its staff users with a number
    // are written through the server, paged two at a time.
    void RunPBX(TDemoDatabases& demo, const std::string& databaseKeys)
    {
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        soapsim::TSoapSimDaemon pbx(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        pbx.SetModel(kModel);
        std::string error;
        ASSERT_TRUE(pbx.Start(error, "", kUser, kPassword)) << error;
        demo.Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
        Exec(db_, ImportSourceRows("DVN", "Online staff",
                                   {{"HOST_NAME", "127.0.0.1"},
                                    {"HOST_PORT", std::to_string(pbx.Port())},
                                    {"USER_DN", kUser},
                                    {"PASSWORD", common::EncodeText(kPassword, common::kPasswordScrambleKey)},
                                    {"SEARCH_TIMEOUT", "10000"},
                                    {"PAGE_SIZE", "2"},
                                    {"DEFAULT_IMPORT_PARTITION", "<None>"},
                                    {"AUTO_SYNCH_RECONNECT", "YES"}},
                                   "lastname", "telephonenumber", "department"));
        const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
        WriteRegistry(clientPort, clientPort, "ONLINE", databaseKeys, "\"DVNPlatform\"=\"LINUX\"\n",
                      "\"PBX SOAP CA File\"=\"" + pbx.CaFile() + "\"\n");
        ImportThroughServer({{"u1", "Smith", "2001", "DGP000901"},
                             {"u2", "Young", "2002", "DGP000901"},
                             {"uNew1", "Able", "2003", "DGP000901"}},
                            kPassword);
    }

    // The SQLite demo databases (OpenSQLiteDemo) with the source on the two
    // staff entries (kTwoStaff) of a subtree of the test slapd that lives as
    // long as the test; the registry keys of the databases.
    std::string SQLiteTwoStaffSource()
    {
        const std::string databaseKeys = OpenSQLiteDemo();
        const common::testing::TLdapTestServer ldap = common::testing::TLdapTestServer::FromEnvironment();
        EXPECT_TRUE(ldap.Valid()) << ldap.Error;
        if (!ldap.Valid()) return databaseKeys;
        directory_ = std::make_unique<common::testing::TLdifSubtree>(ldap, kTwoStaff);
        Exec(db_, SourceRows(ldap, directory_->Root()));
        return databaseKeys;
    }

    // Starts the server and the service on the registry written, waits until
    // both databases hold `expected`, stops the service and checks that every
    // record went through the server; `secret` never reaches the trace.
    void ImportThroughServer(const TRows& expected, const std::string& secret)
    {
        StartServer();
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForNotification("READY=1"));
        bool held = false;
        for (const auto until = Clock::now() + std::chrono::seconds(120); !held && Clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(200)))
            held = Contacts(icddtStatic) == expected && Contacts(icddtDynamic) == expected;
        EXPECT_TRUE(held) << ::testing::PrintToString(Contacts(icddtStatic)) << "\n"
                          << ::testing::PrintToString(Contacts(icddtDynamic)) << "\n"
                          << Trace() << Stderr();
        // The server kept the contact summaries of what it wrote: each
        // contact's last name and extension, as the caller look-up and the
        // console's database search read them.
        TRows summaries;
        for (const auto& row : expected) summaries.push_back({row[1], row[2]});
        EXPECT_EQ(SelectRows(db_,
                             "select s.Last_Name as NAME, s.Extension as NUM from Contact_Summary_Details s "
                             "join Contact_Header h on h.Contact_Unique_Ref = s.Contact_Unique_Ref "
                             "where h.Source_Unique_Ref = 'SRC000904' order by h.Source_Unique_ID",
                             {"NAME", "NUM"}, icddtStatic),
                  summaries);
        // The run ends and asks for its next (no schedule).
        EXPECT_TRUE(WaitForTrace("\"ScheduleSynch.Failed\",\"Scheduling is Disabled\"")) << Trace();
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(), 0) << Stderr();
        const std::string trace = Trace();
        // Every record went through the server and came back from it; none
        // was written directly.
        EXPECT_NE(trace.find("\"ExtSynchRecordEvent\",\"TransNo:"), std::string::npos) << trace;
        EXPECT_NE(trace.find("\"SynchMode:smOnline\""), std::string::npos) << trace;
        EXPECT_NE(trace.find("\"OnlineRes:YES\""), std::string::npos) << trace;
        EXPECT_EQ(trace.find("\"OnlineRes:NO\""), std::string::npos) << trace;
        EXPECT_EQ(trace.find("\"DBSynchResEvent\""), std::string::npos) << trace;
        EXPECT_EQ(trace.find(secret), std::string::npos);
    }

    pid_t serverPid_ = -1;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
    std::unique_ptr<TDemoDatabases> sqliteDemo_;
    std::unique_ptr<common::testing::TLdifSubtree> directory_;
};

}  // namespace dirsync::testing
