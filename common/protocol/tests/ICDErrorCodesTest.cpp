/*
 * Checks how error codes become text: a named code gives its name, and a code without one gives
 * its decimal number, negative ones included.
 */
#include "common/protocol/ICDErrorCodes.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ICDErrorCodes, NamesEveryNamedCodeAndNumbersTheOthers)
{
    struct Case {
        int32_t Code;
        const char* Text;
    };
    const Case cases[] = {
        {ICDEC_UNKNOWN, "ICDEC_UNKNOWN"},
        {ICDEC_COMMUNICATION, "ICDEC_COMMUNICATION"},
        {ICDEC_ALREADY, "ICDEC_ALREADY"},
        {ICDEC_TIMEOUT, "ICDEC_TIMEOUT"},
        {IDEC_NOCALENDARSERVER, "IDEC_NOCALENDARSERVER"},
        {ICDEC_INVALID_MAC_ADDRESS, "ICDEC_INVALID_MAC_ADDRESS"},
        {6, "6"},      // a gap in the numbering
        {102, "102"},  // sent, but has no name
        {125, "125"},
        {-1, "-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ICDErrorCodeText(c.Code), c.Text) << c.Code;
    // The name lookup itself gives an empty text, not null, for 102; the number is put in by
    // ICDErrorCodeText.
    EXPECT_STREQ(ICDErrorCodeName(102), "");
}

}  // namespace
}  // namespace common
