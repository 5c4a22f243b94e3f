// The program's version block: named texts such as "FileVersion",
// "ProductVersion", "CompanyName", "ProductName", "Comments" and
// "FileDescription". The values are compiled in from the build (the project
// version, and the Comments text from the BRENVO_VERSION_COMMENTS cache
// variable); each program registers its own FileDescription at start.
#pragma once

#include <string>

namespace common {

// The value of one entry, or an empty text for an unknown entry.
std::string GetVersionInfoValue(const std::string& name);

// Sets (or adds) an entry: each program sets its own "FileDescription"
// (the server: "Obrantis") before anything reads the block.
void SetVersionInfoValue(const std::string& name, const std::string& value);

// "FileVersion", followed by " (", the trimmed "Comments" and ")" when the
// trimmed Comments is not empty, e.g. "2.1.0.15 (SR2)".
std::string GetFileVersionText();
// The same with "ProductVersion".
std::string GetProductVersionText();

}  // namespace common
