// The validation phase's paging on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/tests/ValidationCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync::testing {
namespace {

TEST(ValidationPagingPostgres, PagesOfContactsOnPostgreSQL)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    common::testing::TTempProgramFolder folder;
    TDemoDatabases demo(folder.Path(), OBRANTIS_DEMO_SETUP, configuration.Server(), configuration.Name(), logging.Name());
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    RunValidationPagingCases(db);
}

}  // namespace
}  // namespace dirsync::testing
