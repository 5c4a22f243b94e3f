// The simulator a test starts does not outlive the test's process when a
// sanitizer stops it: it would hold its socket, port and a core until the CI
// job ends.
#include "common/tests/AbortedTester.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "tools/ctisim/tests/TDriverFixture.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace {

TEST(TCtiSimDaemonAbort, TheDaemonEndsWithTheTestProcessThatAborts)
{
    // The daemon's folder in a folder of this test's: the aborted process
    // cannot remove it.
    std::string temp = (std::filesystem::temp_directory_path() / "ctisim-abort.XXXXXX").string();
    ASSERT_NE(::mkdtemp(temp.data()), nullptr);
    const pid_t daemon = common::testsupport::PidLeftByAnAbortedProcess([&]() -> pid_t {
        ::setenv("TMPDIR", temp.c_str(), 1);
        // Left to the abort: its destructor never runs.
        auto* d = new ctisim::TCtiSimDaemon(CTISIMD_PATH, ctisim::test::DeviceFile);
        std::string error;
        return d->Start(error) ? d->Pid() : -1;
    });
    ASSERT_GT(daemon, 0) << "ctisimd did not start";
    EXPECT_TRUE(common::testsupport::EndsSoon(daemon)) << "ctisimd (pid " << daemon << ") outlived the test process";
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
}

}  // namespace
