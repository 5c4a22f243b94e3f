// The deferred logon end to end on the demo system: a console logs on at a
// number the demo PBX (ctisimd) does not carry, so the logon waits for the
// main service thread, which asks the PBX's SOAP interface (soapsimd over
// TLS, checked against the certificate authority the fixture makes) which
// device carries it. The console is accepted with the device name the PBX
// answers; a wrong password is refused before the PBX is asked.
#include <chrono>

#include "BrenvoTestPaths.h"
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "common/SQLText.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/LoopbackPeer.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

namespace server::firstcall {
namespace {

constexpr const char* kSoapUser = "demo";
constexpr const char* kSoapPassword = "Soap-Demo-pw";
// The PBX carries 2099 on one IP phone only; ctisimd has no 2099.
constexpr const char* kLines = "line name=SEP00AA11BB22CC desc=Demo%20IP%20phone extension=2099 index=1\n";

// The PBX's external source, which the server's SOAP client is made from
// (of the PBX source type the configuration check completes rather than
// adding a second, empty source beside it).
std::vector<std::string> SoapRows(uint16_t port)
{
    std::vector<std::string> rows = {
        "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
        "Source_Active) values ('SRC000901', 'PBX SOAP interface', 'SOAP', 'DVN', 'Y')"};
    const std::pair<const char*, std::string> properties[] = {
        {"HOST_NAME", "127.0.0.1"},
        {"HOST_PORT", std::to_string(port)},
        {"USER_DN", kSoapUser},
        {"PASSWORD", common::EncodeText(kSoapPassword, common::kPasswordScrambleKey)},
        {"SEARCH_TIMEOUT", "5000"},
        {"PAGE_SIZE", "100"}};
    for (const auto& [name, data] : properties)
        rows.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values "
                       "('SRC000901', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) + ")");
    return rows;
}

// demo1's logon (invoke 1) at 2099 with the password and device name given.
std::string LogonAt2099(const std::string& password, const std::string& mac = "")
{
    common::TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.ClientType = 0;
    logon.LoginName = "demo1";
    logon.Password = password;
    logon.Extension = "2099";
    logon.MACAddress = mac;
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    return message;
}

class DeferredLogonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(soap.Start(error, kLines, kSoapUser, kSoapPassword)) << error;
        s = std::make_unique<TDemoSystem>(
            [](TICDDatabases& d, const std::string& folder) {
                common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
                common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
            },
            SoapRows(soap.Port()));
        ASSERT_TRUE(s->AllMonitored());
        ASSERT_TRUE(s->startup->Server()->IsListening());
        // "PBX SOAP CA File" names the fixture's authority; the client is
        // made again with it, as a start with that registry value makes it.
        s->thread->StaticDetails->CfgDetails->PbxSoapCAFile = soap.CaFile();
        ASSERT_TRUE(s->startup->StartPbxSoap);
        s->startup->StartPbxSoap(*s->thread);
    }

    // Plays the main service thread until the console's logon (invoke 1)
    // is answered; the answers to it then.
    std::vector<int32_t> LogonAnswers(TTestClient& console)
    {
        std::deque<std::string> messages;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             Answers(messages, 1).empty() && std::chrono::steady_clock::now() < until;) {
            s->thread->RuntimeEventPass();
            if (auto m = console.NextMessage(std::chrono::milliseconds(25))) messages.push_back(*m);
        }
        // Anything more already sent comes before the keep-alive's echo.
        if (auto rest = console.Drain()) messages.insert(messages.end(), rest->begin(), rest->end());
        return Answers(messages, 1);
    }
    int32_t SoapRequests()
    {
        int32_t count = -1;
        soap.State().Int("requests", count, -1);
        return count;
    }

    soapsim::TSoapSimDaemon soap{SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT};
    std::unique_ptr<TDemoSystem> s;
};

