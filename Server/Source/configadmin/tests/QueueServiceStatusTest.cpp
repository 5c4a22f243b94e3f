// Record 32 over loopback against live router queues, and the reason code
// post to agent and operator clients.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing {
namespace {

using namespace server::testsupport;

// Drives the configuration requests end to end: a test client sends raw records to a real server
// on a loopback port, the dispatcher passes them to the configuration administration, and the
// tests check both the answers and the state left in the routing and model objects. The test body
// and the server work on the same queue, agent and connection objects, so a test can change a
// permission group or an agent directly and see the next request judged by it. SetUp must have run
// to its end first, since it opens the journal, starts the server and leaves one logged-in
// connection with an agent. Two tests run a second thread against the shared state to prove the
// locking.
class QueueServiceStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        F.Initialize();
        // Two live queues, but the loop below files records for QUE000001 and QUE000003 only.
        // QUE000001 has both a record and a live queue, while QUE000003 has a record whose
        // RoutingQueue is null, which gives the tests a known queue with nothing live behind it.
        Sales = F.Queue("QUE000001");
        F.Queue("QUE000002");
        for (auto [ref, live] : {std::pair{"QUE000001", static_cast<TBaseQueue*>(Sales)}, {"QUE000003", nullptr}}) {
            auto record = std::make_unique<TICDQueueDetails>();
            record->Queue_Unique_Ref = ref;
            record->Queue_Type = "ACDQ";
            record->RoutingQueue = live;
            F.Details.QueueList->AddQueue(std::move(record));
        }
        AddDirectoryPermissionGroups(F.Details);
        Agent.Agent_Unique_Ref = "AGT000001";
        Agent.Permission_Unique = "PRM000002";
        Fixture.Server.Configuration = &F.Details;
        // The list takes ownership of the new connection, and the server gets only the plain
        // pointer through out. Connection below is borrowed from the same list in the same way.
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->Connected = true;
            out = Connections.Add(std::move(connection));
        };
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        Admin.Router = F.Env.get();
        Admin.Install(Dispatcher);
        // The handlers are installed and the journal is open before the server starts, so no
        // request can arrive ahead of them. A failed assertion here ends SetUp and gtest skips the
        // test body, so no test runs with a null Connection.
        ASSERT_TRUE(D.OpenJournal());
        ASSERT_TRUE(Fixture.Start());
        ASSERT_TRUE(Client.Connect(Fixture.Port()));
        auto count = [this] {
            Connections.Lock();
            const int n = Connections.Count();
            Connections.Unlock();
            return n;
        };
        // The client has sent nothing yet: its object is made when asked for.
        ASSERT_TRUE(WaitFor([&] {
            Fixture.Server.MakeIdleClients();
            return count() != 0;
        }));
        ASSERT_EQ(count(), 1);
        Connection = Connections.Items(0);
        // What is sent before the server has linked the node is dropped.
        ASSERT_TRUE(WaitLinked(Fixture.Server, Connection));
        TServerFixture::SetState(Connection, clfLoggedIn);
        Connection->Agent = &Agent;
    }
    // Builds the 64-byte request: queue reference from byte 8, type at 18, text from 20, and zeros
    // elsewhere. QUE000001 fills bytes 8 to 16 and leaves 17 zero. A queue reference over 10
    // characters would be overwritten by the type, and the text must fit in 44 bytes because the
    // copy does not check the length.
    std::vector<std::string> Ask(int32_t invoke, const std::string& queue, uint16_t type, const std::string& text)
    {
        std::string r;
        common::AppendRecordHeader(r, {32, 0, static_cast<uint32_t>(invoke)});
        r.resize(64, '\0');
        std::copy(queue.begin(), queue.end(), r.begin() + 8);
        common::PutUInt16(r, 18, type);
        std::copy(text.begin(), text.end(), r.begin() + 20);
        return Send(r);
    }
    // Reduces each message received to its record type in decimal, with the 16-bit value at byte 8
    // added for type 2, so a type 2 message carrying 14 reads "2:14". The order of arrival is
    // kept. The two bracketed texts can't match a real answer, so a broken connection shows up as
    // a failed comparison.
    std::vector<std::string> Send(const std::string& r)
    {
        if (!Client.Send(r)) return {"<not sent>"};
        const auto messages = Client.Drain();
        std::vector<std::string> out;
        if (!messages) return {"<no answer>"};
        for (const std::string& m : *messages) {
            const uint16_t t = common::GetUInt16(m, 0);
            out.push_back(t == 2 ? "2:" + std::to_string(common::GetUInt16(m, 8)) : std::to_string(t));
        }
        return out;
    }

    TRoutingFixture F;
    TICDQueue* Sales = nullptr;
    TICDAgentDetails Agent;
    TICDClientConnList Connections;
    TServerFixture Fixture;
    // Members are built in the order declared, so Fixture must stay above Dispatcher and Admin,
    // which take its Server by reference.
    TRequestDispatcher Dispatcher{Fixture.Server};
    TServerDatabases D{TDbKind::SQLite};
    // The database is fetched through a lambda at each call, not captured here, because the
    // journal is opened only later, in SetUp.
    TConfigAdministration Admin{Fixture.Server, F.Details, [this] { return D.Db.get(); }, Connections};
    TTestClient Client;
    TICDClientConn* Connection = nullptr;
};

