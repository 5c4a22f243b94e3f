// The handlers one by one: history times and service levels, completion
// rows, agent status, CT server status, client responses, and the statistics
// read while the routing thread counts.
#include <algorithm>
#include <atomic>
#include <thread>

#include "NotificationFixture.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "common/protocol/QueueRecords.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server::testing {
namespace {

using common::TDateTime;

// Each case drives one call header from DBCallUpdateCreate through the start time setters to
// DBCallUpdateFinish, which turns the stored times into whole seconds. Every time is rounded by
// itself first and the rounded values are then subtracted, so a phase can differ by a second from
// its exact length.
TEST(CallHistoryTimes, AreWholeSecondsRoundedBeforeTheyAreSubtracted)
{
    struct TCase {
        const char* Name;
        int AlertMs, ConnectMs, EndMs;  // milliseconds after 10:00:00; -1: never
        int Alerting, Connected;
    };
    // In the first case 200 ms and 400 ms both round to 0, which would make the alerting time 0. A
    // call that did alert and connect is still expected to show 1 second of alerting, and the
    // connected time stays 9 - 0 = 9.
    for (const TCase& c : {TCase{"AlertingAndConnectedInOneSecond", 200, 400, 9000, 1, 9},
                           TCase{"NeverConnected", 0, -1, 7000, 7, 0},
                           // 0.6 s and 5.4 s round to 1 and 5 first: 4, where 4.8 would round to 5.
                           TCase{"RoundedFirst", 600, 5400, 10000, 4, 5}}) {
        SCOPED_TRACE(c.Name);
        TNotificationFixture f;
        TICDCallHeaderLog* h = f.Notifications->DBCallUpdateCreate(f.Info.get(), f.At(0, c.AlertMs));
        h->SetAlertingStartTime(f.At(0, c.AlertMs));
        // With -1 the setter is not called at all, so the header keeps its unset connect time. The
        // whole span up to the end then counts as alerting: 7 - 0 = 7, with 0 connected.
        if (c.ConnectMs >= 0) h->SetConnectedStartTime(f.At(0, c.ConnectMs));
        f.Notifications->DBCallUpdateFinish(h, f.At(0, c.EndMs));
        EXPECT_EQ(h->Alerting_Time, c.Alerting);
        EXPECT_EQ(h->Connected_Time, c.Connected);
        // The duration is the sum of the two rounded phases and not the end minus the start. The
        // first case gives 1 + 9 = 10, although the call lasted only 8.8 seconds.
        EXPECT_EQ(h->Call_Duration, c.Alerting + c.Connected);
    }
}

// The call is finished without ever having been routed to a queue, so there is no queue to copy a
// reference from. The header must still be written, with an empty string in the delivery queue
// column.
TEST(CallHistoryTimes, ADeliveryQueueNeverSetTakesTheArrivalQueueOrIsWrittenEmpty)
{
    TNotificationFixture f;
    TICDCallHeaderLog* h = f.Notifications->DBCallUpdateCreate(f.Info.get(), f.At(0));
    f.Notifications->DBCallUpdateFinish(h, f.At(5));
    EXPECT_EQ(h->Delivery_Queue_Unique_Ref, "");
    EXPECT_TRUE(h->Columns.HasItems());
    // The header is written through the update journal, so the row can be read only after Replay
    // has applied the journal to the logging database.
    f.Db->PCILUpdate(nullptr, *h);
    f.Replay();
    // The first column is the result of the null test: 0 means that an empty string was stored. A
    // column left out of the statement, and so null, would give 1 here.
    EXPECT_EQ(f.Rows("select Delivery_Queue_Unique_Ref is null, Delivery_Queue_Unique_Ref from Call_Details_001"),
              std::vector<std::string>{"0|"});
}

// Calls ServiceLevel directly on a bare counter record, without events. The third argument is the
// absolute answer time and the fourth the relative one, and each has its own set of counts and
// percentages. A percentage is the calls answered in time, divided by the target share of
// Answered_Calls.
TEST(ServiceLevel, FirstAnswerWithinGOS1IsAHundredPercentAndGOS2IsCapped)
{
    TICDQueueDetails q;
    // The SLA time is below the GOS1 time here, so an answer after 15 seconds breaches the SLA and
    // still lies within GOS1.
    q.SLA_AGR_ANS_Time = 10;
    q.GOS1_AGR_ANS_Time = 20;
    q.GOS2_AGR_ANS_Time = 40;
    q.GOS1_AGR_Percent_Calls = 100;
    q.GOS2_AGR_Percent_Calls = 50;
    TRealtimeDeliveryItem r(rcdICDQueue, 0);
    r.Counters.Answered_Calls = 1;  // counted before the percentages
    TRouterNotifications::ServiceLevel(r, q, 15, 15);
    EXPECT_EQ(r.Counters.Calls_Breached_SLA, 1);
    // The target is 100 percent of 1 answered call, and 1 call was in time: 1 / 1 gives 100.
    EXPECT_EQ(r.Counters.Abs_Calls_Ans_GOS1_Percent, 100);
    EXPECT_EQ(r.Counters.Rel_Calls_Ans_GOS1_Percent, 100);
    EXPECT_EQ(r.Counters.Abs_Calls_Ans_GOS2_Percent, 100);  // 1 of a target of 0.5 calls: 200, held at 100
    // Set by hand, because ServiceLevel reads this count and leaves the counting to its caller.
    // With 3 answered calls the GOS2 target becomes 50 percent of 3, or 1.5 calls.
    r.Counters.Answered_Calls = 3;
    TRouterNotifications::ServiceLevel(r, q, 30, 50);  // within GOS2 absolutely, not relatively
    // 30 and 50 seconds are both past the GOS1 limit of 20, so the GOS1 count stays at 1: 1 / 3 is
    // 33.3, rounded to 33.
    EXPECT_EQ(r.Counters.Abs_Calls_Ans_GOS1_Percent, 33);
    // The first call, answered within GOS1, counts for GOS2 as well. The absolute count is
    // therefore 2, while the relative count stays at 1 because 50 is past 40.
    EXPECT_EQ(r.Counters.Abs_Calls_Ans_GOS2, 2);
    EXPECT_EQ(r.Counters.Rel_Calls_Ans_GOS2, 1);
    EXPECT_EQ(r.Counters.Abs_Calls_Ans_GOS2_Percent, 100);  // 2 / 1.5
    // 1 / 1.5 is 66.7, which rounds up to 67, so the percentages are rounded and not cut off.
    EXPECT_EQ(r.Counters.Rel_Calls_Ans_GOS2_Percent, 67);
}

// Takes the same calculation through the router events, with the limits set by the fixture. The
// answered call must already be counted when the percentages are worked out, or the first call of
// a queue would be measured against a target of no calls.
TEST(ServiceLevel, TheFirstAnsweredCallOfAQueueCountsInTheQueueAndTheSystem)
{
    TNotificationFixture f;
    f.Routed(f.Queue, 0);
    f.State(csAlerting, 0);
    f.AgentCall(aceCallDelivered, 3);
    f.AgentCall(aceCallConnected, 25);  // past GOS1 (20), within GOS2 (40), breaches the SLA (30)? no: 25
    const auto q = f.QueueCounters();
    EXPECT_EQ(q.Abs_Calls_Ans_GOS1_Percent, 0);
    // The fixture asks for 80 percent within GOS2, so one call in time is measured against 0.8
    // calls: 125, held at 100.
    EXPECT_EQ(q.Abs_Calls_Ans_GOS2_Percent, 100);
    EXPECT_EQ(q.Calls_Breached_SLA, 0);
    EXPECT_EQ(f.SystemCounters().Abs_Calls_Ans_GOS2, 1);
    EXPECT_EQ(f.Notifications->Header(f.Info.get())->AgentSkillLevel, 9);
}

// --- queue call information and queue status ---

TEST(QCI, AFinishedRecordNamesTheFinishingQueueAndLeavesTheCallsOwn)
{
    TNotificationFixture f;
    // The tapping client gives QCI a receiver. EnumerateCalls is not needed for this path.
    f.QueueDetails.TappingConnections.AddPointer(f.Client);
    f.Routed(f.Queue, 0);
    // The call information now names another queue than the one passed to QCI. The record must
    // take its names from the queue passed in.
    f.Info->CallDestinationUnique = "Q9";  // moved on since
    f.Info->CallDestinationData = "Elsewhere";
    // Drops whatever the routed event sent to the tapping client, so that the count below covers
    // the QCI call alone.
    f.ClearSent();
    f.Notifications->QCI(f.Queue, f.Info.get(), qcnFinished, f.At(5));
    const auto sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Head.Status, 6);
    // A finished record carries the largest 32-bit signed value instead of a waiting time.
    EXPECT_EQ(sent[0].Head.QueuedTime, 2147483647);
    EXPECT_EQ(sent[0].CallQueue, "Q1");
    EXPECT_EQ(sent[0].CallQueueName, "Sales");
    // The names of the finishing queue may appear in the record only. If they were left in the
    // call information, later events would report the call at a queue it has already left.
    EXPECT_EQ(f.Info->CallDestinationUnique, "Q9");
    EXPECT_EQ(f.Info->CallDestinationData, "Elsewhere");
}

