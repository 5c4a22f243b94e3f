#include "common/sql/TKTSQLDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/SQLText.h"
#include "common/sql/TBoundStatement.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace common {
namespace {

using testing::FillSQLite;
using testing::HostileTexts;
using testing::TTempProgramFolder;

// One SQLite database with a small table, and the log lines it wrote.
class TKTSQLDatabaseSQLite : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_.OnLog = [this](const std::string& line) { log_.push_back(line); };
        item_ = db_.Databases.AddDatabase("Static Configuration");
        FillSQLite(*item_, "config.db");
        conn_ = item_->Connections.AddConnection();
        ASSERT_EQ(conn_->Connect(), 0) << Log();
        ASSERT_EQ(Exec("create table Items (Ref VARCHAR(9) NOT NULL PRIMARY KEY, Data VARCHAR(255), Seq INTEGER)"),
                  dbegNoError);
    }

    // A second connection of the database inside a transaction that has
    // written: the database's write lock is its until it ends.
    TSQLDatabaseConnectionItem* HoldWriteLock()
    {
        TSQLDatabaseConnectionItem* holder = item_->Connections.AddConnection();
        if (holder->Connect() != 0) return nullptr;
        holder->Database.StartTransaction();
        int32_t code = 0;
        holder->ExecSQL("insert into Items values('H1','held',0)", code, 0, "Holder");
        return code == 0 ? holder : nullptr;
    }

    TDBErrorGroup Exec(const std::string& sql, int retries = 1)
    {
        TDBErrorGroup g = conn_->ExecSQL(sql, code_, retries, "Test");
        return g;
    }

    std::string Log() const
    {
        std::string out;
        for (const auto& l : log_) out += l + "\n";
        return out;
    }
    int CountLog(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log_)
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    TTempProgramFolder folder_;
    TKTSQLDatabase db_;
    TSQLDatabaseItem* item_ = nullptr;
    TSQLDatabaseConnectionItem* conn_ = nullptr;
    std::vector<std::string> log_;
    int32_t code_ = 0;
};

TEST(TSQLDatabaseList, FindsItemsByExactName)
{
    TKTSQLDatabase db;
    TSQLDatabaseItem* a = db.Databases.AddDatabase("Static Configuration");
    EXPECT_TRUE(a->Disabled);
    EXPECT_EQ(db.Databases.AddDatabase("Static Configuration"), a);
    EXPECT_EQ(db.Databases.Count(), 1);
    EXPECT_EQ(db.Databases.FindDatabase("Static Configuration"), a);
    EXPECT_EQ(db.Databases.FindDatabase("static configuration"), nullptr);
    TSQLDatabaseConnectionItem* c = a->Connections.AddConnection();
    EXPECT_EQ(&c->DatabaseItem(), a);
    EXPECT_EQ(&c->Owner(), &db);
    EXPECT_FALSE(c->IsConnected());
    EXPECT_NE(c->Database.Name(), a->Connections.AddConnection()->Database.Name());
}

TEST(TKTSQLDatabase, DoLogPassesATextOnceMoreWhenTheHandlerThrows)
{
    TKTSQLDatabase db;
    int calls = 0;
    db.OnLog = [&](const std::string&) {
        if (++calls <= 2) throw std::runtime_error("sink down");
    };
    db.DoLog("x");  // throws twice: the second exception is swallowed
    EXPECT_EQ(calls, 2);
    db.DoLog("y");
    EXPECT_EQ(calls, 3);
}

TEST_F(TKTSQLDatabaseSQLite, ConnectSetsTheParametersAndLeavesAConnectedItemAlone)
{
    EXPECT_EQ(conn_->Database.Params,
              (std::vector<std::string>{"USER NAME=", "PASSWORD=", "DATABASE NAME=config.db", "SERVER NAME=",
                                        "ODBC DSN="}));
    // A relative database file lives in the program folder, made for the
    // owner alone (it holds agent passwords).
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() / "config.db"));
    EXPECT_EQ(std::filesystem::status(folder_.Path() / "config.db").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(CountLog("\"ODBC DataSource"), 0);  // no data source name, no data source
    item_->UserName = "changed";
    EXPECT_EQ(conn_->Connect(), 0);
    EXPECT_EQ(conn_->Database.ParamValue("USER NAME"), "");
    EXPECT_TRUE(conn_->Disconnect());
    EXPECT_FALSE(conn_->IsConnected());
    EXPECT_TRUE(conn_->Disconnect());
}

