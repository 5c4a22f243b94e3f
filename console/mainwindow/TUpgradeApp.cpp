/*
 * Checks and starts the updater program, and builds the text that the log shows for it.
 * StartUpgradeApp goes through the location, the folder and the program file in that order, and
 * the first check that fails decides the errno value returned. The child runs on its own, and the
 * caller gets its process id to follow it.
 */
#include "console/mainwindow/TUpgradeApp.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace console {

std::string UpgradeAppCommandLine(const std::string& location)
{
    // The line the log has always shown; the program itself is started
    // from the console's folder with these arguments as a list.
    return "UpgradeApp.EXE /Path \"" + location + "\" /HName TConsoleForm /u";
}

int StartUpgradeApp(const std::string& folder, const std::string& location, pid_t& child)
{
    child = -1;
    if (location.empty()) return EINVAL;
    // The unsigned type matters: as signed chars, bytes of 0x80 and above, as in UTF-8 text, would
    // be negative and count as control characters.
    for (unsigned char c : location)
        if (c < 0x20 || c == 0x7f) return EINVAL;
    if (folder.empty()) return ENOENT;
    const std::string program = (std::filesystem::path(folder) / kUpgradeAppName).string();
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    if (::access(program.c_str(), X_OK) != 0) return errno;

    std::vector<std::string> args = {program, "/Path", location, "/HName", "TConsoleForm", "/u"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must stay unchanged until posix_spawn
    // has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    // Only the standard descriptors reach the updater.
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed posix_spawn the child id is unspecified, so it is set back to -1.
    if (rc != 0) child = -1;
    return rc;
}

}  // namespace console
