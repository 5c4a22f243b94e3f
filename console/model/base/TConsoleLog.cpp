/*
 * Writes time-stamped lines to a general and a debug trace log, and drops them while logging is
 * off or the logs are closed. Configure comes before OpenLogs, and the writers then test atomic
 * flags that OpenLogs and CloseLogs change. WriteLog and WriteDebugLog swallow exceptions, so a
 * failed write does not disturb the caller.
 */
#include "console/model/base/TConsoleLog.h"

#include "common/platform/ProgramFolder.h"
#include "common/platform/TDateTime.h"

#include <algorithm>

namespace console {

std::string Quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

TConsoleLog::TConsoleLog()
{
    const std::string header = Quoted("Logging Started") + "," + Quoted(std::string("Version: ") + kConsoleLogVersion);
    general_.SetHeader(header);
    debug_.SetHeader(header);
    general_.SetFileName("OPRlog.txt");
    debug_.SetFileName("CT_Debug.Txt");
}

TConsoleLog::~TConsoleLog() { CloseLogs(); }

std::string TConsoleLog::ResolveFolder(const std::string& location)
{
    std::string folder = location;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // True for an empty text and for separators only, so back() below never meets an empty string.
    if (folder.find_first_not_of('/') == std::string::npos) return common::ProgramFolder();
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

void TConsoleLog::Configure(const TConsoleLogSettings& settings)
{
    loggingOn_ = settings.LoggingOn;
    serverBasedCallControl_ = settings.ServerBasedCallControl;
    const std::string folder = ResolveFolder(settings.Location);
    // A limit of 0 or less becomes 1; cast unchecked, -1 would turn into 4294967295.
    const uint32_t files = settings.MaxFiles > 0 ? static_cast<uint32_t>(settings.MaxFiles) : 1;
    const uint32_t lines = settings.MaxLines > 0 ? static_cast<uint32_t>(settings.MaxLines) : 1;
    general_.SetFileName(settings.FileName.empty() ? "OPRlog.txt" : settings.FileName);
    // The debug log keeps the file name set in the constructor and takes only the folder and the
    // limits.
    for (common::TRuntimeTraceLogging* log : {&general_, &debug_}) {
        log->SetFolder(folder);
        log->SetNoOfFiles(files);
        log->SetLinesPerFile(lines);
    }
}

std::string TConsoleLog::Folder() const { return general_.Folder(); }

void TConsoleLog::OpenLogs()
{
    logsOpen_ = false;
    if (!loggingOn_) return;
    if (!general_.Open()) return;
    if (!serverBasedCallControl_) {
        if (!debug_.Open()) {
            // Both logs open or neither: the flag is still false here, so a later CloseLogs would
            // return early and leave the general log open.
            general_.Close();
            return;
        }
        debugOpen_ = true;
    }
    // Set last, so that a writer on another thread is let through only after the opening is done.
    logsOpen_ = true;
}

std::string TConsoleLog::FormatLine(std::string_view text)
{
    std::string line = common::FormatDateTime("dd/mm/yy hh:nn:ss.zzz", common::Now());
    line += "->";
    line.append(text);
    return line;
}

void TConsoleLog::WriteLog(std::string_view text)
{
    if (!logsOpen_ || !loggingOn_) return;
    try {
        general_.WriteLine(FormatLine(text));
    } catch (...) {
        // The retry formats the line again, so it carries the time of the second attempt.
        try {
            general_.WriteLine(FormatLine(text));
        } catch (...) {
        }
    }
}

void TConsoleLog::WriteDebugLog(std::string_view text)
{
    if (!logsOpen_ || !debugOpen_ || !loggingOn_) return;
    try {
        debug_.WriteLine(FormatLine(text));
    } catch (...) {
    }
}

void TConsoleLog::CloseLogs()
{
    // exchange lets one caller through: a second close, such as the destructor's after an explicit
    // one, does nothing.
    if (!logsOpen_.exchange(false)) return;
    general_.Close();
    // Goes by what was opened, not by serverBasedCallControl_, which Configure may have changed
    // since.
    if (debugOpen_.exchange(false)) debug_.Close();
}

void TConsoleLog::LogException(std::string_view text)
{
    if (!loggingOn_) return;
    std::string line = Quoted("EXCEPTION");
    line += ",";
    line.append(text);
    WriteLog(line);
}

}  // namespace console
