/*
 * Picks the control socket path; a variable set to an empty string counts as unset.
 */
#include "tools/recsim/daemon/RecSimSocket.h"

#include <cstdlib>

#include "common/platform/ProgramFolder.h"

namespace recsim {

std::string DefaultControlPath()
{
    if (const char* path = std::getenv("RECSIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "recsim.sock";
}

}  // namespace recsim
