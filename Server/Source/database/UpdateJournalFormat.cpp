/*
 * Converts between SQL statements and single journal lines, and between file numbers and file
 * names. The writing functions share one test for whether a text needs encoding, and decoding
 * relies on the prefix that test leads to. No state is kept between calls; results go into the
 * returned value or the caller's string.
 */
#include "Server/Source/database/UpdateJournalFormat.h"

#include <cctype>

namespace server {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative char values other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A "%" alone does not call for encoding, because decoding leaves lines without the prefix
// untouched. Text that itself starts with the prefix must be encoded, or it would be decoded by
// mistake.
bool NeedsEncoding(std::string_view sql)
{
    // Two one-character searches: find_first_of calls a search per character.
    return sql.find('\r') != std::string_view::npos || sql.find('\n') != std::string_view::npos ||
           sql.substr(0, 2) == JournalEncodedPrefix;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string UpdateFileName(int64_t number)
{
    std::string digits = std::to_string(number < 0 ? 0 : number);
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    return "U" + digits + ".db";
}

bool IsUpdateFileName(std::string_view name)
{
    // The shortest name accepted is "U.db", whose number is then 0.
    return name.size() >= 4 && EqualsNoCase(name.substr(0, 1), "U") && EqualsNoCase(name.substr(name.size() - 3), ".db");
}

int64_t UpdateFileNumber(std::string_view name)
{
    if (!IsUpdateFileName(name)) return 0;
    std::string_view digits = name.substr(1, name.size() - 4);
    // Eighteen digits always fit in int64_t, so the loop below cannot overflow.
    if (digits.empty() || digits.size() > 18) return 0;
    int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

void AppendStatementLine(std::string& out, std::string_view sql)
{
    if (!NeedsEncoding(sql)) {
        out.append(sql);
    } else {
        out.append(JournalEncodedPrefix);
        // Escaping "%" too keeps the encoding reversible: "a", CR, "%" becomes "#Xa%0D%25#E".
        for (char c : sql) {
            switch (c) {
            case '%': out.append("%25"); break;
            case '\r': out.append("%0D"); break;
            case '\n': out.append("%0A"); break;
            default: out.push_back(c);
            }
        }
    }
    out.append(JournalStatementEnd);
    out.append(JournalLineEnd);
}

void EndStatementLine(std::string& out, size_t start)
{
    if (NeedsEncoding(std::string_view(out).substr(start))) {
        // The copy is needed because out is cut back and then appended to.
        const std::string sql = out.substr(start);
        out.resize(start);
        AppendStatementLine(out, sql);
        return;
    }
    out.append(JournalStatementEnd);
    out.append(JournalLineEnd);
}

std::string EncodeStatementLine(std::string_view sql)
{
    std::string line;
    AppendStatementLine(line, sql);
    line.resize(line.size() - JournalLineEnd.size());
    return line;
}

std::string DecodeStatementText(std::string_view line)
{
    std::string out;
    DecodeStatementText(line, out);
    return out;
}

void DecodeStatementText(std::string_view line, std::string& out)
{
    if (line.substr(0, 2) != JournalEncodedPrefix) {
        out.assign(line);
        return;
    }
    out.clear();
    out.reserve(line.size());
    for (size_t i = 2; i < line.size(); ++i) {
        const char c = line[i];
        // An incomplete or non-hex escape is kept literally, so "%4" at the end stays "%4".
        if (c == '%' && i + 2 < line.size()) {
            const int hi = HexValue(line[i + 1]);
            const int lo = HexValue(line[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
}

}  // namespace server
