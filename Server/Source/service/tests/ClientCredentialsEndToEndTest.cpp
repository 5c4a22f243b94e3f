// What the built server gives away about credentials, on the demo PBX and
// rows with database logins of their own in the registry: the database
// details (record 212) carry a password to an operator console alone, for
// its direct contact link in direct contact mode, and then the direct link's
// own login; no agent, supervisor, wallboard or gateway gets one, nor any
// client the logging database's. Each start of the system warns once where
// access is left open: a default details' "Security_Level" at which no
// logon password is checked (and a logon with a wrong password is then
// accepted), and direct contact mode without a "Direct Link Login".
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/clients/tests/ConfigFetchSupport.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <fstream>
#include <sstream>

namespace server::testing::credentials {
namespace {

using namespace common;

constexpr const char* kConfigPassword = "Config-Secret-1";
constexpr const char* kReaderPassword = "Reader-Secret-2";
constexpr const char* kLoggingPassword = "Logging-Secret-3";

constexpr const char* kDirectLinkWarning = "Warning: no \"Direct Link Login\" is set";
constexpr const char* kSecurityWarning = "Warning: the default details' \"Security_Level\" is 3: client logons are "
                                         "accepted without checking their password; set it to 1 or 2";

// One database key of the folder, on the demo's embedded file, with a login
// of its own and, for the configuration database, the direct link's.
std::string DatabaseKey(const char* key, const char* file, const char* login, const char* password,
                        bool directLink)
{
    std::string text = std::string("\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\") + key +
                       "]\n\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Server\"=\"\"\n\"Database\"=\"" + file +
                       "\"\n\"Login\"=\"" + login + "\"\n\"Password\"=\"" + EncodeText(password, kPasswordScrambleKey) +
                       "\"\n\"ODBC Data Source Name\"=\"\"\n";
    if (directLink)
        text += "\"Direct Link Login\"=\"contacts_reader\"\n\"Direct Link Password\"=\"" +
                EncodeText(kReaderPassword, kPasswordScrambleKey) + "\"\n";
    return text;
}

class ClientCredentialsEndToEndTest : public TServiceProcessFixture {
protected:
    void WriteDatabaseKeys()
    {
        WriteText(registry(), ReadText(registry()) +
                                  DatabaseKey("Configuration Database", "config.db", "brenvo", kConfigPassword, true) +
                                  DatabaseKey("Logging Database", "logging.db", "brenvo_log", kLoggingPassword, false));
    }
    // The registry as the server left it, without the direct link's values.
    void ForgetDirectLink()
    {
        std::istringstream in(ReadText(registry()));
        std::string text, line;
        while (std::getline(in, line))
            if (line.rfind("\"Direct Link ", 0) != 0) text += line + "\n";
        WriteText(registry(), text);
    }
    std::filesystem::path registry() const { return folder_.Path() / "registry.reg"; }
    std::string ServiceLog() const { return ReadText(folder_.Path() / "Log" / "service.log"); }
    size_t Count(const std::string& text) const
    {
        const std::string log = ServiceLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The system started (again) over the service port; the start's
    // warnings are written before it runs. The service manager's
    // notifications are taken as they come: each start and stop sends some,
    // and a full socket would hold the server up.
    void StartSystem(uint32_t invoke)
    {
        Notifications();
        ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, invoke)));
        ASSERT_TRUE(service_->WaitForStatus(ssRunning));
    }
    void StopSystem(uint32_t invoke)
    {
        Notifications();
        ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, invoke)));
        ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    }
    static int32_t Ask(TTestClient& client, const std::string& request, int32_t invoke)
    {
        return AnswerOfRequest(client, request, invoke);
    }
    // "login/password" of the database details the client gets for
    // `database` (the password as it travels, scrambled).
    static std::string Details(TTestClient& client, const char* database, int32_t invoke)
    {
        if (!client.Send(testsupport::FetchRecord(invoke, 62, 1, database))) return "<not sent>";
        const std::string r = testsupport::FindRecord(client.Drain(), 212);
        TItemRecord record;
        if (!ReadItemRecord(r, record) || record.Fields.size() < 8) return "<none>";
        return std::get<std::string>(record.Fields[5]) + "/" + std::get<std::string>(record.Fields[6]);
    }

    std::unique_ptr<TPortClient> service_;
};

