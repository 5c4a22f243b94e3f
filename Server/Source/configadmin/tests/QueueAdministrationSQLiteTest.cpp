/*
 * Runs the shared queue administration, default details and filter item tests against SQLite: each
 * suite gets TDbKind::SQLite as its one parameter, and KindName turns that kind into the suffix of
 * the test name.
 */
#include "Server/Source/configadmin/tests/QueueAdministrationTests.h"

namespace server::testing::queueadmin {

INSTANTIATE_TEST_SUITE_P(SQLite, TQueueAdministrationTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(SQLite, TDefaultDetailsTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(SQLite, TFilterItemsTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing::queueadmin
