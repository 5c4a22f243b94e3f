#include "common/sql/TBoundStatement.h"

#include <cctype>
#include <charconv>

namespace common {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool EqualsNoCase(std::string_view word, std::string_view lower)
{
    if (word.size() != lower.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != lower[i]) return false;
    return true;
}

// The last character of the shape that is not a blank.
char LastSignificant(const std::string& shape)
{
    for (size_t i = shape.size(); i > 0; --i)
        if (!std::isspace(static_cast<unsigned char>(shape[i - 1]))) return shape[i - 1];
    return '\0';
}

bool ValueMayStandAfter(char c) { return c == '(' || c == ',' || c == '='; }

}  // namespace

bool SplitStatementValues(std::string_view sql, TBoundStatement& out)
{
    out.Shape.clear();
    out.Values.clear();
    out.Kinds.clear();
    out.Shape.reserve(sql.size());
    size_t i = 0;
    const size_t n = sql.size();
    bool firstWord = true;
    while (i < n) {
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\0' || c == '\\' || c == ';' || c == '$' || c == '?' || c == '{' || c == '}') return false;
        if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
        if (c == '\'') {
            std::string value;
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= n) return false;
                if (sql[j] == '\0') return false;
                if (sql[j] == '\'') {
                    if (j + 1 < n && sql[j + 1] == '\'') {
                        value += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                value += sql[j];
            }
            out.Shape += '?';
            out.Values.push_back(std::move(value));
            out.Kinds.push_back(TSQLParamKind::Text);
            i = j + 1;
            continue;
        }
        if (c == '"' || c == '[') {
            const char close = c == '"' ? '"' : ']';
            const size_t end = sql.find(close, i + 1);
            if (end == std::string_view::npos) return false;
            const std::string_view name = sql.substr(i, end + 1 - i);
            if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
            out.Shape.append(name);
            i = end + 1;
            continue;
        }
        const bool minus = c == '-' && std::isdigit(static_cast<unsigned char>(next)) &&
                           ValueMayStandAfter(LastSignificant(out.Shape));
        if (minus || (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || (!IsWordChar(sql[i - 1]) && sql[i - 1] != '.')))) {
            size_t j = minus ? i + 1 : i;
            while (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
            int64_t v = 0;
            const auto [p, ec] = std::from_chars(sql.data() + i, sql.data() + j, v);
            if (ec == std::errc() && p == sql.data() + j && (j >= n || (!IsWordChar(sql[j]) && sql[j] != '.'))) {
                out.Shape += '?';
                out.Values.push_back(std::to_string(v));
                out.Kinds.push_back(TSQLParamKind::Integer);
                i = j;
                continue;
            }
            // A fraction, an exponent or a number too large stays as written.
            j = i + (minus ? 1 : 0);
            while (j < n && (IsWordChar(sql[j]) || sql[j] == '.')) ++j;
            out.Shape.append(sql.substr(i, j - i));
            i = j;
            continue;
        }
        if (IsWordChar(c)) {
            size_t j = i;
            while (j < n && IsWordChar(sql[j])) ++j;
            const std::string_view word = sql.substr(i, j - i);
            if (firstWord && !EqualsNoCase(word, "insert") && !EqualsNoCase(word, "update") &&
                !EqualsNoCase(word, "delete"))
                return false;
            firstWord = false;
            if (EqualsNoCase(word, "select")) return false;
            // A prefixed literal (E'...', X'...', N'...') reads its text its own way.
            if (j < n && sql[j] == '\'') return false;
            if (EqualsNoCase(word, "null") && ValueMayStandAfter(LastSignificant(out.Shape))) {
                out.Shape += '?';
                out.Values.emplace_back();
                out.Kinds.push_back(TSQLParamKind::Null);
            } else {
                out.Shape.append(word);
            }
            i = j;
            continue;
        }
        out.Shape += c;
        ++i;
    }
    return !firstWord;
}

}  // namespace common
