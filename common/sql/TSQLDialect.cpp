/*
 * Adapts one set of connection values, statement texts, error records and table definitions to the
 * database server in use. A lookup by kind, driver name or DBMS name yields a reference to one of
 * three constant dialect objects, and the caller then works through its virtual methods. The base
 * class holds the general statement scanner and the DDL builder; the dialects replace the parts
 * where their server or driver differs. The objects have no data members, so calls share no state
 * and need no order among themselves.
 */
#include "common/sql/TSQLDialect.h"

#include <algorithm>
#include <cctype>
#include <stack>

#include "common/platform/ProgramFolder.h"
#include "common/SQLText.h"

namespace common {

namespace {

// Works byte by byte, so the length stays the same. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which bytes above 127 have where char is signed.
std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only the haystack is lowered: a needle must be given in lower case, or it can never match.
bool Contains(std::string_view haystack, std::string_view needle)
{
    return Lower(haystack).find(needle) != std::string::npos;
}

// True for an empty text too. Only the space counts as blank; a tab makes the text non-blank.
bool IsBlank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A closing brace inside the name is doubled so that it does not end the braced value: "a}b" gives
// "DRIVER={a}}b};".
std::string DriverAttribute(const std::string& driver)
{
    std::string out = "DRIVER={";
    for (char c : driver) {
        out += c;
        if (c == '}') out += '}';
    }
    out += "};";
    return out;
}

void AddAttribute(std::string& cs, std::string_view key, std::string_view value)
{
    cs += key;
    cs += '=';
    cs += ODBCAttributeValue(value);
    cs += ';';
}

// The type names of a dialect; a text of a width is VARCHAR(width) everywhere.
struct TTypeNames {
    const char* LongText;
    const char* Integer;
    const char* DateTime;
    const char* Time;
};

// The width matters to Text alone; the other types ignore it.
std::string TypeName(const TTypeNames& names, TSQLColumnType type, int width)
{
    switch (type) {
    case TSQLColumnType::Text: return "VARCHAR(" + std::to_string(width) + ")";
    case TSQLColumnType::LongText: return names.LongText;
    case TSQLColumnType::Integer: return names.Integer;
    case TSQLColumnType::DateTime: return names.DateTime;
    case TSQLColumnType::Time: return names.Time;
    }
    // Reached only with a value outside the enumeration; the long text type sets no declared
    // width.
    return names.LongText;
}

// "DSN=...;UID=...;PWD=...;" for a configured data source.
std::string DataSourceConnectionString(const TSQLConnectionValues& v)
{
    std::string cs;
    AddAttribute(cs, "DSN", v.DataSourceName);
    // An empty user name or password is left out rather than sent as an empty attribute.
    if (!v.UserName.empty()) AddAttribute(cs, "UID", v.UserName);
    if (!v.Password.empty()) AddAttribute(cs, "PWD", v.Password);
    return cs;
}

// A relative database file lives in the program folder.
std::string SQLiteFilePath(const std::string& databaseName)
{
    // An empty name stays empty instead of turning into the bare folder. No separator is added in
    // the join below, so the folder text has to bring its own.
    if (databaseName.empty() || databaseName.front() == '/') return databaseName;
    return ProgramFolder() + databaseName;
}

class TSQLiteDialect final : public TSQLDialect {
public:
    TSQLDialectKind Kind() const override { return TSQLDialectKind::SQLite; }
    const char* Name() const override { return "SQLite"; }

    // With a data source the method returns early and writes no Timeout; in that case the value
    // comes from DataSourceAttributes, which puts it into the data source itself.
    std::string ConnectionString(const TSQLConnectionValues& v) const override
    {
        if (!v.DataSourceName.empty()) return DataSourceConnectionString(v);
        std::string cs = DriverAttribute(v.DriverName);
        AddAttribute(cs, "Database", SQLiteFilePath(v.DatabaseName));
        // A locked database is waited for this long before the statement
        // fails busy; the owners' retries then take over.
        AddAttribute(cs, "Timeout", "1000");
        return cs;
    }

    TODBCAttributes DataSourceAttributes(const TSQLConnectionValues& v) const override
    {
        TODBCAttributes out;
        // SERVER and Trusted_Connection are dropped, as the embedded database has neither. With no
        // server, the name "calls.db" arrives as DBQ and leaves as Database with the program
        // folder in front; with neither server nor name there is no Database attribute.
        for (auto& [key, value] : DataSourceAttributeList(v)) {
            if (key == "DSN") out.emplace_back(key, value);
            else if (key == "DATABASE" || key == "DBQ") out.emplace_back("Database", SQLiteFilePath(value));
        }
        out.emplace_back("Timeout", "1000");
        return out;
    }

