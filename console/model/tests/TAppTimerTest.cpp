/*
 * Checks the console's timers and its call time counters against a clock that moves only when a
 * test moves it, so exact milliseconds can be tested without sleeping. A pass over the timers
 * decides what is due and hands the action to the message loop; the action runs when the test
 * pumps that loop. The tests therefore look at the recorded calls both between the two steps and
 * after them. Two tests start the real threads instead and poll the loop under a limit in real
 * time.
 */
#include "console/model/testing/ModelFixture.h"

#include "console/model/TCallDisplayObject.h"

#include <chrono>
#include <thread>

namespace console {
namespace {

class TAppTimerTest : public testing::ModelFixture {
protected:
    TAppTimer& Timer() { return *ctx_.G_AppTimer; }
    // Moves the clock first and then makes a single pass, so a jump over several periods gives a
    // timer one firing at most. The actions wait in the loop until Pump.
    void Advance(uint64_t ms)
    {
        clock_.AdvanceMs(ms);
        Timer().ProcessTimers();
    }
};

TEST_F(TAppTimerTest, OneShotsFireAtTheirDeadlineOnTheMainLoop)
{
    // This one-shot takes 3000 ms: it is still silent after 1999 + 1 and comes with the next 1000.
    Timer().SetDialBoxClearTimerOn(true);
    ctx_.G_Operator_Registry->DelaySearchDelayMilliseconds = 2000;
    Timer().SetAutoSearchTimerState(true, 42);
    Timer().SetAutoSearchTimerState(true, 43);  // unchanged switch: the first start holds
    Advance(1999);
    Pump();
    EXPECT_TRUE(actions_.calls.empty());
    Advance(1);
    // Due, but nothing runs until the main loop does.
    EXPECT_TRUE(actions_.calls.empty());
    // The pass that found the search due has already switched it off, although its action has not
    // run yet.
    EXPECT_FALSE(Timer().IsOn(TAppTimer::kAutoSearch));
    Pump();
    EXPECT_EQ(actions_.calls, (std::vector<std::string>{"Search 42"}));
    EXPECT_EQ(window_.Count("ClearDialingBox"), 0);
    Advance(1000);
    Pump();
    EXPECT_EQ(window_.Count("ClearDialingBox"), 1);
    Advance(10000);
    Pump();
    EXPECT_EQ(window_.Count("ClearDialingBox"), 1);
}

TEST_F(TAppTimerTest, SettingsGiveThePeriodsAndTheStartingSwitches)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    // The settings are still at their defaults here. Later changes to `s` reach the timers only
    // through another ApplySettings, hence the repeated calls.
    Timer().ApplySettings(s);
    EXPECT_EQ(Timer().Period(TAppTimer::kDial), 500u);
    EXPECT_EQ(Timer().Period(TAppTimer::kRing), 5000u);
    EXPECT_EQ(Timer().Period(TAppTimer::kBeep), 10000u);
    EXPECT_EQ(Timer().Period(TAppTimer::kAutoAnswer), 1000u);
    EXPECT_TRUE(Timer().IsOn(TAppTimer::kRing));
    EXPECT_FALSE(Timer().IsOn(TAppTimer::kDial));
    EXPECT_FALSE(Timer().IsOn(TAppTimer::kBeep));
    s.DialDelay = 3000;  // without "Auto Dial" the dial period stays
    s.RingDelay = 7000;
    s.BeepDelay = 9000;
    s.AutoAnswerCalls = true;
    s.AutoAnswerDelay = 2500;
    Timer().ApplySettings(s);
    EXPECT_EQ(Timer().Period(TAppTimer::kDial), 500u);
    EXPECT_EQ(Timer().Period(TAppTimer::kRing), 7000u);
    EXPECT_EQ(Timer().Period(TAppTimer::kBeep), 9000u);
    EXPECT_EQ(Timer().Period(TAppTimer::kAutoAnswer), 2500u);
    // The DialDelay of 3000 set earlier counts from here on, without being set again.
    s.AutoDial = true;
    Timer().ApplySettings(s);
    EXPECT_EQ(Timer().Period(TAppTimer::kDial), 3000u);
}

TEST_F(TAppTimerTest, TimersDueInOnePassActInTheirFixedOrder)
{
    // Switched on in the reverse order of the pass.
    Timer().SetRecordFlashTimerOn(true);
    Timer().SetBeepTimerOn(true);
    Timer().SetRingTimerOn(true);
    Timer().DialTimerOn(true);
    Timer().SetRevertedPlayTimerOn(true);
    Timer().SetDialBoxClearTimerOn(true);
    // Long enough for the slowest of the six, so all of them are due in the same pass.
    Advance(10000);
    Pump();
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"ClearDialingBox", "ExecRevertedPlayTimer", "ExecDialTimer",
                                                        "ExecRingTimer", "ExecBeepTimer", "RecordImage 15"}));
    // The periods of the defaults: dial 500, ring 5000, beep and reverted sound 10000.
    window_.calls.clear();
    Advance(500);
    Pump();
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"ExecDialTimer"}));
    Timer().SetRevertedPlayTimerOn(true);  // already on: its period is not restarted
    // 500 + 9500 makes 10000 ms since the last actions, so the reverted sound is due. Had the
    // repeated switch-on restarted it, only 9500 would have passed and the count below would be 0.
    // The ring timer fires once although two of its periods went by.
    Advance(9500);
    Pump();
    EXPECT_EQ(window_.Count("ExecRevertedPlayTimer"), 1);
    EXPECT_EQ(window_.Count("ExecBeepTimer"), 1);
    EXPECT_EQ(window_.Count("ExecRingTimer"), 1);
}

