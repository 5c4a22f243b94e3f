// The writer of the programs' append-only log files (the server's run error
// file, the directory service's run and warning logs): one record per line
// of double-quoted fields, each a label and a value, joined by commas:
//
//   "Label1:value","Label2:value",...
//
// Values pass through EscapeLogText, so a line break or control character
// inside a value (a directory's text, a peer's name) cannot start a line of
// its own: one record is always one line.
//
// Threads that write the same file at the same moment take turns on that
// file's own lock, so no line is lost or torn; different files do not wait
// for each other.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

struct TLogField {
    std::string_view Label;  // with its colon, such as "ErrorCode:"
    std::string_view Value;
};

// The record without its line end.
std::string FormatLogFields(std::initializer_list<TLogField> fields);

// Appends `line` and CR LF to the file at `path`, creating the file (for
// its owner alone) when absent and closing it afterwards; a failed write is
// tried once more. False when the line could not be written; never throws.
bool AppendLogLine(const std::string& path, std::string_view line) noexcept;

}  // namespace common