TEST(QCI, GoesToTheQueuesDevicesOnlyWithEnumerateCallsAndNowhereForAHoldingQueue)
{
    TNotificationFixture f;
    f.Routed(f.Queue, 0);
    f.Routing.Agent(f.Queue, "2001", 1, f.At(0));
    // The queue's agent node needs a client connection, since that is where the record for the
    // device is sent.
    f.Queue->Agents.FirstNode()->Client = f.Client;
    f.ClearSent();
    // The agent is a possible receiver already at this point, so the empty result shows that the
    // flag alone holds the record back. The same call with the flag set sends one record.
    f.Notifications->QCI(f.Queue, f.Info.get(), qcnQueued, f.At(7));
    EXPECT_TRUE(f.Sent().empty());  // no tappers, no enumeration
    f.Queue->EnumerateCalls = true;
    f.Notifications->QCI(f.Queue, f.Info.get(), qcnQueued, f.At(7));
    const auto sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Kind, "stream");
    EXPECT_EQ(sent[0].Client, f.Client);
    EXPECT_EQ(sent[0].Head.Status, 8);
    EXPECT_EQ(sent[0].Head.DataValue, 7);  // seconds since the call entered the queue
    f.ClearSent();
    TBaseQueue* holding = f.PlainQueue("HOLD", qtHolding, 0);
    // Enumeration is switched on here too, so the flag cannot be what keeps this queue silent.
    holding->EnumerateCalls = true;
    f.Notifications->QCI(holding, f.Info.get(), qcnQueued, f.At(7));
    EXPECT_TRUE(f.Sent().empty());
}

