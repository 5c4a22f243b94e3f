#include "common/sql/TICDDatabaseUpdateItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform/TDateTime.h"

using namespace common;

// The statements' date-time text is built without the general formatter:
// over dates and times at the edges of each field, the zero date, times a
// hair before a second's turn and years outside four digits, it gives the
// formatter's own text.
TEST(SQLDateTime, GivesTheGeneralFormattersTextForEveryValue)
{
    std::vector<TDateTime> values = {TDateTime(0.0),
                                     TDateTime(-1.25),
                                     TDateTime(-700000.5),
                                     TDateTime(3000000.75),
                                     EncodeDateTime({1000, 1, 1, 0, 0, 0, 0}),
                                     EncodeDateTime({999, 12, 31, 23, 59, 59, 999}),
                                     EncodeDateTime({9999, 12, 31, 23, 59, 59, 999}),
                                     EncodeDateTime({2024, 2, 29, 9, 5, 7, 0}),
                                     EncodeDateTime({2026, 12, 31, 23, 59, 59, 500}),
                                     EncodeDateTime({2026, 12, 31, 23, 59, 59, 999}),
                                     TDateTime(EncodeDateTime({2026, 6, 1, 10, 30, 0, 0}).Value - 1e-9),
                                     EncodeDateTime({1970, 1, 1, 12, 0, 0, 1})};
    for (int minute = 0; minute < 24 * 60; minute += 37)
        values.push_back(EncodeDateTime({2027, 1 + minute % 12, 1 + minute % 28, minute / 60, minute % 60, minute % 60, 0}));
    for (const TDateTime value : values) {
        std::string text = "x";
        AppendSQLDateTime(text, value);
        EXPECT_EQ(text, "x" + FormatDateTime("yyyy-mm-dd hh:nn:ss", value)) << value.Value;
    }
    EXPECT_EQ(DateTimeToSQL(EncodeDateTime({2026, 3, 4, 5, 6, 7, 0})), "2026-03-04 05:06:07");
    EXPECT_EQ(StatusTimeToSQL(TDateTime(0.0)), "1899-12-30 00:00:00");
}
