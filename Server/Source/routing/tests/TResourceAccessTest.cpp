/*
 * Checks when a call may use a device under the resource access rules, and which resource pool a
 * group name leads to. The fixture registers groups and access groups in Details, and the tests
 * then put their questions to the queue list of the environment. Access is asked about by device
 * or by destination text, pools by group name. Defaults have to be set before the question that
 * relies on them, since the answers depend on what is registered at that moment.
 */
#include <gtest/gtest.h>

#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// Resource groups "SAME" (access kind "R") and "OPEN" (no access group of
// its own), an optional default group and an optional default access group.
struct TAccessFixture : TRoutingFixture {
    TResourceAccessGroup* AddAccess(const char* ref, const char* kind)
    {
        auto g = std::make_unique<TResourceAccessGroup>();
        g->Access_Group_Unique = ref;
        g->Access_Group_Flow_Type = kind;
        // The raw pointer is taken before the move, because g is null afterwards. The list owns
        // the object and callers only borrow it.
        TResourceAccessGroup* raw = g.get();
        Details.ResourceAccessGroupList->AddOrReplaceObject(ref, std::move(g));
        return raw;
    }
    // A null access group is allowed and makes the group depend on the default access group.
    TResourceGroup* AddGroup(const char* ref, TResourceAccessGroup* access)
    {
        auto g = std::make_unique<TResourceGroup>();
        g->Resource_Group_Unique = ref;
        g->AccessGroup = access;
        TResourceGroup* raw = g.get();
        Details.ResourceGroupList->AddOrReplaceObject(ref, std::move(g));
        return raw;
    }
    // The group is stored by name only and need not be registered, so a test can place a device in
    // a group that no list holds.
    TDeviceQueueItem* ConfiguredDevice(const char* number, const char* group)
    {
        auto details = std::make_unique<TICDDeviceDetails>();
        details->Device_Unique_Ref = std::string("D") + number;
        details->Resource_Group_Unique = group;
        TDeviceQueueItem* d = Device(number);
        d->DeviceDetails = details.get();
        owned.push_back(std::move(details));
        return d;
    }
    // Devices hold plain pointers into these objects, so they must stay alive while calls are
    // judged. Growth of the vector moves the unique_ptrs, not the details they point to.
    std::vector<std::unique_ptr<TICDDeviceDetails>> owned;
};

TEST(ResourceAccess, DecidesByTheSourcesGroupWithItsDefaults)
{
    struct TCase {
        const char* Name;
        const char* CallGroup;
        const char* DestinationGroup;  // nullptr: a device without configuration
        bool DefaultGroup, DefaultAccess;
        bool Expected;
    };
    // The third row shows that a default group lends its rule but not its name: "NOWHERE" is
    // judged by the R rule of "SAME", yet is refused a device in "SAME".
    const std::vector<TCase> cases = {
        {"R admits its own group", "SAME", "SAME", true, true, true},
        {"R refuses another group", "SAME", "OPEN", true, true, false},
        {"unknown group judged by the default group's R rule", "NOWHERE", "SAME", true, true, false},
        {"group without access group uses the default access group", "OPEN", "SAME", true, true, true},
        {"group without any access group is refused", "OPEN", "SAME", true, false, false},
        {"unknown group without default group is refused", "NOWHERE", "SAME", false, true, false},
        {"device without configuration counts in the default group", "SAME", nullptr, true, true, true},
    };
    for (const TCase& c : cases) {
        // A fresh fixture for every row keeps the defaults of one row out of the next.
        TAccessFixture f;
        TResourceAccessGroup* same = f.AddAccess("R1", "R");
        TResourceAccessGroup* open = f.AddAccess("U1", "U");
        TResourceGroup* sameGroup = f.AddGroup("SAME", same);
        f.AddGroup("OPEN", nullptr);
        if (c.DefaultGroup) {
            f.Details.ResourceGroupList->SetDefaultGroup(sameGroup);
            f.Details.Resource_Group_Unique = "SAME";
        }
        if (c.DefaultAccess) f.Details.ResourceAccessGroupList->SetDefaultGroup(open);
        TICDCallItem* call = f.Call(1);
        call->InboundInfo->CallResourceGroup = c.CallGroup;
        call->Device = f.Device("8000");
        TDeviceQueueItem* destination = c.DestinationGroup ? f.ConfiguredDevice("2001", c.DestinationGroup) : f.Device("2001");
        EXPECT_EQ(f.Env->Queues().ResourceAccessPrivilegeForDevice(call, call->Device, destination), c.Expected) << c.Name;
    }
}

