/*
 * Renders field values as SQL text for the statement classes, each kind with its own marker for a
 * value not supplied. Both date-time functions replace their marker with the current time, then
 * share one formatter.
 */
#include "common/sql/TICDDatabaseUpdateItem.h"

namespace common {

namespace {

constexpr const char* SqlDateTimeFormat = "yyyy-mm-dd hh:nn:ss";

}  // namespace

std::string QuoteText(std::string_view value, bool extended)
{
    if (value == kNotSupplied) return std::string();
    std::string out;
    out.reserve(value.size() + 2);
    for (const char c : value) {
        out += c;
        // Doubling keeps the character inside a quoted literal: O'Brien becomes O''Brien. The
        // surrounding quotes are not added here.
        if (c == '\'' || (extended && (c == '`' || c == '"'))) out += c;
    }
    return out;
}

std::string IntToSQL(int32_t value) { return value == -1 ? "0" : std::to_string(value); }

void AppendSQLDateTime(std::string& out, common::TDateTime value)
{
    const common::TDateTimeParts p = common::DecodeDateTime(value);
    // Years of other than four digits keep the general formatting.
    if (p.Year < 1000 || p.Year > 9999) {
        out += common::FormatDateTime(SqlDateTimeFormat, value);
        return;
    }
    // Exactly the 19 characters of the format with no terminating NUL, so the append below passes
    // the length. The year goes in as two pairs: 2024 gives 20 and 24.
    char text[19];
    auto two = [&](int at, int v) {
        text[at] = static_cast<char>('0' + v / 10);
        text[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, p.Year / 100);
    two(2, p.Year % 100);
    text[4] = '-';
    two(5, p.Month);
    text[7] = '-';
    two(8, p.Day);
    text[10] = ' ';
    two(11, p.Hour);
    text[13] = ':';
    two(14, p.Minute);
    text[16] = ':';
    two(17, p.Second);
    out.append(text, sizeof text);
}

std::string DateTimeToSQL(common::TDateTime value)
{
    std::string out;
    AppendSQLDateTime(out, value.Value == 0.0 ? common::Now() : value);
    return out;
}

// Here 0 is an ordinary value and is written as the zero date.
std::string StatusTimeToSQL(common::TDateTime value)
{
    std::string out;
    AppendSQLDateTime(out, value.Value == 1.0 ? common::Now() : value);
    return out;
}

std::string FlagToYN(std::string_view value)
{
    return value == kNotSupplied ? std::string("N") : std::string(value);
}

}  // namespace common
