// A logged-on agent's skill changed under it: a new level moves its device
// in the skill's live queues and renews its realtime item; a skill taken
// away takes the device out of them, with the history row and record 7.
#include "Server/Source/sessions/tests/SessionFixture.h"

#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "common/protocol/QueueRecords.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

class ClientSessionSkillsTest : public ::testing::Test, public TSessionFixture {
protected:
    void SetUp() override
    {
        router.Register("2001");
        router.Register("2002");
        sessions.Seams.SendRealtimeAgentQueueStats = [this](TRealtimeQueueAgentHandlingItem* item) {
            sent.push_back({item, item->Enabled, item->Queue_Active});
        };
    }

    // The agents of the queue in its list order, by device number.
    static std::vector<std::string> Members(TICDQueueDetails* queue)
    {
        std::vector<std::string> numbers;
        for (auto* n = static_cast<TICDQueue*>(queue->RoutingQueue)->Agents.FirstNode(); n != nullptr; n = n->NextNode())
            numbers.push_back(n->GetDeviceNumber());
        return numbers;
    }

    // The queue membership records (7) among the messages: queue and data state.
    static std::vector<std::pair<std::string, uint16_t>> Memberships(const std::deque<std::string>& messages,
                                                                     uint16_t instigator)
    {
        std::vector<std::pair<std::string, uint16_t>> found;
        for (const std::string& m : messages) {
            common::TQueueMembershipRecord r;
            if (m.size() == common::QueueMembershipRecordSize && common::DecodeQueueMembershipRecord(m, r) &&
                r.Header.RecordType == common::qrtQueueMembership && r.Instigator == instigator)
                found.emplace_back(r.QueueReference, r.DataState);
        }
        return found;
    }

    TRealtimeQueueAgentHandlingItem* Item(const char* queue, const char* agent, const char* level)
    {
        return thread.RealtimeDetails->QueueAgentActivity->FindQueueAgentHandlingItem(queue, agent, level);
    }

    struct TSent {
        TRealtimeQueueAgentHandlingItem* Item;
        bool Enabled, Active;
    };
    std::vector<TSent> sent;
};

TEST_F(ClientSessionSkillsTest, ALevelChangeMovesTheDeviceAndRenewsItsRealtimeItem)
{
    TICDQueueDetails* sales = AddQueue("QUE000001", "ACDQ");
    TICDQueueDetails* service = AddQueue("QUE000002", "ACDQ");
    TICDQueueDetails* other = AddQueue("QUE000003", "ACDQ");
    TICDSkillDetails* skill = AddSkill("SKL000001", {sales, service});
    TICDAgentSkill* anna = GiveSkill(AddAgent("AGT000001", "ANNA", "AGT"), skill, 5);
    GiveSkill(Config().AgentList->FindAgent("AGT000001"), AddSkill("SKL000002", {other}), 4);
    GiveSkill(AddAgent("AGT000002", "BORIS", "AGT"), skill, 3);
    TTestClient a, b;
    TICDClientConn* ca = Connect(a);
    TICDClientConn* cb = Connect(b);
    ASSERT_EQ(Logon(ca, 0, "ANNA", "2001"), -1);
    ASSERT_EQ(Logon(cb, 0, "BORIS", "2002"), -1);
    ASSERT_TRUE(a.Drain());
    EXPECT_EQ(Members(sales), (std::vector<std::string>{"2002", "2001"}));
    TRealtimeQueueAgentHandlingItem* before = Item("QUE000001", "AGT000001", "5");
    ASSERT_NE(before, nullptr);
    sent.clear();

    anna->Skill_Level = 1;
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.ChangeClientSkillLevel(ca, anna);
    }
    // Both queues of the skill: the better level goes first; the other skill's queue stays.
    EXPECT_EQ(Members(sales), (std::vector<std::string>{"2001", "2002"}));
    EXPECT_EQ(Members(service), (std::vector<std::string>{"2001", "2002"}));
    EXPECT_EQ(ca->MonitoredQueues.FindItem("QUE000001")->AgentNode->SkillLevel, 1);
    EXPECT_EQ(ca->MonitoredQueues.FindItem("QUE000003")->AgentNode->SkillLevel, 4);
    TRealtimeQueueAgentHandlingItem* after = Item("QUE000001", "AGT000001", "1");
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(before->Enabled);
    EXPECT_TRUE(after->Enabled);
    EXPECT_TRUE(after->Queue_Active);
    EXPECT_EQ(ca->MonitoredQueues.FindItem("QUE000001")->AgentNode->RealtimeItem, after);
    // Per queue: the old item closed, then the new one opened.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].Item, before);
    EXPECT_FALSE(sent[0].Enabled);
    EXPECT_TRUE(sent[0].Active);
    EXPECT_EQ(sent[1].Item, after);
    EXPECT_TRUE(sent[1].Enabled);

    const auto messages = a.Drain();
    ASSERT_TRUE(messages);
    auto records = Memberships(*messages, ICDIT_ADMINISTRATOR);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::pair<std::string, uint16_t>>{{"QUE000001", 2}, {"QUE000002", 2}}));
}