// A failed connect never answers 0, also when the driver manager's record
// carries no native code (an unknown driver).
TEST_F(TKTSQLDatabaseSQLite, AFailedConnectReturnsTheErrorAndLogsEveryRecord)
{
    const struct {
        const char* Name;
        const char* Driver;
        const char* File;
    } cases[] = {
        {"Broken", testing::kSQLiteDriver, "no/such/folder/x.db"},
        {"No Driver", "No Such ODBC Driver", "x.db"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        TSQLDatabaseItem* bad = db_.Databases.AddDatabase(k.Name);
        FillSQLite(*bad, k.File);
        bad->DriverName = k.Driver;
        TSQLDatabaseConnectionItem* c = bad->Connections.AddConnection();
        log_.clear();
        EXPECT_NE(c->Connect(), 0);
        EXPECT_FALSE(c->IsConnected());
        ASSERT_GE(log_.size(), 2u) << Log();
        EXPECT_NE(log_[0].find("\"Exception\",\"SQL Connection\""), std::string::npos) << log_[0];
        EXPECT_EQ(log_[1].rfind("\"SQL.SubError[0]\",\"EC:", 0), 0u) << log_[1];
    }
}

TEST_F(TKTSQLDatabaseSQLite, FetchLeavesTheRowsInQueryAndLogsTheSuccess)
{
    ASSERT_EQ(Exec("insert into Items values('A1','first',1)"), dbegNoError);
    ASSERT_EQ(Exec("insert into Items values('A2',NULL,2)"), dbegNoError);
    EXPECT_EQ(code_, 0);
    log_.clear();
    EXPECT_EQ(conn_->FetchSQL("select top 5 * from Items order by Ref", code_, 1, "Items"), dbegNoError);
    EXPECT_EQ(code_, 0);
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "\"Items\",\"Fetch\",\"Update Success\",\"select top 5 * from Items order by Ref\""}));
    TSQLQuery& q = conn_->Query;
    ASSERT_TRUE(q.Active());
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("ref").AsString(), "A1");
    EXPECT_EQ(q.FieldByName("Seq").AsInteger(), 1);
    q.Next();
    EXPECT_TRUE(q.FieldByName("Data").IsNull());
    EXPECT_EQ(q.FieldByName("Data").AsString(), "");
    q.Next();
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.FieldByName("Missing"), ESQLDatabaseError);
    // The next statement closes the query.
    Exec("delete from Items");
    EXPECT_FALSE(q.Active());
}

