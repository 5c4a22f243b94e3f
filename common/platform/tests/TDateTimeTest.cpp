/*
 * Tests the date type that counts days from 30 December 1899, with the time of day as the
 * fraction. Encoding, decoding, formatting and weekdays are checked against fixed values. The Unix
 * conversions are compared with a round trip and with localtime_r, so they hold in any time zone.
 * The last test replaces the global clock and has to put it back.
 */
#include "common/platform/TDateTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <utility>
#include <vector>

using namespace common;

TEST(TDateTime, EncodesDaysSince18991230)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0.0);
    // 30 December is day 0 and 31 December day 1, so 1 January 1900 is day 2.
    EXPECT_EQ(EncodeDate(1900, 1, 1).Value, 2.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1).Value, 36526.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0).Value, 0.5);
    // An impossible date gives 0.0, the same value as 30 December 1899.
    EXPECT_EQ(EncodeDate(2023, 2, 29).Value, 0.0);  // no such day
}

TEST(TDateTime, DecodeRoundTripsToTheMillisecond)
{
    // A leap day just before midnight: the fraction is close to 1, and a decoder that cut off
    // instead of rounding could lose a millisecond or a whole unit.
    const TDateTimeParts in{2024, 2, 29, 23, 59, 58, 997};
    const TDateTimeParts out = DecodeDateTime(EncodeDateTime(in));
    EXPECT_EQ(out.Year, 2024);
    EXPECT_EQ(out.Month, 2);
    EXPECT_EQ(out.Day, 29);
    EXPECT_EQ(out.Hour, 23);
    EXPECT_EQ(out.Minute, 59);
    EXPECT_EQ(out.Second, 58);
    EXPECT_EQ(out.MilliSecond, 997);
}

TEST(TDateTime, FormatsWithTheUsualTokens)
{
    const TDateTime dt = EncodeDateTime({2026, 3, 7, 9, 5, 4, 12});
    EXPECT_EQ(FormatDateTime("yyyymmdd", dt), "20260307");
    EXPECT_EQ(FormatDateTime("yyyymmddhhnn", dt), "202603070905");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), "2026-03-07 09:05:04");
    // The same mm is the month after dd and the minute after hh, here 03 and 05; nn is always the
    // minute.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss.zzz", dt), "07/03/2026 09:05:04.012");
    // Quoted text is copied as it stands, and a single h or n is not padded.
    EXPECT_EQ(FormatDateTime("\"at\" h:n", dt), "at 9:5");
    // The named formats: short and long date and time, day and month names.
    EXPECT_EQ(FormatDateTime("ddddd t", dt), "07/03/2026 09:05");
    EXPECT_EQ(FormatDateTime("ddddd", dt), "07/03/2026");
    EXPECT_EQ(FormatDateTime("tt", dt), "09:05:04");
    EXPECT_EQ(FormatDateTime("dddddd", dt), "07 March 2026");
    EXPECT_EQ(FormatDateTime("ddd d mmm", dt), "Sat 7 Mar");
    EXPECT_EQ(FormatDateTime("dddd", EncodeDate(2026, 12, 13)), "Sunday");
}

TEST(TDateTime, DayOfWeekStartsOnSunday)
{
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);
}

TEST(TDateTime, UnixConversionGoesThroughLocalTime)
{
    const TDateTime dt = EncodeDateTime({2026, 6, 1, 10, 30, 0, 0});
    // The Unix number itself depends on the machine's time zone, so only the round trip is
    // checked.
    EXPECT_EQ(UnixToDateTime(DateTimeToUnix(dt)), dt);
}

// The conversion remembers the last second it turned: repeated, earlier,
// later and alternating seconds (a day's and a year's turn among them) with
// their milliseconds answer as localtime itself does.
TEST(TDateTime, UnixConversionAnswersAsLocalTimeForEverySecondInAnyOrder)
{
    // Two seconds before the new year: base + 1 is still 31 December, base + 2 is midnight of 1
    // January 2027.
    const int64_t base = DateTimeToUnix(EncodeDateTime({2026, 12, 31, 23, 59, 58, 0}));
    const std::vector<std::pair<int64_t, int>> cases = {
        {base, 0},      {base, 999},      {base + 1, 5},   {base + 2, 0},  {base + 2, 500}, {base, 1},
        {base + 2, 2},  {base + 1, 1},    {base + 3, 999}, {0, 0},         {0, 7},          {base - 86400, 250},
        {base + 1, 3},  {1700000000, 0},  {base + 1, 3},   {1700000000, 1}};
    for (const auto& [seconds, ms] : cases) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        localtime_r(&t, &tm);
        // The tm fields count years from 1900 and months from 0. A leap second, 60, is held at 59.
        const TDateTime expected = EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                   tm.tm_sec > 59 ? 59 : tm.tm_sec, ms});
        EXPECT_EQ(UnixToDateTime(seconds, ms).Value, expected.Value) << seconds << "." << ms;
    }
}

TEST(TDateTime, FakeClockDrivesNowAndTicks)
{
    TFakeClock fake(EncodeDate(2026, 1, 1));
    SetClock(&fake);
    const uint64_t t0 = TickCountMs();
    // 90 minutes are 5,400,000 ms, which takes the clock from midnight to 01:30 and the tick count
    // on by the same amount.
    fake.AdvanceMs(90 * 60 * 1000);
    EXPECT_EQ(FormatDateTime("hh:nn", Now()), "01:30");
    EXPECT_EQ(TickCountMs() - t0, 90u * 60 * 1000);
    EXPECT_EQ(Date(), EncodeDate(2026, 1, 1));
    // Brings the real clock back before the fake one goes out of scope, as the clock is shared by
    // the whole program.
    SetClock(nullptr);
    EXPECT_GT(Now().Value, EncodeDate(2020, 1, 1).Value);
}
