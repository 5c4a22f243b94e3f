// TSQLiteReplaySession: the replay's own session on an SQLite logging
// database file, beside the logging connection's driver session.
//
// Why: the SQLite driver compiles every insert, update and delete again at
// each run, prepared or not, so that compiling took most of the replay's
// time. Here each statement shape (TBoundStatement) is compiled once and run
// again with its values bound, in the order the journal gives, inside the
// transactions the replay opens; a shape used no more is let go past
// MaxKeptStatements, as the connection's kept statements are.
//
// The session is used by the replay alone, while the replay holds the
// logging connection's lock, so the driver's session is idle meanwhile; the
// two meet only through SQLite's own file locks. It is taken only where
// write-ahead logging is on (see Open), where a reader of the driver's
// session never holds the replay's commit back.
//
// Failures throw common::ESQLDatabaseError with one record as the driver
// would report it (SQLSTATE "HY000", SQLite's result code as the native
// number, SQLite's message), so that they are logged and sorted into their
// error groups exactly as the driver's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sql/TBoundStatement.h"
#include "common/sql/TSQLError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace server {

class TSQLiteReplaySession {
public:
    // How a statement's text is given to SQLite (the dialect's translation).
    using TTranslate = std::function<std::string(std::string_view)>;

    // Opens the database file (which must exist) with the settings the
    // driver's sessions get: every commit flushed to the disk, a locked
    // database waited for busyMs before a statement fails busy. Null with
    // the reason in error when it cannot be opened, or when the file does
    // not keep a write-ahead log.
    static std::unique_ptr<TSQLiteReplaySession> Open(const std::string& file, int busyMs, TTranslate translate,
                                                      std::string& error);
    ~TSQLiteReplaySession();
    TSQLiteReplaySession(const TSQLiteReplaySession&) = delete;
    TSQLiteReplaySession& operator=(const TSQLiteReplaySession&) = delete;

    // Runs the statement's text, compiled for this run alone.
    void Exec(std::string_view sql);
    // Runs the shape with its values (Views) bound; the shape compiled
    // once. The statement split must live until it returns.
    void Exec(const common::TBoundStatement& bound);
    // The same with the shape and its values given apart.
    void Exec(const std::string& shape, const std::vector<common::TSQLValueView>& values);
    // Whether the select (kept compiled, as a shape is) gives a row with its
    // one marker bound to the value.
    bool Exists(const std::string& sql, const common::TSQLValueView& value);
    // Rows changed by the last statement run.
    int64_t Changes() const;
    // The first row's first two columns of a select (kept compiled, as a
    // shape is), as text and integer; false when it gives no row.
    bool FetchTextAndInteger(const std::string& sql, std::string& text, int32_t& integer);
    // Every row of a select (its one marker, when it has one, taking the
    // value), each column as text (NULL as empty), compiled for this run alone.
    std::vector<std::vector<std::string>> Select(std::string_view sql, std::string_view value = {});

    void Begin();
    void Commit();
    // Rolls back an open transaction; failures are ignored.
    void Rollback() noexcept;
    bool InTransaction() const;

    static constexpr size_t MaxKeptStatements = 256;
    size_t KeptStatements() const { return kept_.size(); }

private:
    TSQLiteReplaySession(sqlite3* db, TTranslate translate) : db_(db), translate_(std::move(translate)) {}
    // The failure as the driver reports it, from the connection's last message.
    common::ESQLDatabaseError Error(int rc) const;
    // Steps the statement to its end; throws on failure (the statement is
    // reset either way).
    void Run(sqlite3_stmt* statement);
    sqlite3_stmt* Compile(std::string_view sql);
    void Bind(sqlite3_stmt* statement, const common::TSQLValueView* values, size_t count);
    // The statement of that text, compiled on first use.
    sqlite3_stmt* Kept(const std::string& sql);
    void ReleaseKept() noexcept;

    sqlite3* db_;
    TTranslate translate_;
    std::unordered_map<std::string, sqlite3_stmt*> kept_;
    std::string undoubled_;
};

}  // namespace server
