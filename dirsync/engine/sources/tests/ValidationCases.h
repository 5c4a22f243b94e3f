// The validation phase's paging over contacts that the demo setup's
// databases hold, on SQLite or PostgreSQL: a scripted source runs the steps
// and leaves each validated contact unchanged.
#pragma once

#include <gtest/gtest.h>

#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/source/tests/SourceTestSupport.h"
#include "dirsync/engine/sources/DirectoryValidation.h"

namespace dirsync::testing {

// Drives the validation phase page by page against a real database and records what came of each
// contact. TValidationRun queues a first fetch event; its script hands fetch and import events to
// TDirectoryValidation but answers the rule check itself, dropping the contact and asking for the
// next one. RunValidationPagingCases refills the contact tables before each run and then reads the
// recorded lists, traces and source state. The database must be connected before a run, and the
// case that cuts the connection restores it.
struct TValidationRun {
    explicit TValidationRun(TICDDatabases& db)
    {
        owner.DB = &db;
        TSourceHeader* h = AddSource(owner.Config, "SRC000001", {});
        TSourceRuleHeader* rule = AddRuleHeader(*h, "RUL000001", "I", "N", {{"DGR000001", 0}});
        source = std::make_unique<TScriptedSource>(owner, skLDAP, h);
        source->ExtConfigDetails->SynchModify = true;
        // The only user rule of the run. A contact that names another rule reference finds no
        // match here, which the deletion case relies on.
        source->UserRules.AddRule(rule, 1);
        source->SS = ssConnected;
        source->ESSt = essSynchState;
        source->ESP = espQuarnDirectoryValidation;
        // The script holds this object's address, so the run must stay where it was built for as
        // long as events are pumped.
        source->Script = [this](TTimerEventItem& e) {
            TDirectoryValidation v(*source);
            switch (e.REventSubType) {
                case tesFetchQuarnContacts: v.FetchQuarnContacts(); return;
                case tesFetchContactDetails: v.FetchContactDetails(e); return;
                case tesApplyValidationRule: {
                    // Found unchanged in the directory: the contact is done.
                    auto* contact = static_cast<TICDContactHeader*>(e.EventData2);
                    // Both lists are filled before the contact leaves SynchContacts; the pointer
                    // from the event is not used after that.
                    validated.push_back(contact->Contact_Unique_Ref.str());
                    ruleFound.push_back(e.EventData1 != nullptr);
                    source->SynchContacts.DeleteObject(contact->Contact_Unique_Ref.str());
                    // Keeps the chain going. Without this event nothing would ask for the next
                    // contact, and the run would stop after the first.
                    auto next = source->NewEvent(mteSynchMode);
                    next->REventSubType = tesFetchContactDetails;
                    source->AddTimerEvent(mteSynchMode, std::move(next), source->Now());
                    return;
                }
                case tesImportNewContacts: v.StartExternalDirectoryImport(); return;
                // Reaching this step proves that the import got under way. It queues nothing
                // further, so the chain ends here.
                case tesApplyRule: imported = true; return;
                default: return;
            }
        };
    }
    void Run()
    {
        auto e = source->NewEvent(mteSynchMode);
        e->REventSubType = tesFetchQuarnContacts;
        source->AddTimerEvent(mteSynchMode, std::move(e), source->Now());
        Pump(owner);
    }
    int Pages() const
    {
        // A prefix test: rfind from position 0 can match only at the start. The trace that reports
        // no contacts begins differently after the routine's name, so an empty fetch is not
        // counted as a page.
        return static_cast<int>(std::count_if(source->Traces.begin(), source->Traces.end(), [](const std::string& t) {
            return t.rfind("\"FetchQuarnContacts\",\"SynchContactsList:", 0) == 0;
        }));
    }

