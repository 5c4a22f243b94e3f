#include "common/tests/ProcessFixture.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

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

// A file the test rewrites while a program reads it is read whole, old or
// new, never truncated or half-written; it keeps its permissions and no
// temporary file stays behind.
TEST_F(ProcessFixtureTest, RewrittenFileIsNeverSeenHalfWritten)
{
    const auto file = folder_.Path() / "settings.reg";
    const std::string first(256 * 1024, 'a');
    const std::string second(192 * 1024, 'b');
    WriteText(file, first);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = ReadText(file);
            if (seen != first && seen != second) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200 || reads < 50; ++i) WriteText(file, i % 2 ? first : second);
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"notify.sock", "registry.reg", "settings.reg"}));
}

}  // namespace
}  // namespace common::testsupport
