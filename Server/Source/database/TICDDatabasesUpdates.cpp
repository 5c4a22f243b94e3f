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
    common::TBoundStatement bound;
    std::vector<std::string> texts;
    for (TICDDatabaseUpdateItem* item : list) {
        if (summaries && common::TContactSummaryUpdate::Concerns(*item)) {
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
            if (shapes && common::SplitStatementValues(sql, bound)) {
                connection.ExecPrepared(bound.Shape, std::move(bound.Values), std::move(bound.Kinds), errorCode, 2,
                                        "Generic Updates", errorGroup);
            } else {
                errorGroup = connection.ExecSQL(sql, errorCode, 2, "Generic Updates");
            }
            if (errorCode == 0) {
                if (LogEnabled()) DoLog(QuotedFields({"GDUM.Update(Success)", dbField, common::SQLForLog(sql)}));
                result = 0;
                continue;
            }
            DoLog(QuotedFields({"GDUM.Update(Failed)", dbField, common::SQLForLog(sql)}));
            ++failed;
            if (errorGroup == common::dbegConnlost) {
                if (failures) *failures = failed;
                return result;
            }
        }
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
