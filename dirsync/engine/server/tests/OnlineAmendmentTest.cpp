// The standard amendment of a running source, by its state: active or not,
// synchronising or not, logged in or not.
#include "dirsync/engine/server/OnlineAmendment.h"
#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync::testing {
namespace {

// The starting point of one case. Make() turns Active into Source_Active "Y" or "N", Synchronising
// into ESSt and LoggedIn into SS, so {true, false, true} is an active, connected source with no
// run in progress.
struct TState {
    bool Active, Synchronising, LoggedIn;
};

// The events queued for the source: type, sub-type, reason and completion status.
std::vector<std::string> Queued(TTestOwner& owner)
{
    std::vector<std::string> out;
    // The lock is held over the whole loop, because the items are read by index and the text is
    // built from pointers into the list.
    owner.Timers.Lock();
    for (int i = 0; i < owner.Timers.Count(); ++i) {
        const TTimerEventItem* e = owner.Timers.Items(i);
        std::string text = Name(e->REventType);
        // Each part is appended only when it differs from its idle value: tesExtNoEvent, -1 or 0.
        // A plain event reads "mteSynchMode", a full one "mteEndSynch/tesServerDown reason 8
        // scsConfigChange". The expected lists below rely on this exact layout.
        if (e->REventSubType != tesExtNoEvent) text += "/" + Name(e->REventSubType);
        if (e->Reason != -1) text += " reason " + std::to_string(e->Reason);
        if (e->SynchCompletionStatus != 0) text += " " + Name(static_cast<TSynchCompletionStatus>(e->SynchCompletionStatus));
        out.push_back(text);
    }
    owner.Timers.Unlock();
    return out;
}

class AmendmentTest : public ::testing::Test {
protected:
    // Builds a source in the given state, with one mapping, one rule header that has two groups
    // and two items, and one queued step. header_ and rule_ are overwritten on each call, so they
    // belong to the source made last.
    std::unique_ptr<TScriptedSource> Make(uint8_t kind, TState state)
    {
        header_ = AddSource(owner_.Config, "SRC000001", {{"sn", "CONTACT_ITEMS", "SURNAME"}});
        header_->Source_Type = kind == skZelk ? "DVN" : "LDAP";
        header_->Source_Active = state.Active ? "Y" : "N";
        rule_ = AddRuleHeader(*header_, "RUL000001", "I", "N", {{"DGR000001", 0}, {"DGR000002", 5}});
        // The item key is the source ref, the rule ref and the sequence run together,
        // "SRC000001RUL0000011" for the first. The tests later amend and delete these items
        // through the same list.
        for (int seq = 1; seq <= 2; ++seq) {
            auto item = std::make_unique<TSourceRuleItem>();
            item->Source_Unique_Ref = "SRC000001";
            item->Source_Rule_Unique_Ref = "RUL000001";
            item->Rule_Seq = seq;
            item->Property_Name = "department";
            rule_->RuleItems.AddOrReplaceObject("SRC000001RUL000001" + std::to_string(seq), std::move(item));
        }
        auto s = std::make_unique<TScriptedSource>(owner_, kind, header_);
        // Without this the source would have a rule header but no user rule, and
        // FindRule("RUL000001") could not return the rule whose rebuilds are counted.
        s->UserRules.AddRule(rule_, 1);
        s->ESSt = state.Synchronising ? essSynchState : essNormal;
        s->SS = state.LoggedIn ? ssConnected : ssDisconnected;
        // A pending step of the source, which a stop removes.
        s->AddTimerEvent(mteSynchMode, nullptr, common::IncMilliSeconds(owner_.FakeClock.Now(), 60000));
        return s;
    }
    // Files a property row in the header and returns a reference to it. The header owns the row,
    // so a test changes the stored value by writing to the reference.
    TSourceProperty& Property(const std::string& name, const std::string& data)
    {
        auto p = std::make_unique<TSourceProperty>();
        p->Source_Unique_Ref = "SRC000001";
        p->Property_Name = name;
        p->Property_Data = data;
        // Taken before the move, which leaves p empty.
        TSourceProperty* raw = p.get();
        header_->Properties.AddOrReplaceObject(common::PadRight("SRC000001", 9, ' ') + name, std::move(p));
        return *raw;
    }

