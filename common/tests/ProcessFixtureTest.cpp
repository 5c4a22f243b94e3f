#include "common/tests/ProcessFixture.h"

#include <cstdlib>

namespace common::testsupport {
namespace {

class ProcessFixtureTest : public TProcessFixture {};

// The child sees the test's program folder, registry and notification
// socket, none of the test's own BRENVO_ settings, and its exit code and
// standard error reach the test.
TEST_F(ProcessFixtureTest, ChildRunsInTheTestsFolderAndRegistry)
{
    ::setenv("BRENVO_LEAK", "from the test", 1);
    const auto script = folder_.Path() / "child.sh";
    WriteText(script,
              "echo \"home=$BRENVO_HOME\" >&2\n"
              "echo \"registry=$BRENVO_REGISTRY\" >&2\n"
              "echo \"notify=$NOTIFY_SOCKET\" >&2\n"
              "echo \"leak=$BRENVO_LEAK.\" >&2\n"
              "echo \"extra=$EXTRA\" >&2\n"
              "exit 3\n");
    stderrFile_ = (folder_.Path() / "stderr.txt").string();
    extraEnv_.push_back("EXTRA=given");
    ASSERT_EQ(Spawn("/bin/sh", pid_, script.c_str()), 0);
    EXPECT_EQ(WaitForExit(), 3);
    ::unsetenv("BRENVO_LEAK");

    const std::string err = Stderr();
    EXPECT_NE(err.find("home=" + folder_.Path().string() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("registry=" + (folder_.Path() / "registry.reg").string() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("notify=" + notifyPath_ + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("leak=.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("extra=given\n"), std::string::npos) << err;
    EXPECT_TRUE(WaitForStderr("extra=given"));

    EXPECT_NE(ReadText(folder_.Path() / "registry.reg").find("\"Service Port No.\"=dword:" + Hex(port_)),
              std::string::npos);
    EXPECT_NE(port_, 0);
}

}  // namespace
}  // namespace common::testsupport
