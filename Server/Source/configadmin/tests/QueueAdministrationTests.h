// The queue, overflow, reason code, number and page group handlers over
// loopback against live router queues, on SQLite (tests/) and PostgreSQL
// (postgres/tests/).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Server/Source/configadmin/tests/AdminMessages.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing::queueadmin {

using namespace server::testsupport;
using V = std::vector<std::string>;

// The cast to unsigned keeps the bit pattern of a negative value, so -1 goes out as 0xFFFFFFFF.
// The cases with negative timers, limits and colours depend on this to reach the handlers as
// negative numbers.
inline void Put32(std::string& record, size_t offset, int32_t value)
{
    common::PutUInt32(record, offset, static_cast<uint32_t>(value));
}

// Record 41.
struct TQueueRequest {
    // Apart from the empty Reference, the defaults pass the handler's checks, so a test sets the
    // reference and then changes just the field it is about. A new check on the server may need a
    // new default here, or unrelated cases start to fail.
    std::string Reference, Name = "Sales";
    // 1 and 2 are accepted, 0 and 3 are refused with 2:29. For an ACDQ or EMAIL queue the value 2
    // ends up as C in the row.
    uint16_t Distribution = 1;
    bool Priority = false, Wrapup = true;
    int32_t WrapupTime = 10;
    bool AutoUnavailable = false;
    // Negative times are not refused. QueueDetailsByKind sends a hold time of -5 and finds 0 in
    // the row, while a park time of -3 is stored as -3; an answer delay of -2 is stored as 0.
    int32_t Hold = 5, Campon = 6, Transfer = 7, Park = 8, AnswerDelay = 0;
    bool Completion = false;
    int32_t CompletionTimeout = 20, CompletionLevel = 1;
    std::string Group1;
    // Lays the fields out by hand at fixed offsets from the start of the record. The flags at 52,
    // 53, 60 and 84 take one byte, and the gaps after them let the 32-bit values start at
    // multiples of four. A field moved here without the same move in the server's reader shifts
    // what the handler sees, so both must change together.
    std::string Encode(int32_t invoke) const
    {
        std::string r = Header(41, invoke, 132);
        PutText(r, 8, Reference);
        PutText(r, 18, Name);
        common::PutUInt16(r, 50, Distribution);
        r[52] = Priority ? 1 : 0;
        r[53] = Wrapup ? 1 : 0;
        Put32(r, 56, WrapupTime);
        r[60] = AutoUnavailable ? 1 : 0;
        Put32(r, 64, Hold);
        Put32(r, 68, Campon);
        Put32(r, 72, Transfer);
        Put32(r, 76, Park);
        Put32(r, 80, AnswerDelay);
        r[84] = Completion ? 1 : 0;
        Put32(r, 88, CompletionTimeout);
        Put32(r, 92, CompletionLevel);
        r[96] = 1;
        PutText(r, 97, Group1);
        return r;
    }
};

// Serves both overflow requests: 131 sets an overflow and 132 deletes one. A deletion is found by
// queue and overflow type alone, so those calls leave the destination and the data at their
// defaults. Destination type 3 names a queue and is stored as RQUE; 2 names a device and is stored
// as RDEV.
inline std::string OverflowRecord(uint16_t type, int32_t invoke, const std::string& queue, int32_t overflowType,
                                  int32_t destinationType = 3, const std::string& destination = "",
                                  int32_t data = 0)
{
    std::string r = Header(type, invoke, 92);
    PutText(r, 8, queue);
    Put32(r, 20, overflowType);
    Put32(r, 40, destinationType);
    PutText(r, 44, destination);
    Put32(r, 88, data);
    return r;
}

// Runs the real request path with no handler called directly. Client sends a record over loopback,
// Fixture passes it to Dispatcher, and Dispatcher calls the handler Admin installed. The handler
// then works on three copies of the same data: the rows in D, the records in Config and the live
// queues in F.Env. A test sends with Ask and then compares these copies with each other and with
// the messages that came back.
class TQueueAdministrationTest : public ::testing::TestWithParam<TDbKind> {
protected:
    // The order matters: the configuration, the callbacks and the handlers are in place before
    // Fixture.Start, because from then on the server may call them. The client connects last, as
    // it needs a listening server. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        F.Initialize();
        F.Driver->SetDeviceList({"2001"});
        // The three delays differ so that a live queue's accept time tells which of them was used:
        // 11 for a telephone queue, 22 for a console queue and 33 for another medium.
        Config.Answer_Delay = 11;
        Config.Console_Answer_Delay = 22;
        Config.Data_Answer_Delay = 33;
        AddDirectoryPermissionGroups(Config);  // PRM000001 limited (COM000001), PRM000002 full access
        // The limited community may write queue 1 and no other.
        auto item = std::make_unique<TCommunityItem>();
        item->Community_Item_Unique = "CIT000001";
        item->Community_Unique = "COM000001";
        item->Element_Type = "QUE";
        item->Instance_Unique = "QUE000001";
        item->Permission_Read = 'Y';
        item->Permission_Write = 'Y';
        // The community keeps a plain pointer to the item, while CommunityItemList takes ownership
        // in the next statement. The order can't be swapped: after the move item.get() would be
        // null.
        Config.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(item.get());
        Config.CommunityItemList->AddCommunityItem(std::move(item));
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = "AGT000002";
        agent->Permission_Unique = "PRM000002";
        // Taken before the move, as AgentList owns the agent afterwards. Tests switch between
        // limited and full access by writing Permission_Unique through this pointer; the
        // connection refers to the same object, so the next request runs with the new rights
        // without a reconnect.
        Requester = agent.get();
        Config.AgentList->AddAgent(std::move(agent));
        D.Db->StaticDetails = &Config;
        ASSERT_TRUE(D.OpenJournal());

        Fixture.Server.Configuration = &Config;
        // Builds the connection object for a client that has just connected. Connections takes
        // ownership and returns the plain pointer, which goes to the server through out and to
        // Made, where Connect gets it for the test.
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->HostName = "host";
            connection->Connected = true;
            // Held over both additions, so the connection is in Connections and in Made before
            // another holder of the mutex can look at either.
            std::scoped_lock guard(lock_);
            out = Connections.Add(std::move(connection));
            Made.Add(out);
        };
        // Joins the two halves of the path: a request that arrives at the server goes on, with its
        // connection and invoke id, to the dispatcher that Admin.Install fills below.
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        // Gives the handlers the same router environment in which AddQueue creates the live
        // queues. A change made through a request therefore shows up in the objects the tests
        // hold.
        Admin.Router = F.Env.get();
        // Locked because the handlers' trace lines are added here while Traced may be reading the
        // list from the test's own thread.
        Admin.OnTrace = [this](const std::string& line) {
            std::scoped_lock guard(lock_);
            Traces.push_back(line);
        };
        Admin.OnRunError = [this](const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string&) { RunErrors.push_back(code + "/" + subCode + "/" + description); };
        // Stands in for the broadcast and leaves a line such as queue:QUE000001 in Calls. A test
        // can so check that a broadcast was asked for, and with an empty list that none was.
        Admin.Seams.BroadcastQueueDetails = [this](TICDQueueDetails* queue) {
            Calls.push_back("queue:" + queue->Queue_Unique_Ref.str());
        };
        // The last part is the state of the change. ReasonCodesReachAgentsAndBroadcastClients
        // shows the values: 1 after a creation, 2 after a change and 3 after a deletion, as in
        // anr:BRK:2.
        Admin.Seams.PostANRDetailsBroadcast = [this](TICDReasonCodeDetails* reason, uint16_t state) {
            Calls.push_back("anr:" + reason->Reason_Code.str() + ":" + std::to_string(state));
        };
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        ASSERT_NE(Connect(Client, Requester), nullptr);
    }

    // Returns null when no connection comes about, so callers check with ASSERT_NE. The session is
    // put straight into the logged-in state and given its agent, which spares the tests a login
    // request. The client type decides which broadcasts reach the connection: 4 and 2 are used for
    // an operator client and a wallboard, and 0 is the default.
    TICDClientConn* Connect(TTestClient& client, TICDAgentDetails* agent, uint16_t clientType = 0)
    {
        TICDClientConn* c = Made.Connect(client, Fixture);
        if (c == nullptr) return nullptr;
        TServerFixture::SetState(c, clfLoggedIn, 0, clientType);
        c->Agent = agent;
        return c;
    }

    // A queue record of the type with a row, and a live queue of the class
    // (none for qtRouter).
    TICDQueueDetails* AddQueue(const std::string& reference, const std::string& type, TQueueType live,
                               uint8_t media = 1)
    {
        // Creates the queue in up to three places: the row here, the record in Config.QueueList
        // and, unless live is qtRouter, the queue in the router. The starting values (name Old,
        // distribution L, priority N and 1 for the timers) differ from what TQueueRequest sends,
        // so a field that was written can be told from one left alone.
        EXPECT_EQ(D.Static("insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Distribution_Type, "
                           "Priority_Routing, Hold_Recall_Timer, Park_Recall_Timer, Answer_Delay) values ('" +
                           reference + "', 'Old', '" + type + "', 'L', 'N', 1, 1, 1)"),
                  0);
        auto record = std::make_unique<TICDQueueDetails>();
        record->Queue_Unique_Ref = reference;
        record->Queue_Name = "Old";
        record->Queue_Type = type;
        // Of the row's timers, only the hold time is copied to the record; the park time and the
        // priority stay at the record's own defaults. That is why QueueDetailsByKind expects a
        // park time of 1 in the call queue's row but 0 in its record.
        record->Hold_Recall_Timer = 1;
        TICDQueueDetails* raw = record.get();
        if (live != qtRouter) {
            // Held until the queue is named and linked both ways, so the routing thread can't meet
            // a half-filled queue. The links go from the queue to its record through Details and
            // back through RoutingQueue; both are needed, since the tests find the live queue from
            // the record.
            std::scoped_lock guard(F.Thread().RoutingLock());
            TBaseQueue* queue = F.Env->QueueList().GetQueue(reference, live);
            queue->QueueName = "Old";
            queue->MediaSet = media;
            queue->Details = raw;
            raw->RoutingQueue = queue;
        }
        // The list owns the record from here on. Moving the unique_ptr does not move the object,
        // so raw and the live queue's Details stay valid while the list holds it.
        Config.QueueList->AddQueue(std::move(record));
        return raw;
    }

    // Sends one record and returns, in short form, what the client then receives: the reply first,
    // followed by notices the same client gets. A reply of 33 carries the reference, as in
    // 33:QUE000001, and a refusal is 2 with its code, as in 2:14. In the 233 notices the second
    // number tells created, changed or deleted as 1, 2 or 3. A failed send gives a marker text, so
    // the comparison fails and shows why.
    V Ask(const std::string& record) { return Client.Send(record) ? Received(Client) : V{"<not sent>"}; }
    // Tells two kinds of silence apart: a Drain without a result gives the <no answer> marker,
    // while a Drain that found nothing gives an empty list. The wallboard check relies on the
    // empty list to show that no notice came.
    static V Received(TTestClient& client)
    {
        const auto messages = client.Drain();
        if (!messages) return {"<no answer>"};
        V out;
        for (const std::string& m : *messages) out.push_back(Brief(m));
        return out;
    }
    // The tests count on null for a number the list does not hold; PageGroupsAndContactProperty
    // checks a deletion that way.
    TICDPageGroupDetails* PageGroup(int32_t number)
    {
        return Config.PageGroupList->Items(Config.PageGroupList->IndexOf(number));
    }
    // Looks for the text anywhere in any line traced since SetUp. The list is not cleared between
    // the cases of a test, so a searched text should fit just the case it belongs to, or an
    // earlier case can satisfy it.
    bool Traced(const std::string& text)
    {
        std::scoped_lock guard(lock_);
        for (const std::string& line : Traces)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // The test parameter picks the database, so one test body serves each database kind. Members
    // are destroyed in reverse order of declaration, which makes the order of the fields from here
    // to Client part of the design.
    TServerDatabases D{GetParam()};
    TRoutingFixture F;
    // Another name for the configuration inside the routing fixture, not a copy: handlers, router
    // and tests work on the same records. It has to stay below F, which it refers to.
    TICDStaticDetails& Config = F.Details;
    TICDAgentDetails* Requester = nullptr;
    TICDClientConnList Connections;  // freed after the server below
    // Guards Connections and Made in the connect event, and Traces where lines are added and
    // searched. It is separate from the routing lock, which covers the live queues.
    std::mutex lock_;
    // Before the server fixture: its connect event adds to it until the
    // fixture has stopped listening.
    TMadeConnections Made;
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // The database is passed as a function, so Admin reads D.Db at the time it calls it.
    // OverflowWriteRefusedChangesNothing drops the connections of that same object to make a write
    // fail.
    TConfigAdministration Admin{Fixture.Server, Config, [this] { return D.Db.get(); }, Connections};
    V Traces, RunErrors, Calls;
    TTestClient Client;
};

