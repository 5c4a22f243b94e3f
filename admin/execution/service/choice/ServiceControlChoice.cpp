/*
 * Settles whether services are run through systemd or started directly, and puts that decision
 * into words. ChooseServiceControl gathers the registry values and the state of the run folder
 * into one struct; ServiceControlText works from that struct alone and looks at neither the
 * registry nor the disk again. Both compare the setting in lower case, while the struct keeps it
 * as stored.
 */
#include "admin/execution/service/choice/ServiceControlChoice.h"

#include "common/platform/TRegistry.h"

#include <sys/stat.h>

namespace admin {

namespace {

constexpr const char* kWebAdminDefaultsKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults";

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsFolder(const std::string& path)
{
    struct stat s {};
    // A path that cannot be examined counts as no folder.
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// A program of the direct back end as the line names it: only a full path
// is one it starts.
std::string ProgramText(const char* what, const std::string& path, const char* value)
{
    if (!path.empty() && path.front() == '/') return std::string(what) + " " + path;
    return std::string(what) + " not installed (no full path in \"" + value + "\")";
}

}  // namespace

TServiceControlChoice ChooseServiceControl(const std::string& systemdRunFolder)
{
    TServiceControlChoice choice;
    common::TRegistry registry;
    // If the key does not open, the strings stay empty and the host alone decides.
    if (registry.OpenKey(kWebAdminDefaultsKey, false)) {
        registry.ReadString("Service Control", choice.Setting);
        registry.ReadString("Server Program", choice.ServerProgram);
        registry.ReadString("LDAP Plug-in Program", choice.DirectoryProgram);
    }
    choice.HostRunsSystemd = IsFolder(systemdRunFolder);
    const std::string setting = Lower(choice.Setting);
    // An explicit word beats the host: "systemd" without systemd gives false, while an empty or
    // misspelt setting there gives true.
    choice.Direct = setting == "direct" || (setting != "systemd" && !choice.HostRunsSystemd);
    return choice;
}

std::string ServiceControlText(const TServiceControlChoice& choice)
{
    if (!choice.Direct) {
        std::string text = "service control: systemd (the units obrantis.service and ulmetra.service";
        if (!choice.HostRunsSystemd) text += "; this host does not run systemd, so every request to it fails";
        return text + ")";
    }
    std::string text = "service control: direct (";
    text += Lower(choice.Setting) == "direct" ? "\"Service Control\" is \"direct\""
                                              : "this host does not run systemd, and \"Service Control\" does not "
                                                "name systemd";
    text += "): " + ProgramText("the server", choice.ServerProgram, "Server Program") + ", " +
            ProgramText("the directory service", choice.DirectoryProgram, "LDAP Plug-in Program") + "; values of '" +
            kWebAdminDefaultsKey + "'";
    return text;
}

}  // namespace admin
