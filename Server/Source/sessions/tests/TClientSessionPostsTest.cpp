// Queue membership, colleague posts, automatic logon, device line records,
// the history rows in the journal and a whole session over loopback.
#include "Server/Source/sessions/tests/SessionFixture.h"

#include "Server/Source/database/TUpdateJournalReader.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/routing/TICDQueue.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

// Runs the session layer against scripted clients and a test router and checks three things: the
// records a client receives, the traces left behind and the state kept on the connection. Agents,
// skills and queues are added before a logon, because the logon itself works out the monitored
// queues from them. Drain hands over what has arrived since the last call, so a test empties a
// client before the step whose posts it wants to count. Extension 2001 is registered for each
// test; a test that needs another one registers it first. Calls made straight into session
// internals that logon and logout share take LogonLogoutLock by hand.
class ClientSessionPostsTest : public ::testing::Test, public TSessionFixture {
protected:
    void SetUp() override { router.Register("2001"); }
};

TEST_F(ClientSessionPostsTest, SetupClientSkillJoinsOnlyTheQueuesItMay)
{
    // A limited community: skill SKL000001 and the queues it lists are items;
    // SKL000002 is not.
    TCommunityDetail* limited = AddCommunity("CDU000002", 'N');
    AddGroup("PGLIM0001", "CDU000002");
    AddCommunityItem(limited, "CIT000001", "SKL", "SKL000001");
    AddCommunityItem(limited, "CIT000003", "SKL", "SKL000003");
    // QUE000009 is missing from this list on purpose: it is the hidden queue below. QUE000004 is
    // permitted, so only its missing routing can keep it out.
    for (const char* q : {"QUE000001", "QUE000002", "QUE000003", "QUE000004", "QUE000005"})
        AddCommunityItem(limited, std::string("CI") + q, "QUE", q);
    TICDQueueDetails* icd = AddQueue("QUE000001", "ACDQ");
    TICDQueueDetails* app = AddQueue("QUE000002", "APPQ");
    TICDQueueDetails* call = AddQueue("QUE000003", "CALLQ");
    TICDQueueDetails* unrouted = AddQueue("QUE000004", "INTRQ", false);
    TICDQueueDetails* hidden = AddQueue("QUE000009", "ACDQ");
    TICDAgentDetails* agent = AddAgent("AGT000001", "ANNA", "AGT", "DCUSR", "PGLIM0001");
    TICDAgentSkill* first = GiveSkill(agent, AddSkill("SKL000001", {icd, app, call, unrouted, hidden}), 12);
    TICDAgentSkill* denied = GiveSkill(agent, AddSkill("SKL000002", {icd}), 1);
    TICDAgentSkill* again = GiveSkill(agent, AddSkill("SKL000003", {icd}), 2);

    TTestClient client;
    TICDClientConn* c = Connect(client);
    // An answer of -1 means the logon was accepted; refusals give a positive error code. The
    // second argument is the client type, here 0 for an agent of type AGT.
    ASSERT_EQ(Logon(c, 0, "ANNA", "2001"), -1);
    TICDClientQueueList& list = c->MonitoredQueues;
    // APPQ (not an application), CALLQ, the unrouted queue and the hidden one are left out.
    ASSERT_EQ(list.Count(), 1);
    TICDClientQueueItem* entry = list.FindItem("QUE000001");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Skill, first);
    EXPECT_EQ(entry->Status, 1);
    // The skill was granted at level 12, but the node in the routing queue holds 9, so the level
    // is capped when the agent joins.
    EXPECT_EQ(entry->AgentNode->SkillLevel, 9);
    EXPECT_TRUE(Traced("Queue.Error"));
    EXPECT_FALSE(Traced("Queue.Unknown"));

    // A skill without its permission adds and joins nothing; a second skill
    // over the same queue keeps the first skill's entry and level.
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        // SKL000002 lists only QUE000001, which the community does permit, so the refusal can come
        // only from the skill itself.
        sessions.SetupClientSkill(c, denied, ICDIT_SYSTEM, false);
        // This skill carries level 2. Had it replaced the first one, the checks below would find
        // Skill changed and the level 2 instead of 9.
        sessions.SetupClientSkill(c, again, ICDIT_SYSTEM, true);
    }
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FindItem("QUE000001")->Skill, first);
    EXPECT_EQ(list.FindItem("QUE000001")->AgentNode->SkillLevel, 9);
    // The configuration side points to the routing queue through RoutingQueue. Counting its nodes
    // catches a double join that the client's own list, with its single entry, would not show.
    auto* queue = static_cast<TICDQueue*>(icd->RoutingQueue);
    int nodes = 0;
    for (auto* n = queue->Agents.FirstNode(); n != nullptr; n = n->NextNode()) ++nodes;
    EXPECT_EQ(nodes, 1);

    // An application session joins the application queue's entry.
    AddAgent("AGT000005", "EVA", "APP", "DCUSR", "PGLIM0001");
    // The same skill and queues as for ANNA, so the different outcome for QUE000002 comes from the
    // application logon with client type 3. CALLQ stays out for both.
    GiveSkill(Config().AgentList->FindAgent("AGT000005"), Config().SkillList->FindSkill("SKL000001"), 1);
    TTestClient appClient;
    TICDClientConn* a = Connect(appClient);
    ASSERT_EQ(Logon(a, 3, "EVA", ""), -1);
    EXPECT_NE(a->MonitoredQueues.FindItem("QUE000002"), nullptr);
    EXPECT_EQ(a->MonitoredQueues.FindItem("QUE000003"), nullptr);
}

