/*
 * Picks the control socket's path; an environment value that is empty counts as unset.
 */
#include "tools/calsim/CalSimSocket.h"

#include "common/platform/ProgramFolder.h"

#include <cstdlib>

namespace calsim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("CALSIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "calsim.sock";
}

}  // namespace calsim
