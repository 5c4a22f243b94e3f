// Completion codes, completion groups and their links (records 234 to 239),
// the assignment of codes to a completed call (240), and presence and
// contact statuses (318, 319, 321, 322), over loopback against a live router
// on SQLite (tests/) and PostgreSQL (postgres/tests/).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Server/Source/configadmin/tests/AdminMessages.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing {

using namespace server::testsupport;

namespace completion {

using V = std::vector<std::string>;

// Builds a record of fixed size: the header, zeros up to `size`, then each text at its offset from
// the start of the record. The zeros also end the texts. Nothing checks the bounds, so offset plus
// text length must stay within `size`, and a text too long for its field runs into the next one.
inline std::string Record(uint16_t type, int32_t invokeId, size_t size,
                          std::initializer_list<std::pair<size_t, std::string>> texts)
{
    std::string out;
    common::AppendRecordHeader(out, {type, 0, static_cast<uint32_t>(invokeId)});
    out.resize(size, '\0');
    for (const auto& [offset, text] : texts) std::copy(text.begin(), text.end(), out.begin() + static_cast<long>(offset));
    return out;
}

// Record 234 adds a code when the reference is empty and amends the named one otherwise. The code
// has the six bytes from 18 to 23; a longer one would be overwritten by the description at 24. The
// value fills the last four bytes.
inline std::string CodeRecord(int32_t invoke, const std::string& ref, const std::string& code, int32_t value = 0)
{
    std::string r = Record(234, invoke, 92, {{8, ref}, {18, code}, {24, "desc " + code}});
    common::PutUInt32(r, 88, static_cast<uint32_t>(value));
    return r;
}
// Serves both 236, which adds or amends a group, and 237, which deletes one. The multi-selection
// flag travels as a binary 1 or 0 at byte 100, while the database holds it as "Y" or "N".
inline std::string GroupRecord(uint16_t type, int32_t invoke, const std::string& ref, bool multi = false)
{
    std::string r = Record(type, invoke, 104, {{8, ref}, {18, "name"}, {49, "description"}});
    r[100] = multi ? 1 : 0;
    return r;
}
// The same layout serves 238, which links a code to a group, and 239, which takes the link away.
inline std::string LinkRecord(uint16_t type, int32_t invoke, const std::string& group, const std::string& code)
{
    return Record(type, invoke, 28, {{8, group}, {18, code}});
}
// Record 240: head, then three length-prefixed texts.
inline std::string AssignRecord(int32_t invoke, const std::string& agent, uint8_t scope,
                                const std::vector<std::string>& texts, int32_t lengthSkew = 0)
{
    std::string body;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        std::string length(4, '\0');
        // The skew falsifies the length of the last text alone. With an empty last text and a skew
        // of 5 the record announces five bytes that do not follow.
        common::PutUInt32(length, 0, static_cast<uint32_t>(static_cast<int32_t>(t.size()) +
                                                           (i + 1 == texts.size() ? lengthSkew : 0)));
        body += length + t;
    }
    std::string r = Record(240, invoke, 24, {{8, agent}});
    r[18] = static_cast<char>(scope);
    // The size of the body is the true one even when a length inside it is skewed, so the reader
    // has to notice the overrun itself. The texts "RSN000011", "" and "" give 4 + 9 + 4 + 4 = 21
    // bytes.
    common::PutUInt32(r, 20, static_cast<uint32_t>(body.size()));
    return r + body;
}

// Runs the administration requests end to end. A record sent by Client passes through the server
// fixture to Dispatcher, which calls the handler that Admin installed; the handler changes the
// lists in R.Details and the database in D, and its answers come back as short texts through Ask.
// The assignment and presence suites build on this fixture and add their own state.
class TCompletionCodesTest : public ::testing::TestWithParam<TDbKind> {
protected:
    // The server starts after the configuration, the journal and the callbacks are in place,
    // because a client may connect from then on. The requester is connected last and acts as
    // AGT000002, whose permission group the tests swap to gain or lose rights.
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        Config().TransactionIndexes = std::make_unique<TDBUpdateTransactionIndexes>();
        AddDirectoryPermissionGroups(Config());  // PRM000001 limited (COM000001), PRM000002 full access
        for (const char* ref : {"AGT000001", "AGT000002"}) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = ref;
            agent->Login_Type = "AGT";
            agent->Permission_Unique = "PRM000002";
            Config().AgentList->AddAgent(std::move(agent));
        }
        D.Db->StaticDetails = &Config();
        ASSERT_TRUE(D.OpenJournal());
        Fixture.Server.Configuration = &Config();
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->HostName = "host";
            connection->Connected = true;
            // The same lock guards the new connections and Traces, since these callbacks may run
            // on a thread other than the test's.
            std::scoped_lock guard(lock_);
            out = Connections.Add(std::move(connection));
            Made.Add(out);
        };
        // Hands each request on unchanged, so the handlers are reached through the dispatcher and
        // not called directly.
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        Admin.OnTrace = [this](const std::string& line) {
            std::scoped_lock guard(lock_);
            Traces.push_back(line);
        };
        // Kept as "code/subCode/description", for example "1013/1/router gone"; the fourth
        // argument is dropped.
        Admin.OnRunError = [this](const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string&) { RunErrors.push_back(code + "/" + subCode + "/" + description); };
        Admin.Router = R.Env.get();
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        Requester = Connect(Client, "AGT000002");
        ASSERT_NE(Requester, nullptr);
    }

    TICDStaticDetails& Config() { return R.Details; }

    // Connects a client and makes it count as logged in by setting the state and the agent
    // directly, without a login request. A null agent leaves the connection with no agent and so
    // with no rights of its own. The client types used here are 0 by default, 1 for a supervisor,
    // 4 for an operator's console and 10 for a linked partner. Returns null when no connection was
    // made.
    TICDClientConn* Connect(TTestClient& client, const char* agent, uint16_t clientType = 0)
    {
        TICDClientConn* c = Made.Connect(client, Fixture);
        if (c == nullptr) return nullptr;
        TServerFixture::SetState(c, clfLoggedIn, 0, clientType);
        if (agent != nullptr) c->Agent = Config().AgentList->FindAgent(agent);
        return c;
    }

    // Answers read "type:content". "2:14" is a refusal with code 14, "33:REF" a confirmation with
    // the record's reference, and "233:25/2/REF/" a change record: the kind of record, then 1 for
    // added, 2 for amended or 3 for deleted, then the references.
    V Ask(const std::string& record) { return Ask(Client, record); }
    static V Ask(TTestClient& client, const std::string& record)
    {
        if (!client.Send(record)) return {"<not sent>"};
        return Received(client);
    }
    static V Received(TTestClient& client)
    {
        const auto messages = client.Drain();
        // A drain without a result and a drain that found no messages stay apart: the first gives
        // "<no answer>", the second an empty vector, which the tests expect for a request that
        // must not be answered.
        if (!messages) return {"<no answer>"};
        V out;
        for (const std::string& m : *messages) out.push_back(Brief(m));
        return out;
    }

    // A reason code in memory and in Reason_Codes.
    void AddReason(const std::string& ref, const std::string& type, const std::string& code,
                   const std::string& permanent = "N", int32_t value = 0)
    {
        // A completion code ("CCT") lives in two lists as two separate objects, any other reason
        // in ReasonCodeList alone. An amend therefore has to reach both copies, and the tests look
        // at both.
        for (TICDReasonCodeList* list : {Config().ReasonCodeList.get(), Config().CompletionReasonCodeList.get()}) {
            if (list == Config().CompletionReasonCodeList.get() && type != "CCT") continue;
            auto r = std::make_unique<TICDReasonCodeDetails>();
            r->Reason_Unique_ref = ref;
            r->Reason_Type = type;
            r->Reason_Code = code;
            r->Reason_Permanent = permanent;
            r->Reason_Value = value;
            list->AddReasonCode(std::move(r));
        }
        ASSERT_EQ(D.Static("insert into Reason_Codes (Reason_Unique_Ref, Reason_Type, Reason_Code, Reason_Permanent, "
                           "Reason_Value) values ('" + ref + "','" + type + "','" + code + "','" + permanent + "'," +
                           std::to_string(value) + ")"),
                  0);
    }
    // Adds the group to memory and to the database. The returned pointer belongs to the
    // configuration's list and is valid while the group stays there.
    TICDCompletionGroup* AddGroup(const std::string& ref, const std::string& multi)
    {
        auto g = std::make_unique<TICDCompletionGroup>();
        g->Completion_Unique_Ref = ref;
        g->Completion_Multi_Selection = multi;
        TICDCompletionGroup* raw = g.get();
        Config().CompletionGroupList->AddOrReplaceObject(ref, std::move(g));
        EXPECT_EQ(D.Static("insert into Completion_Groups (Completion_Unique_Ref, Completion_Multi_Selection) values ('" +
                           ref + "','" + multi + "')"),
                  0);
        return raw;
    }
    // Joins a group and a code in memory and in the database. Both must have been added before,
    // because neither pointer is checked.
    void Link(const std::string& group, const std::string& code)
    {
        TICDCompletionGroup* g = Config().CompletionGroupList->FindObject(group);
        // The copy in the completion list is preferred, so a completion code's links hang on that
        // copy. The general list is the fallback for other reasons, such as a not-ready one.
        TICDReasonCodeDetails* r = Config().CompletionReasonCodeList->FindReasonCode(code);
        if (r == nullptr) r = Config().ReasonCodeList->FindReasonCode(code);
        auto l = std::make_unique<TICDCompletionGroupCode>();
        l->Completion_Unique_Ref = group;
        l->Reason_Unique_Ref = code;
        l->Group = g;
        l->ReasonCode = r;
        // The code gets a plain pointer and the group's Codes takes the link over. The plain
        // pointer must be entered first, since `l` is empty after the move.
        r->CompletionGroups.AddOrReplaceObject(group, l.get());
        g->Codes.AddOrReplaceObject(code, std::move(l));
        EXPECT_EQ(D.Static("insert into Completion_Codes (Completion_Unique_Ref, Reason_Unique_Ref) values ('" + group +
                           "','" + code + "')"),
                  0);
    }
    std::string ReasonRow(const std::string& ref)
    {
        const V rows = D.StaticRows("select Reason_Type, Reason_Code, Reason_Permanent, Reason_Value from Reason_Codes "
                                    "where Reason_Unique_Ref = '" + ref + "'");
        return rows.empty() ? "<none>" : rows.front();
    }
    // Looks for a part of any line traced since the start of the test, so a match may stem from an
    // earlier request.
    bool HasTrace(const std::string& part)
    {
        std::scoped_lock guard(lock_);
        for (const std::string& t : Traces)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    // D and R come first and are therefore destroyed last: the server and Admin below hold
    // references into the configuration and fetch the database through D.
    TServerDatabases D{GetParam()};
    TRoutingFixture R;
    TICDClientConnList Connections;  // freed after the server below
    std::mutex lock_;
    // Before the server fixture: its connect event adds to it until the
    // fixture has stopped listening.
    TMadeConnections Made;
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // The database is fetched through a callback each time rather than stored, and the connection
    // list is the one the connect event fills.
    TConfigAdministration Admin{Fixture.Server, R.Details, [this] { return D.Db.get(); }, Connections};
    V Traces, RunErrors;
    TTestClient Client;
    TICDClientConn* Requester = nullptr;
};

