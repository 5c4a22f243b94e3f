// The console's memo of recent collation key prefixes answers exactly as
// the collation does: for each sort, marked or not, and whatever room the
// prefix has, a text met again gets the bytes and length made for it, never
// those of a text, sort or room beside it, and a locale change makes them
// again under the new locale.
#include "console/model/base/LocaleCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace console {
namespace {

using common::CollationKeyPrefix;
using common::TCollationKeyKind;

struct TMade {
    std::array<uint8_t, 32> Bytes{};
    int Length = 0;
    bool operator==(const TMade&) const = default;
};

TMade Fresh(TCollationKeyKind kind, const std::string& text, bool marked, int size)
{
    TMade made;
    made.Length = CollationKeyPrefix(kind, text, marked, made.Bytes.data(), size);
    return made;
}

TMade Recent(TCollationKeyKind kind, const std::string& text, bool marked, int size)
{
    TMade made;
    made.Length = RecentCollationKeyPrefix(kind, text, marked, made.Bytes.data(), size);
    return made;
}

TEST(RecentCollationKeyPrefix, AnswersAsTheCollationForEachTextSortAndRoom)
{
    ASSERT_TRUE(SetCollationLocale("en_US"));
    // Neighbours that differ only in a set-aside character, a case, a long
    // padded tail or the room asked for, met several times in turn (more
    // than the memo keeps, so that some are made again).
    const std::vector<std::string> texts = {"anna", "Anna", "an-na", "o'neil", "oneil", "",
                                            "Smith" + std::string(50, ' ') + "Smith", "Smith", "ärger", "zebra"};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& text : texts) {
            for (const TCollationKeyKind kind : {TCollationKeyKind::Word, TCollationKeyKind::String}) {
                for (const bool marked : {false, true}) {
                    for (const int size : {6, 14, 32}) {
                        ASSERT_EQ(Recent(kind, text, marked, size), Fresh(kind, text, marked, size))
                            << '"' << text << "\" " << static_cast<int>(kind) << " " << marked << " " << size;
                        // Met again at once: from the memo.
                        ASSERT_EQ(Recent(kind, text, marked, size), Fresh(kind, text, marked, size)) << text;
                    }
                }
            }
        }
    }
}

// Swedish sorts "ä" after "z", English beside "a": a prefix made under one
// locale is not given under the other.
TEST(RecentCollationKeyPrefix, MadeAgainAfterTheLocaleChanged)
{
    ASSERT_TRUE(SetCollationLocale("en_US"));
    const TMade english = Recent(TCollationKeyKind::Word, "ärger", false, 14);
    ASSERT_TRUE(SetCollationLocale("sv_SE"));
    const TMade swedish = Recent(TCollationKeyKind::Word, "ärger", false, 14);
    EXPECT_EQ(swedish, Fresh(TCollationKeyKind::Word, "ärger", false, 14));
    EXPECT_NE(swedish, english);
    ASSERT_TRUE(SetCollationLocale("en_US"));
    EXPECT_EQ(Recent(TCollationKeyKind::Word, "ärger", false, 14), english);
}

// The prefixes of plain (ASCII) texts are made from a table of the
// characters' weights where the locale allows it, and must be the
// collation's own bytes and lengths to the last one: a list compares them
// with the prefixes the collation made for its other texts. Under each
// locale the console is offered in, and some that join ASCII letters:
// every pair of characters, texts that end around the room's edge, texts
// whose word-sort characters are set aside, controls the collation ignores,
// long padded sort keys, empty texts and texts with a character beyond
// ASCII anywhere in them.
TEST(RecentCollationKeyPrefix, PlainTextsGetTheCollationsOwnBytesUnderEachLocale)
{
    struct TLocale {
        const char* Name;
        bool Table;  // the table may key plain texts under it
    };
    const TLocale locales[] = {{"en_US", true}, {"en_GB", true}, {"de_DE", true}, {"fr_FR", true},
                               {"fr_CA", true}, {"it_IT", true}, {"nl_NL", true}, {"pt_PT", true},
                               {"es_ES", true}, {"sv_SE", true}, {"fi_FI", true}, {"da_DK", false},
                               {"nb_NO", false}, {"sk_SK", false}, {"cs_CZ", false}, {"hu_HU", false}};
    std::vector<std::string> texts = {"",
                                      "a",
                                      "Z",
                                      "ab",
                                      "abcdefghijkl",
                                      "abcdefghijklm",
                                      "abcdefghijklmn",
                                      "abcdefghijklmnopqrstuvwxyz0123456789",
                                      "C100000I",
                                      "07700000001",
                                      "+44 (0)20 7946-0958",
                                      "o'neil-smith",
                                      "--''--",
                                      "'",
                                      "a\tb\r\nc",
                                      std::string("\x01\x02\x7f", 3),
                                      std::string("a\0b", 3),
                                      "aa",
                                      "Aachen",
                                      "chata",
                                      "dzsungel",
                                      "Smith" + std::string(50, ' ') + "Smith" + std::string(50, ' '),
                                      std::string(40, '-') + "x",
                                      "Ma\xC3\xB1" "ana",
                                      "co\xCC\x81te",
                                      "zebra\xC3\xA4",
                                      "~!@#$%^&*()_+`{}|[]\\:\";<>?,./="};
    for (const TLocale& locale : locales) {
        ASSERT_TRUE(SetCollationLocale(locale.Name)) << locale.Name;
        EXPECT_EQ(PlainTextsKeyedByTable(), locale.Table) << locale.Name;
        for (const std::string& text : texts) {
            for (const TCollationKeyKind kind : {TCollationKeyKind::Word, TCollationKeyKind::String}) {
                for (const bool marked : {false, true}) {
                    for (const int size : {1, 6, 8, 13, 14, 15, 16, 32}) {
                        ASSERT_EQ(Recent(kind, text, marked, size), Fresh(kind, text, marked, size))
                            << locale.Name << " \"" << text << "\" " << static_cast<int>(kind) << " " << marked
                            << " " << size;
                    }
                }
            }
        }
        for (int a = 0; a < 128; ++a) {
            for (int b = 0; b < 128; ++b) {
                const std::string pair = {static_cast<char>(a), static_cast<char>(b)};
                ASSERT_EQ(Recent(TCollationKeyKind::String, pair, false, 14),
                          Fresh(TCollationKeyKind::String, pair, false, 14))
                    << locale.Name << " " << a << " " << b;
            }
        }
    }
    ASSERT_TRUE(SetCollationLocale("en_US"));
}

// The search thread keys its texts beside the main loop: threads that meet a
// locale's table first at the same time all get the collation's bytes (the
// table is read once, under its lock).
TEST(RecentCollationKeyPrefix, ThreadsMeetingANewLocaleTogetherGetTheCollationsBytes)
{
    ASSERT_TRUE(SetCollationLocale("en_IE"));
    const std::vector<std::string> texts = {"C100000I", "07700000001", "o'neil", "Smith" + std::string(50, ' '),
                                            "", "zebra", "a\tb", "Ma\xC3\xB1" "ana"};
    std::vector<TMade> expected;
    for (const std::string& text : texts) expected.push_back(Fresh(TCollationKeyKind::Word, text, false, 14));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < texts.size(); ++i) {
                if (!(Recent(TCollationKeyKind::Word, texts[i], false, 14) == expected[i])) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_TRUE(PlainTextsKeyedByTable());
    ASSERT_TRUE(SetCollationLocale("en_US"));
}

}  // namespace
}  // namespace console
