// A thin C++ layer over unixODBC: one database connection (TODBCConnection)
// and the query objects that run statements on it (TSQLQuery, TSQLField).
//
// TODBCConnection owns its ODBC connection handle. It is connected from its
// driver name and its parameters ("USER NAME=", "PASSWORD=", "DATABASE NAME=",
// "SERVER NAME=", "ODBC DSN="), through the dialect of the driver, and after
// connecting it takes the dialect of the server that the driver reports.
// Close() always leaves it disconnected: a connection whose server has gone
// can be closed and opened again, and the same statement text run again.
//
// Failures throw ESQLDatabaseError with every diagnostic record the driver
// returned. Not thread-safe: one thread at a time, under the owner's lock.
// The ODBC headers stay in the implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/TDateTime.h"
#include "common/sql/TBoundStatement.h"
#include "common/sql/TSQLDialect.h"
#include "common/sql/TSQLError.h"

namespace common {

class TSQLQuery;

class TODBCConnection {
public:
    TODBCConnection();
    ~TODBCConnection();
    TODBCConnection(const TODBCConnection&) = delete;
    TODBCConnection& operator=(const TODBCConnection&) = delete;

    // A decimal number unique among the connections of the process.
    const std::string& Name() const { return name_; }

    // Driver and parameters of the next Open.
    std::string DriverName;
    std::vector<std::string> Params;
    // How each of Params binds; empty, or shorter than Params: as text. An
    // integer is given in decimal, a NULL's text is not read.
    std::vector<TSQLParamKind> ParamKinds;
    // How long Open waits for the server to accept the login.
    uint32_t LoginTimeoutSeconds = 15;
    // Whether Open makes an embedded (SQLite) database file that does not
    // exist yet (empty, the owner's alone). A program that only uses a
    // database another program made clears it: a missing file is then a
    // failed connection that names the file, not a new empty database in
    // the wrong folder.
    bool CreatesEmbeddedFile = true;
    // The value after "KEY=" of the first parameter with that key, or empty.
    std::string ParamValue(std::string_view key) const;
    TSQLConnectionValues ConnectionValues() const;
    // Whether the parameters name a database that only this connection sees
    // (an in-memory SQLite database): another connection opened with them
    // would find a different, empty one.
    bool IsPrivateDatabase() const;

    // Connects with the parameters; throws ESQLDatabaseError. Runs the
    // dialect's session set-up statements.
    void Open();
    // Disconnects. Frees the handle whatever the driver answers, then throws
    // ESQLDatabaseError when the driver reported a failure.
    void Close();
    // May be asked from any thread, without the owner's lock.
    bool Connected() const;

    // The dialect: of the connected server, else of the driver name.
    const TSQLDialect& Dialect() const;

    // Transactions: autocommit is on outside StartTransaction ... Commit or
    // Rollback.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

private:
    friend class TSQLQuery;
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    std::string name_;
    const TSQLDialect* dialect_ = nullptr;
    bool inTransaction_ = false;
    std::vector<TSQLQuery*> queries_;

    void EndTran(bool commit);
};

// One column of the current row of an open query. Values are read as text;
// the conversions throw ESQLDatabaseError when the text does not fit.
class TSQLField {
public:
    const std::string& Name() const { return name_; }
    bool IsNull() const { return null_; }
    // NULL reads as empty text, 0 or the date-time 0.
    const std::string& AsString() const { return value_; }
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    // "yyyy-mm-dd[ hh:nn:ss[.fff]]" or "hh:nn:ss[.fff]".
    TDateTime AsDateTime() const;

private:
    friend class TSQLQuery;
    std::string name_;
    std::string value_;
    bool null_ = true;
};

// A statement on one connection: set SQL, then ExecSQL (no rows) or Open
// (rows: Eof, Next, the fields of the current row). Close frees the cursor;
// the connection closes every query it has when it disconnects. Where the
// driver allows, the rows are fetched into bound buffers, several at a time
// when the driver holds the whole result (one at a time while it still
// reads them from the server, so that a row that fails comes after the rows
// before it); a value is never cut: one longer than its buffer is read
// again whole.
class TSQLQuery {
public:
    explicit TSQLQuery(TODBCConnection& database);
    ~TSQLQuery();
    TSQLQuery(const TSQLQuery&) = delete;
    TSQLQuery& operator=(const TSQLQuery&) = delete;

    std::string SQL;
    // Text values bound in order to the "?" markers of SQL, so that outside
    // input is never part of the statement's text. Kept until changed.
    std::vector<std::string> Params;
    // How each of Params binds; empty, or shorter than Params: as text. An
    // integer is given in decimal, a NULL's text is not read.
    std::vector<TSQLParamKind> ParamKinds;
    // Set: the statement is prepared once and run again with the Params of
    // each Open or ExecSQL while SQL stays the same; the prepared handle is
    // freed when SQL changes, a run fails, the connection closes or the
    // query goes.
    bool KeepPrepared = false;

    // Runs SQL (through the dialect) and reads the first row.
    void Open();
    // Runs SQL (through the dialect), which returns no rows.
    void ExecSQL();
    void Close();
    bool Active() const;
    // Rows changed by the last ExecSQL (-1 when the driver cannot tell).
    int64_t RowsAffected() const { return rowsAffected_; }

    bool Eof() const { return eof_; }
    void Next();
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TSQLField& Fields(int index) const { return fields_.at(static_cast<size_t>(index)); }
    // Column names compare without regard to case.
    const TSQLField* FindField(std::string_view name) const;
    const TSQLField& FieldByName(std::string_view name) const;

private:
    friend class TODBCConnection;
    TODBCConnection& database_;
    void* stmt_ = nullptr;  // SQLHSTMT
    void* prepared_ = nullptr;  // SQLHSTMT kept prepared for preparedSql_
    std::string preparedSql_;
    bool eof_ = true;
    int64_t rowsAffected_ = -1;
    std::vector<TSQLField> fields_;
    // The open cursor's bound columns and the block of rows last fetched
    // into them; null when each cell is read on its own.
    struct TFetchBlock;
    std::unique_ptr<TFetchBlock> block_;

    void* Execute(const std::string& sql);
    void* ExecutePrepared(const std::string& sql);
    // Closes the cursor of a statement: a kept one stays prepared.
    void Finish(void* stmt);
    void Release();
    void FetchRow();
    void FetchRowByCell();
    void FetchRowFromBlock();
    void BindBlock(int rowsPerBlock);
    void ReadCell(int column, TSQLField& field);
};

}  // namespace common
