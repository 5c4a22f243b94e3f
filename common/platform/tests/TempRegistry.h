// A registry file of its own for each test: a fresh folder under the temp
// directory, with BRENVO_REGISTRY pointing into a sub-folder that does not
// exist yet (the first write creates it).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/etc/brenvo/registry.reg";
        setenv("BRENVO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("BRENVO_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string ReadFile() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void WriteFile(const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    bool FileExists() const { return std::filesystem::exists(path_); }

    std::string dir_;
    std::string path_;
};
