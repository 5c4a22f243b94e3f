// The server's stop closes the history of open calls and logged-on agents
// (SQLite databases in the demo folder).
#include "Server/Source/core/startup/tests/ShutdownHistoryScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

TEST(ShutdownHistoryEndToEnd, StopClosesTheOpenCallAndTheLoggedOnAgent)
{
    TDemoSystem s(SQLiteFiles);
    RunStopWithCallAndAgent(s, true);
}

TEST(ShutdownHistoryEndToEnd, StopWithDatabaseUpdatesOffJournalsNothing)
{
    TDemoSystem s(SQLiteFiles);
    RunStopWithCallAndAgent(s, false);
}

}  // namespace
}  // namespace server::firstcall
