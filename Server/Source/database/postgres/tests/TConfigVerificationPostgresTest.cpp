/*
 * Runs the shared TConfigVerification cases against PostgreSQL, naming each instance by its
 * database kind.
 */
#include "Server/Source/database/tests/ConfigVerificationTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TConfigVerification, ::testing::Values(TDbKind::PostgreSQL),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
