// voicesim: the command-line tool of the simulated voice server. Sends one
// command to voicesimd and prints its answer; "state" prints the dump line
// by line.
//
//   voicesim [--socket PATH] COMMAND [key=value ...]
//   voicesim script outcome=3 destination=Q100 pair=Account:1234
//   voicesim fault kind=close
//   voicesim state
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/voicesim/VoiceSimSocket.h"

int main(int argc, char** argv)
{
    return ctisim::RunControlCommandLine(argc, argv, "voicesim",
        "usage: voicesim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: event script fault state (see tools/voicesim/README.md)\n",
        [] { return voicesim::DefaultSocketPath(); });
}
