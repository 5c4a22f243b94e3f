#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
// The fixture's header holds its tests: families that extend it are included here once.
#include "Server/Source/configadmin/tests/CommunityAdministrationTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TConfigAdministrationTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// communities, permission groups, access-right checks, service registration
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TCommunityAdministrationTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