    std::vector<std::string> SessionSetup() const override
    {
        // Every commit is flushed to the disk before it returns: the call
        // history must survive a power loss, not only a crash of a process.
        return {"PRAGMA synchronous = FULL"};
    }

    std::vector<std::string> SessionPreferences() const override
    {
        // Write-ahead logging: the server and the directory service share
        // the database files, and with it a reader never waits for a writer
        // nor a writer for readers; a commit appends to the log instead of
        // rewriting pages through a rollback journal, several times quicker.
        // The mode is kept in the file; switching needs a moment without
        // other transactions, so a busy database is asked again by the next
        // session.
        return {"PRAGMA journal_mode = WAL"};
    }

    // The number is tried first and the message text only when the number decides nothing. An
    // extended result code such as 2067 is not equal to 19, for example, and is caught by
    // "constraint failed" instead.
    TDBErrorGroup ClassifyDriverRecord(const TSQLDiagRecord& r) const override
    {
        // The driver reports SQLite's own result codes as native numbers.
        switch (r.Native) {
        case 5:   // SQLITE_BUSY
        case 6:   // SQLITE_LOCKED
            return dbegRetry;
        case 19:  // SQLITE_CONSTRAINT
            return dbegNotify;
        default: break;
        }
        if (Contains(r.Message, "database is locked")) return dbegRetry;
        // SQLite gives a missing table or column the same general error code as a syntax error, so
        // only the text tells them apart.
        if (Contains(r.Message, "no such table") || Contains(r.Message, "no such column") ||
            Contains(r.Message, "constraint failed"))
            return dbegNotify;
        return dbegNoError;
    }

    std::string ColumnType(TSQLColumnType type, int width) const override
    {
        // SQLite does not enforce the width of VARCHAR(n), so a longer text is stored whole.
        return TypeName({"TEXT", "INTEGER", "DATETIME", "TIME"}, type, width);
    }

    std::string DatabaseSizeSQL() const override
    {
        // The size is pages times page size, free pages included: 1000 pages of 4096 bytes give
        // 4096000. The name 'main' picks the file the connection was opened with, not an attached
        // one.
        return "select (select page_count from pragma_page_count()) * (select page_size from pragma_page_size()) "
               "as DBSize, (select file from pragma_database_list where name = 'main') as DBLocation";
    }
};

class TPostgreSQLDialect final : public TSQLDialect {
public:
    TSQLDialectKind Kind() const override { return TSQLDialectKind::PostgreSQL; }
    const char* Name() const override { return "PostgreSQL"; }

    // "db1:5433" becomes Servername=db1 and Port=5433. An empty host or port is left out so that
    // the driver uses its own default, while Database is written even when empty.
    std::string ConnectionString(const TSQLConnectionValues& v) const override
    {
        if (!v.DataSourceName.empty()) return DataSourceConnectionString(v);
        std::string cs = DriverAttribute(v.DriverName);
        auto [host, port] = SplitServerName(v.ServerName);
        if (!host.empty()) AddAttribute(cs, "Servername", host);
        if (!port.empty()) AddAttribute(cs, "Port", port);
        AddAttribute(cs, "Database", v.DatabaseName);
        if (!v.UserName.empty()) AddAttribute(cs, "UID", v.UserName);
        if (!v.Password.empty()) AddAttribute(cs, "PWD", v.Password);
        return cs;
    }

    TODBCAttributes DataSourceAttributes(const TSQLConnectionValues& v) const override
    {
        TODBCAttributes out;
        // DATABASE and DBQ both become Database, so the name is kept whether or not a server is
        // configured. User and password are not part of this list; ConnectionString sends them.
        for (auto& [key, value] : DataSourceAttributeList(v)) {
            if (key == "DSN") {
                out.emplace_back(key, value);
            } else if (key == "DATABASE" || key == "DBQ") {
                out.emplace_back("Database", value);
            } else if (key == "SERVER") {
                auto [host, port] = SplitServerName(value);
                out.emplace_back("Servername", host);
                if (!port.empty()) out.emplace_back("Port", port);
            }
            // Trusted_Connection has no meaning to this driver.
        }
        return out;
    }

