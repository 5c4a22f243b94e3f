// Logon refusals, a good logon per client type, takeover and logout.
#include "Server/Source/sessions/tests/SessionFixture.h"

#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TICDQueue.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

// Gives each test its own server, sessions, router and configuration, so nothing carries over
// between tests. The agents below differ in login type, device options, permission group or remote
// number, and the tests pick them by login name for the refusal or the logon they need.
class ClientLogonTest : public ::testing::Test, public TSessionFixture {
protected:
    void SetUp() override
    {
        AddAgent("AGT000001", "ANNA", "AGT");
        AddAgent("AGT000002", "BORIS", "CNSLA");
        AddAgent("AGT000003", "CLARA", "SUP");
        AddAgent("AGT000004", "DIRK", "WAL");
        AddAgent("AGT000005", "EVA", "APP");
        AddAgent("AGT000006", "FRANZ", "GMOD");
        // The device options of this agent make a logon with phone type 1 fail with 111, unless
        // the headset-as-handset setting is on.
        AddAgent("AGT000007", "GRETA", "AGT", "DCHED");
        // The fixture adds no permission group PGNONE001, so this agent's logon passes the
        // password check and then ends with 118.
        AddAgent("AGT000008", "HANS", "AGT", "DCUSR", "PGNONE001");
        AddAgent("AGT000009", "IDA", "AGT")->Remote_Number = "12";
        // Just these three extensions count as registered with the recording router; 2999 in the
        // refusal cases is left out on purpose and gives 5.
        router.Register("2001");
        router.Register("2002");
        router.Register("2003");
    }
};

// One refused logon: what is passed to the logon, the code expected both as its return value and
// as its answer to the client, and a piece of text that a trace line must contain.
struct TRefusal {
    const char* Name;
    uint16_t ClientType;
    const char* Login;
    const char* Extension;
    int32_t PhoneType;
    uint8_t Remote;
    const char* Password;
    bool Deferred;
    int32_t Expected;
    const char* Trace;
};

// Runs each refusal on a new connection with its own invoke id, so that neither a session state
// nor an answer left by an earlier case can satisfy a later one.
TEST_F(ClientLogonTest, RefusalsAnswerOnceWithTheirCodeAndLeaveTheConnectionLoggedOut)
{
    const TRefusal cases[] = {
        {"unknown login", 0, "nobody", "2001", 1, 0, "s3cr3tPW", false, 3, "NULL.Error(ICDEC_INVALIDLOGIN)"},
        {"wrong password", 0, "anna", "2001", 1, 0, "wrong", false, 4, "Error(ICDEC_INVALIDPASSWORD)"},
        {"operator with agent login", 4, "ANNA", "2001", 1, 0, "s3cr3tPW", false, 7, "Error(ICDEC_NOPRIVILEGE)"},
        {"agent with console login", 0, "BORIS", "2001", 1, 0, "s3cr3tPW", false, 7, "Error(ICDEC_NOPRIVILEGE)"},
        {"client type 6", 6, "ANNA", "2001", 1, 0, "s3cr3tPW", false, 7, "Unknown.Error(ICDEC_NOPRIVILEGE)"},
        {"client type 10", 10, "ANNA", "2001", 1, 0, "s3cr3tPW", false, 7, "Unknown.Error(ICDEC_NOPRIVILEGE)"},
        {"unregistered extension", 0, "ANNA", "2999", 1, 0, "s3cr3tPW", false, 5, "Local.Error(ICDEC_INVALIDEXTENSION)"},
        {"deferred without MAC", 0, "ANNA", "2999", 1, 0, "s3cr3tPW", true, 5,
         "Local.Error(ICDEC_INVALIDEXTENSION){2}"},
        {"remote number internal", 0, "IDA", "", 1, 1, "s3cr3tPW", false, 5, "Remote.Error(ICDEC_INVALIDEXTENSION)"},
        {"headset only with handset", 0, "GRETA", "2001", 1, 0, "s3cr3tPW", false, 111,
         "Device Options Access Privileges.Error(ICDEC_PHONETYPENOPRIVILEGE)"},
        {"no permission group", 0, "HANS", "2001", 1, 0, "s3cr3tPW", false, 118, "Error(ICDEC_NOPERMISSION)"},
    };
    int32_t invoke = 100;
    for (const TRefusal& row : cases) {
        SCOPED_TRACE(row.Name);
        TTestClient client;
        TICDClientConn* c = Connect(client);
        ASSERT_NE(c, nullptr);
        // The logon event has to run under this lock, which the fixture's Logon takes for the
        // other tests; here the event is called directly. Held on, it also keeps a logout that
        // runs under it from changing the session while its state is checked.
        std::scoped_lock g(thread.LogonLogoutLock);
        // The logon event has no parameter for the client type and reads it from the connection,
        // so it must be set first.
        c->ClientType = row.ClientType;
        std::string login = row.Login;
        ++invoke;
        EXPECT_EQ(sessions.ClientLogonEvent(c, invoke, ICDIT_USER, login, row.Password, row.Remote, row.Extension, "",
                                            row.PhoneType, row.Deferred),
                  row.Expected);
        const auto messages = client.Drain();
        ASSERT_TRUE(messages);
        // Compared with a list of exactly one code, so a refusal that is answered twice fails here
        // as well as one that is not answered.
        EXPECT_EQ(Answers(*messages, invoke), std::vector<int32_t>{row.Expected});
        EXPECT_EQ(StateOf(c), clfLoggedOut);
        EXPECT_EQ(c->Agent, nullptr);
        EXPECT_TRUE(Traced(row.Trace));
        Drop(client, c);
    }
    // Neither the configured password nor the mistyped one of the second case may reach a trace
    // line. The asterisks looked for afterwards show that the traces did carry a password field,
    // masked, so the loop does not pass merely because nothing was traced.
    for (const std::string& t : Traces()) {
        EXPECT_EQ(t.find("s3cr3tPW"), std::string::npos) << t;
        EXPECT_EQ(t.find("wrong"), std::string::npos) << t;
    }
    EXPECT_TRUE(Traced("****"));
}