TEST_F(TKTSQLDatabaseSQLite, AStatementCarryingAPasswordNeverShowsItInTheLog)
{
    ASSERT_EQ(Exec("create table Logins (Name VARCHAR(20), Password VARCHAR(20))"), dbegNoError);
    log_.clear();
    // A failing statement is logged with its text.
    Exec("insert into Logins (Name, Password, Missing) values ('ann', 'hunter2', 1)");
    EXPECT_NE(code_, 0);
    EXPECT_EQ(conn_->FetchSQL("select * from Logins where Password='hunter2'", code_, 1, "Logins"), dbegNoError);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(Log().find("hunter2"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Password='****'"), std::string::npos) << Log();
}

TEST_F(TKTSQLDatabaseSQLite, ConstraintAndUnknownObjectsAreNotifiedAfterOneAttempt)
{
    ASSERT_EQ(Exec("insert into Items values('A1','x',1)"), dbegNoError);
    log_.clear();
    EXPECT_EQ(Exec("insert into Items values('A1','y',2)", 3), dbegNotify);
    EXPECT_NE(code_, 0);
    EXPECT_EQ(CountLog("\"SQL.Exception("), 1);
    EXPECT_EQ(Exec("insert into NoSuchTable values(1)", 3), dbegNotify);
    EXPECT_EQ(conn_->FetchSQL("select NoSuchColumn from Items", code_, 3, "Items"), dbegNotify);
    EXPECT_NE(code_, 0);
}

// A second connection holds the database's write lock; the first is busy
// until the test releases it from inside the log handler, after the first
// failed attempt.
TEST_F(TKTSQLDatabaseSQLite, ABusyDatabaseIsRetriedUntilTheLockIsReleased)
{
    TSQLDatabaseConnectionItem* holder = HoldWriteLock();
    ASSERT_NE(holder, nullptr);

    int failures = 0;
    db_.OnLog = [&](const std::string& line) {
        log_.push_back(line);
        if (line.rfind("\"SQL.Exception(", 0) == 0 && line.find("\"Busy\"") != std::string::npos &&
            ++failures == 1) {
            EXPECT_EQ(holder->EndTransaction(true), 1);
        }
    };
    EXPECT_EQ(conn_->ExecSQL("insert into Items values('B1','waited',1)", code_, 3, "Busy"), dbegRetry);
    EXPECT_EQ(code_, 0) << Log();
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(conn_->FetchSQL("select count(*) as N from Items", code_, 0, "Count"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("N").AsInteger(), 2);
}

TEST_F(TKTSQLDatabaseSQLite, WithoutRetriesABusyStatementFailsAtOnce)
{
    TSQLDatabaseConnectionItem* holder = HoldWriteLock();
    ASSERT_NE(holder, nullptr);
    log_.clear();
    EXPECT_EQ(conn_->ExecSQL("insert into Items values('B1','x',1)", code_, 0, "Busy"), dbegRetry);
    EXPECT_NE(code_, 0);
    EXPECT_EQ(CountLog("\"SQL.Exception("), 1);
    EXPECT_EQ(holder->EndTransaction(false), 2);
}

TEST_F(TKTSQLDatabaseSQLite, EndTransactionCommitsOrRollsBack)
{
    conn_->Database.StartTransaction();
    Exec("insert into Items values('C1','kept',1)");
    EXPECT_EQ(conn_->EndTransaction(true), 1);
    conn_->Database.StartTransaction();
    Exec("insert into Items values('C2','dropped',2)");
    EXPECT_EQ(conn_->EndTransaction(false), 2);
    ASSERT_EQ(conn_->FetchSQL("select Ref from Items", code_, 0, "T"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("Ref").AsString(), "C1");
    conn_->Query.Next();
    EXPECT_TRUE(conn_->Query.Eof());
    // No transaction to end: logged, rolled back, no exception.
    EXPECT_EQ(conn_->EndTransaction(true), 2);
}

TEST_F(TKTSQLDatabaseSQLite, HostileTextsAreStoredAndFoundExactly)
{
    int n = 0;
    for (const std::string& text : HostileTexts()) {
        const std::string ref = "R" + std::to_string(++n);
        ASSERT_EQ(Exec("insert into Items values(" + SQLQuoted(ref) + "," + SQLQuoted(text) + ",0)"), dbegNoError)
            << text << "\n" << Log();
        ASSERT_EQ(conn_->FetchSQL("select Ref, Data from Items where Data = " + SQLQuoted(text), code_, 0, "T"),
                  dbegNoError);
        ASSERT_FALSE(conn_->Query.Eof()) << text;
        EXPECT_EQ(conn_->Query.FieldByName("Ref").AsString(), ref);
        EXPECT_EQ(conn_->Query.FieldByName("Data").AsString(), text);
    }
    // A key made to widen the WHERE clause matches nothing.
    ASSERT_EQ(Exec("delete from Items where Ref = " + SQLQuoted("'or'1'='1")), dbegNoError);
    ASSERT_EQ(conn_->FetchSQL("select count(*) as N from Items", code_, 0, "T"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("N").AsInteger(), n);
}

// A select asked again with other values runs its kept statement on
// SQLite and on PostgreSQL: each value finds its own row (a hostile text
// only itself), a failing statement answers nothing and leaves the next one
// working, and after the connection closes and opens again the statement is
// prepared anew.
TEST(TSQLDatabaseConnectionItem, APreparedSelectAnswersEachValueAndSurvivesFailuresAndReconnects)
{
    testing::TPgTestDatabase pg;
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        TTempProgramFolder folder;
        TKTSQLDatabase db;
        std::vector<std::string> log;
        db.OnLog = [&log](const std::string& line) { log.push_back(line); };
        TSQLDatabaseItem* item = db.Databases.AddDatabase("Static Configuration");
        ASSERT_TRUE(!postgres || pg.Valid()) << pg.Error();
        testing::FillSQLiteOrPostgreSQL(*item, postgres, pg, "config.db");
        TSQLDatabaseConnectionItem* conn = item->Connections.AddConnection();
        ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        int32_t code = 0;
        ASSERT_EQ(conn->ExecSQL("create table Items (Ref VARCHAR(9) NOT NULL PRIMARY KEY, Data VARCHAR(255))", code,
                                0, "T"),
                  dbegNoError);
        const std::vector<std::string>& texts = HostileTexts();
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(conn->ExecSQL("insert into Items values(" + SQLQuoted("R" + std::to_string(i)) + "," +
                                        SQLQuoted(texts[i]) + ")",
                                    code, 0, "T"),
                      dbegNoError);
        const std::string select = "select Ref, Data from Items where Data = ? or Ref = ?";
        auto refsOf = [&](const std::string& data, const std::string& ref) {
            std::vector<std::string> refs;
            TDBErrorGroup group = dbegNoError;
            TSQLQuery* q = conn->FetchPrepared(select, {data, ref}, code, 0, "T", group);
            if (q == nullptr) return std::vector<std::string>{"failed"};
            for (; !q->Eof(); q->Next()) refs.push_back(q->FieldByName("Ref").AsString());
            q->Close();
            return refs;
        };
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < texts.size(); ++i)
                EXPECT_EQ(refsOf(texts[i], ""), std::vector<std::string>{"R" + std::to_string(i)}) << texts[i];
            EXPECT_EQ(refsOf("nothing like it", "R1"), std::vector<std::string>{"R1"});
            EXPECT_EQ(refsOf("nothing like it", "'or'1'='1"), std::vector<std::string>{});
            // A statement that fails answers nothing; the kept one still runs.
            // On SQLite only: PostgreSQL's ODBC driver keeps a few hundred
            // bytes of every prepared statement whose run failed, which the
            // leak check of the sanitizer build reports.
            if (!postgres) {
                TDBErrorGroup group = dbegNoError;
                EXPECT_EQ(conn->FetchPrepared("select Missing from Items where Ref = ?", {"R1"}, code, 0, "T", group),
                          nullptr);
                EXPECT_NE(code, 0);
            }
            EXPECT_EQ(refsOf("nothing like it", "R2"), std::vector<std::string>{"R2"});
            // Closed and connected again: the statement is prepared anew.
            ASSERT_TRUE(conn->Disconnect());
            ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        }
        // The success is logged as FetchSQL logs it, values left out.
        EXPECT_NE(std::find(log.begin(), log.end(), "\"T\",\"Fetch\",\"Update Success\",\"" + select + "\""),
                  log.end());
    }
}

// Statements split into their shape and values and run on the kept
// statement of the shape land as their texts would, on SQLite and on
// PostgreSQL: each run its own values (hostile texts, NULLs, negative and
// 64-bit numbers), a failing run (a doubled key) fails alone and the next
// one works, and after a reconnect the shape is prepared anew.
TEST(TSQLDatabaseConnectionItem, APreparedStatementRunsEachValuesAndSurvivesFailuresAndReconnects)
{
    testing::TPgTestDatabase pg;
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        TTempProgramFolder folder;
        TKTSQLDatabase db;
        TSQLDatabaseItem* item = db.Databases.AddDatabase("Logging");
        ASSERT_TRUE(!postgres || pg.Valid()) << pg.Error();
        testing::FillSQLiteOrPostgreSQL(*item, postgres, pg, "logging.db");
        TSQLDatabaseConnectionItem* conn = item->Connections.AddConnection();
        ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        int32_t code = 0;
        ASSERT_EQ(conn->ExecSQL("create table Items (Id INTEGER NOT NULL PRIMARY KEY, Data VARCHAR(255), "
                                "Big BIGINT, Note VARCHAR(20))",
                                code, 0, "T"),
                  dbegNoError);
        auto run = [&](const std::string& sql) {
            TBoundStatement b;
            if (!SplitStatementValues(sql, b)) return std::string("not split");
            TDBErrorGroup group = dbegNoError;
            TSQLQuery* q = conn->ExecPrepared(b.Shape, b.Values, b.Kinds, code, 0, "T", group);
            return q ? std::to_string(q->RowsAffected()) : std::string("failed");
        };
        const std::vector<std::string>& texts = HostileTexts();
        int id = 0;
        for (int round = 0; round < 2; ++round) {
            for (const std::string& text : texts) {
                ++id;
                const std::string note = id % 2 ? "NULL" : SQLQuoted("n" + std::to_string(id));
                EXPECT_EQ(run("insert into Items values(" + std::to_string(id) + "," + SQLQuoted(text) + "," +
                              std::to_string(-4000000000LL * id) + "," + note + ")"),
                          "1")
                    << text;
            }
            // A doubled key fails alone; the kept shape runs on.
            EXPECT_EQ(run("insert into Items values(1,'again',0,NULL)"), "failed");
            EXPECT_EQ(run("update Items set Note = NULL, Big = Big + 1 where Id = " + std::to_string(id)), "1");
            // Closed and connected again: the shapes are prepared anew.
            ASSERT_TRUE(conn->Disconnect());
            ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        }
        for (int i = 1; i <= id; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(conn->FetchSQL("select Data, Big, Note from Items where Id = " + std::to_string(i), code, 0, "T"),
                      dbegNoError);
            ASSERT_FALSE(conn->Query.Eof());
            const bool last = i == id || i == id / 2;
            EXPECT_EQ(conn->Query.FieldByName("Data").AsString(), texts[static_cast<size_t>(i - 1) % texts.size()]);
            EXPECT_EQ(conn->Query.FieldByName("Big").AsLargeInt(), -4000000000LL * i + (last ? 1 : 0));
            if (i % 2 || last)
                EXPECT_TRUE(conn->Query.FieldByName("Note").IsNull());
            else
                EXPECT_EQ(conn->Query.FieldByName("Note").AsString(), "n" + std::to_string(i));
            conn->Query.Close();
        }
    }
}

TEST_F(TKTSQLDatabaseSQLite, ADataSourceIsCreatedAndConnectedThrough)
{
    const std::string ini = (folder_.Path() / "odbc.ini").string();
    const char* old = std::getenv("ODBCINI");
    const std::string saved = old ? old : "";
    setenv("ODBCINI", ini.c_str(), 1);

    TSQLDatabaseItem* viaDsn = db_.Databases.AddDatabase("Dynamic Configuration");
    FillSQLite(*viaDsn, "logging.db");
    viaDsn->DataSourceName = "BrenvoTestLogging";
    TSQLDatabaseConnectionItem* c = viaDsn->Connections.AddConnection();
    log_.clear();
    EXPECT_EQ(c->Connect(), 0) << Log();
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_[0], "\"ODBC DataSource Creation success\",\"BrenvoTestLogging\"");
    int32_t code = 0;
    EXPECT_EQ(c->ExecSQL("create table T (A INTEGER)", code, 0, "T"), dbegNoError);
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[BrenvoTestLogging]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find((folder_.Path() / "logging.db").string()), std::string::npos) << text.str();

    if (old) {
        setenv("ODBCINI", saved.c_str(), 1);
    } else {
        unsetenv("ODBCINI");
    }
}

