// The configuration loads on SQLite files that the demo setup made.
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ConfigurationLoadsSQLite, LoadTheConfigurationTables)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunConfigurationLoadCases);
}

}  // namespace
}  // namespace dirsync
