// ctisim: the command-line tool of the simulated PBX. Sends one command to
// ctisimd and prints its answer; "state" prints the dump line by line.
//
//   ctisim [--socket PATH] COMMAND [key=value ...]
//   ctisim ring trunk=9000 to=2000 cli=01632960001
//   ctisim answer call=1 dev=2000
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::string socketPath;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else
            words.push_back(arg);
    }
    if (words.empty()) {
        std::cerr << "usage: ctisim [--socket PATH] COMMAND [key=value ...]\n"
                     "commands: ring dial answer clear hold retrieve deflect service create delete dnd mwi\n"
                     "          forward system debug fault link state burst consult blind conftransfer\n"
                     "          transfer conference alternate reconnect campon park unpark pickup dialcall\n"
                     "          fac cmc digits hostcall setting (see tools/ctisim/README.md)\n";
        return 2;
    }
    if (socketPath.empty()) socketPath = ctisim::DefaultSocketPath();

    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::cerr << "ctisim: " << error << "\n";
        return 1;
    }
    const auto reply = client.Command(words);
    if (!reply.Error.empty()) {
        std::cerr << "ctisim: " << reply.Error << "\n";
        return 1;
    }
    if (words[0] == "state") {
        std::cout << reply.Line.Text("text");
    } else {
        std::cout << "rc=" << reply.Rc;
        for (const auto& [key, value] : reply.Line.Fields) std::cout << " " << key << "=" << value;
        std::cout << "\n";
    }
    return reply.Rc < 0 ? 1 : 0;
}
