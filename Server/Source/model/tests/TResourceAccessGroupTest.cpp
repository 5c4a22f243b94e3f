#include "Server/Source/model/TResourceAccessGroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceGroup.h"

namespace server {
namespace {

// An access group that admits resource group RGU000002 and device DEV000009.
std::unique_ptr<TResourceAccessGroup> AccessGroup(const std::string& flow)
{
    auto g = std::make_unique<TResourceAccessGroup>();
    g->Access_Group_Unique = "RAG000001";
    g->Access_Group_Flow_Type = flow;
    for (const char* ref : {"RGU000002", "DEV000009"}) {
        auto link = std::make_unique<TResourceAccessInternal>();
        link->Access_Group_Unique = "RAG000001";
        link->Link_Unique_Ref = ref;
        link->AccessGroup = g.get();
        g->Links.AddOrReplaceObject(ref, std::move(link));
    }
    return g;
}

TEST(TResourceAccessGroup, AppliesTheResourceAccessRule)
{
    struct {
        const char* Flow;
        const char *Source, *DestGroup, *DestDevice;
        bool Allowed;
    } cases[] = {
        // "R": within the same group only, whatever the links say.
        {"R", "RGU000001", "RGU000001", "DEV000001", true},
        {"R", "RGU000001", "RGU000002", "DEV000009", false},
        {"R", "", "", "", true},
        // "U": always, even with nothing to go by.
        {"U", "", "", "", true},
        {"U", "RGU000001", "RGU000003", "DEV000003", true},
        // "L" (and any other value): the destination group, else the device.
        {"L", "RGU000001", "RGU000002", "", true},
        {"L", "RGU000001", "", "DEV000009", true},
        {"L", "RGU000001", "RGU000003", "DEV000009", true},
        {"L", "RGU000001", "RGU000003", "DEV000003", false},
        {"L", "RGU000001", "", "", false},
        {"L", "RGU000001", "rgu000002", "", false},
        {"X", "RGU000001", "RGU000002", "", true},
        {"X", "RGU000001", "RGU000001", "", false},
    };
    for (const auto& c : cases) {
        auto g = AccessGroup(c.Flow);
        EXPECT_EQ(g->HasAccess(c.Source, c.DestGroup, c.DestDevice), c.Allowed)
            << c.Flow << " src=" << c.Source << " group=" << c.DestGroup << " device=" << c.DestDevice;
    }
}

TEST(TResourceGroupList, FallsBackToTheDefaultGroupAndForgetsItWhenItGoes)
{
    TResourceGroupList groups(true);
    for (const char* ref : {"RGU000001", "RGU000002"}) {
        auto g = std::make_unique<TResourceGroup>();
        g->Resource_Group_Unique = ref;
        groups.AddOrReplaceObject(ref, std::move(g));
    }
    TResourceGroup* g1 = groups.FindObject("RGU000001");
    TResourceGroup* g2 = groups.FindObject("RGU000002");
    EXPECT_EQ(groups.FindGroupOrDefault("RGU000009"), nullptr);  // no default yet

    TResourceGroup outsider;
    outsider.Resource_Group_Unique = "RGU000009";
    groups.SetDefaultGroup(&outsider);  // not in the list: no change
    groups.SetDefaultGroup(nullptr);
    EXPECT_EQ(groups.DefaultGroup(), nullptr);

    groups.SetDefaultGroup(g1);
    EXPECT_EQ(groups.FindGroupOrDefault("RGU000002"), g2);
    EXPECT_EQ(groups.FindGroupOrDefault("RGU000009"), g1);
    EXPECT_EQ(groups.FindGroupOrDefault(""), g1);

    // Replacing or deleting the default never leaves a freed default behind.
    auto replacement = std::make_unique<TResourceGroup>();
    replacement->Resource_Group_Unique = "RGU000001";
    TResourceGroup* r = replacement.get();
    groups.AddOrReplaceObject("RGU000001", std::move(replacement));
    EXPECT_EQ(groups.FindGroupOrDefault(""), r);
    groups.DeleteObject("RGU000001");
    EXPECT_EQ(groups.FindGroupOrDefault(""), nullptr);
}

TEST(TResourceAccessGroupList, SetsOnlyAListedDefault)
{
    TResourceAccessGroupList list(true);
    auto g = AccessGroup("U");
    TResourceAccessGroup* raw = g.get();
    list.AddOrReplaceObject("RAG000001", std::move(g));
    TResourceAccessGroup outsider;
    outsider.Access_Group_Unique = "RAG000002";
    list.SetDefaultGroup(&outsider);
    EXPECT_EQ(list.DefaultGroup(), nullptr);
    list.SetDefaultGroup(raw);
    EXPECT_EQ(list.DefaultGroup(), raw);
}

// A device and a resource group linked every way the load links them: the
// device is a member of the group and has an allocation to it, and an access
// group admits both. Whichever record goes first, nothing that stays refers
// to it.
struct TResourceModel {
    std::unique_ptr<TResourceAccessGroup> Access = AccessGroup("L");
    std::unique_ptr<TResourceGroup> Group = std::make_unique<TResourceGroup>();
    std::unique_ptr<TICDDeviceDetails> Device = std::make_unique<TICDDeviceDetails>();

