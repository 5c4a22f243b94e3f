// The session gates, InitSource's walks and the reaction to a lost link.
#include <gtest/gtest.h>

#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// Drives a scripted source through its session and link changes, with a test owner supplying the
// configuration, clock, timers and link states. The tests set the status fields directly, call one
// operation and then look at the returned answer, the status left behind, the trace lines and the
// events waiting in the owner's timers. Operations do not end a run or a source themselves but
// post an event, so what is queued counts as much as what is returned.
TEST(SourceLifecycle, SessionGates)
{
    enum Op { Init, Login, Logout };
    struct Case {
        const char* Name;
        Op Operation;
        uint8_t Kind;
        bool Details;
        std::string Active;
        bool Stopping;
        TSessionStatus Before;
        bool Expect;
        TSessionStatus After;
        const char* Trace;
    };
    // A refused case breaks just one condition, so its trace text shows which gate answered, and
    // the status stays as it was. Stopping blocks Initialize but not Login. For Login only "N"
    // means disabled: blank and "x" pass. The admin source passes Initialize with neither header
    // nor details.
    const Case cases[] = {
        {"admin source without header or details", Init, skAdmin, false, "", false, ssUnknown, true, ssInitializing, "\"Initialize\","},
        {"server stopping", Init, skLDAP, true, "Y", true, ssUnknown, false, ssUnknown, "Ext Server Stopping"},
        {"no details", Init, skLDAP, false, "Y", false, ssUnknown, false, ssUnknown, "ExtConfigDetails is Nil"},
        {"disabled", Init, skLDAP, true, "N", false, ssUnknown, false, ssUnknown, "Source is Disabled"},
        {"connected", Init, skLDAP, true, "Y", false, ssConnected, false, ssConnected, "Already Connected"},
        {"login disabled", Login, skZelk, true, "N", false, ssInitialized, false, ssInitialized, "Source is Disabled"},
        {"login active Y", Login, skZelk, true, "Y", false, ssInitialized, true, ssConnecting, "\"Login\","},
        {"login active blank", Login, skZelk, true, "", false, ssInitialized, true, ssConnecting, "\"Login\","},
        {"login active other", Login, skZelk, true, "x", false, ssInitialized, true, ssConnecting, "\"Login\","},
        {"login while stopping passes", Login, skLDAP, true, "Y", true, ssInitialized, true, ssConnecting, "\"Login\","},
        {"login connected", Login, skLDAP, true, "Y", false, ssConnected, false, ssConnected, "Already Connected"},
        {"logout no details", Logout, skLDAP, false, "Y", false, ssConnected, false, ssConnected, "ExtConfigDetails is Nil"},
        {"logout disconnected", Logout, skLDAP, true, "Y", false, ssDisconnected, false, ssDisconnected, "Already Disconnected"},
        {"logout", Logout, skLDAP, true, "Y", false, ssConnected, true, ssDisconnecting, "\"Logout\","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        owner.Stopping = c.Stopping;
        TSourceHeader* h = c.Kind == skAdmin ? nullptr : testing::AddSource(owner.Config, "SRC000001", {});
        if (h) h->Source_Active = c.Active;
        TScriptedSource s(owner, c.Kind, h);
        // The admin source may have no details at all, hence the check for null before the
        // password is set.
        if (!c.Details) s.ExtConfigDetails.reset();
        else if (s.ExtConfigDetails) s.ExtConfigDetails->Password = "S3cret";
        // Set by hand so that each operation can be tried from any status without going through
        // the earlier ones.
        s.SS = c.Before;
        TTimerEventItem e(mteInitialize, owner.FakeClock.Now());
        const bool result = c.Operation == Init ? s.Initialize(e) : c.Operation == Login ? s.Login(e) : s.Logout(e);
        EXPECT_EQ(result, c.Expect);
        EXPECT_EQ(s.SS, c.After);
        EXPECT_TRUE(s.HasTrace(c.Trace)) << (s.Traces.empty() ? "" : s.Traces.back());
        // Looks through all the lines, since a refused operation may trace the details as well.
        for (const auto& line : s.Traces) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    }
}

// The purge comes before the gate: a source that is already disconnected refuses the logout, yet
// its queued start must go, or it would fire later for a session that has ended.
TEST(SourceLifecycle, LogoutPurgesTheQueuedStartEvenWhenRefusedAndRecordsAConfigChange)
{
    TTestOwner owner;
    TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
    s.ScheduledEvent = s.AddTimerEvent(mteStartSynch, nullptr, owner.FakeClock.Now());
    s.SS = ssDisconnected;
    TTimerEventItem e(mteLogout, owner.FakeClock.Now());
    EXPECT_FALSE(s.Logout(e));
    EXPECT_EQ(s.ScheduledEvent, nullptr);
    EXPECT_EQ(owner.Timers.Count(), 0);
    EXPECT_TRUE(s.HasTrace("Scheduling Trigger Purged"));

    // Reason 8 replaces the completion status with scsConfigChange. Reason 2 leaves it alone, so
    // the link failure set beforehand is still there afterwards.
    for (auto [reason, expected] : {std::pair{8, scsConfigChange}, {2, scsCTLinkFailure}}) {
        // Needed on each pass, because a logout that succeeds moves the status on to
        // ssDisconnecting.
        s.SS = ssConnected;
        s.SynchCompletionStatus = scsCTLinkFailure;
        e.Reason = reason;
        EXPECT_TRUE(s.Logout(e));
        EXPECT_EQ(s.SynchCompletionStatus, expected);
    }
}

// Two stages on one source: first single rows are marked as deleted, then the header itself. The
// second stage relies on what the first one left, one property and an Initialized of 1.
TEST(SourceLifecycle, InitSourceDropsDeletedRowsAndEndsADeletedSource)
{
    TTestOwner owner;
    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000001",
                                          {{"sn", "CONTACT_ITEMS", "SURNAME"}, {"tel", "CONTACT_NUMBERS", "INTNL"}});
    for (const char* name : {"HOST_NAME", "PASSWORD", "ZZ_LAST"}) {
        auto p = std::make_unique<TSourceProperty>();
        p->Source_Unique_Ref = "SRC000001";
        p->Property_Name = name;
        p->Property_Data = std::string(name) == "PASSWORD" ? "S3cret" : "x";
        h->Properties.AddOrReplaceObject(std::string("SRC000001") + name, std::move(p));
    }
    TSourceRuleHeader* kept = testing::AddRuleHeader(*h, "RUL000001", "I", "Y", {{"DGR000001", 0}, {"DGR000002", 3}});
    TSourceRuleHeader* gone = testing::AddRuleHeader(*h, "RUL000002", "E", "N", {});
    auto item = std::make_unique<TSourceRuleItem>();
    item->Source_Unique_Ref = "SRC000001";
    item->Source_Rule_Unique_Ref = "RUL000001";
    item->Rule_Seq = 1;
    item->Marked = true;
    kept->RuleItems.AddOrReplaceObject("SRC000001RUL000001 1", std::move(item));
    // The last entry of each list is the deleted one, and a password among them.
    h->Properties.FindObject("SRC000001ZZ_LAST")->Marked = true;
    // PASSWORD and ZZ_LAST are neighbours, so a walk that removes an entry and then steps forward
    // would miss the second one.
    h->Properties.FindObject("SRC000001PASSWORD")->Marked = true;
    h->Mappings.FindObject("MAP000002")->Marked = true;
    kept->RuleGroups.GetObjectAt(1)->Marked = true;
    gone->Marked = true;

    TScriptedSource s(owner, skLDAP, h);
    s.UserRules.AddRule(kept, 1);
    EXPECT_TRUE(s.InitSource());
    // The rule's header is not marked, yet the rule is gone: InitSource empties the list of user
    // rules in any case.
    EXPECT_EQ(s.UserRules.Count(), 0);
    EXPECT_EQ(h->Properties.Count(), 1);
    EXPECT_NE(h->Properties.FindObject("SRC000001HOST_NAME"), nullptr);
    EXPECT_EQ(h->Mappings.Count(), 1);
    EXPECT_EQ(h->RuleHeaders.Count(), 1);
    EXPECT_EQ(kept->RuleItems.Count(), 0);  // stored under another key than its fields make: still removed
    EXPECT_EQ(kept->RuleGroups.Count(), 1);
    EXPECT_EQ(s.Initialized, 1);
    // The property is traced even though it is being deleted, with its value masked.
    EXPECT_TRUE(s.HasTrace("\"SPName:PASSWORD\",\"SPData:****\""));
    for (const auto& line : s.Traces) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;

    // A deleted header: rules emptied, the source's end posted, rows untouched.
    s.UserRules.AddRule(kept, 1);
    // Marked so that the unchanged count below proves that a deleted header stops InitSource
    // before it reaches the rows.
    h->Properties.FindObject("SRC000001HOST_NAME")->Marked = true;
    h->Marked = true;
    EXPECT_FALSE(s.InitSource());
    EXPECT_EQ(s.UserRules.Count(), 0);
    EXPECT_EQ(h->Properties.Count(), 1);
    // The source does not destroy itself inside the call; it posts an event that is due at once.
    auto e = owner.Timers.PopDue(owner.FakeClock.Now());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->REventType, mteDestroySource);
    EXPECT_EQ(s.Initialized, 1);

    s.SS = ssConnected;
    EXPECT_FALSE(s.InitSource());
    owner.Stopping = true;
    s.SS = ssUnknown;
    EXPECT_FALSE(s.InitSource());
    // The header is still marked at this point, so it is the trace that shows the stopping gate
    // was reached.
    EXPECT_TRUE(s.HasTrace("Ext Server Stopping"));
}

