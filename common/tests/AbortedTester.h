// A forked process that plays a test program stopped by a sanitizer (its
// abort()), for the tests that check what the programs it started do then.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace common::testsupport {

// Whether the process runs (neither gone nor a zombie its new parent has
// not reaped yet).
inline bool IsRunning(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (text.empty() || close == std::string::npos || close + 2 >= text.size()) return false;
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Whether the process has ended, waiting up to a minute for it.
inline bool EndsSoon(pid_t pid)
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (!IsRunning(pid)) return true;
    return false;
}

// Runs `test` in a forked process that plays the test program: it ends by
// abort() as a sanitizer stops a program, after sending the pid of the
// program it started. Returns that pid (0 when none came) and checks that
// the process did end by the abort.
template <class Test>
pid_t PidLeftByAnAbortedProcess(Test test)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 0;
    const pid_t tester = ::fork();
    if (tester == 0) {
        ::close(report[0]);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const pid_t started = test();
        if (started <= 0 || ::write(report[1], &started, sizeof started) != static_cast<ssize_t>(sizeof started))
            ::_exit(2);
        std::abort();
    }
    ::close(report[1]);
    pid_t started = 0;
    if (::read(report[0], &started, sizeof started) != static_cast<ssize_t>(sizeof started)) started = 0;
    ::close(report[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(tester, &status, 0), tester);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    return started;
}

}  // namespace common::testsupport
