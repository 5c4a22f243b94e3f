// The configuration administration handlers over loopback, on SQLite
// (tests/) and PostgreSQL (postgres/tests/): the frame over the agent
// options handler, the change notice's recipients, the skill links.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Server/Source/configadmin/tests/AdminMessages.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/configadmin/TConfigAdministrationAgents.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/Security.h"

namespace server::testing {

using namespace server::testsupport;
using V = std::vector<std::string>;

// Runs the handlers end to end: a test client sends raw records over loopback, the server fixture
// hands them to the dispatcher, and the installed administration handlers answer. Each test
// compares the short text of the answers with the database rows and the configuration objects in
// memory, so a change made in one but not the other shows up. SetUp builds two agents, two skills
// and a limited community, then logs agent 2 on as the requester. Tests switch rights by changing
// that agent's permission group between requests. Seams, traces and run errors are recorded in
// vectors, in the order they happen. The parameter selects the database kind.
class TConfigAdministrationTest : public ::testing::TestWithParam<TDbKind> {
protected:
    // The order matters: configuration and rows first, then the callbacks, then Install, then
    // Start. The server begins accepting at the end, so a client cannot connect before its connect
    // event and the handlers are in place.
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        // Agent 2 starts with PRM000002, so requests pass the right checks unless a test moves it
        // to PRM000001.
        AddDirectoryPermissionGroups(Config);  // PRM000001 limited (COM000001), PRM000002 full access
        for (const char* ref : {"AGT000001", "AGT000002"}) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = ref;
            agent->Login_Type = "AGT";
            agent->Permission_Unique = "PRM000002";
            Config.AgentList->AddAgent(std::move(agent));
            // The row must exist beside the object in memory, because the options tests read it
            // back. All ten indicators start as N, which is why an untouched agent reads "N|N|N"
            // in OptionsRow.
            ASSERT_EQ(D.Static(std::string("insert into Agent_Options values ('") + ref +
                               "','N','N','N','N','N','N','N','N','N','N')"),
                      0);
        }
        // The two skills differ in System_Skill alone. A limited requester that may write agent 1
        // can link SKL000001, while SKL000002 also needs write right on the skill itself.
        for (auto [ref, system] : {std::pair{"SKL000001", "Y"}, {"SKL000002", "N"}}) {
            auto skill = std::make_unique<TICDSkillDetails>();
            skill->Skill_Unique_Ref = ref;
            skill->System_Skill = system;
            Config.SkillList->AddSkill(std::move(skill));
        }
        // The limited community may write agent 1 only.
        auto item = std::make_unique<TCommunityItem>();
        item->Community_Item_Unique = "CIT000001";
        item->Community_Unique = "COM000001";
        item->Element_Type = "USR";
        item->Instance_Unique = "AGT000001";
        item->Permission_Read = 'Y';
        item->Permission_Write = 'Y';
        // The community's own list takes the raw pointer and CommunityItemList takes ownership.
        // The pointer has to be handed out first, since item is null after the move.
        Config.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(item.get());
        Config.CommunityItemList->AddCommunityItem(std::move(item));
        D.Db->StaticDetails = &Config;
        ASSERT_TRUE(D.OpenJournal());

        Fixture.Server.Configuration = &Config;
        // Builds the server's object for a newly accepted connection. The connection list owns it
        // and Made records the same pointer, both under lock_, so that Connect can find the object
        // that belongs to its client.
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->HostName = "host";
            connection->Connected = true;
            std::scoped_lock guard(lock_);
            out = Connections.Add(std::move(connection));
            Made.Add(out);
        };
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        // Dispatcher errors go into the same vector as the handlers' errors, marked by a prefix.
        // An empty RunErrors at the end of a test therefore speaks for both.
        Dispatcher.OnRunError = [this](const std::string& code, const std::string&, const std::string&,
                                       const std::string&) { RunErrors.push_back("dispatcher:" + code); };
        Admin.OnTrace = [this](const std::string& line) { Traces.push_back(line); };
        Admin.OnRunError = [this](const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string& information) {
            RunErrors.push_back(code + "/" + subCode + "/" + description + "/" + information);
        };
        // The skill seams replace the queue work with a line of text. A test can then check which
        // step ran, and in what order, without any real queues: "setup:SKL000002:3:1" is the
        // skill, the instigator and the flag.
        Admin.Seams.SetupClientSkill = [this](TICDClientConn*, TICDAgentSkill* link, uint16_t instigator, bool b) {
            Calls.push_back("setup:" + link->Skill_Unique_Ref.str() + ":" + std::to_string(instigator) + ":" +
                            std::to_string(b));
        };
        Admin.Seams.ChangeClientSkillLevel = [this](TICDClientConn*, TICDAgentSkill* link) {
            Calls.push_back("level:" + std::to_string(link->Skill_Level));
        };
        Admin.Seams.RemoveClientSkill = [this](TICDClientConn*, TICDAgentSkill* link) {
            Calls.push_back("remove:" + link->Skill_Unique_Ref.str());
        };
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        Requester = Connect(Client, "AGT000002");
        ASSERT_NE(Requester, nullptr);
    }

    // Connects a client, logged on as the agent (none: no user record).
    TICDClientConn* Connect(TTestClient& client, const char* agent, TICDClientLoginState state = clfLoggedIn,
                            uint16_t clientType = 0)
    {
        // No logon record is sent. Made gives the server's object for this client, and the login
        // state, client type and agent are then written straight into it. Null means that the
        // connection was not made, so callers check the result before using it.
        TICDClientConn* c = Made.Connect(client, Fixture);
        if (c == nullptr) return nullptr;
        TServerFixture::SetState(c, state, 0, clientType);
        if (agent != nullptr) c->Agent = Config.AgentList->FindAgent(agent);
        return c;
    }

    // Sends one record from the requester and collects what comes back, replies and notices alike,
    // in order of arrival. A failed send becomes a text that no expectation contains, so the
    // comparison fails and shows the cause.
    V Ask(const std::string& record, TTestClient* watcher = nullptr)
    {
        if (!Client.Send(record)) return {"<not sent>"};
        return Received(Client);
        (void)watcher;
    }
    static V Received(TTestClient& client)
    {
        const auto messages = client.Drain();
        // A failed drain differs from an empty one. V{} means that the client was heard and had
        // received nothing, which several tests expect; "<no answer>" can never be taken for it.
        if (!messages) return {"<no answer>"};
        V out;
        for (const std::string& m : *messages) out.push_back(Brief(m));
        return out;
    }
    // Reads three of the ten indicators, in the order ICD, hot-desking, bespoke, joined with bars.
    // These are the ones the option tests set: the first, second and tenth flag of the record.
    std::string OptionsRow(const char* agent)
    {
        const V rows = D.StaticRows(std::string("select ICD_Ind, Hotdesking_Ind, Bespoke_App_Ind from Agent_Options "
                                                "where Agent_Unique_Ref = '") +
                                    agent + "'");
        return rows.empty() ? "<none>" : rows.front();
    }
    // The agent reference takes bytes 8 to 17 and the ten flags bytes 18 to 27, which fills the
    // 28-byte record. Flags left out stay zero and so mean N. More than ten would write past the
    // end of the string.
    static std::string OptionsRecord(int32_t invoke, const std::string& agent, std::initializer_list<int> flags)
    {
        std::string r = Header(36, invoke, 28);
        PutText(r, 8, agent);
        size_t i = 18;
        for (int f : flags) r[i++] = static_cast<char>(f);
        return r;
    }
    // Both records carry the agent at 8 and the skill at 18. Type 37 adds a four-byte level at 28,
    // giving 32 bytes; type 38 deletes and ends at 28. A negative level is sent as its unsigned
    // bit pattern.
    static std::string SkillRecord(uint16_t type, int32_t invoke, const std::string& agent, const std::string& skill,
                                   int32_t level = 0)
    {
        std::string r = Header(type, invoke, type == 37 ? 32 : 28);
        PutText(r, 8, agent);
        PutText(r, 18, skill);
        if (type == 37) common::PutUInt32(r, 28, static_cast<uint32_t>(level));
        return r;
    }
    TICDAgentDetails* Agent(const char* ref) { return Config.AgentList->FindAgent(ref); }

    // Members are destroyed in the reverse of this order: the client, the handlers and the
    // dispatcher go first, then the server, then the connections, the configuration and the
    // databases. Moving a declaration changes what a part still running can reach.
    TServerDatabases D{GetParam()};
    TICDStaticDetails Config;
    TICDClientConnList Connections;  // freed after the server below
    std::mutex lock_;
    // Before the server fixture: its connect event adds to it until the
    // fixture has stopped listening.
    TMadeConnections Made;
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // Set: every look-up of the databases raises (a handler's exception path).
    std::atomic<bool> DatabasesThrow{false};
    // The database is given as a function instead of a pointer, so it is looked up at the time of
    // the call. That lets a test make the look-up itself raise.
    TConfigAdministration Admin{Fixture.Server, Config,
                                [this] {
                                    if (DatabasesThrow) throw std::runtime_error("databases gone");
                                    return D.Db.get();
                                },
                                Connections};
    V Traces, RunErrors, Calls;
    TTestClient Client;
    TICDClientConn* Requester = nullptr;
};