TEST_F(ClientSessionSkillsTest, ALostSkillTakesTheDeviceOutOfItsQueuesWithTheHistoryRow)
{
    TICDQueueDetails* sales = AddQueue("QUE000001", "ACDQ");
    TICDQueueDetails* other = AddQueue("QUE000003", "ACDQ");
    TICDAgentDetails* agent = AddAgent("AGT000001", "ANNA", "AGT");
    TICDAgentSkill* lost = GiveSkill(agent, AddSkill("SKL000001", {sales}), 2);
    GiveSkill(agent, AddSkill("SKL000002", {other}), 4);
    TTestClient a;
    TICDClientConn* ca = Connect(a);
    ASSERT_EQ(Logon(ca, 0, "ANNA", "2001"), -1);
    ASSERT_TRUE(a.Drain());
    TRealtimeQueueAgentHandlingItem* item = Item("QUE000001", "AGT000001", "2");
    ASSERT_NE(item, nullptr);
    sent.clear();
    const size_t rowsBefore = Rows().size();

    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.RemoveClientSkill(ca, lost);
    }
    EXPECT_EQ(ca->MonitoredQueues.FindItem("QUE000001"), nullptr);
    EXPECT_NE(ca->MonitoredQueues.FindItem("QUE000003"), nullptr);
    EXPECT_TRUE(Members(sales).empty());
    EXPECT_EQ(Members(other), std::vector<std::string>{"2001"});
    EXPECT_FALSE(item->Enabled);
    EXPECT_FALSE(item->Queue_Active);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Item, item);
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back().Event, "QSTAT");
    EXPECT_EQ(rows.back().Status, "GNO");
    EXPECT_EQ(rows.back().Reason, "RSN000007");
    EXPECT_EQ(rows.back().Extension, "2001");
    const auto messages = a.Drain();
    ASSERT_TRUE(messages);
    EXPECT_EQ(Memberships(*messages, ICDIT_ADMINISTRATOR),
              (std::vector<std::pair<std::string, uint16_t>>{{"QUE000001", 3}}));

    // Asked again (nothing of the skill left): nothing changes, nothing is sent.
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.RemoveClientSkill(ca, lost);
    }
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(Rows().size(), rowsBefore + 1);
}

// An application's application queue offers to it while it has the queue's
// skill: a skill taken away leaves the queue without an application, a skill
// given back makes the application its connection again.
TEST_F(ClientSessionSkillsTest, AnApplicationLeavesAndJoinsItsApplicationQueueWithTheSkill)
{
    TICDQueueDetails* queue = AddQueue("QUE000001", "APPQ");
    ASSERT_EQ(queue->RoutingQueue->QueueType, qtApplication);
    auto* application = static_cast<TApplicationQueue*>(queue->RoutingQueue);
    TICDAgentSkill* skill = GiveSkill(AddAgent("AGT000001", "APP1", "APP"), AddSkill("SKL000001", {queue}), 5);
    TTestClient a;
    TICDClientConn* ca = Connect(a);
    ASSERT_EQ(Logon(ca, 3, "APP1", ""), -1);
    ASSERT_TRUE(a.Drain());
    // Read under the queue's lock: the client's disconnect at the end of the
    // test clears it on the listener's thread.
    const auto served = [application] {
        std::scoped_lock guard(application->Mutex());
        return application->ApplicationConnection;
    };
    EXPECT_EQ(served(), ca);
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.RemoveClientSkill(ca, skill);
    }
    EXPECT_EQ(served(), nullptr);
    EXPECT_EQ(ca->MonitoredQueues.FindItem("QUE000001"), nullptr);
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.SetupClientSkill(ca, skill, ICDIT_ADMINISTRATOR, true);
    }
    EXPECT_EQ(served(), ca);
}

}  // namespace
}  // namespace server::sessiontests
