// The contact reads on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ContactReadsPostgres, ReadContactsAndTheirRows)
{
    testing::RunOnDemoPostgreSQL(OBRANTIS_DEMO_SETUP, testing::RunContactReadCases);
}

}  // namespace
}  // namespace dirsync