    TTestOwner owner_;
    TSourceHeader* header_ = nullptr;
    TSourceRuleHeader* rule_ = nullptr;
};

// The step queued by Make() is still there and nothing was added: the amendment did not touch the
// queue.
const std::vector<std::string> kNothing = {"mteSynchMode"};
// The end of the run stands alone: the step queued by Make() must be gone, or the stopped run
// would carry on with it.
const std::vector<std::string> kEndRun = {"mteEndSynch/tesServerDown scsConfigChange"};
// The logout sorts ahead of the step from Make(), which is due 60 seconds later and stays queued.
const std::vector<std::string> kLogout = {"mteLogout", "mteSynchMode"};

TEST_F(AmendmentTest, PropertiesBySourceState)
{
    struct Case {
        const char* Name;
        std::string Property, Old, New;
        TUpdateType Change;
        TState State;
        std::vector<std::string> Expected;
    } cases[] = {
        {"page size while synchronising ends the run", "PAGE_SIZE", "100", "200", utUpdate, {true, true, true}, kEndRun},
        {"base DN while synchronising is only stored", "BASE_DN", "o=a", "o=b", utUpdate, {true, true, true}, kNothing},
        {"host of a connected idle source logs it out", "HOST_NAME", "a", "b", utUpdate, {true, false, true}, kLogout},
        {"host of an inactive source is only stored", "HOST_NAME", "a", "b", utUpdate, {false, false, true}, kNothing},
        {"host of a logged-out source is only stored", "HOST_NAME", "a", "b", utUpdate, {true, false, false}, kNothing},
        {"the same value changes nothing", "HOST_NAME", "a", "a", utUpdate, {true, false, true}, kNothing},
        {"inserting the same value counts", "HOST_NAME", "a", "a", utInsert, {true, false, true}, kLogout},
        {"no update type changes nothing", "HOST_NAME", "a", "b", utNone, {true, false, true}, kNothing},
        {"password of a synchronising source", "PASSWORD", "x", "y", utUpdate, {true, true, true}, kEndRun},
    };
    // Each case gets a fresh source. The queue belongs to the shared owner, so it is emptied
    // first, or events of the previous case would show up in the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        owner_.Timers.Clear();
        auto s = Make(skLDAP, c.State);
        TSourceProperty& p = Property(c.Property, c.Old);
        // Loads the old value into the configuration details first, so the amendment sees a real
        // step from Old to New. Without it "the same value changes nothing" would compare against
        // a default.
        s->UpdateRTExtSourceProperty(&p, utInsert);
        p.Property_Data = c.New;
        TOnlineAmendment(*s).OnlineAmendSourceProperty(p, c.Change);
        EXPECT_EQ(Queued(owner_), c.Expected);
        // The queue alone can't tell "only stored" from "ignored", so the new base DN is also
        // looked up in the details while the run goes on.
        if (c.Property == "BASE_DN") {
            EXPECT_EQ(static_cast<TLDAPConfigDetails*>(s->ExtConfigDetails.get())->BaseDN, c.New);
        }
        // An inactive or logged-out source still has to take over the host name, although no
        // logout is queued for it. The utNone case is left out because its value is not meant to
        // be applied.
        if (c.Property == "HOST_NAME" && c.Change != utNone) {
            EXPECT_EQ(s->ExtConfigDetails->HostName, c.New);
        }
        // The password never shows in a trace.
        EXPECT_FALSE(s->HasTrace("\"PD:y\""));
        // Empties the queue while s still exists, so no event queued for this source outlives it.
        owner_.Timers.Clear();
    }
}

TEST_F(AmendmentTest, AScheduleChangeReplacesTheQueuedStartWhetherActiveOrNot)
{
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        owner_.Timers.Clear();
        auto s = Make(skLDAP, {active, false, true});
        s->ExtConfigDetails->ScheduleType = 2;  // daily
        s->ExtConfigDetails->ScheduleDuration = 1;
        // Sets up a start that is already planned, one second ahead, and remembers it in
        // ScheduledEvent, the pointer through which the amendment can find and replace it.
        s->ScheduledEvent = s->AddTimerEvent(mteStartSynch, nullptr, common::IncMilliSeconds(owner_.FakeClock.Now(), 1000));
        TSourceProperty& p = Property("SCHEDULE_START", "1/1/2026 3:00:00");
        TOnlineAmendment(*s).OnlineAmendSourceProperty(p, utInsert);
        // The old start is gone; ScheduleSynch ran again (refused for an inactive source).
        const std::vector<std::string> queued = Queued(owner_);
        // One start for an active source shows that the old one was replaced and not joined by a
        // second. An inactive source must end with none.
        EXPECT_EQ(std::count(queued.begin(), queued.end(), "mteStartSynch"), active ? 1 : 0);
        EXPECT_TRUE(s->HasTrace("\"ScheduleSynch\""));
        if (!active) {
            EXPECT_EQ(s->ScheduledEvent, nullptr);
        }
        owner_.Timers.Clear();
        // Clear() has just removed the item that ScheduledEvent may point to, so the pointer is
        // reset before the source is destroyed.
        s->ScheduledEvent = nullptr;
    }
}

