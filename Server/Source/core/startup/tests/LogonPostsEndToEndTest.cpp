// What a client is sent when it logs on, on the started demo system
// (ctisimd, SQLite) over the client port: the not-ready reasons it may
// choose, its queues' status, the queues it may see, the hot-desk agents,
// its colleagues (and it to them), and a hot-desk agent's own forwards.
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <map>

namespace server::firstcall {
namespace {

void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

// Two not-ready reasons (one permanent), a call queue, and demo3, a hot-desk
// agent at 2003 with one forward.
std::vector<std::string> PostRows()
{
    return {
        "insert into Reason_Codes (Reason_Unique_Ref, Reason_Type, Reason_Code, Reason_Description, Reason_Permanent, "
        "Reason_Value) values ('RSN000911', 'ANR', 'BRK', 'Break', 'N', 0)",
        "insert into Reason_Codes (Reason_Unique_Ref, Reason_Type, Reason_Code, Reason_Description, Reason_Permanent, "
        "Reason_Value) values ('RSN000912', 'ANR', 'SYS', 'System', 'Y', 0)",
        "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
        "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
        "values ('QUE000911', 'Demo Calls', 'CALLQ', 1, 'Y', 'L', 'N', 'TEL', 20000)",
        "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
        "Permission_Unique, Device_Options) values ('AGT000103', 'AGT', 'demo3', 'Demo Agent Three', '2003', "
        "'PGR000101', 'DCUSR')",
        "insert into Agent_Options (Agent_Unique_Ref, ICD_Ind, Hotdesking_Ind, Hotdesking_Active_Ind) "
        "values ('AGT000103', 'Y', 'Y', 'Y')",
        "insert into Agent_Forwarding (Forward_Unique_Ref, Agent_Unique_Ref, Forward_Data, Forward_Description, "
        "Forward_Type, Forward_Redirection_Type, Forward_Dest_Type, Forward_Destination) "
        "values ('FWD000901', 'AGT000103', '', 'Busy', 'DEF', 'FWDBY', 'RDEV', '2002')",
    };
}

// The records of the posts: each post sends records of one type in a
// message of their own, so a message is cut by its first record's size.
constexpr std::pair<uint16_t, size_t> kPostSizes[] = {{7, 60}, {8, 140}, {9, 112}, {10, 116}, {18, 72}, {24, 152}};

using TPosts = std::multimap<uint16_t, std::string>;  // type and record

TPosts Posts(const std::deque<std::string>& messages)
{
    TPosts posts;
    for (const std::string& m : messages) {
        if (m.size() < 8) continue;
        const uint16_t type = common::GetUInt16(m, 0);
        for (const auto& [t, size] : kPostSizes) {
            if (t != type || m.size() % size != 0) continue;
            for (size_t at = 0; at < m.size(); at += size)
                if (common::GetUInt16(m, at) == type) posts.emplace(type, m.substr(at, size));
        }
    }
    return posts;
}

// The reference at offset 8 of each record of the type, in arrival order.
std::vector<std::string> References(const TPosts& posts, uint16_t type)
{
    std::vector<std::string> refs;
    for (auto [at, end] = posts.equal_range(type); at != end; ++at)
        refs.push_back(common::GetFixedText(at->second, 8, 10));
    return refs;
}

TEST(LogonPostsEndToEnd, ALogonPostsTheReasonsQueuesHotDeskAgentsAndColleagues)
{
    TDemoSystem s(SQLiteFiles, PostRows());
    ASSERT_TRUE(s.AllMonitored());
    const uint16_t port = s.startup->Server()->Listener().HostPort();

    TTestClient two;
    ASSERT_TRUE(two.Connect(port));
    ASSERT_TRUE(two.Send(DemoLogon("demo2", "2002")));
    ASSERT_EQ(two.AnswerTo(1), std::vector<int32_t>{-1}) << s.Trace();
    ASSERT_TRUE(two.Drain());

    TTestClient one;
    ASSERT_TRUE(one.Connect(port));
    ASSERT_TRUE(one.Send(Demo1Logon()));
    const auto messages = one.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << s.Trace();
    const TPosts posts = Posts(*messages);
    // The permanent reason is never offered.
    EXPECT_EQ(References(posts, 18), std::vector<std::string>{"RSN000911"});
    // The queue it joined.
    EXPECT_EQ(References(posts, 7), std::vector<std::string>{"QUE000101"});
    // The queues it may see: the call queue is not among them.
    const std::vector<std::string> queues = References(posts, 8);
    EXPECT_NE(std::find(queues.begin(), queues.end(), "QUE000101"), queues.end());
    EXPECT_EQ(std::find(queues.begin(), queues.end(), "QUE000911"), queues.end());
    EXPECT_EQ(References(posts, 9), std::vector<std::string>{"AGT000103"});
    // demo2 as a colleague: logged on (1), then its availability (4 or 8).
    std::vector<uint16_t> states;
    for (auto [at, end] = posts.equal_range(10); at != end; ++at)
        if (common::GetFixedText(at->second, 8, 10) == "AGT000102")
            states.push_back(common::GetUInt16(at->second, 110));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], 1);
    EXPECT_TRUE(states[1] == 4 || states[1] == 8) << states[1];
    // demo1 is no hot-desk agent: no forwards.
    EXPECT_EQ(posts.count(24), 0u);

