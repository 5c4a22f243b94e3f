#include "Server/Source/database/TConnectionReplayTarget.h"

#include <gtest/gtest.h>

#include "Server/Source/database/TJournalReplayer.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server {
namespace {

using common::testing::TPgTestDatabase;
using common::testing::TTempProgramFolder;
using testing::JournalOf;

// History replayed through the kept statements of its shapes, on SQLite, on
// PostgreSQL prepared through the driver (statements not joined) and on
// PostgreSQL joined as EXECUTEs of shapes prepared on the server: a group
// whose one row fails (a doubled key) is rolled back and applied one
// transaction at a time, the failing transaction alone is dead-lettered and
// every other row lands with its own values and NULLs; a statement whose
// shape the server cannot prepare (a marker of no inferable type) still runs
// as its text (not asked of the driver's prepare, whose failure there leaks
// inside the driver); after a reconnect the next file runs on shapes
// prepared anew.
TEST(TConnectionReplayTarget, ShapedStatementsLandWithTheirValuesAndAFailingRowFallsBackToOneByOne)
{
    struct TMode {
        const char* Name;
        bool Postgres;
        bool Join;
        bool Uninferable;
    };
    for (const TMode mode : {TMode{"SQLite", false, false, true}, TMode{"PostgreSQL prepared by the driver", true, false, false},
                             TMode{"PostgreSQL joined", true, true, true}}) {
        SCOPED_TRACE(mode.Name);
        const bool postgres = mode.Postgres;
        TPgTestDatabase pg;
        TTempProgramFolder folder;
        common::TKTSQLDatabase db;
        common::TSQLDatabaseItem* item = db.Databases.AddDatabase("Logging");
        ASSERT_TRUE(!postgres || pg.Valid()) << pg.Error();
        common::testing::FillSQLiteOrPostgreSQL(*item, postgres, pg, "logging.db");
        common::TSQLDatabaseConnectionItem* conn = item->Connections.AddConnection();
        ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        int32_t code = 0;
        ASSERT_EQ(conn->ExecSQL("create table H (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40), Qty INTEGER, "
                                "Note VARCHAR(40))",
                                code, 0, "T"),
                  common::dbegNoError);
        TConnectionReplayTarget target(*conn, "test");
        target.JoinStatements = mode.Join;
        TJournalReplayer replayer(target);
        std::string marks;
        replayer.OnMarks = [&marks](std::string_view m) { marks += m; };
        std::vector<int32_t> deadLetters;
        replayer.OnDeadLetter = [&](const std::string&, const TJournalTransaction& t, const std::string&) {
            deadLetters.push_back(t.Ordinal);
            return true;
        };
        std::vector<std::string> third{"update H set Qty = 7, Note = NULL where Id = 2", "insert into H values(3,'',0,'n3')"};
        if (mode.Uninferable) third.push_back("update H set Name = 'c' where Id = 3 and 'c' is not null");
        TUpdateJournalReader first;
        first.OpenText(JournalOf({
            {"insert into H values(1,'O''Neil',5,NULL)", "insert into H values(2,'b',-3,'n2')"},
            {"insert into H values(1,'doubled',0,NULL)"},
            third,
        }));
        EXPECT_EQ(replayer.ReplayFile(first, "U0000001.db", 0), TReplayOutcome::Finished);
        // An SQLite file is replayed on the replay's own session.
        EXPECT_EQ(target.OnOwnSession(), !postgres);
        EXPECT_EQ(marks, "CFC");
        EXPECT_EQ(deadLetters, std::vector<int32_t>{2});

        ASSERT_TRUE(conn->Disconnect());
        ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        TUpdateJournalReader second;
        second.OpenText(JournalOf({{"insert into H values(4,'d',40,NULL)", "update H set Qty = 8 where Id = 1"}}));
        EXPECT_EQ(replayer.ReplayFile(second, "U0000002.db", 0), TReplayOutcome::Finished);
        EXPECT_EQ(marks, "CFCC");
        if (mode.Join) {
            // The second file went as EXECUTEs on the new server session.
            ASSERT_EQ(conn->FetchSQL("select count(*) as N from pg_prepared_statements where name like 'replay_shape_%'",
                                     code, 0, "T"),
                      common::dbegNoError);
            EXPECT_EQ(conn->Query.Fields(0).AsInteger(), 2);
            conn->Query.Close();
        }

        ASSERT_EQ(conn->FetchSQL("select Id, Name, Qty, Note from H order by Id", code, 0, "T"), common::dbegNoError);
        std::vector<std::string> rows;
        for (; !conn->Query.Eof(); conn->Query.Next()) {
            const auto& note = conn->Query.FieldByName("Note");
            rows.push_back(conn->Query.FieldByName("Id").AsString() + "|" + conn->Query.FieldByName("Name").AsString() +
                           "|" + conn->Query.FieldByName("Qty").AsString() + "|" +
                           (note.IsNull() ? "NULL" : note.AsString()));
        }
        conn->Query.Close();
        EXPECT_EQ(rows, (std::vector<std::string>{"1|O'Neil|8|NULL", "2|b|7|NULL", mode.Uninferable ? "3|c|0|n3" : "3||0|n3",
                                                  "4|d|40|NULL"}));
    }
}

// On the replay's own SQLite session, where each transaction adds its row
// and counts one more on the row before: a replay stopped between two
// groups (the database locked by another session) resumes after the
// position the database holds; a group that fails half-way (a trigger
// refuses row 5) is rolled back whole, row 4's statements included, and
// applied again one transaction at a time, so that only transaction 5 is
// left (dead-lettered). No row and no increment is lost or doubled, and the
// rows stand in journal order.
TEST(TConnectionReplayTarget, StoppedAndHalfFailedGroupsLoseOrDoubleNoRow)
{
    TTempProgramFolder folder;
    common::TKTSQLDatabase db;
    common::TSQLDatabaseItem* item = db.Databases.AddDatabase("Logging");
    common::testing::FillSQLite(*item, "logging.db");
    common::TSQLDatabaseConnectionItem* conn = item->Connections.AddConnection();
    common::TSQLDatabaseConnectionItem* other = item->Connections.AddConnection();
    ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
    ASSERT_EQ(other->Connect(), 0) << other->LastConnectError();
    int32_t code = 0;
    for (const char* ddl : {"create table H (Id INTEGER NOT NULL PRIMARY KEY, Qty INTEGER)", "create table L (Id INTEGER)",
                            "create trigger Refuse5 before insert on H when new.Id = 5 begin select raise(abort, "
                            "'row 5 refused'); end"})
        ASSERT_EQ(conn->ExecSQL(ddl, code, 0, "T"), common::dbegNoError) << ddl;
    std::vector<std::vector<std::string>> transactions;
    for (int id = 1; id <= 6; ++id)
        transactions.push_back({"insert into H values(" + std::to_string(id) + ",0)",
                                "update H set Qty = Qty + 1 where Id = " + std::to_string(id - 1)});
    const std::string text = JournalOf(transactions);

    TConnectionReplayTarget target(*conn, "test");
    target.Retries = 0;
    target.BusyTimeoutMs = 20;
    TJournalReplayer replayer(target);
    replayer.MaxGroupTransactions = 3;
    std::string marks;
    bool locked = false;
    replayer.OnMarks = [&](std::string_view m) {
        marks += m;
        if (locked) return;
        other->Database.StartTransaction();
        locked = other->ExecSQL("insert into L values(1)", code, 0, "T") == common::dbegNoError && code == 0;
    };
    std::vector<int32_t> deadLetters;
    replayer.OnDeadLetter = [&](const std::string&, const TJournalTransaction& t, const std::string&) {
        deadLetters.push_back(t.Ordinal);
        return true;
    };
    TUpdateJournalReader first;
    first.OpenText(text);
    EXPECT_EQ(replayer.ReplayFile(first, "U0000001.db", 0), TReplayOutcome::ConnectionLost);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(target.OnOwnSession());
    EXPECT_EQ(replayer.LastGroup(), common::dbegRetry);
    EXPECT_EQ(marks, "CCC");
    EXPECT_EQ(other->EndTransaction(false), 2);

    TUpdateJournalReader again;
    again.OpenText(text);
    EXPECT_EQ(replayer.ReplayFile(again, "U0000001.db", 0), TReplayOutcome::Finished);
    EXPECT_EQ(marks, "CCCCFC");
    EXPECT_EQ(deadLetters, std::vector<int32_t>{5});
    ASSERT_EQ(conn->FetchSQL("select Id, Qty from H order by rowid", code, 0, "T"), common::dbegNoError);
    std::vector<std::string> rows;
    for (; !conn->Query.Eof(); conn->Query.Next())
        rows.push_back(conn->Query.FieldByName("Id").AsString() + "|" + conn->Query.FieldByName("Qty").AsString());
    conn->Query.Close();
    EXPECT_EQ(rows, (std::vector<std::string>{"1|1", "2|1", "3|1", "4|0", "6|0"}));
}

}  // namespace
}  // namespace server