// The classification rules on records as the drivers report them.
TEST(TSQLDatabaseConnectionItem, ClassifiesByTheFirstRecordThatARuleMatches)
{
    struct Case {
        const char* Driver;
        std::vector<TSQLDiagRecord> Records;
        TDBErrorGroup Group;
        int32_t Code;        // of GetErrorGroup
        int32_t HandleCode;  // of HandleSQLException
    };
    const Case cases[] = {
        {"FreeTDS", {{"HY000", -1102, "busy"}}, dbegRetry, -1102, -1102},
        {"FreeTDS", {{"23000", 2627, "Violation of PRIMARY KEY constraint"}}, dbegNotify, 2627, 2627},
        {"FreeTDS", {{"HY000", 0, "other"}, {"HY000", 11, "General network error"}}, dbegConnlost, 11, 11},
        {"FreeTDS", {{"HY000", 0, "[Microsoft] Communication link failure"}}, dbegConnlost, 0, -1},
        {"FreeTDS", {{"HY000", 4711, "unclassified"}, {"HY000", 12, "second"}}, dbegNoError, 0, 4711},
        {"FreeTDS", {{"HY000", 0, "unclassified"}}, dbegNoError, 0, -1},
        {"SQLite3", {{"HY000", 5, "database is locked"}}, dbegRetry, 5, 5},
        {"SQLite3", {{"HY000", 11, "database disk image is malformed"}}, dbegNoError, 0, 11},
        {"PostgreSQL ANSI", {{"08S01", 35, "server closed the connection unexpectedly"}}, dbegConnlost, 35, 35},
        {"PostgreSQL ANSI", {{"57P01", 7, "terminating connection due to administrator command"}}, dbegConnlost, 7, 7},
        {"PostgreSQL ANSI", {{"40P01", 7, "deadlock detected"}}, dbegRetry, 7, 7},
        {"PostgreSQL ANSI", {{"55P03", 7, "canceling statement due to lock timeout"}}, dbegRetry, 7, 7},
        {"PostgreSQL ANSI", {{"23505", 7, "duplicate key value"}}, dbegNotify, 7, 7},
        {"PostgreSQL ANSI", {{"42P01", 7, "relation does not exist"}}, dbegNotify, 7, 7},
        {"PostgreSQL ANSI", {{"42601", 7, "syntax error"}}, dbegNoError, 0, 7},
        {"PostgreSQL ANSI", {{"HYT00", 0, "timeout expired"}}, dbegRetry, 0, -1},
    };
    for (const auto& c : cases) {
        TKTSQLDatabase db;
        TSQLDatabaseItem* item = db.Databases.AddDatabase("X");
        item->DriverName = c.Driver;
        TSQLDatabaseConnectionItem* conn = item->Connections.AddConnection();
        const ESQLDatabaseError e(c.Records);
        TDBErrorGroup group = dbegFatal;  // left as it was when nothing matches
        EXPECT_EQ(conn->GetErrorGroup(e, group), c.Code) << c.Records[0].Message;
        EXPECT_EQ(group, c.Group == dbegNoError ? dbegFatal : c.Group) << c.Records[0].Message;
        TDBErrorGroup handled = dbegNoError;
        std::vector<std::string> lines;
        db.OnLog = [&](const std::string& l) { lines.push_back(l); };
        EXPECT_EQ(conn->HandleSQLException(e, "Ctx", handled), c.HandleCode) << c.Records[0].Message;
        EXPECT_EQ(handled, c.Group);
        EXPECT_EQ(lines.size(), 1 + c.Records.size());
    }
    // An error that is not a database error: -1, group unchanged.
    TKTSQLDatabase db;
    TSQLDatabaseConnectionItem* conn = db.Databases.AddDatabase("X")->Connections.AddConnection();
    TDBErrorGroup group = dbegNoError;
    EXPECT_EQ(conn->HandleSQLException(std::runtime_error("boom"), "Ctx", group), -1);
    EXPECT_EQ(group, dbegNoError);
}

