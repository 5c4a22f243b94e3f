// Small text helpers of the console that need no settings: Yes/No texts, the
// dotted-address test, and the character filters behind the dialling rules.
#pragma once

#include <string>
#include <initializer_list>
#include <string_view>

namespace console {

// True for "YES" in any letter case; anything else (also "Y", "1", "True",
// an empty text) is false.
bool GP_GetBoolFromStr(std::string_view text);
bool GP_GetBooleanValue(std::string_view text);
// "Yes" or "No".
std::string GP_GetStrFromBool(bool value);
std::string GP_GetStringValue(bool value);

// True when the first "." is at one of the positions 1 to 4 (1-based) and the
// name holds exactly three "." in all.
bool GP_IsIPAddress(std::string_view name);

// Keeps "0"-"9", "#", "*" and every character of `extra`, in order.
std::string KeepNumericChars(std::string_view number, std::string_view extra);
// Keeps "0"-"9", "#", "*", "+".
std::string ReturnDialableCharsOnly(std::string_view text);
// Removes bracketed parts (a stray ")" before the first "(" is dropped on its
// own), then keeps the dialable characters.
std::string RemoveBracketedParts(std::string_view text);

// The text with every occurrence of every given character removed.
std::string GP_RemoveChars(std::string_view text, std::string_view characters);

// A blank Trim removes: a space, a tab, a line break or a zero byte.
inline bool IsTrimmedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }
// Leading and trailing blanks (spaces, tabs, line breaks) removed.
std::string Trim(std::string_view text);
// As Trim, a text with no blank at either end (most downloaded fields)
// copied at once.
inline std::string TrimmedCopy(const std::string& text)
{
    if (!text.empty() && !IsTrimmedBlank(text.front()) && !IsTrimmedBlank(text.back())) return text;
    return Trim(std::string_view(text));
}
// Whether Trim leaves nothing of the text: asked without making the
// trimmed copy (the directory's load asks it of every value it files).
inline bool IsBlankText(std::string_view text)
{
    for (const char c : text) {
        if (!IsTrimmedBlank(c)) return false;
    }
    return true;
}
std::string UpperCase(std::string_view text);
// Equal after trimming both, letters compared without regard to case.
bool SameTextTrimmed(std::string_view a, std::string_view b);

}  // namespace console

namespace console {

// Fills the "%s" and "%d" placeholders of an interface text in order; a
// placeholder without an argument stays as it is.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace console
