#include "common/sql/TODBCConnection.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace common {

namespace {

// The process-wide ODBC environment, made on first use and kept for the
// life of the process.
SQLHENV Environment()
{
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

std::vector<TSQLDiagRecord> Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<TSQLDiagRecord> out;
    if (handle == SQL_NULL_HANDLE) return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        std::vector<SQLCHAR> msg(1024);
        SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, msg.data(),
                                    static_cast<SQLSMALLINT>(msg.size()), &len);
        if (r == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
            msg.resize(static_cast<size_t>(len) + 1);
            r = SQLGetDiagRec(type, handle, i, state, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()), &len);
        }
        if (!SQL_SUCCEEDED(r)) break;
        TSQLDiagRecord rec;
        rec.SQLState = reinterpret_cast<const char*>(state);
        if (rec.SQLState.size() != 5) rec.SQLState = "HY000";
        rec.Native = native;
        rec.Message.assign(reinterpret_cast<const char*>(msg.data()),
                           std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1));
        out.push_back(std::move(rec));
    }
    return out;
}

[[noreturn]] void Throw(SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    auto records = Diagnostics(type, handle);
    if (records.empty()) records.push_back({"HY000", 0, std::string(what) + " failed"});
    throw ESQLDatabaseError(std::move(records));
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::atomic<unsigned> g_connectionNumber{0};

// SQLite keeps memory statistics by default, counting every allocation of
// every connection under one lock of the whole process: connections that
// read on several threads at once (the configuration load) queue on it, and
// nothing here reads the statistics. Turned off before the driver first
// starts the library (a library started already keeps its setting).
void TurnOffSQLiteMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

struct TODBCConnection::TImpl {
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Written under the owner's lock; Connected() may be asked without it
    // (another thread checking whether the connection is up).
    std::atomic<bool> connected{false};
    // How the driver lets an open cursor's rows be read: each cell with
    // SQLGetData; a row at a time into bound columns; or blocks of rows
    // (a row of a block positioned for SQLGetData when a value is longer
    // than its bound buffer). Taken at Open.
    enum class TFetchMode { ByCell, BoundRow, BoundBlock };
    TFetchMode fetchMode = TFetchMode::ByCell;
};

TODBCConnection::TODBCConnection() : impl_(std::make_unique<TImpl>())
{
    name_ = std::to_string(++g_connectionNumber);
}

TODBCConnection::~TODBCConnection()
{
    try {
        Close();
    } catch (...) {
        // A failed disconnect at destruction has no one to tell.
    }
}

std::string TODBCConnection::ParamValue(std::string_view key) const
{
    for (const auto& p : Params) {
        const auto eq = p.find('=');
        if (eq != std::string::npos && std::string_view(p).substr(0, eq) == key) return p.substr(eq + 1);
    }
    return {};
}

TSQLConnectionValues TODBCConnection::ConnectionValues() const
{
    TSQLConnectionValues v;
    v.DriverName = DriverName;
    v.UserName = ParamValue("USER NAME");
    v.Password = ParamValue("PASSWORD");
    v.DatabaseName = ParamValue("DATABASE NAME");
    v.ServerName = ParamValue("SERVER NAME");
    v.DataSourceName = ParamValue("ODBC DSN");
    return v;
}

bool TODBCConnection::IsPrivateDatabase() const
{
    if (Dialect().Kind() != TSQLDialectKind::SQLite) return false;
    const TSQLConnectionValues v = ConnectionValues();
    if (!v.DataSourceName.empty()) return false;
    return v.DatabaseName.empty() || v.DatabaseName == ":memory:" || v.DatabaseName.find("mode=memory") != std::string::npos;
}

const TSQLDialect& TODBCConnection::Dialect() const
{
    return dialect_ ? *dialect_ : TSQLDialect::ForDriverName(DriverName);
}

bool TODBCConnection::Connected() const { return impl_->connected; }

void TODBCConnection::Open()
{
    if (impl_->connected) return;
    SQLHENV env = Environment();
    if (env == SQL_NULL_HENV) throw ESQLDatabaseError(std::vector<TSQLDiagRecord>{{"HY000", 0, "ODBC environment not available"}});
    if (impl_->dbc == SQL_NULL_HDBC && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &impl_->dbc))) {
        impl_->dbc = SQL_NULL_HDBC;
        Throw(SQL_HANDLE_ENV, env, "SQLAllocHandle");
    }
    SQLSetConnectAttr(impl_->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(LoginTimeoutSeconds)), 0);
    const TSQLConnectionValues values = ConnectionValues();
    const TSQLDialect& dialect = TSQLDialect::ForDriverName(DriverName);
    // An embedded database holds agent passwords: a file made here is the
    // owner's alone, and so are the journal files SQLite makes beside it
    // (they take the database file's mode). An empty file is an empty
    // database to SQLite.
    if (dialect.Kind() == TSQLDialectKind::SQLite && values.DataSourceName.empty() && !values.DatabaseName.empty() &&
        values.DatabaseName != ":memory:") {
        const std::string file = EmbeddedDatabaseFile(values.DatabaseName);
        if (CreatesEmbeddedFile) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        } else if (::access(file.c_str(), F_OK) != 0) {
            throw ESQLDatabaseError(
                std::vector<TSQLDiagRecord>{{"08001", 0, "the database file " + file + " does not exist"}});
        }
    }
    if (dialect.Kind() == TSQLDialectKind::SQLite) TurnOffSQLiteMemoryStatistics();
    const std::string cs = dialect.ConnectionString(values);
    SQLRETURN r = SQLDriverConnect(impl_->dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                   static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        auto records = Diagnostics(SQL_HANDLE_DBC, impl_->dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, impl_->dbc);
        impl_->dbc = SQL_NULL_HDBC;
        if (records.empty()) records.push_back({"08001", 0, "connection failed"});
        throw ESQLDatabaseError(std::move(records));
    }
    impl_->connected = true;
    inTransaction_ = false;
    char dbms[128] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(impl_->dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &len)))
        dialect_ = &TSQLDialect::ForDBMSName(dbms);
    else
        dialect_ = &TSQLDialect::ForDriverName(DriverName);
    // A value longer than its bound buffer is read again whole with
    // SQLGetData on its row: that needs SQLGetData on bound columns, on a
    // row positioned by SQLSetPos, and, for blocks, inside a block.
    SQLUINTEGER getData = 0;
    SQLUSMALLINT setPos = SQL_FALSE;
    impl_->fetchMode = TImpl::TFetchMode::ByCell;
    if (SQL_SUCCEEDED(SQLGetInfo(impl_->dbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr)) &&
        SQL_SUCCEEDED(SQLGetFunctions(impl_->dbc, SQL_API_SQLSETPOS, &setPos)) && setPos == SQL_TRUE &&
        (getData & SQL_GD_BOUND) != 0 && (getData & SQL_GD_ANY_COLUMN) != 0)
        impl_->fetchMode = (getData & SQL_GD_BLOCK) != 0 ? TImpl::TFetchMode::BoundBlock : TImpl::TFetchMode::BoundRow;
    try {
        TSQLQuery setup(*this);
        for (const auto& sql : dialect_->SessionSetup()) {
            setup.SQL = sql;
            setup.ExecSQL();
        }
        for (const auto& sql : dialect_->SessionPreferences()) {
            try {
                setup.SQL = sql;
                setup.ExecSQL();
            } catch (const ESQLDatabaseError&) {
                setup.Close();
            }
        }
    } catch (...) {
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
}

