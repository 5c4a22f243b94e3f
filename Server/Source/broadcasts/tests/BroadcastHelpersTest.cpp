// Elapsed seconds of the statistics records, and spans beyond the
// 32-bit range (an unset stamp) held at the range's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Server/Source/broadcasts/BroadcastHelpers.h"

namespace server::broadcasts {
namespace {

TEST(SecondsBetween, RoundsAndHoldsSpansBeyondTheRange)
{
    const common::TDateTime now(46000.5);
    struct TCase {
        common::TDateTime From;
        int32_t Expected;
    } cases[] = {
        {common::TDateTime(46000.5 - 90.0 / 86400.0), 90},
        {common::TDateTime(46000.5 + 30.0 / 86400.0), -30},
        {common::TDateTime(0.0), std::numeric_limits<int32_t>::max()},  // unset stamp
        {common::TDateTime(200000.0), std::numeric_limits<int32_t>::min()},
    };
    for (const TCase& c : cases) EXPECT_EQ(SecondsBetween(now, c.From), c.Expected) << c.From.Value;
}

}  // namespace
}  // namespace server::broadcasts
