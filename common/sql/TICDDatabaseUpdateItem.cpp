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
        if (c == '\'' || (extended && (c == '`' || c == '"'))) out += c;
    }
    return out;
}

std::string IntToSQL(int32_t value) { return value == -1 ? "0" : std::to_string(value); }

std::string DateTimeToSQL(common::TDateTime value)
{
    return common::FormatDateTime(SqlDateTimeFormat, value.Value == 0.0 ? common::Now() : value);
}

std::string StatusTimeToSQL(common::TDateTime value)
{
    return common::FormatDateTime(SqlDateTimeFormat, value.Value == 1.0 ? common::Now() : value);
}

std::string FlagToYN(std::string_view value)
{
    return value == kNotSupplied ? std::string("N") : std::string(value);
}

}  // namespace common