// The cases run in order on the same agent, so each one's Row and Memory are the state left by
// those before it. The refused and failed cases come first and must leave everything at N.
TEST_P(TConfigAdministrationTest, FrameOverTheOptionsHandler)
{
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        bool DatabaseDown;
        V Answer;
        const char* Row;  // ICD, hot-desking, bespoke of AGT000001 afterwards
        const char* Memory;
    };
    // A flag counts as set when it is not zero: the tenth flag is 7 and is stored as Y, giving
    // "Y|N|Y". The last case sends {0, 1} and expects "N|Y|N", so a request replaces the whole set
    // and clears what it leaves out.
    const TCase cases[] = {
        {"empty reference", OptionsRecord(1, "", {1}), "PRM000002", false, {"2:14"}, "N|N|N", "N"},
        {"unknown agent", OptionsRecord(2, "AGT999999", {1}), "PRM000002", false, {"2:14"}, "N|N|N", "N"},
        {"refused: nothing written", OptionsRecord(3, "AGT000002", {1}), "PRM000001", false, {"2:118"}, "N|N|N", "N"},
        {"database down", OptionsRecord(4, "AGT000001", {1, 0, 0, 0, 0, 0, 0, 0, 0, 7}), "PRM000002", true,
         {"2:15"}, "<error>", "N"},
        {"reply then notice", OptionsRecord(5, "AGT000001", {1, 0, 0, 0, 0, 0, 0, 0, 0, 7}), "PRM000002", false,
         {"33:AGT000001", "233:8/2/AGT000001/"}, "Y|N|Y", "Y"},
        // Written by a limited community that has write right on agent 1.
        {"instance right", OptionsRecord(6, "AGT000001", {0, 1}), "PRM000001", false, {"33:AGT000001"}, "N|Y|N",
         "N"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The right is judged by the requester's group as it stands when the record arrives. Under
        // PRM000001 agent 2 may write agent 1 but not itself, hence 118 for one case and a reply
        // for the other. The limited requester then gets no notice.
        Agent("AGT000002")->Permission_Unique = c.Group;
        if (c.DatabaseDown) D.Db->DisconnectDatabases(false);
        EXPECT_EQ(Ask(c.Record), c.Answer);
        // The row cannot be read while the databases are down, so this branch reconnects both for
        // the next case and skips the row check. The check of the memory below still runs and
        // shows that the failed write left the object alone.
        if (c.DatabaseDown) {
            ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
            ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
        } else {
            EXPECT_EQ(OptionsRow("AGT000001"), c.Row);
        }
        EXPECT_EQ(Agent("AGT000001")->Options.ICD_Ind.str(), c.Memory);
    }
    // The journal took every change.
    EXPECT_FALSE(D.HasLog("\"AmendAgentOptions\",\"QueueDynamicUpdate\",\"Refused\""));
    EXPECT_TRUE(RunErrors.empty());
    ASSERT_FALSE(Traces.empty());
    // The first trace line is the request itself with the sender's address, so a request is logged
    // before its checks. The first case fails on an empty reference and is still traced.
    EXPECT_NE(Traces.front().find("\"AmendAgentOptions\",\"Request\",\"IPA:127.0.0.1\""), std::string::npos);
}

TEST_P(TConfigAdministrationTest, FrameWithoutRecordAndOnException)
{
    // No record at all: failure 0.
    Admin.Agents().AmendAgentOptions(Requester, 40, std::string_view());
    EXPECT_EQ(Received(Client), V{"2:0"});
    // The agent's own connection is refreshed; a raising step ends the
    // request unanswered by the handler, one error record, one failure 0.
    TTestClient own;
    TICDClientConn* agentConnection = Connect(own, "AGT000001");
    ASSERT_NE(agentConnection, nullptr);
    // The logon event is sent to the amended agent's own connection. Without this link the seam
    // below would not be reached and nothing would raise.
    Agent("AGT000001")->Connection = agentConnection;
    Admin.Seams.SendLogonEvent = [](TICDClientConn*, uint16_t) { throw std::runtime_error("lost"); };
    // The one message is the failure, with neither a 33 nor a notice before it. The raise
    // therefore happens before the reply is sent.
    EXPECT_EQ(Ask(OptionsRecord(41, "AGT000001", {1})), V{"2:0"});
    ASSERT_EQ(RunErrors.size(), 1u);
    // The fields are code, subcode, the exception's text, and the requester's host, address and
    // port. The requester is named here, not the agent connection on which the step raised.
    EXPECT_EQ(RunErrors[0], "1022/0/lost/host,127.0.0.1," + std::to_string(Requester->Port));
    EXPECT_EQ(Received(own), V{});
}