TEST(ResourceAccess, SourceDeviceAccessGroupDecidesFirst)
{
    TAccessFixture f;
    TResourceAccessGroup* same = f.AddAccess("R1", "R");
    TResourceGroup* group = f.AddGroup("SAME", f.AddAccess("U1", "U"));
    f.Details.ResourceGroupList->SetDefaultGroup(group);
    TICDCallItem* call = f.Call(1);
    call->InboundInfo->CallResourceGroup = "SAME";
    TDeviceQueueItem* source = f.ConfiguredDevice("8000", "SAME");
    // The device's own R rule now competes with the U rule of its group. U would admit the device
    // in "OTHER", so the refusal below proves that R was used.
    source->DeviceDetails->AccessGroup = same;
    EXPECT_FALSE(f.Env->Queues().ResourceAccessPrivilegeForDevice(call, source, f.ConfiguredDevice("2001", "OTHER")));
    EXPECT_TRUE(f.Env->Queues().ResourceAccessPrivilegeForDevice(call, source, f.ConfiguredDevice("2002", "SAME")));
    // Without a destination device there is no group to match, and the answer is a refusal.
    EXPECT_FALSE(f.Env->Queues().ResourceAccessPrivilegeForDevice(call, source, nullptr));
}

TEST(ResourceAccess, DestinationTextsOutsideTheEngineAreAccepted)
{
    TAccessFixture f;
    TICDCallItem* call = f.Call(1);
    // No device has this number, so the text passes without any group being set up. Empty text is
    // refused all the same.
    EXPECT_TRUE(f.Env->Queues().ResourceAccessPrivilegeForDestination(call, nullptr, "00441234567"));
    EXPECT_FALSE(f.Env->Queues().ResourceAccessPrivilegeForDestination(call, nullptr, ""));
    f.Device("2001");  // an engine device with no group at all: refused
    EXPECT_FALSE(f.Env->Queues().ResourceAccessPrivilegeForDestination(call, nullptr, "2001"));
}

TEST(ResourceAccess, LocatesThePoolOfAGroupWithFallbacks)
{
    std::vector<std::string> trace;  // outlives the environment, which traces at its end
    TAccessFixture f;
    f.Env->SetRouterTrace([&](const std::string& line) { trace.push_back(line); }, true);
    EXPECT_EQ(f.Env->Queues().LocateResourcePool("RG"), &f.Env->ResourcePool());  // no group at all
    EXPECT_NE(trace.back().find("Found.Global"), std::string::npos);
    TResourceGroup* group = f.AddGroup("DEF", nullptr);
    f.Details.ResourceGroupList->SetDefaultGroup(group);
    // An unregistered name ends at the default group's pool but is traced as "Found.Group"; only
    // the empty name below is traced as "Found.Default".
    TResourcePool* pool = f.Env->Queues().LocateResourcePool("UNKNOWN");
    EXPECT_EQ(pool, f.Env->Queues().GroupPool(group));
    EXPECT_NE(trace.back().find("Found.Group"), std::string::npos);
    EXPECT_EQ(f.Env->Queues().LocateResourcePool(""), pool);
    EXPECT_NE(trace.back().find("Found.Default"), std::string::npos);
    // Comparing addresses proves that the gateway list is the one inside the group's pool, not a
    // copy.
    EXPECT_EQ(f.Env->Queues().GetGatewayDeviceList("DEF", nullptr), &pool->Pool(TResourcePool::Gateway));
}

}  // namespace
}  // namespace server
