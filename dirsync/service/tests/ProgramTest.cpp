// The program's switches: INSTALL and UNINSTALL run systemctl with an
// argument list (a stand-in systemctl on the PATH records it), and the
// program refuses to start while a component factory is unbound.
#include "dirsync/service/TLDAPService.h"

#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/tests/FakeComponents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;

// Runs the whole program inside the test process. Each test has its own program folder, a scripted
// systemctl ahead of the PATH, and fake components unless it passes its own factories. The PATH
// belongs to the process, so it is put back after each test.
class ProgramSwitches : public ::testing::Test {
protected:
    void SetUp() override
    {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Records its arguments, one per line; fails for "disable" when told.
        const auto script = folder_.Path() / "systemctl";
        // The script appends, so successive runs collect in one "calls" file in call order. Exit
        // status 3 needs both "disable" as the first argument and a file named "fail" in the
        // folder.
        common::testsupport::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" +
                                                   (folder_.Path() / "calls").string() +
                                                   "\"; done\n[ \"$1\" = disable ] && [ -f \"" +
                                                   (folder_.Path() / "fail").string() + "\" ] && exit 3\nexit 0\n");
        ::chmod(script.c_str(), 0700);
        setenv("PATH", (folder_.Path().string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
    // `args` is taken by value because the program name is put in front and argv points into its
    // strings. No element may be added once the pointers are taken. Run({"INSTALL"}) passes an
    // argument count of 2 and three pointers, the last one null.
    int Run(std::vector<std::string> args, std::optional<TManagerComponentFactories> factories = std::nullopt)
    {
        args.insert(args.begin(), "ulmetra");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return RunUlmetraProgram(static_cast<int>(args.size()), argv.data(),
                                 factories ? *factories : testing::FakeFactories(journal_, script_));
    }

    TTempProgramFolder folder_;
    std::string oldPath_;
    testing::TJournal journal_;
    testing::TFakeScript script_;
};

TEST_F(ProgramSwitches, InstallAndUninstallRunSystemctlWithoutAShell)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"INSTALL"}), 0);
    EXPECT_EQ(Run({"/uninstall", "SILENT"}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Two lines per run show that verb and unit arrive as separate arguments, and that nothing
    // else is passed.
    EXPECT_EQ(ReadFile(folder_.Path() / "calls"), "enable\nulmetra.service\ndisable\nulmetra.service\n");
    // SILENT drops the confirmation line.
    EXPECT_EQ(out, "ulmetra: the service \"Tavik Omniral Vodevorir LDAP Plug-in\" is installed\n");
    // An empty file is enough, as the script only tests that it exists. From here "disable" ends
    // with 3, which the program reports in its text while itself returning 1.
    common::testsupport::WriteFile(folder_.Path() / "fail", "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"UNINSTALL"}), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("systemctl disable ulmetra.service failed (3)"),
              std::string::npos);
}

TEST_F(ProgramSwitches, UnknownSwitchesAndUnboundFactoriesAreRefused)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"--bogus"}), 2);
    TManagerComponentFactories partial = testing::FakeFactories(journal_, script_);
    // Two factories are unbound so that the message has to list both, not just the first one
    // found.
    partial.MSIServer = nullptr;
    partial.Ulmetra = nullptr;
    EXPECT_EQ(Run({}, partial), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("usage:"), std::string::npos);
    EXPECT_NE(err.find("ulmetra: cannot start: no factory bound for: server link, administration server"),
              std::string::npos)
        << err;
    // Nothing was started: no status file.
    EXPECT_EQ(ReadFile(folder_.Path() / "ulmetra.status"), "<missing>");
}

}  // namespace
}  // namespace dirsync