TEST_P(TCompletionCodesTest, CompletionCodeChecksAndMends)
{
    AddReason("RSN000001", "ANR", "BREAK");
    AddReason("RSN000002", "CCT", "SALE");
    AddReason("RSN000003", "CCT", "FIXED", "Y");
    AddReason("RSN000004", "OOT", "SHUT");
    struct TCase {
        const char* Name;
        const char* Group;  // the requester's permission group
        std::string Record;
        V Answer;
    };
    // The cases share one server and run in order. All but the last are refused, so the checks
    // after the loop also show that a refusal changes nothing. Code 14 stands for a bad reference,
    // 118 for a missing right, 39 for a code already in use and 7 for a permanent code. Case does
    // not matter for 39: "break" collides with "BREAK", although that one is a not-ready reason.
    const TCase cases[] = {
        {"unknown reference", "PRM000002", CodeRecord(1, "RSN999999", "X"), {"2:14"}},
        // Only completion codes: a not-ready or out-of-hours reason is not one.
        {"amend of a not-ready reason", "PRM000002", CodeRecord(2, "RSN000001", "BREAK"), {"2:14"}},
        {"amend of an out-of-hours reason", "PRM000002", CodeRecord(3, "RSN000004", "SHUT"), {"2:14"}},
        {"no create right", "PRM000001", CodeRecord(4, "", "NEW"), {"2:118"}},
        {"no write right", "PRM000001", CodeRecord(5, "RSN000002", "SALE"), {"2:118"}},
        {"code of a not-ready reason (lower case)", "PRM000002", CodeRecord(6, "", "break"), {"2:39"}},
        {"code of another completion code", "PRM000002", CodeRecord(7, "RSN000002", "FIXED"), {"2:39"}},
        {"permanent", "PRM000002", CodeRecord(8, "RSN000003", "FIXED"), {"2:7"}},
        {"amend keeping the code", "PRM000002", CodeRecord(9, "RSN000002", "SALE", 12),
         {"33:RSN000002", "233:25/2/RSN000002/"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The group is swapped on the agent in memory, and the next request is judged by it
        // without a new login.
        Config().AgentList->FindAgent("AGT000002")->Permission_Unique = c.Group;
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // Other types' rows and memory are untouched; the amend changed its own.
    EXPECT_EQ(ReasonRow("RSN000001"), "ANR|BREAK|N|0");
    EXPECT_EQ(ReasonRow("RSN000004"), "OOT|SHUT|N|0");
    EXPECT_EQ(ReasonRow("RSN000002"), "CCT|SALE|N|12");
    EXPECT_EQ(Config().ReasonCodeList->FindReasonCode("RSN000001")->Reason_Type.str(), "ANR");
    // Both copies of the amended code must carry the new value 12.
    EXPECT_EQ(Config().CompletionReasonCodeList->FindReasonCode("RSN000002")->Reason_Value, 12);
    EXPECT_EQ(Config().ReasonCodeList->FindReasonCode("RSN000002")->Reason_Value, 12);

    // A new code: upper case, type "CCT", never permanent, in both lists.
    const V added = Ask(CodeRecord(10, "", "wrap", 3));
    ASSERT_EQ(added.size(), 2u);
    // Cuts off "33:" and leaves the reference that the server drew for the new code.
    const std::string key = added[0].substr(3);
    EXPECT_EQ(added[1], "233:25/1/" + key + "/");
    EXPECT_EQ(ReasonRow(key), "CCT|WRAP|N|3");
    ASSERT_NE(Config().CompletionReasonCodeList->FindReasonCode(key), nullptr);
    ASSERT_NE(Config().ReasonCodeList->FindReasonCode(key), nullptr);
    // The code was sent as "wrap" and stored as "WRAP", so a second add in upper case meets it.
    EXPECT_EQ(Ask(CodeRecord(11, "", "WRAP")), V{"2:39"});

    // Deletes: only completion codes; none while in a group; then gone.
    AddGroup("CMP000001", "N");
    Link("CMP000001", key);
    // Record 235 carries its reference at byte 12, not at 8 as the other records here do.
    const auto remove = [](int32_t invoke, const std::string& ref) { return Record(235, invoke, 24, {{12, ref}}); };
    EXPECT_EQ(Ask(remove(12, "RSN000001")), V{"2:14"});
    EXPECT_EQ(Ask(remove(13, "")), V{"2:14"});
    EXPECT_EQ(Ask(remove(14, key)), V{"2:85"});
    // Once the link is gone, group membership no longer blocks the delete, so the refusal that
    // follows comes from the missing right.
    EXPECT_EQ(Ask(LinkRecord(239, 15, "CMP000001", key)), (V{"33:CMP000001", "233:27/3/CMP000001/" + key}));
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000001";
    EXPECT_EQ(Ask(remove(16, key)), V{"2:118"});
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000002";
    // A permanent completion code may be deleted, as other reason codes.
    EXPECT_EQ(Ask(remove(17, "RSN000003")), (V{"33:RSN000003", "233:25/3/RSN000003/"}));
    EXPECT_EQ(Ask(remove(18, key)), (V{"33:" + key, "233:25/3/" + key + "/"}));
    EXPECT_EQ(ReasonRow(key), "<none>");
    EXPECT_EQ(Config().CompletionReasonCodeList->FindReasonCode(key), nullptr);
    EXPECT_EQ(Config().ReasonCodeList->FindReasonCode(key), nullptr);
    EXPECT_EQ(ReasonRow("RSN000001"), "ANR|BREAK|N|0");
    EXPECT_TRUE(RunErrors.empty());
}

// Takes a group through its whole life: added, amended, linked to codes, unlinked and deleted. A
// delete is refused with 85 as long as a code or a queue still refers to the group.
TEST_P(TCompletionCodesTest, GroupsAndLinks)
{
    AddReason("RSN000001", "ANR", "BREAK");
    AddReason("RSN000002", "CCT", "SALE");
    const V added = Ask(GroupRecord(236, 1, "", true));
    ASSERT_EQ(added.size(), 2u);
    // The reference is drawn by the server, so the expected answers below are put together from
    // it.
    const std::string group = added[0].substr(3);
    EXPECT_EQ(added[1], "233:26/1/" + group + "/");
    EXPECT_EQ(D.StaticRows("select Completion_Name, Completion_Multi_Selection from Completion_Groups"),
              V{"name|Y"});
    EXPECT_EQ(Ask(GroupRecord(236, 2, group, false)), (V{"33:" + group, "233:26/2/" + group + "/"}));
    EXPECT_EQ(Config().CompletionGroupList->FindObject(group)->Completion_Multi_Selection.str(), "N");
    EXPECT_EQ(Ask(GroupRecord(236, 3, "CMP999999")), V{"2:14"});

    // Links: the group and the code must exist; a not-ready reason can be
    // linked with write right on it as a completion code.
    struct TCase {
        const char* Name;
        const char* Group;
        std::string Record;
        V Answer;
    };
    // Order matters: "again" needs the link that "added" made, and the refused delete at the end
    // needs the group to have codes.
    const TCase cases[] = {
        {"unknown group", "PRM000002", LinkRecord(238, 4, "CMP999999", "RSN000002"), {"2:14"}},
        {"unknown code", "PRM000002", LinkRecord(238, 5, group, "RSN999999"), {"2:14"}},
        {"no right on the group", "PRM000001", LinkRecord(238, 6, group, "RSN000002"), {"2:118"}},
        {"added", "PRM000002", LinkRecord(238, 7, group, "RSN000002"), {"33:" + group, "233:27/1/" + group + "/RSN000002"}},
        // Already a member: confirmed, nothing written or announced.
        {"again", "PRM000002", LinkRecord(238, 8, group, "RSN000002"), {"33:" + group}},
        {"not-ready reason", "PRM000002", LinkRecord(238, 9, group, "RSN000001"),
         {"33:" + group, "233:27/1/" + group + "/RSN000001"}},
        {"unlink unknown", "PRM000002", LinkRecord(239, 10, group, "RSN999999"), {"2:14"}},
        {"group with codes", "PRM000002", GroupRecord(237, 11, group), {"2:85"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Config().AgentList->FindAgent("AGT000002")->Permission_Unique = c.Group;
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    EXPECT_EQ(D.StaticRows("select Reason_Unique_Ref from Completion_Codes order by Reason_Unique_Ref"),
              (V{"RSN000001", "RSN000002"}));
    TICDCompletionGroup* g = Config().CompletionGroupList->FindObject(group);
    // Two links and not three: repeating the link request added nothing.
    EXPECT_EQ(g->Codes.Count(), 2);
    // Unlinking frees the link once: the code keeps no link to it.
    for (const char* code : {"RSN000001", "RSN000002"})
        EXPECT_EQ(Ask(LinkRecord(239, 12, group, code)), (V{"33:" + group, "233:27/3/" + group + "/" + code}));
    EXPECT_EQ(g->Codes.Count(), 0);
    // Each code is checked in the list whose copy holds its links: the not-ready reason exists in
    // the general list alone, the completion code is linked through the completion list.
    EXPECT_EQ(Config().ReasonCodeList->FindReasonCode("RSN000001")->CompletionGroups.Count(), 0);
    EXPECT_EQ(Config().CompletionReasonCodeList->FindReasonCode("RSN000002")->CompletionGroups.Count(), 0);
    EXPECT_EQ(D.StaticRows("select count(*) from Completion_Codes"), V{"0"});

    // A group a queue names is not deleted.
    auto queue = std::make_unique<TICDQueueDetails>();
    queue->Queue_Unique_Ref = "QUE000001";
    // Entering the queue in the group's own Queues is enough to block the delete; the queue is
    // never added to the configuration.
    g->Queues.AddOrReplaceObject("QUE000001", queue.get());
    EXPECT_EQ(Ask(GroupRecord(237, 13, group)), V{"2:85"});
    // The group holds a plain pointer to a local object, so it is cleared before the group is
    // deleted and before `queue` goes out of scope.
    g->Queues.ClearObjects();
    EXPECT_EQ(Ask(GroupRecord(237, 14, group)), (V{"33:" + group, "233:26/3/" + group + "/"}));
    EXPECT_EQ(Config().CompletionGroupList->FindObject(group), nullptr);
    EXPECT_EQ(D.StaticRows("select count(*) from Completion_Groups"), V{"0"});
}

// The agent AGT000001 completing a call of QUE000001 on device 2001; the
// queue names up to three groups.
class TAssignmentTest : public TCompletionCodesTest {
protected:
    // Builds the path a request follows: from the agent's reference to its connection, on to the
    // device, and from there to the queue membership and the call. RequesterAndStateChecks breaks
    // this path at one place after another.
    void SetUp() override
    {
        TCompletionCodesTest::SetUp();
        // The values 5, 6 and 7 differ so that the level in a stored row shows which code it came
        // from.
        AddReason("RSN000011", "CCT", "A", "N", 5);
        AddReason("RSN000012", "CCT", "B", "N", 6);
        AddReason("RSN000013", "CCT", "C", "N", 7);
        AddGroup("CMP000001", "N");
        AddGroup("CMP000002", "Y");
        Link("CMP000001", "RSN000011");
        // RSN000012 belongs to both groups, so the group number in a row shows which of the lists
        // it was taken from.
        Link("CMP000001", "RSN000012");
        Link("CMP000002", "RSN000012");
        Link("CMP000002", "RSN000013");
        auto details = std::make_unique<TICDQueueDetails>();
        details->Queue_Unique_Ref = "QUE000001";
        // Comes back as the last part of each row, next to the code's own level.
        details->Completion_Level = 9;
        // Group 1 is required and takes a single code; group 2 is optional and takes several.
        // Group 3 stays blank until a test sets it.
        details->Completion_Group_1 = "CMP000001";
        details->Completion_Required_1 = "Y";
        details->Completion_Group_2 = "CMP000002";
        details->Completion_Required_2 = "N";
        // The plain pointer is taken before the list takes the object over, so the tests can
        // change the queue's groups later.
        Queue = details.get();
        Config().QueueList->AddQueue(std::move(details));
        R.Initialize();
        Live = R.Queue("QUE000001");
        Live->Details = Queue;
        Device = R.Device("2001");
        {
            // The routing lock covers the device's membership and its call, which the routing
            // thread may otherwise use at the same time.
            std::scoped_lock guard(R.Thread().RoutingLock());
            Device->AgentICDStatus.store(AG_WORK_READY);
            Device->AgentInstance = TQueueAgentDeviceInstance::Create();
            Device->AgentInstance->Queue = Live;
            // The device gets a pointer to a member of this fixture; TearDown takes it away again.
            Device->CallInformation->HeaderLog = &Header;
        }
        Header.CallIdentifier = "2026030210000001";
        AgentConnection = Connect(AgentClient, "AGT000001");
        ASSERT_NE(AgentConnection, nullptr);
        AgentConnection->DeviceItem = Device;
        Config().AgentList->FindAgent("AGT000001")->Connection = AgentConnection;
    }
    void TearDown() override
    {
        std::scoped_lock guard(R.Thread().RoutingLock());
        // Header belongs to this class and is destroyed before R in the base class. Without this
        // reset the device would be left pointing at a dead header log.
        Device->CallInformation->HeaderLog = nullptr;
    }
    // The rows of a request: "group:code:level".
    static V Rows(const TCompletionEventRequest* request)
    {
        V out;
        // No request, a request without an update list and a list without rows all give an empty
        // result, so an empty result does not tell them apart.
        if (request == nullptr || !request->Updates) return out;
        for (int i = 0; i < request->Updates->Count(); ++i) {
            const auto* row = dynamic_cast<const TICDCallCompletionDetailsUpdates*>(request->Updates->Items(i));
            if (row == nullptr) continue;
            // Five parts to a row, as in "1:RSN000011:5:2026030210000001:9": the group, the code,
            // the code's value, the call and the queue's level.
            out.push_back(std::to_string(row->Group_ID) + ":" + row->Reason_Unique_Ref.str() + ":" +
                          std::to_string(row->Completion_Level) + ":" + row->Call.str() + ":" +
                          std::to_string(row->Queue_Completion_Level));
        }
        return out;
    }
    // Reads the provisional request that waits on the call header, under the header's lock. It
    // stays there until another request replaces it or someone takes it.
    V Stored()
    {
        Header.Lock();
        const V rows = Rows(Header.PendingRequest.get());
        Header.Unlock();
        return rows;
    }

    TICDQueueDetails* Queue = nullptr;
    TICDQueue* Live = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TICDCallHeaderLog Header;
    TTestClient AgentClient;
    TICDClientConn* AgentConnection = nullptr;
};

// Runs the three text lists against the queue's groups. Codes are separated by colons, and blanks
// around them do not count. Scope 0 is provisional and is kept on the header; scope 1 is final and
// goes to the router.
TEST_P(TAssignmentTest, ValidationTable)
{
    const std::string call = "2026030210000001";
    struct TCase {
        const char* Name;
        uint8_t Scope;
        std::vector<std::string> Texts;
        V Answer;
        V Stored;  // the provisional request's rows afterwards
    };
    // An empty required group is tolerated while provisional and refused with 88 when final. A
    // foreign code is skipped and does not count, so a final list holding just such a code is
    // refused with 88 as well. Repeating one code does not break single selection, but two
    // different codes do, with 89.
    const TCase cases[] = {
        {"provisional, required group empty: ignored", 0, {"", "", ""}, {"1"}, {}},
        {"provisional, one code each", 0, {"RSN000011", " RSN000012 : RSN000013 ", ""}, {"1"},
         {"1:RSN000011:5:" + call + ":9", "2:RSN000012:6:" + call + ":9", "2:RSN000013:7:" + call + ":9"}},
        {"two codes, single selection", 0, {"RSN000011:RSN000012", "", ""}, {"2:89"}, {}},
        {"a code twice counts once", 0, {"RSN000011:RSN000011", "", ""}, {"1"}, {"1:RSN000011:5:" + call + ":9"}},
        {"a code not of the group is skipped", 0, {"RSN000013:RSN000011", "", ""}, {"1"},
         {"1:RSN000011:5:" + call + ":9"}},
        {"final, required group empty", 1, {"", "", ""}, {"2:88"}, {}},
        {"final, only a foreign code", 1, {"RSN000013", "", ""}, {"2:88"}, {}},
        {"no third text", 0, {"RSN000011", ""}, {"2:14"}, {}},
    };
    // Starts above zero because a request with identifier 0 gets no answer.
    int32_t invoke = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(AssignRecord(++invoke, "AGT000001", c.Scope, c.Texts)), c.Answer);
        // Rows are compared after an accepted request; a refused one leaves whatever was pending
        // before it.
        if (c.Answer == V{"1"}) EXPECT_EQ(Stored(), c.Stored);
    }
    // A group the queue names but that does not exist: groups 1 and 2 were
    // valid, yet nothing of the request is kept.
    Queue->Completion_Group_3 = "CMP999999";
    EXPECT_EQ(Ask(AssignRecord(200, "AGT000001", 0, {"RSN000012", "RSN000013", ""})), V{"2:87"});
    // This row is left from the last accepted case of the table. The refusal has neither replaced
    // it nor added the two groups that were checked before the third.
    EXPECT_EQ(Stored(), V{"1:RSN000011:5:" + call + ":9"});
    EXPECT_TRUE(HasTrace("\"ICDEC_INVALIDGROUPREFERENCE\",\"CUR:CMP999999\""));
    Queue->Completion_Group_3 = "";
    // The line stems from the first case of the table, where group 1 was required but its list was
    // empty.
    EXPECT_TRUE(HasTrace("\"Group1_Scope(0)\",\"Ignored(ICDEC_88)\",\"AUR:AGT000001\""));
    // A queue that names no group takes any lists.
    Queue->Completion_Group_1 = "";
    Queue->Completion_Group_2 = "";
    EXPECT_EQ(Ask(AssignRecord(201, "AGT000001", 0, {"x", "y", "z"})), V{"1"});
    // The accepted request has no rows, since no group gives the texts a meaning, and the row
    // pending before it is gone.
    EXPECT_EQ(Stored(), V{});
}

// Checks first who may assign codes for an agent's call, then the state the agent must be in. The
// texts are valid throughout, so each refusal comes from the requester or the state, except for
// the malformed record near the end.
TEST_P(TAssignmentTest, RequesterAndStateChecks)
{
    const std::vector<std::string> texts{"RSN000011", "", ""};
    TTestClient stranger, partner;
    TICDClientConn* other = Connect(stranger, nullptr);
    ASSERT_NE(other, nullptr);
    TICDClientConn* linked = Connect(partner, nullptr, 10);
    ASSERT_NE(linked, nullptr);
    // The partner has no agent of its own; the link to the agent's connection is what gives it the
    // right.
    linked->PartnerConnection = AgentConnection;

    // Who may assign codes for the agent's call.
    EXPECT_EQ(Ask(stranger, AssignRecord(1, "AGT000001", 0, texts)), V{"2:118"});  // no agent, no rights
    EXPECT_EQ(Ask(partner, AssignRecord(2, "AGT000001", 0, texts)), V{"1"});      // the linked partner
    EXPECT_EQ(Ask(AgentClient, AssignRecord(3, "AGT000001", 0, texts)), V{"1"});  // the agent itself
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000001";
    EXPECT_EQ(Ask(AssignRecord(4, "AGT000001", 0, texts)), V{"2:118"});  // limited, no read right
    auto item = std::make_unique<TCommunityItem>();
    item->Community_Item_Unique = "CIT000001";
    // A read right for one user in the community to which the requester's limited permission group
    // belongs.
    item->Community_Unique = "COM000001";
    item->Element_Type = "USR";
    item->Instance_Unique = "AGT000001";
    item->Permission_Read = 'Y';
    // The community gets a plain pointer and the configuration's list takes the item over, so this
    // line has to come before the move.
    Config().CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(item.get());
    Config().CommunityItemList->AddCommunityItem(std::move(item));
    EXPECT_EQ(Ask(AssignRecord(5, "AGT000001", 0, texts)), V{"1"});  // read right on the agent
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000002";

    struct TCase {
        const char* Name;
        // Arrange breaks one condition and Restore mends it, so the next case starts from a
        // working state.
        std::function<void()> Arrange, Restore;
        std::string Agent;
        V Answer;
    };
    const TCase cases[] = {
        {"unknown agent", [] {}, [] {}, "AGT999999", {"2:19"}},
        {"agent logged off", [&] { Config().AgentList->FindAgent("AGT000001")->Connection = nullptr; },
         [&] { Config().AgentList->FindAgent("AGT000001")->Connection = AgentConnection; }, "AGT000001", {"2:14"}},
        {"not logged in", [&] { TServerFixture::SetState(AgentConnection, clfLoggedOutTidyUp); },
         [&] { TServerFixture::SetState(AgentConnection, clfLoggedIn); }, "AGT000001", {"2:1"}},
        {"supervisor", [&] { TServerFixture::SetState(AgentConnection, clfLoggedIn, 0, 1); },
         [&] { TServerFixture::SetState(AgentConnection, clfLoggedIn, 0, 0); }, "AGT000001", {"2:23"}},
        {"not in completion", [&] { Device->AgentICDStatus.store(AG_READY); },
         [&] { Device->AgentICDStatus.store(AG_WORK_READY); }, "AGT000001", {"2:11"}},
        {"no device", [&] { AgentConnection->DeviceItem = nullptr; }, [&] { AgentConnection->DeviceItem = Device; },
         "AGT000001", {"2:11"}},
        {"no queue membership",
         [&] {
             // The membership belongs to the routing side, so the test changes it under the same
             // lock as SetUp does.
             std::scoped_lock guard(R.Thread().RoutingLock());
             Device->AgentInstance->Queue = nullptr;
         },
         [&] {
             std::scoped_lock guard(R.Thread().RoutingLock());
             Device->AgentInstance->Queue = Live;
         },
         "AGT000001", {"2:11"}},
    };
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        EXPECT_EQ(Ask(AssignRecord(++invoke, c.Agent, 0, texts)), c.Answer);
        c.Restore();
    }
    // A text running past the announced data is refused: 14.
    EXPECT_EQ(Ask(AssignRecord(30, "AGT000001", 0, texts, 5)), V{"2:14"});
    // Invoke identifier 0: carried out, never answered.
    EXPECT_EQ(Ask(AssignRecord(0, "AGT000001", 0, {"RSN000012", "", ""})), V{});
    // The silent request was carried out all the same: RSN000012 has taken the place of the
    // earlier RSN000011.
    EXPECT_EQ(Stored(), V{"1:RSN000012:6:2026030210000001:9"});
}

TEST_P(TAssignmentTest, FinalGoesToTheRouter)
{
    // A provisional request is replaced by a final one and leaves the header.
    ASSERT_EQ(Ask(AssignRecord(1, "AGT000001", 0, {"RSN000011", "", ""})), V{"1"});
    // Makes sure that a provisional request is pending, since otherwise the empty result after the
    // final one would prove nothing.
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Ask(AssignRecord(2, "AGT000001", 1, {"RSN000012", "RSN000013", ""})), V{"1"});
    EXPECT_EQ(Stored(), V{});
    // The router's refusals, each freeing the request.
    struct TCase {
        int32_t Routed;
        V Answer;
        const char* Trace;
    };
    // The router's result decides the answer: 0 confirms, 1 gives failure 11, 2 gives failure 55,
    // and an unknown value such as 7 gives failure 0. The empty trace text marks the successful
    // case, for which no trace is checked.
    const TCase cases[] = {{1, {"2:11"}, "Failure(ICDEC_INVALIDSTATE)"},
                           {2, {"2:55"}, "Failure(ICDEC_INVALIDDEVICENUMBER)"},
                           {7, {"2:0"}, "Failure(ICDEC_UNKNOWN)"},
                           {0, {"1"}, ""}};
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Routed);
        V rows;
        // Stands in for the router and owns the request it is given. It refers to variables of the
        // current round and is therefore set anew in each one.
        Admin.Seams.WorkReadyComplete = [&](TDeviceQueueItem* device, std::unique_ptr<TCompletionEventRequest> r) {
            EXPECT_EQ(device, Device);
            // The rows are copied here because the request is freed when this function returns.
            rows = Rows(r.get());
            return c.Routed;
        };
        EXPECT_EQ(Ask(AssignRecord(++invoke, "AGT000001", 1, {"RSN000012", "", ""})), c.Answer);
        EXPECT_EQ(rows, V{"1:RSN000012:6:2026030210000001:9"});
        if (*c.Trace) EXPECT_TRUE(HasTrace(std::string("\"Router\",\"") + c.Trace + "\""));
    }
}

