/*
 * Checks helpers that clean and classify numbers typed as text, pad and parse numeric fields,
 * format time stamps and compute with date-times. Most tests run a small local table of inputs and
 * expected results through one helper. Time tests build their moments with At, and those that
 * depend on the current time first install a fake clock through TClockScope, which must stay alive
 * until the helper has been called. The reset-time cases are a parameterised suite, because each
 * row needs its own clock. The last test asks the machine's name resolver.
 */
#include "common/model/FormatHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace common;
using common::EncodeDate;
using common::EncodeTime;
using common::TDateTime;
using common::TFakeClock;

namespace {

// A date-time is a count of days, with the time of day as its fraction, so date and time are
// simply added: 10:00 contributes 10/24.
TDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return TDateTime(EncodeDate(y, mo, d).Value + EncodeTime(h, mi, s, ms).Value);
}

// Installs a fake clock for one test.
class TClockScope {
public:
    // The clock is handed over by address, so the scope must be a named local that is neither
    // copied nor moved. Use one at a time: the destructor installs null, not the clock that was
    // set before.
    explicit TClockScope(TDateTime now) : clock_(now) { common::SetClock(&clock_); }
    // Runs before clock_ is destroyed, so the installed pointer never outlives its object.
    ~TClockScope() { common::SetClock(nullptr); }

private:
    TFakeClock clock_;
};

}  // namespace

// A text containing letters counts as a name and comes back unchanged, digits and blanks included.
// Otherwise only digits, star and hash remain, so the plus of "+44" is dropped and "\t-()" becomes
// empty.
TEST(FormatHelpers, ExtractDialDigits)
{
    struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"(01632) 960-123", "01632960123"}, {"+44 1632 *960#", "441632*960#"}, {"John Smith", "John Smith"},
        {"12 Main St", "12 Main St"},       {"", ""},                          {"\t-()", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractDialDigits(c.In), c.Out) << c.In;
}

TEST(FormatHelpers, StripNonPrintableKeepsCodes32To126)
{
    // The length 12 counts every byte of the literal. The last two bytes form one accented UTF-8
    // letter; both lie above 126, so the letter disappears entirely.
    EXPECT_EQ(StripNonPrintable(std::string("a\tb\r\n~\x7f\x1f c\xC3\xA9", 12)), "ab~ c");
    EXPECT_EQ(StripNonPrintable(""), "");
}

