// Reading rows through TSQLQuery on SQLite and on PostgreSQL: every value
// comes back whole and exact whatever its length (the short ones from the
// buffers the rows are fetched into, the long ones read again), NULLs stay
// apart from empty texts, and a failing fetch gives the rows before it and
// then its error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/sql/TODBCConnection.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace common {
namespace {

using testing::TTempProgramFolder;
using Cell = std::optional<std::string>;

enum class TFetchServer { SQLite, PostgreSQL, PostgreSQLInChunks };

const char* NameOf(TFetchServer s)
{
    return s == TFetchServer::SQLite ? "SQLite" : s == TFetchServer::PostgreSQL ? "PostgreSQL" : "PostgreSQL in chunks";
}

// A connection to a SQLite file in a fresh program folder, or to a fresh
// database on the test PostgreSQL server; in chunks: through a data source
// whose driver reads the rows from the server a few at a time (a cursor),
// as a user's data source may be set up.
struct TFetchDatabase {
    explicit TFetchDatabase(TFetchServer server) : TFetchDatabase(server != TFetchServer::SQLite)
    {
        if (server != TFetchServer::PostgreSQLInChunks) return;
        const std::string ini = (Folder.Path() / "odbc.ini").string();
        std::ofstream out(ini);
        // Named after the database: the driver manager may keep an earlier
        // test's file in its cache (a name has at most 32 characters).
        const std::string dsn = "Chunks" + Pg.Name().substr(Pg.Name().find_first_of("0123456789"));
        out << "[" << dsn << "]\nDriver=" << testing::kPostgreSQLDriver
            << "\nServername=" << Pg.Server().Host << "\nPort=" << Pg.Server().Port << "\nDatabase=" << Pg.Name()
            << "\nUseDeclareFetch=1\nFetch=50\n";
        out.close();
        const char* old = std::getenv("ODBCINI");
        if (old) SavedIni = old;
        HadIni = old != nullptr;
        SetIni = true;
        setenv("ODBCINI", ini.c_str(), 1);
        Conn.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=", "SERVER NAME=", "ODBC DSN=" + dsn};
    }
    ~TFetchDatabase()
    {
        if (!SetIni) return;
        if (HadIni)
            setenv("ODBCINI", SavedIni.c_str(), 1);
        else
            unsetenv("ODBCINI");
    }
    explicit TFetchDatabase(bool postgres) : Postgres(postgres)
    {
        if (postgres) {
            Conn.DriverName = testing::kPostgreSQLDriver;
            Conn.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=" + Pg.Name(),
                           "SERVER NAME=" + Pg.Server().ServerName(), "ODBC DSN="};
        } else {
            Conn.DriverName = testing::kSQLiteDriver;
            Conn.Params = {"USER NAME=", "PASSWORD=", "DATABASE NAME=fetch.db", "SERVER NAME=", "ODBC DSN="};
        }
    }
    bool Postgres;
    bool SetIni = false;
    bool HadIni = false;
    std::string SavedIni;
    TTempProgramFolder Folder;
    testing::TPgTestDatabase Pg;
    TODBCConnection Conn;

    void Exec(const std::string& sql)
    {
        TSQLQuery q(Conn);
        q.SQL = sql;
        q.ExecSQL();
    }
};

// A text of the length whose characters change along it, so that a part
// lost, doubled or shifted shows.
std::string Pattern(size_t length, size_t seed)
{
    std::string s(length, ' ');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
    return s;
}

Cell CellOf(const TSQLField& f) { return f.IsNull() ? Cell() : Cell(f.AsString()); }

struct TFetchRow {
    int64_t Id;
    Cell Short;  // VARCHAR(8): up to eight characters, of up to four bytes each
    Cell Body;   // TEXT
    Cell Num;    // BIGINT
    Cell Opt;    // VARCHAR(40)
};

