/*
 * Runs the shared queue administration, default details and filter item tests against PostgreSQL,
 * one instantiation for each fixture.
 */
#include "Server/Source/configadmin/tests/QueueAdministrationTests.h"

namespace server::testing::queueadmin {

// The lambda turns the parameter into the test name's suffix, which GoogleTest requires to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TQueueAdministrationTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TDefaultDetailsTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TFilterItemsTest, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing::queueadmin
