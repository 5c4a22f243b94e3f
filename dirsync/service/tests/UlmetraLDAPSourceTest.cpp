// The built program with an LDAP source in its configuration: the source
// kind is bound in the program, created by the external server at start-up
// and logs in to the test slapd; its password never reaches the trace.
#include "common/SQLText.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/protocol/Security.h"
#include "common/tests/ProcessFixture.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

// The fixture's process helpers do the starting and stopping; this class adds polling of the trace
// file. The service runs as a separate process, so what it did is seen through its notifications,
// its trace and its exit status.
class UlmetraLDAPSource : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
    }
    // The configured name is ulmetra.log in the Trace folder; the service writes to a numbered
    // file, so the first one, ulmetra_0001.log, is read here.
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
    bool WaitForTrace(const std::string& text) const
    {
        // The sleep is the loop's step, so the trace is read at once and then every 50 ms. After
        // 120 seconds without the text the result is false.
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(UlmetraLDAPSource, CreatesTheSourceAtStartUpAndLogsItIn)
{
    // The directory server comes from the test environment. Without a valid one the test fails
    // with the server's own error text; it is not skipped.
    const common::testing::TLdapTestServer server = common::testing::TLdapTestServer::FromEnvironment();
    ASSERT_TRUE(server.Valid()) << server.Error;
    const std::filesystem::path demoFolder = folder_.Path() / "demo";
    std::filesystem::create_directories(demoFolder);
    testing::TDemoDatabases demo(demoFolder, OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    {
        // The block ends the life of the test's own database object before the service is started
        // on the same two files.
        common::TFakeClock clock;
        TICDDatabases db(clock, false);
        demo.Fill(db);
        ASSERT_EQ(db.ConnectStaticDatabase(), 0);
        std::vector<std::string> sql{
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
            "Source_Active) values ('SRC000902', 'Staff directory', 'R', 'LDAP', 'Y')"};
        const std::pair<const char*, std::string> properties[] = {
            {"PLATFORM", "IP"},
            {"HOST_NAME", server.Host},
            {"HOST_PORT", std::to_string(server.Port)},
            {"USER_DN", server.AdminDN},
            {"PASSWORD", common::EncodeText(server.Password, common::kPasswordScrambleKey)},
            {"PROTOCOL_VERSION", "3"},
            {"BASE_DN", server.BaseDN},
            {"SEARCH_SCOPE", "2"},
            {"OBJECT_CLASS", "inetOrgPerson"},
            {"UNIQUE_PROPERTY", "uid"}};
        // Each property becomes one row, so the list grows to eleven statements: the header and
        // ten properties. Quoting keeps an apostrophe in a name or password from ending the SQL
        // text early.
        for (const auto& [name, data] : properties)
            sql.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values "
                          "('SRC000902', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) + ")");
        testing::Exec(db, sql);
    }
    const auto file = [&](const char* name) { return (demoFolder / name).string(); };
    // WriteText gets the old text with the new sections behind it, so the settings already in the
    // registry file stay. The doubled backslash before ulmetra.log is the escape of a registry
    // file and stands for one.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n"
                  "\"Management Level\"=dword:00000001\n"
                  "\"External Source Level\"=dword:00280005\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n");

    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    // The waits follow the order of the work: the source object is created first, then its login
    // is answered. Each wait reads the whole trace again, so a line written before the wait began
    // is found too.
    ASSERT_TRUE(WaitForTrace("|ES|\"CreateSourceObject\",\"SUR:SRC000902\",\"ST:LDAP\"")) << Trace();
    ASSERT_TRUE(WaitForTrace("\"LoginRes\",\"UserDN:" + server.AdminDN +
                             "\",\"Password:****\",\"Protocol_Ver:3\",\"LDAPResult:LDAP_SUCCESS\""))
        << Trace();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    // The trace is read again only after the process has ended, so that it includes the logout
    // written during the stop.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\"LogoutRes\""), std::string::npos) << trace;
    // This search needs a password that is not empty: an empty text is found at position 0 and
    // would fail the check.
    EXPECT_EQ(trace.find(server.Password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Kind Not Available"), std::string::npos) << trace;
}

}  // namespace
}  // namespace dirsync
