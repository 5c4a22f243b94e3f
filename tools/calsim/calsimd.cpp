// calsimd: the simulated calendar server. Serves calendar clients on a
// loopback TCP port and control commands on a Unix socket until SIGTERM or
// SIGINT.
//
//   calsimd [--port N] [--data FILE] [--socket PATH] [--confirm] [--verbose]
//
// With --port 0 (the default) the system picks the port; the first line on
// standard output is "port=N" either way.
#include "tools/calsim/TCalSimServer.h"
#include "tools/calsim/CalSimSocket.h"
#include "common/platform/TStopSignalPipe.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>

namespace {

int Usage()
{
    std::cerr << "usage: calsimd [--port N] [--data FILE] [--socket PATH] [--confirm] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    calsim::TCalSimConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string v = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port < 0 || port > 65535) return Usage();
            config.Port = static_cast<uint16_t>(port);
        } else if (arg == "--data" && i + 1 < argc) {
            config.DataPath = argv[++i];
        } else if (arg == "--confirm") {
            config.Confirm = true;
        } else if (arg == "--socket" && i + 1 < argc) {
            config.SocketPath = argv[++i];
        } else if (arg == "--verbose") {
            config.Verbose = true;
        } else {
            return Usage();
        }
    }
    if (config.SocketPath.empty()) config.SocketPath = calsim::DefaultSocketPath();

    const common::TStopSignalPipe stopSignals;
    if (!stopSignals.Ok()) {
        std::cerr << "calsimd: " << stopSignals.Error() << "\n";
        return 1;
    }

    common::TMessageLoop loop;
    int rc = 0;
    {
        calsim::TCalSimServer server(loop, config);
        std::string error;
        if (server.Listen(error)) {
            std::cout << "port=" << server.CalendarPort() << std::endl;
            const common::TWatchId stop =
                loop.WatchFd(stopSignals.ReadFd(), common::ioRead, [&loop](int, unsigned) { loop.Quit(); });
            loop.Run();
            (void)stop;
        } else {
            std::cerr << "calsimd: " << error << "\n";
            rc = 1;
        }
    }
    return rc;
}