TEST(QCI, AQueuedCallOfAConsoleOrServiceQueueReachesItsOperators)
{
    for (const TQueueType type : {qtConsole, qtService}) {
        SCOPED_TRACE(type == qtConsole ? "console queue" : "service queue");
        TNotificationFixture f;
        TBaseQueue* queue = nullptr;
        TQueueAgentDeviceNode* node = nullptr;
        {
            // The queue and its operator list are set up under the routing lock. The block ends
            // before QCI is called, so the lock is free by then.
            std::scoped_lock guard(f.Routing.Thread().RoutingLock());
            queue = f.Routing.Env->QueueList().GetQueue("QUE000102", type);
            ASSERT_NE(queue, nullptr);
            // The operator list belongs to the derived classes, so the cast has to match the type
            // that was passed to GetQueue.
            TQueueConsoleDeviceList& operators = type == qtConsole ? static_cast<TConsoleQueue*>(queue)->Operators
                                                                   : static_cast<TServiceQueue*>(queue)->Operators;
            node = operators.AddAgent("2001");
        }
        node->Client = f.Client;
        queue->EnumerateCalls = true;
        f.ClearSent();
        f.Notifications->QCI(queue, f.Info.get(), qcnQueued, f.At(7));
        const auto sent = f.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Kind, "stream");
        EXPECT_EQ(sent[0].Client, f.Client);
        EXPECT_EQ(sent[0].Head.Status, 8);
    }
}

