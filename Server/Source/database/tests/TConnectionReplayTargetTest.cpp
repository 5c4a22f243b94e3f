#include "Server/Source/database/TConnectionReplayTarget.h"

#include <gtest/gtest.h>

#include "Server/Source/database/TJournalReplayer.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server {
namespace {

using common::testing::TPgTestDatabase;
using common::testing::TTempProgramFolder;

std::string Journal(const std::vector<std::vector<std::string>>& transactions)
{
    std::string text;
    for (const auto& t : transactions) {
        text += "#S\r\n";
        for (const std::string& s : t) AppendStatementLine(text, s);
        text += "#C\r\n";
    }
    return text;
}

// History replayed through the kept statements of its shapes, on SQLite and
// on PostgreSQL (its statements not joined, so that they run prepared too):
// a group whose one row fails (a doubled key) is rolled back and applied one
// transaction at a time, the failing transaction alone is dead-lettered and
// every other row lands with its own values and NULLs; after a reconnect
// the next file runs on shapes prepared anew.
TEST(TConnectionReplayTarget, ShapedStatementsLandWithTheirValuesAndAFailingRowFallsBackToOneByOne)
{
    TPgTestDatabase pg;
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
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
        target.JoinStatements = false;
        TJournalReplayer replayer(target);
        std::string marks;
        replayer.OnMarks = [&marks](std::string_view m) { marks += m; };
        std::vector<int32_t> deadLetters;
        replayer.OnDeadLetter = [&](const std::string&, const TJournalTransaction& t, const std::string&) {
            deadLetters.push_back(t.Ordinal);
            return true;
        };
        TUpdateJournalReader first;
        first.OpenText(Journal({
            {"insert into H values(1,'O''Neil',5,NULL)", "insert into H values(2,'b',-3,'n2')"},
            {"insert into H values(1,'doubled',0,NULL)"},
            {"update H set Qty = 7, Note = NULL where Id = 2", "insert into H values(3,'',0,'n3')"},
        }));
        EXPECT_EQ(replayer.ReplayFile(first, "U0000001.db", 0), TReplayOutcome::Finished);
        EXPECT_EQ(marks, "CFC");
        EXPECT_EQ(deadLetters, std::vector<int32_t>{2});

        ASSERT_TRUE(conn->Disconnect());
        ASSERT_EQ(conn->Connect(), 0) << conn->LastConnectError();
        TUpdateJournalReader second;
        second.OpenText(Journal({{"insert into H values(4,'d',40,NULL)", "update H set Qty = 8 where Id = 1"}}));
        EXPECT_EQ(replayer.ReplayFile(second, "U0000002.db", 0), TReplayOutcome::Finished);
        EXPECT_EQ(marks, "CFCC");

        ASSERT_EQ(conn->FetchSQL("select Id, Name, Qty, Note from H order by Id", code, 0, "T"), common::dbegNoError);
        std::vector<std::string> rows;
        for (; !conn->Query.Eof(); conn->Query.Next()) {
            const auto& note = conn->Query.FieldByName("Note");
            rows.push_back(conn->Query.FieldByName("Id").AsString() + "|" + conn->Query.FieldByName("Name").AsString() +
                           "|" + conn->Query.FieldByName("Qty").AsString() + "|" +
                           (note.IsNull() ? "NULL" : note.AsString()));
        }
        conn->Query.Close();
        EXPECT_EQ(rows, (std::vector<std::string>{"1|O'Neil|8|NULL", "2|b|7|NULL", "3||0|n3", "4|d|40|NULL"}));
    }
}

}  // namespace
}  // namespace server
