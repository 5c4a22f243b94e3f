// Runs the main service thread in the foreground until SIGTERM or SIGINT,
// printing each status line; the end-to-end test starts and stops it.
#include <cstdio>

#include "Server/Source/core/RunMainServiceThreadInForeground.h"
#include "common/platform/VersionInfo.h"

int main()
{
    common::SetVersionInfoValue("FileDescription", "Obrantis");
    return server::RunMainServiceThreadInForeground({}, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
}