void TODBCConnection::Close()
{
    for (TSQLQuery* q : queries_) q->Release();
    if (impl_->dbc == SQL_NULL_HDBC) {
        impl_->connected = false;
        return;
    }
    std::vector<TSQLDiagRecord> failure;
    if (impl_->connected) {
        if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, impl_->dbc, SQL_ROLLBACK);
        if (!SQL_SUCCEEDED(SQLDisconnect(impl_->dbc))) failure = Diagnostics(SQL_HANDLE_DBC, impl_->dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, impl_->dbc);
    impl_->dbc = SQL_NULL_HDBC;
    impl_->connected = false;
    inTransaction_ = false;
    dialect_ = nullptr;
    if (!failure.empty()) throw ESQLDatabaseError(std::move(failure));
}

void TODBCConnection::StartTransaction()
{
    if (!impl_->connected) throw ESQLDatabaseError("Database not connected");
    if (inTransaction_) throw ESQLDatabaseError("A transaction is already active");
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(impl_->dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
        Throw(SQL_HANDLE_DBC, impl_->dbc, "StartTransaction");
    inTransaction_ = true;
}

void TODBCConnection::EndTran(bool commit)
{
    if (!impl_->connected) throw ESQLDatabaseError("Database not connected");
    if (!inTransaction_) throw ESQLDatabaseError("No transaction is active");
    // Some drivers answer a commit on a connection that has died with
    // success, as if there were nothing to commit; the transaction is lost.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (commit && SQL_SUCCEEDED(SQLGetConnectAttr(impl_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE)
        throw ESQLDatabaseError(
            std::vector<TSQLDiagRecord>{{"08S01", 0, "Connection lost: the transaction cannot be committed"}});
    const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, impl_->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(r)) Throw(SQL_HANDLE_DBC, impl_->dbc, commit ? "Commit" : "Rollback");
    inTransaction_ = false;
    SQLSetConnectAttr(impl_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void TODBCConnection::Commit() { EndTran(true); }

void TODBCConnection::Rollback() { EndTran(false); }

// --- TSQLField ---

namespace {

[[noreturn]] void ConversionError(const std::string& name, const std::string& value, const char* kind)
{
    throw ESQLDatabaseError("Field " + name + ": '" + value + "' is not a valid " + kind);
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

int64_t TSQLField::AsLargeInt() const
{
    if (null_) return 0;
    const std::string_view s = Trimmed(value_);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
    // Some drivers write whole numbers of numeric columns with a fraction.
    double d = 0;
    auto [p2, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec2 == std::errc() && p2 == s.data() + s.size() && !s.empty() && d == static_cast<double>(static_cast<int64_t>(d)))
        return static_cast<int64_t>(d);
    ConversionError(name_, value_, "integer");
}

int32_t TSQLField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    if (v < INT32_MIN || v > INT32_MAX) ConversionError(name_, value_, "32-bit integer");
    return static_cast<int32_t>(v);
}

double TSQLField::AsFloat() const
{
    if (null_) return 0;
    const std::string_view s = Trimmed(value_);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) ConversionError(name_, value_, "number");
    return d;
}

TDateTime TSQLField::AsDateTime() const
{
    if (null_) return TDateTime();
    const std::string_view s = Trimmed(value_);
    if (s.empty()) return TDateTime();
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0, ms = 0;
    std::string_view timePart;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (std::sscanf(std::string(s.substr(0, 10)).c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3)
            ConversionError(name_, value_, "date-time");
        if (s.size() > 10) timePart = Trimmed(s.substr(s[10] == 'T' ? 11 : 10));
    } else {
        timePart = s;
    }
    if (!timePart.empty()) {
        const std::string t(timePart);
        char frac[16] = {0};
        const int n = std::sscanf(t.c_str(), "%2d:%2d:%2d.%9[0-9]", &h, &mi, &sec, frac);
        if (n < 2) ConversionError(name_, value_, "date-time");
        if (n == 4) {
            std::string f(frac);
            f.resize(3, '0');
            ms = std::stoi(f);
        }
    }
    TDateTime date, time;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, sec, ms, time))
        ConversionError(name_, value_, "date-time");
    return TDateTime(date.Value < 0 ? date.Value - time.Value : date.Value + time.Value);
}

