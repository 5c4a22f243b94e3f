/*
 * Checks that region, branch and department records drop their links to each other as they are
 * freed, and that the directory group list sorts its groups and owns them. The tree is linked both
 * ways: a parent lists its children by reference and each child points back at its parent. The
 * lists of the tree are given raw pointers here while each record stays in its own unique_ptr, so
 * the test decides which level goes first.
 */
#include "Server/Source/model/TDirectoryRegion.h"

#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/model/TICDDirectoryGroupDetails.h"

namespace server {
namespace {

TEST(TDirectoryRegion, StartsWithTextsNotSupplied)
{
    TDirectoryRegion region;
    EXPECT_EQ(region.Dir_Region_Ref, "\t");
    EXPECT_EQ(region.Region_Name, "\t");
    EXPECT_EQ(region.Voicemail_Dest, "\t");
}

// A region lists its branches, a branch its departments; whichever record
// goes first, the tree keeps no pointer to it.
TEST(TDirectoryRegion, FreeingAnyLevelLeavesNoLinkToIt)
{
    auto region = std::make_unique<TDirectoryRegion>();
    region->Dir_Region_Ref = "REG000001";
    auto branch = std::make_unique<TDirectoryBranch>();
    branch->Dir_Branch_Ref = "BRA000001";
    branch->Region = region.get();
    region->Branches.AddOrReplaceObject("BRA000001", branch.get());
    auto dept = std::make_unique<TDirectoryDepartment>();
    dept->Dir_Dept_Ref = "DEP000001";
    dept->Branch = branch.get();
    branch->Departments.AddOrReplaceObject("DEP000001", dept.get());
    auto dept2 = std::make_unique<TDirectoryDepartment>();
    dept2->Dir_Dept_Ref = "DEP000002";
    dept2->Branch = branch.get();
    branch->Departments.AddOrReplaceObject("DEP000002", dept2.get());

    // Child, then top, then middle: the department must leave its branch's list, and each freed
    // parent must null the pointer its remaining child holds.
    dept.reset();
    EXPECT_EQ(branch->Departments.Count(), 1);
    region.reset();
    EXPECT_EQ(branch->Region, nullptr);
    branch.reset();
    EXPECT_EQ(dept2->Branch, nullptr);
}

TEST(TICDDirectoryGroupList, KeepsGroupsByReferenceIgnoringCaseAndOwnsThem)
{
    TICDDirectoryGroupList groups;
    for (const char* ref : {"DGU000002", "dgu000001", "DGU000001"}) {
        auto g = std::make_unique<TICDDirectoryGroupDetails>();
        g->Directory_Group_Unique_Ref = ref;
        groups.AddGroup(std::move(g));
    }
    // A null group is ignored, so the count stays at three.
    groups.AddGroup(nullptr);
    ASSERT_EQ(groups.Count(), 3);
    EXPECT_EQ(groups.Items(0)->Directory_Group_Unique_Ref, "dgu000001");  // equal keys keep their order
    EXPECT_EQ(groups.Items(1)->Directory_Group_Unique_Ref, "DGU000001");
    EXPECT_EQ(groups.SearchListIndexOf("DGU000002", false), 2);
    groups.Clear();
    EXPECT_EQ(groups.Count(), 0);
}

}  // namespace
}  // namespace server
