// soapsim: sends one command to soapsimd's control socket and prints the
// answer.
//
//   soapsim [--socket PATH] COMMAND [key=value ...]
//   soapsim fault kind=status code=503
//   soapsim state

#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/soapsim/daemon/SoapSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "soapsim",
        "usage: soapsim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: fault platform reload state (see tools/soapsim/README.md)\n",
        [] { return soapsim::DefaultControlPath(); });
}