// --- TSQLQuery ---

// The buffers an open cursor's columns are bound to, column by column: a
// fetch fills a block of rows at once, with one driver call instead of one
// per cell. The rows are handed out one at a time from it.
struct TSQLQuery::TFetchBlock {
    SQLULEN Rows = 1;                 // rows the buffers hold
    std::vector<SQLLEN> Widths;       // bytes of one value's buffer, NUL included
    std::vector<size_t> Offsets;      // of each column's buffers in Data
    std::unique_ptr<char[]> Data;
    std::vector<SQLLEN> Lengths;      // Lengths[column * Rows + row]
    std::vector<SQLUSMALLINT> Status; // of each row of the last fetch
    SQLULEN Fetched = 0;              // rows the last fetch returned
    SQLULEN Row = 0;                  // the current row in the block
    bool Positioned = false;          // SQLSetPos done on Row
    std::vector<TSQLDiagRecord> Info; // the last fetch's records, when one of its rows failed
};

namespace {

// A block holds no more rows than the result has, and its buffers stay
// small: a value that does not fit is read again whole, so a buffer is
// sized for the usual value of its column, not the longest.
constexpr size_t kFetchBlockBytes = 32 * 1024;
constexpr SQLULEN kMaxFetchBlockRows = 128;
constexpr SQLULEN kMaxBoundWidth = 512;
constexpr SQLULEN kUnknownBoundWidth = 256;

SQLLEN BoundWidth(SQLSMALLINT type, SQLULEN size)
{
    switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return 24;  // "-9223372036854775808" and its NUL
    default:
        break;
    }
    SQLULEN width = size == 0 || size > 4 * kMaxBoundWidth ? kUnknownBoundWidth : size + 8;
    width = std::clamp<SQLULEN>(width, 32, kMaxBoundWidth);
    return static_cast<SQLLEN>((width + 7) / 8 * 8);
}

