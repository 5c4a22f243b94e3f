/*
 * Splits and rebuilds path strings by their last separator, and wraps the version lookup and the
 * dotted-quad check so that exceptions become numbers in Error. Each routine clears Error on
 * entry, so a caller must read it before passing the same variable to the next call. No state is
 * kept between calls.
 */
#include "admin/framework/UtilityUnit.h"

#include "common/model/FormatHelpers.h"
#include "common/platform/VersionInfo.h"

namespace admin {

namespace {
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }
}  // namespace

std::string GetModuleVersion(int32_t& Error)
{
    Error = 0;
    try {
        std::string version = common::GetVersionInfoValue("FileVersion");
        if (version.empty()) Error = 101;
        return version;
    } catch (...) {
        Error = 10101;
        return {};
    }
}

bool CheckIPAddress(const std::string& Name, int32_t& Error)
{
    Error = 0;
    try {
        // False with Error still 0 means the text was examined and rejected.
        return common::IsDottedQuad(Name);
    } catch (...) {
        Error = 10101;
        return false;
    }
}

std::string ExtractFolder(const std::string& Path, int32_t& Error)
{
    Error = 0;
    try {
        const size_t at = LastSeparator(Path);
        if (at == std::string::npos) {
            Error = 130;
            return {};
        }
        return Path.substr(0, at + 1);
    } catch (...) {
        Error = 10120;
        return {};
    }
}

std::string ExtractFileNameOnly(const std::string& Path, int32_t& Error)
{
    Error = 0;
    try {
        const size_t at = LastSeparator(Path);
        // A path without a separator is all name: "a.txt" succeeds here, though ExtractFolder
        // reports 130 for it.
        std::string name = at == std::string::npos ? Path : Path.substr(at + 1);
        if (name.empty()) Error = 130;
        return name;
    } catch (...) {
        Error = 10120;
        return {};
    }
}

std::string ReplaceFileName(const std::string& Path, const std::string& NewName, bool KeepExtension, int32_t& Error)
{
    Error = 0;
    try {
        const size_t at = LastSeparator(Path);
        const size_t nameStart = at == std::string::npos ? 0 : at + 1;
        const std::string name = Path.substr(nameStart);
        if (name.empty()) {
            Error = 110;
            return {};
        }
        std::string result = Path.substr(0, nameStart) + NewName;
        if (KeepExtension) {
            // Searching name, not Path, keeps a dot in a folder from counting. "C:\a.b\old.txt"
            // with NewName "new.log" gives "C:\a.b\new.log.txt", since NewName's own extension
            // stays.
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos) result += name.substr(dot);
        }
        return result;
    } catch (...) {
        Error = 10130;
        return {};
    }
}

}  // namespace admin
