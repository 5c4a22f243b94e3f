// Program entry of the server.
#include <cstdio>
#include <string>

#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/platform/VersionInfo.h"

int main()
{
    common::SetVersionInfoValue("FileDescription", "Obrantis");
    std::printf("%s %s (product version %s)\n", common::GetVersionInfoValue("FileDescription").c_str(),
                common::GetFileVersionText().c_str(), common::GetProductVersionText().c_str());
    const server::TStartupReport report = [](const std::string& line) { std::printf("%s\n", line.c_str()); };

    if (!server::WriteRegistryDefaults(report)) return 1;
    server::TICDStaticDetails configuration;
    int result = 0;
    {
        server::TICDDatabases databases;
        server::ReadDatabaseSettings(databases);
        result = server::StartConfiguration(databases, configuration, report);
        databases.DisconnectDatabases(false);
    }
    if (result != 0) return 1;
    std::printf("The configuration is ready; the server's services (CT link, routing, clients) are not built yet.\n");
    return 0;
}