// The steps share one source and build on each other: the item and group counts fall as rows are
// deleted, and the rule is gone near the end. The queue is cleared between steps so that each one
// is judged by its own events.
TEST_F(AmendmentTest, RulesItemsGroupsAndDirectoryGroups)
{
    auto s = Make(skLDAP, {true, true, true});
    auto* rule = static_cast<TTestRule*>(s->UserRules.FindRule("RUL000001"));
    ASSERT_NE(rule, nullptr);
    // The baseline for the rebuild counter. Later checks use applied + 1 and applied + 2, so
    // rebuilds made during the setup don't matter.
    const int applied = rule->Applied;
    TOnlineAmendment amend(*s);

    // Updating an existing rule header does not rebuild it; the run ends.
    amend.OnlineAmendSourceRuleHeader(*rule_, utUpdate);
    EXPECT_EQ(rule->Applied, applied);
    EXPECT_EQ(Queued(owner_), kEndRun);
    owner_.Timers.Clear();

    // Adding and deleting an item rebuild the query.
    TSourceRuleItem* item = rule_->RuleItems.GetObjectAt(0);
    amend.OnlineAmendSourceRuleItem(*item, utInsert);
    EXPECT_EQ(rule->Applied, applied + 1);
    // The item leaves the list here, taking the count from 2 to 1, and the pointer is not used
    // again.
    amend.OnlineAmendSourceRuleItem(*item, utDelete);
    EXPECT_EQ(rule->Applied, applied + 2);
    EXPECT_EQ(rule_->RuleItems.Count(), 1);
    owner_.Timers.Clear();

    // An item of a rule header that is not cached is ignored.
    TSourceRuleItem stray;
    stray.Source_Rule_Unique_Ref = "RUL000009";
    amend.OnlineAmendSourceRuleItem(stray, utInsert);
    EXPECT_TRUE(Queued(owner_).empty());
    EXPECT_TRUE(s->HasTrace("\"SourceRuleHeader=nil\""));

    // A group deleted that the rule does not hold counts as no change.
    TSourceRuleGroup other;
    other.Source_Unique_Ref = "SRC000001";
    other.Source_Rule_Unique_Ref = "RUL000001";
    other.Directory_Group_Unique_Ref = "DGR000009";
    amend.OnlineAmendSourceRuleGroup(other, utDelete);
    EXPECT_TRUE(Queued(owner_).empty());
    // Unlike the group before it, this one is held by the rule, so the delete is a real change:
    // the count falls from 2 to 1 and the run ends.
    amend.OnlineAmendSourceRuleGroup(*rule_->RuleGroups.GetObjectAt(0), utDelete);
    EXPECT_EQ(rule_->RuleGroups.Count(), 1);
    EXPECT_EQ(Queued(owner_), kEndRun);
    owner_.Timers.Clear();

    TDirectoryGroupDetails group;
    group.Directory_Group_Unique_Ref = "DGR000002";
    amend.OnlineAmendDirectoryGroupDetails(group, utDelete);
    EXPECT_EQ(Queued(owner_), kEndRun);
    owner_.Timers.Clear();

    // Deleting the rule header takes its items, groups and user rule with it.
    amend.OnlineAmendSourceRuleHeader(*rule_, utDelete);
    EXPECT_EQ(header_->RuleHeaders.FindObject("RUL000001"), nullptr);
    EXPECT_EQ(s->UserRules.FindRule("RUL000001"), nullptr);
    EXPECT_EQ(Queued(owner_), kEndRun);
    owner_.Timers.Clear();

    // A new rule header gets its rule; an idle source just keeps it.
    s->ESSt = essNormal;
    TSourceRuleHeader* added = AddRuleHeader(*header_, "RUL000002", "E", "N", {});
    amend.OnlineAmendSourceRuleHeader(*added, utInsert);
    EXPECT_NE(s->UserRules.FindRule("RUL000002"), nullptr);
    EXPECT_TRUE(Queued(owner_).empty());
    EXPECT_TRUE(s->HasTrace("\"SourceRule\",\"Added\",\"RUR:RUL000002\""));
}

