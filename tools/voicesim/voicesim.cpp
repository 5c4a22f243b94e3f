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
        std::cerr << "usage: voicesim [--socket PATH] COMMAND [key=value ...]\n"
                     "commands: event script fault state (see tools/voicesim/README.md)\n";
        return 2;
    }
    if (socketPath.empty()) socketPath = voicesim::DefaultSocketPath();

    // The control socket speaks the simulated PBX's line syntax, so its
    // blocking client serves here as well.
    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::cerr << "voicesim: " << error << "\n";
        return 1;
    }
    const auto reply = client.Command(words);
    if (!reply.Error.empty()) {
        std::cerr << "voicesim: " << reply.Error << "\n";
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
