// The update journal against a real PostgreSQL server: connections killed in
// the middle of a replay, the database refusing connections for a while,
// writer processes killed at random moments, lost connections in online
// updates, and the size check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/database/tests/JournalCrashTest.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/SQLText.h"

namespace server {
namespace {

using testing::TDatabasesFixture;
using testing::TDbKind;
using testing::WaitFor;

std::string Insert(int txn, int part)
{
    return "insert into Replay_Test (Txn,Part) values(" + std::to_string(txn) + "," + std::to_string(part) + ")";
}

class JournalPostgresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.Pg && f.Pg->Valid()) << (f.Pg ? f.Pg->Error() : "");
        ASSERT_EQ(f.Exec("create table Replay_Test (Seq bigserial primary key, Txn integer, Part integer)"), 0);
        f.Db->StaticDatabase->DriverName = "SQLite3";
        f.Db->StaticDatabase->DatabaseName = "config.db";
        f.StartJournal();
    }

    // Ends the connections of every other session to the test database.
    void KillOtherSessions()
    {
        f.Exec("select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() and pid <> "
               "pg_backend_pid()");
    }

    // Every transaction 1..n applied exactly once, whole and in order.
    void ExpectEachOnceInOrder(int n, int parts)
    {
        const std::vector<std::string> rows = f.Rows("select Txn, Part from Replay_Test order by Seq");
        ASSERT_EQ(rows.size(), static_cast<size_t>(n * parts));
        size_t i = 0;
        for (int t = 1; t <= n; ++t)
            for (int p = 1; p <= parts; ++p, ++i)
                ASSERT_EQ(rows[i], std::to_string(t) + "|" + std::to_string(p)) << "row " << i;
    }

    std::string Count() { return f.Rows("select count(*) from Replay_Test").at(0); }

    TDatabasesFixture f{TDbKind::PostgreSQL};
};

TEST_F(JournalPostgresTest, ConnectionsKilledInTheMiddleOfAReplayLoseAndRepeatNothing)
{
    // Ten thousand transactions wait in two files, then the replay starts
    // and its connection is killed again and again.
    constexpr int n = 12000;
    for (int t = 1; t <= n; ++t) ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(t, 1), Insert(t, 2)}));
    {
        std::scoped_lock lock(f.Db->UpdateWriter);
        f.Db->UpdateWriter.InitialiseWriter(true);
    }
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    f.Db->UpdateThread->Replayer().MaxGroupTransactions = 100;
    int kills = 0;
    for (; kills < 40 && Count() != std::to_string(2 * n); ++kills) {
        KillOtherSessions();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_GT(kills, 5);
    EXPECT_TRUE(WaitFor([&] { return Count() == std::to_string(2 * n); }, 60000)) << Count();
    f.Db->DisconnectDatabases(false);
    ExpectEachOnceInOrder(n, 2);
    EXPECT_TRUE(f.HasLog("DBConnectionLostDP"));
}

TEST_F(JournalPostgresTest, WhileTheDatabaseRefusesConnectionsTheJournalWaitsAndThenCatchesUp)
{
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    for (int t = 1; t <= 100; ++t) ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(t, 1)}));
    ASSERT_TRUE(WaitFor([&] { return Count() == "100"; }));

    ASSERT_TRUE(f.Pg->Admin("ALTER DATABASE " + f.Pg->Name() + " WITH ALLOW_CONNECTIONS false"));
    f.Pg->Admin("select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + f.Pg->Name() + "'");
    // Journaling goes on while the logging database is away: more than a
    // file's worth.
    for (int t = 101; t <= 10200; ++t) ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(t, 1)}));
    EXPECT_TRUE(WaitFor([&] { return !f.Db->LogDBConnected; }));
    EXPECT_TRUE(WaitFor([&] { return f.HasLog("Connection Attempt Failed"); }));
    EXPECT_GE(f.JournalFiles().size(), 2u);

    ASSERT_TRUE(f.Pg->Admin("ALTER DATABASE " + f.Pg->Name() + " WITH ALLOW_CONNECTIONS true"));
    EXPECT_TRUE(WaitFor([&] { return Count() == "10200"; }, 60000)) << Count();
    EXPECT_TRUE(f.Db->LogDBConnected);
    f.Db->DisconnectDatabases(false);
    ExpectEachOnceInOrder(10200, 1);
}