// An exception on the way is traced with the step it reached and written to
// the error file with that step; the guard does not answer the request.
TEST_P(TAssignmentTest, AnExceptionIsTracedWithItsStep)
{
    // The return type has to be spelled out: the body just throws, and the type deduced from it
    // would be void, not the number the seam must return.
    Admin.Seams.WorkReadyComplete = [](TDeviceQueueItem*, std::unique_ptr<TCompletionEventRequest>) -> int32_t {
        throw std::runtime_error("router gone");
    };
    EXPECT_EQ(Ask(AssignRecord(1, "AGT000001", 1, {"RSN000012", "", ""})), V{});
    EXPECT_TRUE(HasTrace("\"AssignCompletionCodeDetails\",\"Exception\",\"router gone\",\"DC:13640\""));
    EXPECT_EQ(RunErrors, V{"1013/1/router gone"});
}

// Three threads work on the same call at once. The values written do not change, so each
// assignment must still be confirmed; what is tested is that the handler takes both locks
// correctly.
TEST_P(TAssignmentTest, AssignmentsWhileTheRouterAndTheHistoryRun)
{
    // The routing thread changes the device's call and queue under its lock;
    // the history takes the stored request under the header's lock; the
    // read thread assigns meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread router([&] {
        while (!stop.load()) {
            std::scoped_lock guard(R.Thread().RoutingLock());
            Device->AgentInstance->Queue = Live;
            Header.CallIdentifier = "2026030210000001";
        }
    });
    std::thread history([&] {
        while (!stop.load()) {
            Header.Lock();
            // Moving the pointer out leaves the header without a request. The one taken is freed
            // at the end of this statement, still under the header's lock.
            if (std::shared_ptr<TCompletionEventRequest> r = std::move(Header.PendingRequest)) ++taken;
            Header.Unlock();
            std::this_thread::yield();
        }
    });
    // The identifiers start at 1 because 0 would not be answered. EXPECT is used and not ASSERT,
    // since a return from here would destroy threads that were never joined and end the whole
    // program.
    for (int32_t i = 1; i <= 40; ++i) EXPECT_EQ(Ask(AssignRecord(i, "AGT000001", 0, {"RSN000011", "", ""})), V{"1"});
    stop = true;
    router.join();
    history.join();
    // An upper bound is all that can be said: a request may be replaced by the next one before the
    // history takes it, and the last may never be taken.
    EXPECT_LE(taken.load(), 40);
}

