// recsim: sends one command to recsimd's control socket and prints the
// answer; "state" prints the commands received, one line each.
//
//   recsim [--socket PATH] COMMAND [key=value ...]
//   recsim fault kind=error code=EERR_CALL device=2001
//   recsim state

#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/recsim/daemon/RecSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "recsim",
        "usage: recsim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: fault state (see tools/recsim/README.md)\n",
        [] { return recsim::DefaultControlPath(); });
}