// The refusal of a login type that does not fit names the client type for an
// agent or operator only; each line carries the agent's type twice.
TEST_F(ClientLogonTest, TheLoginTypeRefusalNamesTheClientTypeOnlyForAgentsAndOperators)
{
    // Word includes its opening quote, which tells the bare refusal from a prefixed one:
    // "Error(...)" with the quote does not match inside "Supervisor.Error(...)". Tail is the run
    // of neighbouring fields expected in the same line.
    const struct {
        uint16_t ClientType;
        const char* Login;
        const char* Word;
        const char* Tail;
    } cases[] = {
        {4, "ANNA", "\"Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {1, "ANNA", "\"Supervisor.Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {2, "ANNA", "\"Wallboard.Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {3, "ANNA", "\"Application.Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {5, "ANNA", "\"Gateway.Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {6, "ANNA", "\"Unknown.Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:AGT\",\"CLT:AGT\",\"CLN:ANNA\","},
        {0, "BORIS", "\"Error(ICDEC_NOPRIVILEGE)\"", "\"CLT:CNSLA\",\"CLT:CNSLA\",\"CLN:BORIS\","},
    };
    int32_t invoke = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Word + std::string(" ") + std::to_string(c.ClientType));
        TTestClient client;
        TICDClientConn* conn = Connect(client);
        ASSERT_NE(conn, nullptr);
        ++invoke;
        EXPECT_EQ(Logon(conn, c.ClientType, c.Login, "2001", invoke), 7);
        // Traces pile up over the cases, so the line is picked by its invoke id as well: the first
        // case logs on with 201 and looks for "TN:201".
        std::string line;
        for (const std::string& t : Traces())
            if (t.find(c.Word) != std::string::npos && t.find("\"TN:" + std::to_string(invoke) + "\"") != std::string::npos)
                line = t;
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line.find(c.Tail), std::string::npos) << line;
        // For client type 4 the line must end with the field "CT:4"; for type 1 no such field may
        // appear anywhere. The quote in the search text keeps the "CLT:" fields, present in each
        // line, from matching.
        const bool namesType = c.ClientType == 0 || c.ClientType == 4;
        EXPECT_EQ(line.ends_with(",\"CT:" + std::to_string(c.ClientType) + "\""), namesType) << line;
        EXPECT_EQ(line.find("\"CT:") != std::string::npos, namesType) << line;
        Drop(client, conn);
    }
}

