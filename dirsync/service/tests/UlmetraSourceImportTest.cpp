// The built program in the offline synchronisation mode with one external
// source, an LDAP directory (the test slapd), a PBX (soapsimd) or the PBX's
// own directory read over LDAP (slapd and soapsimd): its first run imports
// the peer's staff entries as contacts into both databases; a later run,
// after an entry changed on the peer, validates the contacts and writes the
// change. The rows are read back from both databases.
#include "common/SQLText.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/protocol/Security.h"
#include "common/tests/ProcessFixture.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"
#include "dirsync/engine/sources/pbx/tests/PbxModel.h"
#include "dirsync/service/tests/OnlineImportCase.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using TRows = std::vector<std::vector<std::string>>;
using TProperties = std::vector<std::pair<std::string, std::string>>;

class UlmetraSourceImport : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        demoFolder_ = folder_.Path() / "demo";
        std::filesystem::create_directories(demoFolder_);
        demo_ = std::make_unique<testing::TDemoDatabases>(demoFolder_, OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
        registry_ = ReadText(folder_.Path() / "registry.reg");
    }

    // Every file of the program's trace folder, in order.
    std::string Trace() const
    {
        std::string text;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(folder_.Path() / "Trace"))
            for (const auto& f : std::filesystem::directory_iterator(folder_.Path() / "Trace")) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) text += ReadText(f);
        return text;
    }

    // The source SRC000904 ("Imported staff") of the given kind, as
    // ImportSourceRows makes it.
    void Configure(const std::string& type, TProperties properties, const std::string& surname,
                   const std::string& number, const std::string& ruleProperty)
    {
        testing::Exec(db_, testing::ImportSourceRows(type, "Imported staff", std::move(properties), surname, number,
                                                     ruleProperty));
    }

    void SetProperty(const std::string& name, const std::string& data)
    {
        testing::Exec(db_, {"update Ext_Source_Properties set Property_Data = " + common::SQLQuoted(data) +
                            " where Source_Unique_Ref = 'SRC000904' and Property_Name = " + common::SQLQuoted(name)});
    }

    // The registry (written anew each time): offline mode, the trace, both databases; `defaults` and
    // `serverDefaults` are extra lines of those keys.
    void WriteRegistry(const std::string& defaults = "", const std::string& serverDefaults = "")
    {
        const auto file = [&](const char* name) { return (demoFolder_ / name).string(); };
        const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n";
        std::string registry = registry_;
        const size_t at = registry.find(key);
        ASSERT_NE(at, std::string::npos);
        registry.insert(at + key.size(), defaults);
        WriteText(folder_.Path() / "registry.reg",
                  registry +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n" + serverDefaults +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                      "\"Synchronization Mode\"=\"OFFLINE\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                      "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n"
                      "\"Management Level\"=dword:00020001\n"
                      "\"External Source Level\"=dword:00280005\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                      "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                      "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n");
    }

    // The source's contacts in one database: reference, unique ID, last
    // name, internal number and directory group, by unique ID.
    TRows Contacts(uint8_t dbType)
    {
        return testing::SelectRows(
            db_,
            "select h.Contact_Unique_Ref as CUR, h.Source_Unique_ID as SUID, i.Property_Data as NAME, "
            "n.Device_Number as NUM, g.Directory_Group_Unique_Ref as GRP from Contact_Header h "
            "left join Contact_Items i on i.Contact_Unique_Ref = h.Contact_Unique_Ref and "
            "i.Contact_Property_Ref = 'CPN000005' "
            "left join Contact_Numbers n on n.Contact_Unique_Ref = h.Contact_Unique_Ref and n.Device_Type = 'INTNL' "
            "left join Directory_Group_Numbers g on g.Contact_Unique_Ref = h.Contact_Unique_Ref "
            "where h.Source_Unique_Ref = 'SRC000904' order by h.Source_Unique_ID",
            {"CUR", "SUID", "NAME", "NUM", "GRP"}, dbType);
    }

    // Both databases hold the same contacts, whose unique ID, name and
    // number are `expected`, each in the demo's group.
    bool BothHold(const TRows& expected)
    {
        const TRows configuration = Contacts(icddtStatic);
        if (configuration != Contacts(icddtDynamic)) return false;
        TRows seen;
        for (const auto& row : configuration) {
            if (row[4] != "DGP000901") return false;
            seen.push_back({row[1], row[2], row[3]});
        }
        return seen == expected;
    }

    // Starts the program, waits until both databases hold `expected` and
    // stops it again; a run that never gets there fails with the trace. The
    // source runs once at start-up and waits for its schedule (none) after.
    void RunProgramUntil(const TRows& expected)
    {
        notes_.clear();
        std::filesystem::remove_all(folder_.Path() / "Trace");
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForNotification("READY=1"));
        bool held = false;
        for (const auto until = Clock::now() + 120s; !held && Clock::now() < until; std::this_thread::sleep_for(100ms))
            held = BothHold(expected);
        EXPECT_TRUE(held) << ::testing::PrintToString(expected) << "\n" << ::testing::PrintToString(Contacts(icddtStatic)) << "\n"
                          << ::testing::PrintToString(Contacts(icddtDynamic)) << "\n"
                          << Trace();
        // The run's end is traced before its schedule is asked.
        bool ended = false;
        for (const auto until = Clock::now() + 120s; !ended && Clock::now() < until; std::this_thread::sleep_for(100ms))
            ended = Trace().find("\"ScheduleSynch.Failed\",\"Scheduling is Disabled\"") != std::string::npos;
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(), 0) << Stderr();
        const std::string trace = Trace();
        EXPECT_TRUE(ended) << trace;
        size_t runs = 0;
        for (size_t at = trace.find("\"StartSynchProcess\""); at != std::string::npos;
             at = trace.find("\"StartSynchProcess\"", at + 1)) {
            const std::string line = trace.substr(at, trace.find('\n', at) - at);
            runs += line.find("\"SUR:SRC000904\"") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(runs, 1u) << trace;
        EXPECT_NE(trace.find("|MN|\"ExtSynchStateEvent\",\"State:essSynchState\",\"Imported staff\""), std::string::npos);
    }

    std::filesystem::path demoFolder_;
    std::string registry_;  // the fixture's own
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
};

