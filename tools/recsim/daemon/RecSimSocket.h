// Where the simulated recorder's control socket is: $RECSIM_SOCKET, else
// "recsim.sock" in the program folder. recsimd and recsim find each other
// through it.
#pragma once

#include <string>

namespace recsim {

std::string DefaultControlPath();

}  // namespace recsim
