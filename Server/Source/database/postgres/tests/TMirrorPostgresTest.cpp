/*
 * Runs the shared TStaticToDynamicMap cases against PostgreSQL, naming each instance by its
 * database kind.
 */
#include "Server/Source/database/tests/MirrorTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TStaticToDynamicMap, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
