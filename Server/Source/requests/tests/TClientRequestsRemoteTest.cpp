// Remote agent control over loopback: refusals of remote ready, not ready and
// queue status (one table), the agent's own handler run without an invoke,
// and remote logon and logout through the sessions' logon and logout (here
// recording stand-ins), with the linked child of a ctOther client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/Source/requests/tests/RequestsFixture.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {
namespace {

using testsupport::RequestRecord;
using testsupport::TRequestsFixture;

// Builds the 28-byte record for remote ready (29) or not ready (30): after the 8-byte header come
// the agent at 8 and the reason at 18, 10 bytes each. The reason matters to 30 and is left empty
// for 29.
std::string Readiness(uint16_t type, int32_t invokeId, const std::string& agent, const std::string& reason = {})
{
    std::string r = RequestRecord(type, invokeId, 28);
    common::PutFixedText(r, 8, 10, agent);
    common::PutFixedText(r, 18, 10, reason);
    return r;
}

// Record 31 names the agent and the queue in 10 bytes each, so the status is the single byte at 8
// + 10 + 10 = 28.
std::string QueueStatus(int32_t invokeId, const std::string& agent, const std::string& queue, uint8_t status)
{
    std::string r = RequestRecord(31, invokeId, 32);
    common::PutFixedText(r, 8, 10, agent);
    common::PutFixedText(r, 18, 10, queue);
    r[28] = static_cast<char>(status);
    return r;
}

// Record 27 can name the agent by reference or by login name, and the tests fill one and leave the
// other empty. The extension is fixed at 2005. The password is a fixed word so that the traces can
// be searched for it later.
std::string RemoteLogon(int32_t invokeId, uint16_t clientType, const std::string& agent, const std::string& loginName)
{
    std::string r = RequestRecord(27, invokeId, 128);
    common::PutUInt16(r, 8, clientType);
    common::PutFixedText(r, 10, 10, agent);
    common::PutFixedText(r, 20, 41, "2005");
    common::PutFixedText(r, 64, 41, loginName);
    common::PutFixedText(r, 105, 21, "SECRET");
    return r;
}

std::string RemoteLogout(int32_t invokeId, const std::string& agent)
{
    std::string r = RequestRecord(28, invokeId, 64);
    // The agent starts at 10 in this record, not at 8 as in the ready and queue status records.
    common::PutFixedText(r, 10, 10, agent);
    return r;
}

// A supervisor without a device acts on agents 2 and 3, which have one each. Agent 3 may be
// controlled and agent 2 may not, so the same request sent for either shows whether the community
// check is made.
class RemoteControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        Supervisor = F.LogOn(SupervisorClient, F.Agent("AGT000009"), nullptr, 1);
        D2 = F.Routing.Device("2002");
        D3 = F.Routing.Device("2003");
        A2 = F.LogOn(Client2, F.Agent("AGT000002"), D2);
        A3 = F.LogOn(Client3, F.Agent("AGT000003"), D3);
        ASSERT_TRUE(Supervisor && A2 && A3);
        F.Agent("AGT000004");  // readable, not logged on
        Queue = F.Routing.Queue("QUE000003");
        // QUE000003 and QUE000001 are two references to one router queue object. Access is decided
        // by the reference, so the supervisor may change the first and is refused for the second.
        F.Monitor(A3, "QUE000003", Queue);
        F.Monitor(A3, "QUE000001", Queue);  // a queue the group may not read
        F.AddCommunityItem("CIT000020", "QUE", "QUE000003", 'Y');
    }

    // Outlives F, whose connections may still point to it.
    TICDClientConn Companion{nullptr};
    TRequestsFixture F;
    testing::TTestClient SupervisorClient, Client2, Client3;
    TICDClientConn *Supervisor = nullptr, *A2 = nullptr, *A3 = nullptr;
    TDeviceQueueItem *D2 = nullptr, *D3 = nullptr;
    TBaseQueue* Queue = nullptr;
};

