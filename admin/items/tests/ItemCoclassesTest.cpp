// Through the front-end stand-in: the library the front end loads creates
// every item coclass by programmatic identifier and by class identifier,
// initialised, and its default interface is called by name.
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/items/AgentItems.h"
#include "admin/items/BreakItems.h"
#include "admin/items/HuntDeviceItems.h"
#include "admin/items/QueueItems.h"
#include "admin/items/QueueRuleItems.h"
#include "admin/items/SettingsItems.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"
#include "common/platform/tests/TempRegistry.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using testing::TFrontEnd;

// Runs each test with the front-end library registered in a temporary registry. SetUp notes the
// program's BRENVO_REGISTRY before the base class prepares its own. TearDown unregisters before
// the base cleans up, while the registry used for registering is still in place, and sets the old
// value last, so that the base cannot undo it.
class ItemCoclassesTest : public TempRegistry {
protected:
    // The program's own registry file is put back afterwards.
    void SetUp() override
    {
        if (const char* before = getenv("BRENVO_REGISTRY")) before_ = before;
        TempRegistry::SetUp();
        // A fatal failure here keeps the test body from running, so the tests can take a loaded
        // and registered library for granted.
        ASSERT_TRUE(front_.Loaded()) << front_.LoadError();
        ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(front_.UnregisterServer(), com::S_OK);
        TempRegistry::TearDown();
        // An empty before_ means the variable was unset or empty at the start, and then nothing is
        // set.
        if (!before_.empty()) setenv("BRENVO_REGISTRY", before_.c_str(), 1);
    }
    std::string before_;
    static TFrontEnd front_;
};
// Built once, before the tests start, and shared by the tests of this fixture. A failed load
// cannot be reported as a test failure that early, so SetUp asks the object for it.
TFrontEnd ItemCoclassesTest::front_(IZZARDE_LIBRARY);

// Name is the programmatic identifier without its Izzarde. prefix and also labels the trace. The
// text property must have room for the three characters that the test writes and reads back.
struct TCoclassCase {
    const char* Name;
    com::CLSID Clsid;
    const char* TextProperty;  // a text property of its default interface
};

TEST_F(ItemCoclassesTest, EveryItemIsCreatedByNameAndInitialised)
{
    const std::vector<TCoclassCase> cases = {
        {"AgentDetails", CLSID_AgentDetails, "LoginName"},
        {"Configuration", CLSID_Configuration, "CfgPReference"},
        {"HuntDeviceDetails", CLSID_HuntDeviceDetails, "DeviceIdentifier"},
        {"EnvironmentProperty", CLSID_EnvironmentProperty, "PropertyData"},
        {"DefaultDetails", CLSID_DefaultDetails, "VoiceLocation"},
        {"ExtSourceProp", CLSID_ExtSourceProp, "PropertyData"},
        {"ExtSourceMapping", CLSID_ExtSourceMapping, "DirectionType"},
        {"ExtSourceDetails", CLSID_ExtSourceDetails, "SourceDescription"},
        {"ExtSourceRuleHeader", CLSID_ExtSourceRuleHeader, "RuleName"},
        {"ExtSourceRuleGroup", CLSID_ExtSourceRuleGroup, "DirectoryGroupUniqueRef"},
        {"ExtSourceRuleItem", CLSID_ExtSourceRuleItem, "RuleOperator"},
        {"QueueDetails", CLSID_QueueDetails, "QueueName"},
        {"FilterItemDetails", CLSID_FilterItemDetails, "RouteTag"},
        {"QueueOverflowDetails", CLSID_QueueOverflowDetails, "OverflowDestination"},
        {"BHBreak", CLSID_BHBreak, "DayDesc"},
        {"BHBreakItem", CLSID_BHBreakItem, "Destination"},
        {"DirectoryGroupDetails", CLSID_DirectoryGroupDetails, "GroupName"},
        {"DirectoryGroupAllocation", CLSID_DirectoryGroupAllocation, "AllocationRef"},
        {"ReasonCodeDetails", CLSID_ReasonCodeDetails, "ReasonDescription"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDispatch> byName;
        // Two routes lead to the same class: the name must resolve to the listed class identifier,
        // and creation by either one has to give an object. These steps assert because the later
        // ones use the pointers.
        ASSERT_EQ(front_.CreateByProgID(std::string("Izzarde.") + c.Name, byName), com::S_OK);
        com::CLSID clsid;
        ASSERT_EQ(front_.CLSIDFromProgID(std::string("Izzarde.") + c.Name, clsid), com::S_OK);
        EXPECT_EQ(clsid, c.Clsid);
        ComPtr<IDispatch> byId;
        ASSERT_EQ(front_.CreateInstance(c.Clsid, IDispatch::IID_, reinterpret_cast<void**>(byId.Put())), com::S_OK);
        // Two creations must give two objects, not one shared instance.
        EXPECT_NE(byName.Get(), byId.Get());
        // The raw pointers only borrow; byName and byId keep the objects alive through the loop.
        for (IDispatch* obj : {byName.Get(), byId.Get()}) {
            auto base = ComPtr<IDispatch>(obj).As<IBaseAutoObject>();
            ASSERT_TRUE(base);
            // Starts at 0, so the -1 for true has to come from the object.
            VARIANT_BOOL initialized = 0;
            base->Get_Initialized(&initialized);
            EXPECT_EQ(initialized, -1);
            ASSERT_TRUE(TFrontEnd::Put(obj, c.TextProperty, "abc").Ok());
            EXPECT_EQ(TFrontEnd::Get(obj, c.TextProperty).Value.Bstr(), "abc");
        }
    }
}

// The composites are made by name too. Their lists are classes of the
// configuration path; the break details composite holds items only, which
// answer by name through it.
TEST_F(ItemCoclassesTest, CompositesAreCreatedByName)
{
    const std::vector<std::pair<const char*, com::CLSID>> cases = {
        {"QueueConfigurationItems", CLSID_QueueConfigurationItems},
        {"BHBreaksConfigurationItems", CLSID_BHBreaksConfigurationItems},
        {"BHBreakDetails", CLSID_BHBreakDetails},
        {"AgentTeamConfiguration", CLSID_AgentTeamConfiguration},
        {"ExtSourceTeamConfig", CLSID_ExtSourceTeamConfig},
    };
    for (const auto& [name, id] : cases) {
        SCOPED_TRACE(name);
        ComPtr<IDispatch> byName;
        ASSERT_EQ(front_.CreateByProgID(std::string("Izzarde.") + name, byName), com::S_OK);
        com::CLSID clsid;
        ASSERT_EQ(front_.CLSIDFromProgID(std::string("Izzarde.") + name, clsid), com::S_OK);
        EXPECT_EQ(clsid, id);
    }
    ComPtr<IDispatch> details;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.BHBreakDetails", details), com::S_OK);
    // The composite hands out its header as an IUnknown, which must be asked for IDispatch before
    // DayDesc can be called by name. All ten characters of the text put there must come back.
    auto header = TFrontEnd::Get(details.Get(), "BHBreakDataItem");
    ASSERT_TRUE(header.Ok());
    ComPtr<IDispatch> headerItem = ComPtr<IUnknown>(header.Value.Unknown()).As<IDispatch>();
    ASSERT_TRUE(headerItem);
    ASSERT_TRUE(TFrontEnd::Put(headerItem.Get(), "DayDesc", "Wednesday!").Ok());
    EXPECT_EQ(TFrontEnd::Get(headerItem.Get(), "DayDesc").Value.Bstr(), "Wednesday!");
}

}  // namespace
}  // namespace admin::tests
