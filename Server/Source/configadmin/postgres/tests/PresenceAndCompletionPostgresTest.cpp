/*
 * Runs the shared completion code, assignment and presence tests against PostgreSQL by
 * instantiating each fixture with that database kind.
 */
#include "Server/Source/configadmin/tests/PresenceAndCompletionTests.h"

namespace server::testing::completion {

// GoogleTest takes the fixture's unqualified name, so these stand in the fixtures' own namespace.
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TCompletionCodesTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TAssignmentTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TPresenceTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing::completion