TEST_F(ClientCredentialsEndToEndTest, OnlyAConsolesDirectLinkGetsAPasswordAndOpenAccessIsNamedAtStart)
{
    const uint16_t port = PrepareDemo(kTrunkGatewayAndPhones);
    ASSERT_NE(port, 0);
    WriteConfigurationRows(
        folder_.Path(),
        {"insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Permission_Unique, "
         "Device_Options) values ('AGT000902', 'WAL', 'wall9', 'Test Wallboard', 'PGR000101', 'DCUSR')",
         "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Permission_Unique, "
         "Device_Options) values ('AGT000903', 'GMOD', 'gate9', 'Test Gateway', 'PGR000101', 'DCUSR')",
         "delete from Default_details", "insert into Default_details (Security_Level) values (2)"});
    std::filesystem::create_directory(folder_.Path() / "Log");
    std::ofstream(registry(), std::ios::app)
        << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
           "\"Service Logging File Name\"=\"service.log\"\n";
    WriteDatabaseKeys();
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    service_ = std::make_unique<TPortClient>(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));

    struct TWho {
        const char* Name;
        const char* Login;
        const char* Extension;
        uint16_t Type;
    };
    // The demo's permission groups are in a community with full access.
    const TWho others[] = {{"agent", "demo1", "2001", ctAgent},
                           {"supervisor", "SUP1", "", ctSupervisor},
                           {"wallboard", "wall9", "", ctWallboard},
                           {"gateway", "gate9", "", ctGatewayModule}};
    const TWho console{"console", "op1", "2003", ctOperator};
    int32_t invoke = 10;
    // Every client's view of both databases' details; the console's
    // configuration database details are returned.
    const auto check = [&](const std::string& consoleExpected) {
        for (const TWho& who : others) {
            SCOPED_TRACE(who.Name);
            TTestClient client;
            ASSERT_TRUE(client.Connect(port));
            ASSERT_EQ(Ask(client, LogonMessage(who.Login, who.Extension, 1, who.Type), 1), -1);
            EXPECT_EQ(Details(client, "STATICDB", ++invoke), "brenvo/");
            EXPECT_EQ(Details(client, "DYNAMICDB", ++invoke), "brenvo_log/");
        }
        TTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_EQ(Ask(client, LogonMessage(console.Login, console.Extension, 1, console.Type), 1), -1);
        EXPECT_EQ(Details(client, "STATICDB", ++invoke), consoleExpected);
        EXPECT_EQ(Details(client, "DYNAMICDB", ++invoke), "brenvo_log/");
    };

    // Native contact mode, passwords checked: nobody gets a password, and
    // the start warns of nothing here.
    ASSERT_NO_FATAL_FAILURE(StartSystem(1));
    {
        SCOPED_TRACE("native");
        check("brenvo/");
        TTestClient wrong;
        ASSERT_TRUE(wrong.Connect(port));
        EXPECT_EQ(Ask(wrong, LogonMessage("demo2", "2002", 1, ctAgent, "not-the-password"), 1), ICDEC_INVALIDPASSWORD);
    }
    ASSERT_NO_FATAL_FAILURE(StopSystem(2));
    EXPECT_EQ(Count(kSecurityWarning), 0u) << ServiceLog();
    EXPECT_EQ(Count(kDirectLinkWarning), 0u) << ServiceLog();

    // Direct contact mode at a level without password checks: the console
    // gets the direct link's login; the start names the level once.
    WriteConfigurationRows(folder_.Path(),
                           {"update Default_details set Security_Level = 3",
                            "insert into Environment_Properties (Property_Unique, Property_Name, Property_Data, "
                            "Property_Value, Property_Description, Property_Type) values "
                            "('CONTACTDB', 'CONTACT_DB_SOURCE_TYPE', 'DIRECT', 0, '', '')"});
    ASSERT_NO_FATAL_FAILURE(StartSystem(3));
    {
        SCOPED_TRACE("direct");
        check("contacts_reader/" + EncodeText(kReaderPassword, kPasswordScrambleKey));
        TTestClient wrong;
        ASSERT_TRUE(wrong.Connect(port));
        EXPECT_EQ(Ask(wrong, LogonMessage("demo2", "2002", 1, ctAgent, "not-the-password"), 1), -1);
    }
    ASSERT_NO_FATAL_FAILURE(StopSystem(4));
    EXPECT_EQ(Count(kSecurityWarning), 1u) << ServiceLog();
    EXPECT_EQ(Count(kDirectLinkWarning), 0u) << ServiceLog();

    // Without a direct link login of its own the console gets the server's,
    // as before, and the start says so.
    ForgetDirectLink();
    ASSERT_NO_FATAL_FAILURE(StartSystem(5));
    {
        SCOPED_TRACE("direct, no direct link login");
        check("brenvo/" + EncodeText(kConfigPassword, kPasswordScrambleKey));
    }
    ASSERT_NO_FATAL_FAILURE(StopSystem(6));
    EXPECT_EQ(Count(kSecurityWarning), 2u) << ServiceLog();
    EXPECT_EQ(Count(kDirectLinkWarning), 1u) << ServiceLog();

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
    // No password the server holds is written to its log.
    for (const char* secret : {kConfigPassword, kReaderPassword, kLoggingPassword})
        EXPECT_EQ(ServiceLog().find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace server::testing::credentials
