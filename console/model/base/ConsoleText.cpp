/*
 * Converts, filters and compares short texts byte by byte. The dialling filters share one loop
 * that copies wanted characters, and bracket removal runs ahead of it. Trimming and comparing
 * share a view that copies nothing, and letter case goes through one upper-casing helper. No
 * function keeps state between calls.
 */
#include "console/model/base/ConsoleText.h"

#include <algorithm>
#include <cctype>

namespace console {

bool GP_GetBoolFromStr(std::string_view text) { return UpperCase(text) == "YES"; }
bool GP_GetBooleanValue(std::string_view text) { return GP_GetBoolFromStr(text); }
std::string GP_GetStrFromBool(bool value) { return value ? "Yes" : "No"; }
std::string GP_GetStringValue(bool value) { return GP_GetStrFromBool(value); }

bool GP_IsIPAddress(std::string_view name)
{
    const auto first = name.find('.');
    if (first == std::string_view::npos || first > 3) return false;
    return std::count(name.begin(), name.end(), '.') == 3;
}

namespace {
bool IsDigitHashStar(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
}  // namespace

std::string KeepNumericChars(std::string_view number, std::string_view extra)
{
    std::string out;
    for (char c : number) {
        if (IsDigitHashStar(c) || extra.find(c) != std::string_view::npos) out.push_back(c);
    }
    return out;
}

std::string ReturnDialableCharsOnly(std::string_view text) { return KeepNumericChars(text, "+"); }

std::string RemoveBracketedParts(std::string_view text)
{
    std::string work(text);
    // Each turn erases at least one character, so the loop ends. Nesting is not tracked: 1(2(3)4)5
    // loses (2(3) and becomes 14)5, then the final filter drops the leftover bracket and gives
    // 145. An unclosed bracket keeps its digits, so 12(34 gives 1234.
    for (;;) {
        const auto open = work.find('(');
        const auto close = work.find(')');
        if (open == std::string::npos || close == std::string::npos) break;
        if (close < open) {
            work.erase(close, 1);
        } else {
            work.erase(open, close - open + 1);
        }
    }
    return ReturnDialableCharsOnly(work);
}

std::string GP_RemoveChars(std::string_view text, std::string_view characters)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (characters.find(c) == std::string_view::npos) out.push_back(c);
    }
    return out;
}

namespace {

// The result points into the caller's text and is valid only as long as that text is.
std::string_view TrimmedView(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmedBlank(text[begin])) ++begin;
    while (end > begin && IsTrimmedBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The cast is needed because toupper is undefined for negative values other than EOF, and a plain
// char may be negative.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

std::string UpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// Compared in place: a download compares names and flags this way for each
// of its records.
bool SameTextTrimmed(std::string_view a, std::string_view b)
{
    a = TrimmedView(a);
    b = TrimmedView(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

}  // namespace console

namespace console {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // Inserted arguments are not scanned again, so a %s inside one stays. With the single
        // argument 3, "%d of %s" gives "3 of %s"; surplus arguments are ignored.
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
            next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

}  // namespace console
