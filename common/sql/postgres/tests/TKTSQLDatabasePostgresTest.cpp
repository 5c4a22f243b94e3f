/*
 * Runs statements through a connection item against a real PostgreSQL server and checks the error
 * group, the error code, the log lines and the rows that result. The fixture gives each of its
 * tests a connected item and a table Items; statements go through Exec or FetchSQL, and fetched
 * rows are read from the connection's Query. Failures are brought about from outside that
 * connection, by a second connection holding a lock or by an administrative statement that ends
 * its backend. The last test does without the fixture, because its connects are meant to fail.
 */
#include <gtest/gtest.h>

#include "common/SQLText.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/LoopbackPeer.h"

namespace common {
namespace {

using testing::FillPostgreSQL;
using testing::HostileTexts;
using testing::TPgTestDatabase;

// Holds the database, the connection under test and the log lines collected from it. A fatal
// failure in SetUp keeps the test body from running, so the tests can count on a live connection
// and an empty table.
class TKTSQLDatabasePostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pg_.Valid()) << pg_.Error();
        // Set before the first connect, so that a failed connect can show its log lines too.
        db_.OnLog = [this](const std::string& line) { log_.push_back(line); };
        item_ = db_.Databases.AddDatabase("Dynamic Configuration");
        FillPostgreSQL(*item_, pg_.Server(), pg_.Name());
        conn_ = item_->Connections.AddConnection();
        ASSERT_EQ(conn_->Connect(), 0) << Log();
        // The primary key on Ref is what lets a test provoke a duplicate-key error.
        ASSERT_EQ(Exec("create table Items (Ref VARCHAR(9) NOT NULL PRIMARY KEY, Data VARCHAR(255), Seq INTEGER)"),
                  dbegNoError)
            << Log();
    }

    // Returns the error group and leaves the error code in code_, overwriting that of the
    // statement before; a test that needs the code must read it before the next call.
    TDBErrorGroup Exec(const std::string& sql, int retries = 1) { return conn_->ExecSQL(sql, code_, retries, "Test"); }

    std::string Log() const
    {
        std::string out;
        for (const auto& l : log_) out += l + "\n";
        return out;
    }

    // The backend process of a connection, read through that connection.
    int BackendPid(TSQLDatabaseConnectionItem* c)
    {
        // The fetch replaces the text and the rows that the connection's Query held. An ASSERT
        // can't be used here, since it returns without a value and this function has to return
        // one.
        int32_t code = 0;
        EXPECT_EQ(c->FetchSQL("select pg_backend_pid() as Pid", code, 0, "Pid"), dbegNoError);
        return c->Query.FieldByName("Pid").AsInteger();
    }

    // Declared first and so destroyed last, after the connections in db_. The raw pointers below
    // come from db_ and are not freed here.
    TPgTestDatabase pg_;
    TKTSQLDatabase db_;
    TSQLDatabaseItem* item_ = nullptr;
    TSQLDatabaseConnectionItem* conn_ = nullptr;
    std::vector<std::string> log_;
    int32_t code_ = 0;
};