    std::vector<std::string> SessionSetup() const override
    {
        // Texts are written with apostrophes doubled and nothing else
        // escaped: a backslash must stay an ordinary character.
        return {"SET standard_conforming_strings TO on", "SET client_encoding TO 'UTF8'"};
    }

    // The needles are fragments, so they match whatever host name or reason surrounds them.
    // "terminating connection", for one, covers a server being shut down by its administrator.
    TDBErrorGroup ClassifyDriverRecord(const TSQLDiagRecord& r) const override
    {
        // The driver's native numbers are its own, not the server's; only
        // the messages of a broken link say more than the SQLSTATE.
        if (Contains(r.Message, "server closed the connection") || Contains(r.Message, "no connection to the server") ||
            Contains(r.Message, "could not send data to server") || Contains(r.Message, "connection to server") ||
            Contains(r.Message, "terminating connection"))
            return dbegConnlost;
        return dbegNoError;
    }

    std::string ColumnType(TSQLColumnType type, int width) const override
    {
        // The precision 0 makes the server round to whole seconds, not cut: 12:00:00.6 is stored
        // as 12:00:01.
        return TypeName({"TEXT", "INTEGER", "TIMESTAMP(0)", "TIME(0)"}, type, width);
    }

    std::string DatabaseSizeSQL() const override
    {
        // pg_settings shows the data directory only to roles allowed to read
        // it; others get an empty location.
        return "select pg_database_size(current_database()) as DBSize, coalesce((select setting from pg_settings "
               "where name = 'data_directory'), '') as DBLocation";
    }

protected:
    // The quotes let a reserved word serve as a name: [User] becomes "user" in double quotes.
    // Without the lowering it would miss the column, which was created unquoted and therefore
    // folded. A double quote within the name is doubled.
    std::string BracketIdentifier(std::string_view name) const override
    {
        std::string out = "\"";
        for (char c : Lower(name)) {
            out += c;
            if (c == '"') out += '"';
        }
        out += '"';
        return out;
    }
};

class TSQLServerDialect final : public TSQLDialect {
public:
    TSQLDialectKind Kind() const override { return TSQLDialectKind::SQLServer; }
    const char* Name() const override { return "SQL Server"; }

    std::string ConnectionString(const TSQLConnectionValues& v) const override
    {
        if (!v.DataSourceName.empty()) return DataSourceConnectionString(v);
        std::string cs = DriverAttribute(v.DriverName);
        auto [host, port] = SplitServerName(v.ServerName);
        if (!host.empty()) AddAttribute(cs, "Server", host);
        if (!port.empty()) AddAttribute(cs, "Port", port);
        AddAttribute(cs, "Database", v.DatabaseName);
        // A user name of spaces only counts as none and selects the integrated login. With a user
        // name, PWD is written even when the password is empty, unlike in the PostgreSQL string.
        if (IsBlank(v.UserName)) {
            AddAttribute(cs, "Trusted_Connection", "YES");
        } else {
            AddAttribute(cs, "UID", v.UserName);
            AddAttribute(cs, "PWD", v.Password);
        }
        // Has FreeTDS convert between the server's character set and UTF-8, so texts are UTF-8 on
        // this side.
        AddAttribute(cs, "ClientCharset", "UTF-8");
        return cs;
    }

    TDBErrorGroup ClassifyDriverRecord(const TSQLDiagRecord& r) const override
    {
        // SQL Server's own error numbers, which FreeTDS passes on.
        switch (r.Native) {
        // Zero carries no information of its own, so here the message decides.
        case 0:
            return Contains(r.Message, "communication link failure") ? dbegConnlost : dbegNoError;
        case 11:
            return dbegConnlost;
        case 207: case 208: case 213: case 260: case 544: case 2627:
        case -1305: case -1507: case -1605: case -3030: case -3520:
            return dbegNotify;
        case -1102: case -1024:
            return dbegRetry;
        // A number in none of the lists stays unclassified; to change how an error is handled, add
        // its number to the list of the wanted group.
        default:
            return dbegNoError;
        }
    }

    // Replaces the scanner of the base class: TOP and bracketed names are already this server's
    // own syntax.
    std::string Translate(std::string_view sql) const override { return std::string(sql); }

