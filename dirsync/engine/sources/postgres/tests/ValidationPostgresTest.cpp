// The validation phase's paging on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/tests/ValidationCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync::testing {
namespace {

TEST(ValidationPagingPostgres, PagesOfContactsOnPostgreSQL)
{
    RunOnDemoPostgreSQL(OBRANTIS_DEMO_SETUP, RunValidationPagingCases);
}

}  // namespace
}  // namespace dirsync::testing
