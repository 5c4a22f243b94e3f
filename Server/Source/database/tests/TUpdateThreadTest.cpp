#include "Server/Source/database/TUpdateThread.h"

#include "Server/Source/database/TConnectionReplayTarget.h"
#include "Server/Source/database/UpdateJournalFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/RunErrorLog.h"
#include "common/SQLText.h"

namespace server {
namespace {

using testing::ReadFile;
using testing::TDatabasesFixture;
using testing::WaitFor;
using testing::WriteFile;

std::string Insert(int txn, int part, const std::string& text = "x")
{
    return "insert into Journal_Test (Txn,Part,Text) values(" + std::to_string(txn) + "," + std::to_string(part) + "," +
           common::SQLQuoted(text) + ")";
}

// A journal file of the transactions given as lists of statements; a
// transaction whose first statement is "-" has no "#C".
std::string JournalText(const std::vector<std::vector<std::string>>& transactions)
{
    std::string text;
    for (const auto& t : transactions) {
        text += "#S\r\n";
        bool open = false;
        for (const std::string& s : t) {
            if (s == "-") open = true;
            else AppendStatementLine(text, s);
        }
        if (!open) text += "#C\r\n";
    }
    return text;
}

class TUpdateThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(f.Exec("create table Journal_Test (Txn integer, Part integer, Text varchar(200))"), 0);
    }

    // A thread that is never started: the test runs its passes.
    std::unique_ptr<TUpdateThread> Thread(bool onePass = false)
    {
        return std::make_unique<TUpdateThread>(*f.Db, onePass, false);
    }

    std::vector<std::string> Applied() { return f.Rows("select Txn, Part, Text from Journal_Test order by rowid"); }

    TDatabasesFixture f;
};

TEST_F(TUpdateThreadTest, ReplaysFilesInNumberOrderAndDeletesThem)
{
    f.StartJournal();  // current file U0000000.db, empty
    WriteFile(f.Updates() / "U10000000.db", JournalText({{Insert(3, 1)}}));
    WriteFile(f.Updates() / "U9999999.db", JournalText({{Insert(2, 1)}, {Insert(2, 2)}}));
    WriteFile(f.Updates() / "U0000005.db", JournalText({{Insert(1, 1), Insert(1, 2)}}));
    auto thread = Thread();
    thread->Pass();
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "1|2|x", "2|1|x", "2|2|x", "3|1|x"}));
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
    EXPECT_EQ(ReadFile(f.Updates() / "Control.db"), "");
    thread->CloseControlFile();
    EXPECT_FALSE(std::filesystem::exists(f.Updates() / "Control.db"));
}

// A stop between the making of the next file and the switch to it leaves
// that file empty beside the last one: the next start replays both, the
// empty one as nothing, and removes them.
TEST_F(TUpdateThreadTest, AnEmptyFileMadeForASwitchThatNeverCameIsReplayedAsNothingAndRemoved)
{
    WriteFile(f.Updates() / "U0000005.db", JournalText({{Insert(1, 1)}, {Insert(1, 2)}}));
    WriteFile(f.Updates() / "U0000006.db", "");
    f.StartJournal();
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000007.db");
    auto thread = Thread();
    thread->Pass();
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "1|2|x"}));
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000007.db"});
    EXPECT_FALSE(f.HasLog("ProcessDatabaseUpdates"));
}

