// The server's stop closes the history of open calls and logged-on agents
// (PostgreSQL databases on the server scripts/test-services.sh starts).
#include "Server/Source/core/startup/tests/ShutdownHistoryScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

void RunOnPostgreSQL(bool updates)
{
    common::testing::TPgTestDatabase configuration;
    common::testing::TPgTestDatabase logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    TDemoSystem s([&](TICDDatabases& d, const std::string&) {
        common::testing::FillPostgreSQL(*d.StaticDatabase, configuration.Server(), configuration.Name());
        common::testing::FillPostgreSQL(*d.DynamicDatabase, logging.Server(), logging.Name());
    });
    RunStopWithCallAndAgent(s, updates);
}

TEST(ShutdownHistoryEndToEndPg, StopClosesTheOpenCallAndTheLoggedOnAgent)
{
    RunOnPostgreSQL(true);
}

TEST(ShutdownHistoryEndToEndPg, StopWithDatabaseUpdatesOffJournalsNothing)
{
    RunOnPostgreSQL(false);
}

}  // namespace
}  // namespace server::firstcall