// An operator joins its console queue at logon; the router sends it the
// queue's waiting calls on a later turn. A call queued in between reached it
// at once and must not come again with that list (the console would hold
// two objects of one queue entry); a call it was told of and then told had
// left is listed again, and a later list (a takeover) brings every call.
TEST(QCI, TheWaitingCallsSentAfterAnOperatorJoinedLeaveOutThoseItWasToldOfMeanwhile)
{
    TNotificationFixture f;
    TConsoleQueue* queue = nullptr;
    TQueueAgentDeviceNode* node = nullptr;
    TICDCallItem* before = nullptr;  // waiting before the join: never sent live
    TICDCallItem* queued = nullptr;  // queued after the join
    TICDCallItem* left = nullptr;    // queued after the join, then finished there, waiting again
    {
        std::scoped_lock guard(f.Routing.Thread().RoutingLock());
        queue = static_cast<TConsoleQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000102", qtConsole));
        ASSERT_NE(queue, nullptr);
        queue->EnumerateCalls = true;
        before = f.Routing.Call(1);
        queued = f.Routing.Call(2);
        left = f.Routing.Call(3);
        for (TICDCallItem* c : {before, queued, left}) {
            // All three calls are put into the state of waiting for allocation and entered in the
            // queue directly. No event is raised, so the operator has been told of none of them
            // yet.
            c->RouteProcess = rpAwaitingAllocation;
            queue->Calls.push_back(c);
        }
        // The operator list has its own mutex, taken while the routing lock is held. Client and
        // waiting mark are set before it is released, so the node is never seen half prepared.
        std::scoped_lock list(queue->Operators.Mutex());
        node = queue->Operators.AddAgent(f.Device->Number());
        node->Client = f.Client;
        // From here until the list is sent, the node keeps track of the calls it is told of. Those
        // still queued are left out of the first list.
        node->AwaitWaitingCalls();
    }
    f.Notifications->QCI(queue, queued->InboundInfo.get(), qcnQueued, f.At(7));
    f.Notifications->QCI(queue, left->InboundInfo.get(), qcnQueued, f.At(7));
    f.Notifications->QCI(queue, left->InboundInfo.get(), qcnFinished, f.At(8));
    // Two calls queued and one finished. The node now knows of one waiting call only, the one in
    // queued.
    EXPECT_EQ(f.Codes("stream"), (std::vector<int>{8, 8, 6}));

    // Asks for the waiting calls and runs one routing pass, because the request is answered on
    // that pass and not within GetQueuedCalls. The list arrives as "info" records, which sets it
    // apart from the live "stream" records.
    const auto listed = [&] {
        f.ClearSent();
        f.Routing.Env->GetQueuedCalls(f.Device, queue);
        f.Routing.Pass();
        std::vector<int32_t> calls;
        for (const TSentRecord& r : f.Sent()) {
            EXPECT_EQ(r.Kind, "info");
            EXPECT_EQ(r.Client, f.Client);
            EXPECT_EQ(r.Head.Status, 8);
            calls.push_back(r.CallIdentifier);
        }
        return calls;
    };
    const int32_t b = before->InboundInfo->CallIdentifier, q = queued->InboundInfo->CallIdentifier,
                  l = left->InboundInfo->CallIdentifier;
    // The first list leaves out q, which was sent live. It holds b, which was never sent, and l,
    // whose finish cancelled the earlier notice.
    EXPECT_EQ(listed(), (std::vector<int32_t>{b, l}));
    // The first list used up the record of live calls, so the second brings all three, in the
    // order of the queue.
    EXPECT_EQ(listed(), (std::vector<int32_t>{b, q, l}));
    // Once listed, a call queued reaches the operator as before.
    f.ClearSent();
    f.Notifications->QCI(queue, queued->InboundInfo.get(), qcnQueued, f.At(9));
    EXPECT_EQ(f.Codes("stream"), (std::vector<int>{8}));
    {
        std::scoped_lock guard(f.Routing.Thread().RoutingLock());
        // The test entered these calls by hand, so it also takes them out before the fixture is
        // torn down, again under the routing lock.
        queue->Calls.clear();
    }
}

