/*
 * Gives a service its control signals, status and pid files, systemd notices and daemon step.
 * Signals are first blocked, then read from a descriptor and translated to control codes. Status
 * text is only built here; writing it is left to the caller, for which ReplaceFile is at hand.
 */
#include "common/platform/ServiceControl.h"

#include "common/platform/ProgramFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace common {

namespace {

const char* StateName(int32_t state)
{
    switch (state) {
    case svcStopped: return "stopped";
    case svcStartPending: return "starting";
    case svcStopPending: return "stopping";
    case svcRunning: return "running";
    default: return "unknown";
    }
}

// One set for both blocking and reading: a signal that is read but not blocked would still take
// its normal action, which for SIGTERM ends the process.
sigset_t ControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

}  // namespace

void BlockControlSignals()
{
    const sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int OpenControlSignalFd()
{
    const sigset_t set = ControlSignals();
    return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int32_t ControlCodeOfSignal(int Signal)
{
    if (Signal == SIGTERM) return kControlStop;
    if (Signal == SIGINT) return kControlShutdown;
    // SIGRTMIN is a run-time value in glibc, hence no switch. SIGRTMIN+2 gives 128 + 2 = 130.
    if (Signal >= SIGRTMIN && Signal <= SIGRTMAX) return kControlUser + (Signal - SIGRTMIN);
    return 0;
}

std::string ServiceStatusText(const TServiceStatus& Status, long Pid)
{
    return "State=" + std::to_string(Status.CurrentState) + "\nStateName=" + StateName(Status.CurrentState) +
           "\nExitCode=" + std::to_string(Status.ExitCode) +
           "\nServiceSpecificExitCode=" + std::to_string(Status.ServiceSpecificExitCode) +
           "\nWaitHint=" + std::to_string(Status.WaitHint) + "\nPid=" + std::to_string(Pid) + "\n";
}

std::string ServiceStatusFileName(const std::string& ProgramName) { return ProgramFolder() + ProgramName + ".status"; }
std::string ServicePidFileName(const std::string& ProgramName) { return ProgramFolder() + ProgramName + ".pid"; }

bool ReplaceFile(const std::string& Path, const std::string& Content)
{
    // Lies beside the target, since rename cannot cross file systems.
    const std::string temp = Path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < Content.size()) {
        const ssize_t n = ::write(fd, Content.data() + done, Content.size() - done);
        // Leaves done short of the size, which the check below turns into a failure.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The content is flushed before the rename, so the name does not move to unwritten data. On
    // failure the old file stays as it was.
    const bool ok = done == Content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), Path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The 0 keeps NOTIFY_SOCKET in the environment, so later messages still find it.
void NotifyServiceManager(const std::string& Message) { sd_notify(0, Message.c_str()); }

bool Daemonise(const std::string& PidFile)
{
    // Only the calling thread exists in the child, so call this before starting others.
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child > 0) {
        // Written before the parent returns, so that whoever started it finds it.
        ReplaceFile(PidFile, std::to_string(child) + "\n");
        return false;
    }
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // If a standard stream was closed, open may have returned 0, 1 or 2 itself, and that one
        // must stay open.
        if (null > 2) ::close(null);
    }
    return true;
}

}  // namespace common