// Whether a lost link matters depends on the mode. Online needs the CT link, offline the dynamic
// one, and smBoth goes on while either is up. If it matters, a running synchronization gets an end
// event, a scheduled one loses its queued start, and an idle source does nothing.
TEST(SourceLifecycle, LostLinksByModeAndRunState)
{
    enum State { Running, Scheduled, Idle };
    struct Case {
        const char* Name;
        TSynchronizationMode Mode;
        TSessionLinkType Link;
        bool Up;
        // The state of the links as the owner reports it after the event. In smBoth the source
        // asks for the other link here before it decides to end the run.
        bool CTUp, OfflineUp;
        State Before;
        int EndStatus;   // the end event's status; -1: no end posted
        bool StartKept;  // a queued start survives
    };
    const Case cases[] = {
        {"static link lost in a run", smOnline, sltDBStaticLink, false, true, true, Running, scsDBStaticLinkFailure, true},
        {"CT link lost online", smOnline, sltCTLink, false, false, true, Running, scsCTLinkFailure, true},
        {"CT link lost offline: nothing", smOffline, sltCTLink, false, false, true, Running, -1, true},
        {"CT link lost in both, offline up: nothing", smBoth, sltCTLink, false, false, true, Running, -1, true},
        {"CT link lost in both, offline down", smBoth, sltCTLink, false, false, false, Running, scsOfflineAndCTLinkFailure, true},
        {"dynamic lost offline", smOffline, sltDBDynamicLink, false, true, false, Running, scsDBDynamicLinkFailure, true},
        {"dynamic lost online: nothing", smOnline, sltDBDynamicLink, false, true, false, Running, -1, true},
        {"link up: nothing", smOnline, sltCTLink, true, true, true, Running, -1, true},
        {"lost while scheduled: start removed", smOnline, sltCTLink, false, false, true, Scheduled, -1, false},
        {"lost while idle: nothing", smOnline, sltCTLink, false, false, true, Idle, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        owner.Mode = c.Mode;
        owner.CTLink = c.CTUp;
        owner.DynamicLink = c.OfflineUp;
        TScriptedSource s(owner, skLDAP, testing::AddSource(owner.Config, "SRC000001", {}));
        if (c.Before == Running) s.ESSt = essSynchState;
        // The start is due 60 seconds ahead, so PopDue at the current time cannot return it in
        // place of an end event.
        if (c.Before == Scheduled)
            s.ScheduledEvent = s.AddTimerEvent(mteStartSynch, nullptr, common::IncMilliSeconds(owner.FakeClock.Now(), 60000));
        s.ProcessSessionLinkEvent(TSessionLinkEvent{c.Link, c.Up});
        EXPECT_TRUE(s.HasTrace("\"SessionLinkType:" + Name(c.Link) + "\",\"Status:" + YesNo(c.Up) +
                               "\",\"SynchMode:" + Name(c.Mode) + "\""));
        auto e = owner.Timers.PopDue(owner.FakeClock.Now());
        if (c.EndStatus < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->REventType, mteEndSynch);
            EXPECT_EQ(e->REventSubType, tesServerDown);
            EXPECT_EQ(e->Reason, 2);
            EXPECT_EQ(e->SynchCompletionStatus, c.EndStatus);
        }
        // Any due event has been popped by now, so the count covers the queued start alone. The
        // pointer and the timer entry must go together, or the source would keep a pointer to a
        // removed event.
        if (c.Before == Scheduled) {
            EXPECT_EQ(s.ScheduledEvent != nullptr, c.StartKept);
            EXPECT_EQ(owner.Timers.Count(), c.StartKept ? 1 : 0);
        }
    }
}

// Without an owner there is nobody to ask, so the link queries must test for null and answer no,
// and the mode falls back to smOnline.
TEST(SourceLifecycle, LinkQueriesWithoutAnOwnerAnswerNo)
{
    // The overrides are there only so that the class can be instantiated; the queries under test
    // are the base class's own.
    struct TNoSource : TExternalSource {
        TNoSource() : TExternalSource(nullptr, skLDAP, nullptr) {}
        void InitializeSource() override {}
        std::string ReturnSourceLog() override { return ""; }
        void ProcessSynchMode(TTimerEventItem&) override {}
    } s;
    EXPECT_FALSE(s.Get_IsCTLinkActive());
    EXPECT_FALSE(s.Get_IsOfflineLinkActive());
    EXPECT_FALSE(s.Get_IsOfflineStaticLinkActive());
    EXPECT_EQ(s.GetSynchMode(), smOnline);
}

}  // namespace
}  // namespace dirsync
