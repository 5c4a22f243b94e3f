// recsim: sends one command to recsimd's control socket and prints the
// answer; "state" prints the commands received, one line each.
//
//   recsim [--socket PATH] COMMAND [key=value ...]
//   recsim fault kind=error code=EERR_CALL device=2001
//   recsim state
#include <iostream>

#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/recsim/daemon/RecSimSocket.h"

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
        std::cerr << "usage: recsim [--socket PATH] COMMAND [key=value ...]\n"
                     "commands: fault state (see tools/recsim/README.md)\n";
        return 2;
    }
    if (socketPath.empty()) socketPath = recsim::DefaultControlPath();

    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::cerr << "recsim: " << error << "\n";
        return 1;
    }
    const auto reply = client.Command(words);
    if (!reply.Error.empty()) {
        std::cerr << "recsim: " << reply.Error << "\n";
        return 1;
    }
    if (words[0] == "state" && reply.Rc == 0) {
        std::cout << reply.Line.Text("text");
    } else {
        std::cout << "rc=" << reply.Rc;
        for (const auto& [key, value] : reply.Line.Fields) std::cout << " " << key << "=" << value;
        std::cout << "\n";
    }
    return reply.Rc < 0 ? 1 : 0;
}
