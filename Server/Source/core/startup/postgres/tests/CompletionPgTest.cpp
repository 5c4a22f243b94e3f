// Completion codes end to end on PostgreSQL databases (the server that
// scripts/test-services.sh starts on loopback).
#include "Server/Source/core/startup/tests/CompletionScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

TEST(CompletionEndToEndPg, FinalCodesOfAnAnsweredCallReachTheLoggingDatabase)
{
    common::testing::TPgTestDatabase configuration;
    common::testing::TPgTestDatabase logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    TDemoSystem s(
        [&](TICDDatabases& d, const std::string&) {
            common::testing::FillPostgreSQL(*d.StaticDatabase, configuration.Server(), configuration.Name());
            common::testing::FillPostgreSQL(*d.DynamicDatabase, logging.Server(), logging.Name());
        },
        CompletionRows());
    RunCompletion(s);
}

}  // namespace
}  // namespace server::firstcall