// The accept thread changes a connection's Connected under the connection's
// lock: an amend reads the agent's own connection, and its notice every
// listed one, under that lock too (ThreadSanitizer sees the race otherwise).
TEST_P(TConfigAdministrationTest, AnAmendReadsConnectionStateUnderItsLock)
{
    TTestClient own;
    TICDClientConn* agentConnection = Connect(own, "AGT000001");
    ASSERT_NE(agentConnection, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    // From here to the join the checks must be EXPECT. A failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    std::thread socketSide([&] {
        while (!stop) {
            TLockHold hold(*agentConnection);
            agentConnection->Connected = !agentConnection->Connected;
            ++flips;
        }
    });
    // Waits for the first flip, so that the requests below overlap with the other thread instead
    // of finishing before it has started.
    EXPECT_TRUE(WaitFor([&] { return flips.load() > 0; }));
    // The flag alternates between 0 and 1. The first request, number 50, writes N over N and still
    // expects a notice, so options are announced even when nothing differs. What the agent's own
    // client receives depends on timing and is not checked.
    for (int32_t invoke = 50; invoke < 80; ++invoke)
        EXPECT_EQ(Ask(OptionsRecord(invoke, "AGT000001", {invoke % 2})),
                  (V{"33:AGT000001", "233:8/2/AGT000001/"}));
    stop = true;
    socketSide.join();
    EXPECT_TRUE(RunErrors.empty());
}

// A remote logon links an "other" client to its partner, and its logout or
// the client's disconnect unlinks them, on other threads than the one that
// sends a change notice; the notice reads the link and the client type
// whole (ThreadSanitizer saw the plain fields race).
TEST_P(TConfigAdministrationTest, ANoticeReadsAPartnerLinkThatChangesMeanwhile)
{
    Admin.IsCommunityAccessRights = nullptr;  // full-access communities only: PRM000002
    TTestClient other;
    TICDClientConn* parent = Connect(other, nullptr, clfLoggedIn, 10);
    ASSERT_NE(parent, nullptr);
    // A local object without a socket; it serves just to be read through the link. Its agent is in
    // PRM000002, so the parent, which has no agent of its own, is admitted while linked and
    // refused while not.
    TICDClientConn partner(nullptr);
    partner.Agent = Agent("AGT000002");
    std::atomic<bool> stop{false};
    std::atomic<int> links{0};
    std::thread logons([&] {
        while (!stop) {
            parent->ClientType = 10;
            parent->PartnerConnection = &partner;
            partner.ClientType = 1;
            parent->PartnerConnection = nullptr;
            ++links;
        }
        // The loop ends unlinked, so the link is set once more after it. The notice sent after the
        // join then has one certain outcome.
        parent->PartnerConnection = &partner;
    });
    EXPECT_TRUE(WaitFor([&] { return links.load() > 0; }));
    constexpr int Notices = 30;
    for (int i = 0; i < Notices; ++i) Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
    stop = true;
    logons.join();
    // The requester is not touched by the other thread and must receive all 30. The linked client
    // may get any number from 0 to 30, because each notice finds the link either set or cleared.
    EXPECT_EQ(Received(Client), V(Notices, "233:3/2/QUE000001/"));
    const auto heard = other.Drain();
    ASSERT_TRUE(heard.has_value());
    EXPECT_LE(heard->size(), static_cast<size_t>(Notices));
    // Linked again: the partner's group admits it.
    Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
    EXPECT_EQ(Received(other), V{"233:3/2/QUE000001/"});
    EXPECT_EQ(Received(Client), V{"233:3/2/QUE000001/"});
    // The partner is a local of this test, while the parent stays in the connection list until the
    // fixture goes. The link is cut before the partner disappears.
    parent->PartnerConnection = nullptr;
}

TEST_P(TConfigAdministrationTest, NoticeRecipients)
{
    // The filter: a table fake answering by permission group.
    std::map<std::string, bool> answers{{"PRM000001", false}, {"PRM000002", true}};
    V asked;
    // Replaces the built-in rule with a table look-up and notes each question as group, type and
    // the three keys. It holds references to locals of this test, so it must not be asked once
    // they are gone.
    Admin.IsCommunityAccessRights = [&](const std::string& group, uint16_t type, const std::string& p,
                                        const std::string& s, const std::string& t) {
        asked.push_back(group + ":" + std::to_string(type) + ":" + p + ":" + s + ":" + t);
        return answers[group];
    };
    // This companion has no agent at all, so a client linked to it can be admitted by the
    // companion's type 9 alone. The other two partners are judged by their agent's group.
    TICDClientConn serviceCompanion(nullptr);
    serviceCompanion.ClientType = 9;
    TICDClientConn allowedPartner(nullptr);
    allowedPartner.Agent = Agent("AGT000002");  // PRM000002
    TICDClientConn refusedPartner(nullptr);
    refusedPartner.Agent = Agent("AGT000001");
    Agent("AGT000001")->Permission_Unique = "PRM000001";

    struct TCase {
        const char* Name;
        const char* AgentRef;
        TICDClientLoginState State;
        uint16_t Type;
        bool Connected;
        TICDClientConn* Partner;
        bool Receives;
    };
    // For type 10 the partner decides and the client's own agent does not: with agent 2, which is
    // allowed, but no partner it gets nothing. The login state comes before either, since a
    // logged-out client is refused even with the service partner.
    const TCase cases[] = {
        {"allowed agent", "AGT000002", clfLoggedIn, 0, true, nullptr, true},
        {"refused agent", "AGT000001", clfLoggedIn, 0, true, nullptr, false},
        {"logged out", "AGT000002", clfLoggedOut, 0, true, nullptr, false},
        {"tidying up", "AGT000002", clfLoggedOutTidyUp, 4, true, nullptr, false},
        {"not connected", "AGT000002", clfLoggedIn, 1, false, nullptr, false},
        {"no user record", nullptr, clfLoggedIn, 2, true, nullptr, false},
        {"service partner", nullptr, clfLoggedIn, 10, true, &serviceCompanion, true},
        {"allowed partner", nullptr, clfLoggedIn, 10, true, &allowedPartner, true},
        {"refused partner", nullptr, clfLoggedIn, 10, true, &refusedPartner, false},
        {"other without partner", "AGT000002", clfLoggedIn, 10, true, nullptr, false},
        {"service partner, logged out", nullptr, clfLoggedOut, 10, true, &serviceCompanion, false},
    };
    // The clients are held by pointer so that growth of the vector does not move them. Their
    // positions match the table, and later checks use 1 and 6 for the refused agent and the
    // service partner.
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (const TCase& c : cases) {
        clients.push_back(std::make_unique<TTestClient>());
        TICDClientConn* connection = Connect(*clients.back(), c.AgentRef, c.State, c.Type);
        ASSERT_NE(connection, nullptr) << c.Name;
        connection->PartnerConnection = c.Partner;
        // Written after the connection is made, because the connect event sets it to true. In the
        // "not connected" case the socket is still open, so the missing notice is due to this flag
        // and not to a lost connection.
        connection->Connected = c.Connected;
    }
    // The arguments are the three keys, then event type, instigator and data state. The decoded
    // record below confirms it: 9, 1 and 3 come back in those fields, and the short text shows
    // type and state as "9/3".
    Admin.ICDEnumerateRecordChangeDetails("AGT000001", "SK", "T", 9, 1, 3);
    std::string bytes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const auto messages = clients[i]->Drain();
        ASSERT_TRUE(messages.has_value());
        ASSERT_EQ(messages->size(), cases[i].Receives ? 1u : 0u);
        if (!cases[i].Receives) continue;
        // Identical bytes, one invoke identifier, for every recipient.
        if (bytes.empty()) bytes = messages->front();
        EXPECT_EQ(messages->front(), bytes);
    }
    const auto change = DecodeRecordChange(bytes);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->EventType, 9);
    EXPECT_EQ(change->EventInstigator, 1);
    EXPECT_EQ(change->EventDataState, 3);
    EXPECT_EQ(change->EventTernaryUniqueRef, "T");
    // The requester (allowed) received it too; the filter was asked with the keys.
    EXPECT_EQ(Received(Client), V{"233:9/3/AGT000001/SK"});
    EXPECT_NE(std::find(asked.begin(), asked.end(), "PRM000002:9:AGT000001:SK:T"), asked.end());

    // Without the filter, the stand-in admits full-access communities only.
    Admin.IsCommunityAccessRights = nullptr;
    Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
    EXPECT_EQ(Received(Client), V{"233:3/2/QUE000001/"});
    // Client 1 belongs to agent 1, now in PRM000001. The filter's table refused that group and the
    // built-in rule refuses it too.
    EXPECT_EQ(Received(*clients[1]), V{});
    Agent("AGT000002")->Permission_Unique = "PRM999999";  // a group that no longer exists
    Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
    EXPECT_EQ(Received(Client), V{});
    // The service partner got both, whatever the groups.
    EXPECT_EQ(Received(*clients[6]), (V{"233:3/2/QUE000001/", "233:3/2/QUE000001/"}));
    EXPECT_TRUE(RunErrors.empty());
}

