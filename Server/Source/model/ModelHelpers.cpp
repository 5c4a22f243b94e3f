/*
 * Names weekdays, cuts paths to their folder and searches text by 1-based position, answering
 * misses with a plain value.
 */
#include "Server/Source/model/ModelHelpers.h"

#include <array>

namespace server {

std::string DayNumberToName(int day)
{
    static constexpr std::array<const char*, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
    return day >= 0 && day < static_cast<int>(kDays.size()) ? kDays[day] : "Unknown";
}

std::string ExtractPathFolder(std::string_view path)
{
    // Only a backslash separates: "C:\a\b.txt" gives "C:\a\".
    const std::size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::size_t PosFrom(std::size_t start, std::string_view text, std::string_view part)
{
    if (start < 1) start = 1;
    // One past the end is still allowed: in "abc" start 4 can match an empty part, start 5 gives
    // 0.
    if (start > text.size() + 1) return 0;
    const std::size_t found = text.find(part, start - 1);
    return found == std::string_view::npos ? 0 : found + 1;
}

}  // namespace server