TEST(RQSSNE, ReachesOnlyLoggedInAgentsAndOperators)
{
    TNotificationFixture f;
    TICDClientConnList& list = *f.Realtime->ClientConnections;
    auto add = [&](uint16_t type, TICDClientLoginState state) {
        auto c = std::make_unique<TICDClientConn>(nullptr);
        c->ClientType = type;
        c->LoginState = state;
        c->Connected = true;
        // The list takes ownership. The returned pointer stays usable for the comparison until
        // ClearAll at the end of the test.
        return list.Add(std::move(c));
    };
    TICDClientConn* agent = add(0, clfLoggedIn);
    TICDClientConn* operatorConsole = add(4, clfLoggedIn);
    add(1, clfLoggedIn);   // supervisor
    add(2, clfLoggedIn);   // wallboard
    add(0, clfLoggedOut);  // an agent not logged in
    common::FireEvent(f.Routing.Env->OnQueueStatusEvent, &f.QueueDetails);
    std::vector<TICDClientConn*> reached;
    for (const TSentRecord& r : f.Sent()) {
        EXPECT_EQ(r.Kind, "client");
        // The queue status record has a fixed length of 140 bytes.
        EXPECT_EQ(r.Text.size(), 140u);
        reached.push_back(r.Client);
    }
    // Both sides are sorted by address, so the order in which the clients are served does not
    // matter. A client reached twice would still fail the comparison.
    std::sort(reached.begin(), reached.end());
    std::vector<TICDClientConn*> expected{agent, operatorConsole};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reached, expected);
    list.ClearAll();
}

// A queue's service state reaches its realtime record before the queue
// record goes out, so the record reports it.
TEST(RQSSNE, TheQueueRecordReportsTheServiceStateJustSet)
{
    TNotificationFixture f;
    f.Server.RealtimeDetails = f.Realtime;  // as the client sessions set it
    // The fixture ties the statistics item to the queue by pointer only. Here it is also given the
    // queue's reference.
    f.QueueStats->Reference = "Q1";
    auto c = std::make_unique<TICDClientConn>(nullptr);
    c->ClientType = 4;
    c->LoginState = clfLoggedIn;
    c->Connected = true;
    f.Realtime->ClientConnections->Add(std::move(c));
    auto* queue = static_cast<TICDQueue*>(f.Queue);
    TRouteDestination closed;
    closed.Kind = rdtDevice;
    closed.SetDestination("4000");
    struct TCase {
        bool OutOfHours;
        int32_t Indicator, RedirectionType;
        const char* Destination;
    };
    // The order matters, as both cases run on the same queue: opening it again must undo the
    // indicator, the redirection type and the destination "4000" left by the first case.
    for (const TCase& k : {TCase{true, 2, 2, "4000"}, TCase{false, 1, 1, ""}}) {
        SCOPED_TRACE(k.OutOfHours ? "out of hours" : "open");
        f.ClearSent();
        queue->SetOutOfHours(k.OutOfHours, k.OutOfHours ? closed : TRouteDestination());
        TQueueServiceStatus status;
        queue->UpdateServiceStatus(status);
        const std::vector<TSentRecord> sent = f.Sent();
        ASSERT_EQ(sent.size(), 1u);
        common::TQueueRecord record;
        ASSERT_TRUE(common::DecodeQueueRecord(sent[0].Text, record));
        // The service indicator is held in the low byte of the state word, so the other bits are
        // masked off before comparing.
        EXPECT_EQ(record.StateWord & 0xFF, static_cast<uint32_t>(k.Indicator));
        f.Read([&] {
            EXPECT_EQ(f.QueueStats->Service_Ind, k.Indicator);
            EXPECT_EQ(f.QueueStats->OOS_Redirection_Type, k.RedirectionType);
            EXPECT_EQ(f.QueueStats->OOS_Redirection_Dest, k.Destination);
            // Read stores the result of the function it is given, so the lambda must return some
            // value. The 0 itself is not used.
            return 0;
        });
    }
    f.Realtime->ClientConnections->ClearAll();
}

// --- completion ---