TEST_F(ClientLogonTest, RefusalRepliesNeedAnInvokeAndASocketExceptThePhoneTypeRefusal)
{
    TTestClient client;
    TICDClientConn* c = Connect(client);
    ASSERT_NE(c, nullptr);
    // Both refusals still return their code to the caller; invoke 0 just decides whether a reply
    // goes out. The 3 of this one must therefore be missing from the answers read below.
    EXPECT_EQ(Logon(c, 0, "nobody", "2001", 0), 3);
    EXPECT_EQ(Logon(c, 0, "GRETA", "2001", 0), 111);
    const auto messages = client.Drain();
    ASSERT_TRUE(messages);
    // Only the phone type refusal is sent with invoke 0.
    EXPECT_EQ(Answers(*messages, 0), std::vector<int32_t>{111});

    // A session without a socket is told nothing and nothing breaks.
    TICDClientConn bare(nullptr);
    EXPECT_EQ(Logon(&bare, 0, "nobody", "2001", 9), 3);
}

TEST_F(ClientLogonTest, ALogonThatRaisesIsAnsweredOnceWithUnknownAndIsNoSuccess)
{
    // Makes the device lookup throw in the middle of the logon. The exception must not leave the
    // logon event: it comes back as 0, which is neither success (-1) nor one of the refusal codes,
    // and the client gets that same 0 as its answer.
    router.ThrowOnGetDevice = true;
    TTestClient client;
    TICDClientConn* c = Connect(client);
    EXPECT_EQ(Logon(c, 0, "ANNA", "2001", 17), 0);
    const auto messages = client.Drain();
    EXPECT_EQ(Answers(*messages, 17), std::vector<int32_t>{0});
    EXPECT_EQ(StateOf(c), clfLoggedOut);
    // Exactly one error record is expected, so the failure is not reported a second time further
    // up.
    EXPECT_EQ(errors, std::vector<std::string>{"1048/0"});
}

TEST_F(ClientLogonTest, SecurityLevelThreeSkipsThePasswordAndLoginNamesAreUpperCased)
{
    // The fixture starts with level 1, under which a wrong password is refused with 4. At 3 the
    // wrong password below is accepted, and the lower-case login still finds the agent configured
    // in capitals.
    Config().Security_Level = 3;
    TTestClient client;
    TICDClientConn* c = Connect(client);
    EXPECT_EQ(Logon(c, 0, "anna", "2001", 7, 1, 0, "anything"), -1);
    EXPECT_EQ(StateOf(c), clfLoggedIn);
}

