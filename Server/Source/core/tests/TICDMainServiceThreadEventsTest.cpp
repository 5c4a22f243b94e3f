/*
 * Tests how the main service thread handles timed runtime events. An item is either dispatched
 * directly or added to the thread's event queue and taken from there by a pass; the test then
 * checks which hook ran, what the queue still holds and what was traced. The hooks are filled in
 * before the TSuspendedThread is built, because they are moved into it. Due times can be compared
 * exactly, since the clock moves only when a test sets or advances it. Recurring events are
 * expected back in the queue with a new due time, one-shot events are expected to be gone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "MainThreadTestSupport.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"

namespace server {
namespace {

using testing::TSuspendedThread;

// Yields a non-null address to fill a subscriber list. There is no TICDClientConn behind it, so it
// must not be dereferenced; that holds here because the hooks that would send to the subscribers
// are replaced by recorders. Each call gives the same address.
TICDClientConn* FakeClient()
{
    static int dummy;
    return reinterpret_cast<TICDClientConn*>(&dummy);
}

// One row of the broadcast table: which sub kind is dispatched, who listens, which hook must run
// and which setting gives the period.
struct TBroadcastCase {
    const char* Name;
    int32_t SubType;
    // Adds the audience (and device entries) that make the broadcast go out.
    void (*Audience)(TICDRealtimeDetails&);
    // Matches the label given to record() in the test, not the name of the hook member:
    // "StatusStatistics" stands for SendStatusStatisticsBroadcast.
    const char* ExpectedHook;
    // A pointer to member, so that each row names the setting its broadcast must re-arm by.
    int32_t TICDCfgDetails::*Period;
};

class BroadcastEvents : public ::testing::TestWithParam<TBroadcastCase> {};

// Runs each row twice, first with nobody listening and then with the row's audience. The hook may
// run only in the second round, but the event must be re-armed in both, otherwise a broadcast that
// once found no audience would never be sent again.
TEST_P(BroadcastEvents, SendOnlyToAnAudienceAndReArmByTheirPeriod)
{
    const TBroadcastCase& c = GetParam();
    for (bool withAudience : {false, true}) {
        std::vector<std::string> calls;
        TMainServiceHooks hooks;
        // Builds a hook that notes its label. The label is copied, but the list is captured by
        // reference, so calls has to be declared before the thread that ends up owning the hooks.
        auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
        hooks.SendStatusStatisticsBroadcast = record("StatusStatistics");
        hooks.ResetDeviceStatusInformation = record("ResetDeviceStatus");
        hooks.BroadcastDeviceStatusChanges = record("DeviceStatusChanges");
        hooks.SendAgentWallboardBroadcast = record("AgentWallboard");
        hooks.BroadcastOperatorWallboard = record("OperatorWallboard");
        hooks.SendWallboardBroadcast = record("Wallboard");
        hooks.SendFullStatisticsBroadcast = record("FullStatistics");
        TSuspendedThread t(std::move(hooks));
        // The member access binds tighter than the pointer to member, so this sets the row's own
        // field in the configuration. The odd value 1234 shows up again in the due time only if
        // that field was used.
        t.Cfg().*c.Period = 1234;
        if (withAudience) c.Audience(*t.Thread.RealtimeDetails);
        t.Thread.DispatchRuntimeEvent(t.Item(rteBroadcast, c.SubType));
        // Comparing the whole list also proves that no second hook ran: the OperatorWallboard row
        // shares its sub kind with AgentWallboard and must not trigger that one.
        if (withAudience) {
            EXPECT_EQ(calls, std::vector<std::string>{c.ExpectedHook});
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // Has to stop the test when nothing was re-armed, since the next lines dereference the
        // held item.
        ASSERT_NE(t.Held(), nullptr);
        EXPECT_EQ(t.Held()->DueTime, t.Plus(1234));
        EXPECT_EQ(t.Held()->SubType, c.SubType);
    }
}

// Two sub kinds appear twice because the audience picks the hook. With betDeviceStatus, a device
// entry alone leads to ResetDeviceStatus, while a device entry plus an operator leads to
// DeviceStatusChanges; with betAgent, the kind of subscriber decides. The last argument turns Name
// into the test's name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BroadcastEvents,
    ::testing::Values(
        TBroadcastCase{"StatusSummary", betStatusSummary,
                       [](TICDRealtimeDetails& r) { r.SupervisorStatusSubscribers.push_back(FakeClient()); },
                       "StatusStatistics", &TICDCfgDetails::StatusStatisticsBroadcastRefresh},
        TBroadcastCase{"DeviceStatusWithoutAudienceResets", betDeviceStatus,
                       [](TICDRealtimeDetails& r) { r.DeviceBroadcasts->AddDeviceRef("2000"); }, "ResetDeviceStatus",
                       &TICDCfgDetails::DeviceStatusBroadcastRefresh},
        TBroadcastCase{"DeviceStatusWithAudienceBroadcasts", betDeviceStatus,
                       [](TICDRealtimeDetails& r) {
                           // Both are added so that this row differs from the one before it by the
                           // operator alone.
                           r.DeviceBroadcasts->AddDeviceRef("2000");
                           r.OperatorSubscribers.push_back(FakeClient());
                       },
                       "DeviceStatusChanges", &TICDCfgDetails::DeviceStatusBroadcastRefresh},
        TBroadcastCase{"AgentWallboard", betAgent,
                       [](TICDRealtimeDetails& r) { r.WallboardAgentSubscribers.push_back(FakeClient()); },
                       "AgentWallboard", &TICDCfgDetails::AgentWallboardBroadcastRefresh},
        TBroadcastCase{"OperatorWallboard", betAgent,
                       [](TICDRealtimeDetails& r) { r.OperatorSubscribers.push_back(FakeClient()); },
                       "OperatorWallboard", &TICDCfgDetails::AgentWallboardBroadcastRefresh},
        TBroadcastCase{"Wallboard", betWallboard,
                       [](TICDRealtimeDetails& r) { r.WallboardSubscribers.push_back(FakeClient()); }, "Wallboard",
                       &TICDCfgDetails::FullWallboardBroadcastRefresh},
        TBroadcastCase{"FullSummary", betFullSummary,
                       [](TICDRealtimeDetails& r) { r.SupervisorStatisticsSubscribers.push_back(FakeClient()); },
                       "FullStatistics", &TICDCfgDetails::FullStatisticsBroadcastRefresh}),
    [](const ::testing::TestParamInfo<TBroadcastCase>& info) { return std::string(info.param.Name); });

// A sub kind without a handler has no period to re-arm by, so the item must leave the queue for
// good. Its trace name falls back to the raw number.
TEST(RuntimeEvents, AnUnknownBroadcastSubKindIsTracedAndFreed)
{
    TSuspendedThread t;
    t.Thread.DispatchRuntimeEvent(t.Item(rteBroadcast, 7));
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 0);
    EXPECT_TRUE(t.Traced("\"RuntimeEvent\",\"rteBroadcast\",\"bet???[7]\""));
}

// Tag 1 was due a second ago, 2 and 3 are due now and 4 is due in five seconds. The first pass
// must run 1 and the next two run 2 and 3, whose mutual order is left open; the fourth pass finds
// nothing. The items are added out of order, so the result cannot come from the order of
// insertion.
TEST(RuntimeEvents, EqualDueTimesBothRunOnePerPassEarliestFirst)
{
    std::vector<int32_t> order;
    TMainServiceHooks hooks;
    // The third argument carries the item's EventValue, which is how the tags become visible in
    // the order of the calls.
    hooks.ProcessDeferredLogin = [&order](void*, void*, int32_t invoke) { order.push_back(invoke); };
    TSuspendedThread t(std::move(hooks));
    for (auto [offset, tag] : {std::pair{0, 2}, std::pair{-1000, 1}, std::pair{0, 3}, std::pair{5000, 4}}) {
        auto item = t.Item(rteLogin);
        item->DueTime = t.Plus(offset);
        item->EventValue = tag;
        t.Thread.RuntimeEvents().Add(std::move(item));
    }
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_EQ(order, std::vector<int32_t>{1});
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_FALSE(t.Thread.RuntimeEventPass());  // the last is not due yet
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 1);
    EXPECT_TRUE((order[1] == 2 && order[2] == 3) || (order[1] == 3 && order[2] == 2));
    // Moves the clock exactly onto the due time of tag 4: an event counts as due when the times
    // are equal, not only once it is overdue.
    t.Clock.Clock().AdvanceMs(5000);
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_EQ(order.back(), 4);
    EXPECT_TRUE(t.Traced("\"rteLogin\",\"Started\",\"4\""));
    EXPECT_TRUE(t.Traced("\"rteLogin\",\"Completed\",\"4\""));
}

// Event i is due i milliseconds ago, so the items are added latest first and the last one added,
// 999, is the earliest. A single call must work through all 1000 in due order and leave the one
// that is a minute away.
TEST(RuntimeEvents, APassRunsEveryEventDueAtItsStartAndNoLaterOne)
{
    std::vector<int32_t> order;
    TMainServiceHooks hooks;
    hooks.ProcessDeferredLogin = [&order](void*, void*, int32_t invoke) { order.push_back(invoke); };
    TSuspendedThread t(std::move(hooks));
    constexpr int kDue = 1000;
    for (int i = 0; i < kDue; ++i) {
        auto item = t.Item(rteLogin);
        item->DueTime = t.Plus(-i);
        item->EventValue = i;
        t.Thread.RuntimeEvents().Add(std::move(item));
    }
    auto later = t.Item(rteLogin);
    later->DueTime = t.Plus(60000);
    // A value no due item carries, so that a premature run would show up in the order.
    later->EventValue = -1;
    t.Thread.RuntimeEvents().Add(std::move(later));

    // The return value is the number of events run, which is why a second call at the same time
    // gives 0.
    EXPECT_EQ(t.Thread.RunDueRuntimeEvents(), kDue);
    ASSERT_EQ(order.size(), static_cast<size_t>(kDue));
    EXPECT_EQ(order.front(), kDue - 1);  // earliest first
    EXPECT_EQ(order.back(), 0);
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 1);
    EXPECT_EQ(t.Thread.RunDueRuntimeEvents(), 0);
}

// The event is due at the next midnight, day 1, and the clock then jumps to 01:00 on day 3. The
// runs for days 1, 2 and 3 must follow one another, one per call, and the event is left waiting
// for midnight of day 4.
TEST(RuntimeEvents, EndOfDayAfterAThreeDayStopRunsOncePerMissedDay)
{
    TSuspendedThread t;
    const common::TDateTime midnight = common::DateOf(t.Now());
    auto item = t.Item(rteEndOfDay);
    item->DueTime = common::TDateTime(midnight.Value + 1.0);
    t.Thread.RuntimeEvents().Add(std::move(item));
    // A TDateTime counts in days, so 1.0 / 24 is one hour.
    t.Clock.Clock().Set(common::TDateTime(midnight.Value + 3.0 + 1.0 / 24));
    // Each missed day is one pass: the re-armed event waits for the next one.
    int runs = 0;
    while (t.Thread.RunDueRuntimeEvents() == 1) ++runs;
    EXPECT_EQ(runs, 3);
    ASSERT_NE(t.Held(), nullptr);
    // Exactly midnight, although the clock shows 01:00: the next due time is built from the
    // previous one and not from the time of the run, otherwise the end of day would drift.
    EXPECT_EQ(t.Held()->DueTime, common::TDateTime(midnight.Value + 4.0));
    EXPECT_EQ(t.Held()->LastProcessed, t.Now());
    EXPECT_TRUE(t.Traced("\"RuntimeEvent\",\"rteEndOfDay\",\"Completed\""));
}

// Intervals are in hours. 0 and -1 must both become 24 and be written back to the configuration,
// while 6 stays 6; without the lower bound the event would be due again at once and hold up the
// others.
TEST(RuntimeEvents, ResetStatsIntervalBelowOneBecomesADayAndIsKept)
{
    struct TCase {
        int32_t Interval;
        int32_t Hours;
    };
    for (const TCase& c : {TCase{0, 24}, TCase{-1, 24}, TCase{6, 6}}) {
        TSuspendedThread t;
        t.Cfg().ResetStatsInterval = c.Interval;
        // Starts from a value other than zero, so that the zero checked below proves the counters
        // were cleared.
        t.Thread.RealtimeDetails->SystemDelivery->Counters.Answered_Calls = 9;
        auto item = t.Item(rteResetStats);
        // Read before the item is moved into the dispatcher, because the new due time is counted
        // from the old one.
        const common::TDateTime due = item->DueTime;
        t.Thread.DispatchRuntimeEvent(std::move(item));
        ASSERT_NE(t.Held(), nullptr);
        EXPECT_EQ(t.Held()->DueTime, AddHours(static_cast<uint32_t>(c.Hours), due)) << c.Interval;
        EXPECT_EQ(t.Cfg().ResetStatsInterval, c.Hours);
        EXPECT_EQ(t.Thread.RealtimeDetails->SystemDelivery->Counters.Answered_Calls, 0);
        // Not due again on the next pass: other events get their turn.
        EXPECT_FALSE(t.Thread.RuntimeEventPass());
    }
}

// The settings do not share a unit: 60000 and 900 are taken as milliseconds, while the reconnect
// delay of 30 is in seconds and gives 30000. The throttle event comes back after three hours,
// whatever is set here.
TEST(RuntimeEvents, PeriodicEventsReArmFromNow)
{
    int summaries = 0, systemStatus = 0;
    TMainServiceHooks hooks;
    hooks.SummaryRefresh = [&] { ++summaries; };
    hooks.PrepareSystemStatusBroadcast = [&] { ++systemStatus; };
    TSuspendedThread t(std::move(hooks));
    t.Cfg().SystemStatusBroadcastRefresh = 60000;
    t.Cfg().SummaryDatabaseRefresh = 900;
    t.Cfg().DatabaseReconnectDelay = 30;
    struct TCase {
        TRuntimeTimerEventType Type;
        int64_t Ms;
    };
    for (const TCase& c : {TCase{rteSystemStatus, 60000}, TCase{rteSummaryLog, 900}, TCase{rteDBTidyUp, 30000},
                           TCase{rtethrottle, 3 * 3600000}}) {
        t.Thread.DispatchRuntimeEvent(t.Item(c.Type));
        // Asks with a date far in the future, so the item is handed out whatever its due time.
        // This also empties the queue for the next case.
        auto held = t.Thread.RuntimeEvents().PopDue(common::TDateTime(1e9));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->EventType, c.Type);
        EXPECT_EQ(held->DueTime, t.Plus(c.Ms)) << RuntimeTimerEventTypeName(c.Type);
    }
    EXPECT_EQ(systemStatus, 1);
    EXPECT_EQ(summaries, 0);  // database updates are off
    // The same event now has to reach the hook. In the loop above it was only re-armed, which
    // shows that the re-arming does not depend on the database updates being on.
    t.Thread.DatabaseUpdates = true;
    t.Thread.DispatchRuntimeEvent(t.Item(rteSummaryLog));
    EXPECT_EQ(summaries, 1);
}

// A delay of 0 taken literally would make the event due again on every pass. It is expected to
// fall back to one minute instead.
TEST(RuntimeEvents, APeriodOfZeroNeverBringsAnEventBackAtOnce)
{
    TSuspendedThread t;
    t.Cfg().DatabaseReconnectDelay = 0;
    t.Thread.DispatchRuntimeEvent(t.Item(rteDBTidyUp));
    ASSERT_NE(t.Held(), nullptr);
    EXPECT_EQ(t.Held()->DueTime, t.Plus(60000));
}

// The hook's answer is used only when it lies in the future. An earlier time, an exception or an
// item without a queue must all lead to a retry after 60000 ms, so that the trigger neither fires
// continuously nor gets lost.
TEST(RuntimeEvents, OutOfHoursTakesTheQueuesNextPeriodOrRetriesAMinuteLater)
{
    // Only its address matters: the item carries it as an untyped pointer and the hook must get
    // the same one back.
    int queue = 0;
    struct TCase {
        const char* Name;
        int Answer;  // 1 a later time, 0 an earlier time, -1 throws
        bool WithQueue;
        int64_t ExpectedMs;
    };
    // The "no queue" row would answer with two hours if it were asked, so its expected minute
    // shows that the hook was not consulted.
    for (const TCase& c : {TCase{"later", 1, true, 7200000}, TCase{"earlier", 0, true, 60000},
                           TCase{"throws", -1, true, 60000}, TCase{"no queue", 1, false, 60000}}) {
        TMainServiceHooks hooks;
        void* asked = nullptr;
        hooks.NextBusinessHoursPeriod = [&](void* q) {
            asked = q;
            if (c.Answer < 0) throw std::runtime_error("no hours");
            // The exact comparison below needs common::Now() to follow the clock that t.Plus()
            // counts from.
            return common::IncMilliSeconds(common::Now(), c.Answer > 0 ? 7200000 : -1000);
        };
        TSuspendedThread t(std::move(hooks));
        auto item = t.Item(rteOutOfHoursEvent);
        if (c.WithQueue) item->EventObject = &queue;
        t.Thread.DispatchRuntimeEvent(std::move(item));
        ASSERT_NE(t.Held(), nullptr) << c.Name;
        EXPECT_EQ(t.Held()->DueTime, t.Plus(c.ExpectedMs)) << c.Name;
        // The pointer stays null when the hook never ran.
        EXPECT_EQ(asked, c.WithQueue ? static_cast<void*>(&queue) : nullptr) << c.Name;
        EXPECT_TRUE(t.Traced("\"RuntimeEvent\",\"rteOutOfHoursEvent\",\"oohestSetTrigger\",\"Enabled\""));
    }
}

// The completion hook looks at the lock while it runs and then throws. One run therefore shows
// that the lock is held during the call, that it is released when the call fails, and that the
// event is not queued again.
TEST(RuntimeEvents, LogoutCompletionRunsUnderTheLogonLockAndIsFreed)
{
    bool lockedMeanwhile = false;
    void* completed = nullptr;
    int32_t value = 0;
    // The hook is built before the thread it has to look at, so it reaches it through this
    // pointer, which is set before the event is dispatched.
    TSuspendedThread* self = nullptr;
    TMainServiceHooks hooks;
    hooks.ClientLogoutCompletion = [&](void* connection, int32_t v, common::TDateTime) {
        completed = connection;
        value = v;
        // The lock has to be tried from a second thread: trying a mutex that the calling thread
        // already holds is undefined for a plain mutex and succeeds for a recursive one.
        std::thread other([&] {
            lockedMeanwhile = !self->Thread.LogonLogoutLock.try_lock();
            // Here the attempt succeeded, so the lock is given back before the helper thread ends.
            if (!lockedMeanwhile) self->Thread.LogonLogoutLock.unlock();
        });
        other.join();
        throw std::runtime_error("completion failed");
    };
    TSuspendedThread t(std::move(hooks));
    self = &t;
    // Lives on the stack, so the event may only borrow it and must not delete it.
    TICDClientConn client(nullptr);
    client.IPAddress = "127.0.0.1";
    client.Port = 40001;
    auto item = t.Item(rteRouter);
    item->EventObject = &client;
    t.Thread.DispatchRuntimeEvent(std::move(item));
    EXPECT_EQ(completed, &client);
    EXPECT_TRUE(t.Traced("|M|\"Main.Event(rteRouter.retLogout), IP:127.0.0.1:40001\""));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(lockedMeanwhile);
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 0);
    // Released again after the failure.
    ASSERT_TRUE(t.Thread.LogonLogoutLock.try_lock());
    t.Thread.LogonLogoutLock.unlock();
}

// The item owns the request and the hook gets a mere reference to it, so the test copies the text
// out during the call instead of keeping the address.
TEST(RuntimeEvents, PresenceHandsOverItsRequestAndFreesIt)
{
    std::string seen;
    TMainServiceHooks hooks;
    hooks.ProcessPresenceEvent = [&](TPresenceEventRequest& r) { seen = r.UniqueRef; };
    TSuspendedThread t(std::move(hooks));
    auto item = t.Item(rtePresence);
    item->PresenceRequest = std::make_unique<TPresenceEventRequest>(prtContactStatus, "CST000001", false);
    t.Thread.DispatchRuntimeEvent(std::move(item));
    EXPECT_EQ(seen, "CST000001");
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 0);
}

// The first run asks for the system status, logs the agents on and re-arms itself as sub kind 1.
// Those later runs only watch the voice server: while it is starting they come back every five
// seconds, and once it has stopped the report is written with the connection error and the event
// ends.
TEST(RuntimeEvents, StartUpSupervisionEndsByWritingTheReport)
{
    int systemStatus = 0, logons = 0;
    TMainServiceHooks hooks;
    hooks.GetSystemStatus = [&] { ++systemStatus; };
    hooks.AutomaticAgentLogon = [&] { ++logons; };
    TSuspendedThread t(std::move(hooks));
    // Set through a free function and not on the thread, so the value outlives this test; it is
    // set to true again at the end.
    SetInitialisationReportFlag(false);
    t.Thread.DispatchRuntimeEvent(t.Item(rteServiceStart));
    EXPECT_EQ(systemStatus, 1);
    EXPECT_EQ(logons, 1);
    ASSERT_NE(t.Held(), nullptr);
    EXPECT_EQ(t.Held()->SubType, 1);
    EXPECT_EQ(t.Held()->DueTime, t.Plus(5000));

    t.Thread.VoiceState = vcsStarting;
    t.Clock.Clock().AdvanceMs(5000);
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    ASSERT_NE(t.Held(), nullptr);
    EXPECT_EQ(t.Held()->DueTime, t.Plus(5000));

    t.Thread.VoiceState = vcsStopped;
    t.Clock.Clock().AdvanceMs(5000);
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 0);
    // Still one: the supervising runs must not repeat the start-up work.
    EXPECT_EQ(systemStatus, 1);
    EXPECT_TRUE(t.Thread.ReportWritten);
    const std::string report = testing::ReadFile(t.Home.Folder + "icdinit.log");
    EXPECT_NE(report.find("  Error Type        : ERR0060\r\n"), std::string::npos);
    EXPECT_NE(report.find("  Error Description : Unable to connect to voice server.\r\n"), std::string::npos);
    SetInitialisationReportFlag(true);
}

// The failing event is due 10 ms earlier, so it is taken first. Its exception must cost just that
// item: the pass still reports that it ran something, and the next pass gets to the login. The
// periodic event is not re-armed after a failure.
TEST(RuntimeEvents, AFailingEventGivesOneRecordAndTheLoopGoesOn)
{
    int logons = 0;
    TMainServiceHooks hooks;
    hooks.PrepareSystemStatusBroadcast = [] { throw std::runtime_error("broadcast failed"); };
    hooks.ProcessDeferredLogin = [&](void*, void*, int32_t) { ++logons; };
    TSuspendedThread t(std::move(hooks));
    // Comes back as "DC:1100" in the error record, which ties the record to the step that was
    // current.
    t.Thread.DebugStep = 1100;
    auto failing = t.Item(rteSystemStatus);
    failing->DueTime = t.Plus(-10);
    t.Thread.RuntimeEvents().Add(std::move(failing));
    t.Thread.RuntimeEvents().Add(t.Item(rteLogin));
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_EQ(t.Thread.RuntimeEvents().Count(), 1);  // the failed item is gone
    EXPECT_TRUE(t.Thread.RuntimeEventPass());
    EXPECT_EQ(logons, 1);
    const std::vector<std::string> records = testing::ReadLines(t.Home.Folder + "icdrun.log");
    ASSERT_EQ(records.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(records[0].rfind("\"ErrorCode:4000\",\"SubCode:2\",", 0), 0u) << records[0];
    EXPECT_NE(records[0].find("\"Description:broadcast failed\",\"Information:ST:0, DC:1100\""), std::string::npos);
    EXPECT_TRUE(t.Traced("\"Runtime Trigger Events\",\"Exception\",\"Error\",\"broadcast failed\""));
    EXPECT_TRUE(t.Traced("\"Runtime Trigger Events\",\"Exception\",\"EventType:2\",\"0\""));
    EXPECT_TRUE(t.Traced("\"" + std::string(52, '.') + "\""));
}

// Counters that remain must drop to zero, and a queue and agent pair that is no longer enabled
// must vanish altogether, leaving one of the two entries.
TEST(RuntimeEvents, ResetStatisticsClearsCountersAndDropsDisabledActivity)
{
    TSuspendedThread t;
    TICDRealtimeDetails& rt = *t.Thread.RealtimeDetails;
    auto handling = std::make_unique<TRealtimeHandlingItem>();
    handling->Counters.Transfered_In_Calls = 4;
    rt.HandlingList->Add(std::move(handling));
    auto* kept = rt.QueueAgentActivity->AddQueueAgentHandlingItem("QUE000001", "AGT000001", "1");
    auto* dropped = rt.QueueAgentActivity->AddQueueAgentHandlingItem("QUE000002", "AGT000001", "1");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(dropped, nullptr);
    kept->Counters.Total_In_Answer_Calls = 3;
    dropped->Enabled = false;
    t.Thread.DispatchRuntimeEvent(t.Item(rteResetStats));
    EXPECT_EQ(rt.HandlingList->Items(0)->Counters.Transfered_In_Calls, 0);
    EXPECT_EQ(rt.QueueAgentActivity->Count(), 1);
    // Looks the entry up again by its key instead of relying on a pointer taken before the list
    // was changed.
    EXPECT_EQ(rt.QueueAgentActivity->FindQueueAgentHandlingItem("QUE000001", "AGT000001", "1")->Counters
                  .Total_In_Answer_Calls,
              0);
    EXPECT_TRUE(t.Traced("\"RuntimeEvent\",\"rteResetStats\",\"Reset.Statistics\""));
}

}  // namespace
}  // namespace server
