// A suite that works with the library the front end loads, registered once
// for the suite on a registry file of its own; the program's registry file
// is put back afterwards.
#pragma once

#include "admin/framework/testing/TFrontEnd.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace admin::tests {

class RegisteredLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (const char* before = getenv("BRENVO_REGISTRY")) before_ = before;
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        setenv("BRENVO_REGISTRY", (folder_ + "/registry.reg").c_str(), 1);
        ASSERT_TRUE(Front().Loaded()) << Front().LoadError();
        ASSERT_EQ(Front().RegisterServer(), com::S_OK);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(Front().UnregisterServer(), com::S_OK);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        if (!before_.empty()) setenv("BRENVO_REGISTRY", before_.c_str(), 1);
    }
    static testing::TFrontEnd& Front()
    {
        static testing::TFrontEnd front(IZZARDE_LIBRARY);
        return front;
    }
    static inline std::string before_;
    static inline std::string folder_;
};

}  // namespace admin::tests
