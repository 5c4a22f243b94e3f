// Small operations of the data model that other subsystems use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// 0 "Sunday" ... 6 "Saturday"; any other number "Unknown".
std::string DayNumberToName(int day);

// The path up to and including its last backslash; empty when it has none.
std::string ExtractPathFolder(std::string_view path);

// The first 1-based position not before `start` at which `part` occurs in
// `text`; 0 when it does not occur there. An empty part is found at `start`
// when start is at most the text's length plus one.
std::size_t PosFrom(std::size_t start, std::string_view text, std::string_view part);

}  // namespace server
