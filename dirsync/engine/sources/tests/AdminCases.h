// The administration source's cleaning runs over contact tables that the
// demo setup made, on SQLite or PostgreSQL. The external server runs on a
// fake clock without its thread; a test writer stands in for the write path
// (the server link or the direct write): it deletes the contact's rows by
// its reference and answers the record.
#pragma once

#include <gtest/gtest.h>

#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/server/tests/ServerTestSupport.h"
#include "dirsync/engine/sources/TAdminSource.h"

namespace dirsync::testing {

// Drives TAdminSource through whole cleaning runs and checks which contacts are left. A TAdminRun
// owns the server, the fake clock and the recorded traces; Drain executes the queued events, and
// each record the server sends out reaches Write, which deletes the rows and answers at once. The
// order is Reset, AddContacts, InitExternalServer, then Drain. All cases of a function share one
// database, so each begins with Reset, which empties the tables in this list.
inline const char* kContactTables[] = {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO",
                                       "DIRECTORY_GROUP_NUMBERS"};

// Takes a raw SQL condition, so "1 = 1" counts every header. A failed query gives -1, which keeps
// an error from passing as an expected count of 0. The connection stays locked until the query is
// closed.
inline int CountRows(TICDDatabases& db, const std::string& where)
{
    common::TSQLDatabaseConnectionItem& c = *db.ConnectionOf(icddtStatic);
    std::scoped_lock lock(c);
    int32_t code = 0;
    c.FetchSQL("select count(*) as N from CONTACT_HEADER where " + where, code, 0, "Test");
    if (code != 0 || c.Query.Eof()) return -1;
    const int n = c.Query.FieldByName("N").AsInteger();
    c.Query.Close();
    return n;
}

class TAdminRun {
public:
    // The callbacks capture this, so the object must stay where it was built. They are set before
    // InitExternalServer so that the login and the first run are recorded too.
    explicit TAdminRun(TICDDatabases& db) : db_(db)
    {
        Context.DB = &db;
        Server = std::make_unique<TExternalServer>(
            &Config, Context, Clock, [](ISourceOwner& o) { return std::make_unique<TAdminSource>(&o); }, nullptr, false);
        Server->OnTrace = [this](const std::string& t) { Traces.push_back(t); };
        Server->OnError = [this](const std::string& c, const std::string& s, const std::string& d, const std::string&) {
            Errors.push_back(c + "|" + s + "|" + d);
        };
        Server->OnSynchRequest = [this](std::unique_ptr<TSynchRecordRequest> r) { Write(*r); };
    }

    // Contacts `first`..`last` of a source, each with an item and a number.
    void AddContacts(int first, int last, const std::string& source)
    {
        // Builds one multi-row insert per table, so first must not be greater than last: an empty
        // range would leave "values" with nothing after it. The item and number references reuse
        // the contact reference from its fourth character on, which ties the three rows together.
        std::string headers, items, numbers;
        for (int n = first; n <= last; ++n) {
            const std::string ref = ContactRef(n);
            const std::string sep = n == first ? "" : ", ";
            headers += sep + "(" + common::SQLQuoted(ref) + ", 'INTNL', '', 'STAFF', " + common::SQLQuoted(source) +
                       ", 'u" + std::to_string(n) + "', 'RUL000001')";
            items += sep + "('CIT" + ref.substr(3) + "', '" + ref + "', 'CPR000001', 'Name', 1)";
            numbers += sep + "('" + ref + "', 'CNN" + ref.substr(3) + "', 'MOBLE', '0770')";
        }
        Exec(db_, {"insert into CONTACT_HEADER (Contact_Unique_Ref, Contact_Type, User_Unique_Ref, Contact_Category, "
                   "Source_Unique_Ref, Source_Unique_ID, Rule_Unique_Ref) values " + headers,
                   "insert into CONTACT_ITEMS (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
                   "Property_Data, Property_Seq) values " + items,
                   "insert into CONTACT_NUMBERS (Contact_Unique_Ref, Number_Unique_Ref, Device_Type, Device_Number) "
                   "values " + numbers});
    }
    // Leaves SRC000001 as the only source row. Contacts added under another reference, such as
    // SRC000009, therefore count as obsolete, while those of SRC000001 must be kept.
    void Reset()
    {
        std::vector<std::string> sql;
        for (const char* t : kContactTables) sql.push_back(std::string("delete from ") + t);
        sql.push_back("delete from EXT_SOURCE_HEADER");
        sql.push_back("insert into EXT_SOURCE_HEADER (Source_Unique_Ref, Source_Description, Source_Data_Access, "
                      "Source_Active, Source_Type) values ('SRC000001', 'Directory', 'R', 'Y', 'LDAP')");
        Exec(db_, sql);
    }

