// The comparison on SQLite databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SourceComparison, StatementsFromContactsOnSQLite)
{
    common::testing::TTempProgramFolder folder;
    testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunComparisonCases(db);
}

}  // namespace
}  // namespace dirsync