TEST(TSQLField, ConvertsTheTextOfAColumn)
{
    TKTSQLDatabase db;
    TTempProgramFolder folder;
    TSQLDatabaseItem* item = db.Databases.AddDatabase("X");
    FillSQLite(*item, "f.db");
    TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
    ASSERT_EQ(c->Connect(), 0);
    int32_t code = 0;
    ASSERT_EQ(c->FetchSQL("select '2026-01-05 12:30:15' as D, '1899-12-30 12:00:00' as H, '08:15:00' as T, "
                          "NULL as Z, ' 42 ' as I, 'x1' as Bad",
                          code, 0, "T"),
              dbegNoError);
    const TSQLQuery& q = c->Query;
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", q.FieldByName("D").AsDateTime()), "2026-01-05 12:30:15");
    EXPECT_DOUBLE_EQ(q.FieldByName("H").AsDateTime().Value, 0.5);
    EXPECT_EQ(FormatDateTime("hh:nn:ss", q.FieldByName("T").AsDateTime()), "08:15:00");
    EXPECT_EQ(q.FieldByName("Z").AsInteger(), 0);
    EXPECT_EQ(q.FieldByName("Z").AsDateTime().Value, 0.0);
    EXPECT_EQ(q.FieldByName("I").AsInteger(), 42);
    EXPECT_THROW(q.FieldByName("Bad").AsInteger(), ESQLDatabaseError);
    EXPECT_THROW(q.FieldByName("Bad").AsDateTime(), ESQLDatabaseError);
}

