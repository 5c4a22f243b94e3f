// Scheduling of runs on a fake clock, and the start and end of a run.
#include <gtest/gtest.h>

#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// Seconds and milliseconds default to zero, so most rows can be written to the minute.
common::TDateTime DT(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return common::EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// Each row sets the fake clock, the schedule and the history of a new source, calls ScheduleSynch
// once and compares the due time of the event it queued.
TEST(SourceScheduling, NextStartTimes)
{
    struct Case {
        const char* Name;
        // The rows use 0 for no schedule, 1 for hourly, 2 for daily, 3 for weekly and 4 for
        // monthly.
        uint8_t Type;
        int32_t Duration;
        common::TDateTime Start, Now;
        // Zero makes this the first run, which follows the start-up rules; a higher number makes
        // it a later one.
        int RunsStarted;  // -1: no statistics attached
        bool Startup, Reconnect;
        TSynchCompletionStatus Last;
        common::TDateTime Expected;  // zero: refused
        const char* Trace;
    };
    // A default-built time is zero, which the loop below reads as a refusal.
    const common::TDateTime none;
    // Later runs take the first slot after now: from 09:15 every 2 hours the slots are 11:15 and
    // 13:15, so noon gives 13:15. A day that the month lacks is skipped, so the 31st seen from 15
    // April gives 31 May. A first run without start-up uses the start time itself and is refused
    // when that has passed, not rolled forward. Reconnecting runs at once only after a link
    // failure; after a database failure the daily 09:00 slot moves to the 16th.
    const Case cases[] = {
        {"hourly 09:15 every 2 h at 12:00", 1, 2, DT(2026, 1, 1, 9, 15), DT(2026, 4, 15, 12, 0), 3, false, false,
         scsSuccess, DT(2026, 4, 15, 13, 15), ""},
        {"daily, a few ms ahead: today", 2, 1, DT(2026, 1, 1, 12, 0, 0, 5), DT(2026, 4, 15, 12, 0), 1, false, false,
         scsSuccess, DT(2026, 4, 15, 12, 0, 0, 5), ""},
        {"daily, a few ms behind: tomorrow", 2, 1, DT(2026, 1, 1, 11, 59, 59, 995), DT(2026, 4, 15, 12, 0), 1, false,
         false, scsSuccess, DT(2026, 4, 16, 11, 59, 59, 995), ""},
        {"hourly with duration 0 counts as 1", 1, 0, DT(2026, 1, 1, 9, 30), DT(2026, 4, 15, 12, 0), 1, false, false,
         scsSuccess, DT(2026, 4, 15, 12, 30), "Duration Taken As:1"},
        {"daily with a negative duration counts as 1", 2, -3, DT(2026, 1, 1, 9, 30), DT(2026, 4, 15, 12, 0), 1, false,
         false, scsSuccess, DT(2026, 4, 16, 9, 30), "Duration Taken As:1"},
        {"weekly Monday 08:00 on a Monday at 09:00", 3, 0, DT(2026, 4, 6, 8, 0), DT(2026, 4, 13, 9, 0), -1, false, false,
         scsSuccess, DT(2026, 4, 20, 8, 0), ""},
        {"weekly Monday 08:00 on a Monday at 07:00", 3, 0, DT(2026, 4, 6, 8, 0), DT(2026, 4, 13, 7, 0), -1, false, false,
         scsSuccess, DT(2026, 4, 13, 8, 0), ""},
        {"weekly Monday from a Wednesday", 3, 0, DT(2026, 4, 6, 8, 0), DT(2026, 4, 15, 7, 0), -1, false, false,
         scsSuccess, DT(2026, 4, 20, 8, 0), ""},
        {"monthly on the 31st from 15 April", 4, 0, DT(2026, 1, 31, 6, 0), DT(2026, 4, 15, 12, 0), 2, false, false,
         scsSuccess, DT(2026, 5, 31, 6, 0), ""},
        {"monthly on the 15th, later today", 4, 0, DT(2026, 1, 15, 18, 0), DT(2026, 4, 15, 12, 0), 2, false, false,
         scsSuccess, DT(2026, 4, 15, 18, 0), ""},
        {"first run, start-up off, start in the past", 2, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 0, false,
         false, scsUnknown, none,
         "\"Invalid Next Schedule Time\",\"CurrentTime:04/15/26 12:00:00\",\"NextTime:01/01/26 09:00:00\""},
        {"first run, start-up off, start ahead", 2, 1, DT(2026, 5, 1, 9, 0), DT(2026, 4, 15, 12, 0), 0, false, false,
         scsUnknown, DT(2026, 5, 1, 9, 0), ""},
        {"first run, start-up on", 2, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 0, true, false, scsUnknown,
         DT(2026, 4, 15, 12, 0), ""},
        {"first run, no schedule", 0, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 0, false, false, scsUnknown, none,
         "Scheduling at Start-up is Disabled"},
        {"later run, no schedule", 0, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 5, false, false, scsSuccess, none,
         "Scheduling is Disabled"},
        {"reconnect after a link failure: now", 2, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 5, false, true,
         scsCTLinkFailure, DT(2026, 4, 15, 12, 0), ""},
        {"reconnect after a database failure: the schedule", 2, 1, DT(2026, 1, 1, 9, 0), DT(2026, 4, 15, 12, 0), 5, false,
         true, scsDBOperationFailure, DT(2026, 4, 16, 9, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        owner.FakeClock.Set(c.Now);
        TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
        s.SS = ssConnected;
        s.SynchCompletionStatus = c.Last;
        std::atomic<int32_t> runs{c.RunsStarted};
        // Without the counter the source is not taken for a first run: the weekly rows start in
        // the past with start-up off and are still scheduled.
        if (c.RunsStarted >= 0) s.RunsStarted = &runs;
        TExtConfigDetails& d = *s.ExtConfigDetails;
        d.ScheduleType = c.Type;
        d.ScheduleDuration = c.Duration;
        d.ScheduleStart = c.Start;
        d.AutoSynchStartup = c.Startup;
        d.AutoSynchReconnect = c.Reconnect;
        s.ScheduleSynch();
        if (c.Expected.IsZero()) {
            // A refusal must leave both the pointer and the queue empty, since a queued event
            // without the pointer would still start a run.
            EXPECT_EQ(s.ScheduledEvent, nullptr);
            EXPECT_EQ(owner.Timers.Count(), 0);
        } else {
            ASSERT_NE(s.ScheduledEvent, nullptr);
            EXPECT_EQ(s.ScheduledEvent->REventType, mteStartSynch);
            // The comparison is exact to the millisecond because two daily rows lie only 5 ms
            // either side of noon: 5 ms ahead is still today, 5 ms behind is tomorrow.
            EXPECT_EQ(common::MilliSecondsBetween(s.ScheduledEvent->REventTDS, c.Expected), 0)
                << TraceDateTime(s.ScheduledEvent->REventTDS);
        }
        // An empty text means that the row has no trace to check.
        if (*c.Trace) EXPECT_TRUE(s.HasTrace(c.Trace));
    }
}

// A run cut by the server's whole transfer of the sources (the link's
// arrival) runs again at once even without AUTO_SYNCH_RECONNECT and with no
// schedule; once only, and not for another configuration change.
TEST(SourceScheduling, ARunCutByTheLinksArrivalRunsAgain)
{
    // Both passes end with the same status, scsConfigChange, so the flag alone decides whether the
    // source runs again.
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut by the transfer" : "another change");
        TTestOwner owner;
        owner.FakeClock.Set(DT(2026, 4, 15, 12, 0));
        TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
        s.SS = ssConnected;
        s.SynchCompletionStatus = scsConfigChange;
        s.RerunCutRun = cut;
        // Three earlier runs make this a later run, hence the plain "Scheduling is Disabled" and
        // not the start-up wording.
        std::atomic<int32_t> runs{3};
        s.RunsStarted = &runs;
        // With no schedule and no reconnect setting, nothing else could produce an event here.
        s.ExtConfigDetails->ScheduleType = 0;
        s.ExtConfigDetails->AutoSynchReconnect = false;
        s.ScheduleSynch();
        if (!cut) {
            EXPECT_EQ(s.ScheduledEvent, nullptr);
            EXPECT_TRUE(s.HasTrace("Scheduling is Disabled"));
            continue;
        }
        ASSERT_NE(s.ScheduledEvent, nullptr);
        EXPECT_EQ(common::MilliSecondsBetween(s.ScheduledEvent->REventTDS, DT(2026, 4, 15, 12, 0)), 0);
        // Scheduling uses the flag up, so a later call falls back to the normal rules.
        EXPECT_FALSE(s.RerunCutRun);
    }
}

// Each row starts from a source that could be scheduled and then spoils it through Set, so the
// trace names the condition that was broken.
TEST(SourceScheduling, RefusalsInOrder)
{
    struct Case {
        const char* Name;
        // This runs after the common setup and just before ScheduleSynch, so a row may undo what
        // the setup did, even remove the details.
        std::function<void(TTestOwner&, TScriptedSource&)> Set;
        const char* Trace;
    };
    const Case cases[] = {
        {"no details", [](TTestOwner&, TScriptedSource& s) { s.ExtConfigDetails.reset(); }, "ExtConfigDetails is Nil"},
        {"inactive", [](TTestOwner&, TScriptedSource& s) { s.FExtSourceHeader->Source_Active = "N"; }, "Source is not active"},
        {"deleted", [](TTestOwner&, TScriptedSource& s) { s.FExtSourceHeader->Marked = true; },
         "Source has been marked as deleted"},
        {"write only", [](TTestOwner&, TScriptedSource& s) { s.FExtSourceHeader->Source_Data_Access = "W"; },
         "Source is Write Only"},
        {"static link", [](TTestOwner& o, TScriptedSource&) { o.StaticLink = false; }, "Offline Static Link is Not Active"},
        {"online without CT", [](TTestOwner& o, TScriptedSource&) { o.CTLink = false; }, "CT Link is Not Active"},
        {"offline without dynamic",
         [](TTestOwner& o, TScriptedSource&) {
             // The mode decides which link counts besides the static one: the dynamic link
             // offline, the CT link online. The online row leaves the mode as the owner comes.
             o.Mode = smOffline;
             o.DynamicLink = false;
         },
         "Offline Link is Not Active"},
        {"both down",
         [](TTestOwner& o, TScriptedSource&) {
             // In smBoth the refusal has its own text, for the case where neither link is up.
             o.Mode = smBoth;
             o.DynamicLink = false;
             o.CTLink = false;
         },
         "Offline and CT both Links are Not Active"},
        {"not connected", [](TTestOwner&, TScriptedSource& s) { s.SS = ssDisconnected; }, "In Active Source Session"},
        {"in a run", [](TTestOwner&, TScriptedSource& s) { s.ESSt = essSynchState; }, "Synch Session is Already Active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
        s.SS = ssConnected;
        s.ExtConfigDetails->ScheduleType = 2;
        s.ExtConfigDetails->ScheduleDuration = 1;
        c.Set(owner, s);
        s.ScheduleSynch();
        EXPECT_EQ(owner.Timers.Count(), 0);
        // The closing quote is part of the searched text, so a longer reason that merely begins
        // with these words does not pass.
        EXPECT_TRUE(s.HasTrace(std::string("\"ScheduleSynch.Failed\",\"") + c.Trace + "\""));
    }
    // Already scheduled: the second call queues nothing more.
    TTestOwner owner;
    TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
    s.SS = ssConnected;
    s.ExtConfigDetails->ScheduleType = 2;
    s.ScheduleSynch();
    // Both calls come before any event runs, so the first event is still waiting when the second
    // call is refused.
    s.ScheduleSynch();
    EXPECT_EQ(owner.Timers.Count(), 1);
    EXPECT_TRUE(s.HasTrace("Already Scheduled"));
    // The administration source runs at once and needs no details.
    TScriptedSource admin(owner, skAdmin, nullptr);
    admin.SS = ssConnected;
    admin.ScheduleSynch();
    // This source shares the owner with the one above, whose event is still queued, so the check
    // goes through the source's own pointer and not the queue's count.
    ASSERT_NE(admin.ScheduledEvent, nullptr);
    EXPECT_EQ(admin.ScheduledEvent->REventTDS, owner.FakeClock.Now());
}

// One source is taken through refused starts, a good start and a normal end, and is then put back
// into a run by hand for each way of ending it. The order matters, because each part builds on the
// state left by the one before.
TEST(SourceScheduling, StartAndEndOfARun)
{
    TTestOwner owner;
    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000001", {});
    // The rule needs a group, because the group's run list is what the end of the run has to
    // empty.
    TSourceRuleHeader* rh = testing::AddRuleHeader(*h, "RUL000001", "I", "Y", {{"DGR000001", 1}});
    TScriptedSource s(owner, skLDAP, h);
    s.UserRules.AddRule(rh, 1);
    // A daily schedule gives the end of a run something to reschedule; without one no start event
    // could follow.
    s.ExtConfigDetails->ScheduleType = 2;
    s.ExtConfigDetails->ScheduleDuration = 1;

    EXPECT_FALSE(s.StartSynchProcess());
    EXPECT_TRUE(s.HasTrace("Source is Not Active"));
    s.SS = ssConnected;
    // Connected but without the CT link, the start is still refused. The link is restored before
    // the start that should succeed.
    owner.CTLink = false;
    EXPECT_FALSE(s.StartSynchProcess());
    owner.CTLink = true;
    // These stand for leftovers of an earlier run. A start that kept them would carry the old
    // position, quarantined contacts and failure status into the new run.
    s.LastContactRef = "CON000050";
    s.QuarnSynchContactList.AddOrReplaceObject("u1", std::make_unique<TContactHeaderUpdates>());
    s.SynchCompletionStatus = scsCTLinkFailure;
    ASSERT_TRUE(s.StartSynchProcess());
    EXPECT_EQ(s.ESSt, essSynchState);
    EXPECT_EQ(s.SynchCompletionStatus, scsUnknown);
    EXPECT_EQ(s.QuarnSynchContactList.Count(), 0);
    EXPECT_EQ(s.LastContactRef, "");
    // The single entry also shows that the two refused starts changed no state.
    EXPECT_EQ(s.States, (std::vector<TExtSourceState>{essSynchState}));

    // A normal end reschedules; the run lists of the groups are emptied.
    rh->RuleGroups.GetObjectAt(0)->RunList.insert("u1");
    // An entry is put in by hand, since no record is processed in this test and the list would
    // otherwise be empty from the start.
    TTimerEventItem end(mteEndSynch, owner.FakeClock.Now());
    end.REventSubType = tesReschedule;
    ASSERT_TRUE(s.EndSynchProcess(end));
    EXPECT_EQ(s.SynchCompletionStatus, scsSuccess);
    EXPECT_TRUE(rh->RuleGroups.GetObjectAt(0)->RunList.empty());
    EXPECT_NE(s.ScheduledEvent, nullptr);
    // The first end has taken the source out of its run, so a repeated end is refused and cannot
    // change the status or schedule twice.
    EXPECT_FALSE(s.EndSynchProcess(end));
    EXPECT_TRUE(s.HasTrace("Invalid Synch State"));

    struct Case {
        const char* Name;
        // Zero is not a status of its own here: it leaves what the source already had, so a link
        // failure noted before the end event is not lost.
        int32_t EventStatus;
        TSynchCompletionStatus Before, After;
        TTimerEventType Posted;  // mteExtNoEvent: nothing
    };
    // What follows depends on the cause. A source failure or configuration change logs the source
    // out, a database failure goes back to the schedule, and a link failure posts nothing.
    const Case cases[] = {
        {"status 0 keeps the previous", 0, scsCTLinkFailure, scsCTLinkFailure, mteExtNoEvent},
        {"source failure logs out", scsSourceFailure, scsUnknown, scsSourceFailure, mteLogout},
        {"configuration change logs out", scsConfigChange, scsUnknown, scsConfigChange, mteLogout},
        {"database failure reschedules", scsDBOperationFailure, scsUnknown, scsDBOperationFailure, mteStartSynch},
        {"link failure waits", scsDBStaticLinkFailure, scsUnknown, scsDBStaticLinkFailure, mteExtNoEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        owner.Timers.Clear();
        // The queue has just been emptied, so the pointer to the event of the previous end must go
        // with it.
        s.ScheduledEvent = nullptr;
        s.ESSt = essSynchState;
        s.SynchCompletionStatus = c.Before;
        s.AddTimerEvent(mteSynchMode, nullptr, owner.FakeClock.Now());  // the run's own step goes
        TTimerEventItem down(mteEndSynch, owner.FakeClock.Now());
        down.REventSubType = tesServerDown;
        // The reason is looked for again on the logout event, which has to carry it on.
        down.Reason = 9;
        down.SynchCompletionStatus = c.EventStatus;
        ASSERT_TRUE(s.EndSynchProcess(down));
        EXPECT_EQ(s.SynchCompletionStatus, c.After);
        // Two days ahead is enough for a daily schedule, whose next start is at most one day away,
        // and it also catches a logout due at once.
        auto e = owner.Timers.PopDue(common::IncMilliSeconds(owner.FakeClock.Now(), 86400000LL * 2));
        if (c.Posted == mteExtNoEvent) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->REventType, c.Posted);
            if (c.Posted == mteLogout) EXPECT_EQ(e->Reason, 9);
        }
        // The count covers the planted step as well: had the end kept it, it would have been
        // popped in place of the expected event or would still be waiting here.
        EXPECT_EQ(owner.Timers.Count(), 0);
    }
}

}  // namespace
}  // namespace dirsync
