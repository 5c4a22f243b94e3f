// One record from its source record to its closing, and whole runs of a
// scripted source over contact tables that the demo setup made.
#include <map>

#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "dirsync/engine/source/SynchWrites.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// The returned source is already connected and in the synch state, so a test can call one step of
// a run directly without starting the run. FillComparisonConfig sets the header pointer, and the
// mapping sends source property SN to SURNAME in CONTACT_ITEMS. The header belongs to
// owner.Config, so the owner must be declared before the source and outlive it.
std::unique_ptr<TScriptedSource> MappedSource(TTestOwner& owner, uint8_t kind)
{
    TSourceHeader* h = nullptr;
    testing::FillComparisonConfig(owner.Config, h);
    auto m = std::make_unique<TSourceMapping>();
    m->Source_Property = "SN";
    m->Destination_Table = "CONTACT_ITEMS";
    m->Destination_Property = "SURNAME";
    h->Mappings.AddOrReplaceObject("MAP000001", std::move(m));
    auto s = std::make_unique<TScriptedSource>(owner, kind, h);
    s->SS = ssConnected;
    s->ESSt = essSynchState;
    return s;
}

// An empty surname leaves the field out altogether, which gives a record that has a unique ID but
// no data to import. The field is written in lower case while the mapping above names it in upper
// case.
std::unique_ptr<TSourceRecord> Record(const std::string& suid, const std::string& sn)
{
    auto r = std::make_unique<TSourceRecord>();
    r->UniqueID = suid;
    if (!sn.empty()) r->AddField("sn", sn);
    return r;
}