TEST_F(TUpdateThreadTest, AFailingTransactionIsKeptInTheDeadLetterFileAndTheFileStillDeleted)
{
    f.StartJournal();
    WriteFile(f.Updates() / "U0000007.db",
              JournalText({{Insert(1, 1)},
                           {"insert into Missing_Table values(1)", Insert(2, 1)},
                           {Insert(3, 1), "-"},
                           {Insert(4, 1)}}));
    Thread()->Pass();
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "4|1|x"}));
    // The dead-letter file is not a journal file: the replay never takes it.
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
    EXPECT_EQ(ReadFile(f.Updates() / "Dead-U0000007.db"),
              JournalText({{"insert into Missing_Table values(1)", Insert(2, 1)}}));
    EXPECT_EQ(f.Db->DeadLetterCount.load(), 1);
    EXPECT_NE(ReadFile(RunErrorLogPath()).find("Dead-U0000007.db"), std::string::npos);
    EXPECT_TRUE(f.HasLog("PUF.Update(Failed)"));
    EXPECT_TRUE(f.HasLog("PUF.Error(NoToken)"));

    // A key that the database holds already (a history row numbered twice)
    // is kept the same way, never dropped without a trace.
    ASSERT_EQ(f.Exec("create table Keyed_Test (RecordNo integer primary key)"), 0);
    WriteFile(f.Updates() / "U0000008.db", JournalText({{"insert into Keyed_Test values(1)"},
                                                          {"insert into Keyed_Test values(1)", Insert(5, 1)}}));
    Thread()->Pass();
    EXPECT_EQ(ReadFile(f.Updates() / "Dead-U0000008.db"),
              JournalText({{"insert into Keyed_Test values(1)", Insert(5, 1)}}));
    EXPECT_EQ(f.Db->DeadLetterCount.load(), 2);
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
}

// SQLite's "database is locked" while another connection holds the write
// lock: the replay stops, keeps the file and leaves nothing; once the lock
// is gone the next pass applies everything.
TEST_F(TUpdateThreadTest, ALockedDatabaseStopsTheReplayUntilTheLockIsGone)
{
    f.StartJournal();
    WriteFile(f.Updates() / "U0000003.db", JournalText({{Insert(1, 1)}, {Insert(2, 1), Insert(2, 2)}}));
    auto thread = Thread();
    ASSERT_EQ(f.Exec("begin exclusive"), 0);
    thread->Pass();
    EXPECT_EQ(thread->Replayer().LastGroup(), common::dbegRetry);
    EXPECT_EQ(f.JournalFiles(), (std::vector<std::string>{"U0000000.db", "U0000003.db"}));
    ASSERT_EQ(f.Exec("commit"), 0);
    EXPECT_TRUE(f.Db->LogDBConnected.load());
    thread->Pass();
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x", "2|2|x"}));
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
    EXPECT_FALSE(std::filesystem::exists(f.Updates() / "Dead-U0000003.db"));
    EXPECT_EQ(f.Db->DeadLetterCount.load(), 0);
}

TEST_F(TUpdateThreadTest, TheCurrentFileIsReplayedOnlyWhenNothingElseWaitsAndItHoldsATransaction)
{
    f.StartJournal();
    auto thread = Thread();
    thread->Pass();  // current file empty: nothing switched
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000000.db");

    WriteFile(f.Updates() / "UX.db", JournalText({{Insert(1, 1)}}));
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(2, 1)}));
    thread->Pass();  // the waiting file first; the current file stays
    EXPECT_EQ(Applied(), std::vector<std::string>{"1|1|x"});
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000000.db");

    thread->Pass();  // now the current file: switched and replayed
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x"}));
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000001.db");
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000001.db"});
}

// The writer switches by itself after a file's last transaction. When that
// comes between a pass's listing (nothing closed) and the pass's switch of
// the current file, the file it closed is older than the switched one and
// goes first: a row's update in the newer file never lands before its insert.
TEST_F(TUpdateThreadTest, AFileTheWriterClosedJustBeforeTheSwitchIsReplayedBeforeTheSwitchedOne)
{
    f.StartJournal();  // U0000000.db
    for (int part = 0; part <= MaxTransactionsPerFile; ++part)
        ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(1, part)}));
    ASSERT_EQ(f.Db->UpdateWriter.FileName(), "U0000001.db");
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"update Journal_Test set Text = 'updated' where Part = 0"}));
    auto thread = Thread();
    {
        std::scoped_lock lock(*thread->Connection);
        thread->ProcessOutStandingDatabaseUpdates();
    }
    EXPECT_EQ(f.Rows("select count(*) from Journal_Test"),
              std::vector<std::string>{std::to_string(MaxTransactionsPerFile + 1)});
    EXPECT_EQ(f.Rows("select Text from Journal_Test where Part = 0"), std::vector<std::string>{"updated"});
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000002.db"});
}