// Presence statuses and contact statuses (318, 319, 321, 322): the contacts
// CON000001 to CON000003 are in the extension directory; the day is
// 2 March 2026, 10:00.
class TPresenceTest : public TCompletionCodesTest {
protected:
    void SetUp() override
    {
        TCompletionCodesTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below could use a requester that was never connected.
        if (HasFatalFailure()) return;
        // Presence and contact statuses are changed by the administering
        // clients: the requester is a supervisor.
        TServerFixture::SetState(Requester, clfLoggedIn, 0, 1);
        for (const char* contact : {"CON000001", "CON000002", "CON000003"}) {
            auto node = std::make_unique<TExtensionDirectoryNode>(contact);
            // Takes the last digit of the reference, so CON000001 gets extension "31".
            node->Extension = std::string("3") + contact[8];
            Config().ExtensionDirectory->AddNode(std::move(node), true);
        }
        // The clock is fixed, so the expiry times in the tests are past or future whatever the
        // real time is.
        Admin.Seams.Now = [] { return TRoutingFixture::At(10, 0).Value; };
        Admin.Seams.CreatePresenceEvent = [this](uint8_t kind, const std::string& ref, bool deleted) {
            // Kind 1 comes with the reference of a presence status, kind 2 with that of a contact.
            // "D" at the end marks a deletion.
            Events.push_back("event:" + std::to_string(kind) + ":" + ref + ":" + (deleted ? "D" : "-"));
        };
        Admin.Seams.ProcessPresenceAutoRedirect = [this](const std::string& ref, bool cancel) {
            // The redirect finds the device through the still linked records,
            // under the directory's lock as the presence manager does.
            TLockHold hold(Config().ExtensionDirectory.get());
            TContactStatus* s = Config().ContactStatusList->FindObject(ref);
            // "C" marks a cancelled redirect. "linked" shows that the contact status still had its
            // directory entry at the time of the call, which a delete must keep until the redirect
            // is cancelled.
            Events.push_back(std::string("redirect:") + ref + ":" + (cancel ? "C" : "-") + ":" +
                             (s && s->DirectoryEntry ? "linked" : "unlinked"));
        };
    }
    static std::string PresenceRecord(int32_t invoke, const std::string& ref, const std::string& type,
                                      const std::string& flags /* FFT, date, time, number, redirect */)
    {
        std::string r = Record(318, invoke, 196, {{8, ref}, {18, type}, {32, "Shown"}});
        r[133] = 'Y';
        // The five flags fill bytes 134 to 138 in the order named above. Byte 133 before them is
        // set to "Y" throughout and comes back as the DND column.
        for (size_t i = 0; i < flags.size(); ++i) r[134 + i] = flags[i];
        return r;
    }
    static std::string ContactRecord(int32_t invoke, const std::string& ref, const std::string& contact,
                                     const std::string& presence, const std::string& info, double expiry,
                                     const std::string& number)
    {
        std::string r = Record(321, invoke, 396, {{8, ref}, {18, contact}, {28, presence}, {44, info}, {312, number}});
        // The expiry travels as the eight raw bytes of a double, where 0 means none. It is copied
        // bytewise because a position inside a string need not be aligned for a double.
        std::memcpy(r.data() + 304, &expiry, sizeof expiry);
        return r;
    }
    // Adds a presence status through a request of its own and returns the reference drawn for it.
    // It also leaves an event behind, which a test that compares events must remove with Take
    // first.
    std::string AddPresence(const std::string& type, const std::string& flags)
    {
        const V answer = Ask(PresenceRecord(++invoke_, "", type, flags));
        EXPECT_EQ(answer.size(), 2u);
        return answer.empty() ? std::string() : answer[0].substr(3);
    }
    // Returns the events noted so far and forgets them, so that the next check sees just what its
    // own request caused.
    V Take()
    {
        V out = Events;
        Events.clear();
        return out;
    }
    static double At(int day, int hour, int minute)
    {
        // One unit is one day, and day 2 is the fixed today: day 1 subtracts one and day 3 adds
        // one.
        return TRoutingFixture::At(hour, minute).Value + (day - 2);
    }