TEST_F(UlmetraSourceImport, AnLDAPSourceImportsAndValidatesItsEntries)
{
    const common::testing::TLdapTestServer server = common::testing::TLdapTestServer::FromEnvironment();
    ASSERT_TRUE(server.Valid()) << server.Error;
    common::testing::TLdifSubtree directory(
        server,
        "dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smith\ntelephoneNumber: 2001\n"
        "employeeType: staff\n\n"
        "dn: uid=u2,{root}\nobjectClass: inetOrgPerson\nuid: u2\ncn: Two\nsn: Young\ntelephoneNumber: 2002\n"
        "employeeType: staff\n\n"
        "dn: uid=u3,{root}\nobjectClass: inetOrgPerson\nuid: u3\ncn: Three\nsn: Guest\ntelephoneNumber: 2003\n"
        "employeeType: guest\n");
    Configure("LDAP", testing::LdapSourceProperties(server, directory.Root()), "sn", "telephoneNumber", "employeeType");
    WriteRegistry();
    RunProgramUntil({{"u1", "Smith", "2001"}, {"u2", "Young", "2002"}});
    const TRows first = Contacts(icddtStatic);

    // u1 is renamed, u2 leaves the staff, u3 joins it.
    directory.Delete("uid=u1," + directory.Root());
    directory.Delete("uid=u2," + directory.Root());
    directory.Delete("uid=u3," + directory.Root());
    directory.Add("dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smythe\ntelephoneNumber: 2001\n"
                  "employeeType: staff\n\n"
                  "dn: uid=u2,{root}\nobjectClass: inetOrgPerson\nuid: u2\ncn: Two\nsn: Young\ntelephoneNumber: 2002\n"
                  "employeeType: guest\n\n"
                  "dn: uid=u3,{root}\nobjectClass: inetOrgPerson\nuid: u3\ncn: Three\nsn: Guest\ntelephoneNumber: 2003\n"
                  "employeeType: staff\n");
    RunProgramUntil({{"u1", "Smythe", "2001"}, {"u3", "Guest", "2003"}});
    // The renamed contact is updated in place, not made again.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Contacts(icddtStatic).front()[0], first.front()[0]);
    const std::string trace = Trace();
    EXPECT_EQ(trace.find(server.Password), std::string::npos);
}

