// The library's classes registered once for the whole test program. The
// registration goes to a registry file of its own: the class table is read
// into memory when registering, and every other registry read of the program
// (settings, the PBX's CA file, ...) parses the whole file it reads, so the
// file the tests' settings go to (BRENVO_REGISTRY while the tests run) holds
// no class keys.
#include "admin/items/tests/ItemTestEnvironment.h"

#include "admin/framework/ComServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace admin::tests {
namespace {

std::string g_classesFile;
std::string g_settingsFile;

class TRegisteredOnce : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        g_classesFile = folder_ + "/classes.reg";
        g_settingsFile = folder_ + "/registry.reg";
        setenv("BRENVO_REGISTRY", g_classesFile.c_str(), 1);
        ASSERT_EQ(RegisterServer(), com::S_OK);
        setenv("BRENVO_REGISTRY", g_settingsFile.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("BRENVO_REGISTRY", g_classesFile.c_str(), 1);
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

void RestoreProgramRegistration()
{
    const char* current = getenv("BRENVO_REGISTRY");
    const std::string before = current ? current : "";
    // The front end's class keys out of the file the test registered it in
    // (the same classes: this forgets them for a moment)...
    EXPECT_EQ(UnregisterServer(), com::S_OK);
    // ...and this program's own read back from the environment's file.
    setenv("BRENVO_REGISTRY", g_classesFile.c_str(), 1);
    EXPECT_EQ(RegisterServer(), com::S_OK);
    if (current)
        setenv("BRENVO_REGISTRY", before.c_str(), 1);
    else
        unsetenv("BRENVO_REGISTRY");
}

}  // namespace admin::tests