// Each case breaks one more rule than its answer reports, or passes all the earlier ones, which
// fixes the order: empty keys, agent look-up, skill look-up, level, rights, link held. For
// example, an unknown agent with an unknown skill gives 14, and an unknown skill with level 10
// gives 21.
TEST_P(TConfigAdministrationTest, SkillChecksInOrder)
{
    Agent("AGT000002")->Permission_Unique = "PRM000001";  // writes agent 1 only, no skill
    struct TCase {
        uint16_t Type;
        const char* AgentRef;
        const char* Skill;
        int32_t Level;
        V Answer;
        const char* TraceError;
    };
    // Levels 10 and -1 are both refused with 10. The trace shows -1 as a negative number, so the
    // four bytes are read as signed.
    const TCase cases[] = {
        {37, "", "", 1, {"2:14"}, "NULL.Error(ICDEC_INVALIDREFERENCE)"},
        {37, "AGT000001", "", 1, {"2:21"}, "NULL.Error(ICDEC_INVALIDSKILLREFERENCE)"},
        {37, "AGT999999", "SKL999999", 1, {"2:14"}, "Lookup.Error(ICDEC_INVALIDREFERENCE)"},
        {37, "AGT000001", "SKL999999", 10, {"2:21"}, "Lookup.Error(ICDEC_INVALIDSKILLREFERENCE)"},
        {37, "AGT000001", "SKL000001", 10, {"2:10"}, "Lookup.Error(ICDEC_INVALIDPARAM)"},
        {37, "AGT000001", "SKL000001", -1, {"2:10"}, "\"PTY:-1\""},
        {37, "AGT000002", "SKL000001", 1, {"2:118"}, nullptr},  // no write on the agent
        {37, "AGT000001", "SKL000002", 1, {"2:118"}, nullptr},  // not a system skill: write on it too
        {38, "AGT000001", "", 0, {"2:21"}, "NULL.Error(ICDEC_INVALIDSKILLREFERENCE)"},
        {38, "AGT000001", "SKL000002", 0, {"2:118"}, nullptr},
        // Not held: only after the permission checks.
        {38, "AGT000001", "SKL000001", 0, {"2:21"}, "Object.Error(ICDEC_INVALIDSKILLREFERENCE)"},
    };
    int32_t invoke = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Type) + " " + c.AgentRef + " " + c.Skill + " " + std::to_string(c.Level));
        // Cleared for each case so that the last trace line belongs to this request. Cases
        // answered 118 name no trace text and check the reply alone.
        Traces.clear();
        EXPECT_EQ(Ask(SkillRecord(c.Type, ++invoke, c.AgentRef, c.Skill, c.Level)), c.Answer);
        if (c.TraceError != nullptr) {
            ASSERT_FALSE(Traces.empty());
            EXPECT_NE(Traces.back().find(c.TraceError), std::string::npos) << Traces.back();
        }
    }
    // One check after the loop is enough: no case may succeed, so a single row or link means that
    // a refused request wrote something.
    EXPECT_EQ(D.StaticRows("select count(*) from Agent_Skills"), V{"0"});
    EXPECT_TRUE(Agent("AGT000001")->Skills.empty());
}

TEST_P(TConfigAdministrationTest, SkillLinkLifecycleOfLoggedOnAgent)
{
    TTestClient own;
    TICDClientConn* agentConnection = Connect(own, "AGT000001");
    ASSERT_NE(agentConnection, nullptr);
    // Marks the agent as logged on. The queue seams run against this connection, so without it the
    // calls checked below would be missing.
    Agent("AGT000001")->Connection = agentConnection;
    TICDSkillDetails* skill = Config.SkillList->FindSkill("SKL000002");

    // A new link: row, both lists, the queues joined at once, notice "add".
    EXPECT_EQ(Ask(SkillRecord(37, 1, "AGT000001", "SKL000002", 3)), (V{"33:SKL000002", "233:2/1/AGT000001/"}));
    EXPECT_EQ(D.StaticRows("select Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level from Agent_Skills"),
              V{"AGT000001|SKL000002|3"});
    ASSERT_EQ(Agent("AGT000001")->Skills.size(), 1u);
    // The agent's list owns the link and the skill's list holds a plain pointer to the same
    // object. A deletion has to clear both, and this local pointer must not be followed after it.
    TICDAgentSkill* link = Agent("AGT000001")->Skills.front().get();
    EXPECT_EQ(link->Agent, Agent("AGT000001"));
    EXPECT_EQ(skill->AgentSkills, std::vector<TICDAgentSkill*>{link});
    // The same level: answered, nothing written, no notice.
    EXPECT_EQ(Ask(SkillRecord(37, 2, "AGT000001", "SKL000002", 3)), V{"33:SKL000002"});
    // A new level moves the agent's place.
    EXPECT_EQ(Ask(SkillRecord(37, 3, "AGT000001", "SKL000002", 7)), (V{"33:SKL000002", "233:2/2/AGT000001/"}));
    EXPECT_EQ(D.StaticRows("select Skill_Level from Agent_Skills"), V{"7"});
    // Three requests but two calls: the repeated level 3 left no trace here. The new link is set
    // up with instigator 3, and the change to 7 moves it without a second setup.
    EXPECT_EQ(Calls, (V{"setup:SKL000002:3:1", "level:7"}));

    // Deletion: the monitored entry that names the link lets go of it.
    auto entry = std::make_unique<TICDClientQueueItem>(1, agentConnection);
    entry->Skill = link;
    agentConnection->MonitoredQueues.AddOrReplaceObject("QUE000001", std::move(entry));
    EXPECT_EQ(Ask(SkillRecord(38, 4, "AGT000001", "SKL000002")), (V{"33:SKL000002", "233:2/3/AGT000001/"}));
    EXPECT_EQ(D.StaticRows("select count(*) from Agent_Skills"), V{"0"});
    EXPECT_TRUE(Agent("AGT000001")->Skills.empty());
    EXPECT_TRUE(skill->AgentSkills.empty());
    EXPECT_EQ(agentConnection->MonitoredQueues.FindItem("QUE000001"), nullptr);
    EXPECT_EQ(Calls.back(), "remove:SKL000002");
    // The agent's own console received the notices too (same community).
    EXPECT_EQ(Received(own), (V{"233:2/1/AGT000001/", "233:2/2/AGT000001/", "233:2/3/AGT000001/"}));
    // The configuration outlives the connection list, so the agent must not keep a pointer to a
    // connection that is about to be freed.
    Agent("AGT000001")->Connection = nullptr;
}

