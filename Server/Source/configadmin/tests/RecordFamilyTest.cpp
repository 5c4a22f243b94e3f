#include <gtest/gtest.h>

#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"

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

}  // namespace
}  // namespace server
