#include "common/tests/ProcessFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A port drawn for a server to bind later stays the drawer's until its
// process ends: a test process drawing at the same time is never handed it,
// and once the drawer has ended the number can be drawn again.
TEST(FreeLoopbackPort, ADrawnPortIsKeptFromOtherProcessesUntilTheDrawerEnds)
{
    TPortReservations& reservations = TPortReservations::Instance();
    const uint16_t drawn = FreeLoopbackPort();
    const auto exitCode = [](pid_t child) {
        int status = -1;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(reservations.Take(drawn) == TPortReservations::kTaken ? 0 : 1);
    EXPECT_EQ(exitCode(other), 0) << "another process could take port " << drawn;

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t drawer = ::fork();
    ASSERT_GE(drawer, 0);
    if (drawer == 0) {
        const uint16_t port = FreeLoopbackPort();
        ::_exit(::write(pipeFds[1], &port, sizeof port) == static_cast<ssize_t>(sizeof port) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    uint16_t theirs = 0;
    ASSERT_EQ(::read(pipeFds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    ::close(pipeFds[0]);
    ASSERT_EQ(exitCode(drawer), 0);
    EXPECT_NE(theirs, drawn);
    const int again = reservations.Take(theirs);
    EXPECT_GE(again, 0) << "port " << theirs << " stayed reserved after its drawer ended";
    TPortReservations::Drop(again);
}

}  // namespace
}  // namespace common::testsupport
