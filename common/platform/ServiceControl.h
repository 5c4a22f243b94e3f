// What a program run as a service shares with every other one on Linux: the
// control signals (SIGTERM the stop control, SIGINT the shutdown control,
// SIGRTMIN+n the user control 128+n), the status file and the pid file in
// the program folder, named after the program ("<program>.status",
// "<program>.pid"), the status notices to systemd, and the daemon step.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// Service states as the status record holds them.
enum TServiceState : int32_t {
    svcStopped = 1,
    svcStartPending = 2,
    svcStopPending = 3,
    svcRunning = 4,
};

struct TServiceStatus {
    int32_t CurrentState = svcStartPending;
    int32_t ExitCode = 0;                 // 1066 when the start failed
    int32_t ServiceSpecificExitCode = 0;  // the start routine's result then
    int32_t WaitHint = 0;
};

// Control codes.
inline constexpr int32_t kControlStop = 1;
inline constexpr int32_t kControlInterrogate = 4;
inline constexpr int32_t kControlShutdown = 5;
inline constexpr int32_t kControlUser = 128;

// Blocks the control signals in the calling thread (and the threads it
// creates later); call before any thread starts.
void BlockControlSignals();
// A signalfd (non-blocking, close-on-exec) that reads the control signals;
// -1 on failure.
int OpenControlSignalFd();
// The control code of a signal: 1 SIGTERM, 5 SIGINT, 128+n SIGRTMIN+n; 0
// for any other.
int32_t ControlCodeOfSignal(int Signal);
// The text of the status file for a status record.
std::string ServiceStatusText(const TServiceStatus& Status, long Pid);
// Full path of the status file, and of the pid file of a daemon, of the
// program `ProgramName` ("obrantis", "ulmetra") in the program folder.
std::string ServiceStatusFileName(const std::string& ProgramName);
std::string ServicePidFileName(const std::string& ProgramName);
// Replaces a file's content atomically (a temporary file renamed over it).
bool ReplaceFile(const std::string& Path, const std::string& Content);
// Sends one message to systemd when NOTIFY_SOCKET names it.
void NotifyServiceManager(const std::string& Message);
// Detaches from the terminal and the parent. In the parent: writes the
// child's pid into `PidFile` and answers false (the parent then exits 0).
// In the daemon: a new session, standard streams on /dev/null, true. Exits
// the process with 1 when the fork fails.
bool Daemonise(const std::string& PidFile);

}  // namespace common
