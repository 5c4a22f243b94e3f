/*
 * Provides the directory service's logs, registry access and text, number and time helpers as free
 * functions that keep no state between calls. A log line is formatted from one moment, then
 * appended under the log folder, which is made on the way when missing. Log and registry calls
 * turn exceptions into a lost line or a false result, while the number and date parsers throw
 * std::invalid_argument, so callers must handle the two groups differently.
 */
#include "dirsync/service/GenProc.h"

#include "common/LogFileWriter.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/TRegistry.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dirsync {

namespace {

// Makes only the last level of the path, so the parent folder has to exist. Something other than a
// folder under that name gives false. EEXIST counts as success because another thread or process
// may have made the folder between the stat and the mkdir.
bool EnsureFolder(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

void AppendToLog(const char* fileName, const std::string& line) noexcept
{
    try {
        const std::string folder = LogFolder();
        if (!EnsureFolder(folder)) return;
        common::AppendLogLine(folder + fileName, line);
    } catch (...) {
        // A log never adds a failure of its own.
    }
}

// Drops every byte from 0 to 32 at both ends, so tabs and line ends go too; the cast keeps bytes
// of 128 and up from counting as negative and being trimmed. The result is a view into the
// caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// A whole decimal number (optional leading blanks and sign, as the
// platform's conversion takes it); std::invalid_argument otherwise.
int ToInt(std::string_view text)
{
    std::string s(TrimBlanks(text));
    if (s.empty()) throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would make a good number
    // fail.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The int limits matter where long is wider: 3000000000 fits a 64-bit long and is still
    // refused. A text such as "12x" leaves `end` on the x.
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX || !(std::isdigit(static_cast<unsigned char>(s.back()))))
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<int>(v);
}

struct TKind {
    const char* Name;
    int Kind;
};
// RegistryValueKind compares with these names, case included. The array size has to match the
// entries: a larger one would leave a null Name at the end, and the comparison would read through
// it.
constexpr std::array<TKind, 17> kKinds{{
    {"Automatic Server Start Delay", rvkInteger},
    {"Connection Interval", rvkInteger},
    {"Connection Retries", rvkInteger},
    {"Keep Alive Interval", rvkInteger},
    {"Keep Alive Retries", rvkInteger},
    {"Server Name", rvkText},
    {"Server Port No.", rvkInteger},
    {"Response Timeout Delay", rvkInteger},
    {"Management Level", rvkInteger},
    {"MSI Server Level", rvkInteger},
    {"Network Level", rvkInteger},
    {"Quarn Source Level", rvkInteger},
    {"External Source Level", rvkInteger},
    {"Logging File Name", rvkText},
    {"No. of Logging Files", rvkInteger},
    {"Lines Per File", rvkInteger},
    {"Delete Obsolete Contact Properties", rvkText},
}};

}  // namespace

// --- Logs ----------------------------------------------------------------------

std::string LogFolder() { return common::ProgramSubFolder("Log"); }

std::string PendingWritesFileName() { return LogFolder() + "PendingContactWrites"; }

std::string FormatRunLogLine(TDateTime when, std::string_view errorCode, std::string_view subCode,
                             std::string_view description, std::string_view information)
{
    const std::string date = common::FormatDateTime(kLogDateFormat, when);
    const std::string time = common::FormatDateTime(kLogTimeFormat, when);
    return common::FormatLogFields({{"Date:", date},
                                    {"Time:", time},
                                    {"ErrorCode:", errorCode},
                                    {"SubCode:", subCode},
                                    {"Description:", description},
                                    {"Information:", information}});
}

std::string FormatWarningLogLine(TDateTime when, std::string_view warningLevel, std::string_view warningDetail)
{
    const std::string date = common::FormatDateTime(kLogDateFormat, when);
    const std::string time = common::FormatDateTime(kLogTimeFormat, when);
    return common::FormatLogFields(
        {{"Date:", date}, {"Time:", time}, {"WarningLevel:", warningLevel}, {"WarningDetail:", warningDetail}});
}

void WriteRunLog(std::string_view errorCode, std::string_view subCode, std::string_view description,
                 std::string_view information) noexcept
{
    // Formatting runs before AppendToLog is entered, so the catch there does not cover it; an
    // exception let out of this noexcept function would end the program.
    try {
        AppendToLog("LDAPRun.log", FormatRunLogLine(common::Now(), errorCode, subCode, description, information));
    } catch (...) {
    }
}

void WriteWarningLog(std::string_view warningLevel, std::string_view warningDetail) noexcept
{
    try {
        AppendToLog("LDAPWarnings.log", FormatWarningLogLine(common::Now(), warningLevel, warningDetail));
    } catch (...) {
    }
}

// --- Registry helpers ------------------------------------------------------------

bool ReadRegistryString(const std::string& key, const std::string& valueName, std::string& value)
{
    try {
        common::TRegistry reg;
        if (!reg.OpenKey(key, false)) return false;
        // Tested first so that a missing value succeeds with an empty text. When the key does not
        // open, `value` is left as it was.
        if (!reg.ValueExists(valueName)) {
            value.clear();
            return true;
        }
        return reg.ReadString(valueName, value);
    } catch (...) {
        return false;
    }
}

bool WriteRegistryString(const std::string& key, const std::string& valueName, const std::string& value)
{
    try {
        common::TRegistry reg;
        return reg.OpenKey(key, false) && reg.WriteString(valueName, value);
    } catch (...) {
        return false;
    }
}

bool WriteRegistryInteger(const std::string& key, const std::string& valueName, int32_t value)
{
    try {
        common::TRegistry reg;
        return reg.OpenKey(key, true) && reg.WriteInteger(valueName, value);
    } catch (...) {
        return false;
    }
}

