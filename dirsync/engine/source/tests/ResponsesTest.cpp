// Answers to written records: success, retries, the end of a run, giving
// up; the overridden delete; records closed on every path (AddressSanitizer
// finds a record, transaction, response or event freed twice or never).
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// Each test gets its own folder, demo databases and connection, so a test may disconnect the
// database or leave records behind without touching the next. The tests drive a source by hand:
// Send puts a record out, Answer queues the writer's reply, and Pump or PopDue moves the timer
// queue on.
class SourceResponses : public ::testing::Test {
protected:
    // The databases must exist and be filled before db_ connects to them. A failed ASSERT here
    // also keeps the test body from running, so no test works on a missing connection.
    void SetUp() override
    {
        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        testing::FillComparisonContacts(db_);
    }

    // A source in an import run of `kind`, with a surname mapping.
    std::unique_ptr<TScriptedSource> Source(TTestOwner& owner, uint8_t kind = skLDAP)
    {
        // The owner must outlive the source, which is built on a reference to it and on a header
        // from its configuration. The tests therefore declare the owner first, so that it is
        // destroyed last.
        owner.DB = &db_;
        TSourceHeader* h = nullptr;
        testing::FillComparisonConfig(owner.Config, h);
        // This mapping turns a record's surname into a pending action on CONTACT_ITEMS, which the
        // retry and override tests look for. Record names its field "sn" in lower case and the
        // mapping still applies.
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Property = "SN";
        m->Destination_Table = "CONTACT_ITEMS";
        m->Destination_Property = "SURNAME";
        h->Mappings.AddOrReplaceObject("MAP000001", std::move(m));
        auto s = std::make_unique<TScriptedSource>(owner, kind, h);
        // The three states are set directly instead of through StartSynchProcess, so the source
        // stands in the middle of an import with no start event in the queue. Tests that count
        // timer events rely on this.
        s->SS = ssConnected;
        s->ESSt = essSynchState;
        s->ESP = espImportExternalDirectory;
        return s;
    }

    static std::unique_ptr<TSourceRecord> Record(const std::string& suid, const std::string& sn)
    {
        auto r = std::make_unique<TSourceRecord>();
        r->UniqueID = suid;
        r->AddField("sn", sn);
        return r;
    }

    // Sends one record the way the import step does; returns its identifier.
    static int32_t Send(TScriptedSource& s, TTestOwner& owner, TSynchRecordMode mode, std::unique_ptr<TSourceRecord> r,
                        std::unique_ptr<TICDContactHeader> contact = nullptr)
    {
        // The subtype names the loop step that the record came from. It comes back as
        // REventPSubType on the closing event and is the step that resumes once the record is
        // closed.
        TTimerEventItem step(mteSynchMode, owner.FakeClock.Now());
        step.REventSubType = tesFindRecord;
        const size_t before = s.Sent.size();
        s.SynchExtRecord(mode, std::move(r), step, contact);
        // EXPECT is needed because an ASSERT can only be used in a function that returns void. The
        // next line therefore has to cope with an empty list and returns 0 for it.
        EXPECT_EQ(s.Sent.size(), before + 1);
        return s.Sent.empty() ? 0 : s.Sent.back().Id;
    }

    // Members are destroyed in reverse order, so the connection goes before the clock it was
    // given, and the databases go before the folder that holds them. Keep this order when adding
    // members.
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
};

