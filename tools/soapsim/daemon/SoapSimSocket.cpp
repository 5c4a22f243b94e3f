/*
 * Picks the control socket path, treating an empty SOAPSIM_SOCKET the same as an unset one.
 */
#include "tools/soapsim/daemon/SoapSimSocket.h"

#include <cstdlib>

#include "common/platform/ProgramFolder.h"

namespace soapsim {

std::string DefaultControlPath()
{
    if (const char* path = std::getenv("SOAPSIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "soapsim.sock";
}

}  // namespace soapsim
