// The comparison on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SourceComparisonPostgres, StatementsFromContactsOnPostgreSQL)
{
    testing::RunOnDemoPostgreSQL(OBRANTIS_DEMO_SETUP, testing::RunComparisonCases);
}

}  // namespace
}  // namespace dirsync
