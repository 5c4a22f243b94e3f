// ctisimd: the simulated PBX. Loads a device file and serves driver and
// control connections on a Unix socket until SIGTERM or SIGINT.
//
//   ctisimd --devices FILE [--socket PATH] [--verbose]
#include "tools/ctisim/daemon/TCtiSimServer.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &byte, 1);
}

int Usage()
{
    std::cerr << "usage: ctisimd --devices FILE [--socket PATH] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string devices;
    std::string socketPath;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--devices" && i + 1 < argc) {
            devices = argv[++i];
        } else if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return Usage();
        }
    }
    if (devices.empty()) return Usage();
    if (socketPath.empty()) socketPath = ctisim::DefaultSocketPath();

    ctisim::TCtiSimConfig config;
    std::string error;
    if (!ctisim::LoadDeviceFile(devices, config, error)) {
        std::cerr << "ctisimd: " << error << "\n";
        return 1;
    }

    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "ctisimd: pipe: " << std::strerror(errno) << "\n";
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    {
        ctisim::TCtiSimServer server(config, socketPath, verbose);
        if (server.Listen(error)) {
            server.Run(gStopPipe[0]);
        } else {
            std::cerr << "ctisimd: " << error << "\n";
            rc = 1;
        }
    }
    ::close(gStopPipe[0]);
    ::close(gStopPipe[1]);
    return rc;
}
