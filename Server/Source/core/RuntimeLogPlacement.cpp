/*
 * Splits the logging value at its last separator and picks the folder: "\var\log\run.txt" gives
 * "run.txt" and "/var/log/" if that folder exists.
 */
#include "Server/Source/core/RuntimeLogPlacement.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/platform/ProgramFolder.h"

namespace server {

bool FolderExists(const std::string& folder)
{
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TRuntimeLogPlacement RuntimeLogPlacement(const std::string& loggingFileName)
{
    const size_t sep = loggingFileName.find_last_of("\\/");
    TRuntimeLogPlacement placement;
    placement.FileName = sep == std::string::npos ? loggingFileName : loggingFileName.substr(sep + 1);
    std::string folder = sep == std::string::npos ? std::string() : loggingFileName.substr(0, sep + 1);
    // Converted before the check, since stat takes only "/" as a separator; the fallback folder is
    // not checked for existence.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    placement.Folder = FolderExists(folder) ? folder : common::ProgramFolder() + "Log/";
    return placement;
}

}  // namespace server