TEST_F(TAppTimerTest, RepeatingTimersCountFromTheEndOfTheirActionAndNeverStack)
{
    Timer().SetRingTimerOn(true);
    Timer().SetRecordFlashTimerOn(true);
    Advance(999);
    // The record flash is due at 1000 ms, but its action stays in the loop. By 5000 ms it has been
    // due several times over and still runs only once in the Pump below.
    Advance(1);
    Advance(4000);
    Timer().ProcessTimers();  // due again, but the last action has not run yet
    Pump();
    EXPECT_EQ(window_.Count("ExecRingTimer"), 1);
    EXPECT_EQ(window_.Count("RecordImage 15"), 1);
    // The ring period started again when its action ran in Pump, so 4999 ms falls one short and
    // the next millisecond completes it.
    Advance(4999);
    Pump();
    EXPECT_EQ(window_.Count("ExecRingTimer"), 1);
    Advance(1);
    Pump();
    EXPECT_EQ(window_.Count("ExecRingTimer"), 2);
    // The second flash shows the other image. It came once in the 4999 ms step, although several
    // flash periods fit into that.
    EXPECT_EQ(window_.Count("RecordImage 12"), 1);
    // Switched off before its action ran: the action is dropped.
    Advance(5000);
    Timer().SetRingTimerOn(false);
    Pump();
    EXPECT_EQ(window_.Count("ExecRingTimer"), 2);
}

TEST_F(TAppTimerTest, AnswerTimeOutReleasesPendingAnswers)
{
    // With a time-out of 0 the timer refuses to be switched on.
    ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 0;
    Timer().SetAnswerTimeoutOn(true);
    EXPECT_FALSE(Timer().IsOn(TAppTimer::kAnswerTimeout));

    ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 15000;
    ctx_.Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    TCallObject* call = NewCall(77, "Q1");
    call->AnswerRequested = true;
    call->FailedAnswerAttempts = 2;
    ctx_.Queues->AddCallToQueue("Q1", call);
    ctx_.G_InvokeIDs.AnswerNextQCall = 0x70000005;
    ctx_.G_InvokeIDs.AnswerNextCallID = 77;
    ctx_.G_InvokeIDs.AnswerQCall = 0x70000006;
    Timer().SetAnswerTimeoutOn(true);
    Advance(14999);
    Pump();
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, 0x70000006u);
    Advance(1);
    Pump();
    // The invoke ids go back to 0 but the call id to -1. The call itself survives the time-out and
    // loses only its request mark and its failed attempts.
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextCallID, -1);
    EXPECT_FALSE(call->AnswerRequested);
    EXPECT_EQ(call->FailedAnswerAttempts, 0);
}