TEST(CompletionNE, UserDefinedStatementsAreJournaledEvenWithHistoryOff)
{
    TNotificationFixture f;
    // This switches the call history off. The statements of a user defined completion come ready
    // made with the request and must reach the journal all the same.
    f.Main.Thread.DatabaseUpdates = false;
    TCompletionEventRequest request;
    auto row = std::make_unique<TICDCallCompletionDetailsUpdates>();
    row->UpdateType = dbInsert;
    row->RecordNo = 900;
    row->Call = "C-USER";
    row->Group_ID = 1;
    request.Updates->AddUpdate(std::move(row));
    // The request travels as an untyped pointer, and the completion type tells the handler how to
    // read it. The cast to void* gives the argument the type the event declares.
    common::FireEvent(f.Routing.Env->OnCompletionEvent, static_cast<int32_t>(cctUserDefined), 0, &f.Membership,
                      static_cast<void*>(&request));
    EXPECT_EQ(request.Updates, nullptr);  // taken over
    f.Replay();
    EXPECT_EQ(f.Rows("select RecordNo, Call from Call_Details_004"), std::vector<std::string>{"900|C-USER"});
}

TEST(CompletionNE, WritesARowPerRequiredGroupAndNoneWithoutAGroup)
{
    TNotificationFixture f;
    f.Routed(f.Queue, 0);
    // The device gets its own copy of the call information, and the completion rows are expected
    // to carry that call's application ID.
    f.Device->CallInformation->CopyFrom(*f.Info);
    auto complete = [&](int32_t type) {
        common::FireEvent(f.Routing.Env->OnCompletionEvent, type, 0, &f.Membership, static_cast<void*>(nullptr));
    };
    complete(cctExpired);  // no group required: no rows
    // Groups 1 and 3 are required and group 2 is left unset. The rows must keep the numbers 1 and
    // 3 and not be counted through as 1 and 2.
    f.QueueDetails.Completion_Required_1 = "Y";
    f.QueueDetails.Completion_Group_1 = "CGR000001";
    f.QueueDetails.Completion_Required_3 = "Y";
    f.QueueDetails.Completion_Group_3 = "CGR000003";
    f.QueueDetails.Completion_Level = 2;
    complete(cctLoggedOut);
    f.Replay();
    // The journal is replayed after both events, so exactly two rows also prove that the expired
    // completion wrote none.
    EXPECT_EQ(f.Rows("select Call, Group_ID, Group_Unique_Ref, Reason_Unique_Ref, Queue_Unique_Ref, "
                     "Queue_Completion_Level, Completion_Level from Call_Details_004 order by RecordNo"),
              (std::vector<std::string>{f.Info->CallApplicationID + "|1|CGR000001|RSN000172|Q1|2|0",
                                        f.Info->CallApplicationID + "|3|CGR000003|RSN000172|Q1|2|0"}));
}

// --- agent status ---

TEST(RANE, ASecondReadySendsTheStateRecordsButNoRowAndNoColleaguePost)
{
    TNotificationFixture f;
    f.Agent.TappingConnections.AddPointer(f.Client);
    f.Device->NotReadyType = 4;
    f.Device->NotReadyReason = "RSN000200";
    // The router names the device before it raises the event.
    f.Routing.Env->LastStatusDevice = f.Device;
    auto status = [&](int32_t state, int seconds) {
        common::FireEvent(f.Routing.Env->OnAgentStatusEvent, f.Routing.Env.get(), static_cast<int32_t>(aetICD), state,
                          f.Device, f.At(seconds));
    };
    status(aeNotReady, 0);
    status(aeReady, 40);
    status(aeReady, 50);
    std::vector<std::string> kinds;
    for (const TSentRecord& r : f.Sent()) kinds.push_back(r.Kind + ":" + std::to_string(r.Value));
    // Each event sends a tapper record of type 14 and a state. Only the change from not ready to
    // ready adds the colleague post; the repeated ready at 50 seconds does not.
    EXPECT_EQ(kinds, (std::vector<std::string>{"tappers:14", "state:0", "tappers:14", "state:2", "colleague:1",
                                              "tappers:14", "state:2"}));
    // Not ready lasted from 0 to 40 seconds. The 10 seconds between the two ready events are not
    // added to the inactive time.
    EXPECT_EQ(f.AgentCounters().Agent_Not_Ready_Time, 40);
    EXPECT_EQ(f.AgentCounters().No_Activity_Time, 0);
    f.Replay();
    // Three events leave two rows. The duration is stored in milliseconds, 40000, where the
    // realtime counter holds 40 seconds.
    EXPECT_EQ(f.Rows("select Agent_Event, Reason_Unique_Ref, Extension, Duration from Agent_Details_001 order by RecordNo"),
              (std::vector<std::string>{"ANRDY|RSN000200|2001|40000", "ARDY||2001|0"}));
}

