// The contact reads on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(ContactReadsPostgres, ReadContactsAndTheirRows)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    common::testing::TTempProgramFolder folder;
    testing::TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP, configuration.Server(), configuration.Name(),
                                 logging.Name());
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    testing::RunContactReadCases(db);
}

}  // namespace
}  // namespace dirsync
