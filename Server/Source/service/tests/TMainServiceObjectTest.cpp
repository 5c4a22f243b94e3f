// The service object and its event thread on a fake clock with a fake main
// service thread: start, stop, restart, order, broadcasts, and the requests
// the port answers without a server.
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/VersionInfo.h"

namespace server::testing {
namespace {

using namespace common;

// Drives a service object one queued event at a time, without its event thread running on its own.
// Requests and start or stop calls only queue events, and a later Pass carries out one that is due
// on the fake clock and returns whether it found one. What clients were sent collects until Take
// removes it, so many tests call Take just to clear earlier status records before the step they
// check. The fake server threads made on the way are kept in Threads, where a test can end them or
// set what they report. The last test needs none of this and checks the ordering of the event list
// directly.
class TMainServiceObjectTest : public TServiceFixture {};

TEST_F(TMainServiceObjectTest, ConnectingClientGetsTheStatusAndEveryChangeIsBroadcast)
{
    auto* a = Connect();
    EXPECT_EQ(Statuses(Take(a)), (std::vector<uint16_t>{ssStopped}));
    auto* b = Connect();
    // The second connection is itself broadcast, so the first client receives the stopped status
    // once more although nothing changed.
    EXPECT_EQ(Statuses(Take(a)), (std::vector<uint16_t>{ssStopped}));
    EXPECT_EQ(Statuses(Take(b)), (std::vector<uint16_t>{ssStopped}));

    Send(a, EncodeHeaderOnly(etStartServer, 0, 1));
    ASSERT_TRUE(Pass());
    ASSERT_EQ(Threads.size(), 1u);
    EXPECT_EQ(object_->ServerStatus(), ssRunning);
    // A start sends no reply: only the status records follow.
    EXPECT_EQ(Statuses(Take(a)), (std::vector<uint16_t>{ssStarting, ssRunning}));
    // The client that did not ask for the start gets the same two records as the one that did.
    EXPECT_EQ(Take(b).size(), 2u);

    Send(b, EncodeHeaderOnly(etStopServer, 0, 2));
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Threads[0]->Terminated, 1);
    EXPECT_EQ(object_->MainServiceThread(), nullptr);
    EXPECT_EQ(Statuses(Take(b)), (std::vector<uint16_t>{ssStopping, ssStopped}));
    // A client's stop leaves the service running, and nothing restarts.
    EXPECT_FALSE(object_->EventThread().Terminated());
    // A minute of fake time lets a delayed restart come due, so the empty pass shows that none was
    // queued.
    clock_.AdvanceMs(60000);
    EXPECT_FALSE(Pass());
    EXPECT_EQ(Threads.size(), 1u);
}

TEST_F(TMainServiceObjectTest, AutomaticStartWaitsForItsDueTime)
{
    object_->QueueStartEvent(AddMilliseconds(1500, Now()));
    EXPECT_EQ(object_->NextStartTime(), AddMilliseconds(1500, Now()));
    EXPECT_FALSE(Pass());
    // The due time is inclusive: at 1499 ms the start still waits, and at exactly 1500 ms it is
    // taken.
    clock_.AdvanceMs(1499);
    EXPECT_FALSE(Pass());
    clock_.AdvanceMs(1);
    EXPECT_TRUE(Pass());
    EXPECT_EQ(Threads.size(), 1u);
    // A default TDateTime stands for no start being queued; taking the event resets it.
    EXPECT_EQ(object_->NextStartTime(), TDateTime());
}

TEST_F(TMainServiceObjectTest, StartWhileRunningAndStopWhileStoppedDoNothing)
{
    auto* c = Connect();
    // Even with no server, a stop leaves the next server to report its
    // initialisation.
    SetInitialisationReportFlag(false);
    Send(c, EncodeHeaderOnly(etStopServer, 0, 1));
    EXPECT_TRUE(Pass());
    EXPECT_TRUE(InitialisationReportFlag());
    Send(c, EncodeHeaderOnly(etStartServer, 0, 2));
    EXPECT_TRUE(Pass());
    Send(c, EncodeHeaderOnly(etStartServer, 0, 3));
    // Clears the records of the first start before the second start is handled, so the empty Take
    // below speaks for the redundant request alone.
    Take(c);
    EXPECT_TRUE(Pass());
    EXPECT_EQ(Threads.size(), 1u);
    EXPECT_TRUE(Take(c).empty());
}

// One restart delay in milliseconds with the number of records a client receives before the
// restart is carried out. A delay of 0 gives 2, and a real wait adds one more.
struct TRestartCase {
    int32_t Delay;
    size_t Broadcasts;  // status records after the thread's own stop
};

class TRestartTest : public TServiceFixture, public ::testing::WithParamInterface<TRestartCase> {};

TEST_P(TRestartTest, ServerThatEndsByItselfIsRestartedAfterTheDelay)
{
    object_->Configuration().AutomaticServerRestartDelay = GetParam().Delay;
    object_->Configuration().AutomaticServerRestart = false;  // not consulted
    auto* c = Connect();
    Send(c, EncodeHeaderOnly(etStartServer, 0, 1));
    ASSERT_TRUE(Pass());
    Take(c);
    Threads[0]->EndBySelf(2);
    EXPECT_EQ(object_->ReasonCode(), 2);
    // No Pass has run since the thread ended: the broadcasts and the queued restart come straight
    // from the thread's status report, and only the new thread waits for a pass.
    EXPECT_EQ(Take(c).size(), GetParam().Broadcasts);
    EXPECT_EQ(object_->NextStartTime(), AddMilliseconds(static_cast<uint32_t>(GetParam().Delay), Now()));
    // With a delay of 0 the restart is due at once, and Delay - 1 would move the clock backwards.
    // For 3000 the pass at 2999 ms must find nothing and the one at 3000 ms must restart.
    if (GetParam().Delay > 0) {
        clock_.AdvanceMs(GetParam().Delay - 1);
        EXPECT_FALSE(Pass());
        clock_.AdvanceMs(1);
    }
    EXPECT_TRUE(Pass());
    EXPECT_EQ(Threads.size(), 2u);
    EXPECT_EQ(object_->ServerStatus(), ssRunning);
}

INSTANTIATE_TEST_SUITE_P(Delays, TRestartTest, ::testing::Values(TRestartCase{0, 2}, TRestartCase{3000, 3}));

TEST_F(TMainServiceObjectTest, ClientStopCancelsAScheduledRestart)
{
    object_->Configuration().AutomaticServerRestartDelay = 5000;
    auto* c = Connect();
    Send(c, EncodeHeaderOnly(etStartServer, 0, 1));
    ASSERT_TRUE(Pass());
    Threads[0]->EndBySelf(1);
    // The single event here is the restart, due 5000 ms from now.
    ASSERT_EQ(object_->EventList().Count(), 1u);
    Send(c, EncodeHeaderOnly(etStopServer, 0, 2));
    // The restart is removed when the stop arrives, not when it is handled, so it cannot come due
    // in between.
    EXPECT_EQ(object_->EventList().Count(), 1u);  // the stop alone
    EXPECT_TRUE(Pass());
    EXPECT_EQ(object_->NextStartTime(), TDateTime());
    // Goes well past the 5000 ms at which the cancelled restart would have been due.
    clock_.AdvanceMs(10000);
    EXPECT_FALSE(Pass());
    EXPECT_EQ(Threads.size(), 1u);
}

TEST_F(TMainServiceObjectTest, ShellStopEndsTheServerAndTheEventThreadWithoutRestart)
{
    Connect();
    object_->QueueStartEvent(Now());
    ASSERT_TRUE(Pass());
    // Unlike a client's stop request, this one also terminates the event thread, so no later pass
    // could start a server again.
    object_->QueueStopEvent(1);
    ASSERT_TRUE(Pass());
    EXPECT_TRUE(object_->EventThread().Terminated());
    EXPECT_EQ(object_->MainServiceThread(), nullptr);
    EXPECT_EQ(object_->ServerStatus(), ssStopped);
    EXPECT_EQ(object_->EventList().Count(), 0u);
}

TEST_F(TMainServiceObjectTest, StopDuringStartUpFailureLeavesNoRestartWhenAsked)
{
    // The thread fails at once (reason 5) while being created: a restart is
    // scheduled, since nobody asked for the stop.
    ReportRunning = false;
    object_->QueueStartEvent(Now());
    ASSERT_TRUE(Pass());
    Threads[0]->EndBySelf(5);
    // The one event left is the restart, queued by the stop report itself, and the reason 5 stays
    // readable beside it.
    EXPECT_EQ(object_->EventList().Count(), 1u);
    EXPECT_EQ(object_->ReasonCode(), 5);
}

TEST_F(TMainServiceObjectTest, FailedHandlingIsRecordedAndTheThreadGoesOn)
{
    std::filesystem::create_directory(folder_.Path() / "Log");
    ASSERT_TRUE(SetRegistryString("\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging",
                                  "Service Logging File Name", "svc.log"));
    OpenServiceLog();
    FactoryThrows = true;
    object_->QueueStartEvent(Now());
    // The exception does not leave the pass, and the event counts as handled: it is used up, not
    // tried again.
    EXPECT_TRUE(Pass());
    CloseServiceLog();
    // The event's two lines, and no other exception line.
    const std::string log = ReadText(folder_.Path() / "Log" / "svc.log");
    EXPECT_NE(log.find("- Exception: cannot create the thread, DC: 1030 "), std::string::npos)
        << log;
    EXPECT_NE(log.find("- E:5 S:0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("7200"), std::string::npos) << log;
    // The same failure goes to two files: the service log has the short lines with the debug code,
    // while the error file carries the error and sub codes. That is why 7200 must be missing from
    // the one and present in the other.
    const std::string errors = ReadText(folder_.Path() / "icdrun.log");
    EXPECT_NE(errors.find("\"ErrorCode:7000\",\"SubCode:7200\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("cannot create the thread"), std::string::npos);
    EXPECT_NE(errors.find("DebugCode=1030"), std::string::npos);
    // The server counts as stopped again, so the next start acts.
    EXPECT_EQ(object_->ServerStatus(), ssStopped);
    FactoryThrows = false;
    object_->QueueStartEvent(Now());
    EXPECT_TRUE(Pass());
    EXPECT_EQ(object_->ServerStatus(), ssRunning);
}

TEST_F(TMainServiceObjectTest, RequestsOfOneReadAreAnsweredInOrderOnePerPass)
{
    auto* c = Connect();
    Take(c);
    TServicePortBytes block;
    for (uint32_t id = 1; id <= 4; ++id) {
        // Odd ids ask for the version and even ids use type 8, which the service refuses, so ids 1
        // to 4 must give version, failure, version, failure. A refusal takes its turn in the queue
        // like any other answer.
        const auto r = EncodeHeaderOnly(id % 2 ? etVersionInfo : 8, 0, id);
        block.insert(block.end(), r.begin(), r.end());
    }
    Send(c, block);
    for (uint32_t id = 1; id <= 4; ++id) {
        ASSERT_TRUE(Pass());
        const auto replies = Take(c);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(HeaderOf(replies[0]).InvokeId, id);
        EXPECT_EQ(HeaderOf(replies[0]).EventType, id % 2 ? etVersionInfo : etFailure);
    }
}

TEST_F(TMainServiceObjectTest, RequestSplitOverReadsIsQueuedWhole)
{
    auto* c = Connect();
    Take(c);
    const auto r = EncodeHeaderOnly(etVersionInfo, 0, 9);
    // Five bytes are less than a whole request, so they are held for this client and nothing is
    // queued until the rest arrives.
    object_->CommsReceiveEvent(c, r.data(), 5);
    EXPECT_EQ(object_->EventList().Count(), 0u);
    object_->CommsReceiveEvent(c, r.data() + 5, static_cast<uint32_t>(r.size() - 5));
    ASSERT_TRUE(Pass());
    const auto replies = Take(c);
    ASSERT_EQ(replies.size(), 1u);
    std::string version;
    ASSERT_TRUE(DecodeTextRecord(replies[0].data(), replies[0].size(), version));
    EXPECT_EQ(version, GetFileVersionText());
}

TEST_F(TMainServiceObjectTest, DisconnectedClientsQueuedRequestsAreDropped)
{
    auto* gone = Connect();
    auto* stays = Connect();
    Send(gone, EncodeHeaderOnly(etVersionInfo, 0, 1));
    Send(stays, EncodeHeaderOnly(etVersionInfo, 0, 2));
    // The leaving client's requests lie on both sides of the other's, so removal has to go by
    // client and not by position in the queue.
    Send(gone, EncodeHeaderOnly(etVersionInfo, 0, 3));
    object_->CommsClientInfoEvent(gone, ciDisconnected);
    EXPECT_EQ(object_->ClientList().Count(), 1u);
    EXPECT_EQ(object_->EventList().Count(), 1u);
    Take(gone);
    Take(stays);
    EXPECT_TRUE(Pass());
    // The remaining client's request was the only event left, so a second pass finds nothing.
    EXPECT_FALSE(Pass());
    EXPECT_TRUE(Take(gone).empty());
    EXPECT_EQ(Take(stays).size(), 1u);
}

TEST_F(TMainServiceObjectTest, FailureCodesOfRequestsTheServiceCannotAnswer)
{
    // A request's type and sub-kind with the failure code it must get. No server is started in
    // this test, which is why the statistics requests are among those answered as not available.
    struct Case {
        uint16_t Type, SubKind;
        uint16_t Code;
    };
    const Case cases[] = {
        {4, 0, efcInvalidEventType},  {7, 0, efcInvalidEventType},  {8, 0, efcInvalidEventType},
        {11, 0, efcInvalidEventType}, {19, 0, efcInvalidEventType}, {40, 0, efcInvalidEventType},
        {20, 0, efcNotAvailable},     {39, 12, efcNotAvailable},    {etStatistics, 0, efcNotAvailable},
        {etCustomStatistics, 0, efcNotAvailable}, {etRegistry, 9, efcInvalidSubType},
    };
    auto* c = Connect();
    Take(c);
    for (const auto& k : cases) {
        Send(c, EncodeHeaderOnly(k.Type, k.SubKind, 77));
        ASSERT_TRUE(Pass());
        const auto replies = Take(c);
        ASSERT_EQ(replies.size(), 1u) << k.Type;
        uint16_t code = 0;
        ASSERT_TRUE(DecodeFailure(replies[0].data(), replies[0].size(), code)) << k.Type;
        EXPECT_EQ(code, k.Code) << k.Type;
        // A failure carries the request's own invoke id, which lets the client match it to what it
        // asked.
        EXPECT_EQ(HeaderOf(replies[0]).InvokeId, 77u);
    }
}

TEST_F(TMainServiceObjectTest, StatisticsRepliesComeFromTheRunningServer)
{
    auto* c = Connect();
    object_->QueueStartEvent(Now());
    ASSERT_TRUE(Pass());
    // The thread exists only after the pass above, so its figures can be set no earlier. The 6 is
    // read back below as ActiveCalls, and the one script queue as ScriptQueues 1.
    Threads[0]->CustomStats = {true, true, false, true, 6};
    Threads[0]->Stats.Queues = {{TStatisticsQueueType::Script, 0, "QUE9", 1, 2, 3, true}};
    Take(c);
    Send(c, EncodeHeaderOnly(etCustomStatistics, 0, 5));
    Send(c, EncodeHeaderOnly(etStatistics, 0, 6));
    // Two requests need two passes; both replies then wait in the order the requests were sent.
    ASSERT_TRUE(Pass());
    ASSERT_TRUE(Pass());
    auto replies = Take(c);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].size(), CustomStatisticsRecordSize);
    TCustomStatisticsRecord custom;
    ASSERT_TRUE(DecodeCustomStatistics(replies[0].data(), replies[0].size(), custom));
    EXPECT_EQ(custom.ActiveCalls, 6);
    std::vector<TStatisticsQueueEntry> entries;
    TStatisticsSummary sum;
    ASSERT_TRUE(DecodeStatistics(replies[1].data(), replies[1].size(), entries, sum));
    EXPECT_EQ(sum.ScriptQueues, 1);
    // Without a routing engine: no reply.
    Threads[0]->HasRouting = false;
    Send(c, EncodeHeaderOnly(etStatistics, 0, 7));
    // The request is still used up, but nothing is sent, whereas with no server at all the same
    // request gets a not-available failure.
    ASSERT_TRUE(Pass());
    EXPECT_TRUE(Take(c).empty());
}

TEST(TServiceEventList, EqualDueTimesKeepArrivalOrder)
{
    TServiceEventList list;
    const TDateTime t0(46000.0), t1(46000.5);
    auto add = [&](int32_t type, TDateTime due) {
        auto item = std::make_unique<TServiceEventItem>();
        item->EventType = type;
        item->DueTime = due;
        list.AddEvent(std::move(item));
    };
    add(1, t1);
    add(2, t0);
    add(3, t1);
    add(4, t0);
    add(5, t0);
    // A null item is ignored: the snapshot below holds just the five real events.
    list.AddEvent(nullptr);
    std::vector<int32_t> order;
    for (const auto& [type, due] : list.Snapshot()) order.push_back(type);
    // The events due at t0 come first as added (2, 4, 5), then those due at t1 (1, 3).
    EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 5, 1, 3}));
    // Before the earliest due time nothing is handed out and the list stays as it is.
    EXPECT_EQ(list.PopDueEvent(TDateTime(45999.0)), nullptr);
    // An event due exactly now is taken, and one call takes one event although 4 and 5 are due as
    // well. With type 1 then removed, 4, 5 and 3 remain.
    EXPECT_EQ(list.PopDueEvent(t0)->EventType, 2);
    list.RemoveEventsOfType(1);
    EXPECT_EQ(list.Count(), 3u);
}

}  // namespace
}  // namespace server::testing
