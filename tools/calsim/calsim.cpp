// calsim: the command-line tool of the simulated calendar server. Sends one
// command to calsimd and prints its answer; "state" prints the dump line
// by line.
//
//   calsim [--socket PATH] COMMAND [key=value ...]
//   calsim change type=801 ref=P9 email=new@example.com
//   calsim fault kind=close
//   calsim state
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/calsim/CalSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "calsim",
        "usage: calsim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: change keepalive unregister fault state (see tools/calsim/README.md)\n",
        [] { return calsim::DefaultSocketPath(); });
}