    V Events;
    // Starts at 1000 to keep these identifiers apart from the small ones the tests write out
    // themselves.
    int32_t invoke_ = 1000;
};

TEST_P(TPresenceTest, PresenceStatusFlagsAndType)
{
    struct TCase {
        const char* Name;
        std::string Flags;
        V Answer;
    };
    // An X is not a valid flag. Each position has its own failure: 10 for the text, 117 for the
    // date, 67 for the time and 5 for the number.
    const TCase cases[] = {
        {"FFT flag X", "XNNNY", {"2:10"}}, {"date flag X", "NXNNY", {"2:117"}},
        {"time flag X", "NNXNY", {"2:67"}}, {"number flag X", "NNNXY", {"2:5"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(PresenceRecord(1, "", "USER", c.Flags)), c.Answer);
    }
    // No key was drawn for a refused add: nothing stored.
    EXPECT_EQ(D.StaticRows("select count(*) from Presence_Status"), V{"0"});
    const std::string ref = AddPresence("USER", "NNNNY");
    EXPECT_EQ(D.StaticRows("select Presence_Status_Type, Display_Name, DND, Auto_Redirect from Presence_Status"),
              V{"USER|Shown|Y|Y"});
    EXPECT_EQ(Take(), V{"event:1:" + ref + ":-"});
    // The type is fixed once the status exists; changing USER to AWAY is refused with 13.
    EXPECT_EQ(Ask(PresenceRecord(2, ref, "AWAY", "NNNNN")), V{"2:13"});
    EXPECT_EQ(Ask(PresenceRecord(3, "PRS999999", "USER", "NNNNN")), V{"2:14"});
    // Changing the redirect flag re-runs the redirect of each contact status.
    ASSERT_EQ(Ask(ContactRecord(4, "", "CON000001", ref, "", 0, "")).size(), 2u);
    (void)Take();
    EXPECT_EQ(Ask(PresenceRecord(5, ref, "USER", "NNNNN")), (V{"33:" + ref, "233:55/2/" + ref + "/USER"}));
    const V events = Take();
    ASSERT_EQ(events.size(), 2u);
    // The reference of the contact status was not kept, so just the start of the event is
    // compared. The redirect has to come before the presence event.
    EXPECT_EQ(events[0].substr(0, 9), "redirect:");
    EXPECT_EQ(events[1], "event:1:" + ref + ":-");
    EXPECT_EQ(Config().PresenceStatusList->FindObject(ref)->Auto_Redirect.str(), "N");
}

// Adds contact statuses against presence statuses with different flags. As the cases show, R makes
// a field required, O lets it be empty but checks an expiry that is given, and N leaves it out of
// account.
TEST_P(TPresenceTest, ContactStatusRules)
{
    // Flags: FFT, expiry date, expiry time, default number, redirect.
    const std::string optional = AddPresence("AWAY", "OOONN");
    const std::string required = AddPresence("BUSY", "RRRRN");
    // The time counts here but the date does not, so 09:00 tomorrow is still judged as 09:00
    // against the fixed 10:00 and fails with 67.
    const std::string timeOnly = AddPresence("LUNCH", "NNRNN");
    // With the date required as well, 09:00 on the next day lies in the future and passes.
    const std::string dateAndTime = AddPresence("TRIP", "NORNN");
    struct TCase {
        const char* Name;
        // A reference to one of the four strings above, which outlive the table.
        const std::string& Presence;
        std::string Info;
        double Expiry;
        std::string Number;
        std::string Answer;  // "ok" or the failure
    };
    // With today at 10:00, a past day fails with 117 and a past hour of today with 67. The cases
    // for required fields leave out one field at a time, so each failure belongs to that field.
    const TCase cases[] = {
        {"optional, no expiry", optional, "", 0, "", "ok"},
        {"optional, yesterday", optional, "", At(1, 18, 0), "", "2:117"},
        {"optional, today 09:00 (passed)", optional, "", At(2, 9, 0), "", "2:67"},
        {"optional, today 11:00", optional, "", At(2, 11, 0), "", "ok"},
        {"required, no text", required, "", At(2, 11, 0), "2001", "2:10"},
        {"required, no expiry", required, "out", 0, "2001", "2:117"},
        {"required, no number", required, "out", At(2, 11, 0), "", "2:5"},
        {"required, all given", required, "out", At(2, 11, 0), "2001", "ok"},
        {"time required, 09:00 passed", timeOnly, "", At(2, 9, 0), "", "2:67"},
        // A later day lets an earlier time pass when the date counts.
        {"time required, date not counted", timeOnly, "", At(3, 9, 0), "", "2:67"},
        {"time required, later day", dateAndTime, "", At(3, 9, 0), "", "ok"},
    };
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same contact can be used again and again because none of these statuses is of type
        // USER, of which a contact may have one.
        const V answer = Ask(ContactRecord(++invoke, "", "CON000002", c.Presence, c.Info, c.Expiry, c.Number));
        if (std::string(c.Answer) == "ok") {
            ASSERT_EQ(answer.size(), 2u);
            EXPECT_EQ(answer[0].substr(0, 3), "33:");
        } else {
            EXPECT_EQ(answer, V{c.Answer});
        }
    }
}