// Only digits are counted, and both limits are inclusive: "12a45" has four digits and passes 1 to
// 4, while "12345" has five and fails.
TEST(FormatHelpers, IsInternalNumber)
{
    struct {
        const char* In;
        int Min, Max;
        bool Out;
    } cases[] = {
        {"1234", 1, 4, true},  {"12345", 1, 4, false}, {"12a45", 1, 4, true}, {"", 1, 4, false},
        {"", 0, 4, true},      {"1-2-3", 3, 3, true},  {"1", 2, 4, false},    {"9999", 4, 4, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsInternalNumber(c.In, c.Min, c.Max), c.Out) << c.In;
}

// Checks the shape, not the values: four dot-separated parts without foreign characters. So 999
// passes, and so does "...", whose four parts are empty. Blanks are ignored at the ends but not
// inside.
TEST(FormatHelpers, IsDottedQuad)
{
    struct {
        const char* In;
        bool Out;
    } cases[] = {
        {"192.168.0.1", true}, {"999.1.2.3", true}, {"  10.0.0.1 ", true}, {"10.0.1", false},
        {"10.0.0.0.1", false}, {"10.0.0.a", false}, {"", false},           {"...", true},
        {"10. 0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDottedQuad(c.In), c.Out) << c.In;
}

TEST(FormatHelpers, SmallTextAndNumberHelpers)
{
    EXPECT_EQ(FirstCharOrN(""), 'N');
    EXPECT_EQ(FirstCharOrN("Yes"), 'Y');
    EXPECT_EQ(MinOf(-3, 2), -3);
    EXPECT_EQ(MaxOf(-3, 2), 2);
    EXPECT_EQ(BoolToYesNo(true), "Yes");
    EXPECT_EQ(BoolToYesNo(false), "No");
    EXPECT_EQ(UniversalName("/var/lib/brenvo"), "/var/lib/brenvo");
}

// Halves the number and rounds a remaining half away from zero: 5 gives 2.5 and then 3. The two
// limits catch an implementation that adds 1 or negates first, since either would overflow
// int32_t.
TEST(FormatHelpers, HalfAwayFromZero)
{
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    struct {
        int32_t In, Out;
    } cases[] = {{5, 3}, {-5, -3}, {4, 2}, {-4, -2}, {0, 0}, {1, 1}, {-1, -1}, {big, 1073741824}, {small, -1073741824}};
    for (const auto& c : cases) EXPECT_EQ(HalfAwayFromZero(c.In), c.Out) << c.In;
}

// The width is a minimum: a longer text is returned whole, so ten characters stay ten at width 9.
TEST(FormatHelpers, PadRight)
{
    EXPECT_EQ(PadRight("", 3, ' '), "   ");
    EXPECT_EQ(PadRight("0123456789", 9, ' '), "0123456789");
    EXPECT_EQ(PadRight("Q1", 9, ' '), "Q1       ");
    EXPECT_EQ(PadRight("abc", 3, '*'), "abc");
}

// The width counts digits only, so -5 at width 3 becomes "-005", four characters long. Longer
// numbers are not cut. The smallest int64_t is included because its magnitude does not fit the
// type, so plain negation would overflow.
TEST(FormatHelpers, FormatPaddedNumber)
{
    EXPECT_EQ(FormatPaddedNumber("U", ".db", 12, 7), "U0000012.db");
    EXPECT_EQ(FormatPaddedNumber("U", ".db", 12345678, 7), "U12345678.db");
    EXPECT_EQ(FormatPaddedNumber("", "", 0, 3), "000");
    EXPECT_EQ(FormatPaddedNumber("", "", -5, 3), "-005");
    EXPECT_EQ(FormatPaddedNumber("x", "", 42, 0), "x42");
    EXPECT_EQ(FormatPaddedNumber("", "", std::numeric_limits<int64_t>::min(), 1), "-9223372036854775808");
}

// Start counts from 1, and 0 is treated as 1. A count reaching past the end is shortened. Anything
// that is not a number or exceeds int32_t gives 0, so the caller cannot tell a failure from a real
// zero: "10:30" from 3 for 2 is ":3", hence 0.
TEST(FormatHelpers, StrToIntPart)
{
    struct {
        const char* Text;
        int Start, Count;
        int32_t Out;
    } cases[] = {
        {"U0000012.db", 2, 7, 12}, {"10:30", 1, 2, 10}, {"10:30", 4, 2, 30},   {"10:30", 3, 2, 0},
        {"abc", 1, 3, 0},          {"123", 3, 5, 3},    {"123", 4, 1, 0},      {"123", 0, 2, 12},
        {"-42", 1, 3, -42},        {"", 1, 1, 0},       {"99999999999", 1, 11, 0}, {"12", 1, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntPart(c.Text, c.Start, c.Count), c.Out) << c.Text << " " << c.Start;
}

TEST(FormatHelpers, TimeStampsHaveNoLeadingZeroOnDayMonthAndHour)
{
    EXPECT_EQ(FormatTimeStamp(At(2026, 3, 4, 5, 6, 7, 8)), "4/3/2026 5:06:07.008");
    EXPECT_EQ(FormatTimeStamp(At(2026, 12, 31, 23, 59, 59, 999)), "31/12/2026 23:59:59.999");
    TClockScope clock(At(2026, 1, 5, 9, 0, 1, 20));
    EXPECT_EQ(FormatLocalTimeStamp(), "5/1/2026 9:00:01.020");
}

TEST(FormatHelpers, DateTimeArithmetic)
{
    const TDateTime t = At(2026, 1, 5, 10, 0);
    EXPECT_EQ(AddMilliseconds(0, t), t);
    EXPECT_EQ(SubtractMilliseconds(0, t), t);
    EXPECT_EQ(AddHours(0, t), t);
    EXPECT_EQ(FormatTimeStamp(AddMilliseconds(1500, t)), "5/1/2026 10:00:01.500");
    EXPECT_EQ(FormatTimeStamp(SubtractMilliseconds(86400000u, t)), "4/1/2026 10:00:00.000");
    // The largest unsigned 32-bit amount is 49 days 17:02:47.295, which leads from 5 January 10:00
    // to 24 February. Treated as signed it would be -1.
    EXPECT_EQ(FormatTimeStamp(AddMilliseconds(4294967295u, t)), "24/2/2026 3:02:47.295");
    EXPECT_EQ(FormatTimeStamp(AddHours(15, t)), "6/1/2026 1:00:00.000");
    EXPECT_EQ(SecondsBetween(At(2026, 1, 5, 10, 1, 30), t), 90);
    EXPECT_EQ(SecondsBetween(t, At(2026, 1, 5, 10, 1, 30)), -90);
    // The difference is first minus second, rounded to whole seconds: 0.6 becomes 1.
    EXPECT_EQ(SecondsBetween(At(2026, 1, 5, 10, 0, 0, 600), t), 1);
    EXPECT_EQ(MaxDateTime(t, AddHours(1, t)), AddHours(1, t));
    EXPECT_EQ(MaxDateTime(AddHours(1, t), t), AddHours(1, t));
    // The tolerance absorbs floating-point rounding; 1e-9 of a day is under 0.1 milliseconds.
    EXPECT_NEAR(TimePart(t).Value, 10.0 / 24.0, 1e-9);
}

// NextResetTime at a given moment of 5 January 2026.
struct TResetCase {
    const char* Start;
    int32_t Interval;
    int NowHour, NowMinute;
    int DueDay, DueHour, DueMinute;
    // NextResetTime may correct the interval it is given; this is the value expected afterwards.
    int32_t IntervalAfter;
};

void PrintTo(const TResetCase& c, std::ostream* os)
{
    *os << "start \"" << c.Start << "\" every " << c.Interval << "h at " << c.NowHour << ":" << c.NowMinute;
}

class NextResetTimeTest : public ::testing::TestWithParam<TResetCase> {};

TEST_P(NextResetTimeTest, GivesTheNextDueTime)
{
    const TResetCase& c = GetParam();
    TClockScope clock(At(2026, 1, 5, c.NowHour, c.NowMinute));
    // A copy, because the parameter is const and NextResetTime writes to its argument.
    int32_t interval = c.Interval;
    const TDateTime due = NextResetTime(c.Start, interval);
    // Compared as text, so differences below a millisecond from adding fractions do not matter.
    EXPECT_EQ(FormatTimeStamp(due), FormatTimeStamp(At(2026, 1, c.DueDay, c.DueHour, c.DueMinute)));
    EXPECT_EQ(interval, c.IntervalAfter);
}

// The result is the first step that is not before now. For "18:00" every 4 hours at 10:00, the
// steps from yesterday are 22:00, 2:00, 6:00 and 10:00, and the last is returned because it equals
// now.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextResetTimeTest,
    ::testing::Values(TResetCase{"00:00", 24, 10, 0, 6, 0, 0, 24},   // the next midnight
                      TResetCase{"00:00", 0, 10, 0, 6, 0, 0, 24},    // interval 0 becomes 24
                      TResetCase{"00:00", -3, 10, 0, 6, 0, 0, 24},   //
                      TResetCase{"06:30", 24, 10, 0, 6, 6, 30, 24},  // today's start has passed
                      TResetCase{"18:00", 24, 10, 0, 5, 18, 0, 24},  // today's start is still ahead
                      TResetCase{"18:00", 4, 10, 0, 5, 10, 0, 4},    // 18:00 yesterday + 4h steps
                      TResetCase{"08:00", 8, 10, 0, 5, 16, 0, 8},    //
                      TResetCase{"10:00", 24, 10, 0, 5, 10, 0, 24},  // due exactly now
                      TResetCase{"bad", 6, 10, 0, 5, 12, 0, 6},      // not a time: from 00:00
                      TResetCase{"25:00", 24, 10, 0, 6, 0, 0, 24},   //
                      TResetCase{"9", 24, 10, 0, 6, 9, 0, 24}));

// Failure gives an empty text. The .invalid domain is reserved and never resolves, but the lookup
// still depends on the machine's resolver.
TEST(FormatHelpers, MachineNameToIPAddress)
{
    EXPECT_EQ(MachineNameToIPAddress("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(MachineNameToIPAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(MachineNameToIPAddress(""), "");
    EXPECT_EQ(MachineNameToIPAddress("no-such-host.invalid"), "");
}
