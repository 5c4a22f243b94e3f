// The configuration load on the PostgreSQL server that the test services
// start; fails when it is not there.
#include <chrono>
#include <thread>

#include "Server/Source/database/tests/ConfigLoadCases.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server {

namespace {

class TPostgresTestDatabase : public TTestDatabase {
public:
    std::string Error() const override { return pg_.Valid() ? "" : pg_.Error() + " (no test database)"; }
    void Configure(common::TSQLDatabaseItem& item) override
    {
        common::testing::FillPostgreSQL(item, pg_.Server(), pg_.Name());
    }

private:
    common::testing::TPgTestDatabase pg_;
};

}  // namespace

std::unique_ptr<TTestDatabase> MakeTestDatabase() { return std::make_unique<TPostgresTestDatabase>(); }

namespace {

// A further connection to the test's database as `user`, in `list` (whose
// lines stay out of the load's logs); nullptr when it cannot connect.
common::TSQLDatabaseConnectionItem* FurtherConnection(common::TKTSQLDatabase& list, const std::string& name,
                                                      const common::TSQLDatabaseItem& like,
                                                      const std::string& user = "postgres")
{
    common::TSQLDatabaseItem* item = list.Databases.AddDatabase(name);
    item->DriverName = like.DriverName;
    item->ServerName = like.ServerName;
    item->DatabaseName = like.DatabaseName;
    item->UserName = user;
    common::TSQLDatabaseConnectionItem* c = item->Connections.AddConnection();
    return c->Connect() == 0 ? c : nullptr;
}

size_t DirectoryEntries(TExtensionDirectory& directory)
{
    size_t n = 0;
    directory.Lock();
    directory.ForEachEntry([&n](const TExtensionDirectoryNode&) { ++n; });
    directory.Unlock();
    return n;
}

}  // namespace

// While Contact_Items is locked the directory's select waits; the load still
// reaches the step before the directory's, so the select runs on another
// connection, ahead of its step, while the steps before it run.
TEST_F(TICDConfigurationLoadTest, TheDirectoryIsReadOnAnotherConnectionWhileTheStepsBeforeItRun)
{
    testing::FillConfiguration(*conn_);
    common::TKTSQLDatabase side;
    common::TSQLDatabaseConnectionItem* locker = FurtherConnection(side, "Locker", conn_->DatabaseItem());
    common::TSQLDatabaseConnectionItem* watcher = FurtherConnection(side, "Watcher", conn_->DatabaseItem());
    ASSERT_NE(locker, nullptr);
    ASSERT_NE(watcher, nullptr);
    locker->Database.StartTransaction();
    int32_t code = 0;
    locker->ExecSQL("LOCK TABLE Contact_Items IN ACCESS EXCLUSIVE MODE", code, 0, "Lock");
    ASSERT_EQ(code, 0);

    bool waitingSeen = false;
    sql_.OnLog = [&](const std::string& line) {
        sqlLog_.push_back(line);
        if (line.rfind("\"Directory_Depts\",\"Fetch\"", 0) != 0) return;
        // At the step before the directory's: a session of this database
        // waits for the lock with the directory's select (up to 30 s).
        for (int i = 0; i < 600 && !waitingSeen; ++i) {
            int32_t c = 0;
            watcher->FetchSQL("select count(*) as N from pg_stat_activity where datname = current_database() and "
                              "wait_event_type = 'Lock' and query like 'SELECT H.Contact_Unique_Ref%'",
                              c, 0, "Watch");
            waitingSeen = c == 0 && !watcher->Query.Eof() && watcher->Query.FieldByName("N").AsInteger() == 1;
            watcher->Query.Close();
            if (!waitingSeen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        locker->EndTransaction(false);
    };
    ASSERT_EQ(Load(), 0);
    EXPECT_TRUE(waitingSeen);
    EXPECT_TRUE(failedTables_.empty()) << failedTables_.front();
    EXPECT_NE(cfg_->ExtensionDirectory->FindByContact("CON000001", true), nullptr);
}

// A server that refuses the second connection: the directory is read at its
// step on the load's connection, with the same lines and the same entries.
TEST_F(TICDConfigurationLoadTest, RefusedASecondConnectionTheDirectoryIsReadAtItsStepAlike)
{
    testing::FillConfiguration(*conn_);
    bothLogs_.clear();
    ASSERT_EQ(Load(), 0);
    const std::vector<std::string> readAhead = bothLogs_;
    const size_t entries = DirectoryEntries(*cfg_->ExtensionDirectory);
    ASSERT_GT(entries, 0u);

    // A role that may hold one connection only (roles are the server's: the
    // name carries the test database's).
    const std::string role = "brenvo_one_" + conn_->DatabaseItem().DatabaseName;
    testing::Execute(*conn_, "CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 1");
    testing::Execute(*conn_, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
    common::TKTSQLDatabase side;
    common::TSQLDatabaseConnectionItem* limited = FurtherConnection(side, "Limited", conn_->DatabaseItem(), role);
    ASSERT_NE(limited, nullptr);
    side.OnLog = sql_.OnLog;

    bothLogs_.clear();
    failedTables_.clear();
    load_.StaticConnection = limited;
    ASSERT_EQ(Load(), 0);
    EXPECT_TRUE(failedTables_.empty()) << failedTables_.front();
    EXPECT_EQ(bothLogs_, readAhead);
    EXPECT_EQ(DirectoryEntries(*cfg_->ExtensionDirectory), entries);

    side.OnLog = nullptr;
    ASSERT_TRUE(limited->Disconnect());
    testing::Execute(*conn_, "DROP OWNED BY " + role);
    testing::Execute(*conn_, "DROP ROLE " + role);
}

}  // namespace server
