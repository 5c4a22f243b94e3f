// The service log: a plain text file in which every step of the service
// shell and of the service port is written while it is switched on. Its name
// is the registry value "Service Logging File Name" (Server\Runtime Logging);
// one whole line is written and flushed at a time, from any thread.
//
// Also the service's error records: LogServiceException writes one icdrun.log
// record with error code "7000" for the exception being handled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The service's name in its log lines and in the unit's description.
inline constexpr const char* kServiceName = "Tavik Omniral Vodevorir Server";

// Opens the log under the registry's name (appending), writing the first
// line; the log stays off when the name is empty, names only a folder, or
// the file cannot be opened.
void OpenServiceLog();
void CloseServiceLog();
// One line, when the log is on.
void WriteServiceLog(std::string_view Message);
bool ServiceLogOn();
// Full name of the open log; empty while it is off.
std::string ServiceLogName();

// Inside a catch block: one error record "7000" with the sub-code, the
// exception's description and "DebugCode=" + Step, and the service-log line
// <sub-code>", Exception="<class>"DC="<step> unless the caller writes its
// own (WithLine false). A record that cannot be written becomes the line
// "7001,"<sub-code>","<description>","<information> instead.
void LogServiceException(std::string_view SubCode, int32_t Step, bool WithLine = true) noexcept;

// The line for a message: the time stamp padded to 23 characters, "->",
// then "[<service name>](<thread>): - <message> ".
std::string FormatServiceLogLine(std::string_view TimeStamp, uint64_t ThreadId, std::string_view Message);
// Where a value of "Service Logging File Name" puts the log: the value when
// its folder part (up to the last "\" or "/") exists, else the program
// folder + "Log/" + the value; empty when the log stays off (an empty value
// or one naming only a folder). Backslashes become "/" in the result.
std::string ResolveServiceLogName(std::string_view Value, const std::string& ProgramFolder);

}  // namespace server
