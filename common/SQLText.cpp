/*
 * Prepares text for SQL statements, ODBC connection strings and logs. SQLQuoted wraps the result
 * of SQLEscape in apostrophes, and ODBCAttributeValue does the like with braces. SQLForLog relies
 * on the same doubling of apostrophes to find where a literal ends, and masks literals only when
 * NamesSecretColumn finds a telling name in the statement.
 */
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
    // Blanks at either end also call for braces. "a;b" becomes "{a;b}" and "a}b" becomes "{a}}b}",
    // while "ab" stays bare.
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

namespace {
bool NamesSecretColumn(std::string_view sql)
{
    std::string lower(sql);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower.find("password") != std::string::npos) return true;
    // "pin" as a word of an identifier (Mailbox_PIN), not inside one (Mapping).
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    // Only letters count as part of the word, so "pin2" matches. After a hit inside a longer word
    // the search goes on one character further, so "mapping, pin" is still found.
    for (size_t at = lower.find("pin"); at != std::string::npos; at = lower.find("pin", at + 1)) {
        const bool startsWord = at == 0 || !isLetter(lower[at - 1]);
        const bool endsWord = at + 3 >= lower.size() || !isLetter(lower[at + 3]);
        if (startsWord && endsWord) return true;
    }
    return false;
}
}  // namespace

std::string SQLForLog(std::string_view sql)
{
    // One telling name masks every literal of the statement, not only the one belonging to that
    // column.
    if (!NamesSecretColumn(sql)) return std::string(sql);
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        if (sql[i] != '\'') {
            out += sql[i++];
            continue;
        }
        // A literal runs to the next apostrophe that is not doubled.
        size_t j = i + 1;
        while (j < sql.size()) {
            if (sql[j] == '\'') {
                if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        out += "'****'";
        // Continues after the closing apostrophe. A literal that is never closed leaves j at the
        // end, so its whole rest is masked and the loop stops.
        i = j + 1;
    }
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
