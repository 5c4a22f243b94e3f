// presencesim: the command-line tool of the simulated presence status
// manager. Sends one command to the library's control socket (open while a
// server has the manager's object) and prints its answer; "state" prints
// the dump line by line.
//
//   presencesim [--socket PATH] COMMAND [key=value ...]
//   presencesim set contact=CON000001 status=PST000002 info=Away dcn=2003
//   presencesim state
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/presencesim/PresenceSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "presencesim",
        "usage: presencesim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: set get log fault state (see tools/presencesim/README.md)\n",
        [] { return presencesim::DefaultSocketPath(); });
}
