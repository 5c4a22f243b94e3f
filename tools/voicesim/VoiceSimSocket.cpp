/*
 * Resolves the control socket path, treating an empty VOICESIM_SOCKET the same as an unset one.
 */
#include "tools/voicesim/VoiceSimSocket.h"

#include "common/platform/ProgramFolder.h"

#include <cstdlib>

namespace voicesim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("VOICESIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "voicesim.sock";
}

}  // namespace voicesim