TEST_F(ClientSessionPostsTest, AColleagueLogoutReachesEveryOtherConsolePastAConnectionWithoutGroup)
{
    AddAgent("AGT000001", "ANNA", "AGT");
    AddAgent("AGT000002", "BORIS", "CNSLA");
    AddAgent("AGT000003", "CLARA", "CNSLA");
    AddAgent("AGT000004", "DIRK", "SUP");
    router.Register("2002");
    router.Register("2003");
    TTestClient a, b, idle, c, sup;
    TICDClientConn* ca = Connect(a);
    TICDClientConn* cb = Connect(b);
    // It connects between B and C, so a walk in connection order meets it before C. If the walk
    // stopped there, C would miss the post.
    ASSERT_NE(Connect(idle), nullptr);  // connected, never logged on: no permission group
    TICDClientConn* cc = Connect(c);
    TICDClientConn* cs = Connect(sup);
    ASSERT_EQ(Logon(ca, 0, "ANNA", "2001"), -1);
    ASSERT_EQ(Logon(cb, 4, "BORIS", "2002"), -1);
    ASSERT_EQ(Logon(cc, 4, "CLARA", "2003"), -1);
    ASSERT_EQ(Logon(cs, 1, "DIRK", ""), -1);
    // At logon the earlier consoles heard of each newcomer (B and C, two
    // records each, and the supervisor), past the socket without a group.
    EXPECT_EQ(CountType(*a.Drain(), 10), 3u);
    // Clears what the logons posted, so the counts after the logout cover the logout alone.
    for (TTestClient* client : {&b, &c, &sup}) (void)client->Drain();

    Logout(cb, 61);
    const auto toA = a.Drain();
    const auto toC = c.Drain();
    const auto toB = b.Drain();
    const auto toSup = sup.Drain();
    // A is an ordinary agent session, not a console, and is told as well.
    EXPECT_EQ(CountType(*toA, 10), 1u);
    EXPECT_EQ(CountType(*toC, 10), 1u);
    EXPECT_EQ(CountType(*toB, 10), 0u);   // not to its own console
    EXPECT_EQ(CountType(*toSup, 10), 0u); // never to a supervisor

    // The available post: nothing for a connection without an agent.
    TICDClientConn bare(nullptr);
    sessions.ICDPostAgentColleagueAvailableInfo(&bare, true);
    sessions.ICDPostAgentColleagueAvailableInfo(ca, true);
    EXPECT_EQ(CountType(*c.Drain(), 10), 1u);
    EXPECT_EQ(CountType(*a.Drain(), 10), 0u);
}

