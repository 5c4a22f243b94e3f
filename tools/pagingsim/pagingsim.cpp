// pagingsim: the command-line tool of the simulated paging library. Sends one
// command to the library's control socket (open while a server has started
// the library) and prints its answer; "state" prints the dump line by line.
//
//   pagingsim [--socket PATH] COMMAND [key=value ...]
//   pagingsim reply ref=T00000001 type=NOW extension=2003
//   pagingsim state
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/pagingsim/PagingSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "pagingsim",
        "usage: pagingsim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: status phone reply confirm fail move fault state (see tools/pagingsim/README.md)\n",
        [] { return pagingsim::DefaultSocketPath(); });
}
