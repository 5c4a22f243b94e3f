// Program entry of the server.
#include "common/platform/VersionInfo.h"

#include <cstdio>

int main()
{
    common::SetVersionInfoValue("FileDescription", "Obrantis");
    std::printf("%s %s (product version %s)\n", common::GetVersionInfoValue("FileDescription").c_str(),
                common::GetFileVersionText().c_str(), common::GetProductVersionText().c_str());
    std::printf("The server's start-up is not built yet.\n");
    return 0;
}
