/*
 * Runs SQL statements on configured connections and turns database exceptions into an error code
 * and an error group. Statement calls set up a query, either the connection's one Query or one
 * kept prepared by its text, and pass it through RunAttempts, which repeats it while the failure
 * counts as temporary. Failures caught there go through HandleSQLException, which classifies them
 * and logs their records to the OnLog of the owning TKTSQLDatabase. Callers connect first, hold
 * the connection's lock for the whole sequence, and read rows before the next statement reuses the
 * same query.
 */
#include "common/sql/TKTSQLDatabase.h"

#include <chrono>
#include <thread>

#include "common/sql/ODBCDataSource.h"
#include "common/SQLText.h"
#include "common/TRuntimeTraceLogging.h"

namespace common {

// --- TKTSQLDatabase ---

void TKTSQLDatabase::DoLog(const std::string& text) const
{
    // Exceptions from the log receiver stop here, so a failing log cannot change the outcome of
    // the statement being reported.
    if (!OnLog) return;
    try {
        OnLog(text);
    } catch (...) {
        try {
            OnLog(text);
        } catch (...) {
        }
    }
}

// --- TSQLDatabaseList ---

TSQLDatabaseItem* TSQLDatabaseList::AddDatabase(const std::string& name)
{
    if (TSQLDatabaseItem* found = FindDatabase(name)) return found;
    // Items are held by pointer, so addresses handed out earlier stay valid when the vector grows.
    items_.push_back(std::make_unique<TSQLDatabaseItem>(*this, name));
    return items_.back().get();
}

TSQLDatabaseItem* TSQLDatabaseList::FindDatabase(const std::string& name) const
{
    for (const auto& item : items_)
        if (item->Name == name) return item.get();
    return nullptr;
}

// --- TSQLDatabaseItem ---

TSQLDatabaseItem::TSQLDatabaseItem(TSQLDatabaseList& list, std::string name) : Name(std::move(name)), list_(list) {}

TKTSQLDatabase& TSQLDatabaseItem::Owner() const { return list_.Owner(); }

// --- TSQLDatabaseConnectionList ---

TSQLDatabaseConnectionItem* TSQLDatabaseConnectionList::AddConnection()
{
    items_.push_back(std::make_unique<TSQLDatabaseConnectionItem>(*this));
    return items_.back().get();
}

// --- classification ---

TDBErrorGroup SQLStateErrorGroup(const std::string& s)
{
    // A SQLSTATE has five characters; anything else stays unclassified. The two-character tests
    // below cover whole classes, so 23505 is reported although it is not listed by itself.
    if (s.size() != 5) return dbegNoError;
    if (s.compare(0, 2, "08") == 0) return dbegConnlost;
    if (s == "57P01" || s == "57P02" || s == "57P03") return dbegConnlost;
    if (s == "40001" || s == "40P01" || s == "HYT00" || s == "HYT01" || s == "55P03") return dbegRetry;
    if (s.compare(0, 2, "23") == 0) return dbegNotify;
    if (s == "42S02" || s == "42S22" || s == "42P01" || s == "42703" || s == "21S01") return dbegNotify;
    return dbegNoError;
}

namespace {

// The text on one line: every run of blanks, tabs and line breaks becomes
// one blank, none at either end.
std::string OneLine(const std::string& text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // The blank is only remembered here and written before the next visible character.
            // Leading blanks are dropped because out is still empty, and trailing ones are never
            // written: " a \r\n b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string ConnectErrorText(const ESQLDatabaseError& error, const std::string& password)
{
    std::string text;
    for (const TSQLDiagRecord& r : error.Records()) {
        if (!text.empty()) text += "; ";
        text += r.SQLState + ": " + OneLine(r.Message);
    }
    if (text.empty()) text = OneLine(error.what());
    // An empty password must be skipped, since find would match it at every position.
    if (!password.empty()) {
        for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
            text.replace(at, password.size(), SecretMask);
            // The search goes on behind the inserted mask. Otherwise a password that occurs within
            // the mask text would be found again without end.
            at += SecretMask.size();
        }
    }
    return text;
}

// --- TSQLDatabaseConnectionItem ---

TSQLDatabaseConnectionItem::TSQLDatabaseConnectionItem(TSQLDatabaseConnectionList& list) : list_(list) {}

TSQLDatabaseConnectionItem::~TSQLDatabaseConnectionItem()
{
    // The cursor is closed before its connection. Database.Close then releases every query
    // registered on it, including the kept ones, which still exist while this body runs.
    Query.Close();
    try {
        Database.Close();
    } catch (...) {
        // Nothing is left to tell at destruction.
    }
}

TSQLDatabaseItem& TSQLDatabaseConnectionItem::DatabaseItem() const { return list_.Database(); }

TKTSQLDatabase& TSQLDatabaseConnectionItem::Owner() const { return list_.Database().Owner(); }

int32_t TSQLDatabaseConnectionItem::Connect()
{
    // The configured values are read only when a new connection is made, so changes to the item
    // take effect after a Disconnect.
    if (Database.Connected()) return 0;
    const TSQLDatabaseItem& item = DatabaseItem();
    Database.DriverName = item.DriverName;
    Database.CreatesEmbeddedFile = item.CreatesEmbeddedFile;
    // The keys must match exactly those that TODBCConnection::ConnectionValues looks up. It splits
    // at the first equals sign, so a password such as a=b arrives whole.
    Database.Params = {
        "USER NAME=" + item.UserName,     "PASSWORD=" + item.Password,     "DATABASE NAME=" + item.DatabaseName,
        "SERVER NAME=" + item.ServerName, "ODBC DSN=" + item.DataSourceName,
    };
    if (!item.DataSourceName.empty() && item.CreatesDataSource) {
        const TSQLConnectionValues values = Database.ConnectionValues();
        std::string error;
        const bool created = CreateODBCDataSource(
            item.DriverName, TSQLDialect::ForDriverName(item.DriverName).DataSourceAttributes(values), error);
        // A data source that could not be created is only logged; the connect is still tried and
        // decides the result.
        Owner().DoLog(QuotedFields(
            {created ? "ODBC DataSource Creation success" : "ODBC DataSource Creation failure", item.DataSourceName}));
    }
    int32_t result = 0;
    lastConnectError_.clear();
    try {
        Database.Open();
    } catch (const ESQLDatabaseError& e) {
        TDBErrorGroup group = dbegNoError;
        // HandleSQLException never returns 0, so a failed open cannot be taken for a success.
        result = HandleSQLException(e, "SQL Connection", group);
        lastConnectError_ = ConnectErrorText(e, item.Password);
    }
    return Database.Connected() ? 0 : result;
}

bool TSQLDatabaseConnectionItem::Disconnect()
{
    if (!Database.Connected()) return true;
    try {
        Database.Close();
    } catch (const ESQLDatabaseError& e) {
        TDBErrorGroup group = dbegNoError;
        HandleSQLException(e, "", group);
    }
    // TODBCConnection::Close frees the handle and marks the connection down before it throws, so a
    // disconnect that reported an error still answers true here.
    return !Database.Connected();
}

int32_t TSQLDatabaseConnectionItem::GetErrorGroup(const std::exception& e, TDBErrorGroup& group) const
{
    const auto* db = dynamic_cast<const ESQLDatabaseError*>(&e);
    if (!db) return 0;
    // Before the first connect the dialect comes from the configured driver.
    const TSQLDialect& dialect =
        Database.DriverName.empty() ? TSQLDialect::ForDriverName(DatabaseItem().DriverName) : Database.Dialect();
    for (const TSQLDiagRecord& r : db->Records()) {
        // The driver's own rule goes first; the SQLSTATE is consulted only when the dialect does
        // not recognise the record.
        TDBErrorGroup g = dialect.ClassifyDriverRecord(r);
        if (g == dbegNoError) g = SQLStateErrorGroup(r.SQLState);
        if (g != dbegNoError) {
            group = g;
            return r.Code();
        }
    }
    return 0;
}

int32_t TSQLDatabaseConnectionItem::HandleSQLException(const std::exception& e, const std::string& context,
                                                       TDBErrorGroup& group)
{
    // The group is written only when a record matches a rule, so callers set it to dbegNoError
    // beforehand.
    int32_t code = GetErrorGroup(e, group);
    const TKTSQLDatabase& owner = Owner();
    if (owner.OnLog) owner.DoLog(QuotedFields({"SQL.Exception(" + std::string(e.what()) + ")", "Exception", context}));
    if (const auto* db = dynamic_cast<const ESQLDatabaseError*>(&e)) {
        const auto& records = db->Records();
        for (size_t i = 0; i < records.size(); ++i) {
            const TSQLDiagRecord& r = records[i];
            // Without a classified code, the first record with a nonzero code supplies it.
            if (code == 0) code = r.Code();
            // The SQLSTATE is logged in two parts: 42S02 gives Cat:42 and SC:S02.
            if (owner.OnLog)
                owner.DoLog(QuotedFields({"SQL.SubError[" + std::to_string(i) + "]", "EC:" + std::to_string(r.Code()),
                                          "Msg:" + r.Message, "Cat:" + r.SQLState.substr(0, 2),
                                          "Native:" + std::to_string(r.Native), "SC:" + r.SQLState.substr(2)}));
        }
    }
    return code != 0 ? code : -1;
}

template <class Run>
TDBErrorGroup TSQLDatabaseConnectionItem::RunAttempts(Run&& run, int32_t& errorCode, int retries,
                                                      const std::string& context)
{
    // The group outlives a successful repeat: a deadlock followed by success returns dbegRetry
    // with error code 0. Success must therefore be judged by the error code, not by the group.
    TDBErrorGroup group = dbegNoError;
    for (int attempt = 0;; ++attempt) {
        errorCode = 0;
        try {
            run();
            break;
        } catch (const std::exception& e) {
            errorCode = HandleSQLException(e, context, group);
        } catch (...) {
            errorCode = HandleSQLException(std::runtime_error("unknown exception"), context, group);
        }
        // The first run is not counted as a retry: with retries = 2 a statement runs at most three
        // times, with two pauses. The pause blocks the calling thread, which normally holds the
        // connection's lock.
        if (group != dbegRetry || attempt >= retries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryPauseMs));
    }
    return group;
}

TDBErrorGroup TSQLDatabaseConnectionItem::ExecSQL(const std::string& sql, int32_t& errorCode, int retries,
                                                  const std::string& context)
{
    errorCode = 0;
    try {
        // Query is shared with FetchSQL, so running a statement here discards rows of an earlier
        // fetch that are still unread.
        Query.Close();
        Query.SQL = sql;
        return RunAttempts([this] { Query.ExecSQL(); }, errorCode, retries, context);
    } catch (const std::exception& e) {
        // Failures of the statement itself are handled inside RunAttempts; this catch is for the
        // set-up around it.
        Owner().DoLog(QuotedFields({"TSQLConnection.ExecSQL", "Exception", e.what(), SQLForLog(sql)}));
        if (errorCode == 0) errorCode = -1;
    }
    return dbegNoError;
}

template <class Prepare>
TDBErrorGroup TSQLDatabaseConnectionItem::OpenFetch(const std::string& sql, Prepare&& prepare, int32_t& errorCode,
                                                    int retries, const std::string& context)
{
    errorCode = 0;
    try {
        // The set-up runs once, outside the retries. Each attempt reopens the same query, whose
        // Open closes the previous cursor first.
        TSQLQuery& query = prepare();
        const TDBErrorGroup group = RunAttempts([&query] { query.Open(); }, errorCode, retries, context);
        if (errorCode == 0) Owner().DoLog(QuotedFields({context, "Fetch", "Update Success", SQLForLog(sql)}));
        return group;
    } catch (const ESQLDatabaseError& e) {
        if (e.IsEngineError())
            Owner().DoLog(QuotedFields({context, "Fetch", "Update Failed", SQLForLog(sql)}));
        else
            Owner().DoLog(QuotedFields({context, "Update Failed", "Fetch", SQLForLog(sql)}));
        if (errorCode == 0) errorCode = -1;
    }
    return dbegNoError;
}

TDBErrorGroup TSQLDatabaseConnectionItem::FetchSQL(const std::string& sql, int32_t& errorCode, int retries,
                                                   const std::string& context)
{
    return OpenFetch(
        sql,
        [&]() -> TSQLQuery& {
            Query.Close();
            Query.SQL = sql;
            return Query;
        },
        errorCode, retries, context);
}

TSQLQuery* TSQLDatabaseConnectionItem::FetchPrepared(const std::string& sql, std::vector<std::string> params,
                                                     int32_t& errorCode, int retries, const std::string& context,
                                                     TDBErrorGroup& group)
{
    // OpenFetch returns only the group, so the lambda passes the query out through this variable.
    // It is set even when the open fails later, hence the check of the error code at the end.
    TSQLQuery* opened = nullptr;
    group = OpenFetch(
        sql,
        [&]() -> TSQLQuery& {
            TSQLQuery& kept = Kept(sql);
            // Moving is possible because the set-up runs once; retries bind the values now stored
            // in the query.
            kept.Params = std::move(params);
            // ExecPrepared may have left kinds on a query with the same text. With none given,
            // every value binds as text.
            kept.ParamKinds.clear();
            opened = &kept;
            return kept;
        },
        errorCode, retries, context);
    // The query stays owned by this connection. The pointer ends when the kept statements are
    // cleared, and a later call with the same text closes its rows.
    return errorCode == 0 ? opened : nullptr;
}

TSQLQuery& TSQLDatabaseConnectionItem::Kept(const std::string& sql)
{
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // With 256 statements kept, the next new text destroys them all and starts again with one,
        // which also invalidates query pointers returned earlier. Varying values belong in the
        // parameters, because each different text takes an entry.
        if (prepared_.size() >= MaxPreparedStatements) prepared_.clear();
        found = prepared_.emplace(sql, std::make_unique<TSQLQuery>(Database)).first;
        found->second->KeepPrepared = true;
        found->second->SQL = sql;
    }
    // Closing ends a cursor left open by the last use but keeps the prepared statement for the
    // next run.
    found->second->Close();
    return *found->second;
}

