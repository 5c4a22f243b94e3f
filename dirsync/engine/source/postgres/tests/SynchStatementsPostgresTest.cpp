// Contact update statements written to and read back from PostgreSQL
// databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

TEST(SynchStatementsPostgres, RowsOnPostgreSQL)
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
    testing::RunStatementRowCases(db);
}

}  // namespace
}  // namespace dirsync