// Another session locks a table of the logging database while the update
// thread replays into it: the replay waits inside the database, and the
// threads that journal history (the routing thread among them) still write
// on at once; the history arrives once the lock is gone.
TEST_F(JournalPostgresTest, TheJournalTakesHistoryWhileTheReplayWaitsOnALockedTable)
{
    for (int t = 1; t <= 3; ++t) ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({Insert(t, 1), Insert(t, 2)}));
    ASSERT_EQ(f.Exec("begin"), 0);
    ASSERT_EQ(f.Exec("lock table Replay_Test in access exclusive mode"), 0);
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    const auto waiting = [&] {
        const std::vector<std::string> rows = f.Rows("select count(*) from pg_locks where not granted and database = "
                                                               "(select oid from pg_database where datname = current_database())");
        return !rows.empty() && rows[0] != "0";
    };
    ASSERT_TRUE(WaitFor(waiting, 60000)) << "the replay never reached the locked table";
    auto journaled = std::async(std::launch::async, [&] {
        bool ok = true;
        for (int t = 4; t <= 6; ++t) ok = f.Db->UpdateWriter.WriteUpdates({Insert(t, 1), Insert(t, 2)}) && ok;
        return ok;
    });
    const bool wrote = journaled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(wrote) << "the journal waited for the replay";
    EXPECT_TRUE(waiting()) << "the replay did not wait for the lock meanwhile";
    ASSERT_EQ(f.Exec("commit"), 0);
    EXPECT_TRUE(journaled.get());
    EXPECT_TRUE(WaitFor([&] { return Count() == "12"; }, 60000)) << Count();
    f.Db->DisconnectDatabases(false);
    ExpectEachOnceInOrder(6, 2);
}

TEST_F(JournalPostgresTest, ALostConnectionStopsAnOnlineListAndSchedulesTheReconnection)
{
    std::vector<std::pair<int32_t, bool>> statuses;
    f.Db->OnDatabaseStatusEvent = [&](int32_t type, bool connected) { statuses.emplace_back(type, connected); };
    KillOtherSessions();
    TICDDatabaseUpdateList list;
    struct TText : TICDDatabaseUpdateItem {
        explicit TText(std::string s) : sql(std::move(s)) {}
        void BuildSQL(std::string& text) override { text = sql; }
        std::string sql;
    };
    list.AddUpdate(std::make_unique<TText>(Insert(1, 1)));
    list.AddUpdate(std::make_unique<TText>(Insert(1, 2)));
    EXPECT_FALSE(f.Db->OnlineDynamicUpdates(list));
    EXPECT_FALSE(f.Db->DynamicConnection.load()->IsConnected());
    EXPECT_FALSE(f.Db->LogDBConnected);
    EXPECT_EQ(f.Db->OfflineTimerEventList.Count(), 1);
    EXPECT_EQ(statuses, (std::vector<std::pair<int32_t, bool>>{{icddtDynamic, false}}));
    EXPECT_EQ(Count(), "0");
}

TEST_F(JournalPostgresTest, TheSizeCheckMeasuresTheDatabaseAndTheDiskOfALocalServer)
{
    int64_t pages = 0, freeSpace = 0;
    int32_t error = 0;
    f.Db->GetSQLDatabaseSize(f.Db->DynamicConnection.load(), pages, error, freeSpace);
    EXPECT_EQ(error, 0);
    EXPECT_GT(pages, 100);  // a fresh PostgreSQL database is several megabytes
    EXPECT_GT(freeSpace, 0);
}

TEST(JournalCrashPostgres, EachCommittedTransactionReachesPostgreSQLExactlyOnceThroughKills)
{
    testing::TDatabasesFixture f(TDbKind::PostgreSQL);
    ASSERT_TRUE(f.Pg->Valid()) << f.Pg->Error();
    testing::TJournalCrashTest test(f);
    test.Run(20, 202);
    EXPECT_GT(test.Reported(), 100);
}

}  // namespace
}  // namespace server