TSQLQuery* TSQLDatabaseConnectionItem::ExecPrepared(const std::string& sql, std::vector<std::string> params,
                                                    std::vector<TSQLParamKind> kinds, int32_t& errorCode, int retries,
                                                    const std::string& context, TDBErrorGroup& group)
{
    errorCode = 0;
    group = dbegNoError;
    try {
        TSQLQuery& kept = Kept(sql);
        kept.Params = std::move(params);
        kept.ParamKinds = std::move(kinds);
        group = RunAttempts([&kept] { kept.ExecSQL(); }, errorCode, retries, context);
        // The pointer gives access to RowsAffected and follows the same lifetime as one from
        // FetchPrepared.
        return errorCode == 0 ? &kept : nullptr;
    } catch (const std::exception& e) {
        Owner().DoLog(QuotedFields({"TSQLConnection.ExecSQL", "Exception", e.what(), SQLForLog(sql)}));
        if (errorCode == 0) errorCode = -1;
    }
    return nullptr;
}

int TSQLDatabaseConnectionItem::EndTransaction(bool commit)
{
    TDBErrorGroup group = dbegNoError;
    if (commit) {
        try {
            Database.Commit();
            return 1;
        } catch (const std::exception& e) {
            HandleSQLException(e, "EndTransaction", group);
        }
    }
    // A failed commit leaves the transaction marked active in Database, so this rollback is still
    // accepted. If the rollback fails too, that is logged and the answer remains 2.
    try {
        Database.Rollback();
    } catch (const std::exception& e) {
        HandleSQLException(e, "EndTransaction", group);
    }
    return 2;
}

}  // namespace common
