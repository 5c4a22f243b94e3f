#include "common/sql/TBoundStatement.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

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

constexpr std::array<bool, 256> WordCharacters()
{
    std::array<bool, 256> word{};
    for (int c = 1; c < 128; ++c) word[static_cast<size_t>(c)] = IsWordChar(static_cast<char>(c));
    return word;
}

constexpr std::array<bool, 256> Word = WordCharacters();

bool InWord(char c) { return Word[static_cast<unsigned char>(c)]; }
bool IsLetter(char c) { return InWord(c) && !IsDigit(c); }

// The value's text in Values: a number's digits as they stand when they are
// its decimal form, a text without its doubled apostrophes.
inline void AssignValueText(const TSQLValueView& value, std::string& out)
{
    if (value.Kind == TSQLParamKind::Integer && value.Text.empty()) {
        out = std::to_string(value.Integer);
        return;
    }
    out.clear();
    if (!value.Doubled) {
        // Appended: cheaper than an assignment, which may overlap its source.
        out.append(value.Text.data(), value.Text.size());
        return;
    }
    for (size_t i = 0; i < value.Text.size(); ++i) {
        out += value.Text[i];
        if (value.Text[i] == '\'') ++i;
    }
}

// The split, with the value texts in Values when WithTexts.
template <bool WithTexts>
bool Split(std::string_view sql, TBoundStatement& out)
{
    out.Shape.clear();
    out.Kinds.clear();
    out.Views.clear();
    // A NUL leaves a statement whole wherever it stands, in a literal or out
    // of one: one search for it, not a test at each character.
    if (sql.empty() || sql.find('\0') != std::string_view::npos) return false;
    // The shape is never longer than the text (a value is at least one
    // character, and stands as one): written in place, cut to its length at
    // the end.
    const size_t n = sql.size();
    out.Shape.resize(n);
    char* const shape = out.Shape.data();
    size_t shapeLength = 0;
    // The shape is the text with each value taken out standing as "?": the
    // text between two values goes into it in one piece, up to the next one.
    size_t copied = 0;
    size_t values = 0;
    const auto takeOut = [&](size_t from, size_t to, const TSQLValueView& value) __attribute__((always_inline)) {
        // Mostly a few characters between two values (as "','"): copied as
        // 16 at once where the text and the shape have them (the shape is
        // never further on than the text), the bytes past the run written
        // over later or cut off, which costs less than a copy of its length.
        if (from - copied <= 16 && copied + 16 <= n) std::memcpy(shape + shapeLength, sql.data() + copied, 16);
        else std::memcpy(shape + shapeLength, sql.data() + copied, from - copied);
        shapeLength += from - copied;
        shape[shapeLength++] = '?';
        out.Kinds.push_back(value.Kind);
        if constexpr (!WithTexts) {
            out.Views.push_back(value);
        } else {
            // The value texts of the statements split before are written
            // over, so that a statement split again and again makes no new
            // ones.
            if (values == out.Values.size()) {
                if (out.Spare.empty()) {
                    out.Values.emplace_back();
                } else {
                    out.Values.push_back(std::move(out.Spare.back()));
                    out.Spare.pop_back();
                }
            }
            AssignValueText(value, out.Values[values++]);
        }
        copied = to;
    };
    // The last character before `at` in the shape that is not a blank.
    const auto lastSignificant = [&](size_t at) -> char {
        for (size_t k = at; k > copied; --k)
            if (!std::isspace(static_cast<unsigned char>(sql[k - 1]))) return sql[k - 1];
        return copied > 0 ? '?' : '\0';
    };
    size_t i = 0;
    bool firstWord = true;
    while (i < n) {
        if (Plain[static_cast<unsigned char>(sql[i])]) {
            ++i;
            while (i < n && Plain[static_cast<unsigned char>(sql[i])]) ++i;
            continue;
        }
        const char c = sql[i];
        // Texts and words first: most of a statement is made of them.
        if (c == '\'') {
            size_t quote = sql.find('\'', i + 1);
            if (quote == std::string_view::npos) return false;
            // A doubled apostrophe stands for one.
            bool doubled = false;
            while (quote + 1 < n && sql[quote + 1] == '\'') {
                doubled = true;
                quote = sql.find('\'', quote + 2);
                if (quote == std::string_view::npos) return false;
            }
            takeOut(i, quote + 1, {TSQLParamKind::Text, sql.substr(i + 1, quote - i - 1), 0, doubled});
            i = quote + 1;
            continue;
        }
        if (!IsLetter(c)) {
            const char next = i + 1 < n ? sql[i + 1] : '\0';
            if (c == '\\' || c == ';' || c == '$' || c == '?' || c == '{' || c == '}') return false;
            if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
            if (c == '"' || c == '[') {
                const size_t end = sql.find(c == '"' ? '"' : ']', i + 1);
                if (end == std::string_view::npos) return false;
                if (sql.substr(i, end + 1 - i).find('\\') != std::string_view::npos) return false;
                i = end + 1;
                continue;
            }
            const bool minus = c == '-' && IsDigit(next) && ValueMayStandAfter(lastSignificant(i));
            if (minus || (IsDigit(c) && (i == 0 || (!InWord(sql[i - 1]) && sql[i - 1] != '.')))) {
                const size_t digits = minus ? i + 1 : i;
                size_t j = digits;
                while (j < n && IsDigit(sql[j])) ++j;
                // Without leading zeros or the minus of a zero, the text already
                // is the number in decimal, and 18 digits always fit 64 bits.
                const bool asRead = sql[digits] != '0' || (j - digits == 1 && !minus);
                int64_t v = 0;
                bool fits = asRead && j - digits <= 18;
                if (fits) {
                    for (size_t d = digits; d < j; ++d) v = v * 10 + (sql[d] - '0');
                    if (minus) v = -v;
                } else {
                    const auto [p, ec] = std::from_chars(sql.data() + i, sql.data() + j, v);
                    fits = ec == std::errc() && p == sql.data() + j;
                }
                if (fits && (j >= n || (!InWord(sql[j]) && sql[j] != '.'))) {
                    takeOut(i, j, {TSQLParamKind::Integer, asRead ? sql.substr(i, j - i) : std::string_view(), v, false});
                    i = j;
                    continue;
                }
                // A fraction, an exponent or a number too large stays as written,
                // an exponent with its sign (1.5e-3): its digits are no value.
                j = digits;
                bool decimal = true;
                while (j < n && (InWord(sql[j]) || sql[j] == '.')) {
                    const char d = sql[j];
                    if (decimal && (d == 'e' || d == 'E') && j + 2 < n && (sql[j + 1] == '+' || sql[j + 1] == '-') &&
                        IsDigit(sql[j + 2])) {
                        j += 3;
                        decimal = false;
                        continue;
                    }
                    decimal = decimal && (IsDigit(d) || d == '.');
                    ++j;
                }
                i = j;
                continue;
            }
            // Any other character, or a digit that goes on a word (a name's).
            if (!InWord(c)) {
                ++i;
                continue;
            }
        }
        // A word: a keyword, a name or NULL.
        size_t j = i + 1;
        while (j < n && InWord(sql[j])) ++j;
        const std::string_view word = sql.substr(i, j - i);
        if (firstWord && !EqualsNoCase(word, "insert") && !EqualsNoCase(word, "update") &&
            !EqualsNoCase(word, "delete"))
            return false;
        firstWord = false;
        if (EqualsNoCase(word, "select")) return false;
        // A prefixed literal (E'...', X'...', N'...') reads its text its own way.
        if (j < n && sql[j] == '\'') return false;
        if (EqualsNoCase(word, "null") && ValueMayStandAfter(lastSignificant(i))) takeOut(i, j, TSQLValueView());
        i = j;
    }
    std::memcpy(shape + shapeLength, sql.data() + copied, n - copied);
    out.Shape.resize(shapeLength + n - copied);
    if constexpr (WithTexts) {
        while (out.Values.size() > values) {
            out.Spare.push_back(std::move(out.Values.back()));
            out.Values.pop_back();
        }
    }
    return !firstWord;
}

}  // namespace

bool SplitStatementValues(std::string_view sql, TBoundStatement& out) { return Split<true>(sql, out); }

bool SplitStatementShape(std::string_view sql, TBoundStatement& out) { return Split<false>(sql, out); }

void ValueText(const TSQLValueView& value, std::string& out) { AssignValueText(value, out); }

}  // namespace common