TEST(SourceOneRecord, WithoutAServerAction)
{
    // Posted is the full list of events, in order, that the call may leave due at the present
    // time. An extra event fails the case just as a lacking one does.
    struct Case {
        const char* Name;
        uint8_t Kind;
        TExtSynchProcess Phase;
        TSynchRecordMode Mode;
        bool WithRecord, WithContact;
        std::vector<std::pair<TTimerEventType, TTimerEventSubType>> Posted;
    };
    const Case cases[] = {
        {"delete without a contact in validation: next contact", skLDAP, espQuarnDirectoryValidation, srmDelete, false,
         false, {{mteSynchMode, tesFetchContactDetails}}},
        {"nothing to do in the import: the same step again", skLDAP, espImportExternalDirectory, srmNone, true, false,
         {{mteSynchMode, tesFindRecord}}},
        {"update without a source record frees the contact", skLDAP, espImportExternalDirectory, srmUpdate, false, true,
         {{mteSynchMode, tesFindRecord}}},
        {"a new contact with no data on LDAP: closed at once", skLDAP, espImportExternalDirectory, srmNew, true, false,
         {{mteSynchMode, tesDestroySynchRecord}}},
        {"a new contact with no data on a PBX source: device association first", skZelk, espImportExternalDirectory,
         srmNew, true, false, {{mteSynchMode, tesExtensionAssociationtoUserProfile}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        auto s = MappedSource(owner, c.Kind);
        s->ESP = c.Phase;
        TTimerEventItem step(mteSynchMode, owner.FakeClock.Now());
        // The step is the one the run would be standing on in that phase: fetching contacts during
        // validation, finding records during the import. The events expected in Posted follow from
        // it, because the run goes on by posting the same step again.
        step.REventSubType = c.Phase == espQuarnDirectoryValidation ? tesFetchContactDetails : tesFindRecord;
        std::unique_ptr<TICDContactHeader> contact;
        if (c.WithContact) contact = std::make_unique<TICDContactHeader>();
        s->SynchExtRecord(c.Mode, c.WithRecord ? Record("uX", "") : nullptr, step, contact);
        // The contact goes in by reference and must be gone afterwards, even when there was
        // nothing to do with it. A contact left behind here would still be held by the caller when
        // the next step starts.
        EXPECT_EQ(contact, nullptr);
        EXPECT_TRUE(s->Sent.empty());
        std::vector<std::pair<TTimerEventType, TTimerEventSubType>> posted;
        // The fake clock does not move, so this loop takes out just the events posted for now and
        // ends at the first null.
        while (auto e = owner.Timers.PopDue(owner.FakeClock.Now())) {
            posted.emplace_back(e->REventType, e->REventSubType);
            // These two events carry the record onward instead of finishing with it.
            // REventPSubType remembers the step that the run returns to once the record is closed,
            // here the search for the next record.
            if (e->REventSubType == tesDestroySynchRecord || e->REventSubType == tesExtensionAssociationtoUserProfile) {
                EXPECT_EQ(e->REventPSubType, tesFindRecord);
                ASSERT_NE(e->SynchRecord, nullptr);
            }
        }
        EXPECT_EQ(posted, c.Posted);
    }
}

TEST(SourceOneRecord, TransactionExpiryAndTheClosingOfARecord)
{
    // The expiry is the larger of the owner's delay and 30000 ms, plus 5000 ms. A delay of 20000
    // or 29999 is raised to 30000 and gives 35000, 30000 gives the same, and 40000 gives 45000.
    for (auto [delay, expiry] : {std::pair{20000, 35000}, {29999, 35000}, {30000, 35000}, {40000, 45000}}) {
        SCOPED_TRACE(delay);
        TTestOwner owner;
        owner.Delay = delay;
        auto s = MappedSource(owner, skLDAP);
        s->ESP = espQuarnDirectoryValidation;
        TTimerEventItem step(mteSynchMode, owner.FakeClock.Now());
        step.REventSubType = tesFetchContactDetails;
        // An arbitrary value that must come back from the transaction, to show that the step's tag
        // is copied along with its subtype.
        step.Tag = 4;
        std::unique_ptr<TICDContactHeader> none;
        s->SynchExtRecord(srmNew, Record("uE", "Eve"), step, none);
        ASSERT_EQ(owner.Transactions.Count(), 1);
        // Items hands out a pointer into the list, so the list stays locked for as long as the
        // node is read.
        owner.Transactions.Lock();
        const TTransactionNode& n = *owner.Transactions.Items(0);
        EXPECT_EQ(n.TranTDS, common::IncMilliSeconds(owner.FakeClock.Now(), expiry));
        EXPECT_EQ(n.TranNo, 0x70000001);
        EXPECT_EQ(n.TranSubType, tesFetchContactDetails);
        EXPECT_EQ(n.Tag, 4);
        // The node owns the record and the record points back to its node. Closing a record and
        // matching an answer both start from this pair.
        EXPECT_EQ(n.SynchRecord->TranNode, &n);
        owner.Transactions.Unlock();
    }

    // PType is the kind of event that the closing has to return to, and After is the phase the
    // source must be in once the record is gone.
    struct Case {
        const char* Name;
        TTimerEventType PType;
        int32_t Reason;
        TExtSynchProcess Phase;
        TTimerEventSubType Posted;
        TExtSynchProcess After;
    };
    // For an ending run the reason picks the follow-up: 0 leads to tesReschedule and 9600 to
    // tesServerDown, and the phase is left alone. A notification's record puts the phase back to
    // idle and goes on with the step kept in REventPSubType.
    const Case cases[] = {
        {"end of the run, reason 0", mteEndSynch, 0, espImportExternalDirectory, tesReschedule, espImportExternalDirectory},
        {"end of the run, reason 9600", mteEndSynch, 9600, espImportExternalDirectory, tesServerDown,
         espImportExternalDirectory},
        {"a notification's record: back to idle", mteExtNoEvent, -1, espNotfication, tesFindRecord, espIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        auto s = MappedSource(owner, skLDAP);
        s->ESP = c.Phase;
        auto e = std::make_unique<TTimerEventItem>(mteSynchMode, owner.FakeClock.Now());
        e->REventSubType = tesDestroySynchRecord;
        e->REventPType = c.PType;
        e->REventPSubType = tesFindRecord;
        e->Reason = c.Reason;
        auto node = std::make_unique<TTransactionNode>(1, mteSynchMode, owner.FakeClock.Now());
        node->SynchRecord = std::make_unique<TSynchRecord>(s.get(), srtSourceToDest);
        // The back pointer is set by hand because the node is built here without SynchExtRecord,
        // which otherwise links the two.
        node->SynchRecord->TranNode = node.get();
        // Carry moves the node, and with it the record, into the event. From here on the event is
        // the owner, so DestroySynchRecord has to clear both of its members, as checked below.
        e->Carry(std::move(node));
        s->DestroySynchRecord(*e);
        EXPECT_EQ(e->SynchRecord, nullptr);
        EXPECT_EQ(e->Transaction, nullptr);
        auto next = owner.Timers.PopDue(owner.FakeClock.Now());
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->REventSubType, c.Posted);
        // An ending run stays with mteEndSynch for its next event, while any other parent type in
        // this table continues as mteSynchMode.
        EXPECT_EQ(next->REventType, c.PType == mteEndSynch ? mteEndSynch : mteSynchMode);
        EXPECT_EQ(s->ESP, c.After);
    }
}

TEST(SourceOneRecord, RunBookkeepingAndFailureWarnings)
{
    TTestOwner owner;
    auto s = MappedSource(owner, skLDAP);
    TSourceRuleHeader* rh = s->FExtSourceHeader->RuleHeaders.FindObject("RUL000002");  // one group, 1 of 2 taken
    s->CurrentRule = s->UserRules.AddRule(rh, 1);
    // The record lives on the stack and is passed by address, so it has to stay in scope while the
    // source works with it.
    TSynchRecord r(s.get(), srtSourceToDest);
    r.SynchMode = srmNew;
    r.SourceRecord = Record("uQ", "Q");
    // The first call enters uQ in the run's contact list and in the rule's group, which brings
    // RunList to two entries. The second call finds the unique ID already there, leaves both
    // counts as they are and only writes a trace.
    s->AddSynchContact(&r);
    s->AddSynchContact(&r);  // the same unique ID once
    EXPECT_EQ(s->QuarnSynchContactList.Count(), 1);
    EXPECT_EQ(rh->RuleGroups.GetObjectAt(0)->RunList.size(), 2u);
    EXPECT_TRUE(s->HasTrace("Contact Already Added<Master>!"));
    // The group is full now: a further new contact of the rule joins no group.
    TSynchRecord next(s.get(), srtSourceToDest);
    next.SynchMode = srmNew;
    next.SourceHeader = s->FExtSourceHeader;
    next.StaticConfig = &owner.Config;
    next.SourceRecord = Record("uR", "R");
    // The record carries its rule itself, and Compare is called directly here, so the rule has to
    // be set before the call.
    next.SourceRecord->Rule = s->CurrentRule;
    next.Compare();
    // The comparison yields the new header and its one item. A place in the group would show up as
    // a further entry in this list.
    EXPECT_EQ(testing::Describe(next.PendActns), (std::vector<std::string>{"H+ |uR|EXTNL|RUL000002", "I+ |CPR000001|R"}));
    // Without a rule header (the default rule) nothing is counted.
    s->CurrentRule = nullptr;
    TSynchRecord plain(s.get(), srtSourceToDest);
    plain.SynchMode = srmNew;
    plain.SourceRecord = Record("uS", "S");
    s->AddSynchContact(&plain);
    // The count is still 1 from uQ, so uS was not entered.
    EXPECT_EQ(s->QuarnSynchContactList.Count(), 1);
    EXPECT_TRUE(s->HasTrace("SourceRuleHeader=nil"));
    s->AddSynchContact(nullptr);
    EXPECT_TRUE(s->HasTrace("SynchRecord is nil"));

    // A failure warning names the contact from the committed header when there is no contact.
    auto response = std::make_unique<TSynchRecordResponse>();
    // The response has a reason and a transaction but its record has no destination contact. The
    // names in the warning can then come only from the header among the committed actions.
    response->Reason = 10;
    response->TranNode = std::make_unique<TTransactionNode>(0x70000009, mteSynchMode, owner.FakeClock.Now());
    response->TranNode->SynchRecord = std::make_unique<TSynchRecord>(s.get(), srtSourceToDest);
    auto header = std::make_unique<TContactHeaderUpdates>();
    header->Contact_Unique_Ref = "CON000042";
    header->Source_Unique_ID = "u42";
    response->TranNode->SynchRecord->CommitActns.Add(std::move(header));
    s->ReportSynchFailure(*response);
    ASSERT_EQ(s->Warnings.size(), 1u);
    // The transaction number is printed in decimal: 0x70000009 is 1879048192 + 9 = 1879048201.
    EXPECT_EQ(s->Warnings[0], "HIGH \"Offline Synch Operation Failure for Contact:CON000042\",\"SourceUniqueID:u42\","
                              "\"TranNo:1879048201\",\"Reason:10\",\"Retries:0\"");
}

TEST(SourceOneRecord, AnExceptionInAStepIsReportedUnderItsName)
{
    TTestOwner owner;
    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000001", {});
    testing::AddRuleHeader(*h, "RUL000001", "I", "Y", {});
    // It inherits the constructors of TSourceRule and fails at the point where the rule's query
    // would be built.
    struct TThrowingRule : TSourceRule {
        using TSourceRule::TSourceRule;
        void ApplyRule() override { throw std::runtime_error("no filter"); }
    };
    // The last argument is the factory through which the source makes its rules, which is how the
    // throwing rule gets into the user list without a change to the source.
    TScriptedSource s(owner, skLDAP, h, [](TSourceRuleList& list, uint8_t cls, TSourceRuleHeader* header) {
        return std::make_unique<TThrowingRule>(list, cls, header);
    });
    s.RecompileSourceRules();
    // The exception does not leave RecompileSourceRules. It is caught inside and reported with the
    // step's name in front of its text.
    EXPECT_EQ(s.Exceptions, (std::vector<std::string>{"RecompileSourceRules.Base: no filter"}));
    EXPECT_EQ(s.UserRules.Count(), 1);  // what was done before the exception stays
    // The default rule comes after the user rules, so the exception in the first user rule means
    // that it was not reached.
    EXPECT_EQ(s.DefaultRules.Count(), 0);
}

// A scripted run: validation of the contacts already imported, then an import
// of the directory; every record answered as written.
class SourceRun : public ::testing::Test {
protected:
    // The order matters: the demo databases must exist before Fill can point db_ at them, both
    // connections must be open before the contacts are written, and a failed ASSERT leaves SetUp
    // at once so that later lines do not work on a half-made set.
    void SetUp() override
    {
        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
        testing::FillComparisonContacts(db_);
    }

    // Members are destroyed in reverse order, so the folder outlives the databases made inside it.
    // clock_ stands before db_ because db_ takes it in its constructor.
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
};

TEST_F(SourceRun, ValidationThenImportOverRealContactTables)
{
    TTestOwner owner;
    owner.DB = &db_;
    auto s = MappedSource(owner, skLDAP);
    // MappedSource leaves the source in the middle of a run. This test wants the whole path, so it
    // goes back to the idle state and lets ScheduleSynch start the run.
    s->ESSt = essNormal;
    s->ESP = espIdle;
    // With this flag on the first run starts without waiting for the schedule. The clock is still
    // at midnight when the run has ended, well before the 03:00 start set below.
    s->ExtConfigDetails->AutoSynchStartup = true;
    s->ExtConfigDetails->ScheduleType = 2;
    s->ExtConfigDetails->ScheduleDuration = 1;
    s->ExtConfigDetails->ScheduleStart = common::EncodeDateTime({2026, 1, 1, 3, 0, 0, 0});
    std::atomic<int32_t> runs{0};
    s->RunsStarted = &runs;
    s->OnSynchStateChange = [&](TExternalSource*, TExtSourceState state) {
        if (state == essSynchState) ++runs;
    };
    TSourceRule* rule = s->UserRules.AddRule(s->FExtSourceHeader->RuleHeaders.FindObject("RUL000001"), 1);
    // The map is sorted by key, so the import meets u1, u2, uNew1 and uNew2 in that order. The
    // contact u3 O'Neil is left out, which makes the validation delete it.
    const std::map<std::string, std::string> directory = {
        {"u1", "Smith"}, {"u2", "Xu"}, {"uNew1", "Able"}, {"uNew2", "Baker"}};
    // The position is kept outside the script, because each tesFindRecord event handles one entry
    // and then returns.
    auto next = directory.begin();
    std::vector<std::string> validated, sent;
    // Sent holds plain pointers to records that belong to their transactions, so the mode and the
    // ID are turned into text now, while the record surely exists. A deletion has no source
    // record, and its ID is read from the destination contact.
    s->OnSynchRecord = [&](TExternalSource*, TSynchRecord* r, int32_t id, common::TDateTime) {
        s->Sent.push_back({r, id});
        sent.push_back(Name(r->SynchMode) + " " +
                       (r->SourceRecord ? r->SourceRecord->UniqueID : r->Dest->Source_Unique_ID.str()));
    };

    auto post = [&](TTimerEventSubType sub) {
        auto e = s->NewEvent(mteSynchMode);
        e->REventSubType = sub;
        s->AddTimerEvent(mteSynchMode, std::move(e), owner.FakeClock.Now());
    };
    // Validation works from the contacts already stored for the source. The page is read before
    // the first step is posted, because an empty list would make that step go straight to the
    // import.
    s->AfterStart = [&] {
        s->ESP = espQuarnDirectoryValidation;
        ASSERT_EQ(db_.ReadSourceContactPage("SRC000001", &s->SynchContacts, s->LastContactRef), 0);
        post(tesFetchContactDetails);
    };
    s->Script = [&](TTimerEventItem& e) {
        switch (e.REventSubType) {
            case tesFetchContactDetails: {
                // The empty list is the sign that validation is over. The phase has to change
                // before the next event is posted, since SynchExtRecord picks its follow-up step
                // with the phase in mind.
                if (s->SynchContacts.Count() == 0) {
                    s->ESP = espImportExternalDirectory;
                    return post(tesApplyRule);
                }
                // The current contact leaves the list as it is handed to its record.
                std::unique_ptr<TICDContactHeader> contact = s->SynchContacts.ExtractObject(s->SynchContacts.KeyAt(0));
                ASSERT_EQ(s->FindDestContactDetails(contact), 0);
                // The ID is copied first, because SynchExtRecord takes the contact and leaves the
                // pointer null.
                const std::string suid = contact->Source_Unique_ID.str();
                validated.push_back(suid);
                auto found = directory.find(suid);
                if (found == directory.end()) return s->SynchExtRecord(srmDelete, nullptr, e, contact);
                auto r = Record(suid, found->second);
                r->Rule = rule;
                return s->SynchExtRecord(srmUpdate, std::move(r), e, contact);
            }
            // The import needs a current rule, since AddSynchContact counts nothing without one.
            case tesApplyRule: s->CurrentRule = rule; return post(tesFindRecord);
            case tesFindRecord: {
                // The end of the directory ends the run through the same mteEndSynch and
                // tesReschedule pair that the closing of a record with reason 0 posts.
                if (next == directory.end()) {
                    auto end = s->NewEvent(mteEndSynch);
                    end->REventSubType = tesReschedule;
                    s->AddTimerEvent(mteEndSynch, std::move(end), owner.FakeClock.Now());
                    return;
                }
                // The entry is copied and the position moved on before any return below, so that a
                // skipped or failed entry is not met again.
                const auto [suid, sn] = *next++;
                // Contacts that validation has already entered in this run are passed over. This
                // is why u1 and u2 are sent once each, as updates, and not a second time by the
                // import.
                if (s->QuarnSynchContactList.FindObject(suid) != nullptr) return post(tesFindRecord);
                auto r = Record(suid, sn);
                r->Rule = rule;
                int32_t error = 0;
                std::unique_ptr<TICDContactHeader> contact = s->FindDestContact(*r, error);
                ASSERT_EQ(error, 0);
                // No contact together with error 0 means that the search worked and found nothing,
                // so the record is new. The error is checked first so that a failed search is not
                // taken for that.
                const TSynchRecordMode mode = contact ? srmUpdate : srmNew;
                return s->SynchExtRecord(mode, std::move(r), e, contact);
            }
            default: FAIL() << Name(e.REventSubType);
        }
    };

    s->ScheduleSynch();
    ASSERT_NE(s->ScheduledEvent, nullptr);
    // The index lives across the rounds, so each sent record is written and answered once even
    // when an answer causes more to be sent.
    size_t answered = 0;
    // The limit turns a run that gets stuck into failed checks below instead of an endless loop.
    for (int round = 0; round < 100; ++round) {
        const int ran = testing::Pump(owner);
        // Each record sent is written directly and answered with the result.
        for (; answered < s->Sent.size(); ++answered) {
            // The write comes before the answer, because the answer lets the source close the
            // transaction that owns this record.
            const TSynchWriteResult written = WriteSynchRecord(db_, *s->Sent[answered].Record);
            EXPECT_EQ(written.Response, 0);
            testing::Answer(owner, *s, s->Sent[answered].Id, written.Response, true,
                            static_cast<TSessionLinkType>(written.LinkType));
        }
        // The run is over when nothing ran in this round, no transaction is open and the state is
        // normal again. One timer event may remain, which is the next scheduled run.
        if (ran == 0 && owner.Timers.Count() <= 1 && owner.Transactions.Count() == 0 && s->ESSt == essNormal) break;
    }
    EXPECT_EQ(validated, (std::vector<std::string>{"u1", "u2", "u3 O'Neil"}));
    EXPECT_EQ(s->ESSt, essNormal);
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(s->SynchContacts.Count(), 0);
    EXPECT_EQ(owner.Transactions.Count(), 0);
    // u1's duplicate note, u2's surname, u3's removal and the two new contacts.
    ASSERT_EQ(s->Sent.size(), 5u);
    EXPECT_EQ(sent, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1",
                                               "srmNew uNew2"}));
    EXPECT_EQ(s->Exceptions, std::vector<std::string>{});
    // The next run follows the schedule: 03:00 (the clock stands at midnight).
    ASSERT_NE(s->ScheduledEvent, nullptr);
    // Three hours are 3 * 3600000 = 10800000 ms after midnight, and the difference must be exactly
    // zero.
    EXPECT_EQ(common::MilliSecondsBetween(s->ScheduledEvent->REventTDS,
                                          common::IncMilliSeconds(owner.FakeClock.Now(), 3 * 3600000)),
              0);
    // The four are u1, u2, uNew1 and uNew2. The deleted u3 O'Neil is not counted.
    EXPECT_TRUE(s->HasTrace("\"Contact Added<Master>\",\"srmNew\",\"CUR:uNew2\",\"RUR:RUL000001\",\"Master Count:4\""));
    EXPECT_TRUE(s->HasTrace("\"Contact Added<Group>\",\"CUR:uNew1\",\"RUR:RUL000001\",\"DGUR:DGR000001\",\"RG Count:3\""));
    // The configuration database holds the directory's contacts; the dynamic
    // one received the two new contacts (the others were never in it).
    const std::string ids = "select Source_Unique_ID from Contact_Header where Source_Unique_Ref = 'SRC000001' order by 1";
    EXPECT_EQ(testing::SelectRows(db_, ids, {"Source_Unique_ID"}, icddtStatic),
              (testing::TRows{{"u1"}, {"u2"}, {"uNew1"}, {"uNew2"}}));
    EXPECT_EQ(testing::SelectRows(db_, ids, {"Source_Unique_ID"}, icddtDynamic),
              (testing::TRows{{"uNew1"}, {"uNew2"}}));
    // u2's new surname and the new contacts' items are in place.
    for (const char* id : {"u2", "uNew1", "uNew2"}) {
        // The query matches both the contact and the expected text, so one row shows that the
        // surname is stored and that it is not stored twice.
        const auto surname = testing::SelectRows(
            db_,
            std::string("select i.Property_Data from Contact_Items i, Contact_Header h where i.Contact_Unique_Ref = "
                        "h.Contact_Unique_Ref and h.Source_Unique_ID = '") +
                id + "' and i.Property_Data = '" + directory.at(id) + "'",
            {"Property_Data"}, icddtStatic);
        EXPECT_EQ(surname.size(), 1u) << id;
    }
}

}  // namespace
}  // namespace dirsync