// Sends requests that are refused one after another and checks just once, at the end, that rows,
// memory and broadcasts are untouched. A case that is wrongly accepted shows up both in its own
// answer and in those last checks.
TEST_P(TQueueAdministrationTest, QueueDetailsChecksInOrderWriteNothing)
{
    AddQueue("QUE000001", "ACDQ", qtICD);
    AddQueue("QUE000002", "ACDQ", qtICD);
    // A kind the handler does not store. The request is valid and comes with full access, so it
    // passes the other checks and is answered with 2:0.
    AddQueue("QUE000003", "OUTBQ", qtRouter);
    // Starts from the valid defaults, sets the reference and applies the one change of the case.
    // The refusal code then comes from that change and not from some other field.
    const auto request = [](const char* ref, auto change) {
        TQueueRequest r;
        r.Reference = ref;
        change(r);
        return r;
    };
    const auto same = [](TQueueRequest&) {};
    struct TCase {
        const char* Name;
        const char* Group;
        TQueueRequest Request;
        V Answer;
    };
    // The group matters as much as the fields. The empty name is sent by the limited group for
    // queue 1: the answer 2:28 instead of 2:118 shows that the community item lets this group
    // write that queue. The same group is turned away at queue 2, where it has no item.
    const TCase cases[] = {
        {"empty reference", "PRM000002", request("", same), {"2:14"}},
        {"unknown queue", "PRM000002", request("QUE999999", same), {"2:14"}},
        {"no write right", "PRM000001", request("QUE000002", same), {"2:118"}},
        {"empty name", "PRM000001", request("QUE000001", [](TQueueRequest& r) { r.Name = ""; }), {"2:28"}},
        {"distribution 0", "PRM000002", request("QUE000001", [](TQueueRequest& r) { r.Distribution = 0; }), {"2:29"}},
        {"distribution 3", "PRM000002", request("QUE000001", [](TQueueRequest& r) { r.Distribution = 3; }), {"2:29"}},
        // Checked even while the flags are off.
        {"wrap-up 0, flag off", "PRM000002",
         request("QUE000001", [](TQueueRequest& r) { r.Wrapup = false, r.WrapupTime = 0; }), {"2:30"}},
        {"completion 0, flag off", "PRM000002",
         request("QUE000001", [](TQueueRequest& r) { r.CompletionTimeout = -4; }), {"2:86"}},
        {"a kind without a row", "PRM000002", request("QUE000003", same), {"2:0"}},
    };
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Requester->Permission_Unique = c.Group;
        EXPECT_EQ(Ask(c.Request.Encode(++invoke)), c.Answer);
    }
    // The three rows all start as Old, so distinct returns a single line while none has changed.
    // One renamed row would add a second line, whichever queue it was.
    EXPECT_EQ(D.StaticRows("select distinct Queue_Name from Queue_Details"), V{"Old"});
    EXPECT_EQ(Config.QueueList->FindQueue("QUE000001")->Queue_Name.str(), "Old");
    EXPECT_TRUE(Calls.empty());
}

// Sends nearly the same request to one queue of each kind and compares what the row, the record
// and the live queue took from it. The table shows which fields a kind stores; the fields it
// ignores keep the values AddQueue wrote.
TEST_P(TQueueAdministrationTest, QueueDetailsByKind)
{
    // Type chooses which fields are stored, Class decides which live object exists. They are
    // separate columns because the two can disagree, as in the PICKQ case.
    struct TCase {
        const char* Type;
        TQueueType Class;  // of the live queue; qtRouter: none
        uint8_t Media;
        int32_t AnswerDelay;
        const char* Row;  // name, distribution, priority, hold, park, answer delay
        int32_t LiveHold;
        int32_t LiveAccept;  // -1: the class has none
    };
    // Traced for ACDQ: distribution 2 becomes C, priority becomes Y, a hold time of -5 becomes 0,
    // a park time of -3 stays and an answer delay of 0 stays 0. CNSLQ keeps L and N from AddQueue,
    // as it stores neither distribution nor priority. Its delay of -2 is written as 0, so the live
    // queue takes the console default of 22; SRVQ has a delay of its own, and 9 is used as it is.
    const TCase cases[] = {
        // Telephone ICD queue with no delay of its own: Answer_Delay.
        {"ACDQ", qtICD, 1, 0, "Sales|C|Y|0|-3|0", 0, 11},
        // Another medium: Data_Answer_Delay.
        {"EMAIL", qtICD, 6, 0, "Sales|C|Y|0|-3|0", 0, 33},
        {"CNSLQ", qtConsole, 1, -2, "Sales|L|N|0|-3|0", 0, 22},
        {"SRVQ", qtService, 1, 9, "Sales|L|N|0|-3|9", 0, 9},
        {"AUTO", qtScript, 1, 0, "Sales|L|N|0|-3|0", 0, -1},
        // The call queue: name and priority routing only.
        {"CALLQ", qtRouter, 1, 0, "Sales|L|Y|1|1|1", -1, -1},
        // A live queue of another class than the kind's is left alone.
        {"PICKQ", qtICD, 1, 0, "Sales|L|N|0|-3|0", 1, -1},
    };
    int32_t invoke = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        // One digit on an eight-character stem gives a nine-character reference, QUE000001 for the
        // first case. This works for up to nine cases; a tenth would make the reference longer
        // than the others.
        const std::string ref = "QUE00000" + std::to_string(++invoke);
        TICDQueueDetails* queue = AddQueue(ref, c.Type, c.Class, c.Media);
        // Starts the live hold time at 1, so the 0 expected later can only come from the request.
        // The PICKQ case expects this 1 to survive.
        if (TBaseQueue* live = queue->RoutingQueue) live->Hold_Recall_Timer = 1;
        TQueueRequest r;
        r.Reference = ref;
        r.Distribution = 2;
        r.Priority = true;
        r.Hold = -5;
        r.Park = -3;
        r.AnswerDelay = c.AnswerDelay;
        r.AutoUnavailable = true;
        r.Completion = true;
        // The request is accepted for each kind, even where little of it is stored. The reply with
        // the reference is followed by a change notice for the same queue.
        EXPECT_EQ(Ask(r.Encode(invoke)), (V{"33:" + ref, "233:3/2/" + ref + "/"}));
        EXPECT_EQ(D.StaticRows("select Queue_Name, Distribution_Type, Priority_Routing, Hold_Recall_Timer, "
                               "Park_Recall_Timer, Answer_Delay from Queue_Details where Queue_Unique_Ref = '" +
                               ref + "'"),
                  V{c.Row});
        // Memory holds what the row holds (the call queue's priority too).
        EXPECT_EQ(queue->Queue_Name.str(), "Sales");
        const std::string type = c.Type;
        // AddQueue leaves the priority empty in memory although the row has N. The kinds that do
        // not store a priority therefore still show an empty text here, not N.
        EXPECT_EQ(queue->Priority_Routing.str(), type == "ACDQ" || type == "EMAIL" || type == "CALLQ" ? "Y" : "");
        EXPECT_EQ(queue->Hold_Recall_Timer, type == "CALLQ" ? 1 : 0);
        // The call queue takes no timers from the request: its record keeps the 0 it was created
        // with, while its row keeps the 1 from AddQueue.
        EXPECT_EQ(queue->Park_Recall_Timer, type == "CALLQ" ? 0 : -3);
        EXPECT_EQ(Calls.back(), "queue:" + ref);
        TBaseQueue* live = queue->RoutingQueue;
        // The CALLQ case has no live queue, so its checks end here and the -1 in its live columns
        // is not compared.
        if (live == nullptr) continue;
        EXPECT_EQ(live->QueueName, type == "PICKQ" ? "Old" : "Sales");
        EXPECT_EQ(live->Hold_Recall_Timer, c.LiveHold);
        // The cast picks the checks by the class of the live object. PICKQ has to be left out by
        // name: its live queue is a TICDQueue too, but it is not the class that belongs to the
        // kind, so it must keep its old values.
        if (auto* icd = dynamic_cast<TICDQueue*>(live); icd != nullptr && type != "PICKQ") {
            EXPECT_EQ(icd->DefAgentAcceptTime, c.LiveAccept);
            // Distribution 2 and the priority flag are two fields of the request but one setting
            // in the live queue. The row keeps them apart, as C and Y.
            EXPECT_EQ(icd->Agents.DistributionType, distCircularPrty);
            // The wrap-up time of 10 and, below it, the completion time of 20 are the defaults of
            // TQueueRequest, which this test does not change.
            EXPECT_EQ(icd->DefAgentWrapUpTime, 10);
            EXPECT_EQ(icd->DefAgentCompletionTime, 20);
            EXPECT_TRUE(icd->DefAgentNoAnswer);
        }
        // A console queue takes the times as well, but the distribution of the request has no
        // effect on its row, so it is not looked at here.
        if (auto* console = dynamic_cast<TConsoleQueue*>(live)) {
            EXPECT_EQ(console->DefAgentAcceptTime, c.LiveAccept);
            EXPECT_EQ(console->DefAgentWrapUpTime, 10);
            EXPECT_EQ(console->DefAgentCompletionTime, 20);
        }
        if (auto* service = dynamic_cast<TServiceQueue*>(live)) EXPECT_EQ(service->DefAgentAcceptTime, c.LiveAccept);
    }
}

