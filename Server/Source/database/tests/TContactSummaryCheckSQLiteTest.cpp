/*
 * Runs the TContactSummaryCheck cases on SQLite alone, with the kind's name as the test suffix.
 */
#include "Server/Source/database/tests/ContactSummaryCheckTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(SQLite, TContactSummaryCheck, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
