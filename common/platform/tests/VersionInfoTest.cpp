/*
 * Checks the version texts built from named entries that can be read and overwritten at run time.
 * The fixture saves three entries before each test and writes them back afterwards, so one test's
 * values don't reach the next.
 */
#include "common/platform/VersionInfo.h"

#include <gtest/gtest.h>

#include <regex>

using namespace common;

namespace {

// Restores the entries a test changes.
class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* n : {"FileVersion", "ProductVersion", "Comments"}) saved_.emplace_back(n, GetVersionInfoValue(n));
    }
    void TearDown() override
    {
        for (const auto& [n, v] : saved_) SetVersionInfoValue(n, v);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

TEST_F(VersionInfo, CommentsFollowTheVersionOnlyWhenNotBlank)
{
    SetVersionInfoValue("FileVersion", "2.1.0.15");
    SetVersionInfoValue("ProductVersion", "2.1.0");
    const std::pair<const char*, const char*> cases[] = {
        {" ", ""}, {"", ""}, {"SR2", " (SR2)"}, {"  SR2 \t", " (SR2)"}};
    for (const auto& [comments, suffix] : cases) {
        SetVersionInfoValue("Comments", comments);
        EXPECT_EQ(GetFileVersionText(), std::string("2.1.0.15") + suffix) << '"' << comments << '"';
        EXPECT_EQ(GetProductVersionText(), std::string("2.1.0") + suffix) << '"' << comments << '"';
    }
}

TEST_F(VersionInfo, CompiledInValuesAndUnknownEntries)
{
    EXPECT_TRUE(std::regex_match(GetVersionInfoValue("FileVersion"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    // Holds only for the initial values, so it depends on the fixture undoing the differing
    // versions set by the other test.
    EXPECT_EQ(GetVersionInfoValue("ProductVersion"), GetVersionInfoValue("FileVersion"));
    EXPECT_EQ(GetVersionInfoValue("CompanyName"), "Quarn Solutions");
    EXPECT_EQ(GetVersionInfoValue("NoSuchEntry"), "");
    SetVersionInfoValue("FileDescription", "Obrantis");
    EXPECT_EQ(GetVersionInfoValue("FileDescription"), "Obrantis");
}
