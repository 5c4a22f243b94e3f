/*
 * Works out the program folder afresh on each call, so a changed BRENVO_HOME takes effect at once;
 * ProgramSubFolder builds on that result.
 */
#include "common/platform/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace common {

std::string ExecutablePath()
{
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the length comes from its result.
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ProgramFolder()
{
    std::string folder;
    if (const char* home = std::getenv("BRENVO_HOME"); home && *home) {
        folder = home;
    } else {
        folder = ExecutablePath();
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
        // An executable directly under the root, such as "/prog", leaves an empty text before its
        // slash.
        if (folder.empty()) folder = "/";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string ProgramSubFolder(const std::string& name) { return ProgramFolder() + name + "/"; }

}  // namespace common