TEST_F(ClientSessionPostsTest, AutomaticLogonTakesOnlyMarkedAgentsThatPass)
{
    // One agent per row. The first row passes, and each later row differs from it in one deciding
    // value besides its reference and number: marker in lower case, agent type, options, or an
    // unregistered number.
    struct TCase {
        const char* Reference;
        const char* Type;
        const char* Marker;
        const char* Options;
        const char* Number;
        // Null means the agent is passed over without an attempt, which differs from an attempt
        // that is refused with a code.
        const char* Outcome;  // "on" or the error code traced
    } cases[] = {
        {"AGT000001", "AGT", "LOCALNONIPAGENT", "DCHND", "2001", "on"},
        {"AGT000002", "AGT", "localnonipagent", "DCHND", "2002", nullptr},
        {"AGT000003", "CNSLA", "LOCALNONIPAGENT", "DCHND", "2003", nullptr},
        {"AGT000004", "AGT", "LOCALNONIPAGENT", "DCHED", "2004", "ErrorCode:111"},
        {"AGT000005", "AGT", "LOCALNONIPAGENT", "DCHND", "2999", "ErrorCode:5"},
    };
    for (const auto& row : cases) {
        TICDAgentDetails* agent = AddAgent(row.Reference, std::string("AUTO") + row.Reference, row.Type, row.Options);
        agent->External_Prefix = row.Marker;
        agent->Remote_Number = row.Number;
        // 2999 stays unknown to the router, which is what brings error 5 for the last row.
        if (std::string(row.Number) != "2999") router.Register(row.Number);
    }
    sessions.AutomaticAgentLogon();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Reference);
        TICDAgentDetails* agent = Config().AgentList->FindAgent(row.Reference);
        const bool on = row.Outcome != nullptr && std::string(row.Outcome) == "on";
        EXPECT_EQ(agent->Connection != nullptr, on);
        if (row.Outcome != nullptr && !on) {
            // Reference, error code and "Rejected" must stand in the same trace line; finding them
            // spread over several lines would not tie the code to this agent.
            bool found = false;
            for (const std::string& t : Traces())
                found |= t.find("Rejected") != std::string::npos && t.find(row.Reference) != std::string::npos &&
                         t.find(row.Outcome) != std::string::npos;
            EXPECT_TRUE(found);
        }
        if (row.Outcome == nullptr) {
            // No trace with this agent's reference shows that the logon was not even tried, since
            // a refused one does leave a trace.
            EXPECT_FALSE(Traced(std::string("AR:") + row.Reference));
        }
    }
    const auto requests = router.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "AgentReady(2001)"), requests.end());
    // Only the accepted agent keeps a connection; the two refused attempts must not leave theirs
    // in the list.
    EXPECT_EQ(List().Count(), 1);
}

TEST_F(ClientSessionPostsTest, DeviceLineRecordsOfADirectoryNumber)
{
    TTestClient client;
    TICDClientConn* c = Connect(client);
    c->Lock();
    // The invoke ID set here comes back at offset 4 of the start record, which lets the client
    // match the answer to its request.
    c->InvokeID = 77;
    c->Unlock();
    std::vector<TDeviceLine> lines;
    for (int i = 1; i <= 3; ++i)
        lines.push_back({"SEP00000000000" + std::to_string(i), "Phone " + std::to_string(i), "4000", std::to_string(i),
                         "P1", "Partition", "C1", "Calling"});
    sessions.SendMacAddressesInfo("4000", lines, c);
    auto messages = client.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    const std::string& m = messages->front();
    // The whole answer is one message: an 8-byte start record, three line records of 384 bytes and
    // an 8-byte end record, 1168 bytes in all.
    ASSERT_EQ(m.size(), 8u + 3 * 384u + 8u);
    EXPECT_EQ(common::GetUInt16(m, 0), 61);
    EXPECT_EQ(common::GetUInt32(m, 4), 77u);
    EXPECT_EQ(common::GetUInt16(m, 8), 628);
    EXPECT_EQ(common::GetFixedText(m, 8 + 8, 16), "SEP000000000001");
    // The third line record starts at 8 + 2 * 384 = 776, and its line index sits 380 bytes further
    // on, at 1156. The text "3" has become a number.
    EXPECT_EQ(common::GetUInt32(m, 8 + 2 * 384 + 380), 3u);
    EXPECT_EQ(common::GetUInt16(m, 8 + 3 * 384), 62);

    // One index that is not a number spoils the whole answer: the two good lines are not sent
    // either, and a single error is reported.
    lines[1].LineIndex = "two";
    sessions.SendMacAddressesInfo("4000", lines, c);
    messages = client.Drain();
    EXPECT_TRUE(messages->empty());
    EXPECT_EQ(errors, std::vector<std::string>{"6555/0"});

    // A device name that is not among the lines leaves the connection untouched. With a match,
    // both name and line index are taken from that line; the bad index still in the second line
    // does no harm, as it is not the one matched.
    sessions.SetDVNDirNoInfo("4000", "SEP999", c, &lines);
    EXPECT_EQ(c->MACAddress.str(), "");
    sessions.SetDVNDirNoInfo("4000", "SEP000000000003", c, &lines);
    EXPECT_EQ(c->MACAddress.str(), "SEP000000000003");
    EXPECT_EQ(c->Line_Index, 3);
}

