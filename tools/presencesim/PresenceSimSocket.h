// Where the simulated presence status manager takes its control commands:
// $PRESENCESIM_SOCKET, else "presencesim.sock" in the program folder. The
// library and the presencesim tool find each other through it.
#pragma once

#include <string>

namespace presencesim {

std::string DefaultSocketPath();

}  // namespace presencesim
