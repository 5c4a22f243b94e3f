/*
 * Writes the row statements of a contact update to the configuration database and then to the
 * logging database, in one transaction for each. A queued request goes from ProcSynchRecordReq
 * through a timer event to SynchRecordRequest, and its outcome goes back to the receiver through
 * ProcessSynchRecordResponse; WriteSynchRecord and WriteSynchActions write at once on the caller's
 * thread. These paths meet in WriteActions, which gives new rows their keys before
 * WriteSynchStatements runs the two commits under the pending-write marker. Statements are
 * borrowed from their lists throughout, so they must stay alive until the write returns.
 */
#include "dirsync/engine/source/SynchWrites.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/SQLText.h"
#include "common/sql/ContactSummaries.h"
#include "dirsync/engine/source/SynchStatements.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

constexpr int kStatementRetries = 2;

// Runs the list as one transaction on one database and returns true only after a successful
// commit. On false, code tells why: -10 when there was no connection, -1 for a failed commit or an
// exception without a code of its own, otherwise the code of the statement or exception.
bool OnlineUpdates(TICDDatabases& db, uint8_t dbType, const char* trace, const char* routine,
                   const TSynchStatementList& list, common::TDBErrorGroup& group, int32_t& code)
{
    group = common::dbegNoError;
    code = -10;
    common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(dbType);
    if (c == nullptr || !c->IsConnected()) return false;
    const std::string name =
        "DB:" + (dbType == icddtStatic ? db.StaticDatabase() : db.DynamicDatabase()).Name;
    const std::string prefix = trace;
    bool committed = false;
    std::scoped_lock lock(*c);
    // Asked again under the lock, because the connection may have dropped while this thread waited
    // for it.
    if (!c->IsConnected()) return false;
    try {
        c->Database.StartTransaction();
        db.Log(common::QuotedFields({prefix + ".StartTrans", name}));
        // Replaces the -10 only once the transaction is open. A list whose statements are all
        // skipped below keeps this 0 and commits an empty transaction.
        code = 0;
        // The configuration database keeps the contact summaries: the
        // record's contacts have theirs rewritten in the same transaction.
        common::TContactSummaryUpdate summaries;
        const bool keepsSummaries = dbType == icddtStatic;
        for (TSynchUpdateItem* item : list) {
            const std::unique_ptr<common::TShapedUpdate> statement = ShapedStatementOf(*item);
            std::string sql;
            if (statement) statement->BuildSQL(sql);
            // An item without a shape or text, such as one left at utNone, is passed over and does
            // not count as an error.
            if (sql.empty()) continue;
            // Comes before ExecSQL, while the rows that the statement changes or deletes still
            // hold their old state.
            if (keepsSummaries) summaries.Note(c->Database, *statement);
            group = c->ExecSQL(sql, code, kStatementRetries, "Generic Updates");
            db.Log(common::QuotedFields(
                {code == 0 ? "GDUM.Update(Success)" : "GDUM.Update(Failed)", name, sql}));
            // A record is written whole or not at all.
            if (code != 0) break;
        }
        // Runs after the last statement, so that the summaries are built from the new rows, and
        // before the commit. An exception here rolls back the contact's rows as well.
        if (code == 0 && keepsSummaries) summaries.Apply(c->Database);
        if (code != 0) {
            db.DBConnectionLostDP(dbType, group);
            // The connection is tested again because the failure may have been the loss of the
            // link, which leaves nothing to roll back through.
            if (c->IsConnected()) c->EndTransaction(false);
        } else {
            committed = c->EndTransaction(true) == 1;
            // A commit that failed is no success.
            if (!committed) {
                code = -1;
                group = common::dbegNoError;
            }
        }
    } catch (const std::exception& e) {
        group = common::dbegNoError;
        const int32_t handled = c->HandleSQLException(e, routine, group);
        // A handler result of 0 would read as success to the callers, so it becomes -1.
        code = handled != 0 ? handled : -1;
        try {
            // StartTransaction itself may have thrown, hence the test. A rollback that throws on a
            // broken connection is swallowed so that the first error is the one reported.
            if (c->Database.InTransaction()) c->EndTransaction(false);
        } catch (...) {
        }
        db.DBConnectionLostDP(dbType, group);
        committed = false;
    }
    db.Log(common::QuotedFields({prefix + (committed ? ".Committed" : ".RolledBack"), name}));
    return committed;
}

}  // namespace