// The routing thread copies a queue's name under the routing lock for every
// new call: a rename takes that lock too (ThreadSanitizer sees the race
// otherwise, and a torn name could reach a call).
TEST_P(TQueueAdministrationTest, ARenameHoldsTheLockTheRouterReadsTheNameUnder)
{
    // A reader thread plays the part of the router and copies the live name in a loop, while the
    // test renames the same queue twenty times through requests. Apart from the answers, a missing
    // lock would show under ThreadSanitizer rather than as a wrong value.
    TICDQueueDetails* queue = AddQueue("QUE000001", "ACDQ", qtICD);
    TBaseQueue* live = queue->RoutingQueue;
    ASSERT_NE(live, nullptr);
    // Both are atomic because the two threads share them outside the routing lock; plain variables
    // would be a data race of the test's own and hide the one it looks for.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread router([&] {
        while (!stop) {
            F.Env->LockRouter();
            // Copies the text while the lock is held and looks at the copy after the unlock. A
            // reference instead of a copy would read the live name outside the lock.
            const std::string name = live->QueueName;
            F.Env->UnlockRouter();
            if (!name.empty()) ++reads;
        }
    });
    // Waits until the reader has finished at least one round. Without this the twenty renames
    // could be over before the thread starts, and nothing would overlap.
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    for (int32_t invoke = 1; invoke <= 20; ++invoke) {
        TQueueRequest r;
        r.Reference = "QUE000001";
        // A new name in each round makes the handler change the live text each time, from Sales 1
        // to Sales 20.
        r.Name = "Sales " + std::to_string(invoke);
        EXPECT_EQ(Ask(r.Encode(invoke)), (V{"33:QUE000001", "233:3/2/QUE000001/"}));
    }
    // Has to come before the join, since the reader's loop ends on nothing else.
    stop = true;
    router.join();
    EXPECT_EQ(live->QueueName, "Sales 20");
}