// Leaves a kept statement's cursor attributes as a fresh one has them: the
// buffers they point to go with the cursor.
void UnbindBlock(SQLHSTMT stmt)
{
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

}  // namespace

TSQLQuery::TSQLQuery(TODBCConnection& database) : database_(database)
{
    database_.queries_.push_back(this);
}

TSQLQuery::~TSQLQuery()
{
    Release();
    auto& qs = database_.queries_;
    qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

bool TSQLQuery::Active() const { return stmt_ != nullptr; }

void TSQLQuery::Close()
{
    if (stmt_) {
        if (block_ && stmt_ == prepared_) UnbindBlock(static_cast<SQLHSTMT>(stmt_));
        Finish(stmt_);
        stmt_ = nullptr;
    }
    block_.reset();
    fields_.clear();
    eof_ = true;
}

void TSQLQuery::Finish(void* stmt)
{
    if (stmt == prepared_)
        SQLFreeStmt(static_cast<SQLHSTMT>(stmt), SQL_CLOSE);
    else
        SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt));
}

void TSQLQuery::Release()
{
    Close();
    if (prepared_) {
        SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(prepared_));
        prepared_ = nullptr;
    }
    preparedSql_.clear();
}

namespace {

// Binds the values in order to the statement's "?" markers; the lengths and
// the integers stay alive until the statement has run. Frees the statement
// when it fails.
struct TBindBuffers {
    std::vector<SQLLEN> Lengths;
    std::vector<int64_t> Integers;
};

void BindParams(SQLHSTMT stmt, const std::vector<std::string>& params, const std::vector<TSQLParamKind>& kinds,
                TBindBuffers& buffers)
{
    buffers.Lengths.assign(params.size(), 0);
    buffers.Integers.assign(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        const TSQLParamKind kind = i < kinds.size() ? kinds[i] : TSQLParamKind::Text;
        SQLLEN& length = buffers.Lengths[i];
        SQLRETURN r = SQL_SUCCESS;
        if (kind == TSQLParamKind::Integer) {
            int64_t& v = buffers.Integers[i];
            const auto [p, ec] = std::from_chars(params[i].data(), params[i].data() + params[i].size(), v);
            if (ec != std::errc() || p != params[i].data() + params[i].size())
                throw ESQLDatabaseError("Parameter " + std::to_string(i + 1) + ": '" + params[i] +
                                        "' is not a valid integer");
            length = sizeof v;
            r = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                 0, &v, 0, &length);
        } else {
            length = kind == TSQLParamKind::Null ? SQL_NULL_DATA : static_cast<SQLLEN>(params[i].size());
            const SQLULEN column = std::max<SQLULEN>(1, params[i].size());
            r = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                 column, 0, const_cast<char*>(params[i].data()),
                                 static_cast<SQLLEN>(params[i].size()), &length);
        }
        if (!SQL_SUCCEEDED(r)) {
            auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
            if (records.empty()) records.push_back({"HY000", 0, "parameter binding failed"});
            throw ESQLDatabaseError(std::move(records));
        }
    }
}

}  // namespace