// The reason of a failed connect: every record on one line, the password
// masked wherever the driver repeats it.
TEST(ConnectErrorText, JoinsTheRecordsOnOneLineAndMasksThePassword)
{
    const ESQLDatabaseError twoRecords({
        {"08001", 101, "could not connect to server:\nConnection refused\n\tIs the server running?\n"},
        {"28P01", 0, "password authentication failed (PWD=s3cret;) for s3crets3cret"},
    });
    EXPECT_EQ(ConnectErrorText(twoRecords, "s3cret"),
              "08001: could not connect to server: Connection refused Is the server running?; "
              "28P01: password authentication failed (PWD=****;) for ********");
    // Without a password nothing is masked; an error without records gives
    // its own text.
    EXPECT_NE(ConnectErrorText(twoRecords, "").find("PWD=s3cret;"), std::string::npos);
    EXPECT_EQ(ConnectErrorText(ESQLDatabaseError("not connected\n"), "x"), "not connected");
    EXPECT_EQ(ConnectErrorText(ESQLDatabaseError(std::vector<TSQLDiagRecord>{{"HY000", 0, "aaa"}}), "a"),
              "HY000: ************");
}

// The reason of a failed connect is kept on the connection until the next
// connect succeeds.
TEST_F(TKTSQLDatabaseSQLite, AFailedConnectKeepsItsReasonUntilTheNextSucceeds)
{
    TSQLDatabaseItem* bad = db_.Databases.AddDatabase("Broken");
    FillSQLite(*bad, "no/such/folder/x.db");
    TSQLDatabaseConnectionItem* c = bad->Connections.AddConnection();
    EXPECT_EQ(c->LastConnectError(), "");
    EXPECT_NE(c->Connect(), 0);
    EXPECT_FALSE(c->LastConnectError().empty());
    EXPECT_EQ(c->LastConnectError().find('\n'), std::string::npos) << c->LastConnectError();
    bad->DatabaseName = "x.db";
    EXPECT_EQ(c->Connect(), 0);
    EXPECT_EQ(c->LastConnectError(), "");
}

