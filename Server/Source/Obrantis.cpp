// Program entry of the server: runs it as a service, in the foreground, or
// detached with "--daemon".
#include <cstdio>
#include <cstring>

#include "Server/Source/service/TServiceShell.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/service/TServerMainServiceThread.h"
#include "common/platform/TRegistryFile.h"
#include "common/platform/VersionInfo.h"

int main(int argc, char** argv)
{
    bool daemon = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--daemon") == 0) {
            daemon = true;
        } else {
            std::fprintf(stderr, "usage: %s [--daemon]\n", argv[0]);
            return 2;
        }
    }
    common::SetVersionInfoValue("FileDescription", "Obrantis");
    // A registry file that does not parse stops the program before anything
    // is started or written; the reader's file and line say why.
    if (!common::RegistryReadableAtStart("obrantis")) return common::kRegistryUnreadableExit;
    const server::TStartupReport report = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    if (!server::WriteRegistryDefaults(report)) return 1;
    // The first start of the server writes its initialisation report.
    server::SetInitialisationReportFlag(true);
    return server::RunServiceProgram(&server::TServerMainServiceThread::Factory, daemon);
}