// Each row sends one record, sets the retry count, links and run state, and then answers. The
// event that follows is taken from the queue and inspected, not run, so the decision is checked
// apart from its effects.
TEST_F(SourceResponses, OutcomesByReasonModeLinkAndRetries)
{
    enum Outcome { Destroy, Associate, Retry, End, GiveUp, Unconnected };
    struct Case {
        const char* Name;
        uint8_t Kind;
        int32_t Reason;
        int Retries;
        TSynchronizationMode Mode;
        TSessionLinkType Link;
        bool CTUp, DBUp, InRun;
        Outcome Expect;
        // Only the rows that expect End give a status; the other outcomes do not compare it.
        int Status = 0;
    };
    // The limit is three retries: a timeout with two made gets a third, while a refusal with three
    // made is given up. A lost CT link ends an online run at once, but in smBoth with the
    // databases up it counts as an ordinary retry. A database error with its retries spent ends
    // the run, or only gives up the record when no run is active.
    const Case cases[] = {
        {"written", skLDAP, 0, 0, smOnline, sltUnknown, true, true, true, Destroy},
        {"written on a PBX source", skZelk, 0, 0, smOnline, sltUnknown, true, true, true, Associate},
        {"refused, first time", skLDAP, 1, 0, smOnline, sltUnknown, true, true, true, Retry},
        {"refused, third retry made", skLDAP, 1, 3, smOnline, sltUnknown, true, true, true, GiveUp},
        {"timed out, two retries made", skLDAP, 5, 2, smOnline, sltUnknown, true, true, true, Retry},
        {"CT link lost online in a run", skLDAP, 2, 0, smOnline, sltCTLink, false, true, true, End, scsCTLinkFailure},
        {"CT link lost in both, databases up", skLDAP, 2, 0, smBoth, sltCTLink, false, true, true, Retry},
        {"CT link lost in both, databases up, retries spent", skLDAP, 2, 3, smBoth, sltCTLink, false, true, true, GiveUp},
        {"CT link lost online outside a run", skLDAP, 2, 0, smOnline, sltCTLink, false, true, false, GiveUp},
        {"static link lost", skLDAP, 2, 1, smOffline, sltDBStaticLink, true, false, true, End, scsDBStaticLinkFailure},
        {"database error, first time", skLDAP, 10, 0, smOffline, sltUnknown, true, true, true, Retry},
        {"database error, retries spent, in a run", skLDAP, 10, 3, smOffline, sltUnknown, true, true, true, End,
         scsDBOperationFailure},
        {"database error, retries spent, outside a run", skLDAP, 10, 3, smOffline, sltUnknown, true, true, false, GiveUp},
        {"another reason", skLDAP, 7, 0, smOnline, sltUnknown, true, true, true, GiveUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        owner.Mode = c.Mode;
        auto s = Source(owner, c.Kind);
        const int32_t id = Send(*s, owner, srmNew, Record("uN", "New"));
        ASSERT_EQ(owner.Transactions.Count(), 1);
        // Setting the count after the send starts the row at that retry without playing the
        // earlier ones.
        s->Sent.back().Record->SynchRetries = c.Retries;
        // The links change only after the send, so the record leaves normally and the loss is seen
        // when the answer is handled.
        owner.CTLink = c.CTUp;
        owner.StaticLink = owner.DynamicLink = c.DBUp;
        if (!c.InRun) s->ESSt = essNormal;
        testing::Answer(owner, *s, id, c.Reason, true, c.Link);
        // The limit of one stops the pump before it runs the event that the response has just
        // posted; that event is what the row examines.
        EXPECT_EQ(testing::Pump(owner, 1), 1);  // the response only
        // Looking an hour ahead finds the event whether it is due now or after the retry delay.
        // The empty queue afterwards proves that just one was posted.
        auto e = owner.Timers.PopDue(common::IncMilliSeconds(owner.FakeClock.Now(), 3600000));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(owner.Timers.Count(), 0);
        ASSERT_NE(e->SynchRecord, nullptr);
        EXPECT_EQ(e->REventType, mteSynchMode);
        switch (c.Expect) {
            case Destroy:
            case GiveUp:
            case Associate:
                // These outcomes differ only in the next step: a record written on the PBX source
                // goes to the extension association first, the others straight to closing. All are
                // due at once and carry the import step to resume.
                EXPECT_EQ(e->REventSubType, c.Expect == Associate ? tesExtensionAssociationtoUserProfile : tesDestroySynchRecord);
                EXPECT_EQ(e->REventPType, mteExtNoEvent);
                EXPECT_EQ(e->REventPSubType, tesFindRecord);
                EXPECT_EQ(e->REventTDS, owner.FakeClock.Now());
                break;
            case Retry:
                EXPECT_EQ(e->REventSubType, tesSynchRecordRetries);
                // A retry is the one outcome that waits, and its count is raised when it is
                // queued, not when it is sent. With two retries made, the event already carries 3.
                EXPECT_EQ(e->REventTDS, common::IncMilliSeconds(owner.FakeClock.Now(), owner.Delay));
                EXPECT_EQ(e->SynchRecord->SynchRetries, c.Retries + 1);
                break;
            case End:
                EXPECT_EQ(e->REventSubType, tesDestroySynchRecord);
                // The record is still closed through the destroy step, but the follow-up is now
                // the end of the run instead of the import step, so the reason and status must
                // travel with the event.
                EXPECT_EQ(e->REventPType, mteEndSynch);
                EXPECT_EQ(e->Reason, c.Reason);
                EXPECT_EQ(e->SynchCompletionStatus, c.Status);
                break;
            case Unconnected: break;
        }
        if (c.Reason != 0) {
            // Each failed answer gives one warning, even when a retry follows. Searching with
            // rfind from position 0 tests that the text begins with this prefix.
            ASSERT_EQ(s->Warnings.size(), 1u);
            EXPECT_EQ(s->Warnings[0].rfind("HIGH \"Online Synch Operation Failure for Contact:", 0), 0u) << s->Warnings[0];
        }
        // The record and its transaction go with the event.
    }
}

TEST_F(SourceResponses, AnAnswerForASourceNoLongerConnectedClosesTheRecord)
{
    TTestOwner owner;
    auto s = Source(owner);
    const int32_t id = Send(*s, owner, srmNew, Record("uN", "New"));
    // The source drops out between sending and answering, so the reply finds a record that still
    // has to be freed although the run cannot go on.
    s->SS = ssDisconnected;
    testing::Answer(owner, *s, id, 0);
    testing::Pump(owner, 1);
    auto e = owner.Timers.PopDue(owner.FakeClock.Now());
    ASSERT_NE(e, nullptr);
    // The event type itself is mteExtNoEvent here, where a connected source gets mteSynchMode. The
    // test then calls the destroy step itself, to see that it frees the record and posts nothing
    // more.
    EXPECT_EQ(e->REventType, mteExtNoEvent);
    EXPECT_EQ(e->REventSubType, tesDestroySynchRecord);
    s->DestroySynchRecord(*e);
    EXPECT_EQ(owner.Timers.Count(), 0);  // no loop to resume
}

// Unlike the outcome table, this test lets the events run, so the count is raised by the code and
// the same record goes through all its retries.
TEST_F(SourceResponses, FourRefusalsAreThreeRetriesThenTheRunGoesOn)
{
    TTestOwner owner;
    auto s = Source(owner);
    const int32_t id = Send(*s, owner, srmNew, Record("uN", "New"));
    for (int answer = 0; answer < 4; ++answer) {
        SCOPED_TRACE(answer);
        testing::Answer(owner, *s, id, 1);
        testing::Pump(owner);
        if (answer < 3) {
            // The retry waits for the delay, then sends the record again under its identifier.
            EXPECT_EQ(owner.Timers.Count(), 1);
            owner.FakeClock.AdvanceMs(owner.Delay);
            testing::Pump(owner);
            // One send came before the loop and each of the first three answers adds one: after
            // answer 0 there are 2, after answer 2 there are 4. The fourth answer adds none.
            ASSERT_EQ(s->Sent.size(), static_cast<size_t>(answer + 2));
            EXPECT_EQ(s->Sent.back().Id, id);
            EXPECT_EQ(s->Sent.back().Record->SynchRetries, answer + 1);
        }
    }
    // Given up: the record closed and the import step resumed.
    EXPECT_EQ(owner.Transactions.Count(), 0);
    // A single step shows that the import waited through all three retries and moved on only when
    // the record was given up.
    EXPECT_EQ(s->Steps, (std::vector<TTimerEventSubType>{tesFindRecord}));
    EXPECT_EQ(s->Warnings.size(), 4u);
}

// The loss arrives here as a link event while no answer is outstanding, so the record is held only
// by its waiting retry. Ending the run has to remove that event, or the record would be sent later
// by a source that has left the run.
TEST_F(SourceResponses, ALostLinkEndsTheRunAndFreesTheRecordWaitingForItsRetry)
{
    TTestOwner owner;
    auto s = Source(owner);
    const int32_t id = Send(*s, owner, srmNew, Record("uN", "New"));
    testing::Answer(owner, *s, id, 1);
    testing::Pump(owner);
    ASSERT_EQ(owner.Timers.Count(), 1);  // the retry, due later
    owner.CTLink = false;
    s->ProcessSessionLinkEvent(TSessionLinkEvent{sltCTLink, false});
    testing::Pump(owner);
    EXPECT_EQ(s->ESSt, essNormal);
    EXPECT_EQ(s->SynchCompletionStatus, scsCTLinkFailure);
    EXPECT_EQ(owner.Timers.Count(), 0);  // the retry went with the source's events
    EXPECT_EQ(s->Sent.size(), 1u);
}

// The three parts share one source, so the number of sends runs on from part to part. The part
// that disconnects the database has to stay last, because the others read contacts from it.
TEST_F(SourceResponses, ARetryRereadsTheContact)
{
    TTestOwner owner;
    auto s = Source(owner);
    // A new record whose contact appeared meanwhile becomes an update of it.
    const int32_t id = Send(*s, owner, srmNew, Record("u1", "Smith-Jones"));
    testing::Answer(owner, *s, id, 5);
    testing::Pump(owner);
    owner.FakeClock.AdvanceMs(owner.Delay);
    testing::Pump(owner);
    ASSERT_EQ(s->Sent.size(), 2u);
    // The trace shows the record as it stood before the contact was read again: Dest is still nil,
    // although the record sent afterwards has one.
    EXPECT_TRUE(s->HasTrace("\"ProcessSynchFailureRetry\",\"REventType:mteSynchMode\",\"REventSubType:"
                            "tesSynchRecordRetries\",\"IID:" + std::to_string(id) +
                            "\",\"Reason:-1\",\"SUID:u1\",\"NotifyInd:NO\",\"NotifyType:-1\",\"SActionType:0\",\"Dest:nil\",\""))
        << ::testing::PrintToString(s->Traces);
    TSynchRecord* r = s->Sent.back().Record;
    EXPECT_EQ(r->SynchMode, srmUpdate);
    ASSERT_NE(r->Dest, nullptr);
    EXPECT_EQ(r->Dest->Contact_Unique_Ref, "CON000001");
    // The surname line names the existing item CIT000001, where a creation leaves that place
    // empty, and the item holding "old" is dropped. The actions were thus built anew against the
    // contact found, not reused from the first send.
    EXPECT_EQ(testing::Describe(r->PendActns), (std::vector<std::string>{"I~ CIT000001|CPR000001|Smith-Jones", "F- CIN000001||old"}));
    testing::Answer(owner, *s, id, 0);
    testing::Pump(owner);
    EXPECT_EQ(owner.Transactions.Count(), 0);

    // A delete whose contact was deleted meanwhile: its statements count as
    // failed and the record is closed without being sent again.
    int32_t error = 0;
    auto gone = s->FindDestContactByUniqueRef("CON000003", error);
    ASSERT_NE(gone, nullptr);
    // The changed reference makes the next lookup find nothing, as if the contact had been
    // deleted, while the database keeps its row.
    gone->Contact_Unique_Ref = "CON000099";
    const int32_t del = Send(*s, owner, srmDelete, nullptr, std::move(gone));
    TSynchRecord* d = s->Sent.back().Record;
    d->PendActns.MoveAllTo(d->ProcessActns);  // as the writer holds them
    d->DBOnlyActns.MoveAllTo(d->ProcessActns);
    testing::Answer(owner, *s, del, 1);
    testing::Pump(owner);
    owner.FakeClock.AdvanceMs(owner.Delay);
    testing::Pump(owner);
    // Two sends came from the first part and one from this delete. A first refusal would normally
    // be sent again, so a fourth send would mean that the missing contact went unnoticed.
    EXPECT_EQ(s->Sent.size(), 3u);
    EXPECT_EQ(owner.Transactions.Count(), 0);

    // The database down during the retry ends the run with a static link failure.
    const int32_t lost = Send(*s, owner, srmNew, Record("uZ", "Z"));
    testing::Answer(owner, *s, lost, 1);
    testing::Pump(owner);
    // The owner's link flags stay up, so the failure shows only when the retry tries to read. The
    // record was refused just once, so the run ends because of the failed read and not because
    // retries were spent.
    db_.DisconnectAll();
    owner.FakeClock.AdvanceMs(owner.Delay);
    testing::Pump(owner);
    EXPECT_EQ(s->ESSt, essNormal);
    EXPECT_EQ(s->SynchCompletionStatus, scsDBStaticLinkFailure);
}

// A successful delete normally closes its record. With SActionType 1 and a rule on the record, the
// first success starts a second write instead, and only the second success closes it.
TEST_F(SourceResponses, AnOverriddenDeleteBecomesACreationUnderTheSameIdentifier)
{
    TTestOwner owner;
    auto s = Source(owner);
    int32_t error = 0;
    auto contact = s->FindDestContactByUniqueRef("CON000003", error);
    ASSERT_NE(contact, nullptr);
    auto record = Record("u3 O'Neil", "Jones-Smith");
    record->SActionType = 1;
    record->Rule = s->UserRules.AddRule(s->FExtSourceHeader->RuleHeaders.FindObject("RUL000003"), 1);
    const int32_t id = Send(*s, owner, srmDelete, std::move(record), std::move(contact));
    testing::Answer(owner, *s, id, 0);
    testing::Pump(owner);
    ASSERT_EQ(s->Sent.size(), 2u);
    EXPECT_EQ(s->Sent.back().Id, id);
    // Its trace: the record's fields and its contact, one quoted field each.
    EXPECT_TRUE(s->HasTrace("\"ProcSynchRecOdAction\",\"IID:" + std::to_string(id) +
                            "\",\"SUID:u3 O'Neil\",\"NotifyInd:NO\",\"NotifyType:-1\",\"SActionType:1\","
                            "\"SMode:srmDelete\",\"Dest:CON000003SUID:u3 O'Neil\",\""))
        << ::testing::PrintToString(s->Traces);
    TSynchRecord* r = s->Sent.back().Record;
    // The mode changes after the trace is written, which is why the trace above still says
    // srmDelete.
    EXPECT_EQ(r->SynchMode, srmNew);
    EXPECT_EQ(testing::Describe(r->PendActns),
              (std::vector<std::string>{"H+ |u3 O'Neil|INTNL|RUL000003", "I+ |CPR000001|Jones-Smith"}));
    // One transaction covers both writes. It must survive the first answer, because the second is
    // matched by the same identifier.
    EXPECT_EQ(owner.Transactions.Count(), 1);
    testing::Answer(owner, *s, id, 0);
    testing::Pump(owner);
    EXPECT_EQ(owner.Transactions.Count(), 0);
}

}  // namespace
}  // namespace dirsync
