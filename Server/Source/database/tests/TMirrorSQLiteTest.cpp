/*
 * Runs the parameterised TStaticToDynamicMap tests against SQLite, with the database kind's name
 * ending each test name.
 */
#include "Server/Source/database/tests/MirrorTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(SQLite, TStaticToDynamicMap, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
