#include "Server/Source/core/startup/StartupRules.h"

#include <algorithm>
#include <cstdio>

namespace server {

std::string DatabaseErrorText(int32_t code)
{
    if (code < 0) {
        switch (code) {
        case -20: return "Unable to launch database process.";
        case -11: return "Database connection for ACD/ICD configuration not available.";
        case -10: return "Database connection not available.";
        case -3: return "Maximum database connections exceeded.";
        case -1: return "Unable to locate database/Database does not exist.";
        default: return "Unknown";
        }
    }
    switch (code) {
    case 8712: return "ODBC configuration/connection failure.";
    case 10024:
    case 13059: return "Table error.";
    default: return "Unknown";
    }
}

namespace {

common::TDateTime ParseTimeOfDay(std::string_view text)
{
    const std::string s(text);
    int h = 0, m = 0, sec = 0;
    char tail = 0;
    common::TDateTime out;
    const int n = std::sscanf(s.c_str(), "%d:%d:%d%c", &h, &m, &sec, &tail);
    if ((n == 2 || n == 3) && common::TryEncodeTime(h, m, n == 3 ? sec : 0, 0, out)) return out;
    return common::TDateTime(0.0);
}

}  // namespace

common::TDateTime FirstResetTime(common::TDateTime now, std::string_view startTime, int32_t intervalHours)
{
    const int32_t hours = intervalHours < 1 ? 24 : intervalHours;
    double candidate = common::DateOf(now).Value + ParseTimeOfDay(startTime).Value;
    if (now.Value < candidate) candidate -= 1.0;
    common::TDateTime due(candidate);
    // A millisecond of slack: steps added as fractions of a day must not miss
    // a reset that falls exactly on now.
    const double slack = 1.0 / 86400000.0;
    while (due.Value < now.Value - slack) due = common::IncMilliSeconds(due, int64_t{hours} * 3600 * 1000);
    return due;
}

common::TDateTime NextMidnight(common::TDateTime now) { return common::TDateTime(common::DateOf(now).Value + 1.0); }

int32_t RouterQueuePriority(int32_t configured, std::string_view priorityMode, bool keepsPriority)
{
    if (keepsPriority && priorityMode == "H" && configured <= 1) return configured;
    return configured + 10;
}

int32_t LoggingRetryDelayMs(int32_t attempt)
{
    int32_t delay = 1000;
    for (int32_t i = 0; i < attempt && delay < 10000; ++i) delay *= 2;
    return std::min(delay, 10000);
}

}  // namespace server