TEST_F(ClientLogonTest, AGoodLogonPerClientType)
{
    TICDQueueDetails* icd = AddQueue("QUE000001", "ACDQ");
    TICDSkillDetails* skill = AddSkill("SKL000001", {icd});
    // Device says whether the logon occupies a device, Rows how many agent history rows it writes.
    // The two are independent: client type 3 has no device but still gets the second row, the
    // queue status.
    struct TRow2 {
        uint16_t Type;
        const char* Login;
        const char* Extension;
        bool Device;
        size_t Rows;
    } cases[] = {{0, "ANNA", "2001", true, 2},  {4, "BORIS", "2002", true, 2}, {1, "CLARA", "", false, 1},
                 {2, "DIRK", "", false, 1},     {3, "EVA", "", false, 2},     {5, "FRANZ", "", false, 1}};
    // Each agent gets the skill that leads to the one queue. Level 12 is above the highest level
    // the queue takes, so that the cap to 9 shows in the agent's node.
    for (const auto& row : cases) GiveSkill(Config().AgentList->FindAgentByLoginName(row.Login), skill, 12);
    int32_t invoke = 10;
    // Kept until the end of the test: a client destroyed inside the loop would drop its connection
    // and be logged out, and the realtime counts after the loop would come out too low.
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Login);
        {
            std::scoped_lock g(lock);
            // Emptied for each case so that row 0 is this logon's own LOGON row.
            rows.clear();
        }
        clients.push_back(std::make_unique<TTestClient>());
        TTestClient& client = *clients.back();
        TICDClientConn* c = Connect(client);
        ASSERT_NE(c, nullptr);
        ++invoke;
        ASSERT_EQ(Logon(c, row.Type, row.Login, row.Extension, invoke), -1);
        const auto messages = client.Drain();
        ASSERT_TRUE(messages);
        EXPECT_EQ(Answers(*messages, invoke), std::vector<int32_t>{-1});
        const auto types = FirstTypes(*messages);
        // Record type 1 is the confirmation of the request; its position in the message order is
        // compared with that of the logon event.
        const auto confirm = std::find(types.begin(), types.end(), 1);
        const auto logonEvent = std::find(types.begin(), types.end(), common::artAgentLogon);
        // The confirmation comes before the logon event.
        EXPECT_LT(confirm - types.begin(), logonEvent - types.begin());
        EXPECT_EQ(StateOf(c), clfLoggedIn);
        EXPECT_EQ(c->Agent, Config().AgentList->FindAgentByLoginName(row.Login));
        EXPECT_EQ(c->SessionID.size(), 13u);
        const auto history = Rows();
        ASSERT_EQ(history.size(), row.Rows);
        EXPECT_EQ(history[0].Event, "LOGON");
        EXPECT_EQ(history[0].Extension, row.Device ? row.Extension : "");
        if (row.Rows == 2) {
            EXPECT_EQ(history[1].Event, "QSTAT");
            EXPECT_EQ(history[1].Status, "GYES");
            EXPECT_EQ(history[1].Reason, "RSN000006");
        }
        if (row.Device) {
            ASSERT_NE(c->DeviceItem, nullptr);
            EXPECT_EQ(c->DeviceItem->DeviceClass, dcAgent);
            EXPECT_EQ(c->DeviceItem->LogonClient, c);
            TICDClientQueueItem* entry = c->MonitoredQueues.FindItem("QUE000001");
            // The session's entry for the queue must also point to a node, which shows that the
            // agent was entered in the routing queue and not just given the queue to watch.
            ASSERT_NE(entry, nullptr);
            ASSERT_NE(entry->AgentNode, nullptr);
            EXPECT_EQ(entry->AgentNode->SkillLevel, 9);  // 12 capped
            EXPECT_EQ(CountType(*messages, 7), 1u);     // the queue's status
        }
    }
    // False counts the monitor list and true the module list. With the six sessions still logged
    // on, two are entered as monitors and one as a module.
    EXPECT_EQ(RealtimeCount(false), 2);
    EXPECT_EQ(RealtimeCount(true), 1);
}

TEST_F(ClientLogonTest, AlreadyLoggedOnAndTheExtensionChecks)
{
    TTestClient a, b, s;
    TICDClientConn* ca = Connect(a);
    TICDClientConn* cb = Connect(b);
    TICDClientConn* cs = Connect(s);
    ASSERT_EQ(Logon(ca, 0, "ANNA", "2001"), -1);
    // The same connection logs on again while logged on: 12, whatever the agent and extension.
    EXPECT_EQ(Logon(ca, 0, "ANNA", "2001"), 12);
    EXPECT_TRUE(Traced("Error(ICDEC_ALREADY)"));
    // Another console at the same extension.
    EXPECT_EQ(Logon(cb, 4, "BORIS", "2001"), 56);
    // While a supervisor session (no device number) exists, an empty remote
    // extension is in use before the remote number is looked at.
    ASSERT_EQ(Logon(cs, 1, "CLARA", ""), -1);
    // On its own this remote logon would be refused with 5, as in the refusal cases, because of
    // the agent's remote number. The 56 shows that the check for an extension in use comes first.
    EXPECT_EQ(Logon(cb, 0, "IDA", "", 7, 1, 1), 56);
    // A device that still serves another role.
    routing.Env->DeviceList().GetDevice("2003")->DeviceClass = dcAgent;
    // Extension 2003 is registered and no session is on it, so this 5 comes from the device's
    // class set above. The trace text tells it from the 5 for an unregistered extension.
    EXPECT_EQ(Logon(cb, 4, "BORIS", "2003"), 5);
    EXPECT_TRUE(Traced("Router.Error(ICDEC_INVALIDEXTENSION)"));
}

TEST_F(ClientLogonTest, HeadsetAsHandsetTurnsEveryPhoneTypeIntoAcceptable)
{
    // Without this setting the same logon is refused with 111, as the refusal cases show.
    Config().CfgDetails->DefaultHeadsetOperationAsHandset = true;
    TTestClient client;
    TICDClientConn* c = Connect(client);
    EXPECT_EQ(Logon(c, 0, "GRETA", "2001", 7, 1), -1);
}