TEST_F(TUpdateThreadTest, TextsWithLineBreaksAndTokensReachTheDatabaseExactly)
{
    f.StartJournal();
    const std::vector<std::string> texts = {"a\r\n#C\r\n#S\r\nb", "ends in #E\nnext", "#X%0A", "\n", "O'Neil"};
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(static_cast<int>(i), 1, texts[i])}));
    Thread()->Pass();
    const std::vector<std::string> rows = f.Rows("select Text from Journal_Test order by Txn");
    EXPECT_EQ(rows, texts);
}

TEST_F(TUpdateThreadTest, RecoveryResumesAfterTheLastTransactionTheDatabaseHolds)
{
    // The previous run replayed transactions 1 to 3 of U0000004.db (the
    // third had no "#C") and was killed: Control.db holds "CCF", the
    // database holds their rows and the position.
    f.StartJournal();
    const std::string journal = JournalText(
        {{Insert(1, 1)}, {Insert(2, 1)}, {Insert(3, 1), "-"}, {Insert(4, 1)}, {Insert(5, 1), Insert(5, 2)}});
    WriteFile(f.Updates() / "U0000004.db", journal);
    const std::string path = (f.Updates() / "U0000004.db").string();
    WriteFile(f.Updates() / "Control.db", path + "\r\nCCF");
    auto thread = Thread(true);
    ASSERT_EQ(f.Exec(Insert(1, 1)), 0);
    ASSERT_EQ(f.Exec(Insert(2, 1)), 0);
    // (The start-up made the position table.)
    ASSERT_EQ(f.Exec("update Journal_Replay_Position set Journal_File = 'U0000004.db', Transaction_No = 3"), 0);

    thread->RecoveryProcessing((f.Updates() / "Control.db").string());
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x", "4|1|x", "5|1|x", "5|2|x"}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(f.Updates() / "Control.db"), "");
}

TEST_F(TUpdateThreadTest, JournalsSharingALoggingDatabaseKeepTheirOwnPositions)
{
    f.StartJournal();
    common::TSQLDatabaseConnectionItem& c = *f.Db->DynamicConnection.load();
    TConnectionReplayTarget a(c, "host-a:/srv/Updates/"), b(c, "host-b:/srv/Updates/");
    TReplayPosition read;
    ASSERT_TRUE(a.ReadPosition(read).Ok());
    ASSERT_TRUE(b.ReadPosition(read).Ok());
    const TReplayPosition written{"U0000003.db", 12};
    ASSERT_TRUE(a.StartTransaction().Ok());
    ASSERT_TRUE(a.Run({}, &written).Ok());
    ASSERT_TRUE(a.Commit().Ok());
    ASSERT_TRUE(a.ReadPosition(read).Ok());
    EXPECT_EQ(read.FileName, "U0000003.db");
    EXPECT_EQ(read.Transaction, 12);
    ASSERT_TRUE(b.ReadPosition(read).Ok());
    EXPECT_EQ(read.FileName, "");
    EXPECT_EQ(read.Transaction, 0);
}

// A server killed just after sending its commit can see that commit land
// after its successor read the replay position: the successor's group must
// not apply those transactions again. Here the other session commits
// transactions 1 and 2 with their position between this replay's read and
// its first group.
TEST_F(TUpdateThreadTest, AReplayWhosePositionAnotherSessionMovedStopsAndResumesAfterIt)
{
    struct TMovedTarget : TConnectionReplayTarget {
        using TConnectionReplayTarget::TConnectionReplayTarget;
        std::function<void()> BeforeFirstTransaction;
        TReplayResult StartTransaction() override
        {
            if (auto other = std::exchange(BeforeFirstTransaction, nullptr)) other();
            return TConnectionReplayTarget::StartTransaction();
        }
    };
    f.StartJournal();
    WriteFile(f.Updates() / "U0000007.db", JournalText({{Insert(1, 1)}, {Insert(2, 1)}, {Insert(3, 1)}}));
    common::TSQLDatabaseConnectionItem& c = *f.Db->DynamicConnection.load();
    const std::string owner = f.Db->JournalOwner();
    TMovedTarget target(c, owner);
    target.BeforeFirstTransaction = [&] {
        TConnectionReplayTarget other(c, owner);
        TReplayPosition read;
        ASSERT_TRUE(other.ReadPosition(read).Ok());
        const TReplayPosition two{"U0000007.db", 2};
        const std::string first = Insert(1, 1), second = Insert(2, 1);
        ASSERT_TRUE(other.StartTransaction().Ok());
        ASSERT_TRUE(other.Run({&first, &second}, &two).Ok());
        ASSERT_TRUE(other.Commit().Ok());
    };
    TJournalReplayer replayer(target);
    std::vector<std::string> failures;
    replayer.OnFailure = [&](common::TDBErrorGroup g) { failures.push_back(std::to_string(g)); };
    const auto replay = [&] {
        TUpdateJournalReader reader;
        std::string error;
        EXPECT_TRUE(reader.Open((f.Updates() / "U0000007.db").string(), error)) << error;
        return replayer.ReplayFile(reader, "U0000007.db", 0);
    };
    EXPECT_EQ(replay(), TReplayOutcome::ConnectionLost);
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x"}));
    EXPECT_EQ(replay(), TReplayOutcome::Finished);
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x", "3|1|x"}));
    // The connection was never at fault.
    EXPECT_TRUE(failures.empty());
}

