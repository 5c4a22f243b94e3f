/*
 * Hands SQL to one SQLite connection by two routes: a text compiled, stepped and finalized for a
 * single run, and a text kept compiled in a map, whose markers are bound afresh before each run.
 * Both routes put the text through the translation given to Open before SQLite compiles it. A kept
 * statement is reset after its run, since SQLite refuses to bind values to one still being
 * stepped. A failed prepare, bind or step becomes an exception built from the connection's last
 * message, so it is made before the statement is reset or finalized. Closing goes in order: roll
 * back, finalize the kept statements, close the connection.
 */
#include "Server/Source/database/TSQLiteReplaySession.h"

#include <sqlite3.h>

#include <vector>

#include "common/sql/TSQLError.h"

namespace server {

namespace {

// Changes A to Z alone, whatever the locale, so "WAL" and "wal" compare equal and every other byte
// stays as it is.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Let go of a statement compiled for one run, however the run ends.
struct TFinalizeAtEnd {
    sqlite3_stmt* Statement;
    ~TFinalizeAtEnd() { sqlite3_finalize(Statement); }
};

// A kept statement is ready for its next run, however this one ends.
struct TResetAtEnd {
    sqlite3_stmt* Statement;
    // The code returned here repeats the last step's failure and is ignored: the caller has thrown
    // it already, with the message copied before this runs.
    ~TResetAtEnd() { sqlite3_reset(Statement); }
};

}  // namespace

std::unique_ptr<TSQLiteReplaySession> TSQLiteReplaySession::Open(const std::string& file, int busyMs,
                                                                  TTranslate translate, std::string& error)
{
    error.clear();
    sqlite3* db = nullptr;
    // One thread at a time uses the session (the replay, under the logging
    // connection's lock): SQLite's own lock around every call of it, about
    // a twentieth of the replay's instructions, would guard nothing.
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually gives a handle even when opening fails. That handle holds the message and
    // must still be closed; it is null only when there was no memory for it, and closing null does
    // nothing.
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // From here the session owns the handle, so each later return closes it.
    std::unique_ptr<TSQLiteReplaySession> session(new TSQLiteReplaySession(db, std::move(translate)));
    // Set before the first statement, so that the settings below already wait for a locked
    // database.
    sqlite3_busy_timeout(db, busyMs);
    try {
        session->Exec("PRAGMA synchronous = FULL");
        std::string mode;
        int32_t unused = 0;
        if (!session->FetchTextAndInteger("PRAGMA journal_mode", mode, unused) || Lower(mode) != "wal") {
            error = "the database keeps no write-ahead log (journal mode " + mode + ")";
            return nullptr;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    return session;
}

TSQLiteReplaySession::~TSQLiteReplaySession()
{
    // Statements are finalized before the close because sqlite3_close_v2 keeps a connection alive
    // for as long as one of its statements remains.
    Rollback();
    ReleaseKept();
    sqlite3_close_v2(db_);
}

// A statement pointer obtained from Kept earlier is dead after this.
void TSQLiteReplaySession::ReleaseKept() noexcept
{
    for (auto& [shape, statement] : kept_) sqlite3_finalize(statement);
    kept_.clear();
}

// The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5
// (SQLITE_BUSY). Call it before anything else uses the connection, which could replace the
// message.
common::ESQLDatabaseError TSQLiteReplaySession::Error(int rc) const
{
    // Result codes as the driver reports them: the primary code.
    const int code = rc & 0xff;
    return common::ESQLDatabaseError(std::vector<common::TSQLDiagRecord>{{"HY000", code, sqlite3_errmsg(db_)}});
}

sqlite3_stmt* TSQLiteReplaySession::Compile(std::string_view sql)
{
    const std::string text = translate_ ? translate_(sql) : std::string(sql);
    sqlite3_stmt* statement = nullptr;
    // The flag tells SQLite that the statement will live long, so that it does not hold the small
    // memory slots meant for short use. No tail is asked for: sql must be a single statement.
    const int rc = sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        common::ESQLDatabaseError e = Error(rc);
        sqlite3_finalize(statement);
        throw e;
    }
    return statement;
}

void TSQLiteReplaySession::Run(sqlite3_stmt* statement)
{
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    // The message belongs to the failed step: taken before the reset.
    if (rc != SQLITE_DONE) {
        common::ESQLDatabaseError e = Error(rc);
        sqlite3_reset(statement);
        throw e;
    }
    sqlite3_reset(statement);
}

void TSQLiteReplaySession::Exec(std::string_view sql)
{
    // A text of several statements runs them all, one after the other, as
    // the driver does.
    const std::string text = translate_ ? translate_(sql) : std::string(sql);
    const char* at = text.c_str();
    const char* const end = at + text.size();
    while (at < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        // Each statement is compiled only after the one before it has run, so it may use a table
        // that one created. When one fails, those before it have already run.
        const int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &statement, &tail);
        if (rc != SQLITE_OK) {
            common::ESQLDatabaseError e = Error(rc);
            sqlite3_finalize(statement);
            throw e;
        }
        at = tail ? tail : end;
        if (!statement) continue;  // blanks or a lone ";"
        const TFinalizeAtEnd finalize{statement};
        Run(statement);
    }
}

// The key is the text before translation, so a shape found here skips both translating and
// compiling.
sqlite3_stmt* TSQLiteReplaySession::Kept(const std::string& sql)
{
    auto found = kept_.find(sql);
    if (found == kept_.end()) {
        // At 256 kept statements all are let go together, and the next new shape starts an empty
        // map. This comes before compiling, so the new statement is not among those finalized.
        if (kept_.size() >= MaxKeptStatements) ReleaseKept();
        sqlite3_stmt* compiled = Compile(sql);
        found = kept_.emplace(sql, compiled).first;
    }
    return found->second;
}

void TSQLiteReplaySession::Exec(const common::TBoundStatement& bound) { Exec(bound.Shape, bound.Views); }

void TSQLiteReplaySession::Exec(const std::string& shape, const std::vector<common::TSQLValueView>& values)
{
    sqlite3_stmt* statement = Kept(shape);
    Bind(statement, values.data(), values.size());
    Run(statement);
}

void TSQLiteReplaySession::Bind(sqlite3_stmt* statement, const common::TSQLValueView* values, size_t count)
{
    // The values are bound without a copy (they are views into the
    // caller's statement) and not cleared after the run: every run binds
    // every marker before its step, so no step ever reads a value of a run
    // before.
    const int markers = sqlite3_bind_parameter_count(statement);
    if (markers != static_cast<int>(count))
        throw common::ESQLDatabaseError(std::vector<common::TSQLDiagRecord>{
            {"07002", 0, "the statement has " + std::to_string(markers) + " markers for " +
                             std::to_string(count) + " values"}});
    for (size_t i = 0; i < count; ++i) {
        // SQLite numbers markers from 1, so values[0] goes to marker 1.
        const int at = static_cast<int>(i + 1);
        const common::TSQLValueView& value = values[i];
        int rc = SQLITE_OK;
        switch (value.Kind) {
        case common::TSQLParamKind::Null: rc = sqlite3_bind_null(statement, at); break;
        case common::TSQLParamKind::Integer: rc = sqlite3_bind_int64(statement, at, value.Integer); break;
        case common::TSQLParamKind::Text:
            if (value.Doubled) {
                // Its apostrophes undone in a text of its own, which SQLite copies.
                common::ValueText(value, undoubled_);
                // undoubled_ is overwritten by the next such value of the same statement, so
                // SQLite must take its own copy now.
                rc = sqlite3_bind_text(statement, at, undoubled_.data(), static_cast<int>(undoubled_.size()),
                                       SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_text(statement, at, value.Text.data(), static_cast<int>(value.Text.size()),
                                       SQLITE_STATIC);
            }
            break;
        }
        if (rc != SQLITE_OK) throw Error(rc);
    }
}

// One step answers the question. The reset then ends the unfinished select, which would otherwise
// keep its read open.
bool TSQLiteReplaySession::Exists(const std::string& sql, const common::TSQLValueView& value)
{
    sqlite3_stmt* statement = Kept(sql);
    const TResetAtEnd reset{statement};
    Bind(statement, &value, 1);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Error(rc);
    return rc == SQLITE_ROW;
}

// SQLite counts inserts, updates and deletes here; a select or a BEGIN leaves the earlier count
// standing.
int64_t TSQLiteReplaySession::Changes() const { return sqlite3_changes64(db_); }

bool TSQLiteReplaySession::FetchTextAndInteger(const std::string& sql, std::string& text, int32_t& integer)
{
    sqlite3_stmt* statement = Kept(sql);
    const TResetAtEnd reset{statement};
    const int rc = sqlite3_step(statement);
    bool row = false;
    if (rc == SQLITE_ROW) {
        row = true;
        const unsigned char* t = sqlite3_column_text(statement, 0);
        // Copied before the reset, which ends the life of SQLite's text. When no row comes, text
        // and integer keep what the caller had in them.
        text = t ? reinterpret_cast<const char*>(t) : "";
        integer = sqlite3_column_count(statement) > 1 ? sqlite3_column_int(statement, 1) : 0;
    } else if (rc != SQLITE_DONE) {
        throw Error(rc);
    }
    return row;
}

std::vector<std::vector<std::string>> TSQLiteReplaySession::Select(std::string_view sql, std::string_view value)
{
    sqlite3_stmt* statement = Compile(sql);
    const TFinalizeAtEnd finalize{statement};
    int rc = SQLITE_OK;
    // A value given to a select without a marker is ignored.
    if (sqlite3_bind_parameter_count(statement) > 0)
        rc = sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw Error(rc);
    std::vector<std::vector<std::string>> rows;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char* t = sqlite3_column_text(statement, i);
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    }
    if (rc != SQLITE_DONE) throw Error(rc);
    return rows;
}

// A plain BEGIN takes no lock yet: a busy database shows at the first statement that reads or
// writes.
void TSQLiteReplaySession::Begin() { Exec("BEGIN"); }

void TSQLiteReplaySession::Commit() { Exec("COMMIT"); }

void TSQLiteReplaySession::Rollback() noexcept
{
    // SQLite ends a transaction by itself after some errors, such as a full disk, so there may be
    // nothing left to roll back.
    if (!InTransaction()) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// SQLite turns autocommit off from BEGIN until the transaction ends.
bool TSQLiteReplaySession::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace server