// A link that exists in memory but not in the table would be lost at the next load. With the
// databases down, neither the agent's nor the skill's list may hold it after the reply.
TEST_P(TConfigAdministrationTest, SkillWriteRefusedChangesNothing)
{
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Ask(SkillRecord(37, 1, "AGT000001", "SKL000001", 2)), V{"2:15"});
    EXPECT_TRUE(Agent("AGT000001")->Skills.empty());
    EXPECT_TRUE(Config.SkillList->FindSkill("SKL000001")->AgentSkills.empty());
    EXPECT_NE(Traces.back().find("Update.Error(ICDEC_DATABASEUPDATEERROR)"), std::string::npos);
}

TEST_P(TConfigAdministrationTest, PasswordChange)
{
    ASSERT_EQ(D.Static("insert into Agent_Details (Agent_Unique_Ref, Login_Name, Password) "
                       "values ('AGT000002', 'TWO', 'sc0')"),
              0);
    // The row and the object start with the same value, so the later comparisons of both against
    // Stored begin from an agreed state.
    Agent("AGT000002")->Password = "sc0";
    V history;
    Admin.Seams.WriteAgentEvent = [&](TICDClientConn*, const char* event) { history.push_back(event); };
    // Two fields of 21 bytes follow the header, at 8 and 29, and end at 50 in a 52-byte record.
    // Cutting the text to 21 keeps a long password from running into the next field.
    const auto record = [](int32_t invoke, const std::string& oldPassword, const std::string& newPassword) {
        std::string r = Header(5, invoke, 52);
        PutText(r, 8, oldPassword.substr(0, 21));
        PutText(r, 29, newPassword.substr(0, 21));
        return r;
    };
    struct TCase {
        const char* Name;
        int32_t SecurityLevel;
        std::string Old, New;
        bool DatabaseDown;
        V Answer;
        const char* Stored;  // row and memory afterwards
        size_t HistoryRows;
    };
    // The cases build on each other: Stored and HistoryRows are totals after the case, not
    // changes. Sending the same password again is answered with success but adds no history row,
    // and a failed write leaves both the row and the memory at the old value.
    const TCase cases[] = {
        {"wrong old password", 0, "scX", "sc1", false, {"2:4"}, "sc0", 0},
        {"unchanged", 0, "sc0", "sc0", false, {"1"}, "sc0", 0},
        {"21 characters", 0, "sc0", std::string(21, 'p'), false, {"2:10"}, "sc0", 0},
        {"database down", 0, "sc0", "sc1", true, {"2:15"}, "sc0", 0},
        {"changed", 0, "sc0", "sc1", false, {"1"}, "sc1", 1},
        {"20 characters", 0, "sc1", std::string(20, 'p'), false, {"1"}, "pppppppppppppppppppp", 2},
        // The logon checks no password at this level: neither does the change.
        {"no password level", 3, "whatever", "sc2", false, {"1"}, "sc2", 3},
    };
    int32_t invoke = 500;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Config.Security_Level = c.SecurityLevel;
        if (c.DatabaseDown) D.Db->DisconnectDatabases(false);
        EXPECT_EQ(Ask(record(++invoke, c.Old, c.New)), c.Answer);
        if (c.DatabaseDown) {
            ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
            ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
        }
        EXPECT_EQ(D.StaticRows("select Password from Agent_Details"), V{c.Stored});
        EXPECT_EQ(Agent("AGT000002")->Password.str(), c.Stored);
        EXPECT_EQ(history.size(), c.HistoryRows);
    }
    // An operator's new password must be one its capitals-only logon
    // dialog can type.
    Agent("AGT000002")->Login_Type = "CNSLA";
    // The two passwords differ in case alone. They are sent scrambled, so the rule has to judge
    // the plain text behind them; the refused one leaves the stored password as it was.
    const std::string small = common::EncodeText("new1pw", common::kPasswordScrambleKey);
    const std::string capitals = common::EncodeText("NEW1PW", common::kPasswordScrambleKey);
    EXPECT_EQ(Ask(record(590, "sc2", small)), V{"2:4"});
    EXPECT_EQ(Agent("AGT000002")->Password.str(), "sc2");
    EXPECT_EQ(Ask(record(591, "sc2", capitals)), V{"1"});
    EXPECT_EQ(D.StaticRows("select Password from Agent_Details"), V{capitals});
    Agent("AGT000002")->Login_Type = "AGT";
    // A client without an agent record gets 0.
    Requester->Agent = nullptr;
    EXPECT_EQ(Ask(record(600, "sc2", "sc3")), V{"2:0"});
    // Runs over the traces of all the requests above, refused ones included. Neither an old nor a
    // new password may reach the log, even in scrambled form.
    for (const std::string& line : Traces) {
        EXPECT_EQ(line.find("sc0"), std::string::npos) << line;
        EXPECT_EQ(line.find("sc1"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(Traces.begin(), Traces.end(),
                        "\"ClientPasswordChangeEvent\",\"Request\",\"IPA:127.0.0.1\",\"IPP:" +
                            std::to_string(Requester->Port) + "\",\"AUR:AGT000002\",\"Old:****\",\"New:****\""),
              Traces.end());
}

// Record 34 with the fields the checks read; the rest stay zero.
struct TAgentRequest {
    // The order of the members matters, because the test tables fill them by position: reference,
    // group, login name, login type, full name, delay, prefix, remote number, password. An empty
    // reference asks for a new agent and a filled one changes that agent.
    std::string Reference, Group, LoginName;
    // The login type as a number: 0 is an agent, 1 a supervisor and 4 an operator, which is stored
    // as CNSLA. The tests use 7 as one that does not exist.
    int32_t LoginType = 0;
    std::string FullName = "Full Name";
    // Valid for an agent or operator. A supervisor needs 0 instead, so the supervisor cases
    // override it.
    int32_t Delay = 5;
    std::string Prefix{}, Remote{};
    // Scrambled, as a client sends it.
    std::string Password = common::EncodeText("PASS1", common::kPasswordScrambleKey);
    // Writes the fields at fixed offsets in a 496-byte record. The password takes the 21 bytes
    // from 76 to the full name at 97, and the prefix the 41 bytes from 236 to the remote number at
    // 277. Longer text would reach into the next field.
    std::string Encode(int32_t invoke) const
    {
        std::string r = Header(34, invoke, 496);
        PutText(r, 8, Reference);
        PutText(r, 18, Group);
        PutText(r, 28, LoginName);
        common::PutUInt32(r, 72, static_cast<uint32_t>(LoginType));
        PutText(r, 76, Password);
        PutText(r, 97, FullName);
        common::PutUInt32(r, 232, static_cast<uint32_t>(Delay));
        PutText(r, 236, Prefix);
        PutText(r, 277, Remote);
        common::PutUInt32(r, 492, 1);
        return r;
    }
};

TEST_P(TConfigAdministrationTest, AgentDetailsChecksAndMends)
{
    Agent("AGT000001")->Login_Name = "ONE";
    // The name index is separate from the object, so setting Login_Name alone would not make the
    // agent findable. The "name taken" case depends on this entry.
    Config.AgentList->ChangeLoginName(Agent("AGT000001"), "ONE");
    Agent("AGT000001")->Login_Type = "SUP";
    Agent("AGT000001")->Permission_Unique = "PRM000001";
    auto super = std::make_unique<TPermissionGroup>();
    super->Permission_Unique = "TYO761337";
    // The service group is placed in the limited requester's own community on purpose. Its refusal
    // with 7 can then come only from the group's reference, not from the rule about other
    // communities.
    super->Community_Unique = "COM000001";
    Config.PermissionGroupList->AddGroup(std::move(super));
    auto other = std::make_unique<TPermissionGroup>();
    other->Permission_Unique = "PRM000003";
    other->Community_Unique = "COM000001";
    Config.PermissionGroupList->AddGroup(std::move(other));
    ASSERT_EQ(D.Static("insert into Agent_Details (Agent_Unique_Ref, Login_Name, Login_Type, Permission_Unique) "
                       "values ('AGT000001', 'ONE', 'SUP', 'PRM000001')"),
              0);

    struct TCase {
        const char* Name;
        const char* Requester;  // its permission group
        TAgentRequest Request;
        V Answer;
    };
    // Cases with an empty reference try to create, and each is refused for one reason. The number
    // has to suit the prefix: "LOCALNONIPAGENT" goes with an internal number such as 1234, and "9"
    // with an outside one such as 0123456, so swapping them gives 27. A name is taken whatever its
    // case: "one" meets "ONE".
    const TCase cases[] = {
        {"unknown agent", "PRM000002", {"AGT999999", "", "X"}, {"2:14"}},
        {"new: login type 7", "PRM000002", {"", "", "NEW", 7}, {"2:23"}},
        {"new: no create right", "PRM000001", {"", "", "NEW"}, {"2:118"}},
        {"new: empty login name", "PRM000002", {"", "", ""}, {"2:3"}},
        {"new: name taken (case differs)", "PRM000002", {"", "", "one"}, {"2:3"}},
        {"empty full name", "PRM000002", {"", "", "NEW", 0, ""}, {"2:25"}},
        {"prefix 9A", "PRM000002", {"", "", "NEW", 0, "N", 5, "9A"}, {"2:26"}},
        {"local non-IP, outside number", "PRM000002", {"", "", "NEW", 4, "N", 5, "LOCALNONIPAGENT", "0123456"},
         {"2:27"}},
        {"outside prefix, internal number", "PRM000002", {"", "", "NEW", 0, "N", 5, "9", "1234"}, {"2:27"}},
        {"agent, delay 0", "PRM000002", {"", "", "NEW", 0, "N", 0}, {"2:24"}},
        {"supervisor, delay 2", "PRM000002", {"", "", "NEW", 1, "N", 2}, {"2:24"}},
        // An operator's password must be one the console's capitals-only
        // logon dialog can type; other logins keep any password.
        {"new operator, small letters", "PRM000002",
         {"", "", "NEW", 4, "N", 5, "", "", common::EncodeText("Pass1", common::kPasswordScrambleKey)}, {"2:4"}},
        {"stored supervisor, small letters", "PRM000001",
         {"AGT000001", "PRM000001", "ONE", 1, "N", 0, "", "", common::EncodeText("pass", common::kPasswordScrambleKey)},
         {"33:AGT000001"}},
        // The stored login type (supervisor) judges the delay, not the request's.
        {"stored supervisor, delay 0", "PRM000001", {"AGT000001", "PRM000001", "ONE", 0, "N", 0}, {"33:AGT000001"}},
        {"stored supervisor, delay 5", "PRM000001", {"AGT000001", "PRM000001", "ONE", 0, "N", 5}, {"2:24"}},
        // Without full access: no service group, no other community's group.
        {"limited gives the service group", "PRM000001", {"AGT000001", "TYO761337", "ONE", 1, "N", 0}, {"2:7"}},
        {"limited gives another community's", "PRM000001", {"AGT000001", "PRM000002", "ONE", 1, "N", 0}, {"2:7"}},
        {"limited gives its own community's", "PRM000001", {"AGT000001", "PRM000003", "ONE", 1, "N", 0},
         {"33:AGT000001", "233:1/2/AGT000001/"}},
        {"limited clears the group", "PRM000001", {"AGT000001", "", "ONE", 1, "N", 0},
         {"33:AGT000001", "233:1/2/AGT000001/"}},
    };
    int32_t invoke = 700;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent("AGT000002")->Permission_Unique = c.Requester;
        const V answer = Ask(c.Request.Encode(++invoke));
        // The notice reaches the requester only through the filter's stand-in
        // (full access); compare the reply and what the limited one sees.
        V expected = c.Answer;
        // The table lists the reply and the notice for a change that is announced. A limited
        // requester is not a recipient, so {"33:AGT000001", "233:1/2/AGT000001/"} is cut to its
        // first entry before the comparison.
        if (std::string(c.Requester) != "PRM000002" && expected.size() > 1) expected.resize(1);
        EXPECT_EQ(answer, expected);
    }
    // None of the refused new agents may leave a row or an object: one row and two agents, as at
    // the start.
    EXPECT_EQ(D.StaticRows("select count(*) from Agent_Details"), V{"1"});
    EXPECT_EQ(Config.AgentList->Count(), 2);
    // The last case cleared the group, which shows that an empty group is stored and not ignored.
    // The login type is still SUP although some requests carried 0, so a change does not alter it.
    EXPECT_EQ(Agent("AGT000001")->Permission_Unique.str(), "");
    EXPECT_EQ(Agent("AGT000001")->Login_Type.str(), "SUP");
}

