// clientsim: a command-line test peer of the server's client port. Logs on
// as an agent, sends one page and prints what the server sends, one line per
// record, for a while; then logs out.
//
//   clientsim page user=demo1 extension=2001 password-file=run/demo-agents.txt to=2002 text=Hello wait=20
#include <iostream>

#include "tools/clientsim/TClientSim.h"

int main(int argc, char** argv)
{
    clientsim::TOptions options;
    std::string error;
    if (!clientsim::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "clientsim: " << error << "\n"
                  << "usage: clientsim page user=NAME extension=N [password-file=PATH] (to=N | group=REF) text=TEXT\n"
                  << "                 [text=TEXT ...] [wait=SECONDS] [host=127.0.0.1] [port=11868]\n"
                  << "(see tools/clientsim/README.md)\n";
        return clientsim::rrUsage;
    }
    return clientsim::Run(options, [](const std::string& line) { std::cout << line << std::endl; });
}
