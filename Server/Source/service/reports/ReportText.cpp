/*
 * Forms the small pieces of text that report lines are joined from, and packs key lists into rows.
 * The functions share no state and return new strings, except the key list helper, which appends
 * to the caller's list.
 */
#include "Server/Source/service/reports/ReportText.h"

#include <cstdio>
#include <iterator>

namespace server {

std::string Quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

std::string Hex32(uint32_t value)
{
    char text[16];
    // The result is 12 characters plus the terminator, so it fits the buffer; 255 gives
    // [0x000000FF].
    std::snprintf(text, sizeof text, "[0x%08X]", value);
    return text;
}

std::string Masked(std::string_view secret) { return secret.empty() ? std::string() : std::string("****"); }

std::string CalendarStatusName(unsigned status)
{
    static const char* const names[] = {"VexaUnknown",       "VexaInitializing", "VexaInitializeInProgress",
                                        "VexaInitialized",   "VexaRegistering",  "VexaRegistered",
                                        "VexaStarting",      "VexaRunning",      "VexaUnInitializing",
                                        "VexaUnInitialized", "VexaStopped",      "VexaConnectionLost"};
    if (status < std::size(names)) return names[status];
    return "Vexa?????[" + std::to_string(status) + "]";
}

void AddKeyListLines(TReportLines& lines, std::string_view prefix, const std::vector<std::string>& keys)
{
    // Each pass takes up to ten keys: 23 keys start rows at 0, 10 and 20 and give rows of 10, 10
    // and 3.
    for (size_t first = 0; first < keys.size(); first += 10) {
        std::string line(prefix);
        for (size_t k = first; k < keys.size() && k < first + 10; ++k) {
            if (k > first) line += ", ";
            line += keys[k];
        }
        lines.push_back(std::move(line));
    }
}

}  // namespace server
