// Runs one of the simulators that listen on a loopback port and take control
// commands on a socket (voicesimd, calsimd) as a child process for tests:
// starts it on a system-chosen port with a control socket in a fresh
// temporary folder, waits until it answers, reads the port it printed
// ("port=<n>"), and stops (SIGTERM) it; started again, it takes the same
// port. Its output goes to a log file in the
// folder. The destructor stops the daemon and removes the folder.
#pragma once

#include "tools/ctisim/client/TCtiSimClient.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ctisim {

class TSimDaemon {
public:
    // name: the simulator's short name ("voicesim" gives voicesim.sock and
    // voicesimd.log); options: given after --port, --socket and --verbose.
    TSimDaemon(std::string program, std::string name, std::vector<std::string> options);
    ~TSimDaemon();
    TSimDaemon(const TSimDaemon&) = delete;
    TSimDaemon& operator=(const TSimDaemon&) = delete;

    // deadline only bounds a hang: a loaded machine may take long to start it.
    bool Start(std::string& error, std::chrono::milliseconds deadline = std::chrono::seconds(120));
    // SIGTERM and wait; the exit status, -1 when it did not exit.
    int Stop();
    bool Running() const { return pid_ > 0; }

    uint16_t Port() const { return port_; }
    const std::string& SocketPath() const { return socket_; }
    std::string Log() const;

    // One control command (words as the simulator's tool takes them).
    TCtiSimClient::TReply Command(const std::vector<std::string>& words);
    // The lines of the state dump whose first word is kind.
    std::vector<TCtiSimLine> StateLines(const std::string& kind);

private:
    std::string program_;
    std::string name_;
    std::vector<std::string> options_;
    std::string folder_;
    std::string socket_;
    std::string log_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace ctisim
