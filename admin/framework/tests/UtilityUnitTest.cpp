/*
 * Table-driven checks of the path, version, host name and address helpers. Each helper reports
 * through an error argument besides its result, and the tests check both, with 0 standing for
 * success. The version and host name tests compare against what the running machine and the common
 * library report, so they hold no fixed values.
 */
#include "admin/framework/UtilityUnit.h"

#include "common/platform/VersionInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace admin {
namespace {

TEST(UtilityUnit, PathRoutinesTakeBothSeparators)
{
    // One row drives three routines. A bare file name has no folder (130) but can still be
    // replaced, giving just the new name; a path ending in a separator has a folder but no name,
    // so replacing fails with 110 and an empty result.
    struct Case {
        const char* path;
        const char* folder;
        int32_t folderError;
        const char* name;
        int32_t nameError;
        const char* replaced;  // NewName "izzarderun.log", extension dropped
        const char* kept;      // NewName "run", extension kept
        int32_t replaceError;
    } cases[] = {
        {"C:\\Logs\\izzardelog.log", "C:\\Logs\\", 0, "izzardelog.log", 0, "C:\\Logs\\izzarderun.log", "C:\\Logs\\run.log", 0},
        {"/var/log/izzarde/izzardelog.txt", "/var/log/izzarde/", 0, "izzardelog.txt", 0,
         "/var/log/izzarde/izzarderun.log", "/var/log/izzarde/run.txt", 0},
        {"Log\\sub/name", "Log\\sub/", 0, "name", 0, "Log\\sub/izzarderun.log", "Log\\sub/run", 0},
        {"izzardelog.log", "", 130, "izzardelog.log", 0, "izzarderun.log", "run.log", 0},
        {"/var/log/", "/var/log/", 0, "", 130, "", "", 110},
        {"", "", 130, "", 130, "", "", 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts at a value no row expects, so the first call must write it.
        int32_t error = -1;
        EXPECT_EQ(ExtractFolder(c.path, error), c.folder);
        EXPECT_EQ(error, c.folderError);
        EXPECT_EQ(ExtractFileNameOnly(c.path, error), c.name);
        EXPECT_EQ(error, c.nameError);
        EXPECT_EQ(ReplaceFileName(c.path, "izzarderun.log", false, error), c.replaced);
        EXPECT_EQ(error, c.replaceError);
        // With the extension kept, "run" takes over what the old name had: "izzardelog.txt"
        // becomes "run.txt", and "name", which has none, becomes plain "run".
        EXPECT_EQ(ReplaceFileName(c.path, "run", true, error), c.kept);
        EXPECT_EQ(error, c.replaceError);
    }
}

TEST(UtilityUnit, VersionFolderAndComputerName)
{
    int32_t error = -1;
    const std::string version = GetModuleVersion(error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(version, common::GetVersionInfoValue("FileVersion"));
    EXPECT_FALSE(version.empty());
    const std::string folder = GetServerFilePath(error);
    EXPECT_EQ(error, 0);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The host's own name, cut as any other.
    char host[256] = {};
    // Passing one byte less than the buffer leaves the last zero in place, so the text is
    // terminated even if the name is cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string name = GetLocalComputerName(error);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, std::string(host).substr(0, 15));
}

TEST(UtilityUnit, ComputerNameIsTheHostNameCutToFifteenCharacters)
{
    // The rows sit around the limit: 14 and 15 characters pass unchanged, and the 16 of
    // "sixteen-chars-xy" lose the final y.
    const struct {
        const char* Host;
        const char* Name;
    } cases[] = {
        {"", ""},
        {"pbx", "pbx"},
        {"fourteen-chars", "fourteen-chars"},
        {"fifteen-chars-x", "fifteen-chars-x"},
        {"sixteen-chars-xy", "sixteen-chars-x"},
        {"switchboard-operator-01.example.org", "switchboard-ope"},
    };
    for (const auto& c : cases) EXPECT_EQ(ComputerNameOf(c.Host), c.Name) << c.Host;
}

TEST(UtilityUnit, CheckIPAddressLooksAtTheShapeOnly)
{
    const struct {
        const char* Name;
        bool Result;
    } cases[] = {
        {"10.1.2.3", true}, {"10.1.2", false},    {"10.1.2.3.4", false}, {"a.b.c.d", false},
        {"", false},        {"...", true},        {"  10.1.2.3 ", true}, {"999.1.2.3", true},
        {"10.1.2.3x", false}, {"10. 1.2.3", false},
    };
    for (const auto& c : cases) {
        int32_t error = -1;
        EXPECT_EQ(CheckIPAddress(c.Name, error), c.Result) << c.Name;
        // A rejected address is an ordinary answer, not an error.
        EXPECT_EQ(error, 0);
    }
}

}  // namespace
}  // namespace admin