// Lengths around every buffer a column could be given (up to a few hundred
// bytes), around the piece SQLGetData reads at a time, and far past both.
std::vector<TFetchRow> FetchRows()
{
    const std::string seven = "\xF0\x9F\x99\x82\xF0\x9F\x99\x82\xF0\x9F\x99\x82\xF0\x9F\x99\x82\xF0\x9F\x99\x82"
                              "\xF0\x9F\x99\x82\xF0\x9F\x99\x82";  // seven four-byte characters
    const std::vector<Cell> shorts = {Cell(),
                                      Cell(""),
                                      Cell("a"),
                                      Cell(seven + "\xC3\xA9"),          // 30 bytes
                                      Cell(seven + "\xE6\x9D\xB1"),      // 31 bytes
                                      Cell(seven + "\xF0\x9F\x99\x82"),  // 32 bytes
                                      Cell("O'Neil ;")};
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192, 8193, 100000})
        lengths.push_back(n);
    std::vector<TFetchRow> rows;
    for (size_t i = 0; i < lengths.size(); ++i) {
        TFetchRow r;
        r.Id = static_cast<int64_t>(i);
        r.Short = shorts[i % shorts.size()];
        r.Body = i % 11 == 5 ? Cell() : Cell(Pattern(lengths[i], i));
        r.Num = i % 7 == 3 ? Cell() : Cell(std::to_string(i % 2 ? -static_cast<int64_t>(i) * 1000003 : int64_t(i)));
        if (i == 8) r.Num = "-9223372036854775808";
        if (i == 9) r.Num = "9223372036854775807";
        r.Opt = i % 3 == 0 ? Cell() : i % 3 == 1 ? Cell("") : Cell("v" + std::to_string(i));
        rows.push_back(r);
    }
    return rows;
}

void InsertFetchRows(TFetchDatabase& db, const std::vector<TFetchRow>& rows)
{
    db.Exec("create table Fetched (Id BIGINT NOT NULL PRIMARY KEY, Short VARCHAR(8), Body TEXT, Num BIGINT, "
            "Opt VARCHAR(40))");
    db.Conn.StartTransaction();
    TSQLQuery insert(db.Conn);
    insert.KeepPrepared = true;
    insert.SQL = "insert into Fetched (Id, Short, Body, Num, Opt) values (?, ?, ?, ?, ?)";
    using K = TSQLParamKind;
    for (const TFetchRow& r : rows) {
        auto kindOf = [](const Cell& c, K kind) { return c ? kind : K::Null; };
        insert.Params = {std::to_string(r.Id), r.Short.value_or(""), r.Body.value_or(""), r.Num.value_or(""),
                         r.Opt.value_or("")};
        insert.ParamKinds = {K::Integer, kindOf(r.Short, K::Text), kindOf(r.Body, K::Text),
                             kindOf(r.Num, K::Integer), kindOf(r.Opt, K::Text)};
        insert.ExecSQL();
    }
    db.Conn.Commit();
}

TEST(TSQLQueryFetch, EveryRowAndValueComesBackWholeWithItsNulls)
{
    const std::vector<TFetchRow> rows = FetchRows();
    for (const TFetchServer server :
         {TFetchServer::SQLite, TFetchServer::PostgreSQL, TFetchServer::PostgreSQLInChunks}) {
        SCOPED_TRACE(NameOf(server));
        TFetchDatabase db(server);
        ASSERT_TRUE(!db.Postgres || db.Pg.Valid()) << db.Pg.Error();
        db.Conn.Open();
        InsertFetchRows(db, rows);

        TSQLQuery q(db.Conn);
        q.SQL = "select Id, Short, Body, Num, Opt from Fetched order by Id";
        q.Open();
        ASSERT_EQ(q.FieldCount(), 5);
        size_t n = 0;
        for (; !q.Eof(); q.Next(), ++n) {
            ASSERT_LT(n, rows.size());
            const TFetchRow& want = rows[n];
            SCOPED_TRACE("row " + std::to_string(n));
            EXPECT_EQ(q.FieldByName("id").AsLargeInt(), want.Id);
            EXPECT_EQ(CellOf(q.FieldByName("SHORT")), want.Short);
            const Cell body = CellOf(q.Fields(2));
            EXPECT_EQ(body.has_value(), want.Body.has_value());
            if (body && want.Body) {
                EXPECT_EQ(body->size(), want.Body->size());
                EXPECT_TRUE(*body == *want.Body);  // not printed: up to 100,000 characters
            }
            EXPECT_EQ(CellOf(q.Fields(3)), want.Num);
            EXPECT_EQ(CellOf(q.Fields(4)), want.Opt);
        }
        EXPECT_EQ(n, rows.size());
        // Past the end every field reads as NULL, and Next stays there.
        EXPECT_TRUE(q.Fields(2).IsNull());
        EXPECT_EQ(q.Fields(2).AsString(), "");
        q.Next();
        EXPECT_TRUE(q.Eof());
        q.Close();

        // No rows: at the end at once.
        q.SQL = "select Id, Body from Fetched where Id < 0";
        q.Open();
        EXPECT_TRUE(q.Eof());
        EXPECT_EQ(q.FieldCount(), 2);
        q.Close();

        // A kept select run again with other values: each run its own
        // values, the long ones whole.
        TSQLQuery kept(db.Conn);
        kept.KeepPrepared = true;
        kept.SQL = "select Id, Body, Opt from Fetched where Id >= ? order by Id";
        for (const size_t from : {rows.size() - 1, size_t(598), rows.size() - 1, size_t(0)}) {
            SCOPED_TRACE("from " + std::to_string(from));
            kept.Params = {std::to_string(from)};
            kept.ParamKinds = {TSQLParamKind::Integer};
            kept.Open();
            size_t i = from;
            for (; !kept.Eof(); kept.Next(), ++i) {
                ASSERT_LT(i, rows.size());
                EXPECT_EQ(kept.Fields(0).AsLargeInt(), rows[i].Id);
                EXPECT_TRUE(CellOf(kept.Fields(1)) == rows[i].Body);
                EXPECT_EQ(CellOf(kept.Fields(2)), rows[i].Opt);
            }
            EXPECT_EQ(i, rows.size());
            kept.Close();
        }
        // The kept statement also runs without a cursor in between.
        TSQLQuery other(db.Conn);
        other.KeepPrepared = true;
        other.SQL = "select Body from Fetched where Id = ?";
        other.Params = {std::to_string(rows.size() - 1)};
        other.Open();
        ASSERT_FALSE(other.Eof());
        EXPECT_EQ(other.Fields(0).AsString().size(), 100000u);
        other.Close();
        other.SQL = "update Fetched set Opt = 'w' where Id = ?";
        other.Params = {"2"};
        other.ExecSQL();
        EXPECT_EQ(other.RowsAffected(), 1);
        other.SQL = "select Opt from Fetched where Id = ?";
        other.Open();
        ASSERT_FALSE(other.Eof());
        EXPECT_EQ(other.Fields(0).AsString(), "w");
    }
}

