// TICDDatabases: online updates of the configuration and logging databases,
// and the statements queued to the update journal.
#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/SQLText.h"
#include "common/sql/ContactSummaries.h"
#include "common/sql/TBoundStatement.h"

namespace server {

using common::QuotedFields;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;

namespace {

std::vector<TICDDatabaseUpdateItem*> Statements(const TICDDatabaseUpdateList& list)
{
    std::vector<TICDDatabaseUpdateItem*> items;
    for (const auto& item : list) items.push_back(item.get());
    return items;
}

// Where the row of a one-row insert's shape starts ("insert into T
// values(?,...)" or "insert into T (...) values(?,...)", the row running to
// its end): npos for any other shape.
size_t InsertRowAt(const std::string& shape)
{
    constexpr std::string_view head = "insert into ";
    constexpr std::string_view values = "values(";
    if (shape.empty() || shape.compare(0, head.size(), head) != 0 || shape.back() != ')') return std::string::npos;
    const size_t at = shape.find(values, head.size());
    if (at == std::string::npos) return std::string::npos;
    // Before the row: the table and at most a list of columns.
    const std::string_view before = std::string_view(shape).substr(head.size(), at - head.size());
    const size_t open = before.find('(');
    if (open != std::string_view::npos &&
        (before.find('(', open + 1) != std::string_view::npos || before.find(')') != before.rfind(')')))
        return std::string::npos;
    const size_t row = at + values.size() - 1;
    // The row's parentheses close at its last character and not before.
    int depth = 0;
    for (size_t i = row; i < shape.size(); ++i) {
        if (shape[i] == '(') ++depth;
        if (shape[i] == ')' && --depth == 0 && i + 1 != shape.size()) return std::string::npos;
    }
    return depth == 0 ? row : std::string::npos;
}

// One-row inserts of one shape in a row of a list, run as one statement of
// many rows: SQLite's ODBC driver compiles a statement again at each run, so
// that a long list of inserts (the start-up copy of the configuration into
// an empty logging database) would otherwise spend most of its time in the
// parser. The rows go in their order, in the transaction of the list.
class TInsertRows {
public:
    // Few enough values for any SQLite, and rows few enough that a statement
    // stays short.
    static constexpr size_t kMostValues = 999;
    static constexpr size_t kMostRows = 100;

