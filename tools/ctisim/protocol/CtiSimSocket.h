// Where the simulated PBX listens: $CTISIM_SOCKET, else "ctisim.sock" in the
// program folder. The daemon, the command-line tool and the driver library
// find each other through it.
#pragma once

#include <string>

namespace ctisim {

std::string DefaultSocketPath();

}  // namespace ctisim
