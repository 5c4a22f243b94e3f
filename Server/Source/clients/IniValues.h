// Reads one value of an INI file: "[Section]" lines and "Key=Value" lines;
// section and key names compare without regard to case, values are trimmed
// of blanks and a trailing CR. Lines starting with ";" are comments.
#pragma once

#include <string>

namespace server {

// The value of `key` in `section` of the file at `path`; empty when the file,
// the section or the key is missing.
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key);

}  // namespace server