// The phone type of a logon says how the device takes calls: 1 strictly on
// hook, 2 (headset) also off hook with one call, 3 always; a takeover
// brings its own phone type.
TEST_F(ClientLogonTest, TheDeviceTakesCallsByThePhoneTypeOfTheLogonAndOfATakeover)
{
    // Fetched once and kept: the same device object serves the logons below, so its delivery type
    // can be read after each of them.
    TDeviceQueueItem* device = routing.Env->DeviceList().GetDevice("2001");
    const struct {
        int32_t PhoneType;
        TDeviceDeliveryType Delivery;
    } cases[] = {{1, ddtStrict}, {2, ddtCallNoProgress}, {3, ddtAlways}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.PhoneType);
        TTestClient client;
        TICDClientConn* c = Connect(client);
        ASSERT_EQ(Logon(c, 0, "ANNA", "2001", 7, row.PhoneType), -1);
        EXPECT_EQ(device->DeliveryType, row.Delivery);
        // The device is not ready, so the logout completes within the call. The extension has to
        // be free again before the next round logs on there.
        Logout(c);
        ASSERT_EQ(StateOf(c), clfLoggedOut);
    }

    device->AgentICDStatus = AG_READY;  // the logout waits for the router
    // Held by pointer so that the connection can be dropped at a chosen moment while the session
    // stays behind.
    auto first = std::make_unique<TTestClient>();
    TICDClientConn* old = Connect(*first);
    ASSERT_EQ(Logon(old, 0, "ANNA", "2001", 7, 2), -1);
    first.reset();
    // The disconnect is handled on another thread. Both conditions are needed: the session must be
    // waiting for its tidy-up and have lost its connection before it can be taken over.
    ASSERT_TRUE(WaitUntil([&] { return sessions::LoginStateOf(old) == clfLoggedOutTidyUp && !sessions::IsConnected(old); }));
    // In the lost console test a takeover with another phone type is answered 111. With this
    // setting on, type 3 is let in over the session's type 2.
    Config().CfgDetails->DefaultHeadsetOperationAsHandset = true;
    TTestClient second;
    ASSERT_EQ(Logon(Connect(second), 0, "ANNA", "2001", 8, 3), -1);
    // The takeover revives the old session object, so the results are read from it and not from
    // the session of the second connection.
    EXPECT_EQ(StateOf(old), clfLoggedIn);
    EXPECT_EQ(old->DeviceOptionCode, 3);
    EXPECT_EQ(device->DeliveryType, ddtAlways);
}

TEST_F(ClientLogonTest, ALostConsoleIsTakenOverFromANewConnectionOnce)
{
    routing.Env->DeviceList().GetDevice("2001")->AgentICDStatus = AG_READY;  // the logout waits for the router
    auto first = std::make_unique<TTestClient>();
    TICDClientConn* old = Connect(*first);
    ASSERT_EQ(Logon(old, 4, "BORIS", "2001"), -1);
    first.reset();  // the connection drops: logged out with the system as instigator
    ASSERT_TRUE(WaitUntil([&] { return sessions::LoginStateOf(old) == clfLoggedOutTidyUp && !sessions::IsConnected(old); }));

    TTestClient other;
    TICDClientConn* wrongExt = Connect(other);
    // The lost session is still bound to extension 2001. A logon of its agent elsewhere is refused
    // with 2, and one at the right extension with phone type 2 instead of 1 with 111; neither may
    // use up the takeover that follows.
    EXPECT_EQ(Logon(wrongExt, 4, "BORIS", "2002"), 2);
    EXPECT_TRUE(Traced("ClientLogonIdentity.Error(Extension)"));
    EXPECT_EQ(Logon(wrongExt, 4, "BORIS", "2001", 7, 2), 111);

    TTestClient second;
    TICDClientConn* fresh = Connect(second);
    ASSERT_EQ(Logon(fresh, 4, "BORIS", "2001", 21), -1);
    // The answer and the logon event arrive at the second client although they concern the old
    // session, since its connection now belongs to that session.
    const auto messages = second.Drain();
    ASSERT_TRUE(messages);
    EXPECT_EQ(Answers(*messages, 21), std::vector<int32_t>{-1});
    EXPECT_EQ(CountType(*messages, common::artAgentLogon), 1u);
    EXPECT_EQ(StateOf(old), clfLoggedIn);
    EXPECT_TRUE(old->Connected);
    // The new connection's own session object has left the list once its connection went to the
    // old one. It is looked up by address alone and must not be dereferenced from here on.
    EXPECT_FALSE(List().Contains(fresh));
    EXPECT_TRUE(Traced("\"Map\""));

    // The same logon while the session's connection is up is refused with 2.
    TTestClient third;
    TICDClientConn* late = Connect(third);
    EXPECT_EQ(Logon(late, 4, "BORIS", "2001"), 2);
}

