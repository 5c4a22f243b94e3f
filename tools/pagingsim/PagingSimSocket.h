// Where the simulated paging library takes its control commands:
// $PAGINGSIM_SOCKET, else "pagingsim.sock" in the program folder. The library
// and the pagingsim tool find each other through it.
#pragma once

#include <string>

namespace pagingsim {

std::string DefaultSocketPath();

}  // namespace pagingsim