TEST_F(TUpdateThreadTest, MarksGoToTheControlFileWithALineBreakAfterEvery90)
{
    f.StartJournal();
    auto thread = Thread();
    WriteFile(f.Updates() / "Control.db", "");
    thread->RecoveryProcessing((f.Updates() / "Control.db").string());
    thread->UpdateControlFile(std::string(89, 'C'));
    thread->UpdateControlFile("FC");
    thread->UpdateControlFile("C");
    EXPECT_EQ(ReadFile(f.Updates() / "Control.db"), std::string(89, 'C') + "F\r\nCC");
}

TEST_F(TUpdateThreadTest, FilesPileUpWhileTheDatabaseIsUnreachableAndAreReplayedInOrderAfterwards)
{
    f.StartJournal();
    f.Db->UpdateWriter.WriteUpdates({Insert(1, 1)});
    auto thread = Thread();
    thread->Pass();
    ASSERT_EQ(Applied(), std::vector<std::string>{"1|1|x"});

    // The database goes away: the connection is closed and the next connect
    // attempt fails (the file cannot be opened).
    common::TSQLDatabaseConnectionItem* c = f.Db->DynamicConnection.load();
    c->Disconnect();
    f.Db->LogDBConnected = false;
    const std::string file = f.Db->DynamicDatabase->DatabaseName;
    f.Db->DynamicDatabase->DatabaseName = "missing/folder/logging.db";
    for (int t = 2; t <= 4; ++t) {
        ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(t, 1)}));
        f.Db->UpdateWriter.Lock();
        f.Db->UpdateWriter.InitialiseWriter(true);
        f.Db->UpdateWriter.Unlock();
        f.Db->NewState(1);
        thread->Pass();
    }
    EXPECT_EQ(f.JournalFiles(), (std::vector<std::string>{"U0000001.db", "U0000002.db", "U0000003.db", "U0000004.db"}));

    f.Db->DynamicDatabase->DatabaseName = file;
    f.Db->NewState(1);
    thread->Pass();
    EXPECT_TRUE(f.Db->LogDBConnected);
    EXPECT_EQ(Applied(), (std::vector<std::string>{"1|1|x", "2|1|x", "3|1|x", "4|1|x"}));
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000004.db"});
}

TEST_F(TUpdateThreadTest, ContinuousModeReplaysWhatManyThreadsJournal)
{
    f.StartJournal();
    f.Db->StaticDatabase->DriverName = "SQLite3";
    f.Db->StaticDatabase->DatabaseName = "config.db";
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) f.Db->UpdateWriter.WriteUpdates({Insert(w * 1000 + i, 1), Insert(w * 1000 + i, 2)});
        });
    for (auto& w : writers) w.join();
    EXPECT_TRUE(WaitFor([&] { return f.Rows("select count(*) from Journal_Test") == std::vector<std::string>{"1200"}; }));
    f.Db->DisconnectDatabases(false);
    EXPECT_EQ(f.Rows("select count(*) from (select distinct Txn, Part from Journal_Test)"),
              std::vector<std::string>{"1200"});
    EXPECT_FALSE(std::filesystem::exists(f.Updates() / "Control.db"));
}

}  // namespace
}  // namespace server