TEST_F(ClientSessionPostsTest, ADeferredLogonTakesTheMACAddressOfTheOneDeviceLine)
{
    AddAgent("AGT000002", "BORIS", "CNSLA");
    // Stands in for the PBX query. Neither number is registered with the router, so the lines
    // returned here decide: none for 2006, one for 2005.
    sessions.Seams.GetLinesByDN = [](const std::string& number) {
        std::vector<TDeviceLine> lines;
        if (number == "2005") lines.push_back({"SEP0000000000A5", "Desk", "2005", "1", "", "", "", ""});
        return lines;
    };
    TTestClient client;
    TICDClientConn* c = Connect(client);
    // RunDeferred is not given a client type, so it has to be on the connection beforehand.
    c->ClientType = 4;
    // An unregistered extension the PBX does not know: refused.
    TDispatcherHarness::RunDeferred(sessions, c, 5, "BORIS", "2006", "");
    // The first 5 is the invoke ID and the second the error code; they are equal only by
    // coincidence. The next logon uses 6.
    EXPECT_EQ(Answers(*client.Drain(), 5), std::vector<int32_t>{5});
    EXPECT_TRUE(Traced("Error(ICDEC_INVALIDEXTENSION)"));
    // One line for the number: its device name passes the registration check.
    TDispatcherHarness::RunDeferred(sessions, c, 6, "BORIS", "2005", "");
    EXPECT_EQ(Answers(*client.Drain(), 6), std::vector<int32_t>{-1});
    EXPECT_EQ(c->MACAddress.str(), "SEP0000000000A5");
    ASSERT_NE(c->DeviceItem, nullptr);
    EXPECT_TRUE(c->DeviceItem->AcqInd);
}

TEST_F(ClientSessionPostsTest, DeviceStatusRecord)
{
    TDeviceQueueItem* device = routing.Device("2001");
    // Longer than the field: 63 digits go in and 40 come out of the 41 bytes at offset 64.
    device->FwdImmediate = std::string(63, '7');
    device->MonitorInd = true;
    device->DND = true;
    device->CamponCount = 2;
    std::string record;
    TClientSessions::FillDeviceStatus(record, device);
    ASSERT_EQ(record.size(), 188u);
    EXPECT_EQ(common::GetUInt16(record, 8), 3);
    EXPECT_EQ(common::GetFixedText(record, 20, 42), "2001");
    // The high byte holds the camp-on count and the low byte the flags: 2 * 256 + 1 + 4 = 517.
    EXPECT_EQ(common::GetUInt16(record, 62), (2 << 8) + 1 + 4);
    EXPECT_EQ(common::GetFixedText(record, 64, 41), std::string(40, '7'));
    // An XML phone (bit 4) whose XML message service is up (bit 5).
    device->XMLPhone = true;
    // The same string is filled again and read at the same offsets, so the function has to replace
    // the old content, not append to it.
    TClientSessions::FillDeviceStatus(record, device);
    EXPECT_EQ(common::GetUInt16(record, 62), (2 << 8) + 1 + 4 + 16);
    device->MessageReplyFlags[1] = true;
    TClientSessions::FillDeviceStatus(record, device);
    EXPECT_EQ(common::GetUInt16(record, 62), (2 << 8) + 1 + 4 + 16 + 32);
}

TEST_F(ClientSessionPostsTest, HistoryRowsGoThroughTheJournal)
{
    server::testing::TDatabasesFixture db;
    // Configuration and journal must be ready before the logon, because the logon already writes
    // history rows.
    db.Db->StaticDetails = &Config();
    db.StartJournal();
    // Ownership of each log item passes on to the database, which turns it into journal
    // statements.
    sessions.WriteAgentEvent = [&](std::unique_ptr<TICDCallItemLog> log) { db.Db->PAILUpdate(std::move(log)); };
    TICDQueueDetails* icd = AddQueue("QUE000001", "ACDQ");
    // The apostrophe would end a quoted SQL text early unless it is escaped, so this name also
    // puts the quoting to work.
    GiveSkill(AddAgent("AGT000001", "O'NEIL", "AGT"), AddSkill("SKL000001", {icd}), 1);
    TTestClient client;
    TICDClientConn* c = Connect(client);
    c->IPAddress = "127.0.0.1";
    ASSERT_EQ(Logon(c, 0, "O'NEIL", "2001"), -1);
    Logout(c);
    TUpdateJournalReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open((db.Updates() / db.Db->UpdateWriter.FileName()).string(), error)) << error;
    // Gathers the statements of all transactions in journal order; the indexes used below depend
    // on that order.
    std::vector<std::string> statements;
    TJournalTransaction t;
    while (reader.Next(t)) statements.insert(statements.end(), t.Statements.begin(), t.Statements.end());
    std::vector<std::string> inserts;
    for (const std::string& s : statements)
        if (s.rfind("insert into Agent_Details_001", 0) == 0) inserts.push_back(s);
    // With one queue joined there are two rows for the logon and two for the logout: the session
    // event first, then the queue status, GYES on joining and GNO on leaving.
    ASSERT_EQ(inserts.size(), 4u);
    EXPECT_NE(inserts[0].find("'LOGON'"), std::string::npos);
    EXPECT_NE(inserts[1].find("'QSTAT'"), std::string::npos);
    EXPECT_NE(inserts[1].find("'GYES','RSN000006'"), std::string::npos);
    EXPECT_NE(inserts[2].find("'LOGOF'"), std::string::npos);
    EXPECT_NE(inserts[3].find("'GNO','RSN000007'"), std::string::npos);
    // The connection still holds its session ID after the logout, so it can be compared with the
    // row written earlier.
    EXPECT_NE(inserts[0].find("'" + c->SessionID + "'"), std::string::npos);
}

