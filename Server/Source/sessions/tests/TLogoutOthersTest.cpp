// The logout of a connection acting for another (ctOther) and the logon
// notices to the clients that tap an agent, over loopback.
#include "Server/Source/sessions/tests/SessionFixture.h"

#include <thread>

#include "common/protocol/AgentRecords.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

class LogoutOthersTest : public ::testing::Test, public TSessionFixture {
protected:
    // A connection made a logged-on ctOther client by hand, linked to `parent`.
    void MakeOther(TICDClientConn* other, TICDClientConn* parent)
    {
        other->Lock();
        other->ClientType = 10;
        other->LoginState = clfLoggedIn;
        other->Unlock();
        other->PartnerConnection = parent;
        if (parent != nullptr) parent->PartnerConnection = other;
    }
    // Record type and instigator of each agent record (3, 4) received;
    // "1" for a confirmation; other types by number.
    static std::vector<std::string> Kinds(const std::deque<std::string>& messages)
    {
        std::vector<std::string> out;
        for (const std::string& m : messages) {
            common::TRecordHeader h;
            if (!common::DecodeRecordHeader(m, h)) continue;
            if (h.RecordType == 3 || h.RecordType == 4) {
                common::TAgentLogonRecord r;
                if (common::DecodeAgentLogonRecord(m, r))
                    out.push_back(std::to_string(h.RecordType) + "/" + std::to_string(r.Instigator) + "/" +
                                  r.AgentReference);
                else
                    out.push_back(std::to_string(h.RecordType) + "/?");
            } else {
                out.push_back(std::to_string(h.RecordType));
            }
        }
        return out;
    }
};

TEST_F(LogoutOthersTest, TheLinkedWallboardGoesWithIt)
{
    AddAgent("AGT000004", "WALLY", "WAL");
    TTestClient wall, other;
    TICDClientConn* cw = Connect(wall);
    TICDClientConn* co = Connect(other);
    ASSERT_TRUE(cw && co);
    ASSERT_EQ(Logon(cw, 2, "WALLY", ""), -1);
    (void)wall.Drain();
    MakeOther(co, cw);

    Logout(co, 61);
    // The wallboard is logged out by the administrator; the ctOther client
    // hears of it (type 4, instigator 3) before its confirmation and its own
    // logout event.
    EXPECT_EQ(StateOf(cw), clfLoggedOut);
    const auto toOther = other.Drain();
    ASSERT_TRUE(toOther.has_value());
    const auto kinds = Kinds(*toOther);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "4/3/AGT000004");
    EXPECT_EQ(kinds[1], "1");
    EXPECT_EQ(kinds[2].substr(0, 4), "4/2/");
    EXPECT_EQ(co->PartnerConnection, nullptr);
    EXPECT_EQ(cw->PartnerConnection, nullptr);
    EXPECT_EQ(StateOf(co), clfLoggedOut);
    EXPECT_TRUE(Traced("ctOther Logout"));
}

TEST_F(LogoutOthersTest, ADroppedConnectionIsNotAnsweredButItsTappersAreTold)
{
    AddAgent("AGT000005", "OTTO", "AGT");
    TICDAgentDetails* agent = Config().AgentList->FindAgent("AGT000005");
    TTestClient other, tapper;
    TICDClientConn* co = Connect(other);
    TICDClientConn* ct = Connect(tapper);
    ASSERT_TRUE(co && ct);
    MakeOther(co, nullptr);
    co->Agent = agent;
    agent->Connection = co;
    agent->TappingConnections.AddPointer(ct);
    // The connection has gone: no confirmation, no logout event; the tapper
    // is told and the connection released.
    co->Lock();
    co->Connected = false;
    co->Unlock();
    Logout(co, 62);
    const auto toTapper = tapper.Drain();
    ASSERT_TRUE(toTapper.has_value());
    EXPECT_EQ(Kinds(*toTapper), std::vector<std::string>{"4/1/AGT000005"});
    EXPECT_EQ(co->Agent, nullptr);
    EXPECT_EQ(agent->Connection, nullptr);
    const auto toOther = other.Drain();
    ASSERT_TRUE(toOther.has_value());
    EXPECT_TRUE(toOther->empty());
    agent->TappingConnections.RemovePointer(ct);
}

TEST_F(LogoutOthersTest, TappersHearOfALogonWithTheAgentsQueues)
{
    AddAgent("AGT000006", "PIA", "AGT");
    TICDAgentDetails* agent = Config().AgentList->FindAgent("AGT000006");
    TTestClient own, tapper;
    TICDClientConn* ca = Connect(own);
    TICDClientConn* ct = Connect(tapper);
    ASSERT_TRUE(ca && ct);
    ca->Agent = agent;
    // Nobody taps it: only the trace line.
    sessions.PostTappedAgentLoginInfo(ca);
    EXPECT_TRUE(Traced("Posting Tapped Agent Login Info"));
    EXPECT_TRUE(tapper.Drain()->empty());

    // No monitored device, two queues: one logon record, then one block of
    // two queue membership records.
    TICDQueueDetails* q1 = AddQueue("QUE000001", "ACDQ");
    TICDQueueDetails* q2 = AddQueue("QUE000002", "ACDQ");
    for (TICDQueueDetails* q : {q1, q2}) {
        auto entry = std::make_unique<TICDClientQueueItem>(1, ca);
        entry->Queue = q;
        ca->MonitoredQueues.AddOrReplaceObject(q->Queue_Unique_Ref.str(), std::move(entry));
    }
    ct->Lock();
    ct->LoginState = clfLoggedIn;
    ct->Unlock();
    agent->TappingConnections.AddPointer(ct);
    sessions.PostTappedAgentLoginInfo(ca);
    const auto messages = tapper.Drain();
    ASSERT_TRUE(messages.has_value());
    std::vector<std::string> kinds;
    for (const std::string& m : *messages) {
        // A block carries several records: walk them by their sizes.
        size_t at = 0;
        while (at + 8 <= m.size()) {
            const uint16_t type = common::GetUInt16(m, at);
            kinds.push_back(std::to_string(type));
            at += type == 7 ? 60 : type == 3 ? m.size() - at : m.size();
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"3", "7", "7"}));
    agent->TappingConnections.RemovePointer(ct);
}

}  // namespace
}  // namespace server::sessiontests
