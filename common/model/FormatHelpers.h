// Free helpers that the whole server uses: number and text tests for
// telephone numbers and addresses, padded texts, time stamps for log lines,
// date-time arithmetic, the due time of the statistics reset and a host-name
// lookup. None of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/TDateTime.h"

namespace common {

// The server's date and time formats for logs and error records (the time
// separator is always ":").
inline constexpr const char* ShortDateFormat = "dd/mm/yyyy";
inline constexpr const char* LongTimeFormat = "hh:nn:ss";

// --- Text and number tests -------------------------------------------------

// The characters 0-9, '#' and '*' of the text in order; the whole text as it
// was given as soon as it holds a letter (a name, not a number).
std::string ExtractDialDigits(std::string_view text);
// The characters with codes 32 to 126, in order.
std::string StripNonPrintable(std::string_view text);
// True when the text holds a letter; otherwise true when its count of digits
// lies between minDigits and maxDigits inclusive.
bool IsInternalNumber(std::string_view text, int minDigits, int maxDigits);
// After trimming: only digits and dots, exactly three dots (the parts' values
// are not checked).
bool IsDottedQuad(std::string_view text);
// The first character, or 'N' for an empty text.
char FirstCharOrN(std::string_view text);
int32_t MinOf(int32_t a, int32_t b);
int32_t MaxOf(int32_t a, int32_t b);
// n / 2 rounded away from zero: 5 -> 3, -5 -> -3, 4 -> 2.
int32_t HalfAwayFromZero(int32_t n);
// The text without the blanks (every character up to and including the
// space, control characters among them) at its start and its end.
std::string_view TrimBlanks(std::string_view text);
// The text followed by `ch` up to `width` characters; unchanged when longer.
std::string PadRight(std::string_view text, size_t width, char ch);
// prefix + the value with leading zeros to at least `width` digits + suffix
// ("U", 12, ".db", 7 -> "U0000012.db").
std::string FormatPaddedNumber(std::string_view prefix, std::string_view suffix, int64_t value, int width);
// The integer written in `count` characters from the 1-based `start`; 0 when
// that part is not a number.
int32_t StrToIntPart(std::string_view text, int start, int count);
std::string BoolToYesNo(bool value);

// --- Time stamps and date-times ----------------------------------------------

// "d/m/yyyy h:nn:ss.zzz" of the current local time (from the clock source).
std::string FormatLocalTimeStamp();
// The same layout for a given date-time.
std::string FormatTimeStamp(TDateTime dt);
// dt plus / minus ms milliseconds (one day is 86400000 ms).
TDateTime AddMilliseconds(uint32_t ms, TDateTime dt);
TDateTime SubtractMilliseconds(uint32_t ms, TDateTime dt);
// dt plus hours/24 days.
TDateTime AddHours(uint32_t hours, TDateTime dt);
// (a - b) in seconds, rounded to the nearest integer; pass the later first.
int64_t SecondsBetween(TDateTime a, TDateTime b);
TDateTime MaxDateTime(TDateTime a, TDateTime b);
// The time of day: the value minus its whole days.
TDateTime TimePart(TDateTime dt);
// The due time of the next statistics reset from the start time ("hh:mm")
// and the interval in hours; an interval of 0 or less becomes 24.
TDateTime NextResetTime(std::string_view startTime, int32_t& intervalHours);

// --- Platform helpers -----------------------------------------------------------

// The network-share form of a local path. Local paths have none here, so the
// path comes back unchanged.
std::string UniversalName(std::string_view path);
// The first IPv4 address of a host name as "a.b.c.d"; empty when the name
// does not resolve.
std::string MachineNameToIPAddress(const std::string& hostName);

}  // namespace common