    // demo2 hears of demo1 as a colleague.
    const auto heard = two.Drain();
    ASSERT_TRUE(heard);
    const std::vector<std::string> colleagues = References(Posts(*heard), 10);
    EXPECT_NE(std::find(colleagues.begin(), colleagues.end(), "AGT000101"), colleagues.end());

    // demo3, a hot-desk agent, gets its forward.
    TTestClient three;
    ASSERT_TRUE(three.Connect(port));
    ASSERT_TRUE(three.Send(DemoLogon("demo3", "2003")));
    const auto own = three.Drain();
    ASSERT_TRUE(own);
    ASSERT_EQ(Answers(*own, 1), std::vector<int32_t>{-1}) << s.Trace();
    const TPosts threePosts = Posts(*own);
    ASSERT_EQ(References(threePosts, 24), std::vector<std::string>{"FWD000901"});
    const std::string& forward = threePosts.find(24)->second;
    EXPECT_EQ(common::GetFixedText(forward, 18, 10), "AGT000103");
    EXPECT_EQ(common::GetUInt16(forward, 102), 3);  // FWDBY
    EXPECT_EQ(common::GetUInt16(forward, 104), 2);  // RDEV
    EXPECT_EQ(common::GetFixedText(forward, 106, 41), "2002");
}

// A logon that takes back the session of a client that lost its connection
// while its agent was on a call (the session waits in its tidy-up until the
// call ends) has its queues set up again and is then sent each queue's
// status twice: alone, and again with all the others.
TEST(LogonPostsEndToEnd, ATakenOverSessionGetsItsQueuesStatusAloneAndTogether)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    const uint16_t port = s.startup->Server()->Listener().HostPort();
    int32_t answered = -1;
    {
        TTestClient lost;
        ASSERT_TRUE(lost.Connect(port));
        ASSERT_TRUE(lost.Send(Demo1Logon()));
        ASSERT_EQ(lost.AnswerTo(1), std::vector<int32_t>{-1}) << s.Trace();
        std::string ready;
        common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
        ready.resize(20, '\0');
        ASSERT_TRUE(lost.Send(ready));
        ASSERT_EQ(lost.AnswerTo(2), std::vector<int32_t>{-1}) << s.Trace();
        int32_t call = -1;
        ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &call));
        const int32_t offered = s.CallWith({"2001:ringingin"});
        ASSERT_NE(offered, -1) << s.control.State() << "\n" << s.Trace();
        ASSERT_TRUE(s.Do({"answer", "call=" + std::to_string(offered), "dev=2001"}));
        answered = s.CallWith({"9000:connected", "2001:connected"});
        ASSERT_NE(answered, -1) << s.control.State();
    }
    // Until the server saw the connection go: the session waits for the call
    // to end.
    TICDClientConnList& clients = *s.thread->RealtimeDetails->ClientConnections;
    const TICDAgentDetails* agent = s.thread->StaticDetails->AgentList->FindAgent("AGT000101");
    ASSERT_NE(agent, nullptr);
    bool waiting = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !waiting && std::chrono::steady_clock::now() < until;) {
        clients.Lock();
        for (int i = 0; i < clients.Count() && !waiting; ++i) {
            TICDClientConn* c = clients.Items(i);
            c->Lock();
            waiting = c->Agent == agent && !c->Connected && c->LoginState == clfLoggedOutTidyUp;
            c->Unlock();
        }
        clients.Unlock();
        if (!waiting) ::usleep(10000);
    }
    ASSERT_TRUE(waiting) << s.Trace();

    TTestClient again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_TRUE(again.Send(Demo1Logon()));
    const auto messages = again.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << s.Trace();
    // The queues set up again, then the post: alone and with the others.
    EXPECT_EQ(References(Posts(*messages), 7), (std::vector<std::string>{"QUE000101", "QUE000101", "QUE000101"}))
        << s.Trace();
    EXPECT_TRUE(s.Do({"clear", "call=" + std::to_string(answered), "dev=9000"}));
}

}  // namespace
}  // namespace server::firstcall
