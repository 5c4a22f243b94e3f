/*
 * Runs the shared fetch-configuration tests against PostgreSQL, with the database kind in each
 * test's name.
 */
#include "Server/Source/configadmin/tests/FetchConfigurationTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TFetchConfiguration, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
