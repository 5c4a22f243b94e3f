/*
 * Runs the shared device administration tests on SQLite, with the database kind's name as test
 * name suffix.
 */
#include "Server/Source/configadmin/tests/SystemDeviceAdministrationTests.h"

namespace server::testing {

INSTANTIATE_TEST_SUITE_P(SQLite, TSystemDeviceAdministrationTest, ::testing::Values(TDbKind::SQLite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace server::testing
