// Where ldapsimd takes its control commands: $LDAPSIM_SOCKET, else
// "ldapsim.sock" in the program folder. The daemon and the ldapsim tool
// find each other through it.
#pragma once

#include <string>

namespace ldapsim {

std::string DefaultSocketPath();

}  // namespace ldapsim
