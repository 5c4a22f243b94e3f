/*
 * Keeps one log file for the whole process in a single shared state, and the calls that touch that
 * state each take its lock for themselves. Opening closes the previous file first, then turns the
 * registry value into a path, opens it and writes a heading line. Later messages are formatted
 * into one string and written under the lock, and are dropped while no file is open. Exceptions go
 * to the run error log first, and the service log takes the record when that fails.
 */
#include "Server/Source/service/ServiceLog.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/service/TConfiguration.h"
#include "common/ExceptionText.h"
#include "common/LogText.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/VersionInfo.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

namespace {

struct TServiceLogState {
    TRankedMutex<TLockRank::SharedOnly> Lock;  // the version text and the log file are read and written under it
    std::FILE* File = nullptr;
    std::string Name;
};

// A function-local static is built at the first call, so a message logged early still finds a
// constructed lock.
TServiceLogState& State()
{
    static TServiceLogState state;
    return state;
}

bool FolderExists(const std::string& path)
{
    // An empty path counts as missing, which sends a value without a folder part to the program's
    // Log folder.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Slashes(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string MachineName()
{
    // One byte is held back so that a name cut to fit still ends in a zero.
    char name[512] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Writes one line with the lock held; false when it failed.
bool WriteLine(std::FILE* f, std::string_view message)
{
    const std::string line = FormatServiceLogLine(FormatLocalTimeStamp(), static_cast<uint64_t>(::syscall(SYS_gettid)),
                                                  message) + "\n";
    return std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0;
}

}  // namespace

std::string FormatServiceLogLine(std::string_view TimeStamp, uint64_t ThreadId, std::string_view Message)
{
    std::string line = PadRight(TimeStamp, 23, ' ');
    line += "->[";
    line += kServiceName;
    line += "](" + std::to_string(ThreadId) + "): - ";
    line += common::EscapeLogText(Message);
    line += ' ';
    return line;
}

std::string ResolveServiceLogName(std::string_view Value, const std::string& ProgramFolder)
{
    const size_t sep = Value.find_last_of("\\/");
    const std::string_view folder = sep == std::string_view::npos ? std::string_view{} : Value.substr(0, sep + 1);
    std::string name = Slashes(Value);
    // "old\a.log" with no folder "old" becomes ProgramFolder + "Log/old/a.log". ProgramFolder must
    // end in a slash, as "Log/" is appended directly.
    if (!FolderExists(Slashes(folder))) name = ProgramFolder + "Log/" + name;
    // "logs/" is as long as its own folder part (5 characters), so no file name is left.
    if (Value.empty() || Value.size() <= folder.size()) return {};
    return name;
}

void OpenServiceLog()
{
    // Runs before the lock below is taken, because it takes the same lock. A log that was open is
    // closed even when the new value gives no name.
    CloseServiceLog();
    std::string value;
    if (!common::GetRegistryString(kRuntimeLoggingKey, "Service Logging File Name", value)) return;
    const std::string name = ResolveServiceLogName(value, common::ProgramFolder());
    if (name.empty()) return;
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    s.File = common::OpenLogFile(name);
    if (!s.File) return;
    s.Name = name;
    // Uses WriteLine, since WriteServiceLog would take the lock already held here.
    WriteLine(s.File, "Service " + common::GetVersionInfoValue("FileDescription") + ", Machine " + MachineName() +
                          ", Build " + common::GetFileVersionText());
}

void CloseServiceLog()
{
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    if (!s.File) return;
    std::fclose(s.File);
    s.File = nullptr;
    s.Name.clear();
}

void WriteServiceLog(std::string_view Message)
{
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    if (!s.File) return;
    // A failed line is tried once more and the second result is dropped, so logging trouble never
    // reaches the caller.
    if (!WriteLine(s.File, Message)) WriteLine(s.File, Message);
}

bool ServiceLogOn()
{
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.File != nullptr;
}

std::string ServiceLogName()
{
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.Name;
}

void LogServiceException(std::string_view SubCode, int32_t Step, bool WithLine) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process; the outer
    // handler swallows whatever the logging itself throws.
    try {
        const std::string description = common::CurrentExceptionText();
        std::string className = description;
        try {
            // Rethrows the exception being handled to learn its class; outside a catch block this
            // would terminate the process. For anything not derived from std::exception the
            // description stands in as the class name.
            throw;
        } catch (const std::exception& e) {
            className = common::ExceptionClassName(e);
        } catch (...) {
        }
        const std::string info = "DebugCode=" + std::to_string(Step);
        if (!WriteRunErrorLog("7000", SubCode, description, info))
            WriteServiceLog("7001," + std::string(SubCode) + "," + description + "," + info);
        if (WithLine) WriteServiceLog(std::string(SubCode) + ", Exception=" + className + "DC=" + std::to_string(Step));
    } catch (...) {
    }
}

}  // namespace server