    // Declared before the source that is built on it, so it is constructed first and destroyed
    // last.
    TTestOwner owner;
    std::unique_ptr<TScriptedSource> source;
    std::vector<std::string> validated;
    std::vector<bool> ruleFound;
    bool imported = false;
};

// Only the last contact gets the given rule. With count 3 and RUL000009, contacts 1 and 2 keep
// RUL000001 and contact 3 points to a rule that the run does not have.
inline void FillSourceContacts(TICDDatabases& db, int count, const std::string& rule = "RUL000001")
{
    std::vector<std::string> sql;
    for (const char* t : {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO", "DIRECTORY_GROUP_NUMBERS"})
        sql.push_back(std::string("delete from ") + t);
    // With no contacts the tables are just emptied, because an insert without rows is not valid
    // SQL.
    if (count > 0) {
        std::string rows;
        for (int n = 1; n <= count; ++n)
            rows += std::string(n == 1 ? "" : ", ") + "(" + common::SQLQuoted(ContactRef(n)) +
                    ", 'INTNL', '', 'STAFF', 'SRC000001', 'u" + std::to_string(n) + "', " +
                    common::SQLQuoted(n == count ? rule : "RUL000001") + ")";
        sql.push_back("insert into CONTACT_HEADER (Contact_Unique_Ref, Contact_Type, User_Unique_Ref, Contact_Category, "
                      "Source_Unique_Ref, Source_Unique_ID, Rule_Unique_Ref) values " + rows);
    }
    Exec(db, sql);
}

inline void RunValidationPagingCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    // The numbers sit on the page limit of 50. Fifty contacts fill one page and the next fetch
    // finds nothing; 51 make a page of 50 and a page of one. Every run ends with an empty fetch,
    // which starts the import.
    struct Case {
        const char* Name;
        int Contacts;
        int Pages;  // full pages traced
    } cases[] = {{"no contacts: the import starts at once", 0, 0},
                 {"exactly 50: one page, then an empty one", 50, 1},
                 {"51: two pages", 51, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FillSourceContacts(db, c.Contacts);
        TValidationRun run(db);
        run.Run();
        EXPECT_EQ(static_cast<int>(run.validated.size()), c.Contacts);
        EXPECT_EQ(run.Pages(), c.Pages);
        EXPECT_TRUE(run.source->HasTrace("\"FetchQuarnContacts\",\"No Contacts Found\""));
        EXPECT_TRUE(run.imported);
        EXPECT_EQ(run.source->ESP, espImportExternalDirectory);
        EXPECT_TRUE(run.source->LastContactRef.empty());
        // Holds trivially when there are no contacts; the count checked above covers that case.
        EXPECT_TRUE(std::all_of(run.ruleFound.begin(), run.ruleFound.end(), [](bool b) { return b; }));
    }
    {
        SCOPED_TRACE("a contact whose rule is gone is deleted");
        FillSourceContacts(db, 3, "RUL000009");
        TValidationRun run(db);
        run.Run();
        // Contact 3 is sent as a deletion and never reaches the script's rule check, so two of the
        // three are validated.
        EXPECT_EQ(run.validated.size(), 2u);
        ASSERT_EQ(run.source->Sent.size(), 1u);
        EXPECT_EQ(run.source->Sent[0].Record->SynchMode, srmDelete);
        EXPECT_EQ(run.source->Sent[0].Record->Dest->Contact_Unique_Ref.str(), ContactRef(3));
        EXPECT_EQ(run.source->SynchContacts.Count(), 0);
    }
    {
        SCOPED_TRACE("the database gone ends the run");
        FillSourceContacts(db, 3);
        TValidationRun run(db);
        // Cut after the run is set up and before the first event, so the fetch itself meets the
        // missing connection.
        db.DisconnectAll();
        auto e = run.source->NewEvent(mteSynchMode);
        e->REventSubType = tesFetchQuarnContacts;
        run.source->AddTimerEvent(mteSynchMode, std::move(e), run.source->Now());
        // One event only: the end event that the failed fetch queues must stay in the list to be
        // taken out and inspected below.
        ASSERT_EQ(Pump(run.owner, 1), 1);
        auto end = run.owner.Timers.PopDue(run.owner.FakeClock.Now());
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->REventType, mteEndSynch);
        EXPECT_EQ(end->REventSubType, tesServerDown);
        EXPECT_EQ(end->Reason, 2);
        EXPECT_EQ(end->SynchCompletionStatus, scsDBStaticLinkFailure);
        // The caller's database object is handed back connected, as it was before this case.
        ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    }
}

}  // namespace dirsync::testing