// The event itself is an ordinary not ready. It is the login state of the client that makes the
// handler reset the device's DDI status and post the logout for the main thread.
TEST(RANE, ALogoutTidyUpPostsTheRouterLogoutEvent)
{
    TNotificationFixture f;
    f.Client->LoginState = clfLoggedOutTidyUp;
    f.Device->AgentDDIStatus.store(2);
    common::FireEvent(f.Routing.Env->OnAgentStatusEvent, f.Routing.Env.get(), static_cast<int32_t>(aetICD),
                      static_cast<int32_t>(aeNotReady), f.Device, f.At(0));
    EXPECT_EQ(f.Device->AgentDDIStatus.load(), 0);
    // Asserted and not just expected, because the next line takes item 0.
    ASSERT_EQ(f.Main.Thread.RuntimeEvents().Count(), 1);
    const TRuntimeTimerEventItem* e = f.Main.Thread.RuntimeEvents().Items(0);
    EXPECT_EQ(e->EventType, rteRouter);
    EXPECT_EQ(e->SubType, retLogout);
    EXPECT_EQ(e->EventObject, f.Client);
}

// --- CT server status ---

TEST(CTServerStatusNE, KeepsTheFirstFailureAndBroadcastsUnlessTheLogonFailed)
{
    TNotificationFixture f;
    // Without automatic restart a failure is only recorded and reported, so the thread must still
    // be running after all three events.
    f.Main.Cfg().AutomaticServerRestart = false;
    common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, false, 2);
    common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, false, 1);
    common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, true, 0);
    EXPECT_EQ(f.Main.Thread.StopReason.load(), 2);
    EXPECT_FALSE(f.Main.Thread.Terminated());
    std::vector<int> statuses;
    for (const TSentRecord& r : f.Sent()) {
        EXPECT_EQ(r.Text, "CTI");
        statuses.push_back(r.Value);
    }
    // The failure of kind 2 is broadcast as 0 and the recovery as 1. Kind 1, the failed logon,
    // sends nothing. StopReason keeps the 2 of the first event through both later ones.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
}

// A logon failure names the driver; a link given up for want of a usable
// gateway device names the devices.
TEST(CTServerStatusNE, TheReportNamesWhyTheLinkWasGivenUp)
{
    for (const bool noGateway : {false, true}) {
        TNotificationFixture f;
        f.Main.Cfg().AutomaticServerRestart = true;
        // The event has the same arguments in both rounds, so this flag alone decides which report
        // is written.
        f.Routing.Env->NoGatewayOrPrequeueMonitored = noGateway;
        common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, true, 1);
        const auto entries = f.Main.Thread.ReportEntries();
        ASSERT_EQ(entries.size(), 1u);
        if (noGateway) {
            EXPECT_EQ(entries[0].Code, "ERR0042");
            EXPECT_EQ(entries[0].Description, "No Gateway or Prequeue devices monitored.");
            EXPECT_EQ(entries[0].Label1, "");
        } else {
            EXPECT_EQ(entries[0].Code, "ERR0001");
            EXPECT_EQ(entries[0].Description, "Unable to log onto CT driver.");
            EXPECT_EQ(entries[0].Value1, "Unable to register with CT driver.");
        }
    }
}