// An operator's console sets and clears contact statuses only with the
// write right of the Presence feature permission; nothing is stored without it.
TEST_P(TPresenceTest, AnOperatorNeedsThePresenceFeaturePermission)
{
    const std::string away = AddPresence("AWAY", "OOONN");
    // Turns the supervisor that SetUp made into an operator's console, so the feature permission
    // is asked for.
    TServerFixture::SetState(Requester, clfLoggedIn, 0, 4);
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000001";
    const size_t before = Config().ContactStatusList->Count();
    EXPECT_EQ(Ask(ContactRecord(21, "", "CON000002", away, "", 0, "")), V{"2:7"});
    EXPECT_EQ(Config().ContactStatusList->Count(), before);
    auto item = std::make_unique<TPermissionGroupItem>();
    item->Permission_Item_Unique = "PGI000911";
    item->Permission_Unique = "PRM000001";
    item->Feature_Type = "CNSLA.Quarn.Option.Presence";
    item->Permission_Read = 'Y';
    // Kept so that the test can switch the write right on and off after the list has taken the
    // item over.
    TPermissionGroupItem* right = item.get();
    Config().PermissionGroupItemList->AddGroupItem(std::move(item));
    // The item is entered in the group as well as in the overall list, in the same way as the
    // community item in the assignment tests.
    Config().PermissionGroupList->FindGroup("PRM000001")->Items.AddGroupItem(right);
    // Read alone is not enough.
    EXPECT_EQ(Ask(ContactRecord(22, "", "CON000002", away, "", 0, "")), V{"2:7"});
    right->Permission_Write = 'Y';
    // Confirmed (the change record follows only to a requester whose
    // community may see it).
    const V answer = Ask(ContactRecord(23, "", "CON000002", away, "", 0, ""));
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer[0].substr(0, 3), "33:");
    // The reference of the status just added, needed for the two deletes that follow.
    const std::string stored = answer[0].substr(3);
    EXPECT_NE(Config().ContactStatusList->FindObject(stored), nullptr);
    // The delete is checked alike.
    right->Permission_Write = 'N';
    EXPECT_EQ(Ask(Record(322, 24, 28, {{8, stored}})), V{"2:7"});
    EXPECT_NE(Config().ContactStatusList->FindObject(stored), nullptr);
    right->Permission_Write = 'Y';
    const V deleted = Ask(Record(322, 25, 28, {{8, stored}}));
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(deleted[0], "33:" + stored);
    EXPECT_EQ(Config().ContactStatusList->FindObject(stored), nullptr);
    Config().AgentList->FindAgent("AGT000002")->Permission_Unique = "PRM000002";
}

