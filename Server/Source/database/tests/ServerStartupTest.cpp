// The start-up's registry step against a registry file of its own.
#include "Server/Source/database/ServerStartup.h"
#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace server {
namespace {

// Each test points BRENVO_REGISTRY at a path in its own temporary folder, runs
// WriteRegistryDefaults on it, then checks the result, the collected report lines and the file's
// contents.
class ServerStartupRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = (Folder.Path() / "registry.reg").string();
        setenv("BRENVO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override { unsetenv("BRENVO_REGISTRY"); }

    // Read in binary so the comparison is byte for byte; a file that cannot be opened gives an
    // empty string.
    std::string ReadFile() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    common::testsupport::TTempProgramFolder Folder;
    std::string path_;
    std::vector<std::string> lines_;
    TStartupReport report_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(ServerStartupRegistry, AMalformedFileIsReportedWithItsLineAndLeftAsItIs)
{
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=dword:zz\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // call below.
    std::ofstream(path_, std::ios::binary) << text;

    EXPECT_FALSE(WriteRegistryDefaults(report_));
    ASSERT_EQ(lines_.size(), 1u);
    // rfind from position 0 matches only at the start, making this a prefix test; "zz" stands on
    // the third line, hence ":3:".
    EXPECT_EQ(lines_[0].rfind("Registry: " + path_ + ":3: ", 0), 0u) << lines_[0];
    EXPECT_EQ(ReadFile(), text);
}

TEST_F(ServerStartupRegistry, AMissingFileGetsTheDefaults)
{
    // SetUp only names the path, so no file exists yet.
    EXPECT_TRUE(WriteRegistryDefaults(report_));
    EXPECT_EQ(lines_.size(), 3u);
    EXPECT_NE(ReadFile().find("\"Database\"=\"config.db\""), std::string::npos);
}

}  // namespace
}  // namespace server