// Every SQLite session writes ahead and flushes each commit: a reader in the
// middle of its transaction does not hold up a writer of another connection
// (the server and the directory service share the files), and keeps seeing
// the rows as they were when it began.
TEST_F(TKTSQLDatabaseSQLite, SessionsWriteAheadSoAReaderNeverHoldsUpAWriter)
{
    ASSERT_EQ(conn_->FetchSQL("PRAGMA journal_mode", code_, 0, "Mode"), dbegNoError);
    EXPECT_EQ(conn_->Query.Fields(0).AsString(), "wal");
    ASSERT_EQ(conn_->FetchSQL("PRAGMA synchronous", code_, 0, "Sync"), dbegNoError);
    EXPECT_EQ(conn_->Query.Fields(0).AsInteger(), 2);  // FULL
    conn_->Query.Close();
    ASSERT_EQ(Exec("insert into Items values('R1','before',1)"), dbegNoError);

    TSQLDatabaseConnectionItem* reader = item_->Connections.AddConnection();
    ASSERT_EQ(reader->Connect(), 0);
    reader->Database.StartTransaction();
    const auto count = [this](TSQLDatabaseConnectionItem& c) {
        int32_t code = 0;
        EXPECT_EQ(c.FetchSQL("select count(*) as N from Items", code, 0, "Count"), dbegNoError) << Log();
        const int n = c.Query.FieldByName("N").AsInteger();
        c.Query.Close();
        return n;
    };
    EXPECT_EQ(count(*reader), 1);
    // No retries: a writer that had to wait for the reader would fail busy.
    EXPECT_EQ(Exec("insert into Items values('R2','while read',2)", 0), dbegNoError) << Log();
    EXPECT_EQ(code_, 0);
    EXPECT_EQ(count(*reader), 1);
    EXPECT_EQ(reader->EndTransaction(true), 1);
    EXPECT_EQ(count(*reader), 2);
}

