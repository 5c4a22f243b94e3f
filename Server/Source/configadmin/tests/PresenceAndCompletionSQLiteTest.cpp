/*
 * Runs the three parameterised suites of the shared header, for completion codes, call assignment
 * and presence, against SQLite, and ends each test name with the name of the database kind.
 */
#include "Server/Source/configadmin/tests/PresenceAndCompletionTests.h"

namespace server::testing::completion {

INSTANTIATE_TEST_SUITE_P(SQLite, TCompletionCodesTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(SQLite, TAssignmentTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(SQLite, TPresenceTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing::completion
