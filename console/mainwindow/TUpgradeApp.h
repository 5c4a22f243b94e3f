// The console updater's start. The updater is a program of its own beside
// the console ("UpgradeApp" in the console's folder); the console only
// starts it with the setup file's location and lets its window close
// without asking.
//
// The updater starts only when it is a regular, executable file that group
// and others cannot write; it gets its arguments as a list (no shell sees
// the location, which comes from the server) and no descriptor but the
// standard three. An empty location, or one with control characters, is a
// failed start.
#pragma once

#include <sys/types.h>

#include <string>

namespace console {

inline constexpr const char* kUpgradeAppName = "UpgradeApp";

// 0 when started (the child's id in `child`), else an errno value.
int StartUpgradeApp(const std::string& folder, const std::string& location, pid_t& child);

// The updater's command line as the log shows it.
std::string UpgradeAppCommandLine(const std::string& location);

}  // namespace console
