// The least service shell end to end: the runner program starts the main
// service thread on a registry file with values missing, runs its loop and
// stops on SIGTERM.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "CoreTestSupport.h"
#include "Server/Source/core/RunMainServiceThreadInForeground.h"
#include "common/tests/TiedChild.h"
#include "BrenvoTestPaths.h"

// The child is started with this process's environment, which is how the BRENVO_HOME and
// BRENVO_REGISTRY set by TTempHome reach the runner. The temporary home must therefore exist
// before the child is spawned.
extern char** environ;

namespace server {
namespace {

// Reads lines from the child's output until one equals `until` (or the
// output ends, or 30 s pass); answers every line read.
std::vector<std::string> ReadUntil(int fd, std::string& pending, const std::string& until)
{
    std::vector<std::string> lines;
    // The limit is looked at once per pass, and a pass waits at most 100 ms in poll, so a silent
    // child holds the test for about 120 s. The caller then gets the lines read so far and fails
    // on the last one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        // The caller owns `pending`, so bytes that arrive after the awaited line are kept for the
        // next call. A read of "Server status is active\nServer st" returns at the first line and
        // leaves "Server st" to be completed later.
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (lines.back() == until) return lines;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means that every writing end of the pipe is closed. Text without a final newline
        // stays in `pending` and is not answered as a line.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    return lines;
}

TEST(MainServiceThreadEndToEnd, RunsOnAnIncompleteRegistryAndStopsOnSigterm)
{
    testing::TTempHome home;
    // The driver name is stored as a number and most keys are left out, which provokes the report
    // entries checked at the end.
    home.WriteRegistry("[$ROOT\\Defaults]\n\"CT Driver Name\"=dword:00000001\n\n"
                       "[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" +
                       home.Folder + "run.log\"\n\"Main Process\"=\"YES\"\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    common::testsupport::TChildFiles files;
    // The child writes its standard output into the pipe. The parent closes its own copy of the
    // writing end after the spawn, as otherwise the read would never see the end of the output.
    files.Dup(out[1], STDOUT_FILENO).Close(out[0]);
    char* argv[] = {const_cast<char*>(MAIN_THREAD_RUNNER), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(common::testsupport::SpawnTiedChild(pid, MAIN_THREAD_RUNNER, argv, environ, files), 0);
    ::close(out[1]);

    std::string pending;
    const std::vector<std::string> starting = ReadUntil(out[0], pending, "Server status is active");
    ASSERT_FALSE(starting.empty());
    EXPECT_EQ(starting.front(), "Server status is initialising");
    ASSERT_EQ(starting.back(), "Server status is active");
    ::usleep(200 * 1000);  // a few passes of the loop
    ::kill(pid, SIGTERM);
    const std::vector<std::string> stopping = ReadUntil(out[0], pending, "Server status is inactive (reason 0)");
    // The whole list is compared, so no other line may appear between the active and the inactive
    // status.
    EXPECT_EQ(stopping, (std::vector<std::string>{"Server status is shutting down",
                                                  "Server status is inactive (reason 0)"}));
    int status = 0;
    // Waiting for the exit before reading the files makes sure that the child has finished writing
    // them.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string report = testing::ReadFile(home.Folder + "icdinit.log");
    EXPECT_NE(report.find("  Key               : \\Software\\Quarn Solutions\\Brenvo\\Defaults\\CT Driver Name\r\n"),
              std::string::npos);
    // This whole key is missing, so the entry ends at the key. The next check is for a single
    // value missing under a key that exists.
    EXPECT_NE(report.find("  Key               : \\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults\r\n"),
              std::string::npos);
    EXPECT_NE(report.find("  Key               : \\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging\\"
                          "Presence Management Level\r\n"),
              std::string::npos);
    // The log ran through to the shutdown.
    const std::string trace = testing::ReadFile(home.Folder + "run_0001.log");
    EXPECT_NE(trace.find("\"ShutdownServices\",\"Shutdown\",\"Completed\""), std::string::npos);
}

TEST(MainServiceThreadEndToEnd, StatusLinesNameEachStatus)
{
    EXPECT_EQ(ServerStatusLine(1), "Server status is initialising");
    EXPECT_EQ(ServerStatusLine(2), "Server status is active");
    EXPECT_EQ(ServerStatusLine(3), "Server status is shutting down");
    EXPECT_EQ(ServerStatusLine(4), "Server status is inactive");
}

}  // namespace
}  // namespace server
