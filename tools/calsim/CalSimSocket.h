// Where calsimd takes its control commands: $CALSIM_SOCKET, else
// "calsim.sock" in the program folder. The daemon and the calsim tool
// find each other through it.
#pragma once

#include <string>

namespace calsim {

std::string DefaultSocketPath();

}  // namespace calsim