// Sends the refused requests from the supervisor and checks that neither the router nor the agent
// concerned notices them.
TEST_F(RemoteControl, Refusals)
{
    struct TCase {
        const char* Name;
        std::string Record;
        uint16_t Code;
    };
    // With one known reason in the configuration, RSN999999 fails because it is not that one, and
    // not because there are none.
    F.AddReason("RSN000001");
    // Needed by the row that asks for ready while ready; without it that request would be carried
    // out.
    D3->AgentICDStatus = AG_READY;
    // A newly monitored queue has status 1, so asking for 1 again is refused as an invalid state.
    // Agent 2 monitors no queue here, and its queue row expects the queue reference code, not the
    // permission code that its ready and logout rows give.
    const std::vector<TCase> cases = {
        {"ready, unknown agent", Readiness(29, 1, "AGT000099"), common::ICDEC_INVALIDREFERENCE},
        {"ready, agent outside the community", Readiness(29, 2, "AGT000002"), common::ICDEC_NOPERMISSION},
        {"ready, agent not logged on", Readiness(29, 3, "AGT000004"), common::ICDEC_NOTLOGGEDIN},
        {"ready while ready", Readiness(29, 4, "AGT000003"), common::ICDEC_ALREADY},
        {"not ready, unknown reason", Readiness(30, 5, "AGT000003", "RSN999999"), common::ICDEC_INVALIDPARAM},
        {"queue, not monitored", QueueStatus(6, "AGT000003", "QUE000009", 0), common::ICDEC_INVALIDQUEUEREFERENCE},
        {"queue the group may not read", QueueStatus(7, "AGT000003", "QUE000001", 0), common::ICDEC_NOPERMISSION},
        {"queue, status it has", QueueStatus(8, "AGT000003", "QUE000003", 1), common::ICDEC_INVALIDSTATE},
        {"queue of an agent outside the community", QueueStatus(9, "AGT000002", "QUE000003", 0),
         common::ICDEC_INVALIDQUEUEREFERENCE},
        {"logout of an agent not logged on", RemoteLogout(10, "AGT000004"), common::ICDEC_NOTLOGGEDIN},
        {"logout of an agent outside the community", RemoteLogout(11, "AGT000002"), common::ICDEC_NOPERMISSION},
    };
    // Both logout rows must be refused before this event is raised. FAIL() returns from the
    // function it stands in, so it needs a lambda without a result.
    F.Requests.ClientLogoutEvent = [](TICDClientConn*, int32_t, uint16_t) { FAIL() << "no logout expected"; };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto answers = F.Exchange(SupervisorClient, c.Record);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Code, c.Code);
        EXPECT_TRUE(F.Posted().empty());
        // Agent 3's client must see nothing of a request refused to the supervisor.
        EXPECT_TRUE(testsupport::Answers(Client3.Drain()).empty());
    }
    // A supervisor session is no agent to make ready.
    testsupport::TServerFixture::SetState(A3, clfLoggedIn, 0, 1);
    // The same request gave ICDEC_ALREADY in the table, and the device is still ready.
    // ICDEC_NOPRIVILEGE now shows that the client type is checked before the state. This runs last
    // because the table needs A3 as an agent session.
    const auto answers = F.Exchange(SupervisorClient, Readiness(29, 12, "AGT000003"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, common::ICDEC_NOPRIVILEGE);
}

