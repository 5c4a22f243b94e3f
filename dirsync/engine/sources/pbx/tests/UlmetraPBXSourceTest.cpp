// The built program with a PBX source in its configuration: the kind is
// bound in the program, created by the external server at start-up, reaches
// soapsimd through the "PBX SOAP CA File" and "DVNPlatform" of its registry
// and logs in; its password never reaches the trace.
#include "common/SQLText.h"
#include "common/protocol/Security.h"
#include "common/tests/ProcessFixture.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

// Starts the built server as a separate process and follows a PBX source from its configuration
// row to a successful login. The test starts the simulated PBX, writes the source into a demo
// database, and points the program's registry file at both. All of this must be in place before
// Spawn, since the program picks it up at start-up. From then on the test watches from outside,
// through the ready notification, the trace file, the exit code and the requests the PBX received.
constexpr const char* kUser = "tspuser";
constexpr const char* kPassword = "Pbx-S3cret";

class UlmetraPBXSource : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
    }
    // The registry names the file ulmetra.log, and the program's first trace file is read here as
    // ulmetra_0001.log. The whole file is read again on each call.
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
    // Polls every 50 ms for up to 120 s of real time, because the other process writes the trace
    // at its own pace.
    bool WaitForTrace(const std::string& text) const
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (Trace().find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(UlmetraPBXSource, CreatesTheSourceAtStartUpAndLogsItIn)
{
    soapsim::TSoapSimDaemon pbx(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    // A smaller model than a full run would need: it has the login user but no devices or lines,
    // as the test stops after the login.
    pbx.SetModel("INSERT INTO ProcessNode VALUES ('pn-1', 'EnterpriseWideData'), ('pn-2', 'pbx-a');\n"
                 "INSERT INTO ComponentVersion (softwarecomponent, fkprocessnode) VALUES ('dv-ver', 'pn-2');\n"
                 "INSERT INTO enduser (pkid, userid) VALUES ('u-tsp', 'tspuser');\n");
    std::string error;
    ASSERT_TRUE(pbx.Start(error, "", kUser, kPassword)) << error;

    const std::filesystem::path demoFolder = folder_.Path() / "demo";
    std::filesystem::create_directories(demoFolder);
    testing::TDemoDatabases demo(demoFolder, OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    {
        // The block closes before the program is spawned, so this process has let go of the
        // database by the time the server opens the same files.
        common::TFakeClock clock;
        TICDDatabases db(clock, false);
        demo.Fill(db);
        ASSERT_EQ(db.ConnectStaticDatabase(), 0);
        std::vector<std::string> sql{
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
            "Source_Active) values ('SRC000903', 'PBX users', 'R', 'DVN', 'Y')"};
        // For this kind the general host and user properties lead to the PBX itself; there is no
        // separate directory. The port is known only once the simulator has started.
        const std::pair<const char*, std::string> properties[] = {
            {"HOST_NAME", "127.0.0.1"},
            {"HOST_PORT", std::to_string(pbx.Port())},
            {"USER_DN", kUser},
            {"PASSWORD", common::EncodeText(kPassword, common::kPasswordScrambleKey)},
            {"SEARCH_TIMEOUT", "10000"}};
        // Names and values are quoted as SQL text, so a quote character in the encoded password
        // could not break the statement.
        for (const auto& [name, data] : properties)
            sql.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values "
                          "('SRC000903', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) + ")");
        testing::Exec(db, sql);
    }
    const auto file = [&](const char* name) { return (demoFolder / name).string(); };
    const std::string defaults = "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n";
    std::string registry = ReadText(folder_.Path() / "registry.reg");
    // The value has to stand under the existing Defaults key, so it is inserted right after that
    // header line; added at the end of the file it would fall under whatever key comes last. The
    // check must come before the insert, which needs a valid position.
    const size_t at = registry.find(defaults);
    ASSERT_NE(at, std::string::npos);
    registry.insert(at + defaults.size(), "\"DVNPlatform\"=\"LINUX\"\n");
    // These sections bring their own key headers and can therefore simply follow the existing
    // text. The four backslashes before ulmetra.log become two in the file, which the registry
    // format reads as one.
    WriteText(folder_.Path() / "registry.reg",
              registry +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                  "\"PBX SOAP CA File\"=\"" + pbx.CaFile() + "\"\n"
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
    // Readiness does not prove that the source exists, so its creation is awaited in the trace,
    // with the reference and type from the inserted row.
    ASSERT_TRUE(WaitForTrace("|ES|\"CreateSourceObject\",\"SUR:SRC000903\",\"ST:DVN\"")) << Trace();
    // The certificate chains to the configured authority and the Linux
    // path answers: the login is the PBX's reachability test.
    ASSERT_TRUE(WaitForTrace("\"LoginRes\",\"UserDN:tspuser\",\"Password:****")) << Trace();
    ASSERT_TRUE(WaitForTrace("\"ZelkErrorCode:0\",\"ZelkErrorDesc:SUCCESS\"")) << Trace();
    // An exit code of 0 shows that the program handles SIGTERM and shuts down in order, as the
    // signal's default action would kill it.
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    // Read after the exit, so the password check also covers what was written during shutdown.
    const std::string trace = Trace();
    EXPECT_EQ(trace.find(kPassword), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Kind Not Available"), std::string::npos) << trace;
    // Confirms from the PBX's side that a request arrived, independently of what the program
    // traced.
    EXPECT_NE(pbx.State().Text("received").find("executeSQLQuery"), std::string::npos);
}

}  // namespace
}  // namespace dirsync
