#include "common/locale/LocaleCompare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Texts whose order is easy to get wrong: case, accents (precomposed and
// combining), the word sort's hyphen and apostrophe, digits, spaces and
// tabs, other scripts, locale contractions (Danish aa, German sharp s),
// texts the collation holds equal although they differ, an embedded zero,
// and ill-formed UTF-8.
const std::vector<std::string>& TrickyTexts()
{
    static const std::vector<std::string> texts = {
        "", "a", "A", "b", "ab", "aB", "Ab", "abc", "co-op", "coop", "Coop", "co'op", "c-oop", "coop-", "-", "'",
        "--", "-'", "O'Brien", "obrien", "o-brien", "OBRIEN", "e", "E", "\xC3\xA9", "\xC3\x89", "e\xCC\x81",
        "ete", "\xC3\xA9t\xC3\xA9", "\xC3\xA9te", "1", "10", "2", "a1", "a10", "a2", "M\xC3\xBCller", "Mueller",
        "Muller", "stra\xC3\x9F" "e", "strasse", "\xC3\x86r\xC3\xB8", "aero", "aa", "Aaron", "zz", "Zebra",
        "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD",
        "\xE4\xB8\xAD\xE6\x96\x87", "a b", "a  b", "ab ", "a\tb", std::string("a\0b", 3), "x\xFFy", "x\xC3",
        "Smith", "SMITH", "Smith-Jones", "Smith Jones", "smithjones", "Smith                                      x",
    };
    return texts;
}

// Where two texts' key prefixes decide, they order the texts as the
// comparison does, for every pair of the table, in both sorts, under locales
// that order letters differently, and for prefixes cut short and long; and
// unmarked texts whose keys fit in the prefix are always decided.
TEST(LocaleCompare, CollationKeyPrefixesOrderAsTheirTexts)
{
    constexpr int Room = 32;
    for (const char* locale : {"en_US", "de_DE", "da_DK", "sv_SE"}) {
        ASSERT_TRUE(SetCollationLocale(locale));
        for (const TCompareFunc compare : {&AnsiCompareText, &GP_String_AnsiCompareText}) {
            const TCollationKeyKind kind = CollationKeyKindOf(compare);
            const bool word = kind == TCollationKeyKind::Word;
            for (const int size : {2, 6, 14, Room}) {
                struct TPrefix {
                    uint8_t bytes[Room];
                    int length;
                    bool marked;
                };
                std::vector<TPrefix> prefixes;
                for (const std::string& text : TrickyTexts()) {
                    TPrefix prefix{};
                    prefix.marked = word && HasWordSortIgnored(text);
                    prefix.length = CollationKeyPrefix(kind, text, prefix.marked, prefix.bytes, size);
                    ASSERT_GT(prefix.length, 0) << text;
                    ASSERT_LE(prefix.length, size + 1) << text;
                    prefixes.push_back(prefix);
                }
                size_t decided = 0;
                for (size_t i = 0; i < prefixes.size(); ++i) {
                    for (size_t j = 0; j < prefixes.size(); ++j) {
                        const std::string& a = TrickyTexts()[i];
                        const std::string& b = TrickyTexts()[j];
                        const TPrefix& p = prefixes[i];
                        const TPrefix& q = prefixes[j];
                        const int r = CompareCollationPrefixes(p.bytes, p.length, p.marked, q.bytes, q.length, q.marked, size);
                        const bool fits = p.length <= size && q.length <= size && !p.marked && !q.marked;
                        if (fits) ASSERT_NE(r, CollationPrefixUndecided) << a << " / " << b;
                        if (r == CollationPrefixUndecided) continue;
                        ++decided;
                        ASSERT_EQ(r, Sign(compare(a, b)))
                            << locale << (word ? " word sort, " : " string sort, ") << size << " bytes: " << a << " / " << b;
                    }
                }
                if (size >= 14) EXPECT_GT(decided, prefixes.size() * prefixes.size() * 3 / 4) << size;
            }
        }
    }
    ASSERT_TRUE(SetCollationLocale("en_US"));
}

// Prefixes compare as unsigned bytes, first difference first, whichever
// length they have (8 to 16 bytes are compared a word at a time): a byte
// differing at each place, with the values either side of a sign.
TEST(LocaleCompare, PrefixBytesCompareAsUnsignedBytesAtEveryPlace)
{
    const uint8_t values[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
    for (const int size : {2, 7, 8, 9, 14, 16, 17}) {
        for (int place = 0; place < size; ++place) {
            for (const uint8_t x : values) {
                for (const uint8_t y : values) {
                    uint8_t a[17];
                    uint8_t b[17];
                    std::memset(a, 0x42, sizeof a);
                    std::memset(b, 0x42, sizeof b);
                    a[place] = x;
                    b[place] = y;
                    // Later bytes that would say the opposite.
                    for (int later = place + 1; later < size; ++later) {
                        a[later] = 0x00;
                        b[later] = 0xff;
                    }
                    const int expected = x == y ? (place + 1 < size ? -1 : CollationPrefixUndecided) : (x < y ? -1 : 1);
                    EXPECT_EQ(CompareCollationPrefixes(a, size + 1, false, b, size + 1, false, size), expected)
                        << size << " bytes, place " << place << ": " << int(x) << " / " << int(y);
                }
            }
        }
    }
    // Equal prefixes of keys that ended within them are equal keys.
    const uint8_t key[14] = {0x30, 0x31, 0x32, 0x01, 0x05, 0x01, 0x05, 0x00};
    EXPECT_EQ(CompareCollationPrefixes(key, 8, false, key, 8, false, 14), 0);
}

TEST(LocaleCompare, CollationKeyPrefixesOnlyForTheTwoSorts)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(CollationKeyKindOf(&AnsiCompareStr), TCollationKeyKind::None);
    EXPECT_EQ(CollationKeyPrefix(TCollationKeyKind::None, "a", false, bytes, 4), 0);
    // The empty text has a key of its own (before every other).
    EXPECT_GT(CollationKeyPrefix(TCollationKeyKind::String, "", false, bytes, 4), 0);
}

// Keys made under one locale are stale under another: the generation tells,
// and choosing the locale in use again keeps it.
TEST(LocaleCompare, GenerationChangesWithTheLocaleOnly)
{
    ASSERT_TRUE(SetCollationLocale("en_US"));
    const uint64_t before = CollationGeneration();
    ASSERT_TRUE(SetCollationLocale("en_US"));
    EXPECT_EQ(CollationGeneration(), before);
    ASSERT_TRUE(SetCollationLocale("da_DK"));
    EXPECT_NE(CollationGeneration(), before);
    const uint64_t danish = CollationGeneration();
    ASSERT_TRUE(SetCollationLocale("en_US"));
    EXPECT_NE(CollationGeneration(), danish);
}

}  // namespace
}  // namespace common
