#include "common/tests/AbortedTester.h"
#include "common/tests/TiedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace common::testsupport {
namespace {

// A child started on the main thread or on a thread that has ended since
// runs on until the test's process aborts, then ends with it.
TEST(TiedChild, EndsWithTheProcessThatAbortsWhicheverThreadStartedIt)
{
    for (const bool fromShortLivedThread : {false, true}) {
        SCOPED_TRACE(fromShortLivedThread ? "started on a thread that ended" : "started on the main thread");
        const pid_t child = PidLeftByAnAbortedProcess([fromShortLivedThread]() -> pid_t {
            int in[2], out[2];
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
            pid_t pid = -1;
            const auto start = [&] {
                // Answers one line, then waits whatever becomes of its input.
                char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                const_cast<char*>("read -r line; echo \"$line\"; exec sleep 600"), nullptr};
                TChildFiles files;
                files.Dup(in[0], 0).Dup(out[1], 1);
                if (SpawnTiedChild(pid, "/bin/sh", argv, nullptr, files) != 0) pid = -1;
            };
            if (fromShortLivedThread) {
                pid_t tid = 0;
                std::thread([&] {
                    tid = static_cast<pid_t>(::syscall(SYS_gettid));
                    start();
                }).join();
                // Gone from the process's task list: the kernel has sent
                // a death signal tied to that thread by now.
                while (std::filesystem::exists("/proc/self/task/" + std::to_string(tid)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                start();
            }
            ::close(in[0]);
            ::close(out[1]);
            // It still answers.
            char echo[2] = {};
            if (pid <= 0 || ::write(in[1], "x\n", 2) != 2 || ::read(out[0], echo, 2) != 2 || echo[0] != 'x') return -1;
            return pid;
        });
        ASSERT_GT(child, 0) << "the child did not start or did not answer";
        EXPECT_TRUE(EndsSoon(child)) << "pid " << child << " outlived the aborted process";
    }
}

// A process the child detached (as a daemon's second fork does) is out of
// the death signal's reach: once handed over it is killed when the test's
// process ends.
TEST(TiedChild, ADetachedProcessHandedOverEndsWithTheProcessThatAborts)
{
    const pid_t detached = PidLeftByAnAbortedProcess([]() -> pid_t {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>("sleep 600 </dev/null >/dev/null 2>&1 & echo $!"), nullptr};
        TChildFiles files;
        files.Dup(out[1], 1);
        pid_t shell = -1;
        if (SpawnTiedChild(shell, "/bin/sh", argv, nullptr, files) != 0) return -1;
        ::close(out[1]);
        char text[32] = {};
        const ssize_t n = ::read(out[0], text, sizeof text - 1);
        int status = 0;
        ::waitpid(shell, &status, 0);
        const pid_t sleeper = n > 0 ? static_cast<pid_t>(std::atoi(text)) : -1;
        // Its parent has ended: no signal reaches it from here.
        if (sleeper <= 0 || ::kill(sleeper, 0) != 0) return -1;
        KillWithThisProcess(sleeper);
        return sleeper;
    });
    ASSERT_GT(detached, 0) << "no detached process to hand over";
    EXPECT_TRUE(EndsSoon(detached)) << "pid " << detached << " outlived the aborted process";
}

// A daemon of a watched program folder (its pid file "NAME.pid" names a
// process of program NAME) ends with the test's process, started again or
// not; a pid file that names another program's process kills nothing.
TEST(TiedChild, TheDaemonsOfAWatchedFolderEndWithTheProcessThatAborts)
{
    std::string folder = (std::filesystem::temp_directory_path() / "brenvo-tied-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const pid_t daemon = PidLeftByAnAbortedProcess([&folder]() -> pid_t {
        KillDaemonsOfFolderWithThisProcess(folder);
        // Each a detached sleep; "other.pid" is not named after it.
        const std::string script = "sleep 600 </dev/null >/dev/null 2>&1 & echo $! >'" + folder +
                                   "/other.pid'; sleep 600 </dev/null >/dev/null 2>&1 & echo $! >'" + folder +
                                   "/sleep.pid'";
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                        nullptr};
        pid_t shell = -1;
        int status = 0;
        if (SpawnTiedChild(shell, "/bin/sh", argv) != 0 || ::waitpid(shell, &status, 0) != shell) return -1;
        std::ifstream in(folder + "/sleep.pid");
        pid_t pid = -1;
        return in >> pid ? pid : -1;
    });
    pid_t other = -1;
    std::ifstream(folder + "/other.pid") >> other;
    ASSERT_GT(daemon, 0) << "no daemon in the folder";
    ASSERT_GT(other, 0);
    // The guardian reads the files in order: "other.pid" came first.
    EXPECT_TRUE(EndsSoon(daemon)) << "pid " << daemon << " outlived the aborted process";
    EXPECT_TRUE(IsRunning(other)) << "a process its pid file does not name by its program was killed";
    ::kill(other, SIGKILL);
    std::filesystem::remove_all(folder);
}

// A program that cannot start, or whose descriptors cannot be set up, is
// the caller's error, as with posix_spawn.
TEST(TiedChild, AProgramThatCannotStartIsAnError)
{
    char* argv[] = {const_cast<char*>("/nonexistent/program"), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(SpawnTiedChild(pid, "/nonexistent/program", argv), ENOENT);
    EXPECT_EQ(pid, -1);
    TChildFiles files;
    files.Open(1, "/nonexistent/folder/out.txt", O_WRONLY | O_CREAT, 0600);
    char* shell[] = {const_cast<char*>("/bin/true"), nullptr};
    EXPECT_EQ(SpawnTiedChild(pid, "/bin/true", shell, nullptr, files), ENOENT);
    EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace common::testsupport
