// Runs recsimd as a child process for tests: a fresh temporary folder for its
// control socket and log, the recording port it picked (or the one asked
// for, to start it again on the same port), a control client, and stop
// (SIGTERM) or kill. The destructor stops the daemon and removes the folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctisim/client/TCtiSimClient.h"

namespace recsim {

class TRecSimDaemon {
public:
    explicit TRecSimDaemon(std::string program);
    ~TRecSimDaemon();
    TRecSimDaemon(const TRecSimDaemon&) = delete;
    TRecSimDaemon& operator=(const TRecSimDaemon&) = delete;

    // Starts the daemon on the port (0: the port it had, else a free one)
    // and waits until its control socket answers.
    bool Start(std::string& error, uint16_t port = 0, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    int Stop();
    void Kill();
    bool Running() const { return pid_ > 0; }

    uint16_t Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    const std::string& SocketPath() const { return socket_; }
    std::string Log() const;

    // One control command, as the recsim tool sends it ("fault",
    // "kind=error", "code=EERR_CALL"); its result code, -1000 when the
    // daemon did not answer.
    int32_t Command(const std::vector<std::string>& words);
    // The record commands received so far ("state").
    std::vector<ctisim::TCtiSimLine> Commands();

private:
    int Wait();

    std::string program_;
    std::string folder_;
    std::string socket_;
    std::string log_;
    std::string portFile_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace recsim
