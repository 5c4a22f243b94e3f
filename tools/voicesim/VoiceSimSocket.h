// Where voicesimd takes its control commands: $VOICESIM_SOCKET, else
// "voicesim.sock" in the program folder. The daemon and the voicesim tool
// find each other through it.
#pragma once

#include <string>

namespace voicesim {

std::string DefaultSocketPath();

}  // namespace voicesim