TEST_F(DeferredLogonEndToEnd, AConsoleAtANumberThePBXCarriesIsAcceptedWithItsDeviceName)
{
    TICDAgentDetails* demo1 = s->thread->StaticDetails->AgentList->FindAgent("AGT000101");
    ASSERT_NE(demo1, nullptr);

    // A wrong password: refused as the ordinary logon refuses it, and the
    // PBX hears nothing of the number.
    TTestClient intruder;
    ASSERT_TRUE(intruder.Connect(s->startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(intruder.Send(LogonAt2099("not-the-password")));
    EXPECT_EQ(LogonAnswers(intruder), std::vector<int32_t>{common::ICDEC_INVALIDPASSWORD}) << s->Trace();
    EXPECT_EQ(SoapRequests(), 0) << soap.Log();
    EXPECT_EQ(demo1->Connection, nullptr);

    // The right one (the demo agents have none): the PBX is asked once for
    // 2099 and the console is logged on at the one device that carries it.
    TTestClient console;
    ASSERT_TRUE(console.Connect(s->startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(console.Send(LogonAt2099("")));
    EXPECT_EQ(LogonAnswers(console), std::vector<int32_t>{-1}) << s->Trace() << soap.Log();
    const ctisim::TCtiSimLine state = soap.State();
    EXPECT_EQ(state.Text("requests") + " " + state.Text("number") + " " + state.Text("match") + " " +
                  state.Text("user") + " " + state.Text("xml"),
              "1 2099 exact demo valid");

    ASSERT_NE(demo1->Connection, nullptr);
    EXPECT_EQ(demo1->Connection->Extension.str(), "2099");
    EXPECT_EQ(demo1->Connection->MACAddress.str(), "SEP00AA11BB22CC");
    EXPECT_EQ(demo1->Connection->DeviceDesc.str(), "Demo IP phone");
    EXPECT_TRUE(s->RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2099");
        return d != nullptr && d->DeviceMAC.str() == "SEP00AA11BB22CC";
    })) << s->Trace();
}

// A console that leaves while its logon waits for the main service thread:
// the connection is kept until the logon has run, which then logs nobody on
// and lets it go. A wrong password never waits at all.
TEST_F(DeferredLogonEndToEnd, AConsoleThatLeavesBeforeItsDeferredLogonRunsIsFreedUnanswered)
{
    TICDClientConnList& list = *s->thread->RealtimeDetails->ClientConnections;
    const auto live = [&list] {
        list.Lock();
        const int count = list.Count();
        list.Unlock();
        return count;
    };
    const int base = live();
    const int events = s->thread->RuntimeEvents().Count();
    {
        TTestClient intruder;
        ASSERT_TRUE(intruder.Connect(s->startup->Server()->Listener().HostPort()));
        ASSERT_TRUE(intruder.Send(LogonAt2099("not-the-password")));
        const auto answers = intruder.Drain();
        ASSERT_TRUE(answers);
        EXPECT_EQ(Answers(*answers, 1), std::vector<int32_t>{common::ICDEC_INVALIDPASSWORD}) << s->Trace();
        EXPECT_EQ(s->thread->RuntimeEvents().Count(), events);
    }

    TTestClient console;
    ASSERT_TRUE(console.Connect(s->startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(console.Send(LogonAt2099("")));
    const auto early = console.Drain();
    ASSERT_TRUE(early);
    EXPECT_TRUE(Answers(*early, 1).empty());
    ASSERT_EQ(s->thread->RuntimeEvents().Count(), events + 1);
    // The waiting logon holds the one use of the console's connection.
    TICDClientConn* waiting = nullptr;
    list.Lock();
    for (int k = 0; k < list.Count(); ++k)
        if (list.Items(k)->UseCount() == 1) waiting = list.Items(k);
    list.Unlock();
    ASSERT_NE(waiting, nullptr);
    console.Disconnect();
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return live() == base; }));
    EXPECT_GT(list.PendingCount(), 0);  // held by the waiting logon

    ASSERT_TRUE(common::testsupport::WaitUntil([&] {
        if (s->thread->RuntimeEvents().Count() <= events) return true;
        s->thread->RuntimeEventPass();
        return false;
    }));
    // Let go, unanswered and logged out. The connection's node holds a use
    // of its own until the server thread destroys the node, which can come
    // after the logon let go. (This rig's connection list has no message
    // loop to free on, so the object stays pending to be looked at; the
    // program's frees it now.)
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return waiting->UseCount() == 0; }))
        << "uses left: " << waiting->UseCount();
    EXPECT_EQ(waiting->LoginState, clfLoggedOut);
    EXPECT_FALSE(waiting->Connected);
    EXPECT_EQ(s->thread->StaticDetails->AgentList->FindAgent("AGT000101")->Connection, nullptr);
    EXPECT_EQ(SoapRequests(), 0) << soap.Log();
}

}  // namespace
}  // namespace server::firstcall