    // Takes the insert when it can join the rows held: false when it is no
    // one-row insert, or has another shape, or the statement would grow too
    // large (then the rows held run first).
    bool Join(common::TBoundStatement& bound, const std::string& sql)
    {
        if (!texts_.empty() && bound.Shape != shape_) return false;
        if (texts_.empty()) {
            row_ = InsertRowAt(bound.Shape);
            if (row_ == std::string::npos) return false;
            shape_ = bound.Shape;
        }
        if (!texts_.empty() && (texts_.size() >= kMostRows || values_.size() + bound.Values.size() > kMostValues))
            return false;
        texts_.push_back(sql);
        values_.insert(values_.end(), std::make_move_iterator(bound.Values.begin()),
                       std::make_move_iterator(bound.Values.end()));
        kinds_.insert(kinds_.end(), bound.Kinds.begin(), bound.Kinds.end());
        return true;
    }
    bool Empty() const { return texts_.empty(); }
    // The rows' own statements, in order.
    const std::vector<std::string>& Texts() const { return texts_; }
    // The statement of all the rows held, its values and their kinds.
    std::string Shape() const
    {
        std::string text = shape_;
        const std::string_view row = std::string_view(shape_).substr(row_);
        text.reserve(shape_.size() + (row.size() + 1) * (texts_.size() - 1));
        for (size_t i = 1; i < texts_.size(); ++i) text.append(",").append(row);
        return text;
    }
    std::vector<std::string> TakeValues() { return std::move(values_); }
    std::vector<common::TSQLParamKind> TakeKinds() { return std::move(kinds_); }
    void Clear()
    {
        texts_.clear();
        values_.clear();
        kinds_.clear();
    }

private:
    std::string shape_;
    size_t row_ = 0;
    std::vector<std::string> texts_;
    std::vector<std::string> values_;
    std::vector<common::TSQLParamKind> kinds_;
};

}  // namespace

int32_t TICDDatabases::GenericUpdates(TICDDatabaseUpdateList& list, int32_t& errorCode,
                                      TSQLDatabaseConnectionItem& connection, TDBErrorGroup& errorGroup, int* failures)
{
    return GenericUpdates(Statements(list), errorCode, connection, errorGroup, failures);
}

int32_t TICDDatabases::GenericUpdates(const std::vector<TICDDatabaseUpdateItem*>& list, int32_t& errorCode,
                                      TSQLDatabaseConnectionItem& connection, TDBErrorGroup& errorGroup, int* failures)
{
    errorGroup = common::dbegNoError;
    errorCode = 0;
    int32_t result = -1;
    int failed = 0;
    const std::string dbField = "DB:" + connection.DatabaseItem().Name;
    // On SQLite a statement runs as its shape, prepared once per connection
    // and run again with each statement's values: a long list (the start-up
    // copy of the configuration into the logging database) is not parsed
    // afresh row by row. The others run as their text.
    const bool shapes =
        connection.IsConnected() && connection.Database.Dialect().Kind() == common::TSQLDialectKind::SQLite;
    // The configuration database keeps the contact summaries: the contacts
    // the list writes have theirs rewritten after the list, in the same
    // transaction.
    const bool summaries = &connection == StaticConnection.load();
    common::TContactSummaryUpdate summary;
    const auto summaryFailed = [&](const std::exception& e, const std::string& what) {
        const int32_t code = connection.HandleSQLException(e, "Contact Summaries", errorGroup);
        errorCode = code != 0 ? code : -1;
        DoLog(QuotedFields({"GDUM.Update(Failed)", dbField, "Contact Summaries: " + what}));
        ++failed;
    };
    common::TBoundStatement bound, again;
    std::vector<std::string> texts;
    // One statement as it stands, its shape split from it already into
    // `split` (or null: split here); false when the connection is lost.
    const auto run = [&](const std::string& sql, common::TBoundStatement* split) {
        if (split == nullptr && shapes && common::SplitStatementValues(sql, again)) split = &again;
        if (split != nullptr) {
            connection.ExecPrepared(split->Shape, std::move(split->Values), std::move(split->Kinds), errorCode, 2,
                                    "Generic Updates", errorGroup);
        } else {
            errorGroup = connection.ExecSQL(sql, errorCode, 2, "Generic Updates");
        }
        if (errorCode == 0) {
            if (LogEnabled()) DoLog(QuotedFields({"GDUM.Update(Success)", dbField, common::SQLForLog(sql)}));
            result = 0;
            return true;
        }
        DoLog(QuotedFields({"GDUM.Update(Failed)", dbField, common::SQLForLog(sql)}));
        ++failed;
        return errorGroup != common::dbegConnlost;
    };
    // The inserts held run as one statement; when it fails, each runs again
    // alone (SQLite undid the failed statement's rows), so that a failure is
    // reported and counted for its own row as it would have been.
    TInsertRows rows;
    const auto runRows = [&] {
        if (rows.Empty()) return true;
        bool going = true;
        if (rows.Texts().size() == 1) {
            going = run(rows.Texts().front(), nullptr);
        } else {
            connection.ExecPrepared(rows.Shape(), rows.TakeValues(), rows.TakeKinds(), errorCode, 2, "Generic Updates",
                                    errorGroup);
            if (errorCode == 0) {
                if (LogEnabled())
                    for (const std::string& sql : rows.Texts())
                        DoLog(QuotedFields({"GDUM.Update(Success)", dbField, common::SQLForLog(sql)}));
                result = 0;
            } else if (errorGroup == common::dbegConnlost) {
                // As the first row alone would have ended the list.
                DoLog(QuotedFields({"GDUM.Update(Failed)", dbField, common::SQLForLog(rows.Texts().front())}));
                ++failed;
                going = false;
            } else {
                for (const std::string& sql : rows.Texts())
                    if (!(going = run(sql, nullptr))) break;
            }
        }
        rows.Clear();
        return going;
    };
    bool going = true;
    for (TICDDatabaseUpdateItem* item : list) {
        if (summaries && common::TContactSummaryUpdate::Concerns(*item)) {
            // The summary reads the contact as the statements before left it.
            if (!(going = runRows())) break;
            try {
                summary.Note(connection.Database, *item);
            } catch (const std::exception& e) {
                summaryFailed(e, "the contact of a statement cannot be read");
                if (errorGroup == common::dbegConnlost) break;
                continue;
            }
        }
        texts.clear();
        AppendStatementSQL(*item, texts);
        for (const std::string& sql : texts) {
            const bool split = shapes && common::SplitStatementValues(sql, bound);
            if (split && rows.Join(bound, sql)) continue;
            if (!(going = runRows())) break;
            if (split && rows.Join(bound, sql)) continue;
            if (!(going = run(sql, split ? &bound : nullptr))) break;
        }
        if (!going) break;
    }
    if (going) going = runRows();
    if (!going && errorGroup == common::dbegConnlost) {
        if (failures) *failures = failed;
        return result;
    }
    if (summaries && failed == 0 && !summary.Empty()) {
        // The caller look-up's copy is read again once this change has
        // committed or rolled back: the look-up reads under the
        // connection's lock, which the transaction holds.
        Lookups.ContactSummariesChanged();
        try {
            summary.Apply(connection.Database);
        } catch (const std::exception& e) {
            summaryFailed(e, "the summaries cannot be written");
        }
    }
    if (failures) *failures = failed;
    return result;
}

bool TICDDatabases::OnlineUpdates(bool lock, TICDDatabaseUpdateList& list, int32_t type, const char* prefix,
                                  const char* label)
{
    return OnlineUpdates(lock, Statements(list), type, prefix, label);
}

bool TICDDatabases::OnlineUpdates(bool lock, const std::vector<TICDDatabaseUpdateItem*>& list, int32_t type,
                                  const char* prefix, const char* label)
{
    TSQLDatabaseConnectionItem* connection = ConnectionOf(type);
    if (!connection || !connection->IsConnected()) return false;
    std::unique_lock guard(*connection, std::defer_lock);
    if (lock) guard.lock();
    if (!connection->IsConnected()) return false;
    const std::string pre(prefix);
    const std::string dbField = "DB:" + connection->DatabaseItem().Name;
    TDBErrorGroup group = common::dbegNoError;
    try {
        connection->Database.StartTransaction();
    } catch (const std::exception& e) {
        connection->HandleSQLException(e, label, group);
        DBConnectionLostDP(type, group, false);
        return false;
    }
    bool commit = false;
    try {
        DoLog(QuotedFields({pre + ".StartTrans", dbField}));
        int32_t errorCode = 0;
        int failures = 0;
        GenericUpdates(list, errorCode, *connection, group, &failures);
        if (errorCode != 0) DBConnectionLostDP(type, group, false);
        // The list is one change: it commits only when every statement did.
        commit = failures == 0;
    } catch (const std::exception& e) {
        connection->HandleSQLException(e, label, group);
        commit = false;
    }
    if (connection->EndTransaction(commit) == 1) {
        DoLog(QuotedFields({pre + ".Committed", dbField}));
        return true;
    }
    DoLog(QuotedFields({pre + ".RolledBack", dbField}));
    return false;
}

bool TICDDatabases::OnlineUpdate(bool lock, TICDDatabaseUpdateItem& statement, int32_t type, const char* prefix,
                                 const char* label)
{
    // A contact's statement and its summaries are one change: a
    // transaction of the one statement.
    if (type == icddtStatic && common::TContactSummaryUpdate::Concerns(statement))
        return OnlineUpdates(lock, std::vector<TICDDatabaseUpdateItem*>{&statement}, type, prefix, label);
    TSQLDatabaseConnectionItem* connection = ConnectionOf(type);
    if (!connection || !connection->IsConnected()) return false;
    std::unique_lock guard(*connection, std::defer_lock);
    if (lock) guard.lock();
    if (!connection->IsConnected()) return false;
    const std::string pre(prefix);
    const std::string dbField = "DB:" + connection->DatabaseItem().Name;
    bool result = false;
    try {
        std::vector<std::string> texts;
        AppendStatementSQL(statement, texts);
        for (const std::string& sql : texts) {
            int32_t errorCode = 0;
            const TDBErrorGroup group = connection->ExecSQL(sql, errorCode, 2, "Generic Update");
            if (errorCode != 0) {
                DoLog(QuotedFields({pre + ".Update(Failed)", dbField, common::SQLForLog(sql)}));
                DBConnectionLostDP(type, group, false);
                return false;
            }
            DoLog(QuotedFields({pre + ".Update(Success)", dbField, common::SQLForLog(sql)}));
            result = true;
        }
    } catch (const std::exception& e) {
        TDBErrorGroup group = common::dbegNoError;
        connection->HandleSQLException(e, label, group);
        result = false;
    }
    return result;
}

bool TICDDatabases::OnlineStaticUpdates(TICDDatabaseUpdateList& list)
{
    return OnlineUpdates(true, list, icddtStatic, "GOU", "OnlineStaticUpdates");
}

bool TICDDatabases::OnlineDynamicUpdates(TICDDatabaseUpdateList& list, bool lock)
{
    return OnlineUpdates(lock, list, icddtDynamic, "ODU", "OnlineDynamicUpdates");
}

bool TICDDatabases::OnlineStaticUpdate(TICDDatabaseUpdateItem& statement)
{
    return OnlineUpdate(true, statement, icddtStatic, "OSU", "OnlineStaticUpdate");
}

bool TICDDatabases::OnlineDynamicUpdate(bool lock, TICDDatabaseUpdateItem& statement)
{
    return OnlineUpdate(lock, statement, icddtDynamic, "ODU", "OnlineDynamicUpdate");
}

bool TICDDatabases::QueueDynamicUpdate(std::unique_ptr<TICDDatabaseUpdateItem>& statement)
{
    if (!statement) return false;
    try {
        std::vector<std::string> texts;
        AppendStatementSQL(*statement, texts);
        if (!texts.empty() && !UpdateWriter.WriteUpdates(texts)) return false;
        statement.reset();
        return true;
    } catch (const std::exception& e) {
        DoLog(QuotedFields({"QueueDynamicUpdate", "Exception", e.what()}));
        return false;
    }
}

bool TICDDatabases::QueueDynamicUpdates(TICDDatabaseUpdateList& list)
{
    if (!JournalDynamicUpdates(list)) return false;
    list.Clear();
    return true;
}

bool TICDDatabases::JournalDynamicUpdates(TICDDatabaseUpdateList& list)
{
    if (list.Count() == 0) return false;
    try {
        const std::vector<std::string> texts = list.BuildSQL();
        return texts.empty() || UpdateWriter.WriteUpdates(texts);
    } catch (const std::exception& e) {
        DoLog(QuotedFields({"QueueDynamicUpdates", "Exception", e.what()}));
        return false;
    }
}

bool TICDDatabases::JournalHoldsUnreplayed() const
{
    if (UpdateWriter.TransactionCount() > 0) return true;
    const std::string current = UpdateWriter.FileName();
    bool held = false;
    if (DIR* dir = ::opendir(UpdatesFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (IsUpdateFileName(name) && name != current) {
                held = true;
                break;
            }
        }
        ::closedir(dir);
    }
    return held;
}

TICDDatabases::TMirrorWrite TICDDatabases::MirrorDynamicUpdates(TICDDatabaseUpdateList& list)
{
    TMirrorWrite result;
    if (list.Count() == 0) return result;
    bool ahead = false;  // the journal holds earlier transactions
    if (TSQLDatabaseConnectionItem* connection = DynamicConnection.load(); connection && connection->IsConnected()) {
        // Under the lock no replay runs: what the journal holds now is all
        // that can still land before this write.
        std::scoped_lock guard(*connection);
        ahead = JournalHoldsUnreplayed();
        if (!ahead && OnlineDynamicUpdates(list, false)) {
            result.Done = true;
            return result;
        }
    }
    result.Refused = !ahead;
    result.Done = QueueDynamicUpdates(list);
    return result;
}

TICDDatabases::TMirrorWrite TICDDatabases::MirrorDynamicUpdate(std::unique_ptr<TICDDatabaseUpdateItem>& statement)
{
    TMirrorWrite result;
    if (!statement) return result;
    bool ahead = false;
    if (TSQLDatabaseConnectionItem* connection = DynamicConnection.load(); connection && connection->IsConnected()) {
        std::scoped_lock guard(*connection);
        ahead = JournalHoldsUnreplayed();
        if (!ahead && OnlineDynamicUpdate(false, *statement)) {
            statement.reset();
            result.Done = true;
            return result;
        }
    }
    result.Refused = !ahead;
    result.Done = QueueDynamicUpdate(statement);
    return result;
}

}  // namespace server

