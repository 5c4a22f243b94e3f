#include "common/locale/LocaleCompare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A text's collation key, made once, compares with another's exactly as the
// comparison compares the two texts: every pair of a set of texts that
// differ by case, accents, hyphens, apostrophes, blanks, digits, length and
// ill-formed bytes, under two locales; and a comparison without keys has
// no key maker.
TEST(LocaleCompare, SortKeysOrderAsTheirComparison)
{
    const std::vector<std::string> texts = {
        "", " ", "a", "A", "ab", "abc", "abd", "co-op", "coop", "Coop", "co'op", "coo-p", "-coop", "co--op",
        "o'neil", "oneil", "O'Neil", "one-il", "\xC3\xA9t\xC3\xA9", "ete", "\xC3\x89TE", "\xC3\xB6l", "ol", "oel",
        "Smith" + std::string(50, ' ') + "Ann", "Smith" + std::string(50, ' ') + "ann", "Smithe", "Smith-Ann",
        "12", "2", "a1", "a 1", "a\xFFz", "a\xC3z", "az", "C100000I", "C100000M", "C99999I", "x-", "x'", "x",
    };
    for (const char* locale : {"en_US", "de_DE"}) {
        ASSERT_TRUE(SetCollationLocale(locale));
        for (TCompareFunc compare : {&AnsiCompareText, &GP_String_AnsiCompareText}) {
            const TSortKeyFunc keyOf = SortKeyFor(compare);
            ASSERT_NE(keyOf, nullptr);
            std::vector<std::string> keys(texts.size());
            for (size_t i = 0; i < texts.size(); ++i) keyOf(texts[i], keys[i]);
            for (size_t i = 0; i < texts.size(); ++i) {
                for (size_t j = 0; j < texts.size(); ++j) {
                    SCOPED_TRACE(std::string(locale) + ": '" + texts[i] + "' / '" + texts[j] + "'" +
                                 (compare == &AnsiCompareText ? " word sort" : " string sort"));
                    EXPECT_EQ(Sign(CompareSortKeys(keys[i], keys[j])), Sign(compare(texts[i], texts[j])));
                }
            }
        }
    }
    EXPECT_EQ(SortKeyFor(&AnsiCompareStr), nullptr);
    ASSERT_TRUE(SetCollationLocale("en_US"));
}

}  // namespace
}  // namespace common
