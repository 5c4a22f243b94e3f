/*
 * Appends one-line records to icdrun.log in a folder that can be changed while the server runs. A
 * write copies the folder setting, checks that the directory exists, formats the fields with the
 * current time and passes the line to the common log writer. The folder text is the state shared
 * between threads, and its mutex is held just long enough to copy or replace it.
 */
#include "Server/Source/model/RunErrorLog.h"

#include <sys/stat.h>

#include <mutex>

#include "Server/Source/model/CommonModel.h"
#include "common/LogFileWriter.h"
#include "common/platform/ProgramFolder.h"

namespace server {

namespace {

std::mutex g_folderMutex;  // never held while another is taken
std::string g_folder;  // empty: the program folder

}  // namespace

void SetRunErrorLogFolder(const std::string& folder)
{
    std::scoped_lock lock(g_folderMutex);
    // Stored with a closing slash because the file name is appended directly: "/logs" becomes
    // "/logs/", while "/logs/" and the empty text stay unchanged.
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
    // Date and time both come from `when`, so a record made around midnight cannot mix two days.
    const std::string date = common::FormatDateTime(ShortDateFormat, when);
    const std::string time = common::FormatDateTime(LongTimeFormat, when);
    return common::FormatLogFields({{"ErrorCode:", errorCode},
                                    {"SubCode:", subCode},
                                    {"Date:", date},
                                    {"Time:", time},
                                    {"Description:", description},
                                    {"Information:", information}});
}

bool WriteRunErrorLog(std::string_view errorCode, std::string_view subCode, std::string_view description,
                      std::string_view information) noexcept
{
    try {
        // One copy serves both the check and the path, so a concurrent folder change cannot split
        // them.
        const std::string folder = RunErrorLogFolder();
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return common::AppendLogLine(folder + "icdrun.log", FormatRunErrorRecord(errorCode, subCode, description,
                                                                                 information, common::Now()));
    } catch (...) {
        // The error file must never add a failure of its own.
        return false;
    }
}

}  // namespace server
