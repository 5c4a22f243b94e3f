// The server's run error file, icdrun.log beside the runtime log (in the
// program folder until the log's folder is known): every
// exception handler of the server appends one record to it.
//
//   "ErrorCode:<code>","SubCode:<sub-code>","Date:<dd/mm/yyyy>","Time:<hh:nn:ss>","Description:<text>","Information:<text>"
//
// one record per line, ended by CR LF. Nothing is written when the program
// folder does not exist. Callers put SecretMask (common/TRuntimeTraceLogging.h)
// in place of any password, PIN or key they would otherwise pass.
#pragma once

#include <string>
#include <string_view>

#include "common/platform/TDateTime.h"

namespace server {

// Appends one record, stamped with the clock source's local date and time.
// The file is created when absent and closed after each record; a failed
// write is tried once more; no failure reaches the caller, which only hears
// (false) that the record could not be built or written.
bool WriteRunErrorLog(std::string_view errorCode, std::string_view subCode, std::string_view description,
                      std::string_view information) noexcept;

// One record as it stands in the file, without the line end. Line breaks
// inside a value become blanks, so that a record is always one line.
std::string FormatRunErrorRecord(std::string_view errorCode, std::string_view subCode,
                                 std::string_view description, std::string_view information,
                                 common::TDateTime when);

// Full path of the run error file.
std::string RunErrorLogPath();

// The folder of the run error file, ending with "/": the program folder
// until the server's runtime log settings name another (the folder that
// holds the runtime log); an empty text restores the program folder.
void SetRunErrorLogFolder(const std::string& folder);
std::string RunErrorLogFolder();

}  // namespace server
