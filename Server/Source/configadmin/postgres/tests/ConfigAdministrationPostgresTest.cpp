#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
// The fixture's header holds its tests: families that extend it are included here once.
#include "Server/Source/configadmin/tests/CommunityAdministrationTests.h"
#include "Server/Source/configadmin/tests/AgentForwardsInForceTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TConfigAdministrationTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// communities, permission groups, access-right checks, service registration
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TCommunityAdministrationTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing

// Message groups, environment properties, notes keywords, speed dials, skill
// templates, external sources (one translation unit: the shared header
// defines its tests).
#include "Server/Source/configadmin/tests/MessageAndSourceHandlersTests.h"

namespace server::testing::messagesources {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TMessageAndSourceHandlersTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing::messagesources
