// Completion codes end to end on SQLite databases in the demo folder.
#include "Server/Source/core/startup/tests/CompletionScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

TEST(CompletionEndToEnd, FinalCodesOfAnAnsweredCallReachTheLoggingDatabase)
{
    TDemoSystem s(
        [](TICDDatabases& d, const std::string& folder) {
            common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
            common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
        },
        CompletionRows());
    RunCompletion(s);
}

}  // namespace
}  // namespace server::firstcall
