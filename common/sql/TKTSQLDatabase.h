// The SQL database connection list: named databases, each with its
// connection values and its connections.
//
//   TKTSQLDatabase                owns Databases and reports through OnLog
//     TSQLDatabaseList            owns its TSQLDatabaseItem, found by name
//       TSQLDatabaseItem          connection values, owns Connections
//         TSQLDatabaseConnectionList   owns its TSQLDatabaseConnectionItem
//           TSQLDatabaseConnectionItem one ODBC connection (Database), one
//                                      query (Query) and one lock
//
// Threads: the lists and items are built before use and have no lock of
// their own. Each connection is used by one thread at a time: the owner holds
// its Lock around a whole statement sequence (connect, statements, reading
// the rows, the transaction). OnLog is called on whichever thread runs the
// statement, never with a lock of this file held by this code.
//
// No database exception leaves Connect, Disconnect, ExecSQL, FetchSQL or
// EndTransaction: they answer with an error code and an error group and log
// the exception with every diagnostic record of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/sql/TODBCConnection.h"
#include "common/sql/TSQLError.h"

namespace common {

class TKTSQLDatabase;
class TSQLDatabaseList;
class TSQLDatabaseItem;
class TSQLDatabaseConnectionList;

class TSQLDatabaseConnectionItem {
public:
    explicit TSQLDatabaseConnectionItem(TSQLDatabaseConnectionList& list);
    ~TSQLDatabaseConnectionItem();
    TSQLDatabaseConnectionItem(const TSQLDatabaseConnectionItem&) = delete;
    TSQLDatabaseConnectionItem& operator=(const TSQLDatabaseConnectionItem&) = delete;

    // The connection and the query that runs its statements; the owners read
    // result rows from Query after FetchSQL and start transactions on
    // Database.
    TODBCConnection Database;
    TSQLQuery Query{Database};

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    // So that std::scoped_lock can hold a connection.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    bool IsConnected() const { return Database.Connected(); }
    // 0 when connected, else the error code of the failure. Creates the
    // ODBC data source first when a data source name is configured.
    int32_t Connect();
    // Why the last Connect failed, as ConnectErrorText gives it; empty after
    // a successful one (and before the first).
    const std::string& LastConnectError() const { return lastConnectError_; }
    // True when the connection is down afterwards.
    bool Disconnect();

    // Runs a statement that returns no rows / opens a select whose rows are
    // then in Query. A statement failing with dbegRetry is attempted again
    // after 500 ms, Retries more times at most. ErrorCode is 0 exactly when
    // the last attempt succeeded; the group is that of the last failed
    // attempt (dbegNoError when none failed).
    TDBErrorGroup ExecSQL(const std::string& sql, int32_t& errorCode, int retries, const std::string& context);
    TDBErrorGroup FetchSQL(const std::string& sql, int32_t& errorCode, int retries, const std::string& context);
    // As FetchSQL for a select asked again and again with other values: the
    // values bind to SQL's "?" markers, the statement is prepared once on
    // this connection (kept by its text) and its rows are then in the query
    // returned (nullptr when it failed). The lock is held as for FetchSQL.
    TSQLQuery* FetchPrepared(const std::string& sql, std::vector<std::string> params, int32_t& errorCode,
                             int retries, const std::string& context, TDBErrorGroup& group);

    // As ExecSQL for a statement run again and again with other values: the
    // values bind (as their kinds say) to SQL's "?" markers and the
    // statement is prepared once on this connection, kept by its text; the
    // rows it changed are then in RowsAffected of the query returned
    // (nullptr when it failed).
    TSQLQuery* ExecPrepared(const std::string& sql, std::vector<std::string> params, std::vector<TSQLParamKind> kinds,
                            int32_t& errorCode, int retries, const std::string& context, TDBErrorGroup& group);
    // How many statements this connection keeps prepared at the most; past
    // it every kept one is let go and preparation starts afresh.
    static constexpr size_t MaxPreparedStatements = 256;

    // Ends the transaction started on Database: 1 when committed, 2 when
    // rolled back (asked for, or because the commit failed).
    int EndTransaction(bool commit);

    // Logs a database exception with every diagnostic record and sorts it
    // into its group; the error code, -1 when the exception carries none.
    int32_t HandleSQLException(const std::exception& e, const std::string& context, TDBErrorGroup& group);
    // The classification alone: the first diagnostic record that a rule
    // matches decides group and code; 0 (group unchanged) when none does.
    int32_t GetErrorGroup(const std::exception& e, TDBErrorGroup& group) const;

    TSQLDatabaseConnectionList& List() const { return list_; }
    TSQLDatabaseItem& DatabaseItem() const;
    TKTSQLDatabase& Owner() const;

