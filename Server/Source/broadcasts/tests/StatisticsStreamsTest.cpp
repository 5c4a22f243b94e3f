/*
 * Checks the statistics, wallboard and summary output byte by byte, from the queue and agent
 * entries of the realtime model to the records sent or the rows stored. TStatistics puts one
 * supervisor and one wallboard client into the audiences and collects their streams in sent. A
 * test fills the delivery or handling lists, often with stale figures, starts one broadcast and
 * walks the stream by record type and size. The summary tests follow the rows through the update
 * journal into the logging database.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/broadcasts/tests/SummaryRefreshScenario.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/StatisticsRecords.h"

namespace server::testing {
namespace {

// Fixture with one supervisor and one wallboard client already subscribed. Each stream goes to the
// audience of its kind, so the receiver noted in sent shows which of the two a broadcast was meant
// for.
class TStatistics : public ::testing::Test {
protected:
    TStatistics()
    {
        // Waits are measured against the clock by which the tests place their calls and agents;
        // with another clock the expected seconds would not be exact.
        f.Broadcasts.Clock = &f.Routing.Clock;
        f.Broadcasts.Sends.Disposable = [this](TICDClientConn* c, const std::string& r) { sent.push_back({c, r}); };
        Supervisor = f.Client(ctSupervisor);
        Wallboard = f.Client(ctWallboard);
        f.Broadcasts.UpdateRealtimeSubscriptions(Supervisor);
        f.Broadcasts.UpdateRealtimeSubscriptions(Wallboard);
    }
    // Makes the delivery entry of a queue and puts it into list 0, the ICD queues. The list owns
    // the entry; the returned pointer is for setting and reading its counters.
    TRealtimeDeliveryItem* QueueEntry(TICDQueue* queue)
    {
        auto item = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
        item->Reference = queue->QueueRef;
        item->Queue = queue;
        return f.Main.Thread.RealtimeDetails->DeliveryLists[0]->Add(std::move(item));
    }

    TBroadcastFixture f;
    TICDClientConn* Supervisor = nullptr;
    TICDClientConn* Wallboard = nullptr;
    std::vector<std::pair<TICDClientConn*, std::string>> sent;
};

TEST_F(TStatistics, EmptyStreams)
{
    // The status stream has its begin and end markers even when there is nothing between them, 8
    // bytes each. The wallboard stream has no markers, so without entries nothing is sent.
    f.Broadcasts.BroadcastStatusStatistics();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, Supervisor);
    EXPECT_EQ(sent[0].second.size(), 16u);  // 79 then 81
    EXPECT_EQ(common::GetUInt16(sent[0].second, 0), 79);
    EXPECT_EQ(common::GetUInt16(sent[0].second, 8), 81);
    sent.clear();
    f.Broadcasts.BroadcastFullWallboard();  // no queue, no handling entry: nothing
    EXPECT_TRUE(sent.empty());
}

TEST_F(TStatistics, QueueFiguresAreRecountedAndTheLongestWaitIsTheEarliestWaitingCall)
{
    TICDQueue* queue = f.Routing.Queue("QUE000001");
    const common::TDateTime now = f.Routing.Clock.Now();
    f.Routing.Agent(queue, "2001", 1, common::IncMilliSeconds(now, -3600000));
    f.Routing.Agent(queue, "2002", 1, now);
    // Makes one of the two agents available, so the figures for logged in (2) and available (1)
    // differ and can't be mixed up unseen.
    queue->Agents.FindAgent("2001")->Active = true;  // logged on and enabled; 2002 is not
    TRealtimeDeliveryItem* entry = QueueEntry(queue);
    entry->Counters.Waiting_Calls = 2;
    entry->Counters.Average_Wait_Total = 4;
    entry->Counters.Average_Wait_Time = 10;  // 2.5 s rounds to the even 2
    auto* handling = f.Main.Thread.RealtimeDetails->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
    handling->Reference = "AGT000001";
    handling->Name = "Ann";
    handling->In_Session = 1;
    handling->Device = f.Routing.Device("2001");
    // This is the phone's own state; the broadcast copies it into the handling entry and
    // translates it for the record.
    handling->Device->EventType = 14;

    EXPECT_EQ(f.Broadcasts.CurrentLongestWait(entry), 0);  // no waiting call
    f.Routing.Waiting(queue, 1, now);                      // entered now: 0 too
    EXPECT_EQ(f.Broadcasts.CurrentLongestWait(entry), 0);
    // Added last but entered first: the wait goes by the time of entry, not by the place in the
    // queue. The 42000 ms give 42, where the call added before it would give 0.
    f.Routing.Waiting(queue, 2, common::IncMilliSeconds(now, -42000));
    EXPECT_EQ(f.Broadcasts.CurrentLongestWait(entry), 42);

    f.Broadcasts.BroadcastStatusStatistics();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& s = sent[0].second;
    // Begin marker 8, queue record 28, agent record 68, end marker 8: 112 bytes. The queue record
    // therefore starts at byte 8 and the agent record at 8 + 28 = 36.
    ASSERT_EQ(s.size(), 8u + 28 + 68 + 8);
    common::TQueueStatusRecord q;
    ASSERT_TRUE(common::DecodeQueueStatusRecord(std::string_view(s).substr(8), q));
    EXPECT_EQ(q.QueueReference, "QUE000001");
    EXPECT_EQ(q.WaitingCalls, 2);
    EXPECT_EQ(q.AgentsLoggedIn, 2);
    EXPECT_EQ(q.AgentsAvailable, 1);
    common::TAgentStatusRecord a;
    ASSERT_TRUE(common::DecodeAgentStatusRecord(std::string_view(s).substr(36), a));
    EXPECT_EQ(a.DeviceState, 2);  // 14 is sent as 2
    // The entry keeps the phone's untranslated state 14; the 2 exists just in the record.
    EXPECT_EQ(handling->Current_Device_Status, 14);

    sent.clear();
    f.Broadcasts.BroadcastFullWallboard();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, Wallboard);
    common::TWallboardQueueRecord w;
    // With no begin marker the first queue record starts at byte 0. It takes 64 bytes, which is
    // where the agent's record is read below.
    ASSERT_TRUE(common::DecodeWallboardQueueRecord(sent[0].second, w));
    EXPECT_EQ(w.CurrentLongestWait, 42);
    EXPECT_EQ(w.AverageWait, 2);
    common::THandlingRecord h;
    ASSERT_TRUE(common::DecodeHandlingRecord(std::string_view(sent[0].second).substr(64), h));
    EXPECT_EQ(h.AgentReference, "AGT000001");
    EXPECT_EQ(h.DeviceState, 2);
}

TEST_F(TStatistics, FullStatisticsInTheirOrderWithEachKindsFigures)
{
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    TICDQueue* queue = f.Routing.Queue("QUE000001");
    // The device class makes the phone count as an agent device in the system's own record, apart
    // from its membership of the queue.
    f.Routing.Agent(queue, "2001", 1, f.Routing.Clock.Now())->DeviceClass = dcAgent;
    TRealtimeDeliveryItem* icd = QueueEntry(queue);
    icd->Counters.Calls_Breached_SLA = 7;
    icd->Counters.Average_Abandon_Wait_Total = 1;
    icd->Counters.Average_Abandon_Wait_Time = 9;
    // Built with the same rcdICDQueue as the ICD entry; what sets it apart is its place in list 2
    // and that it has no Queue.
    auto voice = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
    voice->Reference = "QUE000009";
    voice->Counters.Average_Wait_Total = 1;
    voice->Counters.Average_Wait_Time = 5;
    // The connect average and the breaches are filled in to show that they are not sent for a
    // voice queue: their places must hold 0, not 8 and 3.
    voice->Counters.Average_Connect_Total = 1;
    voice->Counters.Average_Connect_Time = 8;
    voice->Counters.Calls_Breached_SLA = 3;
    rt.DeliveryLists[2]->Add(std::move(voice));

    f.Broadcasts.BroadcastFullStatistics();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, Supervisor);
    const std::string_view s = sent[0].second;
    std::vector<int> types;
    std::vector<common::TDeliveryRecord> deliveries;
    // Length of each record type expected in the stream, by which the loop steps from one record
    // to the next.
    const std::map<int, size_t> sizes = {{80, 8}, {81, 8}, {85, 172}, {91, 36}};
    for (size_t at = 0; at < s.size();) {
        const int type = common::GetUInt16(s, at);
        types.push_back(type);
        if (type == 85) {
            common::TDeliveryRecord d;
            EXPECT_TRUE(common::DecodeDeliveryRecord(s.substr(at), d));
            deliveries.push_back(d);
        }
        // An unknown type has no length, so the walk can't go on and the test stops here, naming
        // the type.
        ASSERT_TRUE(sizes.count(type)) << type;
        at += sizes.at(type);
    }
    // Begin, the system, the ICD queue's agent and entry, the voice queue, end.
    EXPECT_EQ(types, (std::vector<int>{80, 85, 91, 85, 85, 81}));
    // Stops the test before the entries are reached by index: 0 is the system, 1 the ICD queue and
    // 2 the voice queue, in the order of the stream.
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[0].AgentsLoggedIn, 1);  // the one agent device of the router
    EXPECT_EQ(deliveries[1].Values[19], 7);      // breached: ICD queues only
    EXPECT_EQ(deliveries[1].Values[9], 9);       // the average abandon wait
    EXPECT_EQ(deliveries[2].AgentsLoggedIn, 1);  // a voice queue shows 1 and 1
    EXPECT_EQ(deliveries[2].AgentsAvailable, 1);
    EXPECT_EQ(deliveries[2].Values[8], 5);       // its average wait ...
    EXPECT_EQ(deliveries[2].Values[13], 0);      // ... and no other average
    EXPECT_EQ(deliveries[2].Values[19], 0);
}

TEST_F(TStatistics, SummaryRowsOfTheQueuesAgentsAndTheVoicePortsReachTheLoggingDatabase)
{
    TICDDatabases& db = *f.Main.Thread.Databases;
    // The folder and the journal have to be ready before the refresh, because its rows go there
    // first and not straight into the logging database.
    ASSERT_TRUE(db.PrepareUpdatesFolder());
    ASSERT_EQ(db.PrepareUpdateJournal([] { return true; }), 0);
    TICDQueue* queue = f.Routing.Queue("QUE000001");
    f.Routing.Agent(queue, "2001", 1, f.Routing.Clock.Now());
    TRealtimeDeliveryItem* entry = QueueEntry(queue);
    TDeviceQueueItem* port = f.Routing.Device("7100");
    port->DeviceClass = dcVoice;
    // These two figures are expected again as Count1 and Count2 of the port's row, "7100|3|95".
    port->PortUseCount = 3;
    port->PortBusySeconds = 95;
    f.Main.Thread.StaticDetails->CfgDetails->Stats_Summary_002 = false;

    f.Broadcasts.SummaryRefresh();
    // The refresh takes the figures into the row and then starts them at zero, so the next summary
    // doesn't count the same use twice.
    EXPECT_EQ(port->PortUseCount, 0);  // counted afresh
    EXPECT_EQ(port->PortBusySeconds, 0);
    // One pass of the update thread, run here on the test's own thread, carries the journalled
    // rows into the database. The queries below depend on it.
    TUpdateThread replay(db, false, false);
    replay.Pass();
    common::TSQLDatabaseConnectionItem& logging = *db.DynamicConnection.load();
    // The row carries the entry as recounted for it: one agent logged in.
    EXPECT_EQ(entry->Counters.Agents_LoggedIn, 1);
    EXPECT_EQ(TServerDatabases::Rows(logging, "select Reference, Count1, Count2 from Stats_Summary_001"),
              std::vector<std::string>{"QUE000001|1|" + std::to_string(entry->Counters.Agents_Available)});
    EXPECT_EQ(TServerDatabases::Rows(logging, "select Name, Count1, Count2 from Stats_Summary_002"),
              std::vector<std::string>{"7100|3|95"});
}

TEST_F(TStatistics, ConsoleAndServiceQueuesCountTheirOperatorsWithOneAgentRecordEach)
{
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    // The casts rely on the queue type asked for: a queue of type qtConsole is a TConsoleQueue,
    // and one of type qtService a TServiceQueue.
    auto* console = static_cast<TConsoleQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000003", qtConsole));
    auto* service = static_cast<TServiceQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000005", qtService));
    // The skill level is sent as the priority, 4. The operators without one show 999999 in their
    // records.
    f.Operator(console->Operators, "3001", true)->SkillLevel = 4;
    f.Operator(console->Operators, "3002", false);  // logged in, not enabled here
    TQueueAgentDeviceNode* taker = f.Operator(service->Operators, "3003", true);
    // The agent reference comes from the client logged on at the device. The console operators
    // have no such client, so their records leave the reference empty.
    taker->Device->LogonClient = f.Client(ctOperator);
    taker->Device->LogonClient->Agent = f.Agent("AGT000003", "Carol");
    using TEntry = std::pair<int, TBaseQueue*>;
    // Console queues belong in delivery list 4 and service queues in list 5.
    for (auto [list, queue] : {TEntry{4, console}, TEntry{5, service}}) {
        auto item = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
        item->Reference = queue->QueueRef;
        item->Queue = queue;
        item->Counters.Agents_LoggedIn = 99;  // stale figures are recounted
        rt.DeliveryLists[static_cast<size_t>(list)]->Add(std::move(item));
    }

    f.Broadcasts.BroadcastFullStatistics();
    ASSERT_EQ(sent.size(), 1u);
    const std::string_view s = sent[0].second;
    std::vector<std::string> records;
    const std::map<int, size_t> sizes = {{80, 8}, {81, 8}, {85, 172}, {91, 36}};
    for (size_t at = 0; at < s.size();) {
        const int type = common::GetUInt16(s, at);
        ASSERT_TRUE(sizes.count(type)) << type;
        const std::string_view r = s.substr(at, sizes.at(type));
        if (type == 91) {
            // queue, agent, enabled flag, priority
            records.push_back("91:" + std::string(r.data() + 8) + ":" + std::string(r.data() + 18) + ":" +
                              std::to_string(static_cast<uint8_t>(r[28])) + ":" +
                              std::to_string(common::GetUInt32(r, 32)));
        } else if (type == 85) {
            common::TDeliveryRecord d;
            EXPECT_TRUE(common::DecodeDeliveryRecord(r, d));
            // The system's record has no reference and reads "85::0/0", so these operators are not
            // counted as agent devices there. The console queue, with two operators of whom one is
            // enabled, reads "85:QUE000003:2/1".
            records.push_back("85:" + d.Reference + ":" + std::to_string(d.AgentsLoggedIn) + "/" +
                              std::to_string(d.AgentsAvailable));
        } else {
            records.push_back(std::to_string(type));
        }
        at += sizes.at(type);
    }
    // Each queue's operators before its delivery record; only the enabled,
    // ready ones count as available.
    EXPECT_EQ(records, (std::vector<std::string>{"80", "85::0/0", "91:QUE000003::1:4", "91:QUE000003::0:999999",
                                                 "85:QUE000003:2/1", "91:QUE000005:AGT000003:1:999999",
                                                 "85:QUE000005:1/1", "81"}));
}

TEST_F(TStatistics, AnApplicationQueueHasOneAgentWhileItsApplicationIsUpAndLoggedIn)
{
    auto* queue = static_cast<TApplicationQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000004", qtApplication));
    auto item = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
    item->Reference = queue->QueueRef;
    item->Queue = queue;
    TRealtimeDeliveryItem* entry = f.Main.Thread.RealtimeDetails->DeliveryLists[3]->Add(std::move(item));
    // The application queue's record in the full statistics stream.
    auto figures = [&] {
        // Emptying sent first makes the stream at position 0 the one of this call, so the helper
        // can be used once per case.
        sent.clear();
        f.Broadcasts.BroadcastFullStatistics();
        const std::string_view s = sent.at(0).second;
        for (size_t at = 0; at + 8 <= s.size();) {
            const int type = common::GetUInt16(s, at);
            // Only delivery records and markers are told apart here: 172 bytes for type 85, and 8
            // for the rest.
            const size_t size = type == 85 ? 172 : 8;
            common::TDeliveryRecord d;
            if (type == 85 && common::DecodeDeliveryRecord(s.substr(at, size), d) && d.Reference == "QUE000004")
                return std::to_string(d.AgentsLoggedIn) + "/" + std::to_string(d.AgentsAvailable);
            at += size;
        }
        // Equals none of the expected figures, so a stream without the queue's record fails the
        // case instead of passing as "0/0".
        return std::string("none");
    };
    // One state of the application's connection and the figures it should give. Without an
    // application the next two fields are not used.
    struct TCase {
        bool HasApplication;
        bool Connected;
        TICDClientLoginState State;
        const char* Figures;
    };
    for (const TCase& c : {TCase{false, true, clfLoggedIn, "0/0"}, TCase{true, true, clfLoggedIn, "1/1"},
                           TCase{true, false, clfLoggedIn, "0/0"}, TCase{true, true, clfLoggedOutTidyUp, "0/0"},
                           TCase{true, true, clfLoggedOut, "0/0"}}) {
        // The three conditions must hold together for "1/1": a connection is set, it is up, and it
        // is logged in. The other cases each lack one of them.
        queue->ApplicationConnection = c.HasApplication ? f.Client(ctOther, c.State, c.Connected) : nullptr;
        // Put back before each case, so the expected figures can come just from a recount and not
        // from the case before.
        entry->Counters.Agents_LoggedIn = entry->Counters.Agents_Available = 7;  // stale
        EXPECT_EQ(figures(), c.Figures) << c.HasApplication << c.Connected << int(c.State);
    }
    // Leaves the queue without a pointer to the last case's client when the fixture is taken down.
    queue->ApplicationConnection = nullptr;
}

// The steps and checks are in the shared scenario, which takes the kind of database as its
// argument; here it plays against SQLite.
TEST(SummaryRefresh, QueueAgentsAndVoiceRequestRowsReachTheLoggingDatabase) { PlaySummaryRefresh(TDbKind::SQLite); }

}  // namespace
}  // namespace server::testing
