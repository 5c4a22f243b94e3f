// recsimd: the simulated call recording server. Answers record commands on a
// loopback TCP port and takes control commands from recsim on a Unix socket,
// until SIGTERM or SIGINT. Prints "port=N" on its standard output once it
// listens.
//
//   recsimd [--port N] [--socket PATH] [--verbose]
#include <unistd.h>

#include <iostream>

#include "common/platform/TMessageLoop.h"
#include "common/platform/TStopSignalPipe.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"
#include "tools/recsim/daemon/RecSimSocket.h"
#include "tools/recsim/daemon/TRecSimServer.h"

namespace {

int Usage()
{
    std::cerr << "usage: recsimd [--port N] [--socket PATH] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int32_t port = 0;
    std::string socketPath;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!ctisim::ParseInt32(argv[++i], port) || port < 0 || port > 65535) return Usage();
        } else if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return Usage();
        }
    }
    if (socketPath.empty()) socketPath = recsim::DefaultControlPath();
    const common::TStopSignalPipe stopSignals;
    if (!stopSignals.Ok()) {
        std::cerr << "recsimd: " << stopSignals.Error() << std::endl;
        return 1;
    }

    common::TMessageLoop loop;
    recsim::TRecSimServer server(loop, verbose);
    std::string error;
    if (!server.Listen(static_cast<uint16_t>(port), socketPath, error)) {
        std::cerr << "recsimd: " << error << std::endl;
        return 1;
    }
    std::cout << "port=" << server.Port() << std::endl;
    loop.WatchFd(stopSignals.ReadFd(), common::ioRead, [&loop](int, unsigned) { loop.Quit(); });
    loop.Run();
    return 0;
}
