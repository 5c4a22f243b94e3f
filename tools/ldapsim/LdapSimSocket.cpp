/*
 * Picks the ldapsim socket path: a non-empty LDAPSIM_SOCKET wins, otherwise ldapsim.sock in the
 * program folder.
 */
#include "tools/ldapsim/LdapSimSocket.h"

#include "common/platform/ProgramFolder.h"

#include <cstdlib>

namespace ldapsim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("LDAPSIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "ldapsim.sock";
}

}  // namespace ldapsim