TEST_F(TKTSQLDatabasePostgres, HostileTextsSurviveEvenWhenTheServerDefaultsToBackslashEscapes)
{
    // A server configured the old way must still read backslashes as they
    // are: the session sets standard_conforming_strings itself.
    ASSERT_TRUE(pg_.Admin("ALTER DATABASE " + pg_.Name() + " SET standard_conforming_strings = off"));
    // A setting made with ALTER DATABASE applies only to sessions started later, so the connection
    // has to be opened again to meet it.
    ASSERT_TRUE(conn_->Disconnect());
    ASSERT_EQ(conn_->Connect(), 0) << Log();
    int n = 0;
    for (const std::string& text : HostileTexts()) {
        const std::string ref = "R" + std::to_string(++n);
        ASSERT_EQ(Exec("insert into Items values(" + SQLQuoted(ref) + "," + SQLQuoted(text) + ",0)"), dbegNoError)
            << text << "\n" << Log();
        // The text is used in the condition as well as in the insert, so it has to be read the
        // same way in both places. The byte count would show an escape that was dropped or
        // doubled.
        ASSERT_EQ(conn_->FetchSQL("select Ref, Data, octet_length(Data) as Bytes from Items where Data = " +
                                      SQLQuoted(text),
                                  code_, 0, "T"),
                  dbegNoError)
            << Log();
        ASSERT_FALSE(conn_->Query.Eof()) << text;
        EXPECT_EQ(conn_->Query.FieldByName("Ref").AsString(), ref);
        EXPECT_EQ(conn_->Query.FieldByName("Data").AsString(), text);
        EXPECT_EQ(conn_->Query.FieldByName("Bytes").AsInteger(), static_cast<int>(text.size())) << text;
    }
    // Put between quotes without doubling its own, this text would make the condition Ref =
    // ''or'1'='1', which is true for every row. Quoted properly it matches no Ref, and the count
    // below stays at n.
    ASSERT_EQ(Exec("delete from Items where Ref = " + SQLQuoted("'or'1'='1")), dbegNoError);
    ASSERT_EQ(conn_->FetchSQL("select count(*) as N from Items", code_, 0, "T"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("N").AsInteger(), n);
}

TEST_F(TKTSQLDatabasePostgres, StatementsInTheSystemsOwnStyleRun)
{
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(Exec("insert into ITEMS values('K" + std::to_string(i) + "','d'," + std::to_string(i) + ")"),
                  dbegNoError);
    // PostgreSQL knows neither "top 2" nor names in square brackets, so the statement must be
    // translated on its way to the server.
    ASSERT_EQ(conn_->FetchSQL("select top 2 [Ref], Seq from Items where Seq >= 2 order by Seq", code_, 0, "T"),
              dbegNoError)
        << Log();
    int rows = 0;
    for (; !conn_->Query.Eof(); conn_->Query.Next()) ++rows;
    // Four of the five rows have a Seq of 2 or more; a count of 4 would mean that the limit was
    // lost in translation.
    EXPECT_EQ(rows, 2);
}

TEST_F(TKTSQLDatabasePostgres, ErrorsAreGroupedBySQLState)
{
    ASSERT_EQ(Exec("insert into Items values('A','x',1)"), dbegNoError);
    // Three retries are allowed, yet a duplicate key is reported as dbegNotify. SQLSTATE class 23,
    // integrity constraint violation, is the category looked for in the log.
    EXPECT_EQ(Exec("insert into Items values('A','y',2)", 3), dbegNotify);
    EXPECT_NE(code_, 0);
    EXPECT_NE(Log().find("\"Cat:23\""), std::string::npos) << Log();
    EXPECT_EQ(Exec("update NoSuchTable set A = 1", 3), dbegNotify);
    EXPECT_EQ(conn_->FetchSQL("select NoSuchColumn from Items", code_, 3, "T"), dbegNotify);
    // A statement can fail and still give dbegNoError, with only the code telling of the failure;
    // the group alone is no proof of success.
    EXPECT_EQ(Exec("this is not sql"), dbegNoError);
    EXPECT_NE(code_, 0);
}

TEST_F(TKTSQLDatabasePostgres, ALockTimeOutIsRetriedUntilTheLockIsReleased)
{
    TSQLDatabaseConnectionItem* holder = item_->Connections.AddConnection();
    ASSERT_EQ(holder->Connect(), 0);
    ASSERT_EQ(Exec("insert into Items values('L','x',1)"), dbegNoError);
    // Counted in milliseconds and valid for this session only, so the holder's connection is not
    // affected.
    ASSERT_EQ(Exec("SET lock_timeout TO 200"), dbegNoError);
    // The update below locks the row until this transaction ends, which makes the other
    // connection's update wait and time out.
    holder->Database.StartTransaction();
    int32_t code = 0;
    ASSERT_EQ(holder->ExecSQL("update Items set Seq = 2 where Ref = 'L'", code, 0, "Holder"), dbegNoError);

    int failures = 0;
    // Everything runs on one thread, so the lock has to be released from within the failing call:
    // the first logged exception ends the holder's transaction, and the next attempt finds the row
    // free. The count keeps a later exception from ending it twice.
    db_.OnLog = [&](const std::string& line) {
        log_.push_back(line);
        if (line.rfind("\"SQL.Exception(", 0) == 0 && ++failures == 1) {
            EXPECT_EQ(holder->EndTransaction(true), 1);
        }
    };
    // Success after a retry is reported as dbegRetry with a code of 0, not as dbegNoError.
    EXPECT_EQ(Exec("update Items set Seq = 3 where Ref = 'L'", 3), dbegRetry);
    EXPECT_EQ(code_, 0) << Log();
    EXPECT_EQ(failures, 1);
}

TEST_F(TKTSQLDatabasePostgres, AKilledBackendIsConnectionLossAndTheStatementRunsAgainAfterReconnect)
{
    const int pid = BackendPid(conn_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pg_.Admin("select pg_terminate_backend(" + std::to_string(pid) + ")")) << pg_.Error();

    const std::string statement = "insert into Items values('AFTER','kill',1)";
    // Leaves only the lines of the statement below for the search that follows.
    log_.clear();
    TDBErrorGroup group = Exec(statement, 3);
    // The loss goes back to the caller even with three retries allowed; connecting again is left
    // to the owner.
    EXPECT_EQ(group, dbegConnlost) << Log();
    EXPECT_NE(code_, 0);
    // Every diagnostic record was logged.
    EXPECT_NE(Log().find("\"SQL.SubError[0]\""), std::string::npos) << Log();

    // The owner's reaction: disconnect, connect, run the text that the
    // query still holds again.
    EXPECT_TRUE(conn_->Disconnect());
    ASSERT_EQ(conn_->Connect(), 0) << Log();
    ASSERT_EQ(conn_->Query.SQL, statement);
    EXPECT_EQ(Exec(conn_->Query.SQL), dbegNoError) << Log();
    // Asked only now because BackendPid puts its own text into the Query, which had to keep the
    // failed statement until it was run again.
    EXPECT_NE(BackendPid(conn_), pid);
    ASSERT_EQ(conn_->FetchSQL("select Data from Items where Ref = 'AFTER'", code_, 0, "T"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("Data").AsString(), "kill");
}

TEST_F(TKTSQLDatabasePostgres, AKilledBackendInsideATransactionRollsBackAndReconnects)
{
    const int pid = BackendPid(conn_);
    conn_->Database.StartTransaction();
    ASSERT_EQ(Exec("insert into Items values('T1','x',1)"), dbegNoError);
    ASSERT_TRUE(pg_.Admin("select pg_terminate_backend(" + std::to_string(pid) + ")"));
    EXPECT_EQ(Exec("insert into Items values('T2','x',2)"), dbegConnlost) << Log();
    // The answer is 2 here, against 1 for the holder's transaction in the lock test. The first
    // insert had succeeded, but it goes with the lost session, so the count below is 0.
    EXPECT_EQ(conn_->EndTransaction(true), 2);
    EXPECT_TRUE(conn_->Disconnect());
    ASSERT_EQ(conn_->Connect(), 0);
    ASSERT_EQ(conn_->FetchSQL("select count(*) as N from Items", code_, 0, "T"), dbegNoError);
    EXPECT_EQ(conn_->Query.FieldByName("N").AsInteger(), 0);
}

}  // namespace
}  // namespace common

