// The direct write of a record's statements on PostgreSQL databases that the
// demo setup made, and the dynamic link lost between the two transactions.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchWriteCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

class SynchWritesPostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configuration.Valid()) << configuration.Error();
        ASSERT_TRUE(logging.Valid()) << logging.Error();
        demo = std::make_unique<testing::TDemoDatabases>(folder.Path(), OBRANTIS_DEMO_SETUP, configuration.Server(),
                                                         configuration.Name(), logging.Name());
        ASSERT_TRUE(demo->Made());
        demo->Fill(db);
    }

    common::testing::TPgTestDatabase configuration, logging;
    common::testing::TTempProgramFolder folder;
    std::unique_ptr<testing::TDemoDatabases> demo;
    common::TFakeClock clock;
    TICDDatabases db{clock, false};
};

TEST_F(SynchWritesPostgres, BothDatabases) { testing::RunWriteCases(db); }

TEST_F(SynchWritesPostgres, Keys) { testing::RunKeyCases(db); }

TEST_F(SynchWritesPostgres, QueuedRecords) { testing::RunQueuedWriteCases(db); }

TEST_F(SynchWritesPostgres, MarkedContactsReachTheLoggingDatabase) { testing::RunMarkerCases(db, clock); }

TEST_F(SynchWritesPostgres, DynamicLinkLostInTheSecondTransaction)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    const auto pid = testing::SelectRows(db, "select pg_backend_pid() as Pid", {"Pid"}, icddtDynamic);
    ASSERT_EQ(pid.size(), 1u);
    ASSERT_TRUE(configuration.Admin("select pg_terminate_backend(" + pid[0][0] + ")")) << configuration.Error();
    const int eventsBefore = db.Events().Count();

    testing::TNewContact contact("1");
    const TSynchWriteResult r = WriteSynchStatements(db, contact.List());
    // Answered as written: the contact is in the configuration database and
    // the pending-writes marker brings it into the logging database when that
    // is back (writing it again would add it twice).
    EXPECT_EQ(r.Response, 0);
    EXPECT_EQ(r.LinkType, 0);
    EXPECT_EQ(testing::ContactRowCounts(db, "WC1", icddtStatic), (std::vector<size_t>{1, 1, 1, 1, 1}));
    EXPECT_FALSE(db.Get_DynamicDBLinkStatus());
    // The reconnect of the dynamic database is queued.
    EXPECT_EQ(db.Events().Count(), eventsBefore + 1);
}

}  // namespace
}  // namespace dirsync
