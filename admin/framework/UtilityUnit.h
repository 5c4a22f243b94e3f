// The library's small utility routines: its file version, and the path
// routines of its settings. Error is 0 on success, the step of an expected
// failure, or 10000 plus the step of a caught one. In paths both "\" and
// "/" separate folders. (The run file's routines, the library's folder and
// the computer's name are in ExceptionLog.h, the bit routines in
// LogLevels.h.)
#pragma once

#include "admin/framework/ExceptionLog.h"
#include "admin/framework/LogLevels.h"

#include <cstdint>
#include <string>

namespace admin {

// The library's file version ("FileVersion" of the program's version block),
// empty with Error 101 when there is none.
std::string GetModuleVersion(int32_t& Error);
// True when Name, trimmed of blanks, holds only digits and dots and exactly
// three dots (a dotted quad's shape, not its ranges); Error 10101 and false
// on a failure.
bool CheckIPAddress(const std::string& Name, int32_t& Error);
// The folder part, up to and including the last separator; Error 130 and
// an empty text when there is none.
std::string ExtractFolder(const std::string& Path, int32_t& Error);
// The part after the last separator; Error 130 when it is empty.
std::string ExtractFileNameOnly(const std::string& Path, int32_t& Error);
// Path with its file name replaced by NewName (and the old extension kept
// when asked); Error 110 and an empty text when Path has no file name.
std::string ReplaceFileName(const std::string& Path, const std::string& NewName, bool KeepExtension,
                            int32_t& Error);

}  // namespace admin
