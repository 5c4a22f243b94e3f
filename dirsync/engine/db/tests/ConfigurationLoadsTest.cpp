// The configuration loads on SQLite files that the demo setup made.
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ConfigurationLoadsSQLite, LoadTheConfigurationTables)
{
    common::testing::TTempProgramFolder folder;
    testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunConfigurationLoadCases(db);
}

}  // namespace
}  // namespace dirsync
