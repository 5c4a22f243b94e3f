// The speed dials: which records are kept, the three indexes as keys change,
// and the clash checks of the dialog and of a dropped directory entry.
#include "console/model/TSpeedDials.h"

#include <gtest/gtest.h>

namespace console {
namespace {

std::vector<std::string> Refs(const TSpeedDialSortList& list, TSpeedDialColumn column)
{
    std::vector<std::string> refs;
    for (const TSpeedDial* d : list.Index(column)) refs.push_back(d->Reference);
    return refs;
}

TEST(TSpeedDialSortList, KeepsPublicAndOwnPrivateAndFollowsChanges)
{
    TSpeedDialSortList list;
    using R = TSpeedDialSortList;
    EXPECT_EQ(list.ProcessRecord({"S1", "", "bravo", "Zeta", "300"}, "ME"), R::srAdded);
    EXPECT_EQ(list.ProcessRecord({"S2", "ME", "Alpha", "yankee", "200"}, "ME"), R::srAdded);
    EXPECT_EQ(list.ProcessRecord({"S3", "OTHER", "Aaron", "Acme", "100"}, "ME"), R::srDropped);
    EXPECT_EQ(list.ProcessRecord({"", "", "No ref", "", "1"}, "ME"), R::srDropped);
    EXPECT_EQ(list.ProcessRecord({"S4", "", "charlie", "xray", "1000"}, "ME"), R::srAdded);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Refs(list, sdcName), (std::vector<std::string>{"S2", "S1", "S4"}));  // case ignored
    EXPECT_EQ(Refs(list, sdcNumber), (std::vector<std::string>{"S4", "S2", "S1"}));  // as text
    EXPECT_EQ(Refs(list, sdcCompany), (std::vector<std::string>{"S4", "S2", "S1"}));

    // A changed name moves the speed dial in the name index only.
    EXPECT_EQ(list.ProcessRecord({"S1", "", "Able", "Zeta", "300"}, "ME"), R::srChanged);
    EXPECT_EQ(Refs(list, sdcName), (std::vector<std::string>{"S1", "S2", "S4"}));
    EXPECT_EQ(list.Find("S1")->Name, "Able");
    // Made another operator's private speed dial: gone from every index.
    EXPECT_EQ(list.ProcessRecord({"S2", "OTHER", "Alpha", "yankee", "200"}, "ME"), R::srRemoved);
    EXPECT_EQ(list.Find("S2"), nullptr);
    EXPECT_EQ(Refs(list, sdcNumber), (std::vector<std::string>{"S4", "S1"}));
    EXPECT_TRUE(list.RemoveSpeedDial("S4"));
    EXPECT_FALSE(list.RemoveSpeedDial("S4"));
    EXPECT_EQ(Refs(list, sdcCompany), (std::vector<std::string>{"S1"}));
    list.ClearAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Index(sdcName).empty());
}

TEST(SpeedDialChecks, DialogAndDropTables)
{
    TSpeedDialSortList list;
    list.ProcessRecord({"S1", "", "Bob", "Acme", "100"}, "ME");
    list.ProcessRecord({"S2", "", "Carl", "Acme", "200"}, "ME");
    list.ProcessRecord({"S3", "", "Dora", "", "300"}, "ME");
    using C = TSpeedDialClash;
    struct TCase {
        const char* What;
        const char* Editing;
        std::string Number, Name;
        C Dialog, Drop;
    };
    const TCase cases[] = {
        {"same name and number", nullptr, "100", "Bob", C::NumberInUse, C::NumberInUse},
        // The dialog finds the name ignoring case; the drop only exactly.
        {"same number, name in other case", nullptr, "100", "BOB", C::NumberInUse, C::NameInUse},
        {"same number, other name", nullptr, "100", "Eve", C::None, C::None},
        {"same name, other number", nullptr, "999", "Bob", C::None, C::None},
        {"unchanged speed dial itself", "S1", "100", "Bob", C::None, C::NumberInUse},
        // Changing Bob's number to Carl's: Carl follows Bob in the name
        // index, but a speed dial of another name is no clash.
        {"edit to another's number", "S1", "200", "Bob", C::None, C::None},
        {"edit to another's name and number", "S1", "300", "dora", C::NumberInUse, C::NameInUse},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TSpeedDial* editing = c.Editing ? list.Find(c.Editing) : nullptr;
        EXPECT_EQ(CheckSpeedDialEntry(list, editing, c.Number, c.Name), c.Dialog);
        EXPECT_EQ(CheckSpeedDialDrop(list, c.Number, c.Name), c.Drop);
    }
}

}  // namespace
}  // namespace console