    TResourceModel()
    {
        Group->Resource_Group_Unique = "RGU000002";
        Group->Access_Group_Unique = "RAG000001";
        Group->AccessGroup = Access.get();
        Group->SetAccessLinkIdentity();
        Access->ResourceGroups.AddOrReplaceObject("RGU000002", Group.get());
        Device->Device_Unique_Ref = "DEV000009";
        Device->Resource_Group_Unique = "RGU000002";
        Device->ResourceGroup = Group.get();
        Device->AccessGroup = Access.get();
        Device->SetAccessLinkIdentity();
        Access->ResourceGroups.AddOrReplaceObject("DEV000009", Device.get());
        Group->Members.AddOrReplaceObject("DEV000009", Device.get());
        auto allocation = std::make_unique<TResourceGroupAllocation>();
        allocation->Device_Unique_Ref = "DEV000009";
        allocation->Resource_Group_Unique = "RGU000002";
        allocation->ResourceGroup = Group.get();
        allocation->Device = Device.get();
        Device->Allocations.AddOrReplaceObject("RGU000002", allocation.get());
        Group->Allocations.AddOrReplaceObject("DEV000009", std::move(allocation));
        // Any pool object will do: the group frees it through the deleter that came with it.
        Group->DevicePool = TDevicePoolOwner(reinterpret_cast<TDeviceDistributionList*>(new int(7)),
                                             [](TDeviceDistributionList* p) { delete reinterpret_cast<int*>(p); });
        for (TResourceAccessLink* linked : {static_cast<TResourceAccessLink*>(Group.get()),
                                            static_cast<TResourceAccessLink*>(Device.get())}) {
            TResourceAccessInternal* link = Access->Links.FindObject(linked->Reference);
            link->LinkedRecord = linked;
            linked->AccessLinks.AddOrReplaceObject("RAG000001", link);
        }
    }
};

TEST(TResourceGroup, FreeingTheDeviceFirstLeavesNoLinkToIt)
{
    TResourceModel m;
    m.Device.reset();
    EXPECT_EQ(m.Group->Members.Count(), 0);
    EXPECT_EQ(m.Access->ResourceGroups.FindObject("DEV000009"), nullptr);
    EXPECT_EQ(m.Group->Allocations.GetObjectAt(0)->Device, nullptr);
    EXPECT_EQ(m.Access->Links.FindObject("DEV000009")->LinkedRecord, nullptr);
    EXPECT_TRUE(m.Access->HasAccess("RGU000001", "", "DEV000009"));  // the rule reads the keys, not the records
}

TEST(TResourceGroup, FreeingTheGroupFirstLeavesNoLinkToItOrToItsAllocations)
{
    TResourceModel m;
    m.Group.reset();
    EXPECT_EQ(m.Device->ResourceGroup, nullptr);
    EXPECT_EQ(m.Device->Allocations.Count(), 0);
    EXPECT_EQ(m.Access->ResourceGroups.Count(), 1);  // the device still uses it
    EXPECT_EQ(m.Access->Links.FindObject("RGU000002")->LinkedRecord, nullptr);
}

TEST(TResourceGroup, FreeingTheAccessGroupFirstLeavesNoLinkToItOrToItsLinks)
{
    TResourceModel m;
    m.Access.reset();
    EXPECT_EQ(m.Group->AccessGroup, nullptr);
    EXPECT_EQ(m.Device->AccessGroup, nullptr);
    EXPECT_EQ(m.Group->AccessLinks.Count(), 0);
    EXPECT_EQ(m.Device->AccessLinks.Count(), 0);
}

}  // namespace
}  // namespace server
