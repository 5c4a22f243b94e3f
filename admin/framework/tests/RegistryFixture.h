// A registry file of each test's own (TempRegistry) for suites whose
// objects are made through the runtime: the classes are registered once for
// the suite, on a file of the suite's own, and the runtime keeps them
// registered while each test works on its fresh file.
#pragma once

#include "admin/framework/ComServer.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace admin::tests {

class RegisteredOnTempRegistry : public TempRegistry {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        SuiteFolder() = tmpl;
        setenv("BRENVO_REGISTRY", (tmpl + "/registry.reg").c_str(), 1);
        ASSERT_EQ(RegisterServer(), com::S_OK);
        unsetenv("BRENVO_REGISTRY");
    }
    static void TearDownTestSuite()
    {
        setenv("BRENVO_REGISTRY", (SuiteFolder() + "/registry.reg").c_str(), 1);
        EXPECT_EQ(UnregisterServer(), com::S_OK);
        unsetenv("BRENVO_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(SuiteFolder(), ec);
    }
    static std::string& SuiteFolder()
    {
        static std::string folder;
        return folder;
    }
};

}  // namespace admin::tests