TEST_F(ClientLogonTest, ASessionBeingTidiedUpIsResumedOnItsOwnConnection)
{
    TTestClient client;
    TICDClientConn* c = Connect(client);
    ASSERT_EQ(Logon(c, 0, "ANNA", "2001"), -1);
    // A ready device makes the logout wait for the router, which leaves the session in the tidy-up
    // state that a resume needs.
    c->DeviceItem->AgentICDStatus = AG_READY;
    Logout(c, 61);
    ASSERT_EQ(StateOf(c), clfLoggedOutTidyUp);
    (void)client.Drain();
    // Extended CT event support (2) takes over whatever the session's own value.
    EXPECT_EQ(Logon(c, 0, "ANNA", "2001", 62, 1, 2), -1);
    const auto messages = client.Drain();
    EXPECT_EQ(Answers(*messages, 62), std::vector<int32_t>{-1});
    // The first logon's event was drained before the resume, so the one counted here belongs to
    // the resume.
    EXPECT_EQ(CountType(*messages, common::artAgentLogon), 1u);
    EXPECT_EQ(StateOf(c), clfLoggedIn);
    EXPECT_TRUE(Traced("\"Resume\""));
    // No second session was made: the resume reused the one in the list.
    EXPECT_EQ(List().Count(), 1);
}

// The logout takes a hot-desk agent's calls off its device; the session
// resumed on its own connection takes them there again, its delivery
// active.
TEST_F(ClientLogonTest, AHotDeskAgentResumedOnItsOwnConnectionTakesItsCallsAtItsDeviceAgain)
{
    TICDAgentDetails* agent = AddAgent("AGT000010", "KARL", "AGT");
    agent->Options.Hotdesking_Active_Ind = "Y";
    routing.Env->LockRouter();
    // The routing queues belong to the router, so the agent's personal queue is fetched under its
    // lock.
    agent->PersonalQueue = routing.Env->QueueList().GetQueue("AGT000010", qtAgent);
    routing.Env->UnlockRouter();
    ASSERT_NE(agent->PersonalQueue, nullptr);
    auto* queue = static_cast<TAgentQueue*>(agent->PersonalQueue);
    // A local object that the agent refers to by plain pointer. It has to outlive the last logout
    // that writes to it, and the pointer is cleared at the end because the agent lives on in the
    // fixture.
    TRealtimeDeliveryItem delivery(2, 0);
    agent->DeliveryItem = &delivery;
    auto client = std::make_unique<TTestClient>();
    TICDClientConn* c = Connect(*client);
    ASSERT_EQ(Logon(c, 0, "KARL", "2001"), -1);
    ASSERT_NE(c->DeviceItem, nullptr);
    // The logon points the personal queue at the session's device and puts the delivery item in
    // service, from 0 to 1; the logout below must undo both.
    EXPECT_EQ(queue->AgentDevice, c->DeviceItem);
    EXPECT_EQ(delivery.Service_Ind, 1);
    c->DeviceItem->AgentICDStatus = AG_READY;  // the logout waits for the router
    Logout(c, 61);
    ASSERT_EQ(StateOf(c), clfLoggedOutTidyUp);
    EXPECT_EQ(queue->AgentDevice, nullptr);
    EXPECT_EQ(delivery.Service_Ind, 0);
    EXPECT_EQ(Logon(c, 0, "KARL", "2001", 62), -1);
    EXPECT_TRUE(Traced("\"Resume\""));
    {
        // Read under the logon lock: the drop below logs the agent out on
        // the server's socket thread under the same lock.
        std::scoped_lock g(thread.LogonLogoutLock);
        EXPECT_EQ(queue->AgentDevice, c->DeviceItem);
        EXPECT_EQ(delivery.Service_Ind, 1);
    }
    // The connection drops; once its logout is done the delivery item,
    // which that logout takes out of service, may go.
    client.reset();
    ASSERT_TRUE(WaitUntil([&] { return !sessions::IsConnected(c); }));
    // Taking the lock waits out a logout still running under it on the socket thread, so the 0
    // below is its final result and the pointer is cleared after its last use.
    std::scoped_lock g(thread.LogonLogoutLock);
    EXPECT_EQ(delivery.Service_Ind, 0);
    agent->DeliveryItem = nullptr;
}