bool ReadRegistryInteger(const std::string& key, const std::string& valueName, int32_t& value)
{
    try {
        common::TRegistry reg;
        return reg.OpenKey(key, false) && reg.ReadInteger(valueName, value);
    } catch (...) {
        return false;
    }
}

void BuildRegistryKey(const std::string& subKey1, const std::string& subKey2, std::string& key)
{
    // Overwritten first, so `key` must not be the same string as either sub-key. Trimming only
    // decides whether a part counts: " A" is appended with its blank, "  " adds nothing.
    key = kServiceKey;
    if (!TrimBlanks(subKey1).empty()) key += "\\" + subKey1;
    if (!TrimBlanks(subKey2).empty()) key += "\\" + subKey2;
}

int RegistryValueKind(std::string_view valueName)
{
    const std::string_view name = TrimBlanks(valueName);
    for (const auto& k : kKinds)
        if (name == k.Name) return k.Kind;
    return rvkNone;
}

// --- Text, number and time helpers ---------------------------------------------

std::string BoolToUpperYesNo(bool value) { return value ? "YES" : "NO"; }

bool YesNoToBool(std::string_view text) { return text == "YES"; }

std::string ReplaceAllText(std::string_view text, std::string_view search, std::string_view replacement)
{
    // An empty search would be found at `from` again and again without moving on, so the loop
    // would never end.
    if (search.empty()) return std::string(text);
    std::string out;
    size_t from = 0;
    for (size_t hit = text.find(search); hit != std::string_view::npos; hit = text.find(search, from)) {
        out.append(text.substr(from, hit - from));
        out.append(replacement);
        from = hit + search.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string CopyFrom(std::string_view text, int position)
{
    const size_t start = position <= 1 ? 0 : static_cast<size_t>(position - 1);
    return start >= text.size() ? std::string() : std::string(text.substr(start));
}

std::string QuoteSQLText(std::string_view text)
{
    if (text == "\t") return {};
    return ReplaceAllText(text, "'", "''");
}

void IncrementTextNumber(std::string_view text, std::string& result)
{
    std::string letters;
    std::string digits;
    // Digits are gathered from the whole text, not just its end: "1A2" splits into "A" and "12"
    // and becomes "A13".
    for (const char c : text) (std::isdigit(static_cast<unsigned char>(c)) ? digits : letters) += c;
    if (digits.empty()) return;
    size_t firstNonZero = digits.find_first_not_of('0');
    const std::string significant = firstNonZero == std::string::npos ? "0" : digits.substr(firstNonZero);
    // More than ten significant digits cannot fit 32 bits, and stopping here keeps stoll from
    // throwing on a very long number.
    if (significant.size() > 10) return;
    const long long value = std::stoll(significant);
    if (value > INT32_MAX) return;
    // 2147483647 is still accepted; the sum is made in long long, so it gives 2147483648 without
    // overflow.
    std::string number = std::to_string(value + 1);
    // Puts back the leading zeros the number lost: "AB0099" gives 100, takes one "0" from the
    // front of "0099" and ends as "AB0100". "99" simply grows to "100".
    if (number.size() < digits.size()) number = digits.substr(0, digits.size() - number.size()) + number;
    result = letters + number;
}

TDateTime AddMilliseconds(int32_t milliseconds, TDateTime time)
{
    if (milliseconds <= 0) return time;
    return TDateTime(time.Value + static_cast<double>(milliseconds) / 86400000.0);
}

TDateTime ParseDateTimeText(std::string_view text)
{
    const auto find = [&](char c, size_t from) {
        const size_t at = text.find(c, from);
        if (at == std::string_view::npos) throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
        return at;
    };
    // Needs a two-digit month: "3/07/2024" would hand "3/" to ToInt, which throws.
    const int month = ToInt(text.substr(0, 2));
    const size_t slash1 = find('/', 0);
    const size_t slash2 = find('/', slash1 + 1);
    const int day = ToInt(text.substr(slash1 + 1, slash2 - slash1 - 1));
    const size_t blank1 = find(' ', slash2 + 1);
    const int year = ToInt(text.substr(slash2 + 1, blank1 - slash2 - 1));
    const size_t colon1 = find(':', blank1 + 1);
    int hour = ToInt(text.substr(blank1 + 1, colon1 - blank1 - 1));
    // 12 PM stays 12, 1 PM becomes 13 and 12 AM becomes 0. Without either mark the hour is taken
    // as it stands, on a 24-hour clock.
    if (text.find("PM") != std::string_view::npos) {
        if (hour < 12) hour += 12;
    } else if (text.find("AM") != std::string_view::npos && hour == 12) {
        hour = 0;
    }
    const size_t colon2 = find(':', colon1 + 1);
    const int minute = ToInt(text.substr(colon1 + 1, colon2 - colon1 - 1));
    // A blank has to follow the seconds, even when no AM or PM comes after it; otherwise `find`
    // throws.
    const size_t blank2 = find(' ', colon2 + 1);
    const int second = ToInt(text.substr(colon2 + 1, blank2 - colon2 - 1));
    TDateTime date;
    TDateTime time;
    if (!common::TryEncodeDate(year, month, day, date) || !common::TryEncodeTime(hour, minute, second, 0, time))
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
    return TDateTime(date.Value + time.Value);
}

int CompareTextFolded(std::string_view a, std::string_view b)
{
    // Bytes are compared unsigned, so those of 128 and up sort behind all ASCII. Folding to lower
    // case places "_" (95) before every letter; folding to upper case would put it behind them.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : static_cast<unsigned char>(c); };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace dirsync
