// Text as a log line may carry it: whatever a peer sent (a login name, a
// module name, a record's field) must not start a line of its own nor send
// control sequences to the terminal that shows the log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace common {

// Control characters (below 0x20, and 0x7F) become escapes: "\r", "\n",
// "\t", else "\xHH"; every other byte stays as it is (backslashes too, so
// that paths and registry keys read as before). Text without a control
// character comes back unchanged.
std::string EscapeLogText(std::string_view text);

// Opens a log file for appending ("ab"); a file it creates may be read and
// written by the owner alone (0600). Null on failure, with errno set.
std::FILE* OpenLogFile(const std::string& path);

}  // namespace common