void* TSQLQuery::Execute(const std::string& sql)
{
    Close();
    rowsAffected_ = -1;
    if (!database_.Connected()) throw ESQLDatabaseError("Database not connected");
    if (KeepPrepared) return ExecutePrepared(sql);
    if (prepared_) Release();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database_.impl_->dbc, &stmt)))
        Throw(SQL_HANDLE_DBC, database_.impl_->dbc, "SQLAllocHandle");
    const std::string text = database_.Dialect().Translate(sql);
    TBindBuffers buffers;
    try {
        BindParams(stmt, Params, ParamKinds, buffers);
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        throw;
    }
    const SQLRETURN r = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                      static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
        auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (records.empty()) records.push_back({"HY000", 0, "statement failed"});
        throw ESQLDatabaseError(std::move(records));
    }
    return stmt;
}

void* TSQLQuery::ExecutePrepared(const std::string& sql)
{
    if (prepared_ && preparedSql_ != sql) Release();
    if (!prepared_) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database_.impl_->dbc, &stmt)))
            Throw(SQL_HANDLE_DBC, database_.impl_->dbc, "SQLAllocHandle");
        const std::string text = database_.Dialect().Translate(sql);
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                      static_cast<SQLINTEGER>(text.size())))) {
            auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            if (records.empty()) records.push_back({"HY000", 0, "statement preparation failed"});
            throw ESQLDatabaseError(std::move(records));
        }
        prepared_ = stmt;
        preparedSql_ = sql;
    }
    SQLHSTMT stmt = static_cast<SQLHSTMT>(prepared_);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    TBindBuffers buffers;
    try {
        BindParams(stmt, Params, ParamKinds, buffers);
    } catch (...) {
        Release();
        throw;
    }
    const SQLRETURN r = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
        auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
        // A statement that failed is prepared again next time.
        Release();
        if (records.empty()) records.push_back({"HY000", 0, "statement failed"});
        throw ESQLDatabaseError(std::move(records));
    }
    return stmt;
}

void TSQLQuery::ExecSQL()
{
    SQLHSTMT stmt = static_cast<SQLHSTMT>(Execute(SQL));
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(SQLRowCount(stmt, &rows))) rowsAffected_ = rows;
    // A kept statement without rows has no cursor to close; closing it would
    // make some drivers (SQLite's) compile the statement again at the next run.
    SQLSMALLINT cols = 0;
    if (stmt == prepared_ && SQL_SUCCEEDED(SQLNumResultCols(stmt, &cols)) && cols == 0) return;
    Finish(stmt);
}

