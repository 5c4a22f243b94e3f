// TDateTime: the date-time value of the wire records and the logs: days since
// 1899-12-30 as a double, the fraction being the time of day, in local time.
//
// The current time comes from a process-wide clock source (IClock) so that
// code which schedules by time can be driven by a fake clock in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common {

struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : Value(v) {}

    constexpr bool operator==(const TDateTime&) const = default;
    constexpr auto operator<=>(const TDateTime&) const = default;

    constexpr bool IsZero() const { return Value == 0.0; }
};

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;

// Calendar parts of a date-time (local time).
struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// Encoding; false/zero when the parts are out of range.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);             // zero on bad input
TDateTime EncodeTime(int hour, int minute, int second, int msec); // zero on bad input
TDateTime EncodeDateTime(const TDateTimeParts& parts);          // zero on bad input
TDateTimeParts DecodeDateTime(TDateTime dt);
int DayOfWeek(TDateTime dt);  // 1 = Sunday ... 7 = Saturday
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
TDateTime IncMilliSeconds(TDateTime dt, int64_t ms);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);  // |a - b| in ms, rounded

// Conversion to and from POSIX time (seconds since the epoch, UTC) through the
// local time zone.
TDateTime UnixToDateTime(int64_t unixSeconds, int msec = 0);
int64_t DateTimeToUnix(TDateTime dt);

// Formatting with the usual tokens: yyyy yy m mm d dd h hh n nn s ss z zzz,
// "m"/"mm" right after an hour token means minutes; mmm and mmmm the month's
// short and long name, ddd and dddd the day's; ddddd the short date
// (dd/mm/yyyy), dddddd the long date (dd mmmm yyyy), t the short time
// (hh:nn), tt the long time (hh:nn:ss); text in "..." or '...' is copied as
// it stands; any other character is copied. The time separator is always ":"
// and the date separator what the format says.
std::string FormatDateTime(const std::string& format, TDateTime dt);

// Clock source. The default reads the system clock; tests install their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0;
    // Milliseconds of a monotonic counter, for intervals and timers.
    virtual uint64_t TickCountMs() = 0;
    // Waits `ms` milliseconds (the system clock sleeps; a test clock moves).
    virtual void SleepMs(uint32_t ms);
};

IClock& Clock();
// Installs a clock (nullptr restores the system clock). Not owned.
void SetClock(IClock* clock);

TDateTime Now();
TDateTime Date();
uint64_t TickCountMs();

// A clock for tests: stands still until told to move.
class TFakeClock : public IClock {
public:
    explicit TFakeClock(TDateTime start = EncodeDate(2026, 1, 5)) : now_(start) {}
    TDateTime Now() override;
    uint64_t TickCountMs() override;
    void Set(TDateTime dt);
    void AdvanceMs(int64_t ms);
    // Does not wait: moves the clock by `ms` and counts the call.
    void SleepMs(uint32_t ms) override;
    std::vector<uint32_t> Sleeps() const;

private:
    TDateTime now_;
    std::vector<uint32_t> sleeps_;
    uint64_t ticks_ = 1000;
};

}  // namespace common