TEST_F(UlmetraSourceImport, APBXSourceImportsAndValidatesItsUsers)
{
    soapsim::TSoapSimDaemon pbx(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    // A staff user without any key is skipped with a warning.
    pbx.SetModel(std::string(testing::kModel) +
                 "INSERT INTO enduser (pkid, userid, firstname, lastname, telephonenumber, department) VALUES "
                 "('', 'nokey', 'No', 'Key', '2005', 'staff');\n");
    std::string error;
    ASSERT_TRUE(pbx.Start(error, "", testing::kUser, testing::kPassword)) << error;
    Configure("DVN",
              {{"HOST_NAME", "127.0.0.1"},
               {"HOST_PORT", std::to_string(pbx.Port())},
               {"USER_DN", testing::kUser},
               {"PASSWORD", common::EncodeText(testing::kPassword, common::kPasswordScrambleKey)},
               {"SEARCH_TIMEOUT", "10000"},
               {"PAGE_SIZE", "2"},
               {"DEFAULT_IMPORT_PARTITION", "<None>"}},
              "lastname", "telephonenumber", "department");
    WriteRegistry("\"DVNPlatform\"=\"LINUX\"\n", "\"PBX SOAP CA File\"=\"" + pbx.CaFile() + "\"\n");
    // The staff users with a number, paged two at a time.
    RunProgramUntil({{"u1", "Smith", "2001"}, {"u2", "Young", "2002"}, {"uNew1", "Able", "2003"}});
    const TRows first = Contacts(icddtStatic);
    // The warnings log gives the warning's fields, then the source's state.
    const std::string warnings = ReadText(folder_.Path() / "Log" / "LDAPWarnings.log");
    EXPECT_NE(warnings.find("\"WarningLevel:MEDIUM\",\"WarningDetail:\"ProcessSynchMode.Reject\",\"Blank Source "
                            "Record Identification\",\"SRUR:\",\"SUR:SRC000904\",\"SS:ssConnected\",\"LS:"),
              std::string::npos)
        << warnings;

    // u1 is renamed and u2 leaves the staff: the PBX restarts with its
    // changed users, on another port.
    pbx.Stop();
    pbx.SetModel(std::string(testing::kModel) +
                 "UPDATE enduser SET lastname = 'Smythe' WHERE pkid = 'u1';\n"
                 "UPDATE enduser SET department = 'guest' WHERE pkid = 'u2';\n");
    ASSERT_TRUE(pbx.Start(error, "", testing::kUser, testing::kPassword)) << error;
    SetProperty("HOST_PORT", std::to_string(pbx.Port()));
    WriteRegistry("\"DVNPlatform\"=\"LINUX\"\n", "\"PBX SOAP CA File\"=\"" + pbx.CaFile() + "\"\n");
    RunProgramUntil({{"u1", "Smythe", "2001"}, {"uNew1", "Able", "2003"}});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Contacts(icddtStatic).front()[0], first.front()[0]);
    EXPECT_EQ(Trace().find(testing::kPassword), std::string::npos);
}

// The PBX's own directory: the entries come from slapd through the
// pass-through connection, the PBX is reached through the host properties,
// and at the end of the run the PBX user's device list is replaced by the
// lines of the imported contacts.
TEST_F(UlmetraSourceImport, APBXDirectorySourceImportsOverLDAPAndSetsTheUsersDevices)
{
    const common::testing::TLdapTestServer server = common::testing::TLdapTestServer::FromEnvironment();
    ASSERT_TRUE(server.Valid()) << server.Error;
    common::testing::TLdifSubtree directory(
        server,
        "dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smith\ntelephoneNumber: 2001\n"
        "employeeType: staff\n\n"
        "dn: uid=uNew1,{root}\nobjectClass: inetOrgPerson\nuid: uNew1\ncn: New\nsn: Able\ntelephoneNumber: 2003\n"
        "employeeType: staff\n\n"
        "dn: uid=uOther,{root}\nobjectClass: inetOrgPerson\nuid: uOther\ncn: Other\nsn: Other\n"
        "telephoneNumber: 2002\nemployeeType: guest\n");
    soapsim::TSoapSimDaemon pbx(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    pbx.SetModel(testing::kModel);
    std::string error;
    ASSERT_TRUE(pbx.Start(error, "", testing::kUser, testing::kPassword)) << error;
    // Before the run the PBX user holds SEP1 to SEP4.
    ASSERT_EQ(testing::AssociatedDevices(pbx.CaFile(), pbx.Port()),
              (std::vector<std::string>{"SEP1", "SEP2", "SEP3", "SEP4"}));
    TProperties properties = testing::LdapSourceProperties(server, directory.Root(), "PASSTHROUGH_");
    properties.insert(properties.end(),
                      {{"PASSTHROUGH_SEARCH_TIMEOUT", "30"},
                       {"HOST_NAME", "127.0.0.1"},
                       {"HOST_PORT", std::to_string(pbx.Port())},
                       {"USER_DN", testing::kUser},
                       {"PASSWORD", common::EncodeText(testing::kPassword, common::kPasswordScrambleKey)},
                       {"SEARCH_TIMEOUT", "10000"},
                       {"DEFAULT_IMPORT_PARTITION", "<None>"}});
    Configure("DVNH", std::move(properties), "sn", "telephoneNumber", "employeeType");
    WriteRegistry("\"DVNPlatform\"=\"LINUX\"\n", "\"PBX SOAP CA File\"=\"" + pbx.CaFile() + "\"\n");
    RunProgramUntil({{"u1", "Smith", "2001"}, {"uNew1", "Able", "2003"}});
    // The PBX client came up beside the directory session.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\"InitializeZelkSource\""), std::string::npos) << trace;
    // The imported contacts' lines (SEP1 for 2001, SEP5 for 2003) are the
    // user's devices now; the guest's line and the unclaimed ones are gone.
    EXPECT_EQ(testing::AssociatedDevices(pbx.CaFile(), pbx.Port()), (std::vector<std::string>{"SEP1", "SEP5"})) << trace;
    EXPECT_EQ(trace.find(testing::kPassword), std::string::npos);
    EXPECT_EQ(trace.find(server.Password), std::string::npos);
}

}  // namespace
}  // namespace dirsync
