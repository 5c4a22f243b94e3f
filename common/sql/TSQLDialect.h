// What differs between the database servers the connection list talks to:
// how a connection string and a data source are made from the configured
// connection values, what a session runs first, how a statement text written
// in the system's own (SQL Server) style is turned into one the server
// accepts, which driver-specific errors mean busy or missing, and the DDL of
// a table.
//
// One immutable object per server kind, shared by every connection:
//   SQLite 3 (the embedded default, one database file per database),
//   PostgreSQL (the real server),
//   SQL Server through FreeTDS (statement texts pass unchanged).
//
// Identifier case: the statements name tables and columns in mixed case,
// unquoted or between brackets. The schema is created with the same unquoted
// names, so PostgreSQL folds both to lower case and they meet; a bracketed
// name is passed to PostgreSQL as a double-quoted lower-case name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sql/TSQLError.h"
#include "common/sql/TSQLTableDef.h"

namespace common {

enum class TSQLDialectKind { SQLite, PostgreSQL, SQLServer };

// The connection values that the owner configures for a named database.
struct TSQLConnectionValues {
    std::string DriverName;      // driver name in odbcinst.ini, or a driver library path
    std::string ServerName;      // host, "host:port" or "host,port"; empty for SQLite
    std::string DatabaseName;    // database name; for SQLite the database file
    std::string UserName;
    std::string Password;
    std::string DataSourceName;  // ODBC data source name; empty for a DSN-less connection
};

using TODBCAttributes = std::vector<std::pair<std::string, std::string>>;

// The attributes of an ODBC data source in the order the connection list
// creates it: "DSN"; "DATABASE" (when a server is named, even when empty) or
// "DBQ" (no server, a database named); "SERVER" when a server is named; and
// "Trusted_Connection" "YES" when a server is named and the user name is
// empty or blanks only. This is the form SQL Server drivers read; the other
// dialects rename the keys for their drivers.
TODBCAttributes DataSourceAttributeList(const TSQLConnectionValues& values);

// The attribute list as SQLConfigDataSource takes it: "key=value" strings,
// each ended by a NUL, and one more NUL at the end.
std::string DataSourceAttributeBlock(const TODBCAttributes& attributes);

// The file of an embedded (SQLite) database named `databaseName`: a
// relative name lives in the program folder.
std::string EmbeddedDatabaseFile(const std::string& databaseName);

class TSQLDialect {
public:
    virtual ~TSQLDialect() = default;

    virtual TSQLDialectKind Kind() const = 0;
    virtual const char* Name() const = 0;

    // The dialect of a driver name or driver library path (by its name:
    // "sqlite", "postgres"/"psql"; anything else is taken for SQL Server),
    // and of the DBMS name that a connected driver reports.
    static const TSQLDialect& ForDriverName(std::string_view driverName);
    static const TSQLDialect& ForDBMSName(std::string_view dbmsName);
    static const TSQLDialect& Get(TSQLDialectKind kind);

    // The ODBC connection string: "DSN=..." with the user and password when a
    // data source name is configured, else a DSN-less string for the driver.
    virtual std::string ConnectionString(const TSQLConnectionValues& values) const = 0;
    // The data source attributes for this driver (see DataSourceAttributeList).
    virtual TODBCAttributes DataSourceAttributes(const TSQLConnectionValues& values) const;
    // Statements each new session runs before any other.
    virtual std::vector<std::string> SessionSetup() const { return {}; }
    // Statements each new session runs after SessionSetup for settings it
    // works without: a failure (another connection holding the database just
    // then) is ignored and the next session asks again.
    virtual std::vector<std::string> SessionPreferences() const { return {}; }

    // The statement text for this server. Texts between apostrophes are never
    // touched. "select top N ..." becomes "select ... LIMIT N" (also in a
    // parenthesised sub-select) where the server has no TOP.
    virtual std::string Translate(std::string_view sql) const;

    // The group of one diagnostic record by what only this driver reports
    // (its native numbers and messages); dbegNoError when nothing applies.
    virtual TDBErrorGroup ClassifyDriverRecord(const TSQLDiagRecord& record) const;

    // DDL: the statements that create the table (and its indexes) when it
    // does not exist yet.
    virtual std::string ColumnType(TSQLColumnType type, int width) const;
    virtual std::vector<std::string> CreateTableSQL(const TSQLTableDef& table) const;

    // Hooks that later parts of the system fill: the statement that measures
    // the logging database's size (one row: DBSize in bytes, DBLocation the
    // database's file or folder on the server's machine, empty when not
    // known), and the statement that yields the phonetic keys (PrimaryKey,
    // AlternateKey) of a word given as a quoted literal. Empty when the
    // dialect has none yet (SQL Server is measured through its system
    // tables by the databases object).
    virtual std::string DatabaseSizeSQL() const { return {}; }
    virtual std::string PhoneticKeySQL(std::string_view quotedWord) const;

protected:
    // Translate helper: how a bracketed identifier is written ("[x]" as is
    // by default).
    virtual std::string BracketIdentifier(std::string_view name) const;
};

// Host and port of a server name "host:port" or "host,port" (port empty when
// none is given).
std::pair<std::string, std::string> SplitServerName(std::string_view serverName);

}  // namespace common
