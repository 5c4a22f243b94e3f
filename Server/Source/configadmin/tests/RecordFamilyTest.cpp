#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/NotesSpeedDialRequests.h"

namespace server {
namespace {

// A change reaches only the columns its fill sets: the record's keys and the
// columns the change leaves alone keep their values (a statement's unset
// columns are blank, and must not blank the record).
TEST(RecordFamily, KeepChangeCopiesOnlyTheFilledColumns)
{
    TExtSourceMapping mapping;
    mapping.Source_Mapping_Unique_Ref = "MAP000001";
    mapping.Source_Unique_Ref = "SRC000001";
    mapping.Source_Mapping_Description = "Old";
    mapping.Source_Table = "Users";
    mapping.Direction_Type = "R";
    KeepChange<TExtSourceMappingUpdates>(mapping, [](TExtSourceMappingUpdates& s) {
        s.Source_Mapping_Description = "New";
        s.Direction_Type = "W";
    });
    EXPECT_EQ(mapping.Source_Mapping_Unique_Ref.str(), "MAP000001");
    EXPECT_EQ(mapping.Source_Unique_Ref.str(), "SRC000001");
    EXPECT_EQ(mapping.Source_Mapping_Description.str(), "New");
    EXPECT_EQ(mapping.Source_Table.str(), "Users");
    EXPECT_EQ(mapping.Direction_Type.str(), "W");

    // Integer columns alike: a new maximum, the keys as they were.
    TExtSourceRuleGroup group;
    group.Source_Unique_Ref = "SRC000001";
    group.Source_Rule_Unique_Ref = "RUL000001";
    group.Directory_Group_Unique_Ref = "DGR000001";
    group.Max_Records = 5;
    KeepChange<TExtSourceRuleGroupUpdates>(group, [](TExtSourceRuleGroupUpdates& s) { s.Max_Records = -1; });
    EXPECT_EQ(group.Max_Records, -1);
    EXPECT_EQ(group.Directory_Group_Unique_Ref.str(), "DGR000001");
    EXPECT_EQ(group.Source_Rule_Unique_Ref.str(), "RUL000001");
}

// An add's new record reaches its list already filled (a reader of the list
// never sees it blank), and only once; an amend changes the stored record in
// place, files nothing, and keeps the columns it leaves alone.
TEST(RecordFamily, KeepAmendFilesANewRecordFilledAndAmendsAStoredOneInPlace)
{
    std::vector<std::unique_ptr<TICDSpeedDials>> filed;
    std::string numberWhenFiled;
    const auto file = [&](std::unique_ptr<TICDSpeedDials> added) {
        numberWhenFiled = added->Number.str();
        filed.push_back(std::move(added));
    };
    TICDSpeedDials& made = KeepAmend<TICDSpeedDialsUpdates>(
        static_cast<TICDSpeedDials*>(nullptr),
        [](TICDSpeedDialsUpdates& s) {
            s.Speed_Dials_Unique_Ref = "SPD000001";
            s.Number = "2001";
            s.Name = "Desk";
        },
        file);
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(&made, filed.front().get());
    EXPECT_EQ(numberWhenFiled, "2001");
    EXPECT_EQ(made.Speed_Dials_Unique_Ref.str(), "SPD000001");
    EXPECT_EQ(made.Name.str(), "Desk");

    made.Company_Name = "Firm";
    TICDSpeedDials& amended = KeepAmend<TICDSpeedDialsUpdates>(
        &made, [](TICDSpeedDialsUpdates& s) { s.Number = "2002"; }, file);
    EXPECT_EQ(&amended, &made);
    EXPECT_EQ(filed.size(), 1u);
    EXPECT_EQ(made.Number.str(), "2002");
    EXPECT_EQ(made.Speed_Dials_Unique_Ref.str(), "SPD000001");
    EXPECT_EQ(made.Name.str(), "Desk");
    EXPECT_EQ(made.Company_Name.str(), "Firm");
}

// A listed family finds nothing for an empty key (an add names none), files
// a new record under the key as it stands when the record is filed (an add
// draws its key after the filing step is made), finds it there, and drops it.
TEST(RecordFamily, ListedFamilyFilesUnderTheDrawnKeyFindsAndDrops)
{
    static constexpr auto family = ListedFamily({"Speed_Dials", nullptr, 29, 45, 1}, common::DecodeSpeedDialRequest,
                                                &TICDStaticDetails::SpeedDialList);
    TICDStaticDetails configuration;
    std::string key;
    const auto file = family.FileIn(configuration, key);
    EXPECT_EQ(family.Find(configuration, key), nullptr);

    key = "SPD000007";
    TICDSpeedDials& made = KeepAmend<TICDSpeedDialsUpdates>(
        family.Find(configuration, std::string()),
        [&](TICDSpeedDialsUpdates& s) {
            s.Speed_Dials_Unique_Ref = key;
            s.Number = "2001";
        },
        file);
    EXPECT_EQ(family.Find(configuration, "SPD000007"), &made);
    EXPECT_EQ(configuration.SpeedDialList->Count(), 1);

    family.Drop(configuration, "SPD000007");
    EXPECT_EQ(family.Find(configuration, "SPD000007"), nullptr);
    EXPECT_EQ(configuration.SpeedDialList->Count(), 0);
}

}  // namespace
}  // namespace server
