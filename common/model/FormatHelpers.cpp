/*
 * Tests and reshapes short texts, does date-time arithmetic and looks up host addresses. The text
 * functions walk the characters once and judge them by plain ASCII ranges, so the process locale
 * has no influence. The small parsers at the top report failure through their result, and the
 * public functions turn that into a default such as 0 or midnight. No state is kept between calls,
 * though the results of the clock and host-name functions depend on the system at that moment.
 */
#include "common/model/FormatHelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cmath>
#include <limits>

namespace common {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes leading and trailing blanks and control characters.
std::string_view Trim(std::string_view s)
{
    // The cast matters where char is signed: a byte above 127 would otherwise be negative, count
    // as a blank and be cut from the ends of accented text.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    // The result is a view into the caller's characters, so it must not outlive them.
    return s;
}

// A whole signed decimal integer (leading blanks allowed) within 32 bits.
bool ParseInt32(std::string_view s, int32_t& out)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
        // Stopping here keeps the 64-bit sum from overflowing on long digit strings. The limit is
        // one above the largest int32 because "-2147483648" needs that magnitude; the range test
        // after the sign is applied then rejects "+2147483648".
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// "h", "h:m" or "h:m:s" as a time of day; false when it is not a time.
bool ParseTimeOfDay(std::string_view s, TDateTime& out)
{
    s = Trim(s);
    int parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
        // Reached with three parts read and another colon seen, so "1:2:3:4" is refused before it
        // could write past the array.
        if (count == 3) return false;
        size_t n = 0;
        int v = 0;
        while (n < s.size() && n < 2 && IsDigit(s[n])) v = v * 10 + (s[n++] - '0');
        // An empty part ends here, which refuses "", ":30" and "8:". A third digit, as in "123",
        // fails at the colon test below.
        if (n == 0) return false;
        parts[count++] = v;
        s.remove_prefix(n);
        if (s.empty()) break;
        if (s.front() != ':') return false;
        s.remove_prefix(1);
    }
    return common::TryEncodeTime(parts[0], parts[1], parts[2], 0, out);
}

}  // namespace

std::string ExtractDialDigits(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        // Digits gathered so far are dropped: "12a" comes back as "12a", while "(01) 23#" gives
        // "0123#".
        if (IsLetter(c)) return std::string(text);
        if (IsDigit(c) || c == '#' || c == '*') digits += c;
    }
    return digits;
}

std::string StripNonPrintable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Bytes above 126 fail whether char is signed or not, so a UTF-8 accented letter
        // disappears with all its bytes.
        if (c >= 32 && c <= 126) out += c;
    }
    return out;
}

bool IsInternalNumber(std::string_view text, int minDigits, int maxDigits)
{
    int digits = 0;
    for (char c : text) {
        if (IsLetter(c)) return true;
        if (IsDigit(c)) ++digits;
    }
    // Other characters are skipped without being counted: "12-34" has four digits. An empty text
    // counts 0 and passes only if the range includes 0.
    return digits >= minDigits && digits <= maxDigits;
}