TEST(CTServerStatusNE, WithRestartTheThreadEndsAndTheReportIsWrittenOnce)
{
    TNotificationFixture f;
    f.Main.Cfg().AutomaticServerRestart = true;
    // The flag lives outside the fixture, so the test sets it itself. Ending the thread must clear
    // it.
    SetInitialisationReportFlag(true);
    common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, false, 1);
    EXPECT_TRUE(f.Main.Thread.Terminated());
    EXPECT_TRUE(f.Routing.Env->ShutdownUnderWay.load());
    EXPECT_FALSE(InitialisationReportFlag());
    const auto entries = f.Main.Thread.ReportEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Code, "ERR0001");
    EXPECT_TRUE(f.Sent().empty());  // kind 1 broadcasts nothing
    common::FireEvent(f.Routing.Env->OnCTServerStatusEvent, false, 2);  // terminated: nothing more
    EXPECT_EQ(f.Main.Thread.ReportEntries().size(), 1u);
}

// --- client responses ---

TEST(ClientResponseNE, AnswersByResultAndAlwaysReleasesTheConnectionsUse)
{
    struct TCase {
        int32_t Result;
        const char* Data;
        bool Connected;
        const char* Kind;  // nullptr: nothing sent
    };
    // Result -1 is a success: it is confirmed, or answered with the data if there are any. Any
    // other result here, 50, is sent as a failure. A connection that has gone gets no answer.
    for (const TCase& c : {TCase{-1, nullptr, true, "confirm"}, TCase{-1, "T1", true, "data"},
                           TCase{50, nullptr, true, "fail"}, TCase{-1, nullptr, false, nullptr}}) {
        TNotificationFixture f;
        f.Client->Connected = c.Connected;
        // Stands for the use that is held while a response is under way. The handler must give it
        // back on every path, also when it sends nothing, which the use count of 0 at the end of
        // each round checks.
        f.Client->AddRef();
        const std::string data = c.Data ? c.Data : "";
        // No data is passed as a null pointer and not as an empty string, since the pointer is
        // what separates a plain confirmation from an answer with data.
        common::FireEvent(f.Routing.Env->OnClientResponseEvent, f.Client, c.Result, 7,
                          c.Data ? &data : static_cast<const std::string*>(nullptr), f.At(0));
        const auto sent = f.Sent();
        if (c.Kind == nullptr) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Kind, c.Kind);
        }
        EXPECT_EQ(f.Client->UseCount(), 0u);
    }
}

// --- the statistics counters against their readers ---

TEST(Statistics, AreCountedUnderTheRealtimeLockWhileABroadcastReadsThem)
{
    TNotificationFixture f;
    f.Main.Thread.DatabaseUpdates = false;  // counting only
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The statistics broadcast's side: reads every counter under the lock.
        int64_t sum = 0;
        while (!done.load()) {
            // Each of the four copies takes the lock for itself, so the counters of one copy
            // belong together while two copies may come from different moments.
            const auto q = f.QueueCounters();
            const auto s = f.SystemCounters();
            const auto a = f.AgentCounters();
            const auto m = f.MembershipCounters();
            sum += q.Answered_Calls + s.Active_Calls + a.ICD_Queue_Inbound_Calls + m.Total_In_Answer_Calls;
        }
        EXPECT_GE(sum, 0);
    });
    for (int call = 0; call < 50; ++call) {
        // The identifiers run from 10 to 59 and so do not meet the fixture's own call, 1. The
        // previous call information is destroyed here, after its call has disconnected and
        // finished.
        f.Info = f.NewCall(call + 10);
        f.Routed(f.Queue, 0);
        f.State(csAlerting, 0);
        f.AgentCall(aceCallDelivered, 1);
        f.AgentCall(aceCallConnected, 2);
        f.State(csDisconnect, 5);
        f.AgentCall(aceCallFinish, 6);
    }
    // Set after the last call, so the reader runs beside the whole count. It must be joined before
    // the fixture goes, since it reads through it.
    done = true;
    reader.join();
    EXPECT_EQ(f.QueueCounters().Answered_Calls, 50);
    EXPECT_EQ(f.AgentCounters().ICD_Queue_Inbound_Calls, 50);
    EXPECT_EQ(f.CallsInProgress(), 0);
}

}  // namespace
}  // namespace server::testing
