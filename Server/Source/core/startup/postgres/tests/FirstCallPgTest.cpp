// The first call end to end on PostgreSQL databases (the server that
// scripts/test-services.sh starts on loopback).
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

// The first call on a demo system whose two databases are fresh ones on the
// server; `destinationAgent` as RunFirstCall.
void RunFirstCallOnPostgreSQL(bool destinationAgent)
{
    common::testing::TPgTestDatabase configuration;
    common::testing::TPgTestDatabase logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    TDemoSystem s([&](TICDDatabases& d, const std::string&) {
        common::testing::FillPostgreSQL(*d.StaticDatabase, configuration.Server(), configuration.Name());
        common::testing::FillPostgreSQL(*d.DynamicDatabase, logging.Server(), logging.Name());
    });
    RunFirstCall(s, destinationAgent);
}

TEST(FirstCallEndToEndPg, GatewayCallIsQueuedOfferedAnsweredClearedAndLogged)
{
    RunFirstCallOnPostgreSQL(false);
}

// The same call with demo2 logged on at 2002: the transfer's link row names
// the destination agent's call.
TEST(FirstCallEndToEndPg, AConsultationTransferToALoggedOnAgentLinksTheDestinationsCall)
{
    RunFirstCallOnPostgreSQL(true);
}

}  // namespace
}  // namespace server::firstcall
