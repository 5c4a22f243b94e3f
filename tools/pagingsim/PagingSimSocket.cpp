/*
 * Picks the control socket's path; an empty PAGINGSIM_SOCKET counts as unset, giving the program
 * folder.
 */
#include "tools/pagingsim/PagingSimSocket.h"

#include <cstdlib>

#include "common/platform/ProgramFolder.h"

namespace pagingsim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("PAGINGSIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "pagingsim.sock";
}

}  // namespace pagingsim
