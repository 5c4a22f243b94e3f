// TConsoleLog: the console's general log and, without server call control,
// its CT driver debug log: two rotating trace logs, each line the local time
// "dd/mm/yy hh:nn:ss.zzz", "->" and the text (comma-separated quoted fields).
//
// The log reads a few settings; the settings object copies them in
// (Configure, SetLoggingOn) so that the log sits below the settings and
// the settings can log their own failures. WriteLog and LogException may be
// called from any thread: the open flag and the switches are atomic and the
// trace log serialises its lines. Open, Close and Configure run on the main
// thread.
#pragma once

#include "common/TRuntimeTraceLogging.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

struct TConsoleLogSettings {
    bool LoggingOn = false;
    bool ServerBasedCallControl = true;
    // "General Log Location" as stored: "\" and "/" both separate folders;
    // empty (or a lone separator) means the program folder.
    std::string Location;
    std::string FileName = "OPRlog.txt";
    int32_t MaxFiles = 10;
    int32_t MaxLines = 30000;
};

// The console version the general log's header line names.
inline constexpr const char* kConsoleLogVersion = "ZOD.1.1.2.371";

class TConsoleLog {
public:
    TConsoleLog();
    ~TConsoleLog();
    TConsoleLog(const TConsoleLog&) = delete;
    TConsoleLog& operator=(const TConsoleLog&) = delete;

    // Takes the settings the logs read; file name, folder and limits apply at
    // the next OpenLogs.
    void Configure(const TConsoleLogSettings& settings);
    void SetLoggingOn(bool on) { loggingOn_ = on; }
    // The line each new file of both logs starts with (the program's
    // version; the main window sets it at start).
    void SetHeader(const std::string& header)
    {
        general_.SetHeader(header);
        debug_.SetHeader(header);
    }
    bool LoggingOn() const { return loggingOn_; }

    // GP_OpenLogs: clears the open flag; with "Logging On" opens the general
    // log and, without server call control, the debug log; sets the flag
    // when that succeeds.
    void OpenLogs();
    // GP_WriteLog: only while the logs are open and "Logging On" is set; a
    // failed write is tried once more, then dropped.
    void WriteLog(std::string_view text);
    // The CT driver's debug lines: into the debug log while it is open (only
    // without server call control) and "Logging On" is set; dropped on a
    // failed write.
    void WriteDebugLog(std::string_view text);
    // GP_CloseLogs: only while open; clears the flag and closes the logs.
    void CloseLogs();
    // GP_LogException: with "Logging On", writes "EXCEPTION", a comma and the
    // text (callers pass their tag and the message as two quoted fields).
    void LogException(std::string_view text);

    bool LogsOpen() const { return logsOpen_; }
    // The folder the logs go to, ending with "/".
    std::string Folder() const;
    common::TRuntimeTraceLogging& GeneralLog() { return general_; }
    common::TRuntimeTraceLogging& DebugLog() { return debug_; }

    // The line as written: time, "->", text.
    static std::string FormatLine(std::string_view text);
    // The folder a stored location names: separators made "/", a trailing
    // "/" added; empty or a lone separator gives the program folder.
    static std::string ResolveFolder(const std::string& location);

private:
    common::TRuntimeTraceLogging general_;
    common::TRuntimeTraceLogging debug_;
    std::atomic<bool> loggingOn_{false};
    std::atomic<bool> logsOpen_{false};
    std::atomic<bool> debugOpen_{false};
    bool serverBasedCallControl_ = true;
};

// One quoted field: the text between double quotes.
std::string Quoted(std::string_view text);

}  // namespace console
