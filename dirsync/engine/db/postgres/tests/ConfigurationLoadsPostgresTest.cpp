// The configuration loads on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ConfigurationLoadsPostgres, LoadTheConfigurationTables)
{
    testing::RunOnDemoPostgreSQL(OBRANTIS_DEMO_SETUP, testing::RunConfigurationLoadCases);
}

}  // namespace
}  // namespace dirsync
