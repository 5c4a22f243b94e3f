// TVoiceErrorLog: the voice error file icdvoice.log, one line per failure of
// the voice server handling, appended and flushed at once:
//
//   "Date\Time:dd/mmmm/yyyy hh:nn:ss","Error Code:V1001","Error Description:...",
//   "Call:...","Queue:...","Port:...","Message:...","Reference:..."
//
// The month is its English name whatever the locale; texts from outside are
// written with their control characters escaped. The file lies beside the
// runtime log (the runtime log's placement rule); when that folder does not
// exist the file stays disabled.
//
// Any thread: the routing thread, the application thread and an
// administration request's thread write; the lock guards the file. The
// trace callback runs with no lock held.
#pragma once

#include "common/platform/TDateTime.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace server {

// The description of a V code; empty for an unknown one.
const char* VoiceErrorDescription(const std::string& code);

// "dd/mmmm/yyyy hh:nn:ss" with the English month name.
std::string VoiceErrorTime(common::TDateTime when);

class TVoiceErrorLog {
public:
    // Receives the trace lines of open and close (fields already quoted).
    explicit TVoiceErrorLog(std::function<void(const std::string& line)> trace);
    ~TVoiceErrorLog();
    TVoiceErrorLog(const TVoiceErrorLog&) = delete;
    TVoiceErrorLog& operator=(const TVoiceErrorLog&) = delete;

    // Opens the file beside the runtime log named by "Logging File Name".
    void Open(const std::string& loggingFileName);
    void Close();
    bool Enabled() const;
    std::string Path() const;

    // One line; a failed write is tried once more, then dropped.
    void WriteVoiceError(const std::string& code, const std::string& reference, const std::string& message,
                         const std::string& port, const std::string& queue, const std::string& call);

    // The line as written (without its line end).
    static std::string FormatLine(common::TDateTime when, const std::string& code, const std::string& reference,
                                  const std::string& message, const std::string& port, const std::string& queue,
                                  const std::string& call);

private:
    void Trace(std::initializer_list<std::string> fields);

    std::function<void(const std::string&)> trace_;
    mutable std::mutex lock_;  // never held while another is taken
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace server