TEST_P(TPresenceTest, UserStatusLinksAndDeletes)
{
    const std::string user = AddPresence("USER", "NNNNY");
    const std::string away = AddPresence("AWAY", "NNNNN");
    (void)Take();
    // One "USER" status per contact, linked to its directory entry.
    const V first = Ask(ContactRecord(1, "", "CON000001", user, "in", 0, ""));
    ASSERT_EQ(first.size(), 2u);
    const std::string linked = first[0].substr(3);
    EXPECT_EQ(first[1], "233:56/1/" + linked + "/CON000001");
    // On an add the contact event comes first and the redirect second, by which time the status is
    // already linked.
    EXPECT_EQ(Take(), (V{"event:2:CON000001:-", "redirect:" + linked + ":-:linked"}));
    // A second USER status for the same contact is refused with 12. The next two requests fail
    // with 53 for an unknown contact and 115 for an unknown presence status.
    EXPECT_EQ(Ask(ContactRecord(2, "", "CON000001", user, "again", 0, "")), V{"2:12"});
    EXPECT_EQ(Ask(ContactRecord(3, "", "CON999999", user, "", 0, "")), V{"2:53"});
    EXPECT_EQ(Ask(ContactRecord(4, "", "CON000002", "PRS999999", "", 0, "")), V{"2:115"});
    // Another type is added but not linked: a later amend of it fails with 53.
    const V other = Ask(ContactRecord(5, "", "CON000001", away, "", 0, ""));
    ASSERT_EQ(other.size(), 2u);
    const std::string unlinked = other[0].substr(3);
    EXPECT_EQ(Ask(ContactRecord(6, unlinked, "CON000001", away, "", 0, "")), V{"2:53"});
    // The contact never changes; the presence status may.
    EXPECT_EQ(Ask(ContactRecord(7, linked, "CON000002", user, "", 0, "")), V{"2:53"});
    EXPECT_EQ(Ask(ContactRecord(8, linked, "CON000001", away, "moved", 0, "")),
              (V{"33:" + linked, "233:56/2/" + linked + "/CON000001"}));
    // The amend has moved the row to the other presence status and taken its type along, so AWAY
    // now stands in a status that began as USER. The link to the directory entry is kept.
    EXPECT_EQ(D.StaticRows("select Presence_Status_Ref, Presence_Status_Type, Status_Information, DND from "
                           "Contact_Status where Contact_Status_Ref = '" + linked + "'"),
              V{away + "|AWAY|moved|Y"});
    EXPECT_EQ(Config().ContactStatusList->FindObject(linked)->PresenceStatus->Presence_Status_Ref.str(), away);
    (void)Take();

    // Deleting the status "AWAY" takes both its contact statuses in one
    // transaction; each redirect is cancelled while still linked.
    ASSERT_EQ(Ask(ContactRecord(9, "", "CON000003", user, "", 0, "")).size(), 2u);
    (void)Take();
    const V deleted = Ask(Record(319, 10, 28, {{8, away}}));
    // Four messages: the confirmation, one change record for each of the two contact statuses and
    // the one for the presence status, which comes last.
    ASSERT_EQ(deleted.size(), 4u);
    EXPECT_EQ(deleted[0], "33:" + away);
    EXPECT_EQ(deleted[3], "233:55/3/" + away + "/");
    const V events = Take();
    // Two events for each contact status and one for the presence status at the end.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4], "event:1:" + away + ":D");
    // The event is counted and not looked up by position, so the test does not depend on which of
    // the two contact statuses goes first.
    EXPECT_EQ(std::count(events.begin(), events.end(), "redirect:" + linked + ":C:linked"), 1);
    EXPECT_EQ(D.StaticRows("select count(*) from Contact_Status"), V{"1"});
    EXPECT_EQ(D.StaticRows("select count(*) from Presence_Status"), V{"1"});
    EXPECT_EQ(Config().ContactStatusList->FindObject(linked), nullptr);
    // The directory entry must let go of the status, or it would point to a deleted object.
    EXPECT_EQ(Config().ExtensionDirectory->FindByContact("CON000001", true)->ContactStatus, nullptr);

    // A contact status alone: 14 for blank or unknown, then deleted.
    EXPECT_EQ(Ask(Record(322, 11, 28, {{8, ""}})), V{"2:14"});
    EXPECT_EQ(Ask(Record(322, 12, 28, {{8, "CST999999"}})), V{"2:14"});
    // Fetches the reference through the directory, which also shows that the USER status was
    // linked. The text is copied out because the delete below frees the object that holds it.
    const std::string last = [&] {
        const TContactStatus* s = Config().ExtensionDirectory->FindByContact("CON000003", true)->ContactStatus;
        return s ? s->Contact_Status_Ref.str() : std::string();
    }();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(Ask(Record(322, 13, 28, {{8, last}})), (V{"33:" + last, "233:56/3/" + last + "/CON000003"}));
    // The reverse of an add: the redirect is cancelled first, while the link exists, and the
    // contact event follows.
    EXPECT_EQ(Take(), (V{"redirect:" + last + ":C:linked", "event:2:CON000003:-"}));
    EXPECT_EQ(Config().ExtensionDirectory->FindByContact("CON000003", true)->ContactStatus, nullptr);
    // The presence status stays but must keep no pointer to the deleted contact status.
    EXPECT_EQ(Config().PresenceStatusList->FindObject(user)->ContactStatuses.Count(), 0);
    EXPECT_TRUE(RunErrors.empty());
}