    // The word is pasted in as it is, so the caller must pass a complete literal with its outer
    // apostrophes and any inner ones doubled. The assignment to varchar(255) cuts a longer word
    // without an error.
    std::string PhoneticKeySQL(std::string_view quotedWord) const override
    {
        // The keys the contact tables were filled with come from the
        // server's own double-metaphone procedure.
        return "declare @lookupword varchar(255)\n"
               "declare @primaryKey smallint\n"
               "declare @alternateKey smallint\n"
               "set @lookupword = " + std::string(quotedWord) + "\n"
               "exec master..xp_metaphone @lookupword, @primaryKey output, @alternateKey output\n"
               "select @primaryKey as PrimaryKey, @alternateKey as AlternateKey";
    }

    // Time is kept as a DATETIME as well; a time given without a date is stored on 1900-01-01.
    std::string ColumnType(TSQLColumnType type, int width) const override
    {
        return TypeName({"VARCHAR(MAX)", "INT", "DATETIME", "DATETIME"}, type, width);
    }

    std::vector<std::string> CreateTableSQL(const TSQLTableDef& table) const override
    {
        // SQL Server has no "if not exists" on CREATE TABLE.
        std::vector<std::string> out = TSQLDialect::CreateTableSQL(table);
        for (auto& s : out) {
            // The rewriting relies on the exact opening words that the base class writes. Both
            // openings are 27 characters long, hence substr(27); if the wording there changes, the
            // tests and the number here must follow.
            if (s.rfind("CREATE TABLE IF NOT EXISTS ", 0) == 0) {
                s = "IF OBJECT_ID(" + SQLQuoted(table.Name) + ") IS NULL CREATE TABLE " + s.substr(27);
            } else if (s.rfind("CREATE INDEX IF NOT EXISTS ", 0) == 0) {
                const std::string rest = s.substr(27);
                // The index name runs to the first space: "IX_Calls_Start ON Calls (Start)" gives
                // "IX_Calls_Start". The lookup goes by name alone, which works because the base
                // class builds the table name into it.
                const std::string name = rest.substr(0, rest.find(' '));
                s = "IF NOT EXISTS (SELECT * FROM sys.indexes WHERE name = " + SQLQuoted(name) +
                    ") CREATE INDEX " + rest;
            }
        }
        return out;
    }
};

// The lookups below hand out references to these objects, so callers must not delete them.
const TSQLiteDialect kSQLite;
const TPostgreSQLDialect kPostgreSQL;
const TSQLServerDialect kSQLServer;

}  // namespace

// Applies the same path rule as the SQLite connection string, so that other code finds the very
// file the driver opens.
std::string EmbeddedDatabaseFile(const std::string& databaseName) { return SQLiteFilePath(databaseName); }

// Neither user name nor password goes into the list; DataSourceConnectionString supplies them at
// connect time. Server "db1", database "calls" and a blank user give DSN, DATABASE=calls,
// SERVER=db1 and Trusted_Connection=YES, in that order.
TODBCAttributes DataSourceAttributeList(const TSQLConnectionValues& v)
{
    TODBCAttributes out;
    out.emplace_back("DSN", v.DataSourceName);
    const bool server = !v.ServerName.empty();
    if (server) out.emplace_back("DATABASE", v.DatabaseName);
    else if (!v.DatabaseName.empty()) out.emplace_back("DBQ", v.DatabaseName);
    if (server) out.emplace_back("SERVER", v.ServerName);
    if (server && IsBlank(v.UserName)) out.emplace_back("Trusted_Connection", "YES");
    return out;
}

// The result contains NULs, so its length must come from size(), not from a C string function. One
// attribute DSN=a gives 7 bytes: five characters, its NUL and the final one. Values are copied
// without the quoting that connection strings use.
std::string DataSourceAttributeBlock(const TODBCAttributes& attributes)
{
    std::string out;
    for (const auto& [key, value] : attributes) {
        out += key;
        out += '=';
        out += value;
        out += '\0';
    }
    out += '\0';
    return out;
}

std::pair<std::string, std::string> SplitServerName(std::string_view serverName)
{
    // The last separator counts, and only if nothing but digits follows it. "db1,1433" splits into
    // "db1" and "1433", while "db1" and "db1:" come back whole with an empty port. The port stays
    // text and its range is not checked.
    const auto sep = serverName.find_last_of(":,");
    if (sep == std::string_view::npos) return {std::string(serverName), {}};
    const std::string_view port = serverName.substr(sep + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {std::string(serverName), {}};
    return {std::string(serverName.substr(0, sep)), std::string(port)};
}

const TSQLDialect& TSQLDialect::Get(TSQLDialectKind kind)
{
    switch (kind) {
    case TSQLDialectKind::SQLite: return kSQLite;
    case TSQLDialectKind::PostgreSQL: return kPostgreSQL;
    case TSQLDialectKind::SQLServer: return kSQLServer;
    }
    return kSQLServer;
}

// Also works on library file names: "libsqlite3odbc.so" contains "sqlite", and "psqlodbcw.so"
// contains "psql" but not "postgres", which is why both words are tested.
const TSQLDialect& TSQLDialect::ForDriverName(std::string_view driverName)
{
    if (Contains(driverName, "sqlite")) return kSQLite;
    if (Contains(driverName, "postgres") || Contains(driverName, "psql")) return kPostgreSQL;
    return kSQLServer;
}

const TSQLDialect& TSQLDialect::ForDBMSName(std::string_view dbmsName)
{
    if (Contains(dbmsName, "sqlite")) return kSQLite;
    if (Contains(dbmsName, "postgres")) return kPostgreSQL;
    return kSQLServer;
}

TODBCAttributes TSQLDialect::DataSourceAttributes(const TSQLConnectionValues& values) const
{
    return DataSourceAttributeList(values);
}

TDBErrorGroup TSQLDialect::ClassifyDriverRecord(const TSQLDiagRecord&) const { return dbegNoError; }

// SQLite accepts bracketed names as they are, so of the dialects that use the scanner only
// PostgreSQL replaces this.
std::string TSQLDialect::BracketIdentifier(std::string_view name) const
{
    std::string out = "[";
    out += name;
    out += ']';
    return out;
}

std::string TSQLDialect::PhoneticKeySQL(std::string_view) const { return {}; }

// One pass from left to right copies the text piece by piece. A "top N" is dropped where it stands
// and remembered with its parenthesis depth; its LIMIT is written where that depth closes or the
// text ends. "select top 5 A from (select top 1 A from T) X" becomes "select A from (select A from
// T LIMIT 1) X LIMIT 5".
std::string TSQLDialect::Translate(std::string_view sql) const
{
    std::string out;
    out.reserve(sql.size() + 16);
    // Depth is the nesting level at which the "top" stood. Count keeps the digits as text, so a
    // large number cannot overflow.
    struct TPendingLimit {
        int Depth;
        std::string Count;
    };
    // A closing parenthesis removes the entries of its depth, so the deepest pending one is on top
    // and closeLimits need not look further down.
    std::stack<TPendingLimit> limits;
    int depth = 0;
    const auto closeLimits = [&](int atDepth) {
        while (!limits.empty() && limits.top().Depth == atDepth) {
            // Keep a trailing blank run or ";" after the LIMIT clause.
            size_t end = out.size();
            while (end > 0 && (IsSpace(out[end - 1]) || out[end - 1] == ';')) --end;
            out.insert(end, " LIMIT " + limits.top().Count);
            limits.pop();
        }
    };

    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted identifier, copied whole; a doubled
            // quote character stays inside it.
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed literal takes the rest of the text, and the end stays within bounds.
            const size_t end = j < n ? j + 1 : n;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '[') {
            // The name is not scanned, so a parenthesis or the word select inside it has no
            // effect. Without a closing bracket the rest is copied unchanged.
            const size_t close = sql.find(']', i + 1);
            if (close == std::string_view::npos) {
                out.append(sql.substr(i));
                i = n;
            } else {
                out += BracketIdentifier(sql.substr(i + 1, close - i - 1));
                i = close + 1;
            }
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // Comments are copied whole because an apostrophe in them, as in "-- don't", would
            // otherwise open a literal and hide the statement text after it. The line break is
            // left for the next turn.
            const size_t eol = sql.find('\n', i);
            const size_t end = eol == std::string_view::npos ? n : eol;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t close = sql.find("*/", i + 2);
            const size_t end = close == std::string_view::npos ? n : close + 2;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '(') {
            ++depth;
            out += c;
            ++i;
        } else if (c == ')') {
            // Must come before the depth is lowered and the parenthesis is written, or the LIMIT
            // would land outside the sub-select it belongs to.
            closeLimits(depth);
            --depth;
            out += c;
            ++i;
        } else if (IsWordStart(c)) {
            size_t j = i;
            while (j < n && IsWordChar(sql[j])) ++j;
            // Whole words are compared, so "selected" is not taken for "select". The word is
            // copied in its own case.
            const std::string_view word = sql.substr(i, j - i);
            out.append(word);
            i = j;
            if (Lower(word) != "select") continue;
            // select [distinct|all] top N
            size_t k = i;
            while (k < n && IsSpace(sql[k])) ++k;
            size_t w = k;
            while (w < n && IsWordChar(sql[w])) ++w;
            std::string next = Lower(sql.substr(k, w - k));
            // Marks the end of what must be kept: right after "select", or after "distinct" or
            // "all". The look-ahead moves only its own indexes, so each "continue" below resumes
            // copying at i with nothing lost.
            size_t afterQualifier = i;
            if (next == "distinct" || next == "all") {
                afterQualifier = w;
                k = w;
                while (k < n && IsSpace(sql[k])) ++k;
                w = k;
                while (w < n && IsWordChar(sql[w])) ++w;
                next = Lower(sql.substr(k, w - k));
            }
            if (next != "top") continue;
            size_t d = w;
            while (d < n && IsSpace(sql[d])) ++d;
            size_t e = d;
            while (e < n && std::isdigit(static_cast<unsigned char>(sql[e]))) ++e;
            // Without a plain number "top" is an ordinary name, as in "select top from T", and the
            // text stays as it is.
            if (e == d || (e < n && IsWordChar(sql[e]))) continue;
            // Copy the qualifier, drop "top N" and the blanks after it.
            out.append(sql.substr(i, afterQualifier - i));
            limits.push({depth, std::string(sql.substr(d, e - d))});
            size_t after = e;
            while (after < n && IsSpace(sql[after])) ++after;
            // Stands in for the dropped blanks, so that the qualifier and the first column do not
            // run together: "select distinct top 10 A" becomes "select distinct A".
            out += ' ';
            i = after;
        } else {
            out += c;
            ++i;
        }
    }
    // Writes the limits still pending at the end of the text, normally those of depth 0. Each
    // round removes at least the top entry, so the loop ends even when parentheses were left open.
    while (!limits.empty()) {
        const int d = limits.top().Depth;
        closeLimits(d);
    }
    return out;
}

