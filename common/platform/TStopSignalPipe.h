// The stop signals of a foreground daemon (the simulators): SIGTERM and SIGINT
// write a byte to a pipe whose read end the daemon's loop watches, so that the
// stop runs on the loop's thread and not in the signal handler; SIGPIPE is
// ignored (a peer that left must not end the daemon).
#pragma once

#include <string>

namespace common {

class TStopSignalPipe {
public:
    // Makes the pipe and installs the handlers; one per process.
    TStopSignalPipe();
    ~TStopSignalPipe();
    TStopSignalPipe(const TStopSignalPipe&) = delete;
    TStopSignalPipe& operator=(const TStopSignalPipe&) = delete;

    // False when the pipe could not be made (Error says why); the handlers
    // are then left as they were.
    bool Ok() const { return fds_[0] >= 0; }
    const std::string& Error() const { return error_; }
    // Readable once a stop signal arrived.
    int ReadFd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::string error_;
};

}  // namespace common