// A row that fails while the rows are read: the rows before it are given,
// then its error, and the query is at its end. Both drivers read the whole
// result when the statement runs, so there the error comes from Open with
// no row given; read in chunks, it comes with the chunk that holds the row.
TEST(TSQLQueryFetch, AFailingRowGivesTheRowsBeforeItThenItsError)
{
    struct TCase {
        TFetchServer Server;
        size_t RowsBefore;
    };
    for (const TCase& c : {TCase{TFetchServer::SQLite, 0}, TCase{TFetchServer::PostgreSQL, 0},
                           TCase{TFetchServer::PostgreSQLInChunks, 150}}) {
        SCOPED_TRACE(NameOf(c.Server));
        TFetchDatabase db(c.Server);
        ASSERT_TRUE(!db.Postgres || db.Pg.Valid()) << db.Pg.Error();
        db.Conn.Open();
        db.Exec("create table Failing (Id INTEGER NOT NULL PRIMARY KEY, V BIGINT, Body TEXT)");
        db.Conn.StartTransaction();
        TSQLQuery insert(db.Conn);
        insert.SQL = "insert into Failing values (?, ?, ?)";
        insert.ParamKinds = {TSQLParamKind::Integer, TSQLParamKind::Integer, TSQLParamKind::Text};
        for (int i = 1; i <= 300; ++i) {
            insert.Params = {std::to_string(i), i == 200 ? "-9223372036854775808" : std::to_string(-i),
                             Pattern(static_cast<size_t>(i) * 3, 0)};
            insert.ExecSQL();
        }
        db.Conn.Commit();
        TSQLQuery q(db.Conn);
        // abs() of the smallest integer overflows on both.
        q.SQL = "select Id, abs(V) as A, Body from Failing order by Id";
        std::vector<std::string> seen;
        std::optional<ESQLDatabaseError> error;
        try {
            for (q.Open(); !q.Eof(); q.Next()) {
                seen.push_back(q.Fields(1).AsString());
                ASSERT_EQ(q.Fields(1).AsLargeInt(), static_cast<int64_t>(seen.size()));
                ASSERT_EQ(q.Fields(2).AsString(), Pattern(seen.size() * 3, 0));
            }
        } catch (const ESQLDatabaseError& e) {
            error = e;
        }
        ASSERT_TRUE(error.has_value()) << seen.size() << " rows and no error";
        EXPECT_EQ(seen.size(), c.RowsBefore);
        EXPECT_TRUE(q.Eof());
        ASSERT_FALSE(error->Records().empty());
        if (db.Postgres)
            EXPECT_EQ(error->Records()[0].SQLState, "22003") << error->what();
        else
            EXPECT_NE(std::string(error->what()).find("integer overflow"), std::string::npos) << error->what();
        // The connection answers the next statement.
        q.Close();
        q.SQL = "select count(*) from Failing";
        q.Open();
        EXPECT_EQ(q.Fields(0).AsInteger(), 300);
    }
}

}  // namespace
}  // namespace common
