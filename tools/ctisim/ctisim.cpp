// ctisim: the command-line tool of the simulated PBX. Sends one command to
// ctisimd and prints its answer; "state" prints the dump line by line.
//
//   ctisim [--socket PATH] COMMAND [key=value ...]
//   ctisim ring trunk=9000 to=2000 cli=01632960001
//   ctisim answer call=1 dev=2000
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "ctisim",
        "usage: ctisim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: ring dial answer clear hold retrieve deflect service create delete dnd mwi\n"
        "          forward system debug fault link state burst consult blind conftransfer\n"
        "          transfer conference alternate reconnect campon park unpark pickup dialcall\n"
        "          fac cmc digits hostcall setting (see tools/ctisim/README.md)\n",
        [] { return ctisim::DefaultSocketPath(); });
}
