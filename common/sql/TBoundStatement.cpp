#include "common/sql/TBoundStatement.h"

#include <array>
#include <cctype>
#include <charconv>

namespace common {

namespace {

// ASCII alone, without the locale's tables: the statements' keywords and
// names are ASCII, and these are asked for every character of a statement.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsWordChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool EqualsNoCase(std::string_view word, std::string_view lower)
{
    if (word.size() != lower.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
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

// Characters that go into the shape as they stand, whatever comes next:
// blanks and punctuation, but none that starts a literal, a name, a number,
// a word or a comment, and none that makes a statement unsplittable.
constexpr std::array<bool, 256> PlainCharacters()
{
    std::array<bool, 256> plain{};
    for (int c = 1; c < 128; ++c) {
        const char ch = static_cast<char>(c);
        plain[static_cast<size_t>(c)] =
            !IsWordChar(ch) && std::string_view("\\;$?{}'\"[-/").find(ch) == std::string_view::npos;
    }
    return plain;
}

constexpr std::array<bool, 256> Plain = PlainCharacters();

}  // namespace

bool SplitStatementValues(std::string_view sql, TBoundStatement& out)
{
    out.Shape.clear();
    out.Kinds.clear();
    out.Shape.reserve(sql.size());
    // The value texts of the last statement split are written over, so that
    // a statement split again and again makes no new ones.
    size_t values = 0;
    const auto nextValue = [&]() -> std::string& {
        if (values == out.Values.size()) out.Values.emplace_back();
        return out.Values[values++];
    };
    size_t i = 0;
    const size_t n = sql.size();
    bool firstWord = true;
    while (i < n) {
        if (Plain[static_cast<unsigned char>(sql[i])]) {
            size_t j = i + 1;
            while (j < n && Plain[static_cast<unsigned char>(sql[j])]) ++j;
            out.Shape.append(sql.substr(i, j - i));
            i = j;
            continue;
        }
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\0' || c == '\\' || c == ';' || c == '$' || c == '?' || c == '{' || c == '}') return false;
        if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
        if (c == '\'') {
            std::string& value = nextValue();
            value.clear();
            size_t j = i + 1;
            for (;;) {
                const size_t quote = sql.find('\'', j);
                if (quote == std::string_view::npos) return false;
                const std::string_view part = sql.substr(j, quote - j);
                if (part.find('\0') != std::string_view::npos) return false;
                value.append(part);
                if (quote + 1 < n && sql[quote + 1] == '\'') {
                    value += '\'';
                    j = quote + 2;
                    continue;
                }
                j = quote;
                break;
            }
            out.Shape += '?';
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
        const bool minus = c == '-' && IsDigit(next) && ValueMayStandAfter(LastSignificant(out.Shape));
        if (minus || (IsDigit(c) && (i == 0 || (!IsWordChar(sql[i - 1]) && sql[i - 1] != '.')))) {
            size_t j = minus ? i + 1 : i;
            while (j < n && IsDigit(sql[j])) ++j;
            int64_t v = 0;
            const auto [p, ec] = std::from_chars(sql.data() + i, sql.data() + j, v);
            if (ec == std::errc() && p == sql.data() + j && (j >= n || (!IsWordChar(sql[j]) && sql[j] != '.'))) {
                out.Shape += '?';
                nextValue() = std::to_string(v);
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
                nextValue().clear();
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
    out.Values.resize(values);
    return !firstWord;
}

}  // namespace common