TEST_P(TConfigAdministrationTest, AgentCreatedChangedAndDeleted)
{
    // A new operator with an internal remote number behind the local prefix.
    TAgentRequest request{"", "PRM000002", "newbie", 4, "New Operator", 5, "LOCALNONIPAGENT", "1234"};
    // The sizes and lengths are checked before the key is cut out of the reply, because the rest
    // of the test uses it. The three characters skipped are "33:".
    const V created = Ask(request.Encode(1));
    ASSERT_EQ(created.size(), 2u);
    const std::string key = created[0].substr(3);
    EXPECT_EQ(key.size(), 9u);
    EXPECT_NE(key, "AGT000001");
    EXPECT_EQ(created[1], "233:1/1/" + key + "/");
    // The name was sent as "newbie" and is stored in capitals. The options row read next is
    // created together with the agent, with all its indicators at N.
    EXPECT_EQ(D.StaticRows("select Login_Name, Login_Type, Information_Level, Security_Level, Device_Options "
                           "from Agent_Details where Agent_Unique_Ref = '" + key + "'"),
              V{"NEWBIE|CNSLA|1|3|DCHED"});
    EXPECT_EQ(OptionsRow(key.c_str()), "N|N|N");
    TICDAgentDetails* agent = Config.AgentList->FindAgent(key);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(Config.AgentList->FindAgentByLoginName("NEWBIE"), agent);
    EXPECT_EQ(agent->DeviceOptionCode, 1);

    // Renamed: re-indexed under the new name.
    request.Reference = key;
    request.LoginName = "renamed";
    EXPECT_EQ(Ask(request.Encode(2)), (V{"33:" + key, "233:1/2/" + key + "/"}));
    EXPECT_EQ(Config.AgentList->FindAgentByLoginName("RENAMED"), agent);
    EXPECT_EQ(Config.AgentList->FindAgentByLoginName("NEWBIE"), nullptr);

    // Deletion with a skill link, a forward and a session tidying up.
    ASSERT_EQ(Ask(SkillRecord(37, 3, key, "SKL000001", 2)).front(), "33:SKL000001");
    auto forward = std::make_unique<TICDAgentForwarding>();
    forward->Forward_Unique_Ref = "FWD000001";
    forward->Agent_Unique_Ref = key;
    forward->Agent = agent;
    // The agent's list takes the plain pointer and AgentForwardingList owns the forward, so the
    // pointer is taken before the move. The deletion has to clear both.
    agent->Forwardings.push_back(forward.get());
    Config.AgentForwardingList->AddForwarding(std::move(forward));
    ASSERT_EQ(D.Static("insert into Agent_Forwarding (Forward_Unique_Ref, Agent_Unique_Ref) values ('FWD000001', '" +
                       key + "')"),
              0);
    TTestClient own;
    TICDClientConn* session = Connect(own, nullptr, clfLoggedOutTidyUp);
    ASSERT_NE(session, nullptr);
    // The session refers to the agent without being the agent's own connection. While it is
    // tidying up the deletion is refused with 7, since the session may still use the object.
    session->Agent = agent;
    const std::string remove = [&] {
        std::string r = Header(35, 4, 20);
        PutText(r, 8, key);
        return r;
    }();
    // The same bytes are sent three times. The first two refusals must change nothing, or the
    // third request would not find a complete agent to delete.
    EXPECT_EQ(Ask(remove), V{"2:7"});
    TServerFixture::SetState(session, clfLoggedOut);
    Agent("AGT000002")->Permission_Unique = "PRM000001";  // no delete right
    EXPECT_EQ(Ask(remove), V{"2:118"});
    Agent("AGT000002")->Permission_Unique = "PRM000002";
    EXPECT_EQ(Ask(remove), (V{"33:" + key, "233:1/3/" + key + "/"}));
    // Checks the dependent tables as well as the agent's own. A row left behind would refer to an
    // agent that no longer exists.
    for (const char* table : {"Agent_Details", "Agent_Options", "Agent_Skills", "Agent_Forwarding"})
        EXPECT_EQ(D.StaticRows(std::string("select count(*) from ") + table + " where Agent_Unique_Ref = '" + key + "'"),
                  V{"0"})
            << table;
    EXPECT_EQ(Config.AgentList->FindAgent(key), nullptr);
    EXPECT_EQ(Config.AgentForwardingList->FindForwarding("FWD000001"), nullptr);
    EXPECT_TRUE(Config.SkillList->FindSkill("SKL000001")->AgentSkills.empty());
    // A logged-out session does not block the deletion but still held the pointer. It must be
    // cleared, because the agent object is gone.
    EXPECT_EQ(session->Agent, nullptr);

    // The default user is never deleted; an unknown one is 14.
    Agent("AGT000001")->Login_Type = "DEF";
    std::string r = Header(35, 5, 20);
    PutText(r, 8, "AGT000001");
    EXPECT_EQ(Ask(r), V{"2:7"});
    PutText(r, 8, "AGT999999");
    EXPECT_EQ(Ask(r), V{"2:14"});
}