    // Pause between two attempts of a statement that the server found busy.
    static constexpr int RetryPauseMs = 500;

private:
    TSQLDatabaseConnectionList& list_;
    std::mutex lock_;
    // The statements kept prepared, by their text; gone before Database.
    std::map<std::string, std::unique_ptr<TSQLQuery>> prepared_;
    std::string lastConnectError_;

    // The kept statement of that text, made (KeepPrepared) when missing.
    TSQLQuery& Kept(const std::string& sql);

    template <class Run>
    TDBErrorGroup RunAttempts(Run&& run, int32_t& errorCode, int retries, const std::string& context);
    // Opens the query that `prepare` sets up (and returns) with the retries
    // of RunAttempts, and logs the fetch: its success, or a set-up that
    // failed (ErrorCode -1 then). The group of the last failed attempt.
    template <class Prepare>
    TDBErrorGroup OpenFetch(const std::string& sql, Prepare&& prepare, int32_t& errorCode, int retries,
                            const std::string& context);
};

// The group of a SQLSTATE alone: connection exceptions (08xxx, and
// PostgreSQL's shutdown states 57P01-57P03) are connection loss; a
// serialization failure or deadlock (40001, 40P01), a time-out (HYT00,
// HYT01) and a lock not available (55P03) are retried; constraint
// violations (23xxx), unknown tables and columns (42S02, 42S22, 42P01,
// 42703) and a value list that does not match the columns (21S01) are
// reported. dbegNoError for every other state.
TDBErrorGroup SQLStateErrorGroup(const std::string& sqlState);

// Why a connect failed, on one line for start-up messages and reports: each
// diagnostic record as "SQLSTATE: message" (line breaks inside a message
// become blanks), several joined with "; "; an error without records gives
// its own text. The password, where the driver repeats it, is shown as
// SecretMask.
std::string ConnectErrorText(const ESQLDatabaseError& error, const std::string& password);

class TSQLDatabaseConnectionList {
public:
    explicit TSQLDatabaseConnectionList(TSQLDatabaseItem& database) : database_(database) {}
    ~TSQLDatabaseConnectionList() { Clear(); }

    TSQLDatabaseConnectionItem* AddConnection();
    int Count() const { return static_cast<int>(items_.size()); }
    TSQLDatabaseConnectionItem* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    void Clear() { items_.clear(); }

    TSQLDatabaseItem& Database() const { return database_; }

private:
    TSQLDatabaseItem& database_;
    std::vector<std::unique_ptr<TSQLDatabaseConnectionItem>> items_;
};

class TSQLDatabaseItem {
public:
    TSQLDatabaseItem(TSQLDatabaseList& list, std::string name);

    std::string Name;      // the key in the list, compared exactly
    bool Disabled = true;  // the owner copies its configuration's flag here
    std::string DriverName;
    std::string ServerName;
    std::string DatabaseName;
    std::string UserName;
    std::string Password;
    std::string DataSourceName;
    // Whether a connection makes an embedded database file that is missing
    // (TODBCConnection::CreatesEmbeddedFile).
    bool CreatesEmbeddedFile = true;
    // Whether Connect first creates (or writes again) the ODBC data source
    // that DataSourceName names; a further connection to a database that is
    // connected already leaves the data source as it is.
    bool CreatesDataSource = true;
    TSQLDatabaseConnectionList Connections{*this};

    TSQLDatabaseList& List() const { return list_; }
    TKTSQLDatabase& Owner() const;

private:
    TSQLDatabaseList& list_;
};

class TSQLDatabaseList {
public:
    explicit TSQLDatabaseList(TKTSQLDatabase& owner) : owner_(owner) {}
    ~TSQLDatabaseList() { Clear(); }

    // The item of that name, or a new one appended with that name.
    TSQLDatabaseItem* AddDatabase(const std::string& name);
    // The first item whose name equals Name (case-sensitive), else nullptr.
    TSQLDatabaseItem* FindDatabase(const std::string& name) const;
    int Count() const { return static_cast<int>(items_.size()); }
    TSQLDatabaseItem* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    void Clear() { items_.clear(); }

    TKTSQLDatabase& Owner() const { return owner_; }

private:
    TKTSQLDatabase& owner_;
    std::vector<std::unique_ptr<TSQLDatabaseItem>> items_;
};

class TKTSQLDatabase {
public:
    TKTSQLDatabase() = default;
    TKTSQLDatabase(const TKTSQLDatabase&) = delete;
    TKTSQLDatabase& operator=(const TKTSQLDatabase&) = delete;

    // Receives every log line of the list; unassigned by default.
    std::function<void(const std::string& text)> OnLog;
    TSQLDatabaseList Databases{*this};

    // Passes the text to OnLog; when OnLog throws, the text is passed once
    // more and a second exception is ignored.
    void DoLog(const std::string& text) const;
};

}  // namespace common
