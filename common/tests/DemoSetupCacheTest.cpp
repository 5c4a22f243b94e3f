// The set-up result kept once and copied into each test's folder: a small
// script stands in for the demo setup, counting its runs.
#include "common/tests/DemoSetupCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using common::testsupport::CopyOfSetup;
using common::testsupport::TSetupInputs;
namespace setupfiles = common::testsupport::setupcache;

class SetupCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "brenvo-setupcopy-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
        // The kept results go to this test's own folder.
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        ::setenv("TMPDIR", root_.c_str(), 1);
        program_ = (root_ / "setup.sh").string();
        // The run is logged before the FAIL check, so failed runs count too. Backslashes are
        // halved twice, by C++ and then by printf: four here end as one in the registry. The
        // script appends to the registry, because what counts as its output is the difference from
        // the text the file held before the run.
        ASSERT_TRUE(setupfiles::WriteAll(program_,
                             "#!/bin/sh\n"
                             "echo run >> \"$RUNS\"\n"
                             "if [ -n \"$FAIL\" ]; then echo 'no database here' >&2; exit 3; fi\n"
                             "echo \"rows for $(cat \"$BRENVO_HOME/password.txt\")\" > \"$BRENVO_HOME/config.db\"\n"
                             "printf '\\n[HKEY_LOCAL_MACHINE\\\\Software\\\\Test]\\n\"Where\"=\"%s/config.db\"\\n"
                             "\"Own\"=\"program\"\\n' \"$BRENVO_HOME\" >> \"$BRENVO_REGISTRY\"\n"));
        ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
        // The log lies outside the folder the script runs in, so it is neither copied with the
        // results nor removed after a failed run.
        inputs_.Environment = {"RUNS=" + (root_ / "runs").string()};
        inputs_.Files = {{"password.txt", "Secret-1"}};
    }
    void TearDown() override
    {
        // An unset TMPDIR is restored as unset, not as an empty value, which is why the old value
        // is optional.
        if (oldTmp_) ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A test folder with a registry of its own.
    fs::path Folder(const std::string& name)
    {
        // "Own" deliberately clashes with a value the script writes, and password.txt is left out
        // so that CopyOfSetup has to write it.
        const fs::path folder = root_ / name;
        fs::create_directories(folder);
        setupfiles::WriteAll(folder / "registry.reg", "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Own\"=\"folder\"\n");
        return folder;
    }
    size_t Runs() const
    {
        const std::string runs = setupfiles::ReadAll(root_ / "runs");
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
    }

    fs::path root_;
    std::optional<std::string> oldTmp_;
    std::string program_;
    TSetupInputs inputs_;
};

TEST_F(SetupCopyTest, RunsOnceAndGivesEachFolderItsOwnCopyWithItsPathsInTheRegistry)
{
    std::string error;
    const fs::path first = Folder("first"), second = Folder("second");
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), inputs_, first, error)) << error;
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), inputs_, second, error)) << error;
    EXPECT_EQ(Runs(), 1u);
    for (const fs::path& folder : {first, second}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(setupfiles::ReadAll(folder / "config.db"), "rows for Secret-1\n");
        EXPECT_EQ(setupfiles::ReadAll(folder / "password.txt"), "Secret-1");
        // The program's values follow the folder's own, which they
        // override as the program's write would; paths name this folder.
        const std::string registry = setupfiles::ReadAll(folder / "registry.reg");
        // "Own" appears twice because the added values come from comparing the kept registry
        // before and after the run, never from this folder's text. The added block opens with a
        // blank line and its key again.
        EXPECT_EQ(registry, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
                            "\"Own\"=\"folder\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Where\"=\"" +
                                (folder / "config.db").string() + "\"\n\"Own\"=\"program\"\n");
    }
    // A copy is the folder's own: a change stays there.
    setupfiles::WriteAll(first / "config.db", "changed");
    const fs::path third = Folder("third");
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), inputs_, third, error)) << error;
    EXPECT_EQ(setupfiles::ReadAll(third / "config.db"), "rows for Secret-1\n");
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(SetupCopyTest, OtherInputsOrARebuiltProgramRunItAgain)
{
    std::string error;
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), inputs_, Folder("a"), error)) << error;
    TSetupInputs other = inputs_;
    // File texts are part of the key, so a new password alone selects another kept result.
    other.Files = {{"password.txt", "Secret-2"}};
    const fs::path b = Folder("b");
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), other, b, error)) << error;
    EXPECT_EQ(setupfiles::ReadAll(b / "config.db"), "rows for Secret-2\n");
    EXPECT_EQ(Runs(), 2u);
    // The same inputs again, from a program file rewritten since.
    struct stat before {};
    ASSERT_EQ(::stat(program_.c_str(), &before), 0);
    const std::string text = setupfiles::ReadAll(program_);
    // The key holds the program's path, size and modification time, and only the time can differ
    // here. A quick rewrite may get the same timestamp, so writing repeats until it moves.
    // Starting from a copy of `before` makes the first pass certain.
    for (struct stat now = before; now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                                   now.st_mtim.tv_sec == before.st_mtim.tv_sec;) {
        ASSERT_TRUE(setupfiles::WriteAll(program_, text));
        ASSERT_EQ(::stat(program_.c_str(), &now), 0);
    }
    ASSERT_TRUE(CopyOfSetup(program_.c_str(), inputs_, Folder("c"), error)) << error;
    EXPECT_EQ(Runs(), 3u);
}

TEST_F(SetupCopyTest, AFailedRunSaysWhyKeepsNothingAndIsRunAgain)
{
    std::string error;
    TSetupInputs failing = inputs_;
    failing.Environment.push_back("FAIL=1");
    const fs::path folder = Folder("failed");
    EXPECT_FALSE(CopyOfSetup(program_.c_str(), failing, folder, error));
    // The script's stderr goes to the same file as its stdout, and that text is read into the
    // error before the working folder is removed.
    EXPECT_NE(error.find("no database here"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder / "config.db"));
    EXPECT_FALSE(CopyOfSetup(program_.c_str(), failing, folder, error));
    // A failed run leaves no entry under its key, so the second call starts the script again.
    EXPECT_EQ(Runs(), 2u);
    // Cleared so that the text checked below can only come from the call with the missing program,
    // which fails before any run.
    error.clear();
    EXPECT_FALSE(CopyOfSetup((root_ / "missing").c_str(), inputs_, folder, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