    // The cast is unchecked; it holds because the factory given to the server builds a
    // TAdminSource.
    TAdminSource* Admin() { return static_cast<TAdminSource*>(Server->FindSource("ADMSOURCE")); }
    // Runs every due event, moving the clock on while only later ones wait.
    int Drain(int limit = 5000)
    {
        // Returns the number of events run, so Drain(1) == 1 means that one event ran and 0 that
        // the queue was empty. The limit ends the loop if events keep queuing new ones.
        int ran = 0;
        while (ran < limit && Server->TimerEvents().Count() > 0) {
            auto& timers = Server->TimerEvents();
            timers.Lock();
            const common::TDateTime due = timers.Items(0)->REventTDS;
            timers.Unlock();
            // The clock only moves forward: an event already due runs at the present time, a later
            // one pulls the clock to its due time. Retry delays thus cost no real time.
            if (due.Value > Clock.Now().Value) Clock.Set(due);
            Server->ExecuteREvent();
            ++ran;
        }
        return ran;
    }
    // Counts the trace lines that contain the text; a line with the text twice counts once.
    int CountTraces(const std::string& text) const
    {
        return static_cast<int>(std::count_if(Traces.begin(), Traces.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    TTestContext Context;
    TSourceConfiguration Config;
    // A fixed start keeps the due times independent of the real date.
    common::TFakeClock Clock{common::EncodeDate(2026, 4, 15)};
    std::unique_ptr<TExternalServer> Server;
    std::vector<std::string> Traces, Errors;
    // References of the contacts whose rows Write deleted, in that order; refused records are not
    // in it.
    std::vector<std::string> Written;
    std::vector<std::pair<int, int>> Statements;  // PendActns, DBOnlyActns per record
    // The answer Write gives to each record. Any value but 0 refuses the record and leaves its
    // rows in place.
    int Reason = 0;

private:
    void Write(const TSynchRecordRequest& request)
    {
        TSynchRecord& record = *request.SynchRecord;
        // Recorded before the outcome is decided, so refused attempts are counted as well.
        Statements.push_back({record.PendActns.Count(), record.DBOnlyActns.Count()});
        if (Reason == 0 && record.Dest) {
            const std::string ref = record.Dest->Contact_Unique_Ref.str();
            std::vector<std::string> sql;
            for (const char* t : kContactTables)
                sql.push_back(std::string("delete from ") + t + " where Contact_Unique_Ref = " + common::SQLQuoted(ref));
            Exec(db_, sql);
            Written.push_back(ref);
        }
        // The answer goes out after the rows are deleted, because it lets the source go on, and a
        // later batch would otherwise find the same contacts again. It carries the request's
        // source and CTNo, and is handled before OnSynchRequest returns.
        auto response = std::make_unique<TSynchRecordResponse>();
        response->Source = request.Source;
        response->IID = request.CTNo;
        response->Reason = Reason;
        Server->ProcessSynchRecordResp(std::move(response));
    }

    TICDDatabases& db_;
};

// The order of the cases matters: the last one drops CONTACT_INFO, which Reset needs, so no case
// may follow it on the same database.
inline void RunAdminCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    {
        SCOPED_TRACE("nothing obsolete: one batch, the run ends, no rerun");
        TAdminRun run(db);
        run.Reset();
        run.AddContacts(1, 3, "SRC000001");
        // A fourth contact, with a header row only, that the run must also leave alone; hence the
        // count of 4 below.
        Exec(db, {HeaderRow(ContactRef(4), "EXTNL", "", "none")});
        run.Server->InitExternalServer();
        run.Drain();
        TAdminSource* admin = run.Admin();
        ASSERT_NE(admin, nullptr);
        EXPECT_EQ(admin->SS, ssConnected);
        EXPECT_EQ(run.Server->ConnectedSources(), 1);
        EXPECT_EQ(run.CountTraces("\"DetectDeletedRecords\""), 1);
        EXPECT_EQ(run.CountTraces("\"EndSynchProcess\",\"REventSubType:tesNoEvent\",\"Reason:-1\""), 1);
        EXPECT_EQ(admin->ESSt, essNormal);
        // A run that finds nothing to delete ends without setting a success status.
        EXPECT_EQ(admin->SynchCompletionStatus, scsUnknown);
        EXPECT_EQ(run.Server->TimerEvents().Count(), 0);
        EXPECT_TRUE(run.Written.empty());
        EXPECT_EQ(CountRows(db, "1 = 1"), 4);
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(run.Errors.empty()) << run.Errors.front();
        run.Server->ShutDownExternalServer();
        EXPECT_EQ(run.Server->ConnectedSources(), 0);
    }
    {
        SCOPED_TRACE("120 obsolete contacts removed in batches of 50");
        TAdminRun run(db);
        run.Reset();
        run.AddContacts(1, 120, "SRC000009");
        // The references start at 201 to stay clear of 1 to 120. These two belong to an existing
        // source and must survive.
        run.AddContacts(201, 202, "SRC000001");
        run.Server->InitExternalServer();
        run.Drain();
        TAdminSource* admin = run.Admin();
        // The 120 contacts go as 50, 50 and 20, each written exactly once.
        EXPECT_EQ(run.Written.size(), 120u);
        EXPECT_EQ(CountRows(db, "Source_Unique_Ref = 'SRC000009'"), 0);
        EXPECT_EQ(CountRows(db, "Source_Unique_Ref = 'SRC000001'"), 2);
        EXPECT_EQ(admin->ESSt, essNormal);
        // Three batches and the empty fourth.
        EXPECT_EQ(run.CountTraces("\"DetectDeletedRecords\""), 4);
        ASSERT_GE(run.CountTraces("\"DeleteRecord\",\"DeleteContCount:50\""), 1);
        for (const auto& [pend, dbOnly] : run.Statements) {
            // One pending action and four database-only ones make five per record, as many as
            // there are tables in kContactTables.
            EXPECT_EQ(pend, 1);
            EXPECT_EQ(dbOnly, 4);
        }
        EXPECT_EQ(run.Server->Transactions().Count(), 0);
        EXPECT_EQ(run.Server->TimerEvents().Count(), 0);
        EXPECT_TRUE(run.Errors.empty()) << run.Errors.front();
    }
    {
        SCOPED_TRACE("a refused record is retried three times, then given up; the run goes on");
        TAdminRun run(db);
        run.Reset();
        run.AddContacts(1, 2, "SRC000009");
        run.Reason = 1;
        run.Server->InitExternalServer();
        run.Drain();
        // Each of the two contacts is sent once and retried three times: 2 * 4 = 8 attempts. The
        // rows stay, yet the run ends instead of fetching them again without end.
        EXPECT_EQ(run.Statements.size(), 2u * 4u);
        EXPECT_EQ(run.Admin()->ESSt, essNormal);
        EXPECT_EQ(CountRows(db, "Source_Unique_Ref = 'SRC000009'"), 2);
        EXPECT_EQ(run.Server->Transactions().Count(), 0);
    }
    for (bool disconnect : {true, false}) {
        SCOPED_TRACE(disconnect ? "the database gone during the run" : "a contact table gone during the run");
        TAdminRun run(db);
        run.Reset();
        run.AddContacts(1, 3, "SRC000009");
        run.Server->InitExternalServer();
        // Up to the first batch.
        while (run.CountTraces("\"DetectDeletedRecords\"") == 0 && run.Drain(1) == 1) {
        }
        // Shows that the failure strikes after the batch was read and before any contact was
        // deleted.
        ASSERT_EQ(run.Admin()->ObsoleteContacts.Count(), 3);
        if (disconnect)
            db.DisconnectAll();
        else
            Exec(db, {"drop table CONTACT_INFO"});
        run.Drain();
        EXPECT_TRUE(run.Written.empty());
        EXPECT_EQ(run.Admin()->ESSt, essNormal);
        // A lost connection and a failing statement must end the run with different statuses.
        EXPECT_EQ(run.Admin()->SynchCompletionStatus, disconnect ? scsDBStaticLinkFailure : scsDBOperationFailure);
        EXPECT_EQ(run.Admin()->ObsoleteContacts.Count(), 0);
        EXPECT_EQ(run.CountTraces("\"EndSynchProcess\",\"REventSubType:tesServerDown\""), 1);
        if (disconnect) {
            // Reconnects for the count below and for the Reset of the next pass.
            ASSERT_EQ(db.ConnectStaticDatabase(), 0);
        }
        // CONTACT_HEADER still exists in both passes, so the count can show that all three
        // contacts were kept.
        EXPECT_EQ(CountRows(db, "Source_Unique_Ref = 'SRC000009'"), 3);
    }
}

// Removing a source: the administration source is asked for a run while
// idle, and not while it is in one.
inline void RunAdminRemovalCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    TAdminRun run(db);
    run.Reset();
    // With its row in the table, SRC000002 still counts as existing, so the run after login
    // deletes none of its contacts.
    Exec(db, {"insert into EXT_SOURCE_HEADER (Source_Unique_Ref, Source_Description, Source_Data_Access, "
              "Source_Active, Source_Type) values ('SRC000002', 'Old', 'R', 'Y', 'XYZ')"});
    // Sixty contacts exceed one batch of 50, so the run still has work left when the second
    // removal arrives.
    run.AddContacts(1, 60, "SRC000002");
    AddHeader(run.Config, "SRC000002", "XYZ");
    // SRC000003 has neither a table row nor contacts; it serves only to make a removal while a run
    // is under way.
    AddHeader(run.Config, "SRC000003", "XYZ");
    run.Server->InitExternalServer();
    run.Drain();
    TAdminSource* admin = run.Admin();
    ASSERT_EQ(admin->ESSt, essNormal);
    EXPECT_EQ(run.CountTraces("\"StartSynchProcess\""), 1);

    // The administrator deletes the source: its row first, then the change.
    Exec(db, {"delete from EXT_SOURCE_HEADER where Source_Unique_Ref = 'SRC000002'"});
    // The header is marked before the change is delivered; handling the change then takes it out
    // of the configuration.
    run.Config.SourceHeaders.FindObject("SRC000002")->SetMarked(true);
    auto change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 40;
    change->PUR = "SRC000002";
    change->ChangeType = utDelete;
    run.Server->PConfigChangeEvent(std::move(change));
    // Up to the first deletion: the run is under way.
    while (run.Written.empty() && run.Drain(1) == 1) {
    }
    // The second removal proves something only if the run is still going on here.
    ASSERT_EQ(admin->ESSt, essSynchState);
    EXPECT_EQ(run.Config.SourceHeaders.FindObject("SRC000002"), nullptr);
    run.Config.SourceHeaders.FindObject("SRC000003")->SetMarked(true);
    change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 40;
    change->PUR = "SRC000003";
    change->ChangeType = utDelete;
    run.Server->PConfigChangeEvent(std::move(change));
    run.Drain();
    // The header is removed although no new run is started for it.
    EXPECT_EQ(run.Config.SourceHeaders.FindObject("SRC000003"), nullptr);
    EXPECT_EQ(run.Written.size(), 60u);
    EXPECT_EQ(CountRows(db, "1 = 1"), 0);
    // Two runs in all: the one after login and the one after the first removal.
    EXPECT_EQ(run.CountTraces("\"StartSynchProcess\""), 2);
    EXPECT_EQ(admin->ESSt, essNormal);
    EXPECT_TRUE(run.Errors.empty()) << run.Errors.front();
}

}  // namespace dirsync::testing
