#include "common/SQLText.h"

namespace common {

std::string SQLEscape(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string SQLQuoted(std::string_view value)
{
    std::string out = "'";
    out += SQLEscape(value);
    out += '\'';
    return out;
}

std::string ODBCAttributeValue(std::string_view value)
{
    const bool special = value.find_first_of(";{}=") != std::string_view::npos ||
                         (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!special) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string QuotedFields(std::initializer_list<std::string_view> fields)
{
    std::string out;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += f;
        out += '"';
    }
    return out;
}

}  // namespace common
