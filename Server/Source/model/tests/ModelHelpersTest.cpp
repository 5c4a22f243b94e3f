/*
 * Checks the edge cases of the model's small text helpers and the starting state of its plain
 * records, each test on its own with no shared state.
 */
#include "Server/Source/model/ModelHelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TGenericObject.h"

namespace server {
namespace {

TEST(ModelHelpers, NamesTheDaysOfTheWeek)
{
    const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int d = 0; d < 7; ++d) EXPECT_EQ(DayNumberToName(d), names[d]);
    EXPECT_EQ(DayNumberToName(7), "Unknown");
    EXPECT_EQ(DayNumberToName(-1), "Unknown");
}

TEST(ModelHelpers, ExtractsTheFolderOfAPath)
{
    EXPECT_EQ(ExtractPathFolder("C:\\Logs\\icdrun.log"), "C:\\Logs\\");
    EXPECT_EQ(ExtractPathFolder("icdrun.log"), "");
    EXPECT_EQ(ExtractPathFolder("\\"), "\\");
    EXPECT_EQ(ExtractPathFolder(""), "");
}

TEST(ModelHelpers, FindsAPartFromAStartPosition)
{
    // Positions count from 1, and 0 means not found. From 3 in abcabc the bc at 2 is passed over
    // and the one at 5 found. An empty part is found at the start position itself up to one past
    // the end, so in abc 4 gives 4 but 5 gives 0.
    struct {
        std::size_t Start;
        const char *Text, *Part;
        std::size_t Expected;
    } cases[] = {
        {1, "abcabc", "bc", 2}, {3, "abcabc", "bc", 5}, {3, "abcdef", "ab", 0}, {6, "abcabc", "c", 6},
        {7, "abcabc", "c", 0},  {3, "abc", "", 3},      {4, "abc", "", 4},      {5, "abc", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosFrom(c.Start, c.Text, c.Part), c.Expected)
            << "PosFrom(" << c.Start << ", \"" << c.Text << "\", \"" << c.Part << "\")";
    }
}

TEST(TFixedText, CutsALongerValueToItsCapacityInCharacters)
{
    TFixedText<40> text(std::string(45, 'x'));
    EXPECT_EQ(text.size(), 40u);
    TFixedText<3> accented;
    // The capacity counts characters, not bytes: three of the four are kept, which is six bytes.
    accented = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // four two-byte characters
    EXPECT_EQ(accented.str(), "\xC3\xA9\xC3\xA9\xC3\xA9");
    TFixedText<1> flag = "Yes";
    EXPECT_EQ(flag, "Y");
}

TEST(TEnvironmentProperty, KeyPadsTheReferenceAndTypeButNotTheName)
{
    // ENV filled to nine places, the seven of VERSION as they are and the empty type filled to
    // five make 21.
    const std::string key = EnvironmentPropertyKey("ENV", "VERSION", "");
    EXPECT_EQ(key, "ENV      VERSION     ");
    EXPECT_EQ(key.size(), 21u);
}

TEST(TGenericObject, StartsWithEverySlotNotFilled)
{
    TGenericObject row;
    for (const auto& slot : row.Slots) EXPECT_EQ(slot, "\t");
}

}  // namespace
}  // namespace server