// Types 21 and 39 create or change a forward and need the full 148 bytes; 22 and 40 delete and
// stop after the two keys at 28. An empty forward key asks for a new one. The function is inline
// because it is defined in a header.
inline std::string ForwardRecord(uint16_t type, int32_t invoke, const std::string& agent, const std::string& forward,
                                 uint16_t forwardType = 1, uint16_t redirection = 2, const std::string& to = "2001")
{
    std::string r = Header(type, invoke, type == 21 || type == 39 ? 148 : 28);
    PutText(r, 8, agent);
    PutText(r, 18, forward);
    if (r.size() == 148) {
        common::PutUInt16(r, 28, forwardType);
        common::PutUInt16(r, 30, redirection);
        PutText(r, 32, "desc");
        common::PutUInt16(r, 104, 2);
        PutText(r, 106, to);
    }
    return r;
}

// A client's own forward requests are answered only while it is connected;
// the accept thread's disconnect and a takeover change that flag under the
// connection's lock, so the handlers read it under that lock too
// (ThreadSanitizer sees the race otherwise).
TEST_P(TConfigAdministrationTest, OwnForwardRequestsReadTheRequestersStateUnderItsLock)
{
    // A client's own forward requests are refused with 7 when its agent has hot-desking off.
    Agent("AGT000002")->Options.Hotdesking_Ind = "Y";
    // Made by a supervised request: the requester is the agent's console too.
    const V created = Ask(ForwardRecord(39, 1, "AGT000002", ""));
    ASSERT_EQ(created.size(), 3u);
    // Tests that the second message starts with "33:" before the key is cut from it. The first is
    // the 24 sent to the agent's console, which here is the same client.
    ASSERT_EQ(created[1].rfind("33:", 0), 0u);
    const std::string key = created[1].substr(3);
    EXPECT_EQ(created, (V{"24", "33:" + key, "233:9/2/AGT000002/"}));
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread socketSide([&] {
        while (!stop) {
            TLockHold hold(*Requester);
            // Writes true over true, so the requester stays connected and all the requests are
            // answered. It is still a write from another thread, which is enough for an unguarded
            // read to be reported.
            Requester->Connected = true;
            ++writes;
        }
    });
    EXPECT_TRUE(WaitFor([&] { return writes.load() > 0; }));
    // The requests change the same forward 20 times, with types 1 and 2 in turn. The deletion
    // after them is also sent while the other thread is still writing.
    for (int32_t invoke = 2; invoke < 22; ++invoke)
        EXPECT_EQ(Ask(ForwardRecord(21, invoke, "AGT000002", key, 1 + invoke % 2, 3, "2002")), (V{"1", "24"}));
    EXPECT_EQ(Ask(ForwardRecord(22, 22, "AGT000002", key)), (V{"1", "24"}));
    stop = true;
    socketSide.join();
    EXPECT_EQ(Config.AgentForwardingList->FindForwarding(key), nullptr);
    EXPECT_TRUE(RunErrors.empty());
}

