#include "Server/Source/model/RunErrorLog.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "Server/Source/model/CommonModel.h"
#include "common/LogText.h"
#include "common/platform/ProgramFolder.h"

namespace server {

namespace {

std::mutex g_runLogMutex;
std::mutex g_folderMutex;
std::string g_folder;  // empty: the program folder

void AppendField(std::string& line, std::string_view label, std::string_view value)
{
    if (!line.empty()) line += ',';
    line += '"';
    line += label;
    line += common::EscapeLogText(value);
    line += '"';
}

bool AppendLine(const std::string& path, const std::string& line)
{
    std::FILE* f = common::OpenLogFile(path);
    if (f == nullptr) return false;
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0;
    return std::fclose(f) == 0 && written;
}

}  // namespace

void SetRunErrorLogFolder(const std::string& folder)
{
    std::scoped_lock lock(g_folderMutex);
    g_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string RunErrorLogFolder()
{
    {
        std::scoped_lock lock(g_folderMutex);
        if (!g_folder.empty()) return g_folder;
    }
    return common::ProgramFolder();
}

std::string RunErrorLogPath() { return RunErrorLogFolder() + "icdrun.log"; }

std::string FormatRunErrorRecord(std::string_view errorCode, std::string_view subCode,
                                 std::string_view description, std::string_view information,
                                 common::TDateTime when)
{
    std::string line;
    AppendField(line, "ErrorCode:", errorCode);
    AppendField(line, "SubCode:", subCode);
    AppendField(line, "Date:", common::FormatDateTime(ShortDateFormat, when));
    AppendField(line, "Time:", common::FormatDateTime(LongTimeFormat, when));
    AppendField(line, "Description:", description);
    AppendField(line, "Information:", information);
    return line;
}

void WriteRunErrorLog(std::string_view errorCode, std::string_view subCode, std::string_view description,
                      std::string_view information) noexcept
{
    try {
        const std::string folder = RunErrorLogFolder();
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        const std::string line =
            FormatRunErrorRecord(errorCode, subCode, description, information, common::Now()) + "\r\n";
        std::scoped_lock lock(g_runLogMutex);
        const std::string path = folder + "icdrun.log";
        if (!AppendLine(path, line)) AppendLine(path, line);
    } catch (...) {
        // The error file must never add a failure of its own.
    }
}

}  // namespace server
