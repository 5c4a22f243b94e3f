// The contact reads on SQLite files that the demo setup made.
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ContactReadsSQLite, ReadContactsAndTheirRows)
{
    common::testing::TTempProgramFolder folder;
    testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunContactReadCases(db);
}

}  // namespace
}  // namespace dirsync
