// Contact update statements written to and read back from PostgreSQL
// databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SynchStatementsPostgres, RowsOnPostgreSQL)
{
    testing::RunOnDemoPostgreSQL(OBRANTIS_DEMO_SETUP, testing::RunStatementRowCases);
}

}  // namespace
}  // namespace dirsync