TEST_F(ClientLogonTest, LogoutOfAReadyAgentWaitsForTheRouter)
{
    TTestClient client;
    TICDClientConn* c = Connect(client);
    ASSERT_EQ(Logon(c, 0, "ANNA", "2001"), -1);
    c->DeviceItem->AgentICDStatus = AG_READY;
    (void)client.Drain();
    Logout(c, 31);
    auto messages = client.Drain();
    ASSERT_TRUE(messages);
    // The request is confirmed at once, but no logoff record may follow yet: the logout is
    // accepted, not finished.
    EXPECT_EQ(Answers(*messages, 31), std::vector<int32_t>{-1});
    EXPECT_EQ(CountType(*messages, common::artAgentLogoff), 0u);
    EXPECT_EQ(StateOf(c), clfLoggedOutTidyUp);
    // A second logout while the first waits.
    Logout(c, 32);
    messages = client.Drain();
    // A logout that is already under way is answered with 12 and does not start over.
    EXPECT_EQ(Answers(*messages, 32), std::vector<int32_t>{12});
    // The router reports the device not ready.
    {
        // Stands in for the router's report, which the fixture has no routing thread to deliver.
        // The completion runs under the same lock as the logon and logout events.
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.ClientLogoutCompletion(c, ICDIT_SYSTEM, routing.Clock.Now());
    }
    messages = client.Drain();
    EXPECT_EQ(CountType(*messages, common::artAgentLogoff), 1u);
    EXPECT_EQ(StateOf(c), clfLoggedOut);
    EXPECT_EQ(c->Agent, nullptr);
    // The completion must give the device back: no class and no logon client, so that the
    // extension can take another role.
    EXPECT_EQ(routing.Env->DeviceList().FindDevice("2001")->DeviceClass, dcUnknown);
    EXPECT_EQ(routing.Env->DeviceList().FindDevice("2001")->LogonClient, nullptr);
}

TEST_F(ClientLogonTest, LogoutOfANotReadyAgentCompletesInTheSameRequestAndLeavesItsQueues)
{
    TICDQueueDetails* icd = AddQueue("QUE000001", "ACDQ");
    TICDQueueDetails* console = AddQueue("QUE000002", "CNSLQ");
    // One skill covering both queues puts the agent into an ICD queue and a console queue with a
    // single logon.
    GiveSkill(Config().AgentList->FindAgentByLoginName("ANNA"), AddSkill("SKL000001", {icd, console}), 3);
    TTestClient client;
    TICDClientConn* c = Connect(client);
    ASSERT_EQ(Logon(c, 0, "ANNA", "2001"), -1);
    // The casts rely on the queue kinds AddQueue chooses: ACDQ gives an ICD queue and CNSLQ a
    // console queue.
    auto* queue = static_cast<TICDQueue*>(icd->RoutingQueue);
    auto* operators = static_cast<TConsoleQueue*>(console->RoutingQueue);
    EXPECT_NE(queue->Agents.FirstNode(), nullptr);
    EXPECT_EQ(operators->Operators.Count(), 1);
    (void)client.Drain();
    rows.clear();
    Logout(c, 41);
    const auto messages = client.Drain();
    EXPECT_EQ(Answers(*messages, 41), std::vector<int32_t>{-1});
    EXPECT_EQ(CountType(*messages, common::artAgentLogoff), 1u);
    EXPECT_EQ(StateOf(c), clfLoggedOut);
    EXPECT_EQ(queue->Agents.FirstNode(), nullptr);
    EXPECT_EQ(operators->Operators.Count(), 0);
    const auto history = Rows();
    // The logoff row comes before the queue status rows. Just the first queue row is checked in
    // detail; the third row is merely counted.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].Event, "LOGOF");
    EXPECT_EQ(history[1].Event, "QSTAT");
    EXPECT_EQ(history[1].Status, "GNO");
    EXPECT_EQ(history[1].Reason, "RSN000007");
    EXPECT_EQ(history[0].Extension, "2001");
}

