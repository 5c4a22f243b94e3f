#include "tools/ctisim/protocol/CtiSimSocket.h"

#include "common/platform/ProgramFolder.h"

#include <cstdlib>

namespace ctisim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("CTISIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "ctisim.sock";
}

}  // namespace ctisim
