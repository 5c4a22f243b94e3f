// Runs ctisimd as a child process for tests and benchmarks: writes the device
// file into a fresh temporary folder, starts the daemon on a socket there,
// waits until it answers, and stops (SIGTERM) or kills (SIGKILL: a link loss
// for the drivers) it. The daemon's log goes to a file in the folder. The
// destructor stops the daemon and removes the folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace ctisim {

class TCtiSimDaemon {
public:
    TCtiSimDaemon(std::string program, std::string deviceFileText);
    ~TCtiSimDaemon();
    TCtiSimDaemon(const TCtiSimDaemon&) = delete;
    TCtiSimDaemon& operator=(const TCtiSimDaemon&) = delete;

    // Starts the daemon with --allow-station-login (from the next Start on):
    // a login with an empty user and password is let in as a station's.
    void SetAllowStationLogin(bool allow) { fAllowStationLogin = allow; }
    // Starts the daemon (again) and waits until its socket answers.
    bool Start(std::string& error, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // SIGTERM and wait; the daemon's exit status, -1 when it did not exit.
    int Stop();
    // SIGKILL and wait.
    void Kill();
    bool Running() const { return fPid > 0; }
    // The daemon's process (-1 when none), for tests that pause it.
    pid_t Pid() const { return fPid; }

    const std::string& Folder() const { return fFolder; }
    const std::string& SocketPath() const { return fSocket; }
    // Everything the daemon has logged so far.
    std::string Log() const;

private:
    int Wait();

    std::string fProgram;
    std::string fFolder;
    std::string fSocket;
    std::string fDevices;
    std::string fLog;
    pid_t fPid = -1;
    bool fAllowStationLogin = false;
};

}  // namespace ctisim