// SQLite's memory statistics, counted under one lock of the whole process
// for every allocation of every connection, are off: connections reading on
// several threads at once do not queue on that lock.
TEST_F(TKTSQLDatabaseSQLite, SQLiteKeepsNoMemoryStatisticsThatWouldSerializeConnections)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Exec("insert into Items values('S" + std::to_string(i) + "','row',1)"), dbegNoError) << Log();
    ASSERT_EQ(conn_->FetchSQL("select * from Items", code_, 0, "All"), dbegNoError) << Log();
    conn_->Query.Close();
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

// A process killed (SIGKILL) while it commits row after row loses none of
// the rows whose commit had returned: the history a crashed server wrote
// stays written.
TEST(TKTSQLDatabaseKilledWriter, KeepsEveryCommittedRow)
{
    TTempProgramFolder folder;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own database and connection: nothing of the parent's
        // SQLite state is used after the fork.
        ::close(pipeFds[0]);
        TKTSQLDatabase db;
        TSQLDatabaseItem* item = db.Databases.AddDatabase("History");
        FillSQLite(*item, "history.db");
        TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
        int32_t code = 0;
        if (c->Connect() != 0) ::_exit(2);
        c->ExecSQL("create table History (Seq INTEGER NOT NULL PRIMARY KEY, Data VARCHAR(255))", code, 0, "T");
        if (code != 0) ::_exit(3);
        for (int32_t seq = 1;; ++seq) {
            c->Database.StartTransaction();
            c->ExecSQL("insert into History values(" + std::to_string(seq) + ",'call " + std::to_string(seq) + "')",
                       code, 0, "T");
            if (code != 0 || c->EndTransaction(true) != 1) ::_exit(4);
            if (::write(pipeFds[1], &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq)) ::_exit(5);
        }
    }
    ::close(pipeFds[1]);
    int32_t committed = 0;
    int32_t seq = 0;
    while (committed < 50 && ::read(pipeFds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq))
        committed = seq;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
    // What the pipe still holds was committed too.
    while (::read(pipeFds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq)) committed = seq;
    ::close(pipeFds[0]);
    ASSERT_GE(committed, 50);

    TKTSQLDatabase db;
    TSQLDatabaseItem* item = db.Databases.AddDatabase("History");
    FillSQLite(*item, "history.db");
    TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
    ASSERT_EQ(c->Connect(), 0);
    int32_t code = 0;
    ASSERT_EQ(c->FetchSQL("select count(*) as N, min(Seq) as Low from History where Seq <= " +
                              std::to_string(committed),
                          code, 0, "T"),
              dbegNoError);
    EXPECT_EQ(c->Query.FieldByName("N").AsInteger(), committed);
    EXPECT_EQ(c->Query.FieldByName("Low").AsInteger(), 1);
    c->Query.Close();
}

}  // namespace
}  // namespace common