TEST_F(AmendmentTest, MappingsOnlyRebuildThePbxSourcesMappingString)
{
    for (uint8_t kind : {uint8_t{skLDAP}, uint8_t{skZelk}}) {
        SCOPED_TRACE(kind);
        owner_.Timers.Clear();
        auto s = Make(kind, {true, true, true});
        // Builds the details from the mappings present so far, before "telephone" is added.
        // Finding it in MappingString afterwards therefore proves that the amendment rebuilt the
        // string.
        s->UpdateRTExtSourceMapping(utInsert);
        auto row = std::make_unique<TSourceMapping>();
        row->Source_Mapping_Unique_Ref = "MAP000009";
        row->Source_Property = "telephone";
        TSourceMapping* mapping = row.get();
        // The row goes into the header before the amendment is announced, since the mapping string
        // is made from the header's mappings.
        header_->Mappings.AddOrReplaceObject("MAP000009", std::move(row));
        TOnlineAmendment(*s).OnlineAmendSourceMapping(*mapping, utInsert);
        if (kind == skZelk) {
            EXPECT_NE(static_cast<TZelkConfigDetails*>(s->ExtConfigDetails.get())->MappingString.find("telephone"),
                      std::string::npos);
            EXPECT_EQ(Queued(owner_), kEndRun);
        } else {
            EXPECT_EQ(Queued(owner_), kNothing);
        }
        owner_.Timers.Clear();
        // The delete removes the row itself, for both kinds of source, so the mapping pointer from
        // above must not be used from here on.
        TOnlineAmendment(*s).OnlineAmendSourceMapping(*header_->Mappings.FindObject("MAP000009"), utDelete);
        EXPECT_EQ(header_->Mappings.FindObject("MAP000009"), nullptr);
        owner_.Timers.Clear();
    }
}

TEST_F(AmendmentTest, HeadersAndAllSourcesBySourceState)
{
    struct Case {
        const char* Name;
        bool All;
        std::string Active;
        // The flag after the change, while State.Active is the flag before it. "made active while
        // logged out" thus pairs "Y" with a state that starts inactive.
        TUpdateType Change;
        TState State;
        // Deleting an active source, or amending all of an active one, gives its event reason 8
        // and drops the step from Make(). A header update gives no reason, and a delete while
        // inactive keeps the step.
        std::vector<std::string> Expected;
    } cases[] = {
        {"made inactive while synchronising", false, "N", utUpdate, {true, true, true}, kEndRun},
        {"deleted while active and connected", false, "Y", utDelete, {true, false, true}, {"mteLogout reason 8"}},
        {"deleted while synchronising", false, "Y", utDelete, {true, true, true},
         {"mteEndSynch/tesServerDown reason 8 scsConfigChange"}},
        {"made active while logged out", false, "Y", utUpdate, {false, false, false}, {"mteInitialize", "mteSynchMode"}},
        {"updated, active and connected", false, "Y", utUpdate, {true, false, true}, kNothing},
        {"deleted while inactive", false, "N", utDelete, {false, false, false}, {"mteInitSource", "mteSynchMode"}},
        {"all: active and synchronising", true, "Y", utUpdate, {true, true, true},
         {"mteEndSynch/tesServerDown reason 8 scsConfigChange"}},
        {"all: active and connected", true, "Y", utUpdate, {true, false, true}, {"mteLogout reason 8"}},
        {"all: active and logged out", true, "Y", utUpdate, {true, false, false}, {"mteInitSource"}},
        {"all: inactive", true, "N", utUpdate, {false, true, true}, {"mteInitSource"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        owner_.Timers.Clear();
        auto s = Make(skLDAP, c.State);
        // Set after Make(), which wrote the old flag and built the source with it. The header then
        // holds the new state while the source is still in the old one.
        header_->Source_Active = c.Active;
        if (c.All)
            TOnlineAmendment(*s).OnlineAmendSourceAll(*header_, c.Change);
        else
            TOnlineAmendment(*s).OnlineAmendSourceHeader(*header_, c.Change);
        EXPECT_EQ(Queued(owner_), c.Expected);
        owner_.Timers.Clear();
    }
    // The administration source has no details: its header change is refused.
    TScriptedSource admin(owner_, skAdmin, nullptr);
    TOnlineAmendment(admin).OnlineAmendSourceHeader(*header_, utUpdate);
    EXPECT_TRUE(admin.HasTrace("\"OnlineAmendSourceHeader.Failed\",\"ExtConfigDetails is Nil\""));
}

}  // namespace
}  // namespace dirsync::testing
