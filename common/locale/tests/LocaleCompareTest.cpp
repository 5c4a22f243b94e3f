#include "common/locale/LocaleCompare.h"

#include <gtest/gtest.h>

namespace common {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The three comparisons side by side: case ignored (string and word sort)
// and case regarded, under one locale.
TEST(LocaleCompare, CaseRuleAndOrderTable)
{
    ASSERT_TRUE(SetCollationLocale("en_US"));
    struct Case {
        const char* a;
        const char* b;
        int text;    // GP_String_AnsiCompareText
        int str;     // AnsiCompareStr
    } cases[] = {
        {"Key", "KEY", 0, -1},        // lower case first when case counts
        {"a", "A", 0, -1},
        {"abc", "abd", -1, -1},
        {"b", "A", 1, 1},             // the letter decides before the case
        {"\xC3\xA9t\xC3\xA9", "ete", 1, 1},  // accents count in both
        {"co-op", "coop", -1, -1},    // string sort: the hyphen is a symbol
        {"", "a", -1, -1},
        {"same", "same", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(Sign(GP_String_AnsiCompareText(c.a, c.b)), c.text);
        EXPECT_EQ(Sign(GP_String_AnsiCompareText(c.b, c.a)), -c.text);
        EXPECT_EQ(Sign(AnsiCompareStr(c.a, c.b)), c.str);
        EXPECT_EQ(Sign(AnsiCompareStr(c.b, c.a)), -c.str);
    }
}

}  // namespace
}  // namespace common
