/*
 * Converts between calendar parts, POSIX time, text and a double that counts days, and supplies
 * the current time through a replaceable clock. Encoding goes through the checked TryEncode
 * functions and DaysFromCivil; decoding goes through Split, which yields a whole day and
 * milliseconds, and CivilFromDays. Formatting decodes first and then walks the format string token
 * by token. Now, Date and TickCountMs ask whichever clock the atomic pointer holds, the system
 * clock until SetClock replaces it. The fake clock keeps its own time and tick count under a
 * mutex.
 */
#include "common/platform/TDateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

namespace common {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be within 1 to 12, since it indexes the table directly.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days from 0001-01-01 (day 1) using the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end.
    y -= m <= 2;
    // Shifting a negative year by 399 makes the truncating division round down, which keeps yoe
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11; 153 days per five months reproduces the 31/30
    // pattern. December 30 gives (153 * 9 + 2) / 5 + 30 - 1 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
    // For 1899-12-30 the result is -25569.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

// Inverse of DaysFromCivil: takes days since 1970-01-01 and works through the same March-based
// eras.
void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999, which still gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted in the previous March-based year, so the calendar year is
    // one higher.
    y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 relative to 1970-01-01.
const int64_t kEpochOffsetDays = -DaysFromCivil(1899, 12, 30);

class SystemClock : public IClock {
public:
    TDateTime Now() override
    {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
        return UnixToDateTime(ms / 1000, static_cast<int>(ms % 1000));
    }
    uint64_t TickCountMs() override
    {
        using namespace std::chrono;
        // The steady clock is not moved by changes to the system time; its origin is arbitrary, so
        // only differences between two readings mean anything.
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

SystemClock g_systemClock;
// Never null: SetClock stores the system clock in place of a null pointer, so Clock can
// dereference it unchecked.
std::atomic<IClock*> g_clock{&g_systemClock};

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    // The month test has to come before DaysInMonth, because short-circuiting is what keeps a bad
    // month from indexing outside its table.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = TDateTime(static_cast<double>(DaysFromCivil(year, month, day) + kEpochOffsetDays));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // 06:00 is 21600000 ms, which divided by 86400000 gives 0.25.
    out = TDateTime((((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    // Zero is also the valid date 1899-12-30; a caller that must tell it from bad input needs
    // TryEncodeDate.
    return TryEncodeDate(year, month, day, r) ? r : TDateTime();
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime r;
    return TryEncodeTime(hour, minute, second, msec, r) ? r : TDateTime();
}

TDateTime EncodeDateTime(const TDateTimeParts& p)
{
    TDateTime d, t;
    if (!TryEncodeDate(p.Year, p.Month, p.Day, d) || !TryEncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond, t))
        return TDateTime();
    // Dates before 1899-12-30 are negative; the time still counts forward.
    return TDateTime(d.Value >= 0 ? d.Value + t.Value : d.Value - t.Value);
}

namespace {
// Whole days and milliseconds into the day, rounding to the nearest ms.
void Split(TDateTime dt, int64_t& days, int64_t& msOfDay)
{
    const double v = dt.Value;
    // Rounding the total before splitting lets a time within half a millisecond of midnight carry
    // into the next day, so msOfDay stays below 86400000 and never decodes as hour 24.
    const int64_t totalMs = static_cast<int64_t>(std::llround(std::fabs(v) * MSecsPerDay));
    const int64_t perDay = static_cast<int64_t>(MSecsPerDay);
    days = totalMs / perDay;
    msOfDay = totalMs % perDay;
    // Only the day takes the sign. For -1.25 this gives day -1 and 21600000 ms, that is 1899-12-29
    // 06:00, matching EncodeDateTime.
    if (v < 0) days = -days;
}
}  // namespace

TDateTimeParts DecodeDateTime(TDateTime dt)
{
    int64_t days, ms;
    Split(dt, days, ms);
    TDateTimeParts p;
    CivilFromDays(days - kEpochOffsetDays, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    return p;
}

int DayOfWeek(TDateTime dt)
{
    int64_t days, ms;
    Split(dt, days, ms);
    // 1899-12-30 was a Saturday (7).
    int64_t r = (days + 6) % 7;
    // The remainder takes the sign of the dividend, so days before the base need lifting into 0 to
    // 6. Day -8 gives -2, then 5, and the result 6 is a Friday.
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime dt)
{
    int64_t days, ms;
    Split(dt, days, ms);
    return TDateTime(static_cast<double>(days));
}

TDateTime TimeOf(TDateTime dt)
{
    int64_t days, ms;
    Split(dt, days, ms);
    // The fraction is positive even for a date before the base day, so joining it to a negative
    // DateOf value means subtracting it.
    return TDateTime(static_cast<double>(ms) / MSecsPerDay);
}

TDateTime IncMilliSeconds(TDateTime dt, int64_t ms)
{
    return TDateTime(dt.Value + static_cast<double>(ms) / MSecsPerDay);
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b)
{
    return std::llround(std::fabs(a.Value - b.Value) * MSecsPerDay);
}

TDateTime UnixToDateTime(int64_t unixSeconds, int msec)
{
    // The server reads the clock for nearly every event, many in the same
    // second: each thread keeps the local time of the last second it turned,
    // a function of that second alone (the zone is set once, at the start).
    struct TLastSecond {
        // Needed because 0 is itself a valid second and could not mark an empty cache.
        bool Known = false;
        int64_t Unix = 0;
        TDateTimeParts Parts;
    };
    thread_local TLastSecond last;
    if (!last.Known || last.Unix != unixSeconds) {
        std::time_t t = static_cast<std::time_t>(unixSeconds);
        std::tm tm{};
        localtime_r(&t, &tm);
        TDateTimeParts p;
        p.Year = tm.tm_year + 1900;
        p.Month = tm.tm_mon + 1;
        p.Day = tm.tm_mday;
        p.Hour = tm.tm_hour;
        p.Minute = tm.tm_min;
        // A leap second can be reported as 60, which TryEncodeTime rejects; without the clamp the
        // whole date-time would become zero.
        p.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
        last = {true, unixSeconds, p};
    }
    // The milliseconds go into a copy, so the cached parts stay valid for other calls within the
    // same second.
    TDateTimeParts p = last.Parts;
    p.MilliSecond = msec;
    return EncodeDateTime(p);
}

int64_t DateTimeToUnix(TDateTime dt)
{
    const TDateTimeParts p = DecodeDateTime(dt);
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // A negative value makes mktime work out for itself whether daylight saving time applies.
    // Milliseconds have no field here and are dropped.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

namespace {
std::string Pad(int v, int width)
{
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}
}  // namespace

namespace {
// The console's and the services' date and time formats: day before month,
// 24-hour clock.
constexpr const char* kShortDate = "dd/mm/yyyy";
constexpr const char* kLongDate = "dd mmmm yyyy";
constexpr const char* kShortTime = "hh:nn";
constexpr const char* kLongTime = "hh:nn:ss";
constexpr const char* kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime dt)
{
    const TDateTimeParts p = DecodeDateTime(dt);
    std::string out;
    // Separators and quoted text leave this flag set, so in "hh:mm" the mm still means minutes;
    // the other tokens clear it, and "dd/mm" gives the month.
    bool lastWasHour = false;
    size_t i = 0;
    const size_t n = format.size();
    // Counts how many times the lowercase letter c repeats from position i, in either case, since
    // subtracting 32 gives its capital.
    auto run = [&](char c) {
        size_t k = i;
        while (k < n && (format[k] == c || format[k] == static_cast<char>(c - 32))) ++k;
        return k - i;
    };
    while (i < n) {
        const char c = format[i];
        const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (c == '"' || c == '\'') {
            size_t end = format.find(c, i + 1);
            // An unclosed quote takes the rest of the format as literal text.
            if (end == std::string::npos) end = n;
            out.append(format, i + 1, end - i - 1);
            i = end < n ? end + 1 : n;
            continue;
        }
        size_t len = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
        switch (lc) {
        case 'y':
            out += len <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
            lastWasHour = false;
            break;
        case 'm':
            if (len >= 3) {
                out += len == 3 ? kShortMonthNames[p.Month - 1] : kLongMonthNames[p.Month - 1];
                lastWasHour = false;
            } else if (lastWasHour) {
                out += len >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
                lastWasHour = false;
            } else {
                out += len >= 2 ? Pad(p.Month, 2) : std::to_string(p.Month);
            }
            break;
        case 'd':
            if (len >= 6) {
                // At most six letters are consumed, so a seventh d starts a new token. The
                // recursion ends after one level because the named formats contain neither ddddd
                // nor t.
                len = 6;
                out += FormatDateTime(kLongDate, dt);
            } else if (len == 5) {
                out += FormatDateTime(kShortDate, dt);
            } else if (len >= 3) {
                const int day = DayOfWeek(dt) - 1;
                out += len == 3 ? kShortDayNames[day] : kLongDayNames[day];
            } else {
                out += len >= 2 ? Pad(p.Day, 2) : std::to_string(p.Day);
            }
            lastWasHour = false;
            break;
        case 't':
            if (len > 2) len = 2;
            out += FormatDateTime(len == 1 ? kShortTime : kLongTime, dt);
            lastWasHour = false;
            break;
        case 'h':
            out += len >= 2 ? Pad(p.Hour, 2) : std::to_string(p.Hour);
            lastWasHour = true;
            break;
        case 'n':
            out += len >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
            lastWasHour = false;
            break;
        case 's':
            out += len >= 2 ? Pad(p.Second, 2) : std::to_string(p.Second);
            lastWasHour = false;
            break;
        case 'z':
            out += len >= 3 ? Pad(p.MilliSecond, 3) : std::to_string(p.MilliSecond);
            lastWasHour = false;
            break;
        default:
            // Non-letters have length 0 and must count as one, or the loop would never advance.
            // Unknown letters are copied as a whole run in their original case.
            if (len == 0) len = 1;
            out.append(format, i, len);
            break;
        }
        i += len;
    }
    return out;
}

IClock& Clock() { return *g_clock.load(); }

void SetClock(IClock* clock) { g_clock.store(clock ? clock : &g_systemClock); }

TDateTime Now() { return Clock().Now(); }
TDateTime Date() { return DateOf(Clock().Now()); }
uint64_t TickCountMs() { return Clock().TickCountMs(); }

namespace {
// One mutex serves all fake clocks, so separate instances also take turns.
std::mutex g_fakeMutex;
}

TDateTime TFakeClock::Now()
{
    std::scoped_lock lock(g_fakeMutex);
    return now_;
}

uint64_t TFakeClock::TickCountMs()
{
    std::scoped_lock lock(g_fakeMutex);
    return ticks_;
}

// Changes the date-time only; the tick count stays, as when a system clock is reset.
void TFakeClock::Set(TDateTime dt)
{
    std::scoped_lock lock(g_fakeMutex);
    now_ = dt;
}

void TFakeClock::AdvanceMs(int64_t ms)
{
    std::scoped_lock lock(g_fakeMutex);
    // Both values move under one lock, so a change to one is never made without the other.
    now_ = IncMilliSeconds(now_, ms);
    ticks_ += static_cast<uint64_t>(ms);
}

void TFakeClock::SleepMs(uint32_t ms)
{
    // Must come before the lock below: AdvanceMs takes the same mutex, which is not recursive, so
    // calling it with the lock held would deadlock.
    AdvanceMs(ms);
    std::scoped_lock lock(g_fakeMutex);
    sleeps_.push_back(ms);
}

std::vector<uint32_t> TFakeClock::Sleeps() const
{
    std::scoped_lock lock(g_fakeMutex);
    // The copy is made while the lock is held, so the caller can read it while other threads add
    // sleeps.
    return sleeps_;
}

// SystemClock does not override this, so its sleeps really block the calling thread.
void IClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace common