TEST_F(TAppTimerTest, AutoAnswerChoices)
{
    TCallSequence sequence;
    TCallObject held1(sequence), held2(sequence), held3(sequence);
    THeldCallDisplayObject line1(1, 2), line2(1, 2), line3(1, 2);
    line1.SetCall(&held1);
    line2.SetCall(&held2);
    line3.SetCall(&held3);
    held1.Reverted = true;
    line1.RecallPriority = 100;  // never auto-answered
    held2.Reverted = true;
    line2.RecallPriority = 5;
    held3.Reverted = false;
    line3.RecallPriority = 0;
    // Gives the fallback cases a queued call to answer.
    window_.queuedCalls = 2;

    struct TCase {
        const char* name;
        int currentCalls;
        std::vector<THeldCallDisplayObject*> lines;
        std::vector<std::string> expected;
    };
    // In the second case line1 is passed over for its priority of 100 and line3 because it is not
    // reverted, which leaves line2 at position 2, counted from 0. Without line2 no held line
    // qualifies, and the next queued call is asked for by a posted message.
    const TCase cases[] = {
        {"CallInProgressDoesNothing", 1, {&line2}, {}},
        {"RevertedLineIsRetrieved", 0, {&line1, &line3, &line2}, {"SelectHeld 2", "Retrieve"}},
        {"PriorityHundredFallsBackToQueuedCalls", 0, {&line1, &line3}, {"Post 1028 1 0"}},
        {"EmptyHeldListAnswersNextQueuedCall", 0, {}, {"Post 1028 1 0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        window_.calls.clear();
        window_.currentCalls = c.currentCalls;
        window_.heldLines = c.lines;
        // Needed in every round, since the timer switches itself off after acting.
        Timer().SetAutoAnswerTimerOn(true);
        Advance(1000);
        Pump();
        EXPECT_EQ(window_.calls, c.expected);
        // One-shot: switched off by its own action.
        EXPECT_FALSE(Timer().IsOn(TAppTimer::kAutoAnswer));
        Advance(5000);
        Pump();
        EXPECT_EQ(window_.calls, c.expected);
    }
}

TEST_F(TAppTimerTest, DeferredBlindTransferWaitsForTheDialProcessing)
{
    Timer().SetBlindXFerDestination("4001");
    Timer().BlindXFerTimerOn(true);
    ctx_.G_WaitForBlindXFer = true;
    ctx_.G_ProcessingDialKey = true;
    Advance(1000);
    // The pass takes the destination out at once, while the transfer itself still waits for the
    // dial key to be done.
    EXPECT_EQ(Timer().BlindXFerDestination(), "");
    // A fixed number of turns instead of Pump, which returns only once nothing is pending.
    for (int i = 0; i < 3; ++i) loop_.ProcessPending(0);
    EXPECT_TRUE(actions_.calls.empty());
    ctx_.G_ProcessingDialKey = false;
    Pump();
    EXPECT_EQ(actions_.calls, (std::vector<std::string>{"DialEnter 4001"}));
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
}

TEST_F(TAppTimerTest, ThreadDecidesAndTheMainLoopActs)
{
    Timer().Start();
    // Has to come before the clock moves: a timer started after the jump would count from the
    // later time and never get due, as the clock then stands still.
    Timer().SetDialBoxClearTimerOn(true);
    clock_.AdvanceMs(3000);
    // Real time, unlike `clock_`, so that a thread that never acts ends in a failed check and not
    // in an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window_.Count("ClearDialingBox") == 0 && std::chrono::steady_clock::now() < until) {
        loop_.ProcessPending(20);
    }
    Timer().Terminate();
    EXPECT_EQ(window_.Count("ClearDialingBox"), 1);
}

class TTimeThreadTest : public testing::ModelFixture {};

TEST_F(TTimeThreadTest, FiftySecondsShowOneTenTwentySecondsOn)
{
    TTimeThread& thread = *ctx_.TimeThread;
    // The last argument picks the report: 1 arrives as "Queued" and 0 as "Held". The text is
    // passed on only for the queued one.
    thread.AddTimeObject(9, 50, "Q1", 1);
    thread.AddTimeObject(8, 0, "ignored", 0);
    for (int i = 0; i < 4; ++i) {
        clock_.AdvanceMs(5000);
        thread.Pass();
        // A second pass at the same clock time must report nothing more; four steps with two
        // counters make exactly eight entries.
        thread.Pass();
    }
    Pump();
    ASSERT_EQ(window_.calls.size(), 8u);
    EXPECT_EQ(window_.calls[0], "Queued 9 0:55 Q1");
    EXPECT_EQ(window_.calls[1], "Held 8 0:5 ");
    // Entry 6 is the first of the fourth step: 50 + 4 * 5 = 70 seconds, shown as 1:10.
    EXPECT_EQ(window_.calls[6], "Queued 9 1:10 Q1");
}

TEST_F(TTimeThreadTest, RemovedCounterStopsWithinFiveSeconds)
{
    TTimeThread& thread = *ctx_.TimeThread;
    thread.AddTimeObject(9, 0, "Q1", 1);
    thread.RemoveTimeObject(9);
    // Asking twice for the same id leaves one stop request, not two.
    thread.RemoveTimeObject(9);
    EXPECT_EQ(thread.StopCount(), 1u);
    // A removal takes effect only at the next five-second step, so at 4999 ms the counter is still
    // there. At 5000 it goes without a last report.
    clock_.AdvanceMs(4999);
    thread.Pass();
    EXPECT_EQ(thread.Count(), 1u);
    clock_.AdvanceMs(1);
    thread.Pass();
    EXPECT_EQ(thread.Count(), 0u);
    EXPECT_EQ(thread.StopCount(), 0u);
    Pump();
    EXPECT_TRUE(window_.calls.empty());
    thread.AddTimeObject(1, 0, "", 0);
    thread.RemoveTimeObject(2);
    // Empties counters and stop requests at once, without a pass, including the request for id 2,
    // which no counter has.
    thread.ClearTimeObjects();
    EXPECT_EQ(thread.Count(), 0u);
    EXPECT_EQ(thread.StopCount(), 0u);
}

TEST_F(TTimeThreadTest, RunsOnItsOwnThread)
{
    TTimeThread& thread = *ctx_.TimeThread;
    thread.Start();
    thread.AddTimeObject(3, 0, "Q1", 1);
    // Moved after the counter was added, so that the full five seconds fall to it.
    clock_.AdvanceMs(5000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window_.calls.empty() && std::chrono::steady_clock::now() < until) loop_.ProcessPending(20);
    thread.Terminate();
    // An assertion that ends the test, because the next line would read the first element of an
    // empty vector.
    ASSERT_FALSE(window_.calls.empty());
    EXPECT_EQ(window_.calls[0], "Queued 3 0:5 Q1");
}

}  // namespace
}  // namespace console