// The supervisor's request is carried out on agent 3's session. The confirmation goes to the
// supervisor alone, as the agent sent no request that could be answered.
TEST_F(RemoteControl, RunsTheAgentsOwnHandlersWithoutInvoke)
{
    auto answers = F.Exchange(SupervisorClient, Readiness(29, 21, "AGT000003"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teAgentReady);
    // The event is for the agent's device; the supervisor has none.
    EXPECT_EQ(posted[0]->Device, D3);

    // Queue status: the requester is confirmed, the agent gets record 7 only.
    answers = F.Exchange(SupervisorClient, QueueStatus(22, "AGT000003", "QUE000003", 0));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    // Agent 3's client has not been drained since the ready request, so the single record also
    // proves that the ready step sent the agent nothing.
    const auto agentSide = testsupport::Answers(Client3.Drain());
    ASSERT_EQ(agentSide.size(), 1u);
    EXPECT_EQ(agentSide[0].Header.RecordType, 7);
    // The status has gone from 1, which a newly monitored queue has, to 0 on the agent's own list.
    EXPECT_EQ(A3->MonitoredQueues.FindItem("QUE000003")->Status, 0);
}

TEST_F(RemoteControl, RemoteLogonAndLogoutOfALinkedWallboard)
{
    F.Agent("AGT000007", "PGU000002", "WALLBOARD1", "WAL");
    TDeviceQueueItem* device = F.Routing.Device("2005");
    std::vector<std::string> passwords;
    int32_t logonResult = 5;
    F.Requests.ClientLogonEvent = [&](TICDClientConn* c, int32_t, uint16_t instigator,
                                      const TClientRequests::TRemoteLogon& logon) {
        EXPECT_EQ(instigator, ICDIT_ADMINISTRATOR);
        // Recorded before the result is decided, so the failed attempt adds its password too and
        // the list ends with two entries.
        passwords.push_back(logon.Password);
        if (logonResult != -1) return logonResult;
        c->Agent = F.Config().AgentList->FindAgentByLoginName(logon.LoginName);
        c->Agent->Connection = c;
        c->DeviceItem = device;
        c->Extension = logon.Extension;
        return -1;
    };
    std::vector<TICDClientConn*> loggedOut;
    F.Requests.ClientLogoutEvent = [&](TICDClientConn* c, int32_t invoke, uint16_t) {
        // The logout is raised with invoke 0 because the request belongs to the application
        // client, which gets the confirmation itself.
        EXPECT_EQ(invoke, 0);
        loggedOut.push_back(c);
        c->Agent->Connection = nullptr;
    };
    testing::TTestClient appClient;
    TICDClientConn* app = F.LogOn(appClient, nullptr, nullptr, 10);
    ASSERT_NE(app, nullptr);
    // Taken after the application has logged on, so the later differences count the child
    // connections only.
    const int before = F.Thread.RealtimeDetails->ClientConnections->Count();

    // A failed logon: its code, no connection kept.
    auto answers = F.Exchange(appClient, RemoteLogon(31, 2, "", "wallboard1"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, 5);
    EXPECT_EQ(F.Thread.RealtimeDetails->ClientConnections->Count(), before);

    // By the login name in lower case; the wallboard becomes the linked child
    // and its record 3 comes before the confirmation.
    logonResult = -1;
    answers = F.Exchange(appClient, RemoteLogon(32, 2, "", "wallboard1"));
    ASSERT_GE(answers.size(), 2u);
    // Counted from the end because other records may come first; only the last two positions are
    // fixed.
    EXPECT_EQ(answers[answers.size() - 2].Header.RecordType, common::crtClientLogon);
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(F.Thread.RealtimeDetails->ClientConnections->Count(), before + 1);
    // The link has to run both ways: the application finds its child for later records, and the
    // child finds the client that receives them.
    TICDClientConn* child = app->PartnerConnection;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->PartnerConnection, app);
    EXPECT_EQ(child->ClientType, 2);
    EXPECT_EQ(passwords, (std::vector<std::string>{"SECRET", "SECRET"}));
    // Searches the trace lines after both logons, so a password written on the failing path would
    // be found as well.
    for (const std::string& line : F.CopyTraces()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);  // the new session's device made ready
    EXPECT_EQ(posted[0]->Device, device);

    // Its remote logout: record 4, both links cleared.
    answers = F.Exchange(appClient, RemoteLogout(33, "AGT000007"));
    ASSERT_GE(answers.size(), 1u);
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
    // Only the presence of record 4 is checked here, while the confirmation must come last.
    bool logoutRecord = false;
    for (const auto& a : answers) logoutRecord = logoutRecord || a.Header.RecordType == common::crtClientLogout;
    EXPECT_TRUE(logoutRecord);
    ASSERT_EQ(loggedOut.size(), 1u);
    // The event must name the child and not the application that asked, or the wrong session would
    // be ended.
    EXPECT_EQ(loggedOut[0], child);
    EXPECT_EQ(app->PartnerConnection, nullptr);
    EXPECT_EQ(child->PartnerConnection, nullptr);
}

// A client registered for service holds its companion as partner; that
// companion is no linked child, so the supervisor it logs on is linked in
// its place and its record 3 reaches the client before the confirmation
// (the client waits for that record to call the login done).
TEST_F(RemoteControl, RegisteredClientGetsTheLogonRecordOfItsSupervisor)
{
    F.Agent("AGT000008", "PGU000002", "SUPER2", "SUP");
    F.Requests.ClientLogonEvent = [&](TICDClientConn* c, int32_t, uint16_t, const TClientRequests::TRemoteLogon& logon) {
        c->Agent = F.Config().AgentList->FindAgentByLoginName(logon.LoginName);
        c->Agent->Connection = c;
        return -1;
    };
    // Clearing the agent's connection is what makes AGT000008 free to log on again at the end.
    F.Requests.ClientLogoutEvent = [&](TICDClientConn* c, int32_t, uint16_t) { c->Agent->Connection = nullptr; };
    testing::TTestClient adminClient;
    TICDClientConn* admin = F.LogOn(adminClient, nullptr, nullptr, 10);
    ASSERT_NE(admin, nullptr);
    TICDClientConn& companion = Companion;
    companion.ClientType = 9;
    companion.LoginState = clfLoggedIn;
    companion.PartnerConnection = admin;
    // With both ends set, the companion looks like a linked partner. Code that looked only for a
    // null partner would treat the place as taken and send no logon record.
    admin->PartnerConnection = &companion;

    auto answers = F.Exchange(adminClient, RemoteLogon(41, 1, "AGT000008", ""));
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2].Header.RecordType, common::crtClientLogon);
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
    TICDClientConn* child = admin->PartnerConnection;
    // The new session has replaced the companion as the client's partner; the companion object
    // itself stays in the fixture.
    ASSERT_NE(child, &companion);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->ClientType, 1);
    EXPECT_EQ(child->PartnerConnection, admin);

    // A second supervisor while the first is linked: no second record 3.
    F.Agent("AGT000010", "PGU000002", "SUPER3", "SUP");
    answers = F.Exchange(adminClient, RemoteLogon(42, 1, "AGT000010", ""));
    ASSERT_GE(answers.size(), 1u);
    // The second logon succeeds as a session but is not linked, so the client gets a confirmation
    // without a logon record and keeps its first child.
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
    for (const auto& a : answers) EXPECT_NE(a.Header.RecordType, common::crtClientLogon);
    EXPECT_EQ(admin->PartnerConnection, child);

    // Logged out again: record 4, the client free for the next login.
    answers = F.Exchange(adminClient, RemoteLogout(43, "AGT000008"));
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2].Header.RecordType, common::crtClientLogout);
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
    // The place is empty after the logout: neither the companion nor the second supervisor, which
    // is still logged on, moves into it.
    EXPECT_EQ(admin->PartnerConnection, nullptr);
    // The same agent logs on once more and gets its logon record again, which shows that the
    // logout left no link to block it.
    answers = F.Exchange(adminClient, RemoteLogon(44, 1, "AGT000008", ""));
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2].Header.RecordType, common::crtClientLogon);
    EXPECT_EQ(answers.back().Header.RecordType, common::crtConfirmation);
}

}  // namespace
}  // namespace server