// Each refusal is traced in one line naming the handler, the stage it
// failed at and the code, the invoke id and the requester's address, then
// the request's references.
TEST_P(TPresenceTest, RefusalsAreTracedWithTheirStage)
{
    // The address is the one the server recorded for the requester, as the handlers write it into
    // their traces.
    const std::string ip = "IP=" + Requester->IPAddress.str() + ":" + std::to_string(Requester->Port);
    const std::string user = AddPresence("USER", "NNNNY");
    struct TCase {
        std::string Request;
        std::string Line;
    };
    // Covers the four handlers. A blank reference still appears, as "PSR:" with nothing after it,
    // and the offending value follows where the request has one, as in "ED:X".
    const TCase cases[] = {
        {PresenceRecord(31, "PRS999999", "USER", "NNNNN"),
         "\"AmendPresenceStatus\",\"NULL.Error(ICDEC_INVALIDREFERENCE)\",\"TN:31\",\"" + ip + "\",\"PSR:PRS999999\""},
        {PresenceRecord(32, user, "AWAY", "NNNNN"), "\"AmendPresenceStatus\",\"NULL.Error(ICDEC_INVALIDTYPE)\",\"TN:32\",\"" +
                                                        ip + "\",\"PSR:" + user + "\",\"Type:AWAY\""},
        {PresenceRecord(33, "", "USER", "NXNNN"),
         "\"AmendPresenceStatus\",\"Error(ICDEC_INVALIDDATE)\",\"TN:33\",\"" + ip + "\",\"PSR:\",\"ED:X\""},
        {Record(319, 34, 28, {{8, "PRS999999"}}),
         "\"DeletePresenceStatus\",\"Object.Error(ICDEC_INVALIDREFERENCE)\",\"TN:34\",\"" + ip + "\",\"PSR:PRS999999\""},
        {ContactRecord(35, "", "CON000002", "PRS999999", "", 0, ""),
         "\"AmendContactStatus\",\"Object.Error(ICDEC_INVALIDPRESENCEREF)\",\"TN:35\",\"" + ip + "\",\"PSR:PRS999999\""},
        {ContactRecord(36, "CST999999", "CON000002", user, "", 0, ""),
         "\"AmendContactStatus\",\"NULL.Error(ICDEC_INVALIDREFERENCE)\",\"TN:36\",\"" + ip + "\",\"CSR:CST999999\""},
        {Record(322, 37, 28, {{8, "CST999999"}}),
         "\"DeleteContactStatus\",\"Object.Error(ICDEC_INVALIDREFERENCE)\",\"TN:37\",\"" + ip + "\",\"CSR:CST999999\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        {
            // Cleared for each case, so a match cannot come from an earlier one. The block ends
            // before Ask because the trace callback takes the same lock and would otherwise wait
            // while the test waits for the answer.
            std::scoped_lock guard(lock_);
            Traces.clear();
        }
        // A refusal is a single message; no change record may follow it.
        ASSERT_EQ(Ask(c.Request).size(), 1u);
        std::scoped_lock guard(lock_);
        EXPECT_NE(std::find(Traces.begin(), Traces.end(), c.Line), Traces.end());
    }
    // The request line comes first, with the address and the reference.
    std::scoped_lock guard(lock_);
    ASSERT_FALSE(Traces.empty());
    // Traces was last cleared before the final case, so its first line is the one for that delete
    // request.
    EXPECT_EQ(Traces.front(), "\"DeleteContactStatus.Request\",\"" + ip + "\",\"CSR:CST999999\"");
}

}  // namespace completion
}  // namespace server::testing