namespace server {

std::vector<TLoggingCopyIntents::TRows> TICDDatabases::RowsOf(TICDDatabaseUpdateItem& statement)
{
    TLoggingCopyIntents::TRows rows;
    if (!statement.RowsWritten(rows.Table, rows.Where)) return {};
    return {rows};
}

std::vector<TLoggingCopyIntents::TRows> TICDDatabases::RowsOf(TICDDatabaseUpdateList& list)
{
    std::vector<TLoggingCopyIntents::TRows> all;
    for (const auto& item : list) {
        TLoggingCopyIntents::TRows rows;
        if (!item || !item->RowsWritten(rows.Table, rows.Where)) continue;
        if (std::find(all.begin(), all.end(), rows) == all.end()) all.push_back(std::move(rows));
    }
    return all;
}

namespace {

// The step around one change: its rows written down before the commit, done
// once its copy is in, kept for the repair when the copy is lost.
template <class TCommit, class TCopy>
TICDDatabases::TChangeWrite WriteChangeStep(TICDDatabases& db, const std::vector<TLoggingCopyIntents::TRows>& rows,
                                            TCommit commit, TCopy copy)
{
    TICDDatabases::TChangeWrite result;
    // Without a journal (no logging database configured) there is no copy
    // to keep.
    const bool journal = !db.UpdateWriter.FileName().empty();
    const int64_t intent = journal ? db.CopyIntents.Begin(rows) : 0;
    if (intent < 0) {
        // Without a record of its rows a kill could leave the copy behind for
        // good: the change is not made.
        db.DoLog(QuotedFields({"WriteConfigurationChange", "Copies.db", "Refused"}));
        return result;
    }
    if (!commit()) {
        db.CopyIntents.Done(intent);
        return result;
    }
    result.Written = true;
    copy(result);
    if (result.Copied)
        db.CopyIntents.Done(intent);
    else
        db.CopyIntents.Keep(intent);
    return result;
}

}  // namespace

namespace {

// The copy of a change (a list, or one statement) in the way asked.
template <class TChange>
void CopyChange(TICDDatabases& db, TChange& change, TICDDatabases::TCopyWay way, TICDDatabases::TChangeWrite& result)
{
    auto journal = [&] {
        if constexpr (std::is_same_v<TChange, TICDDatabaseUpdateList>)
            return db.QueueDynamicUpdates(change);
        else
            return db.QueueDynamicUpdate(change);
    };
    if (way == TICDDatabases::TCopyWay::Journal) {
        // A failed write leaves the journal at its last whole transaction, or
        // goes on in a new file: tried once more.
        result.Copied = journal() || journal();
        return;
    }
    TICDDatabases::TMirrorWrite mirror;
    if constexpr (std::is_same_v<TChange, TICDDatabaseUpdateList>)
        mirror = db.MirrorDynamicUpdates(change);
    else
        mirror = db.MirrorDynamicUpdate(change);
    result.Copied = mirror.Done;
    result.Refused = mirror.Refused;
}

}  // namespace

TICDDatabases::TChangeWrite TICDDatabases::WriteConfigurationChange(TICDDatabaseUpdateList& list, TCopyWay way)
{
    if (list.Count() == 0) return {};
    return WriteChangeStep(
        *this, RowsOf(list), [&] { return OnlineStaticUpdates(list); },
        [&](TChangeWrite& result) { CopyChange(*this, list, way, result); });
}

TICDDatabases::TChangeWrite TICDDatabases::WriteConfigurationChange(std::unique_ptr<TICDDatabaseUpdateItem>& statement,
                                                                    TCopyWay way)
{
    if (!statement) return {};
    return WriteChangeStep(
        *this, RowsOf(*statement), [&] { return OnlineStaticUpdate(*statement); },
        [&](TChangeWrite& result) { CopyChange(*this, statement, way, result); });
}

}  // namespace server