TEST_F(ClientSessionPostsTest, TwoConsolesOverLoopbackOneDropsTakesItsSessionBackAndLogsOut)
{
    AddAgent("AGT000001", "ANNA", "CNSLA");
    AddAgent("AGT000002", "BORIS", "CNSLA");
    router.Register("2002");
    auto logon = [](TTestClient& client, int32_t invoke, const char* name, const char* extension) {
        common::TClientLogonRecord r;
        r.InvokeId = invoke;
        r.ClientType = 4;
        r.LoginName = name;
        r.Password = "s3cr3tPW";
        r.Extension = extension;
        r.ExtensionPhoneType = 1;
        std::string message;
        common::AppendClientLogon(message, r);
        return client.Send(message);
    };
    TTestClient b;
    // Held by pointer so that the test can destroy this client, and with it the socket, while the
    // others stay connected.
    auto a = std::make_unique<TTestClient>();
    ASSERT_TRUE(a->Connect(server.Listener().HostPort()));
    ASSERT_TRUE(b.Connect(server.Listener().HostPort()));
    // The agent was added as ANNA; the accepted logon shows that the case of the name does not
    // matter.
    ASSERT_TRUE(logon(*a, 1, "anna", "2001"));
    ASSERT_TRUE(logon(b, 2, "boris", "2002"));
    EXPECT_EQ(Answers(*a->Drain(), 1), std::vector<int32_t>{-1});
    EXPECT_EQ(Answers(*b.Drain(), 2), std::vector<int32_t>{-1});
    TICDAgentDetails* anna = Config().AgentList->FindAgent("AGT000001");
    // Kept to recognise the same session object later, after the agent has come back on another
    // socket.
    TICDClientConn* session = anna->Connection;
    ASSERT_NE(session, nullptr);
    anna->Connection->DeviceItem->AgentICDStatus = AG_READY;  // the router holds the logout

    a.reset();  // the console drops
    // The server notices the closed socket on its own time, so the test polls, reading the state
    // under the lock that guards logon and logout. The session stops in this state instead of
    // being released, which is what makes it possible to take it back.
    ASSERT_TRUE(WaitUntil([&] {
        std::scoped_lock g(thread.LogonLogoutLock);
        return session->LoginState == clfLoggedOutTidyUp;
    }));
    EXPECT_EQ(CountType(*b.Drain(), 10), 1u);  // B hears of it

    TTestClient again;
    ASSERT_TRUE(again.Connect(server.Listener().HostPort()));
    ASSERT_TRUE(logon(again, 3, "ANNA", "2001"));
    auto messages = again.Drain();
    EXPECT_EQ(Answers(*messages, 3), std::vector<int32_t>{-1});
    EXPECT_EQ(CountType(*messages, common::artAgentLogon), 1u);
    // The same object as before the drop: the new socket was joined to the waiting session and no
    // second one was created.
    EXPECT_EQ(anna->Connection, session);

    std::string logout;
    // The last value is the invoke ID, 4, which the answer repeats.
    common::AppendRecordHeader(logout, {common::crtClientLogout, 0, 4});
    ASSERT_TRUE(again.Send(logout));
    messages = again.Drain();
    EXPECT_EQ(Answers(*messages, 4), std::vector<int32_t>{-1});
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        // The logout has been answered but not finished. The test plays the router's part here,
        // setting the status and calling the completion under the lock; only then does the client
        // get its logoff record and the agent lose its connection.
        session->DeviceItem->AgentDDIStatus = AG_NOT_READY;
        sessions.ClientLogoutCompletion(session, ICDIT_SYSTEM, routing.Clock.Now());
    }
    messages = again.Drain();
    EXPECT_EQ(CountType(*messages, common::artAgentLogoff), 1u);
    EXPECT_EQ(anna->Connection, nullptr);
}

}  // namespace
}  // namespace server::sessiontests