void TSQLQuery::Open()
{
    SQLHSTMT stmt = static_cast<SQLHSTMT>(Execute(SQL));
    stmt_ = stmt;
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &cols))) {
        auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
        Close();
        throw ESQLDatabaseError(std::move(records));
    }
    fields_.resize(static_cast<size_t>(cols));
    const auto mode = database_.impl_->fetchMode;
    if (mode != TODBCConnection::TImpl::TFetchMode::ByCell && cols > 0) {
        block_ = std::make_unique<TFetchBlock>();
        block_->Widths.resize(static_cast<size_t>(cols));
    }
    for (SQLSMALLINT i = 0; i < cols; ++i) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLen, &type, &size, &digits,
                       &nullable);
        fields_[static_cast<size_t>(i)].name_ = reinterpret_cast<const char*>(name);
        if (block_) block_->Widths[static_cast<size_t>(i)] = BoundWidth(type, size);
    }
    eof_ = false;
    if (cols == 0) {
        eof_ = true;
        return;
    }
    if (block_) BindBlock(mode == TODBCConnection::TImpl::TFetchMode::BoundBlock ? 0 : 1);
    FetchRow();
}

void TSQLQuery::BindBlock(int rowsPerBlock)
{
    TFetchBlock& b = *block_;
    SQLHSTMT stmt = static_cast<SQLHSTMT>(stmt_);
    size_t rowBytes = 0;
    for (SQLLEN w : b.Widths) rowBytes += static_cast<size_t>(w);
    b.Rows = 1;
    // Blocks only of a result the driver already holds whole (it counted
    // its rows when the statement ran): one it still reads from the server
    // as it goes (a cursor read in chunks) can fail part way, and a failed
    // block would take the good rows before the failing one with it.
    SQLLEN count = -1;
    if (rowsPerBlock == 0 && SQL_SUCCEEDED(SQLRowCount(stmt, &count)) && count > 1)
        b.Rows = std::min({static_cast<SQLULEN>(count), kMaxFetchBlockRows,
                           std::max<SQLULEN>(1, kFetchBlockBytes / std::max<size_t>(rowBytes, 1))});
    const size_t columns = b.Widths.size();
    b.Offsets.resize(columns);
    size_t offset = 0;
    for (size_t c = 0; c < columns; ++c) {
        b.Offsets[c] = offset;
        offset += static_cast<size_t>(b.Widths[c]) * b.Rows;
    }
    b.Data.reset(new char[offset]);
    b.Lengths.assign(columns * b.Rows, 0);
    b.Status.assign(b.Rows, SQL_ROW_NOROW);
    bool bound = SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE,
                                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)), 0)) &&
                 SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(b.Rows), 0)) &&
                 SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &b.Fetched, 0)) &&
                 SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, b.Status.data(), 0));
    // A driver may take a smaller block than asked (never a larger one
    // into these buffers).
    SQLULEN taken = 0;
    bound = bound && SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr)) && taken >= 1 &&
            taken <= b.Rows;
    for (size_t c = 0; bound && c < columns; ++c)
        bound = SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, b.Data.get() + b.Offsets[c],
                                         b.Widths[c], &b.Lengths[c * b.Rows]));
    if (bound) return;
    // Read cell by cell as a driver without bound blocks is.
    UnbindBlock(stmt);
    block_.reset();
}

void TSQLQuery::Next()
{
    if (!stmt_ || eof_) return;
    FetchRow();
}

void TSQLQuery::FetchRow()
{
    if (block_)
        FetchRowFromBlock();
    else
        FetchRowByCell();
}

