/*
 * Writes failures as lines of quoted fields to a log file and keeps the latest object failures in
 * memory as well. GlobalLogObjectException describes the exception, sends it through
 * GlobalLogException to WriteRunFileRecord and then stores the record in a bounded list. The log's
 * name and folder are loaded when first needed and held under a recursive lock until they are
 * cleared or reloaded; if they cannot be used, a folder derived from GetServerFilePath takes their
 * place. The logging routines are noexcept: a failure inside them is recorded in its turn or
 * dropped, never thrown.
 */
#include "admin/framework/ExceptionLog.h"

#include "admin/framework/LockOrder.h"
#include "admin/framework/TEventLogger.h"
#include "admin/framework/com/ComTypes.h"
#include "common/LogText.h"
#include "common/platform/TDateTime.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <typeinfo>

namespace admin {

namespace {
// Guards the list in Records. It is taken only after the file has been written, so slow file
// access does not hold up readers of the list.
TLeafMutex g_recordsMutex;
std::deque<TExceptionRecord>& Records()
{
    static auto* records = new std::deque<TExceptionRecord>;  // outlives static destruction
    return *records;
}

// The one run file: its lock, and its name and folder (empty until loaded).
struct TRunFile {
    // Recursive: loading the settings may itself write a record (with the
    // fallback folder) on the same thread.
    TRankedRecursiveMutex<TLockRank::RunFile> mutex;
    // If either this or the folder is empty, the settings count as not loaded and the next use
    // loads them again.
    std::string name;
    std::string folder;
};
TRunFile& RunFile()
{
    static auto* file = new TRunFile;  // outlives static destruction
    return *file;
}
constexpr const char* kRunFileName = "izzarderun.log";

// The class name of an exception without its namespaces ("ELockException").
std::string ClassNameOf(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates its result with malloc, so it is returned with free; a null after a
    // failure is allowed there.
    std::free(demangled);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Rethrowing is the way to reach the type behind an exception_ptr. The two COM classes are caught
// ahead of std::exception, so they and classes derived from them get the fixed name. A null
// pointer leaves the record as it is.
void Describe(std::exception_ptr e, TExceptionRecord& r)
{
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const com::EOleException& x) {
        r.ExceptionClass = "EOleException";
        r.Message = x.what();
    } catch (const com::EIntfCastError& x) {
        r.ExceptionClass = "EIntfCastError";
        r.Message = x.what();
    } catch (const std::exception& x) {
        r.ExceptionClass = ClassNameOf(typeid(x));
        r.Message = x.what();
    } catch (...) {
        // An object of some other type offers no what(), so the message stays empty.
        r.ExceptionClass = "unknown";
    }
}

// Adds at the back and drops from the front, so the list holds the newest kExceptionRecordsKept
// records, oldest first.
void Keep(TExceptionRecord r)
{
    std::scoped_lock lock(g_recordsMutex);
    auto& records = Records();
    records.push_back(std::move(r));
    while (records.size() > kExceptionRecordsKept) records.pop_front();
}

// GetServerFilePath ends its result with a slash, so "Log/" can simply be added: /srv/app/ gives
// /srv/app/Log/. An empty result tells the caller that there is no fallback.
std::string FallbackFolder()
{
    int32_t error = 0;
    const std::string folder = GetServerFilePath(error);
    return error == 0 && !folder.empty() ? folder + "Log/" : std::string();
}

// Loads the name and folder; the caller holds the file's lock. `step`
// follows the loading for a failure's record.
void LoadSettingsLocked(TRunFile& f, int32_t& step)
{
    step = 101;
    // Emptied first, so a lookup that fails or throws does not leave the former values in use.
    f.name.clear();
    f.folder.clear();
    // Beside the event log: its folder, by default "Log/" under the library's folder.
    std::string logName, logFolder;
    if (TEventLogger::GetLogFileLocation(logName, logFolder) != SUCCESS) return;
    f.folder = logFolder;
    step = 110;
    f.name = kRunFileName;
    step = 120;
}

// The record of a failure inside one of this unit's own routines:
// "I-UtilityUnit-<routine>-<step>".
void RecordUtilityFailure(const char* errorCode, const char* routine, int32_t step, bool useSettings) noexcept
{
    try {
        // Has to run inside a catch handler, because WriteCaughtFailureRecord asks for the
        // exception being handled. Routine LoadRunFileSettings at step 110 gives
        // "I-UtilityUnit-LoadRunFileSettings-110".
        WriteCaughtFailureRecord(errorCode, std::string("I-UtilityUnit-") + routine + "-" + std::to_string(step),
                                 useSettings);
    } catch (...) {
        // Lost, as a record that cannot be written is.
    }
}

bool AppendLine(std::FILE* file, const std::string& line)
{
    return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}
}  // namespace

// The environment variable comes first, then the folder of the binary that contains this function.
// The result ends with a slash, so callers can add a name directly. A failure gives an empty text
// and Error 10101.
std::string GetServerFilePath(int32_t& Error)
{
    Error = 0;
    try {
        // A variable that is set but empty counts as not set.
        if (const char* home = std::getenv("BRENVO_HOME"); home && *home) {
            std::string folder = home;
            if (folder.back() != '/') folder += '/';
            return folder;
        }
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(&GetServerFilePath), &info) == 0 || !info.dli_fname)
            throw std::runtime_error("dladdr failed");
        std::filesystem::path self = std::filesystem::absolute(info.dli_fname);
        std::string folder = self.parent_path().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    } catch (...) {
        Error = 10101;
        return {};
    }
}

