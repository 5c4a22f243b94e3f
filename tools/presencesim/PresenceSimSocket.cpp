/*
 * Works out the control socket's path afresh on each call; a variable set but empty counts as
 * unset.
 */
#include "tools/presencesim/PresenceSimSocket.h"

#include <cstdlib>

#include "common/platform/ProgramFolder.h"

namespace presencesim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("PRESENCESIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "presencesim.sock";
}

}  // namespace presencesim
