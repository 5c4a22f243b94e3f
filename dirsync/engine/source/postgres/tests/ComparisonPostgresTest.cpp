// The comparison on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SourceComparisonPostgres, StatementsFromContactsOnPostgreSQL)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    common::testing::TTempProgramFolder folder;
    testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP, configuration.Server(), configuration.Name(),
                                 logging.Name());
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunComparisonCases(db);
}

}  // namespace
}  // namespace dirsync
