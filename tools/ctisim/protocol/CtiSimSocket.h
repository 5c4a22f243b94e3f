// Where the simulated PBX listens: $CTISIM_SOCKET, else "ctisim.sock" in the
// program folder. The daemon, the command-line tool and the driver library
// find each other through it.
#pragma once

#include <string>
#include <string_view>

namespace ctisim {

std::string DefaultSocketPath();

// A listening, non-blocking Unix socket at `path` for its owner only (mode
// 0600) for a simulator's control commands: a stale socket file is replaced;
// a live listener on the path, a file that is not a socket or a path too
// long is an error. The descriptor, or -1 with the reason in `error`.
int ListenControlSocket(const std::string& path, const std::string& name, std::string& error);

// Writes a whole answer to a control client's socket (repeating short and
// interrupted sends); a client that went away raises no SIGPIPE in the
// process that serves it. Stops quietly at the first failure.
void SendAll(int fd, std::string_view text);

}  // namespace ctisim