// A logon read from a connection whose disconnect has already run (closed
// while its record waited) sets up no session nobody would take down: the
// agent's extension stays free, and the agent's next logon there passes.
TEST_F(ClientLogonTest, ALogonOfAConnectionThatHasGoneLeavesItsExtensionFree)
{
    // Builds the encoded logon message, so that the same request can be fed to the server directly
    // and later sent over a real connection.
    const auto logonRecord = [](int32_t invoke) {
        common::TClientLogonRecord r;
        r.InvokeId = invoke;
        r.LoginName = "anna";
        r.Password = "s3cr3tPW";
        r.Extension = "2001";
        r.ExtensionPhoneType = 1;
        std::string message;
        common::AppendClientLogon(message, r);
        return message;
    };
    auto first = std::make_unique<TTestClient>();
    TICDClientConn* gone = Connect(*first);
    ASSERT_NE(gone, nullptr);
    gone->AddRef();  // as the read thread holds the connection whose record it walks
    first.reset();
    // The disconnect must have run to its end, session out of the list included, before the record
    // is walked; otherwise the test would log on a connection that is still there.
    ASSERT_TRUE(WaitUntil([&] { return !sessions::IsConnected(gone) && !List().Contains(gone); }));
    server.WalkMessage(gone, logonRecord(5));
    EXPECT_EQ(StateOf(gone), clfLoggedOut);
    EXPECT_EQ(routing.Env->DeviceList().GetDevice("2001")->DeviceClass, dcUnknown);
    // The abandoned logon must also clear its mark, or the connection would look busy with it for
    // good.
    EXPECT_FALSE(gone->LogonUnderWay());
    // Gives back the reference taken above; the session may be freed here and is not touched
    // again.
    gone->Release();

    TTestClient again;
    ASSERT_NE(Connect(again), nullptr);
    ASSERT_TRUE(again.Send(logonRecord(6)));
    // Uses the same agent and extension as the abandoned logon, so success proves that neither was
    // left occupied.
    EXPECT_EQ(Answers(*again.Drain(), 6), std::vector<int32_t>{-1});
}

TEST_F(ClientLogonTest, DisconnectsByLoginState)
{
    // Logged out: gone at once.
    auto idle = std::make_unique<TTestClient>();
    // After the drop this pointer is used for the list lookup alone, as the session may already be
    // freed; the same holds for the second one.
    TICDClientConn* c1 = Connect(*idle);
    idle.reset();
    EXPECT_TRUE(WaitUntil([&] { return !List().Contains(c1); }));
    // Logged on, device not ready: logged out by the system and removed.
    auto agent = std::make_unique<TTestClient>();
    TICDClientConn* c2 = Connect(*agent);
    // The device is never set ready here, so the logout caused by the drop completes at once and
    // the session leaves the list instead of waiting for the router.
    ASSERT_EQ(Logon(c2, 0, "ANNA", "2001"), -1);
    agent.reset();
    EXPECT_TRUE(WaitUntil([&] { return !List().Contains(c2); }));
    // A supervisor and a gateway logout; the gateway keeps its agent link.
    TTestClient gw;
    TICDClientConn* c3 = Connect(gw);
    ASSERT_EQ(Logon(c3, 5, "FRANZ", ""), -1);
    Logout(c3, 51);
    EXPECT_EQ(StateOf(c3), clfLoggedOut);
    // Unlike an agent's session, whose agent is null after its logout completes.
    EXPECT_NE(c3->Agent, nullptr);
    // The gateway's logon had entered it in the module list; its logout must take that entry out
    // again.
    EXPECT_EQ(RealtimeCount(true), 0);
}

}  // namespace
}  // namespace server::sessiontests