bool IsDottedQuad(std::string_view text)
{
    int dots = 0;
    for (char c : Trim(text)) {
        if (c == '.') {
            ++dots;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    return dots == 3;
}

char FirstCharOrN(std::string_view text) { return text.empty() ? 'N' : text.front(); }

int32_t MinOf(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MaxOf(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t HalfAwayFromZero(int32_t n)
{
    // Widened because n + 1 or n - 1 would overflow at the ends of the int32 range. Division
    // truncates towards zero, so the step of one changes odd numbers only: -5 gives -6 / 2 = -3,
    // and -4 gives -5 / 2 = -2.
    const int64_t v = n;
    return static_cast<int32_t>(v >= 0 ? (v + 1) / 2 : (v - 1) / 2);
}

std::string_view TrimBlanks(std::string_view text) { return Trim(text); }

std::string PadRight(std::string_view text, size_t width, char ch)
{
    std::string out(text);
    // The test also guards the unsigned subtraction, which would wrap to a huge count for a longer
    // text.
    if (out.size() < width) out.append(width - out.size(), ch);
    return out;
}

std::string FormatPaddedNumber(std::string_view prefix, std::string_view suffix, int64_t value, int width)
{
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the smallest int64 is no overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // The width counts digits without the sign: -5 at width 3 gives "-005". Testing width > 0
    // first keeps a negative width from becoming a huge unsigned number.
    if (width > 0 && digits.size() < static_cast<size_t>(width)) digits.insert(0, width - digits.size(), '0');
    std::string out(prefix);
    if (negative) out += '-';
    return out.append(digits).append(suffix);
}

int32_t StrToIntPart(std::string_view text, int start, int count)
{
    if (count <= 0) return 0;
    const size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
    // substr throws when its start lies beyond the end, so such a start is answered here. A count
    // that runs past the end is merely cut short: start 3, count 9 of "AB12" reads "12".
    if (from >= text.size()) return 0;
    int32_t value = 0;
    return ParseInt32(text.substr(from, static_cast<size_t>(count)), value) ? value : 0;
}

std::string BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

std::string FormatTimeStamp(TDateTime dt) { return common::FormatDateTime("d/m/yyyy h:nn:ss.zzz", dt); }

std::string FormatLocalTimeStamp() { return FormatTimeStamp(common::Now()); }

TDateTime AddMilliseconds(uint32_t ms, TDateTime dt)
{
    return ms == 0 ? dt : common::IncMilliSeconds(dt, static_cast<int64_t>(ms));
}

TDateTime SubtractMilliseconds(uint32_t ms, TDateTime dt)
{
    // Widened before the sign changes; negating the unsigned 32-bit value itself would wrap,
    // turning 1 into 4294967295.
    return ms == 0 ? dt : common::IncMilliSeconds(dt, -static_cast<int64_t>(ms));
}

TDateTime AddHours(uint32_t hours, TDateTime dt)
{
    return hours == 0 ? dt : TDateTime(dt.Value + static_cast<double>(hours) / 24.0);
}

int64_t SecondsBetween(TDateTime a, TDateTime b)
{
    return std::llround((a.Value - b.Value) * common::SecsPerDay);
}

TDateTime MaxDateTime(TDateTime a, TDateTime b) { return a.Value > b.Value ? a : b; }

TDateTime TimePart(TDateTime dt) { return TDateTime(dt.Value - std::trunc(dt.Value)); }

TDateTime NextResetTime(std::string_view startTime, int32_t& intervalHours)
{
    // Written back through the reference, so the caller also sees the 24 that replaced its value.
    // It also keeps the division by step below away from zero.
    if (intervalHours <= 0) intervalHours = 24;
    // Whole milliseconds throughout, so that "due exactly now" is exact.
    auto toMs = [](double days) { return std::llround(days * common::MSecsPerDay); };
    const int64_t now = toMs(common::Now().Value);
    TDateTime start;
    if (!ParseTimeOfDay(startTime, start)) start = TDateTime(0.0);
    int64_t due = toMs(common::DateOf(common::Now()).Value) + toMs(start.Value);
    // Moves back to the latest start time that is not after now, so that the rounding below counts
    // from a point in the past.
    if (now < due) due -= toMs(1.0);
    const int64_t step = int64_t{intervalHours} * 3600000;
    // Rounds up to whole intervals. Start 08:00, interval 6, now 15:30: 7.5 hours have passed, two
    // steps are needed, due 20:00. At 05:00 the base is yesterday 08:00, 21 hours need four steps,
    // due 08:00 today. A due time equal to now is returned as it is.
    if (due < now) due += ((now - due + step - 1) / step) * step;
    return TDateTime(static_cast<double>(due) / common::MSecsPerDay);
}

std::string UniversalName(std::string_view path) { return std::string(path); }

std::string MachineNameToIPAddress(const std::string& hostName)
{
    if (hostName.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // The lookup may ask a name server and blocks the calling thread until it ends.
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
    std::string address;
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        // The address is stored in network byte order, so reading its bytes in memory order gives
        // the parts from left to right on any processor.
        const auto a = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
        address = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                  std::to_string(a[3]);
        // Leaves the loop and not the function, so that the list is still freed below.
        break;
    }
    ::freeaddrinfo(result);
    return address;
}

}  // namespace common