// The routing thread reads a queue's overflow destinations under the routing
// lock when a call waits too long: setting and deleting an overflow takes that
// lock too (ThreadSanitizer sees the race otherwise).
TEST_P(TQueueAdministrationTest, AnOverflowChangeHoldsTheLockTheRouterReadsItUnder)
{
    // Same scheme as the rename test, but with the maximum wait destination, which is made of
    // several parts: a kind, a queue pointer and a text. The reader takes them under one lock, so
    // it must not see the kind of one state with the pointer of another.
    TICDQueueDetails* sales = AddQueue("QUE000001", "ACDQ", qtICD);
    AddQueue("QUE000002", "ACDQ", qtICD);
    // The cast holds because AddQueue was asked for a qtICD queue.
    auto* live = static_cast<TICDQueue*>(sales->RoutingQueue);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread router([&] {
        while (!stop) {
            F.Env->LockRouter();
            const bool routed = live->MaxWaitDestination.Kind == rdtQueue && live->MaxWaitDestination.Queue != nullptr;
            const std::string text = live->MaxWaitDestination.DestinationText();
            F.Env->UnlockRouter();
            // Before the first overflow is set there is no queue to route to, so it is the empty
            // destination text that lets the count rise and the wait below end.
            if (routed || text.empty()) ++reads;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    // Ten rounds with two requests each: an odd invoke id sets the overflow and the even one after
    // it deletes it, 1 and 2 in the first round, 19 and 20 in the last. The id also serves as the
    // limit, so the stored number differs from round to round.
    for (int32_t invoke = 1; invoke <= 20; invoke += 2) {
        EXPECT_EQ(Ask(OverflowRecord(131, invoke, "QUE000001", 1, 3, "QUE000002", invoke)).front(), "33:QUE000001");
        EXPECT_EQ(Ask(OverflowRecord(132, invoke + 1, "QUE000001", 1)).front(), "33:QUE000001");
    }
    stop = true;
    router.join();
    // The last request was a deletion, so the live queue must be back without a destination.
    EXPECT_EQ(live->MaxWaitDestination.Kind, rdtNone);
}

// A queue's completion group is kept twice: as a reference in the queue's record and row, and as
// an entry in the group's own Queues list. The test checks that a request keeps both sides in
// step.
TEST_P(TQueueAdministrationTest, QueueCompletionGroupsMove)
{
    for (const char* ref : {"CMP000001", "CMP000002"}) {
        auto group = std::make_unique<TICDCompletionGroup>();
        group->Completion_Unique_Ref = ref;
        // The list owns the groups; a and b below are plain pointers into it and stay usable
        // because nothing replaces the groups afterwards.
        Config.CompletionGroupList->AddOrReplaceObject(ref, std::move(group));
    }
    TICDQueueDetails* queue = AddQueue("QUE000001", "ACDQ", qtICD);
    TICDCompletionGroup* a = Config.CompletionGroupList->FindObject("CMP000001");
    TICDCompletionGroup* b = Config.CompletionGroupList->FindObject("CMP000002");
    TQueueRequest r;
    r.Reference = "QUE000001";
    // The repeated CMP000001 is the case to watch: naming the same group again must leave its
    // count at 1, not raise it to 2. The step to CMP000002 must then take the queue out of the
    // first list as well as add it to the second, giving counts of 0 and 1.
    for (const char* group : {"CMP000001", "CMP000001", "CMP000002"}) {
        SCOPED_TRACE(group);
        r.Group1 = group;
        EXPECT_EQ(Ask(r.Encode(1)).front(), "33:QUE000001");
        EXPECT_EQ(queue->Completion_Group_1.str(), group);
        EXPECT_EQ(a->Queues.Count(), std::string(group) == "CMP000001" ? 1 : 0);
        EXPECT_EQ(b->Queues.Count(), std::string(group) == "CMP000002" ? 1 : 0);
    }
    EXPECT_EQ(D.StaticRows("select Completion_Group_1 from Queue_Details"), V{"CMP000002"});
}

// Sets one of a queue's thresholds. The type number in the request selects a group of columns and
// the matching member of the record, so the test looks at the chosen one and at another that must
// not move.
TEST_P(TQueueAdministrationTest, QueueThreshold)
{
    TICDQueueDetails* queue = AddQueue("QUE000001", "ACDQ", qtICD);
    // The two bytes at 18 hold the type, followed by three 32-bit values at 20, 24 and 28 and a
    // one-byte flag at 32. In the accepted request these are threshold 5, font colour 7 and back
    // colour 9, and the flag comes out as Y for flashing.
    const auto record = [](int32_t invoke, const char* ref, uint16_t type, int32_t value, int32_t back) {
        std::string r = Header(42, invoke, 36);
        PutText(r, 8, ref);
        common::PutUInt16(r, 18, type);
        Put32(r, 20, value);
        Put32(r, 24, 7);
        Put32(r, 28, back);
        r[32] = 1;
        return r;
    };
    EXPECT_EQ(Ask(record(1, "QUE999999", 1, 5, 1)), V{"2:14"});
    // Type 11 is out of range, while type 10 is accepted further down as the long ring threshold
    // of active calls.
    EXPECT_EQ(Ask(record(2, "QUE000001", 11, 5, 1)), V{"2:37"});
    // A back colour of -1 is refused with a code of its own, 2:38, although type and threshold are
    // valid.
    EXPECT_EQ(Ask(record(3, "QUE000001", 1, 5, -1)), V{"2:38"});
    EXPECT_EQ(Ask(record(4, "QUE000001", 10, 5, 9)), (V{"33:QUE000001", "233:28/2/QUE000001/"}));
    EXPECT_EQ(D.StaticRows("select Active_Long_Ring_Threshold, Active_Long_Ring_Font_Colour, "
                           "Active_Long_Ring_Back_Colour, Active_Long_Ring_Flashing, Active_Long_Ring_Warning "
                           "from Queue_Details"),
              V{"5|7|9|Y|N"});
    EXPECT_EQ(queue->Active_Long_Ring.Threshold, 5);
    EXPECT_EQ(queue->Active_Long_Ring.Back_Colour, 9);
    EXPECT_TRUE(queue->Active_Long_Ring.Flashing);
    // A threshold of another type keeps its 0, so the handler wrote just the group that type 10
    // selects.
    EXPECT_EQ(queue->Calls_Waiting_Limit.Threshold, 0);
    EXPECT_TRUE(Calls.empty());  // no queue details broadcast
}

// Goes through the refusals for setting and deleting an overflow, and also checks the trace.
// Several refusals share a code, such as 2:20 for an empty and for an unknown queue, and the trace
// text is what tells them apart.
TEST_P(TQueueAdministrationTest, OverflowChecksInOrder)
{
    AddQueue("QUE000001", "ACDQ", qtICD);
    AddQueue("QUE000002", "ACDQ", qtICD);
    AddQueue("QUE000003", "CALLQ", qtRouter);
    // The cases run with limited access, which may write queue 1 but not queue 2. Those that get
    // past the right check therefore all name queue 1 as the queue to change.
    Requester->Permission_Unique = "PRM000001";
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
        // Null means the case makes no statement about the trace.
        const char* Trace;
    };
    // The lower bound depends on the type: a maximum wait of -1 is refused, and
    // OverflowsOverTheQueueClasses shows that 0 is accepted, but for the queue limit 0 is refused
    // already. A queue can't overflow to itself. The deletion of type 4 looks for the key
    // QUE000001OFEMG, which is the queue reference joined with the code of the type.
    const TCase cases[] = {
        {"empty queue", OverflowRecord(131, 1, "", 1), {"2:20"}, "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)"},
        {"unknown queue", OverflowRecord(131, 2, "QUE999999", 1), {"2:20"}, "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)"},
        {"no write right", OverflowRecord(131, 3, "QUE000002", 1), {"2:118"}, nullptr},
        {"type 6", OverflowRecord(131, 4, "QUE000001", 6), {"2:32"}, "\"QN:Old\",\"QT:ACDQ\",\"OT:6\""},
        {"max wait -1", OverflowRecord(131, 5, "QUE000001", 1, 3, "QUE000002", -1), {"2:35"}, "MAXWAIT.Error"},
        {"queue limit 0", OverflowRecord(131, 6, "QUE000001", 2, 3, "QUE000002", 0), {"2:35"}, "QUEUELIMIT.Error"},
        {"itself", OverflowRecord(131, 7, "QUE000001", 3, 3, "QUE000001"), {"2:34"}, "\"LRP:2\""},
        {"delete: type 0", OverflowRecord(132, 8, "QUE000001", 0), {"2:13"}, "Error(ICDEC_INVALIDTYPE)"},
        {"delete: none held", OverflowRecord(132, 9, "QUE000001", 4), {"2:14"}, "\"Index:QUE000001OFEMG\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
        if (c.Trace != nullptr) EXPECT_TRUE(Traced(c.Trace));
    }
    // Full access is needed to get beyond the right check for queue 3. The 2:0 then comes from the
    // kind of the queue, not from missing rights.
    Requester->Permission_Unique = "PRM000002";
    EXPECT_EQ(Ask(OverflowRecord(131, 10, "QUE000003", 1, 3, "QUE000002", 5)), V{"2:0"});  // a call queue
    EXPECT_EQ(D.StaticRows("select count(*) from Queue_Overflow_Details"), V{"0"});
    EXPECT_TRUE(Config.QueueList->FindQueue("QUE000001")->Overflows.empty());
}

// Follows overflows through creation, change and deletion for an ICD, a script and a service
// queue. The row and the record's Overflows list are kept for each class, while the live part
// depends on what the class can hold.
TEST_P(TQueueAdministrationTest, OverflowsOverTheQueueClasses)
{
    TICDQueueDetails* sales = AddQueue("QUE000001", "ACDQ", qtICD);
    AddQueue("QUE000002", "ACDQ", qtICD);
    TICDQueueDetails* script = AddQueue("QUE000003", "IVRQ", qtScript);
    TICDQueueDetails* service = AddQueue("QUE000004", "SRVQ", qtService);
    auto* live = static_cast<TICDQueue*>(sales->RoutingQueue);

    // Type 1 with limit 0 is an immediate maximum wait.
    EXPECT_EQ(Ask(OverflowRecord(131, 1, "QUE000001", 1, 3, "QUE000002", 0)), (V{"33:QUE000001", "233:21/1/QUE000001/OFMWL"}));
    // The key in the first column is built from queue reference and overflow code, QUE000001 and
    // OFMWL. A queue thus has one row for each overflow type, and a second request of the same
    // type changes that row instead of adding another.
    EXPECT_EQ(D.StaticRows("select Queue_Code_Idx, Overflow_Type, Overflow_Destination_Type, Overflow_Destination, "
                           "Overflow_Data from Queue_Overflow_Details"),
              V{"QUE000001OFMWL|OFMWL|RQUE|QUE000002|0"});
    ASSERT_EQ(sales->Overflows.size(), 1u);
    EXPECT_EQ(sales->Overflows[0]->Overflow_Destination.str(), "QUE000002");
    EXPECT_EQ(live->MaxWaitDestination.Kind, rdtQueue);
    // The record stores the destination as a reference text; the live queue points straight at the
    // other live queue. Comparing the pointers shows the reference was resolved to the right one.
    EXPECT_EQ(live->MaxWaitDestination.Queue, Config.QueueList->FindQueue("QUE000002")->RoutingQueue);

    // The same destination with a new limit: the live destination stays
    // as it is, only the limit is written.
    live->MaxWaitDestination.SetParameter("kept");
    // The word set in the live destination just before is a marker. Resolving the destination anew
    // would lose it, so finding it afterwards proves that the handler left the destination alone
    // while it raised the limit from 0 to 30.
    EXPECT_EQ(Ask(OverflowRecord(131, 2, "QUE000001", 1, 3, "QUE000002", 30)),
              (V{"33:QUE000001", "233:21/2/QUE000001/OFMWL"}));
    EXPECT_EQ(D.StaticRows("select Overflow_Data from Queue_Overflow_Details"), V{"30"});
    EXPECT_EQ(live->OverflowDelay, 30);
    EXPECT_EQ(live->MaxWaitDestination.Parameter.str(), "kept");
    // A new kind re-resolves it.
    EXPECT_EQ(Ask(OverflowRecord(131, 3, "QUE000001", 1, 2, "2001", 30)).front(), "33:QUE000001");
    // Queue became device, so the destination was built again. Device 2001 is the one SetUp put
    // into the router's device list.
    EXPECT_EQ(live->MaxWaitDestination.Kind, rdtDevice);
    EXPECT_EQ(D.StaticRows("select Overflow_Destination_Type, Overflow_Destination from Queue_Overflow_Details"),
              V{"RDEV|2001"});

    // A script queue holds no emergency overflow: stored, nothing live.
    EXPECT_EQ(Ask(OverflowRecord(131, 4, "QUE000003", 4, 3, "QUE000002")).front(), "33:QUE000003");
    // The record gets its entry even though the live script queue has no place for it, so a later
    // deletion finds something to remove and answers with a normal notice.
    EXPECT_EQ(script->Overflows.size(), 1u);
    EXPECT_EQ(Ask(OverflowRecord(132, 5, "QUE000003", 4)), (V{"33:QUE000003", "233:21/3/QUE000003/OFEMG"}));
    EXPECT_TRUE(script->Overflows.empty());
    // A service queue's maximum wait goes back to none; its limit stays.
    EXPECT_EQ(Ask(OverflowRecord(131, 6, "QUE000004", 1, 3, "QUE000002", 12)).front(), "33:QUE000004");
    auto* serviceLive = static_cast<TServiceQueue*>(service->RoutingQueue);
    EXPECT_EQ(serviceLive->MaxWaitDestination.Kind, rdtQueue);
    EXPECT_EQ(Ask(OverflowRecord(132, 7, "QUE000004", 1)), (V{"33:QUE000004", "233:21/3/QUE000004/OFMWL"}));
    EXPECT_EQ(serviceLive->MaxWaitDestination.Kind, rdtNone);
    EXPECT_EQ(serviceLive->OverflowDelay, 12);
    // Both deletions removed their rows, and the overflow of queue 1, which was changed but not
    // deleted, is the one left.
    EXPECT_EQ(D.StaticRows("select Queue_Code_Idx from Queue_Overflow_Details"), V{"QUE000001OFMWL"});
}

// The database write decides: when it fails, neither the record nor the live queue may change. A
// handler that updated memory first would leave the router working with settings the database does
// not have.
TEST_P(TQueueAdministrationTest, OverflowWriteRefusedChangesNothing)
{
    TICDQueueDetails* sales = AddQueue("QUE000001", "ACDQ", qtICD);
    AddQueue("QUE000002", "ACDQ", qtICD);
    // Dropping the connections makes the next writes fail while the requests themselves stay
    // valid, so the 2:15 comes from the write and not from a check.
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Ask(OverflowRecord(131, 1, "QUE000001", 3, 3, "QUE000002")), V{"2:15"});
    EXPECT_TRUE(sales->Overflows.empty());
    EXPECT_EQ(static_cast<TICDQueue*>(sales->RoutingQueue)->NoAgentDestination.Kind, rdtNone);
    TQueueRequest r;
    r.Reference = "QUE000001";
    EXPECT_EQ(Ask(r.Encode(2)), V{"2:15"});
    EXPECT_EQ(sales->Queue_Name.str(), "Old");
    EXPECT_EQ(sales->RoutingQueue->QueueName, "Old");
    // Both connections are opened again so that the fixture is taken down in the state in which it
    // was set up.
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
}

// Record 43.
inline std::string ReasonRecord(int32_t invoke, const std::string& ref, const std::string& code, int32_t type,
                                int32_t value = 4)
{
    // An empty reference asks for a new reason, a filled one for a change. Type 0 is stored as ANR
    // and type 1 as OOT; the description is the same in all requests.
    std::string r = Header(43, invoke, 92);
    PutText(r, 8, ref);
    PutText(r, 18, code);
    PutText(r, 24, "Lunch");
    Put32(r, 80, type);
    Put32(r, 88, value);
    return r;
}

// The type comes first here, at 8, and the reference follows at 12, the other way round from
// record 43. The handler compares the type with the stored one, so a deletion must send both
// correctly.
inline std::string DeleteReasonRecord(int32_t invoke, const std::string& ref, int32_t type)
{
    std::string r = Header(44, invoke, 24);
    Put32(r, 8, type);
    PutText(r, 12, ref);
    return r;
}

// Covers creation, change and deletion in one table. The cases differ in whether a reference is
// given: without one the code has to be new, with one the reference has to exist and its type has
// to match.
TEST_P(TQueueAdministrationTest, ReasonCodesChecksInOrder)
{
    // The three reasons are put into memory without rows. The count of 0 in Reason_Codes at the
    // end therefore shows that none of the requests wrote anything.
    for (auto [ref, type, code, permanent] : {std::tuple{"RSN000001", "ANR", "LUNCH", "N"},
                                              {"RSN000002", "OOT", "NIGHT", "N"}, {"RSN000003", "ANR", "SYS", "Y"}}) {
        auto reason = std::make_unique<TICDReasonCodeDetails>();
        reason->Reason_Unique_ref = ref;
        reason->Reason_Type = type;
        reason->Reason_Code = code;
        reason->Reason_Permanent = permanent;
        Config.ReasonCodeList->AddReasonCode(std::move(reason));
    }
    struct TCase {
        const char* Name;
        const char* Group;
        std::string Record;
        V Answer;
    };
    // The case with the code night is sent as type 0 and still clashes with RSN000002, a reason of
    // the other type, because it is compared as NIGHT with the codes of both types. RSN000003 is
    // permanent and can't be changed, even with full access.
    const TCase cases[] = {
        {"empty code", "PRM000002", ReasonRecord(1, "", "", 0), {"2:39"}},
        {"unknown reference", "PRM000002", ReasonRecord(2, "RSN999999", "X", 0), {"2:14"}},
        {"other type", "PRM000002", ReasonRecord(3, "RSN000001", "LUNCH", 1), {"2:13"}},
        {"no create right", "PRM000001", ReasonRecord(4, "", "NEW", 0), {"2:118"}},
        {"no write right", "PRM000001", ReasonRecord(5, "RSN000001", "LUNCH", 0), {"2:118"}},
        // Upper-cased, then compared across both types.
        {"code of another type", "PRM000002", ReasonRecord(6, "", "night", 0), {"2:39"}},
        {"permanent", "PRM000002", ReasonRecord(7, "RSN000003", "SYS", 0), {"2:7"}},
        {"delete: unknown", "PRM000002", DeleteReasonRecord(8, "RSN999999", 0), {"2:14"}},
        {"delete: no right", "PRM000001", DeleteReasonRecord(9, "RSN000001", 0), {"2:118"}},
        {"delete: other type", "PRM000002", DeleteReasonRecord(10, "RSN000001", 1), {"2:13"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Requester->Permission_Unique = c.Group;
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    EXPECT_EQ(D.StaticRows("select count(*) from Reason_Codes"), V{"0"});
    EXPECT_EQ(Config.ReasonCodeList->Count(), 3);
    EXPECT_TRUE(Calls.empty());
}

TEST_P(TQueueAdministrationTest, ReasonCodesReachAgentsAndBroadcastClients)
{
    // An operator client of the full-access community hears of not-ready
    // reasons; a wallboard does not.
    TTestClient operatorClient, wallboard;
    // Both extra clients get the same agent and so the same rights. What separates them is the
    // client type, and the different results below come from that alone.
    ASSERT_NE(Connect(operatorClient, Requester, 4), nullptr);
    ASSERT_NE(Connect(wallboard, Requester, 2), nullptr);

    const V created = Ask(ReasonRecord(1, "", "brk", 0, 9));
    ASSERT_EQ(created.size(), 2u);  // reply, then the post to the requester (an agent client)
    // Drops the three characters 33: and keeps the reference the server made for the new reason.
    // The size check above comes first because an empty answer would have no element to read.
    const std::string key = created[0].substr(3);
    EXPECT_EQ(created[1], "18");
    EXPECT_EQ(D.StaticRows("select Reason_Type, Reason_Code, Reason_Description, Reason_Permanent, Reason_Value "
                           "from Reason_Codes where Reason_Unique_Ref = '" + key + "'"),
              V{"ANR|BRK|Lunch|N|9"});
    TICDReasonCodeDetails* reason = Config.ReasonCodeList->FindReasonCode(key);
    ASSERT_NE(reason, nullptr);
    // The type lists are indexes beside the main list: a reason of type 0 must appear in ANRList,
    // one of type 1 in OOTList, and a deletion must take it out again.
    EXPECT_EQ(Config.ReasonCodeList->ANRList.Count(), 1);
    EXPECT_EQ(Received(operatorClient), V{"18"});
    EXPECT_EQ(Received(wallboard), V{});
    // The same code text: no duplicate search, a change with state 2.
    EXPECT_EQ(Ask(ReasonRecord(2, key, "BRK", 0, 10)), (V{"33:" + key, "18"}));
    EXPECT_EQ(reason->Reason_Value, 10);

    // An out-of-hours reason reaches nobody; its deletion does.
    const V night = Ask(ReasonRecord(3, "", "ooh", 1));
    // One message means the reply alone. A not-ready reason brought a second message at its
    // creation, so the size is what shows that this type is not posted.
    ASSERT_EQ(night.size(), 1u);
    const std::string nightKey = night[0].substr(3);
    EXPECT_EQ(Config.ReasonCodeList->OOTList.Count(), 1);
    EXPECT_EQ(Ask(DeleteReasonRecord(4, nightKey, 1)), (V{"33:" + nightKey, "18"}));
    EXPECT_EQ(Config.ReasonCodeList->FindReasonCode(nightKey), nullptr);
    EXPECT_EQ(Config.ReasonCodeList->OOTList.Count(), 0);
    // A permanent reason can be deleted.
    reason->Reason_Permanent = "Y";
    EXPECT_EQ(Ask(DeleteReasonRecord(5, key, 0)), (V{"33:" + key, "18"}));
    EXPECT_EQ(D.StaticRows("select count(*) from Reason_Codes"), V{"0"});
    // The list has no anr:OOH:1, since the creation of the out-of-hours reason was not passed on,
    // but it does have its deletion as anr:OOH:3.
    EXPECT_EQ(Calls, (V{"anr:BRK:1", "anr:BRK:2", "anr:OOH:3", "anr:BRK:3"}));
    // Three messages since the operator client was last read: the change of BRK, the deletion of
    // OOH and the deletion of BRK.
    EXPECT_EQ(Received(operatorClient), (V{"18", "18", "18"}));
}

inline std::string NumberRecord(uint16_t type, int32_t invoke, const std::string& ref, const std::string& number = "",
                                const std::string& tag = "Tag", const std::string& data = "Data")
{
    // The four types share the reference at 8. The amendments 45 and 47 add number and tag, and 45
    // alone has the reference data at 90; the deletions 46 and 48 end after the reference. The
    // record length follows from the same choice: 144, 92 or 20 bytes.
    const bool amend = type == 45 || type == 47;
    std::string r = Header(type, invoke, type == 45 ? 144 : type == 47 ? 92 : 20);
    PutText(r, 8, ref);
    if (amend) {
        PutText(r, 18, number);
        PutText(r, 59, tag);
        if (type == 45) PutText(r, 90, data);
    }
    return r;
}

// Runs the same steps for CLI and DDI numbers, which behave alike but for the extra data column of
// the CLI table. Beside its text as typed, a number is kept in a stripped form that serves as the
// key for lookups.
TEST_P(TQueueAdministrationTest, NumbersAndTheirStrippedIndex)
{
    struct TKind {
        uint16_t Amend, Delete;
        const char* Table;
        const char* Columns;
    };
    for (const TKind& k : {TKind{45, 46, "CLI_Numbers", "CLI_Number, CLI_Tag, CLI_Ref_Data, CLI_Stripped_No"},
                           TKind{47, 48, "DDI_Numbers", "DDI_Number, DDI_Tag, DDI_Stripped_No"}}) {
        SCOPED_TRACE(k.Table);
        const bool cli = k.Amend == 45;
        // Tells whether the in-memory index finds the number. The details it returns are thrown
        // away, as the tests look at presence alone.
        const auto stripped = [&](const std::string& number) {
            std::string reference, tag, data;
            return cli ? Config.CLINumbers->GetNumberDetails(number, reference, tag, data)
                       : Config.DDINumbers->GetNumberDetails(number, reference, tag);
        };
        EXPECT_EQ(Ask(NumberRecord(k.Amend, 1, "", "")), V{"2:10"});
        // Plus sign, blanks, brackets and hyphen are dropped while digits, hash and star stay: +44
        // (0)20-7946 #1* is indexed as 440207946#1*. The text as typed still goes into the number
        // column.
        const V created = Ask(NumberRecord(k.Amend, 2, "", "+44 (0)20-7946 #1*"));
        ASSERT_EQ(created.size(), 1u);
        const std::string key = created[0].substr(3);
        EXPECT_EQ(D.StaticRows(std::string("select ") + k.Columns + " from " + k.Table),
                  V{cli ? "+44 (0)20-7946 #1*|Tag|Data|440207946#1*" : "+44 (0)20-7946 #1*|Tag|440207946#1*"});
        EXPECT_TRUE(stripped("440207946#1*"));
        // A number with a letter is kept whole; the index moves with it.
        EXPECT_EQ(Ask(NumberRecord(k.Amend, 3, key, "0800 FLOWERS")), V{"33:" + key});
        // The old key must be gone as well as the new one present. If the change only added a key,
        // calls from the former number would still be matched.
        EXPECT_FALSE(stripped("440207946#1*"));
        EXPECT_TRUE(stripped("0800 FLOWERS"));
        // The same number again under a second reference: nothing checks it.
        EXPECT_EQ(Ask(NumberRecord(k.Amend, 4, "", "0800 FLOWERS")).size(), 1u);
        // A change of a reference the list does not hold.
        EXPECT_EQ(Ask(NumberRecord(k.Amend, 5, "CLI999999", "123")), V{"2:14"});
        EXPECT_EQ(Ask(NumberRecord(k.Delete, 6, "")), V{"2:14"});
        // A reference that does not exist is deleted all the same.
        EXPECT_EQ(Ask(NumberRecord(k.Delete, 7, "CLI999999")), V{"33:CLI999999"});
        EXPECT_EQ(Ask(NumberRecord(k.Delete, 8, key)), V{"33:" + key});
        // Two numbers were created with the same text and one was deleted by its reference, so
        // exactly one is left. Deletion goes by reference and not by number, otherwise both would
        // be gone.
        EXPECT_EQ(D.StaticRows(std::string("select count(*) from ") + k.Table), V{"1"});
        EXPECT_EQ(cli ? Config.CLINumbers->Count() : Config.DDINumbers->Count(), 1);
    }
}

// Two small handlers in one test. Page groups are keyed by number and answer with a plain 1,
// without a reference or a notice; the contact property answers with its reference and a change
// notice.
TEST_P(TQueueAdministrationTest, PageGroupsAndContactProperty)
{
    // Setting (102) and deleting (103) use the same layout, with the number at 8. For a deletion
    // the description is left empty.
    const auto group = [](uint16_t type, int32_t invoke, int32_t number, const std::string& description = "") {
        std::string r = Header(type, invoke, 64);
        Put32(r, 8, number);
        PutText(r, 12, description);
        return r;
    };
    EXPECT_EQ(Ask(group(102, 1, -1, "x")), V{"2:14"});
    // Number 0 is valid; an unknown number creates; 45 characters keep 40.
    const std::string long45(45, 'd');
    // The same request creates or changes, depending on whether the number is known. The 45
    // characters are cut to 40 for the row and for memory alike, so both hold the same text.
    EXPECT_EQ(Ask(group(102, 2, 0, long45)), V{"1"});
    EXPECT_EQ(D.StaticRows("select Group_No, Group_Description from Page_Group"), V{"0|" + std::string(40, 'd')});
    ASSERT_NE(PageGroup(0), nullptr);
    EXPECT_EQ(PageGroup(0)->Group_Description.str(), std::string(40, 'd'));
    EXPECT_EQ(Ask(group(102, 3, 0, "Floor two")), V{"1"});
    EXPECT_EQ(PageGroup(0)->Group_Description.str(), "Floor two");
    EXPECT_EQ(Ask(group(103, 4, 7)), V{"2:14"});
    EXPECT_EQ(Ask(group(103, 5, 0)), V{"1"});
    EXPECT_EQ(D.StaticRows("select count(*) from Page_Group"), V{"0"});
    EXPECT_EQ(PageGroup(0), nullptr);

    // The indicator is sent as one raw character at 18, not as a flag of 0 or 1.
    const auto property = [](int32_t invoke, const std::string& ref, char indicator) {
        std::string r = Header(174, invoke, 20);
        PutText(r, 8, ref);
        r[18] = indicator;
        return r;
    };
    ASSERT_EQ(D.Static("insert into Contact_Properties (Contact_Property_Ref, Property_Name, Keyword_Search_Ind) "
                       "values ('CPR000001', 'Name', 'N')"),
              0);
    // The two refusals show the order of the lookups: the database is asked first (2:53), and only
    // a property found there can fail for missing in memory (2:96). The row added above has no
    // record in memory yet, which makes the second case possible.
    EXPECT_EQ(Ask(property(6, "CPR000009", 'Y')), V{"2:53"});  // not in the database
    EXPECT_EQ(Ask(property(7, "CPR000001", 'Y')), V{"2:96"});  // not in memory
    EXPECT_TRUE(Traced("ContactProperty.Error(ICDEC_INVALIDPROPERTYREFERENCE)"));
    auto stored = std::make_unique<TContactProperty>();
    stored->Contact_Property_Ref = "CPR000001";
    stored->Keyword_Search_Ind = "N";
    // Taken before the list becomes the owner, so the test can look at the record after the
    // request.
    TContactProperty* p = stored.get();
    Config.ContactPropertyList->AddOrReplaceObject("CPR000001", std::move(stored));
    // Stored as it comes.
    EXPECT_EQ(Ask(property(8, "CPR000001", 'q')), (V{"33:CPR000001", "233:34/2/CPR000001/"}));
    // The name in the row is still Name, so the handler writes the indicator and leaves the other
    // columns alone.
    EXPECT_EQ(D.StaticRows("select Property_Name, Keyword_Search_Ind from Contact_Properties"), V{"Name|q"});
    EXPECT_EQ(p->Keyword_Search_Ind, "q");
}

// The mends that add a check: a limited community is refused where the
// record has no element type; the skill detail requests get an answer.
TEST_P(TQueueAdministrationTest, FullAccessOnlyAndNoClientLeftWaiting)
{
    // The property has a row but no record in memory. With full access the request thus gets past
    // the right check and ends at 2:96, which is enough to tell it from the 2:118 of the limited
    // group.
    ASSERT_EQ(D.Static("insert into Contact_Properties (Contact_Property_Ref, Keyword_Search_Ind) "
                       "values ('CPR000001', 'N')"),
              0);
    std::string page = Header(102, 1, 64);
    Put32(page, 8, 3);
    std::string removePage = Header(103, 2, 64);
    Put32(removePage, 8, 3);
    std::string property = Header(174, 3, 20);
    PutText(property, 8, "CPR000001");
    struct TCase {
        const char* Name;
        std::string Record;
        V Limited, Full;
    };
    // The order of the first two cases matters: the full-access run of the first creates page
    // group 3, and the second deletes it. Swapped, the deletion would find no group. The two skill
    // requests get 2:0 for either group, which keeps the client from waiting for a reply.
    const TCase cases[] = {
        {"page group", page, {"2:118"}, {"1"}},
        {"page group deletion", removePage, {"2:118"}, {"1"}},
        {"contact property", property, {"2:118"}, {"2:96"}},
        {"CLI number", NumberRecord(45, 4, "", "123"), {"2:118"}, {"33:"}},
        {"CLI deletion", NumberRecord(46, 5, "CLI000009"), {"2:118"}, {"33:CLI000009"}},
        {"DDI number", NumberRecord(47, 6, "", "456"), {"2:118"}, {"33:"}},
        {"DDI deletion", NumberRecord(48, 7, "DDI000009"), {"2:118"}, {"33:DDI000009"}},
        {"skill details", Header(133, 8, 108), {"2:0"}, {"2:0"}},
        {"skill deletion", Header(134, 9, 20), {"2:0"}, {"2:0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The limited group goes first, so its refusal can't be helped by anything the full-access
        // run leaves behind. The same record is then sent again with full access to show that the
        // rights alone made the difference.
        Requester->Permission_Unique = "PRM000001";
        EXPECT_EQ(Ask(c.Record), c.Limited);
        Requester->Permission_Unique = "PRM000002";
        V answer = Ask(c.Record);
        // A new number's key is not known in advance: compare its prefix.
        if (c.Full == V{"33:"} && answer.size() == 1 && answer[0].rfind("33:", 0) == 0) answer[0] = "33:";
        EXPECT_EQ(answer, c.Full);
    }
    // Each amendment was sent twice and stored once. A count of 2 would mean the refused request
    // had written its row all the same.
    EXPECT_EQ(D.StaticRows("select count(*) from CLI_Numbers"), V{"1"});
    EXPECT_EQ(D.StaticRows("select count(*) from DDI_Numbers"), V{"1"});
}

// Record 53 with valid values; the cases change single fields.
struct TDefaultsRequest {
    // The numbers differ from what TDefaultDetailsTest puts into the row, 2 against 1 for the
    // security level and 4 against 1 for the answer delay, so a stored value can be told from an
    // old one. The three empty references are accepted as they are; a case that fills one in has
    // its lookup checked.
    int32_t Security = 2, Answer = 4, Wrapup = 6, FilterPriority = 10, Console = 5, LowDisk = 0, Data = 9;
    int32_t MinDigits = 0, MaxDigits = 1;
    std::string MainGroup = "7000", VoiceMail = "5001", Location = "7999", Service, Resource, Access;
    // The two one-sided cases are easy to miss: Service at 188 and Data at 200 lie between fixed
    // fields, and some fields, such as the campaign text at 204, have the same value in each
    // request because no case changes them.
    std::string Encode(int32_t invoke) const
    {
        std::string r = Header(53, invoke, 568);
        Put32(r, 8, Security);
        r[12] = 1;
        Put32(r, 16, Answer);
        Put32(r, 20, Wrapup);
        PutText(r, 26, MainGroup);
        PutText(r, 67, "9");
        Put32(r, 88, 3);
        PutText(r, 92, VoiceMail);
        PutText(r, 133, Location);
        Put32(r, 176, FilterPriority);
        Put32(r, 180, Console);
        Put32(r, 184, LowDisk);
        PutText(r, 188, Service);
        Put32(r, 200, Data);
        PutText(r, 204, "campaign");
        Put32(r, 460, MinDigits);
        Put32(r, 464, MaxDigits);
        PutText(r, 468, Resource);
        PutText(r, 478, Access);
        return r;
    }
};

// Adds a row of default details and the same values in memory to the queue fixture. The handler's
// target is a single set of values for the whole system, so there is no reference in the request
// or in the reply.
class TDefaultDetailsTest : public TQueueAdministrationTest {
protected:
    // The base SetUp has to run first, since it fills Config and prepares the database used here.
    // The offer delay of 77 is a marker: the request has no value for it, so it must still be
    // there after a successful change.
    void SetUp() override
    {
        TQueueAdministrationTest::SetUp();
        ASSERT_EQ(D.Static("insert into Default_details (Security_Level, Offer_Delay, Answer_Delay, "
                           "Default_Service_Unique, Voice_Mail_FWD_Dest, Main_Device_Group) values (1, 77, 1, 'SRV000001', '5000', "
                           "'OLD')"),
                  0);
        Config.Security_Level = 1;
        Config.Answer_Delay = 1;
        Config.Default_Service_Unique = "SRV000001";
        Config.Voice_Mail_FWD_Dest = "5000";
        auto device = std::make_unique<TICDDeviceDetails>();
        // A device named 6000, for the case that tries to use the name of an existing device as
        // the main device group.
        device->Device_Unique_Ref = "DEV000001";
        device->Device_Name = "6000";
        Config.DeviceList->AddDevice(std::move(device));
        // Notes the voicemail destination that was in force before the change. With 5000 stored
        // and 5001 requested, the entry reads presence:5000.
        Admin.Seams.ReapplyPresenceRedirects = [this](const std::string& old) { Calls.push_back("presence:" + old); };
    }
    std::string Row()
    {
        const V rows = D.StaticRows("select Security_Level, Offer_Delay, Answer_Delay, Default_Service_Unique, "
                                    "Voice_Mail_FWD_Dest, Main_Device_Group from Default_details");
        return rows.empty() ? "<none>" : rows.front();
    }
};

// Sixteen refused requests, with one look at row, memory and redirect calls after the last. Each
// starts from the valid defaults and breaks one rule.
TEST_P(TDefaultDetailsTest, ChecksInOrderWriteNothing)
{
    // An existing queue of the wrong class: naming it as the service queue is refused like an
    // unknown one, with 2:20.
    AddQueue("QUE000001", "ACDQ", qtICD);
    const auto with = [](auto change) {
        TDefaultsRequest r;
        change(r);
        return r;
    };
    struct TCase {
        const char* Name;
        TDefaultsRequest Request;
        // With 1, the main group, voicemail and location texts must be numeric, so 70A fails. With
        // 0 the defaults are checked without that rule.
        uint8_t DeviceConfiguration;
        V Answer;
    };
    // The ranges can be read from the pairs: security levels 0 and 4 are refused, as are filter
    // priorities 0 and 1000, while the defaults 2 and 10 pass. Low disk may be 0 but not -1. For
    // the digit limits it is the relation that counts: 5 to 4 is refused because the minimum lies
    // above the maximum.
    const TCase cases[] = {
        {"security 0", with([](auto& r) { r.Security = 0; }), 0, {"2:41"}},
        {"security 4", with([](auto& r) { r.Security = 4; }), 0, {"2:41"}},
        {"console delay 0", with([](auto& r) { r.Console = 0; }), 0, {"2:42"}},
        {"data delay 0", with([](auto& r) { r.Data = 0; }), 0, {"2:42"}},
        {"wrap-up 0", with([](auto& r) { r.Wrapup = 0; }), 0, {"2:30"}},
        {"a system device's name", with([](auto& r) { r.MainGroup = "6000"; }), 0, {"2:43"}},
        {"numeric: main group", with([](auto& r) { r.MainGroup = "70A"; }), 1, {"2:43"}},
        {"numeric: voicemail", with([](auto& r) { r.VoiceMail = "50x1"; }), 1, {"2:44"}},
        {"numeric: location", with([](auto& r) { r.Location = "loc"; }), 1, {"2:45"}},
        {"digits 5 to 4", with([](auto& r) { r.MinDigits = 5, r.MaxDigits = 4; }), 0, {"2:46"}},
        {"filter priority 0", with([](auto& r) { r.FilterPriority = 0; }), 0, {"2:52"}},
        {"filter priority 1000", with([](auto& r) { r.FilterPriority = 1000; }), 0, {"2:52"}},
        {"low disk -1", with([](auto& r) { r.LowDisk = -1; }), 0, {"2:58"}},
        {"service queue of another class", with([](auto& r) { r.Service = "QUE000001"; }), 0, {"2:20"}},
        {"unknown resource group", with([](auto& r) { r.Resource = "RSG999999"; }), 0, {"2:92"}},
        {"unknown access group", with([](auto& r) { r.Access = "RAG999999"; }), 0, {"2:93"}},
    };
    int32_t invoke = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set anew for each case because it stays in the configuration; a 1 left from an earlier
        // case would apply the numeric rule to the later ones.
        Config.CfgDetails->DeviceConfiguration = c.DeviceConfiguration;
        EXPECT_EQ(Ask(c.Request.Encode(++invoke)), c.Answer);
    }
    EXPECT_TRUE(Traced("\"Error(ICDEC_INVALIDRESOURCEREFERENCE)\",\"TN:15\""));
    EXPECT_TRUE(Traced("\"RAG:RAG999999\""));
    EXPECT_EQ(Row(), "1|77|1|SRV000001|5000|OLD");
    EXPECT_EQ(Config.Security_Level, 1);
    EXPECT_TRUE(Calls.empty());
}

// A change of the defaults must reach the live queues at once, but not those with a delay of their
// own. The test sets up one queue for each situation and checks the row, the memory, the router's
// settings and the accept times.
TEST_P(TDefaultDetailsTest, StoredCopiedAndLiveDelays)
{
    // Live queues: no delay of their own (telephone, data), one of their
    // own, a console and a service queue without.
    TICDQueueDetails* voice = AddQueue("QUE000001", "ACDQ", qtICD);
    TICDQueueDetails* data = AddQueue("QUE000002", "EMAIL", qtICD, 6);
    TICDQueueDetails* own = AddQueue("QUE000003", "ACDQ", qtICD);
    TICDQueueDetails* console = AddQueue("QUE000004", "CNSLQ", qtConsole);
    TICDQueueDetails* service = AddQueue("QUE000005", "SRVQ", qtService);
    // Set in the record and in the live queue because AddQueue gives neither a delay of its own.
    // The value 7 occurs nowhere in the request, so it can't come from there.
    own->Answer_Delay = 7;
    static_cast<TICDQueue*>(own->RoutingQueue)->DefAgentAcceptTime = 7;
    TDefaultsRequest r;
    r.Service = "QUE000005";
    EXPECT_EQ(Ask(r.Encode(1)), (V{"1", "233:13/2//"}));
    // The requested service queue serves the router only; the offer delay
    // is not written.
    EXPECT_EQ(Row(), "2|77|4|SRV000001|5001|7000");
    EXPECT_EQ(Config.Security_Level, 2);
    // The request names QUE000005, yet memory and row keep SRV000001. The router's
    // DefaultServiceQueue, checked below, is where the requested queue goes.
    EXPECT_EQ(Config.Default_Service_Unique.str(), "SRV000001");
    EXPECT_EQ(Config.Campaign_Server_Name.str(), "campaign");
    EXPECT_EQ(F.Env->DefaultServiceQueue, service->RoutingQueue);
    EXPECT_EQ(F.Env->VoiceLocation, "7999");
    EXPECT_EQ(F.Env->MainDeviceGroup, "7000");
    // The accept times follow the medium and the class: 4 is the request's answer delay for the
    // telephone queue, 9 its data delay for the e-mail queue, and 5 its console delay, which the
    // service queue uses too. The queue with its own delay keeps 7.
    EXPECT_EQ(static_cast<TICDQueue*>(voice->RoutingQueue)->DefAgentAcceptTime, 4);
    EXPECT_EQ(static_cast<TICDQueue*>(data->RoutingQueue)->DefAgentAcceptTime, 9);
    EXPECT_EQ(static_cast<TICDQueue*>(own->RoutingQueue)->DefAgentAcceptTime, 7);
    EXPECT_EQ(static_cast<TConsoleQueue*>(console->RoutingQueue)->DefAgentAcceptTime, 5);
    EXPECT_EQ(static_cast<TServiceQueue*>(service->RoutingQueue)->DefAgentAcceptTime, 5);
    // The presence redirects follow the old voicemail destination once.
    EXPECT_EQ(Calls, V{"presence:5000"});
    // The same request again changes nothing in the voicemail destination, which is 5001 by now,
    // so Calls must not grow by a second entry.
    EXPECT_EQ(Ask(r.Encode(2)), (V{"1", "233:13/2//"}));
    EXPECT_EQ(Calls, V{"presence:5000"});
    // A limited community may not change them.
    Requester->Permission_Unique = "PRM000001";
    // A new level makes the check below meaningful: with the old 2 in the request, an accepted
    // change would look the same as a refused one.
    r.Security = 3;
    EXPECT_EQ(Ask(r.Encode(3)), V{"2:118"});
    EXPECT_EQ(Config.Security_Level, 2);
}

// Record 49.
struct TFilterRequest {
    // An empty Item asks for a new item, a filled one for a change of that item. Owner is a queue
    // or an agent, depending on the type.
    std::string Owner, Filter, Item;
    // Type 2 is stored as CLIE. The tests also use 8, which gives a location filter stored as
    // QUEM, and 6, an agent match filter stored as AGTM.
    int32_t Type = 2;
    std::string Data = "0123", RouteTag = "tag", Content, Group;
    int32_t Priority = 5;
    // Owner, filter and item references follow each other in steps of ten bytes from 8, and the
    // type is at 40. The description and the salutation hello are fixed, the latter ending up in
    // the item's Salutation column.
    std::string Encode(int32_t invoke) const
    {
        std::string r = Header(49, invoke, 704);
        PutText(r, 8, Owner);
        PutText(r, 18, Filter);
        PutText(r, 28, Item);
        Put32(r, 40, Type);
        PutText(r, 44, "desc");
        PutText(r, 100, Data);
        PutText(r, 141, RouteTag);
        Put32(r, 172, Priority);
        PutText(r, 180, Content);
        PutText(r, 436, "hello");
        PutText(r, 692, Group);
        return r;
    }
};

// Prepares owners that differ in what is behind them: a router queue with a live object, one
// without, an ordinary ACD queue and two agents. Whether a filter is accepted depends on the kind
// of owner and on whether the router knows it.
class TFilterItemsTest : public TQueueAdministrationTest {
protected:
    void SetUp() override
    {
        TQueueAdministrationTest::SetUp();
        Router = AddQueue("QUE000001", "CALLQ", qtRouter);
        Router->Queue_Process_Type = "TEL";
        {
            std::scoped_lock guard(F.Thread().RoutingLock());
            // AddQueue creates no live object for qtRouter, so the link between record and router
            // queue is made by hand, in both directions and under the routing lock.
            TBaseQueue* live = F.Env->QueueList().GetQueue("QUE000001", qtRouter);
            live->Details = Router;
            Router->RoutingQueue = live;
            // Just AGT000001 gets an agent queue in the router. AGT000003 exists in memory and in
            // the database but not here, which leads to the 2:19 in the checks.
            F.Env->QueueList().GetQueue("AGT000001", qtAgent);
        }
        Data = AddQueue("QUE000002", "CALLQ", qtRouter);  // not live
        Data->Queue_Process_Type = "EMAIL";
        Sales = AddQueue("QUE000003", "ACDQ", qtICD);
        Sales->Queue_Process_Type = "TEL";
        for (const char* ref : {"AGT000001", "AGT000003"}) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = ref;
            Config.AgentList->AddAgent(std::move(agent));
            // The DDI starts as OLD, so the value an agent match filter writes into this column
            // can be recognised.
            EXPECT_EQ(D.Static(std::string("insert into Agent_Details (Agent_Unique_Ref, Login_Name, DDI) values ('") +
                               ref + "', '" + ref + "', 'OLD')"),
                      0);
        }
    }
    V Rows(const char* table, const char* columns)
    {
        return D.StaticRows(std::string("select ") + columns + " from " + table);
    }
    // As with PageGroup, the tests take null to mean that the list does not hold the reference.
    TICDQueueFilterItem* Item(const std::string& ref)
    {
        return Config.FilterItemList->Items(Config.FilterItemList->IndexOf(ref));
    }
    TICDQueueDetails* Router = nullptr;
    TICDQueueDetails* Data = nullptr;
    TICDQueueDetails* Sales = nullptr;
};

// Covers the refusals for new items, for changes and for deletions. The items it needs are put
// straight into memory, so the tables must still be empty at the end.
TEST_P(TFilterItemsTest, ChecksInOrderWriteNothing)
{
    // An item of the configuration load: a CLI filter of the router queue.
    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = "FLT000001";
    filter->Filter_Type = "CLIE";
    filter->Queue_Unique_Ref = "QUE000001";
    auto item = std::make_unique<TICDQueueFilterItem>();
    // The links in both directions are set while filter and item are still held here. After the
    // moves the two lists own the objects, and the links are plain pointers between them.
    item->Filter = filter.get();
    item->Filter_Item_Unique_Ref = "FIT000001";
    filter->Items.push_back(item.get());
    Config.FilterList->AddFilter(std::move(filter));
    Config.FilterItemList->AddFilterItem(std::move(item));
    // An item that belongs to no filter, for the case that must answer 2:22 instead of following a
    // null pointer.
    auto orphan = std::make_unique<TICDQueueFilterItem>();
    orphan->Filter_Item_Unique_Ref = "FIT000002";
    Config.FilterItemList->AddFilterItem(std::move(orphan));

    const auto with = [](auto change) {
        TFilterRequest r;
        r.Owner = "QUE000001";
        change(r);
        return r;
    };
    struct TCase {
        const char* Name;
        const char* Group;
        TFilterRequest Request;
        V Answer;
    };
    // The two cases that alter type or owner are sent by the limited group and still get 2:40 and
    // 2:20, not 2:118, so these checks run before the right is looked at. Type 8 and type 6 fail
    // for the same reason in different words: the owner exists, but the router has no queue for
    // it.
    const TCase cases[] = {
        {"unknown item", "PRM000002", with([](auto& r) { r.Item = "FIT999999"; }), {"2:14"}},
        {"item without filter", "PRM000002", with([](auto& r) { r.Item = "FIT000002"; }), {"2:22"}},
        // Type and owner of an item never change, checked before the right.
        {"other type", "PRM000001", with([](auto& r) { r.Item = "FIT000001", r.Type = 3; }), {"2:40"}},
        {"other owner", "PRM000001", with([](auto& r) { r.Item = "FIT000001", r.Owner = "QUE000003"; }), {"2:20"}},
        {"type 22", "PRM000002", with([](auto& r) { r.Type = 22; }), {"2:40"}},
        {"no owner", "PRM000002", with([](auto& r) { r.Owner = ""; }), {"2:20"}},
        {"no write right", "PRM000001", with([](auto& r) { r.Owner = "QUE000003"; }), {"2:118"}},
        {"priority -1", "PRM000002", with([](auto& r) { r.Priority = -1; }), {"2:52"}},
        {"location filter, queue not live", "PRM000002", with([](auto& r) { r.Owner = "QUE000002", r.Type = 8; }),
         {"2:20"}},
        {"agent without agent queue", "PRM000002", with([](auto& r) { r.Owner = "AGT000003", r.Type = 6; }),
         {"2:19"}},
        {"not a router queue", "PRM000002", with([](auto& r) { r.Owner = "QUE000003"; }), {"2:20"}},
        {"label on a telephone queue", "PRM000002", with([](auto& r) { r.Type = 15; }), {"2:62"}},
        {"unknown resource group", "PRM000002", with([](auto& r) { r.Group = "RSG999999"; }), {"2:92"}},
    };
    int32_t invoke = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Requester->Permission_Unique = c.Group;
        EXPECT_EQ(Ask(c.Request.Encode(++invoke)), c.Answer);
    }
    // A deletion carries just the item reference. The record is used twice, and the second
    // reference has the same length as the first, so it covers it fully.
    std::string remove = Header(50, 99, 20);
    PutText(remove, 8, "FIT999999");
    EXPECT_EQ(Ask(remove), V{"2:14"});
    PutText(remove, 8, "FIT000001");
    Requester->Permission_Unique = "PRM999999";  // a group with no rights at all
    EXPECT_EQ(Ask(remove), V{"2:118"});
    EXPECT_TRUE(Traced("\"Modify.Error(ICDEC_INVALIDFILTERTYPE)\""));
    EXPECT_TRUE(Traced("\"Error(ICDEC_INVALIDMEDIATYPE)\""));
    EXPECT_EQ(Rows("Queue_Filters", "count(*)"), V{"0"});
    EXPECT_EQ(Rows("Queue_Filter_Items", "count(*)"), V{"0"});
    // The filter put in by the test is still the only one, so no refused request left an empty
    // filter behind.
    EXPECT_EQ(Config.FilterList->Count(), 1);
}

// Follows items through creation, change and deletion, and compares the rows, the records and the
// router entry at each stage. Filters are made and removed along with their items, so the client
// handles items alone.
TEST_P(TFilterItemsTest, ItemsLiveInTheRouterAndTheirOwners)
{
    TFilterRequest r;
    r.Owner = "QUE000001";
    r.Filter = "FLT777777";  // not used: a new item gets a filter of its own
    const V created = Ask(r.Encode(1));
    ASSERT_EQ(created.size(), 2u);
    // Takes the new reference from the reply; the item, its filter and the later requests are all
    // found through it.
    const std::string key = created[0].substr(3);
    TICDQueueFilterItem* item = Item(key);
    ASSERT_NE(item, nullptr);
    TICDQueueFilter* filter = item->Filter;
    ASSERT_NE(filter, nullptr);
    const std::string filterKey = filter->Filter_Unique_Ref.str();
    EXPECT_NE(filterKey, "FLT777777");
    EXPECT_EQ(created[1], "233:6/1/" + key + "/" + filterKey);
    EXPECT_EQ(Rows("Queue_Filters", "Queue_Unique_Ref, Filter_Unique_Ref, Filter_Seq, Filter_Type, Filter_Process_Type"),
              V{"QUE000001|" + filterKey + "|0|CLIE|TEL"});
    EXPECT_EQ(Rows("Queue_Filter_Items", "Filter_Item_Unique_Ref, Filter_Data, Route_Tag, Filter_Priority, Salutation"),
              V{key + "|0123|tag|5|hello"});
    // The owner's list of filters must hold the new one, as the same pointer that the item refers
    // to.
    EXPECT_EQ(Router->Filters, std::vector<TICDQueueFilter*>{filter});
    // The entry the router matches calls against. It points back to the item and to the live
    // queue, and the item points to it, so a deletion has to undo both sides.
    auto* entry = static_cast<TFilterItem*>(item->RoutingItem);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Value, "0123");
    EXPECT_EQ(entry->Queue, Router->RoutingQueue);
    EXPECT_EQ(entry->ConfigItem, item);

    // A new route tag keeps the item active as it is; new data switches it
    // off and on.
    r.Item = key;
    r.RouteTag = "other";
    EXPECT_EQ(Ask(r.Encode(2)), (V{"33:" + key, "233:6/2/" + key + "/" + filterKey}));
    // The same pointer as before shows that a change of the route tag did not take the entry out
    // of the router.
    EXPECT_EQ(item->RoutingItem, entry);
    r.Data = "0456";
    EXPECT_EQ(Ask(r.Encode(3)).front(), "33:" + key);
    // New data may come with a new entry, so the old pointer is not used any more; the entry is
    // read again from the item.
    ASSERT_NE(item->RoutingItem, nullptr);
    EXPECT_EQ(static_cast<TFilterItem*>(item->RoutingItem)->Value, "0456");

    // A location filter: the queue's location in row, memory and index; it
    // becomes the queue's own, and a second one is refused at once.
    TFilterRequest location;
    // A location filter belongs to the ACD queue itself, not to a router queue: for type 2 this
    // same owner is refused with 2:20.
    location.Owner = "QUE000003";
    location.Type = 8;
    location.Data = "7001";
    const V located = Ask(location.Encode(4));
    ASSERT_EQ(located.size(), 2u);
    const std::string locationKey = located[0].substr(3);
    EXPECT_EQ(D.StaticRows("select Queue_Location from Queue_Details where Queue_Unique_Ref = 'QUE000003'"),
              V{"7001"});
    EXPECT_EQ(Config.QueueList->FindQueueByLocation("7001"), Sales);
    // Kept in a field of its own and not in the Filters list. With room for just one, the next
    // request for a new location filter is refused.
    ASSERT_NE(Sales->QUEMFilter, nullptr);
    EXPECT_TRUE(Sales->Filters.empty());
    EXPECT_NE(Item(locationKey)->RoutingItem, nullptr);
    EXPECT_EQ(Ask(location.Encode(5)), V{"2:40"});
    // An agent match filter: the agent's DDI; a second one is refused.
    TFilterRequest match;
    // The owner is the agent that has an agent queue. The data 2001 goes into the agent's row and
    // record as the DDI, in place of OLD.
    match.Owner = "AGT000001";
    match.Type = 6;
    match.Data = "2001";
    EXPECT_EQ(Ask(match.Encode(6)).size(), 2u);
    EXPECT_EQ(D.StaticRows("select DDI from Agent_Details where Agent_Unique_Ref = 'AGT000001'"), V{"2001"});
    EXPECT_EQ(Config.AgentList->FindAgent("AGT000001")->DDI.str(), "2001");
    EXPECT_EQ(Ask(match.Encode(7)), V{"2:40"});

    // Deleting the last item takes the filter along and leaves the router.
    std::string remove = Header(50, 8, 20);
    PutText(remove, 8, key);
    EXPECT_EQ(Ask(remove), (V{"33:" + key, "233:6/3/" + key + "/" + filterKey}));
    // The CLIE filter is gone although the request named just its item. The filters of the
    // location and of the agent remain.
    EXPECT_EQ(D.StaticRows("select Filter_Type from Queue_Filters order by Filter_Type"), (V{"AGTM", "QUEM"}));
    EXPECT_EQ(Item(key), nullptr);
    EXPECT_TRUE(Router->Filters.empty());
    EXPECT_EQ(Config.FilterList->Count(), 2);
    // The router's group for exact CLI matches must be empty again; an entry left there would
    // still point at the deleted item.
    EXPECT_EQ(F.Env->FilterGroups().List(cftCLIExact)->Count(), 0);
    // The location item clears the queue's location, and only that column.
    PutText(remove, 8, locationKey);
    EXPECT_EQ(Ask(remove).front(), "33:" + locationKey);
    EXPECT_EQ(D.StaticRows("select Queue_Name, Queue_Location from Queue_Details where Queue_Unique_Ref = 'QUE000003'"),
              V{"Old|"});
    // Row, location index, filter field and the text in the record must all be cleared together.
    // An index entry left behind would still lead calls for 7001 to this queue.
    EXPECT_EQ(Config.QueueList->FindQueueByLocation("7001"), nullptr);
    EXPECT_EQ(Sales->QUEMFilter, nullptr);
    EXPECT_EQ(Sales->Queue_Location.str(), "");
}

}  // namespace server::testing::queueadmin