// Serves a dialect without types of its own. The SQL Server class overrides this method, so the
// call does not come back here.
std::string TSQLDialect::ColumnType(TSQLColumnType type, int width) const
{
    return kSQLServer.ColumnType(type, width);
}

// The table statement comes first because the index statements need the table; run them in this
// order. Names are written unquoted and unescaped, so they must be plain identifiers.
std::vector<std::string> TSQLDialect::CreateTableSQL(const TSQLTableDef& table) const
{
    std::string ddl = "CREATE TABLE IF NOT EXISTS " + table.Name + " (";
    bool first = true;
    for (const auto& col : table.Columns) {
        if (!first) ddl += ", ";
        first = false;
        ddl += col.Name + " " + ColumnType(col.Type, col.Width);
        // SQLite would otherwise accept NULL in most primary key columns. The comparison is
        // case-sensitive, so the key must spell a column exactly as the column list does.
        if (std::find(table.PrimaryKey.begin(), table.PrimaryKey.end(), col.Name) != table.PrimaryKey.end())
            ddl += " NOT NULL";
    }
    if (!table.PrimaryKey.empty()) {
        ddl += ", PRIMARY KEY (";
        for (size_t i = 0; i < table.PrimaryKey.size(); ++i) {
            if (i) ddl += ", ";
            ddl += table.PrimaryKey[i];
        }
        ddl += ")";
    }
    ddl += ")";
    std::vector<std::string> out{ddl};
    for (const auto& index : table.Indexes) {
        // The name is derived from table and columns: table Calls with index Start, Line gives
        // IX_Calls_Start_Line on (Start, Line). The existence check goes by this name, so another
        // naming pattern would add second indexes to existing databases.
        std::string name = "IX_" + table.Name;
        std::string cols;
        for (size_t i = 0; i < index.size(); ++i) {
            name += "_" + index[i];
            if (i) cols += ", ";
            cols += index[i];
        }
        out.push_back("CREATE INDEX IF NOT EXISTS " + name + " ON " + table.Name + " (" + cols + ")");
    }
    return out;
}

}  // namespace common
