// ctisimd: the simulated PBX. Loads a device file and serves driver and
// control connections on a Unix socket until SIGTERM or SIGINT.
//
//   ctisimd --devices FILE [--socket PATH] [--verbose] [--allow-station-login]
#include "tools/ctisim/daemon/TCtiSimServer.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"
#include "common/platform/TStopSignalPipe.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace {

// The result 2 marks a wrong command line; main returns 1 when startup fails and 0 after a normal
// stop.
int Usage()
{
    std::cerr << "usage: ctisimd --devices FILE [--socket PATH] [--verbose] [--allow-station-login]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string devices;
    std::string socketPath;
    bool verbose = false;
    bool allowStationLogin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails this test and ends in Usage.
        if (arg == "--devices" && i + 1 < argc) {
            devices = argv[++i];
        } else if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--allow-station-login") {
            allowStationLogin = true;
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
    // Set after the device file has filled the configuration, so the command line decides.
    config.AllowStationLogin = allowStationLogin;

    // Declared before the server and therefore destroyed after it: the descriptor that Run polls
    // outlives the loop.
    const common::TStopSignalPipe stopSignals;
    if (!stopSignals.Ok()) {
        std::cerr << "ctisimd: " << stopSignals.Error() << "\n";
        return 1;
    }

    int rc = 0;
    {
        // The inner block destroys the server before main returns, which closes its connections
        // and removes the socket file on the error path as well as after a stop.
        ctisim::TCtiSimServer server(config, socketPath, verbose);
        if (server.Listen(error)) {
            server.Run(stopSignals.ReadFd());
        } else {
            std::cerr << "ctisimd: " << error << "\n";
            rc = 1;
        }
    }
    return rc;
}