TEST_F(QueueServiceStatus, RedirectsTheLiveQueueOnly)
{
    using V = std::vector<std::string>;
    struct TCase {
        const char* Queue;
        uint16_t Type;
        const char* Text;
        const char* Group;
        V Answer;
        TRouteDestinationType Kind;  // of the queue's service destination afterwards
    };
    // The rows share one live queue, so their order matters. The refused rows come first and must
    // leave the destination at rdtNone; then a queue is set, a device replaces it, and the last
    // row clears it. The third and seventh rows send the same request and differ only in the
    // agent's group.
    const TCase cases[] = {
        {"", 3, "QUE000002", "PRM000002", {"2:14"}, rdtNone},
        {"QUE000009", 3, "QUE000002", "PRM000002", {"2:14"}, rdtNone},
        {"QUE000001", 3, "QUE000002", "PRM000001", {"2:118"}, rdtNone},  // no read right on the queue
        {"QUE000003", 3, "QUE000002", "PRM000002", {"2:14"}, rdtNone},   // no live queue
        {"QUE000001", 3, "QUE000001", "PRM000002", {"2:18"}, rdtNone},   // itself
        {"QUE000001", 9, "x", "PRM000002", {"2:18"}, rdtNone},           // unknown type
        {"QUE000001", 3, "QUE000002", "PRM000002", {"1"}, rdtQueue},
        {"QUE000001", 2, "0163296000", "PRM000002", {"1"}, rdtDevice},
        {"QUE000001", 1, "", "PRM000002", {"1"}, rdtNone},  // the redirection ends
    };
    // The queue's service status is recomputed on each accepted request only.
    std::atomic<int> statusEvents{0};
    F.Env->OnQueueStatusEvent = [&](TICDQueueDetails*) { ++statusEvents; };
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Queue) + " " + std::to_string(c.Type) + " " + c.Text);
        // Connection->Agent points at this object, so the change applies to the next request
        // without a new logon.
        Agent.Permission_Unique = c.Group;
        // The counter runs on over all rows, so each row compares the difference: 1 for an
        // accepted request, 0 for a refused one.
        const int before = statusEvents;
        EXPECT_EQ(Ask(++invoke, c.Queue, c.Type, c.Text), c.Answer);
        EXPECT_EQ(Sales->OutOfServiceDestination.Kind, c.Kind);
        EXPECT_EQ(statusEvents - before, c.Answer == std::vector<std::string>{"1"} ? 1 : 0);
    }
}

// The business-hours evaluation and the routing passes read the service
// destination under the routing lock: the redirection changes it under that
// lock too (ThreadSanitizer sees the race otherwise).
TEST_F(QueueServiceStatus, ARedirectionHoldsTheLockTheRouterReadsItUnder)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            F.Env->LockRouter();
            // Both values are taken under one hold of the lock and judged after its release, so
            // the reader keeps the router locked only for the reads.
            const std::string text = Sales->OutOfServiceDestination.DestinationText();
            const bool queue = Sales->OutOfServiceDestination.Kind == rdtQueue;
            F.Env->UnlockRouter();
            if (queue || text.size() < 64) ++reads;
        }
    });
    // Without this wait the redirections could all be over before the reader thread first ran, and
    // the test would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    // Ten rounds of two requests use the invoke ids 1 to 20. Each round ends on the queue, which
    // is why the final kind is rdtQueue.
    for (int32_t invoke = 1; invoke <= 20; invoke += 2) {
        EXPECT_EQ(Ask(invoke, "QUE000001", 2, "0163296000"), std::vector<std::string>{"1"});
        EXPECT_EQ(Ask(invoke + 1, "QUE000001", 3, "QUE000002"), std::vector<std::string>{"1"});
    }
    stop = true;
    // The reader uses the local flags by reference, so it must have ended before they go out of
    // scope.
    reader.join();
    EXPECT_EQ(Sales->OutOfServiceDestination.Kind, rdtQueue);
}

TEST_F(QueueServiceStatus, ReasonPostReachesAgentsAndOperators)
{
    TICDReasonCodeDetails reason;
    reason.Reason_Unique_ref = "RSN000001";
    reason.Reason_Type = "ANR";
    reason.Reason_Description = "Lunch";
    struct TCase {
        uint16_t Type;
        bool WithAgent;
        size_t Messages;
    };
    // With an agent, client types 0 and 4 get the post and type 1 does not. Type 0 without an
    // agent gets nothing either, so the type alone is not enough.
    for (const TCase& c : {TCase{0, true, 1}, TCase{4, true, 1}, TCase{1, true, 0}, TCase{0, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.Type) + (c.WithAgent ? " with agent" : " without"));
        TServerFixture::SetState(Connection, clfLoggedIn, 0, c.Type);
        Connection->Agent = c.WithAgent ? &Agent : nullptr;
        Admin.ICDPostANRDetails(reason, 1);
        const auto messages = Client.Drain();
        // Silence must come back as an empty list, not as a missing one; otherwise a lost
        // connection would pass for the cases that expect no message.
        ASSERT_TRUE(messages.has_value());
        EXPECT_EQ(messages->size(), c.Messages);
    }
}