// A shorter name comes back whole, since substr stops at the end of the text.
std::string ComputerNameOf(const std::string& hostName) { return hostName.substr(0, kComputerNameLength); }

std::string GetLocalComputerName(int32_t& Error)
{
    Error = 0;
    int32_t step = 101;
    try {
        step = 110;
        char name[256] = {};
        step = 120;
        // One byte less than the buffer is offered, so the zero at its end survives even if a name
        // that was cut short comes without a terminator. A failed call gives an empty name with
        // Error still 0; only an exception sets Error, for example 10130 at step 130.
        if (::gethostname(name, sizeof name - 1) != 0) return {};
        step = 130;
        return ComputerNameOf(name);
    } catch (...) {
        Error = 10000 + step;
        return {};
    }
}

// Returns 0 with an open file that the caller has to close. A folder that cannot be made gives
// 103, a file that cannot be opened 10107, and an exception 10000 plus the step reached.
int32_t OpenAppendFile(const std::string& Folder, const std::string& FileName, std::FILE** file)
{
    int32_t step = 101;
    try {
        *file = nullptr;
        const std::string path = Folder + FileName;
        step = 102;
        std::error_code ec;
        if (!std::filesystem::is_directory(Folder, ec)) {
            step = 103;
            // The folder is looked at again instead of relying on ec, so one that another process
            // made in the meantime is accepted.
            std::filesystem::create_directories(Folder, ec);
            if (!std::filesystem::is_directory(Folder, ec)) return 103;
        }
        step = 107;
        *file = common::OpenLogFile(path);
        return *file ? 0 : 10000 + step;
    } catch (...) {
        return 10000 + step;
    }
}

std::string FormatRunFileRecord(const std::string& ErrorCode, const std::string& SubCode, double when,
                                const std::string& Description, const std::string& Information)
{
    std::string line;
    auto field = [&](const char* label, const std::string& value) {
        // The line is empty only before the first field, so commas stand between fields and none
        // leads.
        if (!line.empty()) line += ',';
        line += '"';
        line += label;
        line += common::EscapeLogText(value);
        line += '"';
    };
    // Date and time come from the same value, so they cannot fall on different sides of midnight.
    const common::TDateTime at(when);
    field("ErrorCode:", ErrorCode);
    field("SubCode:", SubCode);
    field("Date:", common::FormatDateTime("dd/mm/yyyy", at));
    field("Time:", common::FormatDateTime("hh:nn:ss.zzz", at));
    field("Description:", Description);
    field("Information:", Information);
    return line;
}

void WriteRunFileRecord(const std::string& ErrorCode, const std::string& SubCode, const std::string& Description,
                        const std::string& Information, bool UseSettings) noexcept
{
    try {
        // Taken before waiting for the lock, so the record bears the time of the failure and not
        // that of its turn to write.
        const double when = common::Now().Value;
        const std::string line = FormatRunFileRecord(ErrorCode, SubCode, when, Description, Information) + "\r\n";
        TRunFile& f = RunFile();
        // Held until the file is closed, so lines from several threads do not mix.
        // LoadRunFileSettings takes it again on the same thread, which the recursive mutex
        // permits.
        std::scoped_lock lock(f.mutex);
        std::FILE* file = nullptr;
        if (UseSettings) {
            // A load that fails is recorded (with the fallback folder) and
            // leaves the texts empty: the record then takes the fallback too.
            if (f.name.empty() || f.folder.empty()) LoadRunFileSettings();
            if (!f.folder.empty() && OpenAppendFile(f.folder, f.name, &file) != 0) file = nullptr;
        }
        // Reached without a file when the settings are not wanted, could not be loaded or name a
        // place that cannot be opened.
        if (!file) {
            const std::string fallback = FallbackFolder();
            if (!fallback.empty() && OpenAppendFile(fallback, kRunFileName, &file) != 0) file = nullptr;
        }
        if (!file) return;  // no usable folder: the record is lost
        if (!AppendLine(file, line)) AppendLine(file, line);
        std::fflush(file);
        std::fclose(file);
    } catch (...) {
        // A record that cannot be written is lost; the caller is never told.
    }
}

