#include "admin/items/TeamItems.h"
#include "admin/items/tests/ItemListStandIns.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;

// Ids run without gaps from 0xC9, here up to 0xCD, and start again in the next table. These rows
// serve the property check, the record copies and the filling of items, so a change here reaches
// three tests.
const std::vector<TPropRow> kGroupRows = {
    {"GroupUniqueRef", 0xC9, TPropKind::Text, 9},    {"GroupName", 0xCA, TPropKind::Text, 30},
    {"GroupDescription", 0xCB, TPropKind::Text, 50}, {"GroupType", 0xCC, TPropKind::Text, 5},
    {"GroupLocation", 0xCD, TPropKind::Text, 9},
};
// GroupUniqueRef has id 0xCA here but 0xC9 in the group table: an id has meaning only within its
// own interface.
const std::vector<TPropRow> kAllocationRows = {
    {"AllocationUniqueRef", 0xC9, TPropKind::Text, 9},
    {"GroupUniqueRef", 0xCA, TPropKind::Text, 9},
    {"AllocationType", 0xCB, TPropKind::Text, 5},
    {"AllocationRef", 0xCC, TPropKind::Text, 9},
};
// Only the text rows give a fourth value; the Bool and Int rows leave it at its default.
const std::vector<TPropRow> kReasonRows = {
    {"UniqueRef", 0xC9, TPropKind::Text, 9},         {"ReasonCode", 0xCA, TPropKind::Text, 5},
    {"ReasonDescription", 0xCB, TPropKind::Text, 50}, {"ReasonCodeType", 0xCC, TPropKind::Text, 3},
    {"PermanentInd", 0xCD, TPropKind::Bool},         {"ReasonValue", 0xCE, TPropKind::Int},
};

using TAllocationList = TStandInList<CoDirectoryGroupAllocation, DataSourceTypes::DirectoryGroupAllocationData>;
using TGroupList = TStandInList<CoDirectoryGroupDetails, DataSourceTypes::DirectoryGroupDetailsData>;
const TCoclassRows teamListRows({
    StandInRow<TAllocationList>("DirectoryGroupAllocationResponse",
                                com::MakeGuid("{2E4F6A8C-1B3D-4F5A-9C7E-0D2F4A6C8E01}")),
    StandInRow<TGroupList>("DirectoryGroupDetailsResponse", com::MakeGuid("{2E4F6A8C-1B3D-4F5A-9C7E-0D2F4A6C8E02}")),
});

class TeamItemsTest : public ::testing::Test {};

TEST_F(TeamItemsTest, PropertiesThroughLateBinding)
{
    {
        // The shared check reports a failure at a line common to all items, so the trace is what
        // tells which item failed.
        SCOPED_TRACE("DirectoryGroupDetails");
        auto item = NewItem<TDirectoryGroupDetails>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IDirectoryGroupDetails>::Get(), kGroupRows);
    }
    {
        SCOPED_TRACE("DirectoryGroupAllocation");
        auto item = NewItem<TDirectoryGroupAllocation>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IDirectoryGroupAllocation>::Get(), kAllocationRows);
    }
    {
        SCOPED_TRACE("ReasonCodeDetails");
        auto item = NewItem<TReasonCodeDetails>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IReasonCodeDetails>::Get(), kReasonRows);
    }
}

TEST_F(TeamItemsTest, RecordCopyKinds)
{
    {
        SCOPED_TRACE("DirectoryGroupDetails");
        // The last two arguments are not the item's own: the group is paired with the allocation
        // source type and layout, and the allocation below with the group's.
        CheckRecordCopyKinds<TDirectoryGroupDetails>(kGroupRows, DataSourceTypes::DirectoryGroupAllocationData,
                                                     common::cfrDirGroupAllocation);
    }
    {
        SCOPED_TRACE("DirectoryGroupAllocation");
        CheckRecordCopyKinds<TDirectoryGroupAllocation>(kAllocationRows, DataSourceTypes::DirectoryGroupDetailsData,
                                                        common::cfrDirGroup);
    }
    {
        SCOPED_TRACE("ReasonCodeDetails");
        CheckRecordCopyKinds<TReasonCodeDetails>(kReasonRows, DataSourceTypes::BHBreakItemData,
                                                 common::cdrCompletionCode);
    }
}

