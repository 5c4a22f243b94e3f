// The library's classes registered once for the whole test program, on a
// registry file of its own (registering costs a write of the file).
#include "admin/framework/ComServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace admin::tests {
namespace {

class TRegisteredOnce : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        setenv("BRENVO_REGISTRY", (folder_ + "/registry.reg").c_str(), 1);
        ASSERT_EQ(RegisterServer(), com::S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(UnregisterServer(), com::S_OK);
        unsetenv("BRENVO_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TRegisteredOnce);

}  // namespace
}  // namespace admin::tests