void TSQLQuery::FetchRowFromBlock()
{
    SQLHSTMT stmt = static_cast<SQLHSTMT>(stmt_);
    TFetchBlock& b = *block_;
    b.Positioned = false;
    if (b.Row + 1 < b.Fetched) {
        ++b.Row;
    } else {
        b.Row = 0;
        b.Fetched = 0;
        b.Info.clear();
        const SQLRETURN r = SQLFetch(stmt);
        if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) {
            auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
            eof_ = true;
            if (records.empty()) records.push_back({"HY000", 0, "fetch failed"});
            throw ESQLDatabaseError(std::move(records));
        }
        if (r == SQL_SUCCESS_WITH_INFO &&
            std::find(b.Status.begin(), b.Status.begin() + static_cast<std::ptrdiff_t>(std::min(b.Fetched, b.Rows)),
                      SQL_ROW_ERROR) != b.Status.begin() + static_cast<std::ptrdiff_t>(std::min(b.Fetched, b.Rows)))
            b.Info = Diagnostics(SQL_HANDLE_STMT, stmt);
        if (r == SQL_NO_DATA || b.Fetched == 0) b.Fetched = 0;
    }
    if (b.Fetched == 0 || b.Row >= b.Rows || b.Status[b.Row] == SQL_ROW_NOROW) {
        eof_ = true;
        for (auto& f : fields_) {
            f.value_.clear();
            f.null_ = true;
        }
        return;
    }
    // The rows before a failed one are given out; the failure comes at its
    // row, as it would reading one row at a time.
    if (b.Status[b.Row] == SQL_ROW_ERROR) {
        auto records = std::move(b.Info);
        eof_ = true;
        if (records.empty()) records.push_back({"HY000", 0, "fetch failed"});
        throw ESQLDatabaseError(std::move(records));
    }
    for (size_t c = 0; c < fields_.size(); ++c) {
        TSQLField& f = fields_[c];
        const SQLLEN length = b.Lengths[c * b.Rows + b.Row];
        if (length == SQL_NULL_DATA) {
            f.value_.clear();
            f.null_ = true;
            continue;
        }
        f.null_ = false;
        if (length >= 0 && length < b.Widths[c]) {
            f.value_.assign(b.Data.get() + b.Offsets[c] + b.Row * static_cast<size_t>(b.Widths[c]),
                            static_cast<size_t>(length));
            continue;
        }
        // Longer than its buffer (or of a length the driver cannot tell):
        // read whole from its row.
        if (!b.Positioned) {
            const SQLRETURN p = SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(b.Row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
            if (!SQL_SUCCEEDED(p)) {
                auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
                if (records.empty()) records.push_back({"HY000", 0, "positioning on a row failed"});
                throw ESQLDatabaseError(std::move(records));
            }
            b.Positioned = true;
        }
        ReadCell(static_cast<int>(c), f);
    }
}

void TSQLQuery::FetchRowByCell()
{
    SQLHSTMT stmt = static_cast<SQLHSTMT>(stmt_);
    const SQLRETURN r = SQLFetch(stmt);
    if (r == SQL_NO_DATA) {
        eof_ = true;
        for (auto& f : fields_) {
            f.value_.clear();
            f.null_ = true;
        }
        return;
    }
    if (!SQL_SUCCEEDED(r)) {
        auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
        eof_ = true;
        if (records.empty()) records.push_back({"HY000", 0, "fetch failed"});
        throw ESQLDatabaseError(std::move(records));
    }
    for (size_t i = 0; i < fields_.size(); ++i) ReadCell(static_cast<int>(i), fields_[i]);
}

void TSQLQuery::ReadCell(int column, TSQLField& f)
{
    SQLHSTMT stmt = static_cast<SQLHSTMT>(stmt_);
    f.value_.clear();
    f.null_ = false;
    char buf[4096];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN g = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR, buf, sizeof buf, &ind);
        if (g == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(g)) {
            auto records = Diagnostics(SQL_HANDLE_STMT, stmt);
            if (records.empty()) records.push_back({"HY000", 0, "reading a column failed"});
            throw ESQLDatabaseError(std::move(records));
        }
        if (ind == SQL_NULL_DATA) {
            f.null_ = true;
            break;
        }
        // A part that filled the buffer is cut by the terminating NUL.
        const bool more = g == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
        if (more) {
            f.value_.append(buf, sizeof buf - 1);
            continue;
        }
        f.value_.append(buf, static_cast<size_t>(ind));
        break;
    }
}

const TSQLField* TSQLQuery::FindField(std::string_view name) const
{
    for (const auto& f : fields_)
        if (EqualNoCase(f.name_, name)) return &f;
    return nullptr;
}

const TSQLField& TSQLQuery::FieldByName(std::string_view name) const
{
    if (const TSQLField* f = FindField(name)) return *f;
    throw ESQLDatabaseError("Field '" + std::string(name) + "' not found");
}

}  // namespace common