// Named properties are the items' keys: any case, the key manager and the
// comparer read them; a reason code has none.
TEST_F(TeamItemsTest, NamedPropertiesAndKeys)
{
    auto group = NewItem<TDirectoryGroupDetails>();
    FillProperties(Disp(group), kGroupRows);
    auto allocation = NewItem<TDirectoryGroupAllocation>();
    FillProperties(Disp(allocation), kAllocationRows);
    // Left as created, because its one case expects NOT_IMPLEMENTED and no text.
    auto reason = NewItem<TReasonCodeDetails>();

    struct Case {
        IDataItem* Item;
        const char* Name;
        ReturnCodes Rc;
        std::string Value;
    };
    // Expected texts are read back through late binding, so the named lookup is compared with the
    // property itself and not with a value written out here. A name the item lacks, such as
    // GroupName on an allocation, must give FAILURE and an empty text.
    const std::vector<Case> cases = {
        {group.Get(), "groupname", SUCCESS, LateGet(Disp(group), "GroupName").Bstr()},
        {group.Get(), "GROUPLOCATION", SUCCESS, LateGet(Disp(group), "GroupLocation").Bstr()},
        {group.Get(), "Colour", FAILURE, ""},
        {allocation.Get(), "AllocationType", SUCCESS, LateGet(Disp(allocation), "AllocationType").Bstr()},
        {allocation.Get(), "GroupName", FAILURE, ""},
        {reason.Get(), "UniqueRef", NOT_IMPLEMENTED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts out filled so that a failing lookup which leaves the output alone is caught:
        // those cases expect an empty text.
        BSTR value = "stale";
        ReturnCodes rc = SUCCESS;
        c.Item->GetItemPropStrVal(c.Name, &value, &rc);
        EXPECT_EQ(rc, c.Rc);
        EXPECT_EQ(value, c.Value);
    }

    ReturnCodes rc = FAILURE;
    group->VerifyKey("groupuniqueref", &rc);
    EXPECT_EQ(rc, SUCCESS);
    BSTR key;
    group->Get_KeyValue("GroupType", &key);
    EXPECT_EQ(key, LateGet(Disp(group), "GroupType").Bstr());

    // The comparer on a property named in any case.
    auto other = NewItem<TDirectoryGroupDetails>();
    // With "aaa" in group and "zzz" in other, group must come out as the lesser one. The relation
    // starts as NotEqualsRelation, so an untouched output also fails the test.
    ASSERT_EQ(LatePut(Disp(other), "GroupName", "zzz"), com::S_OK);
    ASSERT_EQ(LatePut(Disp(group), "GroupName", "aaa"), com::S_OK);
    group->CompareProperty = "groupNAME";
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    group->CompareTo(static_cast<IUnknown*>(static_cast<IDataItem*>(other.Get())), &relation, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(relation, CompareRelation::LessThanRelation);
}

TEST_F(TeamItemsTest, AgentTeamConfiguration)
{
    auto team = NewItem<TAgentTeamConfiguration>();
    ComPtr<IAgentDetails> agent;
    ComPtr<IInfoObject> allocations;
    ComPtr<IInfoObject> groups;
    team->Get_AgentDetails(agent.Put());
    team->Get_DirectoryGroupAllocation(allocations.Put());
    team->Get_DirectoryGroupDetails(groups.Put());
    // The rest of the test uses all three pointers, so a null one has to end it here.
    ASSERT_TRUE(agent);
    ASSERT_TRUE(allocations);
    ASSERT_TRUE(groups);
    // Starts at 1 so that a getter that writes nothing cannot pass for one that returns 0.
    uint32_t api = 1;
    team->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);

    // Copies: an agent record goes to the agent; a group record is refused
    // and the lists stay empty.
    auto source = NewItem<TAgentDetails>();
    ASSERT_EQ(LatePut(Disp(source), "LoginName", "jsmith"), com::S_OK);
    ASSERT_EQ(LatePut(Disp(source), "ForwardNoAnswerDelay", int32_t{-3}), com::S_OK);
    auto record = TNativeRecord<common::TDataRecord>::New(*source->RecordValue());
    auto groupRecord = TNativeRecord<common::TFixedRecord>::New(
        items::TRecordTraits<common::TFixedRecord>::Blank(common::cfrDirGroup));
    // The three refused copies (a group record, a zero handle, the team's own native object) run
    // before the good one, so the empty lists and the empty LoginName show that none of them left
    // anything behind.
    EXPECT_EQ(CopyFrom(team.Get(), groupRecord->Handle(), DataSourceTypes::DirectoryGroupDetailsData), FAILURE);
    EXPECT_EQ(CopyFrom(team.Get(), 0, DataSourceTypes::AgentDetailsData), FAILURE);
    EXPECT_EQ(CopyFrom(team.Get(), team->NativeObject(), DataSourceTypes::NativeDataItem), FAILURE);
    EXPECT_EQ(CountOf(allocations.Get()), 0);
    EXPECT_EQ(CountOf(groups.Get()), 0);
    EXPECT_EQ(LateGet(agent.Get(), "LoginName").Bstr(), "");
    EXPECT_EQ(CopyFrom(team.Get(), record->Handle(), DataSourceTypes::AgentDetailsData), SUCCESS);
    EXPECT_EQ(LateGet(agent.Get(), "LoginName").Bstr(), "jsmith");

    // Its named properties are its agent's, in any case.
    auto agentItem = agent.As<IDataItem>();
    for (const char* name : {"loginname", "ForwardNoAnswerDelay", "Password", "NoSuchName"}) {
        SCOPED_TRACE(name);
        // The two texts and the two codes start out different, so the comparisons fail if neither
        // call writes its outputs. NoSuchName checks that both also fail alike.
        BSTR mine = "x", theirs = "y";
        ReturnCodes mineRc = SUCCESS, theirsRc = FAILURE;
        team->GetItemPropStrVal(name, &mine, &mineRc);
        agentItem->GetItemPropStrVal(name, &theirs, &theirsRc);
        EXPECT_EQ(mine, theirs);
        EXPECT_EQ(mineRc, theirsRc);
    }

    // The lists take what the team request passes on.
    ReturnCodes rc = FAILURE;
    // The record that the team refused is accepted when it goes straight to the list, which then
    // counts 1.
    groups->ProcessNewInfo(groupRecord->Handle(), DataSourceTypes::DirectoryGroupDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(groups.Get()), 1);
}

}  // namespace
}  // namespace admin::tests