// The socket side and the logon change a connection's Connected and agent
// under the connection's lock: the post reads them under it too, after the
// list's (ThreadSanitizer sees the race otherwise).
TEST_F(QueueServiceStatus, ReasonPostReadsTheConnectionUnderItsLock)
{
    TICDReasonCodeDetails reason;
    reason.Reason_Unique_ref = "RSN000001";
    reason.Reason_Type = "ANR";
    reason.Reason_Description = "Lunch";
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::thread socketSide([&] {
        while (!stop) {
            // The hold ends with each pass of the loop, which gives the posting thread its turn at
            // the lock. Both fields change under the same hold.
            TLockHold hold(*Connection);
            Connection->Connected = !Connection->Connected;
            Connection->Agent = Connection->Agent == nullptr ? &Agent : nullptr;
            ++flips;
        }
    });
    EXPECT_TRUE(WaitFor([&] { return flips.load() > 0; }));
    for (int i = 0; i < 500; ++i) Admin.ICDPostANRDetails(reason, 1);
    stop = true;
    socketSide.join();
    // The number of flips is not known, and an odd one leaves both fields reversed, so they are
    // put back by hand once the thread has ended.
    Connection->Connected = true;
    Connection->Agent = &Agent;
    // At most one post each, whatever the state each walk found.
    const auto messages = Client.Drain();
    ASSERT_TRUE(messages.has_value());
    EXPECT_LE(messages->size(), 500u);
}

TEST_F(QueueServiceStatus, LosingASkillLeavesItsLiveQueue)
{
    auto owned = std::make_unique<TICDAgentDetails>();
    owned->Agent_Unique_Ref = "AGT000009";
    owned->Permission_Unique = "PRM000002";
    TICDAgentDetails* agent = owned.get();
    // The requests name this agent by its reference, so it is filed in the agent list, which owns
    // it from here on; the plain pointer taken above is for the checks.
    F.Details.AgentList->AddAgent(std::move(owned));
    auto skill = std::make_unique<TICDSkillDetails>();
    skill->Skill_Unique_Ref = "SKL000001";
    skill->System_Skill = "Y";
    F.Details.SkillList->AddSkill(std::move(skill));
    Connection->Agent = agent;
    // Both records carry the agent from byte 8 and the skill from byte 18. Type 37 is 32 bytes
    // long and adds a 32-bit value at byte 28; type 38 stops at 28 bytes.
    const auto record = [](uint16_t type, int32_t invoke) {
        std::string r;
        common::AppendRecordHeader(r, {type, 0, static_cast<uint32_t>(invoke)});
        r.resize(type == 37 ? 32 : 28, '\0');
        const std::string a = "AGT000009", s = "SKL000001";
        std::copy(a.begin(), a.end(), r.begin() + 8);
        std::copy(s.begin(), s.end(), r.begin() + 18);
        if (type == 37) common::PutUInt32(r, 28, 5);
        return r;
    };
    // This has to be an assertion that stops the test: the code below takes the first skill, which
    // is undefined on an empty list.
    ASSERT_EQ(Send(record(37, 1)), (std::vector<std::string>{"33", "233"}));
    ASSERT_EQ(agent->Skills.size(), 1u);
    // The agent sits in the skill's ICD queue, as the logon put it there.
    F.Agent(Sales, "2001", 5, common::Now());
    TQueueAgentDeviceNode* node = Sales->Agents.FindAgent("2001");
    ASSERT_NE(node, nullptr);
    // The entry ties together the connection, the agent's skill and the node in the live queue.
    // Skill and node are borrowed pointers, so the entry must not outlive them.
    auto entry = std::make_unique<TICDClientQueueItem>(1, Connection);
    entry->Skill = agent->Skills.front().get();
    entry->AgentNode = node;
    Connection->MonitoredQueues.AddOrReplaceObject("QUE000001", std::move(entry));

    EXPECT_EQ(Send(record(38, 2)), (std::vector<std::string>{"33", "233"}));
    // The node and the entry are looked up again by key, because the pointers taken before the
    // request may no longer be valid.
    EXPECT_EQ(Sales->Agents.FindAgent("2001"), nullptr);
    EXPECT_EQ(Connection->MonitoredQueues.FindItem("QUE000001"), nullptr);
    EXPECT_TRUE(agent->Skills.empty());
}

}  // namespace
}  // namespace server::testing
