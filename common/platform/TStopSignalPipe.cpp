/*
 * Turns SIGTERM and SIGINT into a readable pipe: the constructor publishes the write end in a
 * global before it installs the handlers, and the destructor restores the default actions before
 * it closes the pipe.
 */
#include "common/platform/TStopSignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace common {
namespace {

int gStopWriteFd = -1;

void OnStopSignal(int)
{
    // write may change errno, which the interrupted code could be about to read, so it is put
    // back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gStopWriteFd, &byte, 1);
    errno = saved;
}

}  // namespace

TStopSignalPipe::TStopSignalPipe()
{
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        fds_[0] = fds_[1] = -1;
        return;
    }
    gStopWriteFd = fds_[1];
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

TStopSignalPipe::~TStopSignalPipe()
{
    if (fds_[0] < 0) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    gStopWriteFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

}  // namespace common
