// The console's memo of recent collation key prefixes answers exactly as
// the collation does: for each sort, marked or not, and whatever room the
// prefix has, a text met again gets the bytes and length made for it, never
// those of a text, sort or room beside it, and a locale change makes them
// again under the new locale.
#include "console/model/base/LocaleCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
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

}  // namespace
}  // namespace console
