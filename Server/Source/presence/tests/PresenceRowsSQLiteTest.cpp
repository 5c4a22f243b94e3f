/*
 * Runs the contact status row tests of TPresenceRowsTest on SQLite, naming each instance after its
 * database kind.
 */
#include "Server/Source/presence/tests/PresenceRowsTests.h"

namespace server::presencetest {

INSTANTIATE_TEST_SUITE_P(SQLite, TPresenceRowsTest, ::testing::Values(server::testing::TDbKind::SQLite),
                         [](const auto& info) { return std::string(server::testing::KindName(info.param)); });

}  // namespace server::presencetest
