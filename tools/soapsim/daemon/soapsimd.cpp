// soapsimd: the simulated SOAP administration interface of the PBX. Serves
// HTTPS on loopback and takes control commands from soapsim on a Unix
// socket, until SIGTERM or SIGINT. Prints "port=N" once it listens. The
// password is read from a file (never from the command line, which other
// users can see).
//
//   soapsimd --cert PEM --key PEM [--lines FILE] [--model FILE] --user NAME
//            --password-file FILE [--platform LINUX|WINDOWS] [--port N] [--socket PATH] [--verbose]
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "common/platform/TStopSignalPipe.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"
#include "tools/soapsim/daemon/SoapSimSocket.h"
#include "tools/soapsim/daemon/TSoapSimServer.h"

namespace {

int Usage()
{
    std::cerr << "usage: soapsimd --cert PEM --key PEM [--lines FILE] [--model FILE] --user NAME\n"
                 "                --password-file FILE [--platform LINUX|WINDOWS] [--port N] [--socket PATH]\n"
                 "                [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    soapsim::TSoapSimOptions options;
    std::string passwordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        int32_t port = 0;
        if (arg == "--port" && more) {
            if (!ctisim::ParseInt32(argv[++i], port) || port < 0 || port > 65535) return Usage();
            options.Port = static_cast<uint16_t>(port);
        } else if (arg == "--socket" && more) {
            options.ControlPath = argv[++i];
        } else if (arg == "--cert" && more) {
            options.CertFile = argv[++i];
        } else if (arg == "--key" && more) {
            options.KeyFile = argv[++i];
        } else if (arg == "--lines" && more) {
            options.LinesFile = argv[++i];
        } else if (arg == "--user" && more) {
            options.UserName = argv[++i];
        } else if (arg == "--password-file" && more) {
            passwordFile = argv[++i];
        } else if (arg == "--model" && more) {
            options.ModelFile = argv[++i];
        } else if (arg == "--platform" && more) {
            options.Platform = argv[++i];
        } else if (arg == "--verbose") {
            options.Verbose = true;
        } else {
            return Usage();
        }
    }
    if (options.CertFile.empty() || options.KeyFile.empty() || passwordFile.empty()) return Usage();
    std::ifstream secret(passwordFile);
    if (!secret || !std::getline(secret, options.Password)) {
        std::cerr << "soapsimd: cannot read the password file" << std::endl;
        return 1;
    }
    if (options.ControlPath.empty()) options.ControlPath = soapsim::DefaultControlPath();
    const common::TStopSignalPipe stopSignals;
    if (!stopSignals.Ok()) {
        std::cerr << "soapsimd: " << stopSignals.Error() << std::endl;
        return 1;
    }

    soapsim::TSoapSimServer server(options);
    std::string error;
    if (!server.Listen(error)) {
        std::cerr << "soapsimd: " << error << std::endl;
        return 1;
    }
    std::cout << "port=" << server.Port() << std::endl;
    server.Run(stopSignals.ReadFd());
    return 0;
}
