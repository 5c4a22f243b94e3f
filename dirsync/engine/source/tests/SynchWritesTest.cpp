// The direct write of a record's statements on SQLite databases that the
// demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchWriteCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SynchWrites, BothDatabasesOnSQLite)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunWriteCases);
}

TEST(SynchWrites, KeysOnSQLite)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunKeyCases);
}

TEST(SynchWrites, QueuedRecordsOnSQLite)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunQueuedWriteCases);
}

TEST(SynchWrites, MarkedContactsReachTheLoggingDatabaseOnSQLite)
{
    // Declared before the databases that live in it, so it is destroyed after them.
    common::testing::TTempProgramFolder folder;
    const testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP);
    // ASSERT_TRUE leaves the test at once, so the marker cases never run against databases that
    // were not made.
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunMarkerCases(db, clock);
}

// No demo database is filled into db here, so both write paths run without a link: the direct one
// fails with code -10, while the statement write answers with Response 1.
TEST(SynchWrites, NoLinkNoStatement)
{
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    testing::TNewContact contact("1");
    // Preset to a value other than the expected one, so the check below proves that the call
    // itself writes dbegNoError.
    common::TDBErrorGroup group = common::dbegRetry;
    int32_t code = 0;
    EXPECT_FALSE(OnlineStaticUpdates(db, contact.List(), group, code));
    EXPECT_EQ(code, -10);
    EXPECT_EQ(group, common::dbegNoError);
    EXPECT_EQ(WriteSynchStatements(db, contact.List()).Response, 1);
}

}  // namespace
}  // namespace dirsync
