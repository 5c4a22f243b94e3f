// The first call end to end on SQLite databases in the demo folder.
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

// The two databases as SQLite files in the program folder.
void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

TEST(FirstCallEndToEnd, GatewayCallIsQueuedOfferedAnsweredClearedAndLogged)
{
    TDemoSystem s(SQLiteFiles);
    RunFirstCall(s);
}

TEST(FirstCallEndToEnd, ATappedDeviceStreamsItsCallsCTEvents)
{
    TDemoSystem s(SQLiteFiles);
    RunTappedDeviceCall(s);
}

// The same call with demo2 logged on at 2002: the transfer's link row names
// the destination agent's call.
TEST(FirstCallEndToEnd, AConsultationTransferToALoggedOnAgentLinksTheDestinationsCall)
{
    TDemoSystem s(SQLiteFiles);
    RunFirstCall(s, true);
}

}  // namespace
}  // namespace server::firstcall
