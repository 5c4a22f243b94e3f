// The service control the administration library uses to start, stop and
// watch the server and the directory service, from the values of
// "Web Admin\Defaults" and what the host runs:
//   "Service Control" "direct"   the programs "Server Program" and "LDAP
//                                Plug-in Program" run directly
//   "Service Control" "systemd"  the systemd units
//   anything else (unset)        systemd where the host runs it, else the
//                                programs directly: a host without systemd
//                                has no other manager to ask, and asking
//                                systemctl there only fails, noisily, at
//                                every poll
// The host runs systemd when systemd's run folder /run/systemd/system exists
// (the test sd_booted() makes).
#pragma once

#include <string>

namespace admin {

inline constexpr const char* kSystemdRunFolder = "/run/systemd/system";

struct TServiceControlChoice {
    bool Direct = false;
    bool HostRunsSystemd = false;
    std::string Setting;          // "Service Control" as stored ("" when unset)
    std::string ServerProgram;    // "Server Program"
    std::string DirectoryProgram; // "LDAP Plug-in Program"
};

// Reads the choice; `systemdRunFolder` is where the host's systemd would
// keep its run folder (a test names another).
TServiceControlChoice ChooseServiceControl(const std::string& systemdRunFolder = kSystemdRunFolder);

// The choice in one line for a person: which service control, why, and what
// it controls.
std::string ServiceControlText(const TServiceControlChoice& choice);

}  // namespace admin
