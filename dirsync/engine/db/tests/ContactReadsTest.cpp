// The contact reads on SQLite files that the demo setup made.
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ContactReadsSQLite, ReadContactsAndTheirRows)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunContactReadCases);
}

}  // namespace
}  // namespace dirsync
