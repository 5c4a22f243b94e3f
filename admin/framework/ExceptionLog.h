// The exception run file "izzarderun.log": every operation of the library
// that catches a failure writes one record of six quoted fields,
//
//   "ErrorCode:<n>","SubCode:<module>-<class>-<routine>-<step>","Date:<dd/mm/yyyy>",
//   "Time:<hh:nn:ss.zzz>","Description:<exception class>","Information:<message>"
//
// one record per line (CR LF); a line break or other control character in
// a value is written escaped, so a record is always one line. Writers are
// serialised by one lock for the file, under which the file's name and
// folder are also reloaded; each record is appended whole and the file is
// closed again. The file lies in "Log/" under the library's folder
// (BRENVO_HOME when set, else the folder of the library's own file); when
// that folder cannot be used the record is lost, and no failure reaches
// the caller.
//
// The latest records are also kept in memory, where the tests read them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace admin {

struct TExceptionRecord {
    int32_t ErrorNumber = 0;
    int32_t Step = 0;
    std::string ModuleID;
    std::string ExceptionClass;
    std::string Message;
    std::string Text;    // as a rule "Class.Operation"
    std::string Sender;  // the sender's class name
};

// One record; `e` may be null (a record without an exception). Never throws.
void GlobalLogObjectException(int32_t errorNumber, int32_t step, const std::string& moduleID,
                              std::exception_ptr e, const std::string& text, const std::string& sender) noexcept;

// One record from texts: SubCode is ModuleID-ClassName-FunctionName-DebugCode.
void GlobalLogException(int32_t ErrorCode, int32_t DebugCode, const std::string& ModuleID,
                        const std::string& ClassName, const std::string& FunctionName,
                        const std::string& ExceptionClass, const std::string& ExceptionDescription) noexcept;

// Appends one record. With UseSettings the file's name and folder are those
// loaded by LoadRunFileSettings (loaded again when empty), with the
// library's "Log/" folder as the fallback; without, the fallback directly.
void WriteRunFileRecord(const std::string& ErrorCode, const std::string& SubCode, const std::string& Description,
                        const std::string& Information, bool UseSettings) noexcept;

// Appends one record of the failure being handled (called from a catch
// block): its class as Description and its message as Information.
void WriteCaughtFailureRecord(const std::string& ErrorCode, const std::string& SubCode, bool UseSettings) noexcept;

// The run file's name and folder: beside the event log, which is in "Log/"
// under the library's folder ("izzarderun.log").
void LoadRunFileSettings() noexcept;
// Empties them (when the library is unloaded).
void ClearRunFileSettings() noexcept;
// Full path of the run file as the next record would use it.
std::string RunFilePathName();

// The record line as it stands in the file, without the line end.
std::string FormatRunFileRecord(const std::string& ErrorCode, const std::string& SubCode, double when,
                                const std::string& Description, const std::string& Information);

// Utility routines. Error is 0 on success, the step of an expected failure,
// or 10000 plus the step of a caught one.
// The library's folder, ending with "/".
std::string GetServerFilePath(int32_t& Error);
// The computer's name: the host name cut to kComputerNameLength characters,
// the longest name the system's computer-name buffer holds; empty (Error 0)
// when the system gives none.
constexpr size_t kComputerNameLength = 15;
std::string GetLocalComputerName(int32_t& Error);
// The computer name that a host name gives.
std::string ComputerNameOf(const std::string& hostName);
// Opens Folder + FileName for appending, creating the folder with its
// parents and the file when missing; 0 when open (the caller closes *file).
int32_t OpenAppendFile(const std::string& Folder, const std::string& FileName, std::FILE** file);

// The latest records, oldest first (at most kExceptionRecordsKept).
constexpr size_t kExceptionRecordsKept = 256;
std::vector<TExceptionRecord> RecentExceptionRecords();
void ClearExceptionRecords();

}  // namespace admin