// The first of the two commits, and the one that also rewrites the contact summaries.
bool OnlineStaticUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                         int32_t& code)
{
    return OnlineUpdates(db, icddtStatic, "GOU", "OnlineStaticUpdates", list, group, code);
}

// The second commit; it runs the same statements with the same keys, without the summaries.
bool OnlineDynamicUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                          int32_t& code)
{
    return OnlineUpdates(db, icddtDynamic, "ODU", "OnlineDynamicUpdates", list, group, code);
}

namespace {

// The contacts a list of statements touches.
std::vector<std::string> ContactsOf(const TSynchStatementList& list)
{
    std::vector<std::string> refs;
    for (const TSynchUpdateItem* item : list) {
        const std::string ref = ContactOfStatement(*item);
        // A contact usually has several rows but is to be marked once: references 12, 12, empty,
        // 15 give 12 and 15, in order of first appearance. New rows need their keys by now, or
        // their contact could not be named.
        if (!ref.empty() && std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    }
    return refs;
}

// Test hook: with the environment variable ULMETRA_TEST_KILL_BETWEEN_COMMITS
// set (to anything), the process kills itself right after a direct write's
// configuration commit, so that a test can show what a kill at that point
// leaves behind. Unset in every real run.
void KillPointBetweenCommits()
{
    // Read once, at the first call; setting the variable later has no effect.
    static const bool armed = std::getenv("ULMETRA_TEST_KILL_BETWEEN_COMMITS") != nullptr;
    // SIGKILL cannot be caught, so no destructor or handler runs and the second commit is never
    // started.
    if (armed) ::kill(::getpid(), SIGKILL);
}

}  // namespace

// Writes statements that already have their keys to both databases and turns the outcome into a
// response. Response 0 covers a finished write and one still pending for the logging database. An
// empty list returns the default result without touching either database.
TSynchWriteResult WriteSynchStatements(TICDDatabases& db, const TSynchStatementList& list)
{
    TSynchWriteResult result;
    if (list.empty()) return result;
    common::TDBErrorGroup group = common::dbegNoError;
    int32_t code = 0;
    // Becomes 2 when the logging write starts, so that a failure can be traced to the right link.
    // The lambdas share group, code and stage by reference, and the write that ran last leaves its
    // values there.
    int stage = 1;
    // The marker's owner runs the two commits from its mark to its clear.
    const TPendingWrites::TOutcome outcome = db.PendingWrites.Write(
        ContactsOf(list),
        [&] {
            if (!OnlineStaticUpdates(db, list, group, code)) return false;
            KillPointBetweenCommits();
            return true;
        },
        [&] {
            stage = 2;
            return OnlineDynamicUpdates(db, list, group, code);
        },
        [&] {
            // Tells a logging database that went away, whose write stays pending, from one that is
            // connected and refused the write.
            common::TSQLDatabaseConnectionItem* dynamic = db.ConnectionOf(icddtDynamic);
            return dynamic != nullptr && dynamic->IsConnected();
        });
    switch (outcome) {
    case TPendingWrites::pwWritten: result.Response = 0; return result;
    case TPendingWrites::pwPending:
        // The logging database went away: the record is in the
        // configuration database, it stays marked and the logging database
        // receives it when it is back, before any other write. Writing it
        // again would add it twice.
        db.Log(common::QuotedFields({"WriteSynchStatements", "Logging Database Write Pending",
                                     "ErrorCode:" + std::to_string(code)}));
        result.Response = 0;
        return result;
    case TPendingWrites::pwRefused:
        // Refused by a logging database that is there: answered as the
        // failure it is, while the contact stays marked and is copied over
        // from the configuration database once the logging database takes it.
        db.Log(common::QuotedFields({"WriteSynchStatements", "Logging Database Refused, Copy Pending",
                                     "ErrorCode:" + std::to_string(code)}));
        break;
    case TPendingWrites::pwRepairLinkLost:
        // The same response that a missing connection gets, set directly because no statement
        // error is behind it.
        result.Response = 2;
        result.LinkType = sltDBDynamicLink;
        return result;
    case TPendingWrites::pwNotMarked: result.Response = 10; return result;
    case TPendingWrites::pwFirstFailed: break;
    }
    // Reached only by pwRefused and pwFirstFailed. A failed configuration write arrives with stage
    // 1, a refused logging write with stage 2.
    result.Group = group;
    result.Response = TICDDatabases::ErrorGroupToResult(group, code);
    result.LinkType = TICDDatabases::ErrorGroupToLinkType(group, stage);
    return result;
}

// Maps a row kind to the number kind that the key service counts under; the two numberings are
// unrelated. There is no default case, so a compiler can warn about a new kind left out; a value
// outside the enumeration gives 255.
uint8_t UniqueNumberKindOf(TSynchItemKind kind)
{
    switch (kind) {
    case sikHeader: return 9;           // Contact_Unique
    case sikItem: return 18;            // Contact_Item_Unique
    case sikNumber: return 10;          // Contact_Number_Unique
    case sikInfo: return 11;            // Contact_Info_Unique
    case sikDirGroupNumber: return 13;  // Directory_Group_Number_Unique
    }
    return 255;
}

// Draws a new key for the row and stores it in the key field of its kind; on failure the item is
// left unchanged. A row linked to a header also takes the header's key, so the header must have
// been through here first.
void UpdSynchItemUR(TICDDatabases& db, TSynchUpdateItem& item, common::TDBErrorGroup& group, int32_t& code)
{
    std::string key;
    db.Keys.NextUniqueReference(UniqueNumberKindOf(item.ItemKind), key, group, code);
    // An empty key without an error would be written as a row without a reference, so it counts as
    // a failure.
    if (code == 0 && key.empty()) code = -1;
    const std::string kind = "SIT:" + std::to_string(static_cast<int>(item.ItemKind));
    if (code != 0) {
        if (db.TraceGate(3, 16))
            db.Log(common::QuotedFields({"UpdSynchItemUR", std::string("DBErrorType:") + common::DBErrorGroupText(group),
                                         "ErrorCode:" + std::to_string(code), "UR:" + key, kind}));
        return;
    }
    if (db.TraceGate(4, 20)) db.Log(common::QuotedFields({"UpdSynchItemUR", "", "UR:" + key, kind}));
    const TContactHeaderUpdates* header = item.HeaderLink;
    switch (item.ItemKind) {
    case sikHeader: static_cast<TContactHeaderUpdates&>(item).Contact_Unique_Ref = key; break;
    case sikItem: {
        auto& row = static_cast<TContactItemUpdates&>(item);
        row.Contact_Item_Ref = key;
        // With a header keyed 100 and a row keyed 57, the row gets 57 as its own reference and 100
        // as its contact. A header not yet keyed would pass on its TAB, the not-supplied marker.
        // Without a link the row keeps the contact it came with.
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikNumber: {
        auto& row = static_cast<TContactNumberUpdates&>(item);
        row.Number_Unique_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikInfo: {
        auto& row = static_cast<TContactInfoUpdates&>(item);
        row.Info_Unique_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikDirGroupNumber: {
        auto& row = static_cast<TDirGroupNumberUpdates&>(item);
        row.Directory_Group_Number_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    }
}

namespace {

// `source` is the trace field naming the record's source.
TSynchWriteResult WriteActions(TICDDatabases& db, const TSynchStatementList& pending, const TSynchStatementList& dbOnly,
                               const std::string& source)
{
    TSynchStatementList list;
    for (TSynchUpdateItem* item : pending) {
        // Updates and deletes address existing rows and keep the references they carry; only
        // inserts need a key.
        if (item->UpdateType == utInsert) {
            common::TDBErrorGroup group = common::dbegNoError;
            int32_t code = 0;
            UpdSynchItemUR(db, *item, group, code);
            // Gives up before either database has been written. Rows keyed so far keep their keys
            // only until the next attempt, which draws new ones for every insert.
            if (code != 0) {
                if (db.TraceGate(3, 16))
                    db.Log(common::QuotedFields({"SynchRecordReq.1",
                                                 std::string("DBErrorType:") + common::DBErrorGroupText(group),
                                                 "ErrorCode:" + std::to_string(code), source}));
                TSynchWriteResult result;
                result.Group = group;
                result.Response = TICDDatabases::ErrorGroupToResult(group, code);
                result.LinkType = TICDDatabases::ErrorGroupToLinkType(group, 2);
                return result;
            }
        }
        list.push_back(item);
    }
    // These follow the pending statements and get no key here, so an insert among them must
    // already carry one.
    list.insert(list.end(), dbOnly.begin(), dbOnly.end());
    return WriteSynchStatements(db, list);
}

}  // namespace

// For callers that hold bare statements without a record. Nothing is moved between lists
// afterwards; the caller keeps the statements and decides what becomes of them.
TSynchWriteResult WriteSynchActions(TICDDatabases& db, const TSynchStatementList& pending,
                                    const TSynchStatementList& dbOnly)
{
    return WriteActions(db, pending, dbOnly, "ExternalSource=nil");
}

}  // namespace dirsync

namespace dirsync {

namespace {

// The name serves the traces only, so an exception from the source gives an empty name instead of
// stopping the write.
std::string SourceName(TExternalSource* source)
{
    if (source == nullptr) return "ExternalSource=nil";
    try {
        return source->ReturnSourceLog();
    } catch (...) {
        return std::string();
    }
}

// Returns fields already quoted and joined by commas, so the text goes straight to Log and not
// through QuotedFields. DBOnlyActns is not among the counts.
std::string Counts(const TSynchRecord& r)
{
    return "\"PendActns:" + std::to_string(r.PendActns.Count()) + "\",\"ProcessActns:" +
           std::to_string(r.ProcessActns.Count()) + "\",\"FailureActns:" + std::to_string(r.FailureActns.Count()) +
           "\",\"CommitActns:" + std::to_string(r.CommitActns.Count()) + '"';
}

// Writes the record's pending and database-only statements and, on response 0, moves them to
// CommitActns. On any other response they stay where they are, so the record can be tried again.
TSynchWriteResult WriteRecord(TICDDatabases& db, TSynchRecord& record, const std::string& source)
{
    // Copies pointers only; the record's lists keep ownership. Count and Items lock separately, so
    // no other thread may remove statements from these lists until the write is over.
    auto listOf = [](const TSynchItemsList& items) {
        TSynchStatementList list;
        for (int i = 0; i < items.Count(); ++i) list.push_back(items.Items(i));
        return list;
    };
    const bool traced = db.TraceGate(4, 20);
    if (traced)
        db.Log("\"SynchRecordReq\",\"SynchRetries:" + std::to_string(record.SynchRetries) + "\"," + Counts(record) +
               ",\"" + source + '"');
    const TSynchWriteResult result =
        WriteActions(db, listOf(record.PendActns), listOf(record.DBOnlyActns), source);
    if (result.Response == 0) {
        // Done for a pending logging write too, since its rows are already in the configuration
        // database. With 3 pending, 2 database-only and none committed before, the two traces show
        // CommitActns at 3 and then 5.
        record.PendActns.MoveAllTo(record.CommitActns);
        if (traced) db.Log("\"SynchRecordReq.2\"," + Counts(record) + ",\"" + source + '"');
        record.DBOnlyActns.MoveAllTo(record.CommitActns);
        if (traced) db.Log("\"SynchRecordReq.3\"," + Counts(record) + ",\"" + source + '"');
    } else if (db.TraceGate(3, 16)) {
        db.Log(common::QuotedFields(
            {"SynchRecordReq.2", std::string("DBErrorType:") + common::DBErrorGroupText(result.Group), source}));
    }
    return result;
}

// The queued write: the event owns its request until the offline thread
// runs it.
class TSynchRecordEvent final : public TDTimerEventData {
public:
    TSynchRecordEvent(std::unique_ptr<TSynchRecordRequest> request, TDBSynchResEvent onResult)
        : request_(std::move(request)), onResult_(std::move(onResult))
    {
    }
    std::string TraceName() const override
    {
        // Empty once Run has handed the request over.
        return request_ && request_->Source ? SourceName(request_->Source) : std::string();
    }
    // Moves the request out, so an event can run only once; the receiver stays in the event and is
    // passed by reference.
    void Run(TICDDatabases& db) override { SynchRecordRequest(db, std::move(request_), onResult_); }

private:
    std::unique_ptr<TSynchRecordRequest> request_;
    TDBSynchResEvent onResult_;
};

// An early test without the connection locks; OnlineUpdates checks again under the lock, as a link
// may drop in between.
bool BothConnected(TICDDatabases& db)
{
    for (const uint8_t type : {icddtStatic, icddtDynamic}) {
        common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(type);
        if (c == nullptr || !c->IsConnected()) return false;
    }
    return true;
}

// Rethrows the stored exception to recover its type, which lets the catch-all handlers below still
// report a text.
std::string MessageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// Writes in the calling thread and returns the result instead of calling a receiver.
TSynchWriteResult WriteSynchRecord(TICDDatabases& db, TSynchRecord& record)
{
    return WriteRecord(db, record, SourceName(record.Source));
}

// Queues the write and returns without waiting for it. Without a receiver it raises an error and
// drops the request; with a link down or a null request the receiver is called at once, on this
// thread, before the return.
void ProcSynchRecordReq(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request, TDBSynchResEvent onResult)
{
    // The step goes into the error text and shows how far the call had come when an exception
    // struck.
    int step = 10;
    try {
        if (!onResult) {
            db.RaiseError("QuarnSource", "ProcSynchRecordReq", "No receiver for the result of a direct write",
                          std::to_string(step));
            return;
        }
        if (!request || !BothConnected(db)) {
            step = 20;
            ProcessSynchRecordResponse(db, std::move(request), 2, db.Now(), sltDBStaticLink, onResult);
            return;
        }
        step = 40;
        if (db.TraceGate(4, 20)) {
            step = 50;
            const std::string mode = request->SynchRecord ? Name(request->SynchRecord->SynchMode) : std::string();
            db.Log(common::QuotedFields({"PSynchDBReq", "SynchMode:" + mode,
                                         "CTNo:" + std::to_string(static_cast<uint32_t>(request->CTNo)),
                                         request->Source ? SourceName(request->Source) : std::string("Client:nil")}));
        }
        step = 80;
        auto item = std::make_unique<TDTimerEventItem>();
        item->EventType = tetSynchRecord;
        item->Due = item->Created = db.Now();
        // Request and receiver both move into the event, so the trace above has to come first:
        // after this line the request is null.
        item->Data = std::make_unique<TSynchRecordEvent>(std::move(request), std::move(onResult));
        db.AddTimerEvent(tetSynchRecord, std::move(item), common::TDateTime());
    } catch (...) {
        db.RaiseError("QuarnSource", "ProcSynchRecordReq", MessageOf(std::current_exception()), std::to_string(step));
    }
}

// The queued half of the write, run by the event. The links are tested again because they may have
// gone down while the request waited.
void SynchRecordRequest(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request,
                        const TDBSynchResEvent& onResult)
{
    int step = 10;
    try {
        if (!request || !BothConnected(db)) {
            ProcessSynchRecordResponse(db, std::move(request), 2, db.Now(), sltDBStaticLink, onResult);
            return;
        }
        step = 20;
        TSynchWriteResult result;  // a request without a record answers 1
        if (request->SynchRecord != nullptr)
            result = WriteRecord(db, *request->SynchRecord, SourceName(request->Source));
        step = 110;
        // The request is handed on only now, as the write above still used its record and source.
        ProcessSynchRecordResponse(db, std::move(request), result.Response, db.Now(),
                                   static_cast<TSessionLinkType>(result.LinkType), onResult);
    } catch (...) {
        db.RaiseError("QuarnSource", "SynchRecordRequest", MessageOf(std::current_exception()),
                      "DC:" + std::to_string(step));
    }
}

// Traces the outcome and passes it to the receiver. It owns the request, which is freed on return,
// after the receiver has run.
void ProcessSynchRecordResponse(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request, int32_t response,
                                common::TDateTime time, TSessionLinkType linkType, const TDBSynchResEvent& onResult)
{
    int step = 10;
    try {
        if (db.TraceGate(3, 20)) {
            step = 30;
            std::string line = "\"PSynchResOffline,\"Response:" + std::to_string(response);
            if (!request) {
                line += "aEventData:nil";
            } else if (!request->Source) {
                line += "ExternalSource:nil";
            } else {
                line += "\",\"SynchMode:" +
                        (request->SynchRecord ? Name(request->SynchRecord->SynchMode) : std::string()) +
                        "\",\"CTNo:" + std::to_string(static_cast<uint32_t>(request->CTNo)) + "\",\"SLinkType:" +
                        Name(linkType) + "\",\"" + SourceName(request->Source);
            }
            db.Log(line + '"');
        }
        step = 60;
        // Without a receiver the trace is the only effect.
        if (!onResult) return;
        // A null request reaches the receiver as response 1 with null source and record, whatever
        // response was passed in: 2 from a failed link test is traced as 2 but delivered as 1.
        if (request)
            onResult(request->Source, request->SynchRecord, response, request->CTNo, linkType, time);
        else
            onResult(nullptr, nullptr, 1, 0, linkType, time);
        step = 80;
    } catch (...) {
        // An exception thrown by the receiver ends here as a raised error and does not travel back
        // into the thread that ran the write.
        db.RaiseError("QuarnSource", "ProcessSynchRecordResponse", MessageOf(std::current_exception()),
                      std::to_string(step));
    }
}

}  // namespace dirsync
