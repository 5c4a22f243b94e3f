// The control socket soapsimd listens on and soapsim talks to by default.
#pragma once

#include <string>

namespace soapsim {

// $SOAPSIM_SOCKET, else "soapsim.sock" in the program folder.
std::string DefaultControlPath();

}  // namespace soapsim