// Meant for a catch handler: elsewhere std::current_exception() is null, and the record goes out
// with no class or message.
void WriteCaughtFailureRecord(const std::string& ErrorCode, const std::string& SubCode, bool UseSettings) noexcept
{
    TExceptionRecord failure;
    try {
        Describe(std::current_exception(), failure);
    } catch (...) {
        // Its kind and message cannot be had: the record goes without them.
    }
    WriteRunFileRecord(ErrorCode, SubCode, failure.ExceptionClass, failure.Message, UseSettings);
}

void LoadRunFileSettings() noexcept
{
    int32_t step = 101;
    try {
        TRunFile& f = RunFile();
        std::scoped_lock lock(f.mutex);
        LoadSettingsLocked(f, step);
    } catch (...) {
        // The false keeps this record away from the settings. With true, writing it would call
        // this routine again, and a load that keeps failing would recurse without end.
        RecordUtilityFailure("10020", "LoadRunFileSettings", step, false);
    }
}

// The next record that uses the settings, or the next RunFilePathName, then loads them afresh.
void ClearRunFileSettings() noexcept
{
    TRunFile& f = RunFile();
    std::scoped_lock lock(f.mutex);
    f.name.clear();
    f.folder.clear();
}

// Loads the settings if need be. When nothing can be loaded the result is empty; the fallback
// folder is not reported here.
std::string RunFilePathName()
{
    TRunFile& f = RunFile();
    std::scoped_lock lock(f.mutex);
    if (f.name.empty() || f.folder.empty()) LoadRunFileSettings();
    return f.folder + f.name;
}

void GlobalLogException(int32_t ErrorCode, int32_t DebugCode, const std::string& ModuleID,
                        const std::string& ClassName, const std::string& FunctionName,
                        const std::string& ExceptionClass, const std::string& ExceptionDescription) noexcept
{
    try {
        const std::string subCode =
            ModuleID + "-" + ClassName + "-" + FunctionName + "-" + std::to_string(DebugCode);
        // The factory's failure at step 101 arrives with the sub-code
        // "IZZARDE-TAutoInitObjectFactory-TAutoInitObjectFactory.CreateComObject-101".
        WriteRunFileRecord(std::to_string(ErrorCode), subCode, ExceptionClass, ExceptionDescription, true);
    } catch (...) {
        RecordUtilityFailure("10010", "GlobalLogException", 101, true);
    }
}

void GlobalLogObjectException(int32_t errorNumber, int32_t step, const std::string& moduleID,
                              std::exception_ptr e, const std::string& text, const std::string& sender) noexcept
{
    // The steps of the record's own making, for a failure in them.
    int32_t own = 101;
    try {
        TExceptionRecord r;
        r.ErrorNumber = errorNumber;
        r.Step = step;
        r.ModuleID = moduleID;
        own = 102;
        if (e) {
            own = 103;
            Describe(e, r);
        }
        r.Text = text;
        r.Sender = sender;
        own = 104;
        // The sender takes the place of the class name and the text that of the function name.
        GlobalLogException(errorNumber, step, moduleID, sender, text, r.ExceptionClass, r.Message);
        // Comes last because it moves the record away. The call above does not throw, so the
        // record is kept in memory even if the file could not be written.
        Keep(std::move(r));
    } catch (...) {
        // Carries the step in own, not the caller's: a throw while the exception is being
        // described is reported as 103.
        RecordUtilityFailure("10000", "GlobalLogException", own, true);
    }
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// records.
std::vector<TExceptionRecord> RecentExceptionRecords()
{
    std::scoped_lock lock(g_recordsMutex);
    return {Records().begin(), Records().end()};
}

void ClearExceptionRecords()
{
    std::scoped_lock lock(g_recordsMutex);
    Records().clear();
}

}  // namespace admin