TEST_P(TConfigAdministrationTest, CallForwardsOwnAndSupervised)
{
    Agent("AGT000001")->Options.Hotdesking_Ind = "Y";
    TTestClient own;
    TICDClientConn* console = Connect(own, "AGT000001");
    ASSERT_NE(console, nullptr);
    // Reads the whole table without a filter, so a second forward created by mistake would also
    // show up in the comparison.
    const auto rows = [this] {
        return D.StaticRows("select Agent_Unique_Ref, Forward_Type, Forward_Redirection_Type, Forward_Destination "
                            "from Agent_Forwarding");
    };
    // Supervised new forward: the key comes back at offset 18; the agent's
    // console hears of it with instigator 3.
    const V created = Ask(ForwardRecord(39, 1, "AGT000001", ""));
    ASSERT_EQ(created.size(), 2u);
    const std::string key = created[0].substr(3);
    EXPECT_EQ(key.size(), 9u);
    EXPECT_EQ(created[1], "233:9/2/AGT000001/");
    // The numbers of the record are stored as codes: type 1 with redirection 2 gives DEF and
    // FWDIM. The later change sends 2 and 3 and gives CLI and FWDBY.
    EXPECT_EQ(rows(), V{"AGT000001|DEF|FWDIM|2001"});
    ASSERT_NE(Config.AgentForwardingList->FindForwarding(key), nullptr);
    EXPECT_EQ(Agent("AGT000001")->Forwardings.size(), 1u);
    EXPECT_EQ(Received(own), (V{"24", "233:9/2/AGT000001/"}));

    struct TCase {
        const char* Name;
        const char* Requester;
        std::string Record;
        V Answer;
    };
    // The refused cases come before the change, and all of them must leave the forward as it is.
    // In the last one the requester works on agent 1's forward from agent 2's connection, which
    // its full access allows.
    const TCase cases[] = {
        {"unknown agent (39)", "PRM000002", ForwardRecord(39, 2, "AGT999999", ""), {"2:19"}},
        {"redirection type 9", "PRM000002", ForwardRecord(39, 3, "AGT000001", "", 1, 9), {"2:17"}},
        {"forward type 0", "PRM000002", ForwardRecord(39, 4, "AGT000001", "", 0, 2), {"2:16"}},
        {"no forward by that key", "PRM000002", ForwardRecord(21, 5, "AGT000001", "FWD999999"), {"2:14"}},
        {"hot-desking off", "PRM000002", ForwardRecord(21, 6, "AGT000002", ""), {"2:7"}},
        {"another agent's forward", "PRM000002", ForwardRecord(22, 8, "AGT000002", key), {"2:7"}},
        {"change by its own request", "PRM000002", ForwardRecord(21, 9, "AGT000001", key, 2, 3, "2002"), {"1", "24"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent("AGT000002")->Permission_Unique = c.Requester;
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    EXPECT_EQ(rows(), V{"AGT000001|CLI|FWDBY|2002"});
    // A client's own requests act on its own agent, or on one it may write.
    Agent("AGT000001")->Permission_Unique = "PRM000001";  // writes agent 1 only
    // Agent 1's client names agent 2, which its limited group may not write. The answer is the
    // single message waiting, so the change made by the other client above sent nothing to this
    // console.
    ASSERT_TRUE(own.Send(ForwardRecord(22, 7, "AGT000002", key)));
    EXPECT_EQ(Received(own), V{"2:118"});
    Agent("AGT000001")->Permission_Unique = "PRM000002";
    // The same deletion was answered 7 in the table, when agent 2 had hot-desking off. With it on,
    // the request gets as far as the forward, which belongs to agent 1, and the answer becomes 19.
    Agent("AGT000002")->Options.Hotdesking_Ind = "Y";
    EXPECT_EQ(Ask(ForwardRecord(22, 10, "AGT000002", key)), V{"2:19"});
    // A supervisor's forwards are not run by the supervised requests.
    Agent("AGT000002")->Login_Type = "SUP";
    EXPECT_EQ(Ask(ForwardRecord(40, 11, "AGT000002", key)), V{"2:7"});
    // Supervised deletion.
    EXPECT_EQ(Ask(ForwardRecord(40, 12, "AGT000001", key)), (V{"33:" + key, "233:9/3/AGT000001/"}));
    EXPECT_EQ(rows(), V{});
    EXPECT_EQ(Config.AgentForwardingList->FindForwarding(key), nullptr);
    // The agent's list must be empty too; it holds plain pointers, and the forward has been
    // removed from the list that owned it.
    EXPECT_TRUE(Agent("AGT000001")->Forwardings.empty());
}

TEST_P(TConfigAdministrationTest, DelayAndRemoteAccess)
{
    // Agent 2 has no row in this table after SetUp, and the changes below need one to update and
    // read back.
    ASSERT_EQ(D.Static("insert into Agent_Details (Agent_Unique_Ref, Login_Name) values ('AGT000002', 'TWO')"), 0);
    // The record holds the delay and nothing else, so the change applies to the agent of the
    // connection that sent it. The same goes for the remote number below.
    const auto delay = [](int32_t invoke, int32_t seconds) {
        std::string r = Header(23, invoke, 12);
        common::PutUInt32(r, 8, static_cast<uint32_t>(seconds));
        return r;
    };
    const auto remote = [](int32_t invoke, const std::string& number, const std::string& prefix) {
        std::string r = Header(25, invoke, 92);
        PutText(r, 8, number);
        PutText(r, 49, prefix);
        return r;
    };
    EXPECT_EQ(Ask(delay(1, 0)), V{"2:24"});
    // A change gives three messages: the reply 1, then 3, then the notice that the agent's details
    // changed. The refused 0 before it gives the failure alone.
    EXPECT_EQ(Ask(delay(2, 12)), (V{"1", "3", "233:1/2/AGT000002/"}));
    EXPECT_EQ(Agent("AGT000002")->FWD_NA_Delay, 12);
    EXPECT_EQ(Ask(remote(3, "0123456", "9A")), V{"2:26"});
    EXPECT_EQ(Ask(remote(4, "1234", "9")), V{"2:27"});  // an internal number
    EXPECT_EQ(Ask(remote(5, "0123456", "9")), (V{"1", "3", "233:1/2/AGT000002/"}));
    // Read once at the end: the row holds the last accepted values, so neither the refused prefix
    // "9A" nor the refused number 1234 was written, and setting the remote number kept the delay
    // of 12.
    EXPECT_EQ(D.StaticRows("select FWD_NA_Delay, Remote_Number, External_Prefix from Agent_Details"),
              V{"12|0123456|9"});
}

}  // namespace server::testing
