// The comparison on SQLite databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SourceComparison, StatementsFromContactsOnSQLite)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunComparisonCases);
}

}  // namespace
}  // namespace dirsync
