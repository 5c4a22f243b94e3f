/*
 * Checks the start-up's plain rules by calling them with fixed values: the text for a database
 * error code, the first time of a periodic reset, the router's queue priority, the pause between
 * logging retries and the next midnight. The error texts and reset times run through tables of
 * input and expected result. Times are passed in, built by one helper, so no check depends on the
 * clock.
 */
#include <gtest/gtest.h>

#include "Server/Source/core/startup/StartupRules.h"

namespace server {
namespace {

TEST(StartupRules, DatabaseErrorTexts)
{
    // -2 lies between the known codes -1 and -3 and still reads "Unknown", so negative codes are
    // not treated as a range.
    const struct {
        int32_t Code;
        const char* Text;
    } cases[] = {
        {-20, "Unable to launch database process."},
        {-11, "Database connection for ACD/ICD configuration not available."},
        {-10, "Database connection not available."},
        {-3, "Maximum database connections exceeded."},
        {-1, "Unable to locate database/Database does not exist."},
        {-2, "Unknown"},
        {8712, "ODBC configuration/connection failure."},
        {10024, "Table error."},
        {13059, "Table error."},
        {0, "Unknown"},
        {1, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(DatabaseErrorText(c.Code), c.Text) << c.Code;
}

// Values count in days, so the time is added as a fraction: noon adds 0.5.
common::TDateTime At(int day, int hour, int minute)
{
    return common::TDateTime(common::EncodeDate(2026, 3, day).Value + common::EncodeTime(hour, minute, 0, 0).Value);
}

TEST(StartupRules, FirstResetTimeIsTheFirstStepAtOrAfterNow)
{
    const struct {
        common::TDateTime Now;
        const char* Start;
        int32_t Interval;
        common::TDateTime Expected;
    } cases[] = {
        {At(10, 12, 0), "06:00", 24, At(11, 6, 0)},   // today's time has passed
        {At(10, 5, 0), "06:00", 24, At(10, 6, 0)},    // before it: yesterday's + 24 h
        {At(10, 13, 0), "06:00", 4, At(10, 14, 0)},   // 06, 10, 14
        {At(10, 14, 0), "06:00", 4, At(10, 14, 0)},   // exactly at a step
        {At(10, 1, 0), "23:30", 1, At(10, 1, 30)},    // start is yesterday 23:30
        {At(10, 12, 0), "nonsense", 24, At(11, 0, 0)}, // midnight
        {At(10, 12, 0), "06:00", 0, At(11, 6, 0)},    // interval below 1 reads as 24
    };
    for (const auto& c : cases) {
        const common::TDateTime due = FirstResetTime(c.Now, c.Start, c.Interval);
        // The tolerance of 1e-6 days, about 0.09 seconds, absorbs the rounding of added fractions.
        EXPECT_NEAR(due.Value, c.Expected.Value, 1e-6) << c.Start << " every " << c.Interval;
    }
}

// The expected values are the priority plus 10, except for 0 and 1 in mode "H" with the flag set.
TEST(StartupRules, RouterQueuePriorityKeepsLowPrioritiesOnlyInModeH)
{
    EXPECT_EQ(RouterQueuePriority(1, "H", true), 1);
    EXPECT_EQ(RouterQueuePriority(0, "H", true), 0);
    EXPECT_EQ(RouterQueuePriority(2, "H", true), 12);
    EXPECT_EQ(RouterQueuePriority(1, "F", true), 11);
    EXPECT_EQ(RouterQueuePriority(1, "H", false), 11);
}

TEST(StartupRules, LoggingRetriesPauseLongerUpToTenSeconds)
{
    // Attempts count from 0 and the pause doubles: attempt 3 waits 8000 ms, and attempt 4 would
    // reach 16000 but is held at 10000.
    const int32_t expected[] = {1000, 2000, 4000, 8000, 10000, 10000};
    for (int32_t attempt = 0; attempt < 6; ++attempt) EXPECT_EQ(LoggingRetryDelayMs(attempt), expected[attempt]);
    EXPECT_EQ(NextMidnight(At(10, 23, 59)).Value, common::EncodeDate(2026, 3, 11).Value);
}

}  // namespace
}  // namespace server
