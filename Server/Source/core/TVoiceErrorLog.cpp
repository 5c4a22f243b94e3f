/*
 * Formats voice failures as quoted, comma-separated fields and appends them to one log file. Open
 * picks the folder and opens the file, WriteVoiceError builds a line and writes it, and Close ends
 * the logging; while no file is open, writes are dropped silently. The file pointer and the path
 * are shared between threads under one lock. Outcomes of Open and Close go to the trace callback
 * after that lock is released, so the callback may call back into this object.
 */
#include "Server/Source/core/TVoiceErrorLog.h"

#include "Server/Source/core/RuntimeLogPlacement.h"
#include "Server/Source/telephony/voice/VoiceRecords.h"
#include "common/LogText.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace server {

namespace {

struct TVoiceError {
    const char* Code;
    const char* Text;
};

// VoiceErrorDescription searches this table from the top and takes the first match, so a code must
// appear once. A code without an entry is still logged, with an empty description.
constexpr TVoiceError kVoiceErrors[] = {
    {"V1001", "Unable to establish a connection with the voice server."},
    {"V1002", "Unable to disconnect with the voice server."},
    {"V1003", "Connection to the voice server was lost."},
    {"V2001", "Unable to register a session with the voice server."},
    {"V2003", "Unable to unregister a session with the voice server."},
    {"V3001", "Unable to allocate a voice resource."},
    {"V3002", "Unable to monitor a voice resource."},
    {"V3003", "Unable to free a voice resource."},
    {"V3004", "Unable to play a voice message."},
    {"V3005", "Unable to stop a voice message."},
    {"V3006", "Unable to play a voice script."},
    {"V3007", "Unable to stop a voice script."},
    {"V3008", "Voice script play error."},
    {"V3009", "Port cannot be used as a voice resource."},
    {"V3010", "Unable to answer a call on a voice resource."},
    {"V3011", "Unable to assign a voice resource."},
    {"V3012", "Unable to unassign a voice resource."},
    {"V4001", "Invalid outcome redirection type."},
    {"V4002", "Invalid outcome device redirection."},
    {"V4003", "Invalid outcome queue redirection."},
    {"V4004", "Invalid outcome agent redirection."},
};

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The label goes inside the quotes, in front of the value: label "Port:" and value 12 give
// "Port:12" as one quoted field. Only the value is escaped, so a label must be plain text.
std::string Field(const char* label, const std::string& value)
{
    return std::string("\"") + label + EscapePeerText(value) + "\"";
}

}  // namespace

const char* VoiceErrorDescription(const std::string& code)
{
    for (const TVoiceError& e : kVoiceErrors)
        if (code == e.Code) return e.Text;
    return "";
}

std::string VoiceErrorTime(common::TDateTime when)
{
    const common::TDateTimeParts p = common::DecodeDateTime(when);
    std::string year = std::to_string(p.Year);
    // Pads the year to four digits: 987 becomes 0987, and 2024 gets nothing inserted. The test on
    // the size keeps the unsigned subtraction from wrapping for longer years.
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    // Months count from 1 and the table from 0, so 3 picks index 2. The fifth of March 2024 at
    // 9:07:03 gives 05/March/2024 09:07:03.
    return Two(p.Day) + "/" + kMonths[(p.Month - 1) % 12] + "/" + year + " " + Two(p.Hour) + ":" + Two(p.Minute) +
           ":" + Two(p.Second);
}

TVoiceErrorLog::TVoiceErrorLog(std::function<void(const std::string& line)> trace) : trace_(std::move(trace)) {}

TVoiceErrorLog::~TVoiceErrorLog()
{
    std::scoped_lock hold(lock_);
    if (file_) std::fclose(file_);
}

void TVoiceErrorLog::Trace(std::initializer_list<std::string> fields)
{
    if (!trace_) return;
    std::string line;
    // The first field opens with a quote alone and later ones with a comma and a quote, so fields
    // a and b give "a","b".
    for (const std::string& f : fields) line += (line.empty() ? "\"" : ",\"") + EscapePeerText(f) + "\"";
    try {
        trace_(line);
    } catch (...) {
        // A trace never stops the error file.
    }
}

void TVoiceErrorLog::Open(const std::string& loggingFileName)
{
    const std::string folder = RuntimeLogPlacement(loggingFileName).Folder;
    if (!FolderExists(folder)) {
        Trace({"Voice Process Error Logging", "Initialize", "Path does not exist.", folder});
        return;
    }
    // The name is joined on directly, so the folder must already end with its separator.
    const std::string path = folder + "icdvoice.log";
    std::FILE* file = nullptr;
    {
        std::scoped_lock hold(lock_);
        // A second Open while a file is open keeps that file and returns without a trace line.
        if (file_) return;
        file = common::OpenLogFile(path);
        if (file) {
            file_ = file;
            path_ = path;
        }
    }
    if (!file)
        Trace({"Voice Process Error Logging", "Initialize", "IO Error", std::strerror(errno)});
    else
        Trace({"Voice Process Error Logging", "Initialize", "Enabled", path});
}

void TVoiceErrorLog::Close()
{
    int rc = 0;
    {
        std::scoped_lock hold(lock_);
        // Closing twice, or without an open file, does nothing and traces nothing.
        if (!file_) return;
        std::fflush(file_);
        rc = std::fclose(file_);
        // Cleared even when fclose fails, since the stream may not be used after that call in
        // either case.
        file_ = nullptr;
    }
    if (rc != 0)
        Trace({"Voice Process Error Logging", "Uninitialize", "IO Error", std::strerror(errno)});
    else
        Trace({"Voice Process Error Logging", "Uninitialize", "Disabled", "Ok"});
}

bool TVoiceErrorLog::Enabled() const
{
    std::scoped_lock hold(lock_);
    return file_ != nullptr;
}

std::string TVoiceErrorLog::Path() const
{
    std::scoped_lock hold(lock_);
    // The path of the last successful Open; Close leaves it in place, so it does not tell whether
    // logging is on. Enabled does.
    return path_;
}

std::string TVoiceErrorLog::FormatLine(common::TDateTime when, const std::string& code, const std::string& reference,
                                       const std::string& message, const std::string& port, const std::string& queue,
                                       const std::string& call)
{
    return Field("Date\\Time:", VoiceErrorTime(when)) + "," + Field("Error Code:", code) + "," +
           Field("Error Description:", VoiceErrorDescription(code)) + "," + Field("Call:", call) + "," +
           Field("Queue:", queue) + "," + Field("Port:", port) + "," + Field("Message:", message) + "," +
           Field("Reference:", reference);
}

void TVoiceErrorLog::WriteVoiceError(const std::string& code, const std::string& reference, const std::string& message,
                                     const std::string& port, const std::string& queue, const std::string& call)
{
    // The line is built before the lock is taken, which keeps the hold down to the file work.
    const std::string line = FormatLine(common::Now(), code, reference, message, port, queue, call) + "\r\n";
    std::scoped_lock hold(lock_);
    if (!file_) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // An attempt counts as done only when the whole line was accepted and flushed, so a failed
        // flush also leads to the second try.
        if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0) return;
        // Resets the stream's error mark, so the next attempt does not start with the old failure
        // still set.
        std::clearerr(file_);
    }
}

}  // namespace server
