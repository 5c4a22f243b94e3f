// Runs calsimd as a child process for tests: starts it on a system-chosen
// loopback port with a control socket in a fresh temporary folder, waits
// until it answers, reads the port it printed, and stops (SIGTERM) it. Its
// output goes to a log file in the folder. The destructor stops the daemon
// and removes the folder.
#pragma once

#include "tools/ctisim/client/TCtiSimClient.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace calsim {

class TCalSimDaemon {
public:
    // data: the calendar data file ("" for none); extra: further options.
    TCalSimDaemon(std::string program, std::string data, std::vector<std::string> extra = {});
    ~TCalSimDaemon();
    TCalSimDaemon(const TCalSimDaemon&) = delete;
    TCalSimDaemon& operator=(const TCalSimDaemon&) = delete;

    bool Start(std::string& error, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // SIGTERM and wait; the exit status, -1 when it did not exit.
    int Stop();
    bool Running() const { return pid_ > 0; }

    uint16_t Port() const { return port_; }
    const std::string& SocketPath() const { return socket_; }
    std::string Log() const;

    // One control command (words as the calsim tool takes them).
    ctisim::TCtiSimClient::TReply Command(const std::vector<std::string>& words);
    // The lines of the state dump whose first word is kind.
    std::vector<ctisim::TCtiSimLine> StateLines(const std::string& kind);

private:
    std::string program_;
    std::string data_;
    std::vector<std::string> extra_;
    std::string folder_;
    std::string socket_;
    std::string log_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace calsim
