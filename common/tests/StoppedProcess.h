// Holding a child process still (SIGSTOP) for the tests that play a peer
// which stops answering.
#pragma once

#include "common/tests/LoopbackPeer.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace common::testsupport {

// Whether every thread of the process is stopped (or already gone).
inline bool AllThreadsStopped(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return false;
    for (const auto& task : tasks) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        // A thread that ended between the listing and the read has no stat.
        if (stat.empty()) continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return false;
        const char state = stat[close + 2];
        if (state != 'T' && state != 'Z' && state != 'X') return false;
    }
    return true;
}

// Stops the process and waits until all its threads are stopped. kill
// returns before that: one thread takes the signal when it next runs, and
// only then are the others told to stop, so on a busy machine another thread
// could still read a request and answer it.
inline bool StopProcess(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    if (::kill(pid, SIGSTOP) != 0) return false;
    return WaitUntil([pid] { return AllThreadsStopped(pid); }, deadline);
}

}  // namespace common::testsupport