namespace common {
namespace {

// A failed connect says why, one line per case, with the driver's SQLSTATE
// and message. A wrong password cannot be shown here: the test server trusts
// every login on loopback, so it never asks for one.
TEST(TKTSQLDatabasePostgresConnect, AFailedConnectSaysWhy)
{
    TPgTestDatabase pg;
    ASSERT_TRUE(pg.Valid()) << pg.Error();
    // A port with no listener, so that the connect is refused.
    testing::TPgServer closed{"127.0.0.1", std::to_string(testsupport::FreeLoopbackPort())};
    // Each case departs from working settings in one point: the database, the role or the port.
    const struct {
        const char* Name;
        testing::TPgServer Server;
        std::string Database;
        std::string User;
        std::string Expected;  // in the reason
    } cases[] = {
        {"missing database", pg.Server(), pg.Name() + "_missing", "postgres",
         "database \"" + pg.Name() + "_missing\" does not exist"},
        {"unknown role", pg.Server(), pg.Name(), "brenvo_no_such_role", "role \"brenvo_no_such_role\" does not exist"},
        {"closed port", closed, pg.Name(), "postgres", "Connection refused"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        TKTSQLDatabase db;
        TSQLDatabaseItem* item = db.Databases.AddDatabase("Logging");
        FillPostgreSQL(*item, k.Server, k.Database);
        item->UserName = k.User;
        // Set only so that the check below can show that the reason does not repeat it.
        item->Password = "Pa55word-secret";
        TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
        EXPECT_NE(c->Connect(), 0);
        const std::string reason = c->LastConnectError();
        EXPECT_NE(reason.find(k.Expected), std::string::npos) << reason;
        // "SQLSTATE: message" on one line.
        ASSERT_GE(reason.size(), 7u);
        // An SQLSTATE has five characters, so the colon stands at index 5; the length check before
        // it keeps that index within the text.
        EXPECT_EQ(reason[5], ':') << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        EXPECT_EQ(reason.find("Pa55word-secret"), std::string::npos) << reason;
    }
    // A connect that succeeds clears the reason.
    TKTSQLDatabase db;
    TSQLDatabaseItem* item = db.Databases.AddDatabase("Logging");
    FillPostgreSQL(*item, pg.Server(), pg.Name() + "_missing");
    TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
    EXPECT_NE(c->Connect(), 0);
    EXPECT_FALSE(c->LastConnectError().empty());
    // Changed on the item after the connection was added and had failed once: the next Connect has
    // to pick up the new name.
    item->DatabaseName = pg.Name();
    EXPECT_EQ(c->Connect(), 0) << c->LastConnectError();
    EXPECT_EQ(c->LastConnectError(), "");
}

}  // namespace
}  // namespace common
