/*
 * Stop signals are turned into readable data on a descriptor that the application loop watches, so
 * a stop request is handled as an ordinary loop event. The handler only asks the service thread to
 * end; the thread's steps still need the loop, which quits when mssStopped is reported. After that
 * the thread is joined and the signal mask put back.
 */
#include "Server/Source/core/RunMainServiceThreadInForeground.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "common/platform/TMessageLoop.h"

namespace server {

std::string ServerStatusLine(uint8_t status)
{
    switch (status) {
    case mssStarting: return "Server status is initialising";
    case mssRunning: return "Server status is active";
    case mssStopping: return "Server status is shutting down";
    case mssStopped: return "Server status is inactive";
    default: return "Server status is unknown";
    }
}

int RunMainServiceThreadInForeground(TMainServiceHooks hooks,
                                     const std::function<void(const std::string& line)>& report)
{
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the service thread is created, because a new thread inherits the mask; an
    // unblocked SIGTERM would end the process instead of reaching the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, &previous) != 0) return 1;
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return 1;
    }
    int result = 0;
    try {
        common::TMessageLoop loop;
        std::atomic<uint8_t> lastStatus{mssNone};
        SetInitialisationReportFlag(true);
        auto onStatus = [&](TICDMainServiceThread&, uint8_t status, int32_t reason) {
            lastStatus = status;
            if (report) {
                std::string line = ServerStatusLine(status);
                if (status == mssStopped) line += " (reason " + std::to_string(reason) + ")";
                report(line);
            }
            if (status == mssStopped) loop.Quit();
        };
        TICDMainServiceThread thread(&loop, true, onStatus, std::move(hooks));
        // Reading until the non-blocking descriptor is empty makes several waiting signals one
        // stop request.
        loop.WatchFd(signalFd, common::ioRead, [&](int fd, unsigned) {
            signalfd_siginfo info{};
            while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            // A stop request: the report is due again, the thread stops.
            SetInitialisationReportFlag(true);
            thread.Terminate();
        });
        loop.Run();
        // Also covers a loop that ended before mssStopped; Terminate only sets a flag, so
        // repeating it does no harm.
        thread.Terminate();
        thread.WaitFor();
    } catch (...) {
        result = 1;
    }
    ::close(signalFd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

}  // namespace server
