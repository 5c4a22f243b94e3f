#include "Server/Source/database/TSQLiteInsertFolding.h"

#include <gtest/gtest.h>

#include "Server/Source/database/TConnectionReplayTarget.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"

namespace server {
namespace {

using testing::JournalOf;
using testing::ReadFile;
using testing::TDatabasesFixture;
using testing::WriteFile;

// Every table of the logging database (the replay position's among them),
// each row with its values quoted, so that NULL, '' and 0 stay apart.
std::vector<std::string> Everything(TDatabasesFixture& f)
{
    std::vector<std::string> out;
    for (const std::string& table : f.Rows("select name from sqlite_master where type = 'table' order by name")) {
        std::string select = "select ";
        // The position's owner names the test's own folder.
        const std::vector<std::string> columns =
            f.Rows("select name from pragma_table_info('" + table + "') where name <> 'Journal_Owner'");
        for (size_t i = 0; i < columns.size(); ++i) select += (i ? "||'|'||quote(" : "quote(") + columns[i] + ")";
        out.push_back("table " + table);
        for (const std::string& row : f.Rows(select + " from " + table + " order by rowid")) out.push_back(row);
    }
    return out;
}

struct TReplayed {
    std::vector<std::string> Tables;
    std::string DeadLetters;
    int64_t Folded = 0;
};

// One journal file replayed by a pass of the update thread into a logging
// database made by setUp, its updates folded or not.
TReplayed Replay(const std::vector<std::string>& setUp, const std::vector<std::vector<std::string>>& journal, bool fold)
{
    TDatabasesFixture f;
    f.StartJournal();
    for (const std::string& sql : setUp) EXPECT_EQ(f.Exec(sql), 0) << sql;
    WriteFile(f.Updates() / "U0000005.db", JournalOf(journal));
    TUpdateThread thread(*f.Db, false, false);
    thread.ReplayTarget()->FoldInserts = fold;
    thread.Pass();
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
    TReplayed out;
    out.Folded = thread.ReplayTarget()->FoldedStatements();
    EXPECT_TRUE(thread.ReplayTarget()->OnOwnSession());
    thread.CloseControlFile();
    f.Db->DisconnectDatabases(false);
    out.Tables = Everything(f);
    const std::filesystem::path dead = f.Updates() / "Dead-U0000005.db";
    if (std::filesystem::exists(dead)) out.DeadLetters = ReadFile(dead);
    return out;
}

const std::vector<std::string> Tables = {
    "create table H (RecordNo INTEGER NOT NULL, Call VARCHAR(16), A VARCHAR(20), B INTEGER, C VARCHAR(20), "
    "PRIMARY KEY (RecordNo))",
    "create index IX_H_Call on H (Call)",
    "create table E (RecordNo INTEGER PRIMARY KEY, Call VARCHAR(16), Kind VARCHAR(5), Duration INTEGER, "
    "Must VARCHAR(5) NOT NULL, Tag VARCHAR(10))",
    "create unique index IX_E_Tag on E (Tag)",
    "create table Auto (Seq INTEGER PRIMARY KEY AUTOINCREMENT, Note VARCHAR(10))",
    "create table K (Id INTEGER PRIMARY KEY DESC, V VARCHAR(5))",
    "insert into E values(99,'old','OLD',1,'m',NULL)",
    "insert into H values(50,'c3','old',0,NULL)",
    "create table N (Id INTEGER PRIMARY KEY, Call VARCHAR(16) COLLATE NOCASE, V VARCHAR(5))",
    "create index IX_N_Call on N (Call)",
    "create table D (Id INTEGER PRIMARY KEY, Call VARCHAR(16) DEFAULT 'c9', V VARCHAR(5))",
    "create index IX_D_Call on D (Call)",
};

// The history's own pattern and what is near it: a row's updates by its key
// or by its call's identifier folded into its insert (a header given by two
// columns gains the others, a column set twice keeps the last, an apostrophe
// and NULL stay what they are, every held row of that identifier changes),
// while an update of a column that is NOT NULL or unique, of a row inserted
// before, by an identifier that a row of the table has already, or that a
// held row gives as a number, compares by a collation or could meet a
// column's default, a delete, an insert without its key and a table whose
// key is not the rowid run in their places.
const std::vector<std::vector<std::string>> History = {
    {"insert into H (RecordNo,Call) values(1,'c1')", "update H set A = 'a''1', B = 5 where RecordNo = 1",
     "insert into E values(10,'c1','RING',0,'m',NULL)"},
    {"insert into E values(11,'c1','CONN',0,'m','t11')", "update E set Duration = 100 where RecordNo = 10",
     "update H set C = 'by call' where Call = 'c1'", "update H set B = 6, B = 7 where RecordNo = 1",
     "insert into K values(1,'k')", "update K set V = 'k2' where Id = 1"},
    {"update E set Tag = 't10' where RecordNo = 10", "update E set Duration = NULL, Kind = 'END' where RecordNo = 11",
     "insert into Auto (Note) values('n1')", "update E set Duration = 7 where RecordNo = 99",
     "insert into Auto (Note) values('n2')", "update E set Must = 'x' where RecordNo = 11"},
    {"insert into H values(2,'c2',NULL,NULL,NULL)", "delete from H where RecordNo = 2",
     "insert into H values(2,'c2b','z',1,'w')", "update H set A = NULL where RecordNo = 2",
     "insert into E values(150,'c2','X',0,'m',NULL)", "insert into E (Call,Kind,Must) values('c2','AUTO','m')",
     "update E set Duration = 3 where RecordNo = 151"},
    {"insert into H (RecordNo,Call) values(3,'c3')", "update H set C = 'both' where Call = 'c3'",
     "insert into H (RecordNo,Call) values(4,'c4')", "insert into H (RecordNo,Call) values(5,'c4')",
     "update H set A = 'two', B = 2 where Call = 'c4'", "insert into H values(6,6,NULL,NULL,NULL)",
     "update H set A = 'number' where Call = '6'", "insert into H (RecordNo) values(7)",
     "update H set A = 'none' where Call = 'c7'", "insert into N values(1,'ABC','v')",
     "update N set V = 'w' where Call = 'abc'", "insert into D (Id,V) values(1,'v')",
     "update D set V = 'w' where Call = 'c9'"},
};

TEST(TSQLiteInsertFolding, FoldedUpdatesLeaveEveryTableAsTheStatementsOneByOne)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> SetUp;
        std::vector<std::vector<std::string>> Journal;
        bool Folds;
        bool DeadLetters = false;
    };
    std::vector<std::string> withTrigger = Tables;
    withTrigger.push_back("create table Audit (RecordNo INTEGER, Duration INTEGER)");
    withTrigger.push_back("create trigger E_Audit after update on E begin insert into Audit values(new.RecordNo, "
                          "new.Duration); end");
    const TCase cases[] = {
        {"history", Tables, History, true},
        // A trigger sees each update: nothing is folded.
        {"trigger", withTrigger, History, false},
        // A table made again in the group with its columns in another order:
        // what was known of it before is not used.
        {"table made again",
         {"create table S (Id INTEGER PRIMARY KEY, P VARCHAR(5), Q VARCHAR(5))"},
         {{"insert into S values(1,'p1','q1')", "update S set Q = 'q1b' where Id = 1"},
          {"drop table S", "create table S (Id INTEGER PRIMARY KEY, Q VARCHAR(5), P VARCHAR(5))",
           "insert into S values(2,'q2','p2')", "update S set P = 'p2b' where Id = 2"}},
         true},
        // Each group below fails where it is folded or where it is not, and
        // is applied again one transaction at a time, the failing one kept
        // as a dead letter: a held insert whose key is there already, ...
        {"key there already",
         Tables,
         {{"insert into E values(20,'c','A',0,'m',NULL)", "update E set Duration = 1 where RecordNo = 20"},
          {"insert into E values(99,'dup','A',0,'m',NULL)", "update E set Duration = 2 where RecordNo = 99"},
          {"insert into E values(22,'c','A',0,'m',NULL)", "update E set Duration = 3 where RecordNo = 22"}},
         true, true},
        // ... NULL in a NOT NULL column that an update sets later, ...
        {"NOT NULL set later",
         Tables,
         {{"insert into E values(20,'c','A',0,'m',NULL)", "update E set Duration = 1 where RecordNo = 20"},
          {"insert into E (RecordNo,Call) values(21,'c')", "update E set Must = 'm' where RecordNo = 21"},
          {"insert into E values(22,'c','A',0,'m',NULL)", "update E set Duration = 3 where RecordNo = 22"}},
         true, true},
        // ... a unique column's value taken by another row until a later update.
        {"unique column",
         Tables,
         {{"insert into E values(30,'c','A',0,'m','a')", "insert into E values(31,'c','A',0,'m','b')",
           "update E set Duration = 1 where RecordNo = 30"},
          {"update E set Tag = 'b' where RecordNo = 30", "update E set Tag = 'c' where RecordNo = 31"},
          {"insert into E values(32,'c','A',0,'m',NULL)", "update E set Duration = 3 where RecordNo = 32"}},
         true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TReplayed folded = Replay(c.SetUp, c.Journal, true);
        const TReplayed plain = Replay(c.SetUp, c.Journal, false);
        EXPECT_EQ(folded.Tables, plain.Tables);
        EXPECT_EQ(folded.DeadLetters, plain.DeadLetters);
        EXPECT_EQ(plain.Folded, 0);
        EXPECT_EQ(!plain.DeadLetters.empty(), c.DeadLetters);
        if (c.Folds)
            EXPECT_GT(folded.Folded, 0);
        else
            EXPECT_EQ(folded.Folded, 0);
    }
}

}  // namespace
}  // namespace server
