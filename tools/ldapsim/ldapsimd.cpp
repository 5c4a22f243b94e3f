// ldapsimd: the scripted LDAP server. Serves LDAP on a loopback TCP port and
// control commands on a Unix socket until SIGTERM or SIGINT.
//
//   ldapsimd [--port N] [--entries FILE] [--socket PATH] [--verbose]
//
// With --port 0 (the default) the system picks the port; the first line on
// standard output is "port=N" either way.
#include "tools/ldapsim/LdapSimSocket.h"
#include "tools/ldapsim/TLdapSimServer.h"
#include "common/platform/TStopSignalPipe.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace {

int Usage()
{
    std::cerr << "usage: ldapsimd [--port N] [--entries FILE] [--socket PATH] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    ldapsim::TLdapSimConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string v = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port < 0 || port > 65535) return Usage();
            config.Port = static_cast<uint16_t>(port);
        } else if (arg == "--entries" && i + 1 < argc) {
            config.EntryFile = argv[++i];
        } else if (arg == "--socket" && i + 1 < argc) {
            config.SocketPath = argv[++i];
        } else if (arg == "--verbose") {
            config.Verbose = true;
        } else {
            return Usage();
        }
    }
    if (config.SocketPath.empty()) config.SocketPath = ldapsim::DefaultSocketPath();

    const common::TStopSignalPipe stopSignals;
    if (!stopSignals.Ok()) {
        std::cerr << "ldapsimd: " << stopSignals.Error() << "\n";
        return 1;
    }

    common::TMessageLoop loop;
    int rc = 0;
    {
        ldapsim::TLdapSimServer server(loop, config);
        std::string error;
        if (server.Listen(error)) {
            std::cout << "port=" << server.LdapPort() << std::endl;
            const common::TWatchId stop =
                loop.WatchFd(stopSignals.ReadFd(), common::ioRead, [&loop](int, unsigned) { loop.Quit(); });
            loop.Run();
            (void)stop;
        } else {
            std::cerr << "ldapsimd: " << error << "\n";
            rc = 1;
        }
    }
    return rc;
}
