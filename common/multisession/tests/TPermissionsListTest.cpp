// The multi-session client's permission cache: the check, the sets the
// permission records make, the copies of community and permission rows and
// the changes announced by record 233.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/multisession/TPermissionsList.h"
#include "common/multisession/tests/SessionProbe.h"
#include "common/protocol/RecordChange.h"

namespace common {
namespace {

using namespace testsupport;

// One row of the table that drives TPermissionCheck: what the session is told, what is then asked,
// and the answer expected. In an item row the fourth and fifth texts are the read and write flags,
// so {"CI1", "C1", "USR", "Y", "N", "U1"} grants reading of U1 but not writing.
struct TCheckCase {
    const char* Name;
    std::string Own;
    char FullAccess;       // 0: no community detail linked
    std::vector<std::vector<std::string>> Items;  // community item rows
    std::string ElementType;
    std::string Instance;
    bool Read;
    bool Write;
};

class TPermissionCheck : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(TPermissionCheck, GrantsWhatTheOwnSetSays)
{
    const TCheckCase& c = GetParam();
    TSessionProbe probe;
    TICDQuarnMultiSession& s = probe.Session;
    // The set is stored under AGT000001 in every case, whatever the case's Own says; an Own of
    // AGT000009 therefore finds no set.
    s.ClientReceiveEvent(PermissionRecord("C1", "PG1", "AGT000001", true, true));
    // Sent after the permission record, whose set the row is to be linked to. For 0 nothing is
    // sent at all, which leaves the set without a detail.
    if (c.FullAccess != 0) s.ClientReceiveEvent(TextSet(cfrCommunitySet, {{"C1", "Community", std::string(1, c.FullAccess), ""}}));
    if (!c.Items.empty()) s.ClientReceiveEvent(TextSet(cfrCommunityItemSet, c.Items));
    ASSERT_NE(s.Permissions(), nullptr);
    // Both start as the opposite of the expected answer, so a check that returned without setting
    // them would fail. A denied case starts with true and true.
    bool read = !c.Read;
    bool write = !c.Write;
    s.Permissions()->GetCommunityInstancePermissions(c.Own, c.ElementType, c.Instance, read, write);
    EXPECT_EQ(read, c.Read);
    EXPECT_EQ(write, c.Write);
}

// The same 20 characters go into the item row and into the question, so the grant shows that both
// sides arrive at one key.
const std::string LongInstance(20, 'i');  // longer than its 16 characters of key

// Each denial leaves out one condition while the others would allow access. Full access outranks
// the item's own N and N, but not a missing agent, an unknown one or an empty instance. An item
// granting both still gives nothing while no community detail is linked, or when the item belongs
// to C2 and the set to C1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TPermissionCheck,
    ::testing::Values(
        TCheckCase{"full access grants everything", "AGT000001", 'Y', {{"CI1", "C1", "QUE", "N", "N", "Q1"}}, "QUE", "Q1",
                   true, true},
        TCheckCase{"read only item", "AGT000001", 'N', {{"CI1", "C1", "USR", "Y", "N", "U1"}}, "USR", "U1", true, false},
        TCheckCase{"write only item", "AGT000001", 'N', {{"CI1", "C1", "USR", "N", "Y", "U1"}}, "USR", "U1", false, true},
        TCheckCase{"another element type", "AGT000001", 'N', {{"CI1", "C1", "USR", "Y", "Y", "U1"}}, "QUE", "U1", false,
                   false},
        TCheckCase{"instance longer than its width", "AGT000001", 'N', {{"CI1", "C1", "RES", "Y", "Y", LongInstance}},
                   "RES", LongInstance, true, true},
        TCheckCase{"no community detail", "AGT000001", 0, {{"CI1", "C1", "USR", "Y", "Y", "U1"}}, "USR", "U1", false,
                   false},
        TCheckCase{"no set for the agent", "AGT000009", 'Y', {}, "USR", "U1", false, false},
        TCheckCase{"no own agent", "", 'Y', {}, "USR", "U1", false, false},
        TCheckCase{"no instance", "AGT000001", 'Y', {}, "USR", "", false, false},
        TCheckCase{"item of another community", "AGT000001", 'N', {{"CI1", "C2", "USR", "Y", "Y", "U1"}}, "USR", "U1",
                   false, false}),
    [](const ::testing::TestParamInfo<TCheckCase>& info) {
        // Test names may hold only letters, digits and underscores, so "read only item" becomes
        // read_only_item. Two cases whose names differ only in other characters would collide.
        std::string name;
        for (const char* c = info.param.Name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(TPermissionsList, InstanceKeyPadsEachPartAndKeepsALongerOneWhole)
{
    // The parts are filled with blanks to 9, 5 and 16 characters: "C1" takes 7 blanks, "USR" 2 and
    // "I2" 14, which makes 30.
    EXPECT_EQ(CommunityInstanceKey("C1", "USR", "I2"), "C1       USR  I2              ");
    EXPECT_EQ(CommunityInstanceKey("C1", "USR", "I2").size(), 30u);
    // Eleven characters exceed the width of 9, and the key grows instead of cutting them. Cut
    // references could make two communities share one key.
    EXPECT_EQ(CommunityInstanceKey("C1234567890", "USR", "I2").substr(0, 11), "C1234567890");
}

TEST(TPermissionsList, PermissionRecordsAddReplaceAndRemoveSets)
{
    TSessionProbe probe;
    TICDQuarnMultiSession& s = probe.Session;
    // Two records in one buffer: a single receive event works through both, in order.
    s.ClientReceiveEvent(PermissionRecord("C1", "PG1", "AGT000001", true, true) +
                         TextSet(cfrCommunitySet, {{"C1", "One", "Y", ""}}));
    ASSERT_NE(s.Permissions(), nullptr);
    EXPECT_EQ(s.OwnAgentReference(), "AGT000001");
    // The same key again: the set is replaced (its linked detail with it).
    s.ClientReceiveEvent(PermissionRecord("C2", "PG2", "AGT000001", true, false));
    EXPECT_EQ(s.Permissions()->Count(), 1);
    const TPermissions* set = s.Permissions()->FindObject("AGT000001");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->CommunityReference, "C2");
    // The detail of C1 went with the old set, and no row for C2 has arrived to take its place.
    EXPECT_EQ(set->CommunityDetail, nullptr);
    s.ClientReceiveEvent(PermissionRecord("C3", "PG3", "AGT000002", true, false));
    EXPECT_EQ(s.Permissions()->Count(), 2);
    // A removal finds its set by the agent alone, so community and group stay empty. The count
    // falls from 2 to 1, and since this was the own agent, the own reference is cleared too.
    s.ClientReceiveEvent(PermissionRecord("", "", "AGT000001", false, true));
    EXPECT_EQ(s.Permissions()->Count(), 1);
    EXPECT_EQ(s.OwnAgentReference(), "");
    EXPECT_TRUE(probe.Raised.size() == 1);  // the community row; permission records raise nothing
}

// Each kind of row finds its sets by a different reference. Set one holds C1 and PG1, set two C2
// and PG2, so a row that went to the wrong set would show up in a count or a pointer.
TEST(TPermissionsList, RowsReachTheSetsTheyConcern)
{
    TSessionProbe probe;
    TICDQuarnMultiSession& s = probe.Session;
    s.ClientReceiveEvent(PermissionRecord("C1", "PG1", "AGT000001", true, true) +
                         PermissionRecord("C2", "PG2", "AGT000002", true, false));
    // The instance rows come last because they name only a group item: "PGI1" leads to set one
    // through the item row sent just before it. No item is called PGI9, so that row has no set to
    // go to.
    s.ClientReceiveEvent(TextSet(cfrCommunityElementSet, {{"C1", "USR", "Y", "N"}, {"C2", "QUE", "Y", "Y"}}) +
                         TextSet(cfrPermissionGroupSet, {{"PG2", "Group two", "C2", "Y"}}) +
                         TextSet(cfrPermissionGroupItemSet, {{"PGI1", "PG1", "Feature", "Y", "Y", "Y", "N"}}) +
                         TextSet(cfrPermissionGroupInstanceSet, {{"PGI1", "Element one"}, {"PGI9", "Nobody's"}}));
    const TPermissions* one = s.Permissions()->FindObject("AGT000001");
    const TPermissions* two = s.Permissions()->FindObject("AGT000002");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->Elements.FindElement(CommunityElementKey("C1", "USR")), nullptr);
    // The count shows that the QUE row of C2 did not land here as well.
    EXPECT_EQ(one->Elements.Count(), 1);
    EXPECT_NE(two->Elements.FindElement(CommunityElementKey("C2", "QUE")), nullptr);
    // Only PG2 had a group row; PG1 is known to set one by reference alone.
    EXPECT_EQ(one->PermissionGroup, nullptr);
    ASSERT_NE(two->PermissionGroup, nullptr);
    EXPECT_EQ(two->PermissionGroup->Super_User, 'Y');
    ASSERT_NE(one->GroupItems.FindGroupItem("PGI1"), nullptr);
    EXPECT_EQ(one->GroupItems.FindGroupItem("PGI1")->Permission_Write, 'N');
    EXPECT_EQ(two->GroupItems.Count(), 0);
    EXPECT_NE(one->Instances.FindInstance(PermissionInstanceKey("PGI1", "Element one")), nullptr);
    // One, not two: the PGI9 row was left out.
    EXPECT_EQ(one->Instances.Count(), 1);
}

// Both agents belong to C1, so one change to the community has to reach two sets. Its full access
// is N, which makes item CI1 the only source of the rights on U1 and their loss visible.
TEST(TPermissionsList, RecordChangesReleaseDeletedRecordsAndFetchTheOthers)
{
    TSessionProbe probe;
    TICDQuarnMultiSession& s = probe.Session;
    s.ClientReceiveEvent(PermissionRecord("C1", "PG1", "AGT000001", true, true) +
                         PermissionRecord("C1", "PG2", "AGT000002", true, false) +
                         TextSet(cfrCommunitySet, {{"C1", "One", "N", ""}}) +
                         TextSet(cfrCommunityItemSet, {{"CI1", "C1", "USR", "Y", "Y", "U1"}}));
    const auto change = [&](uint16_t kind, uint16_t state, const std::string& a, const std::string& b = {}) {
        TRecordChange c = RecordChangeOf(a, b, "", kind, 2, state);
        s.ClientReceiveEvent(EncodeRecordChange(c));
    };
    change(66, 3, "CI1", "C1");
    // Start as true, so that only a check that really denies can pass.
    bool read = true, write = true;
    s.Permissions()->GetCommunityInstancePermissions("AGT000001", "USR", "U1", read, write);
    EXPECT_FALSE(read || write);
    // The sets themselves survive the loss of their community; just the linked detail and the
    // reference to it are emptied, in both.
    change(64, 3, "C1");
    for (const char* agent : {"AGT000001", "AGT000002"}) {
        const TPermissions* set = s.Permissions()->FindObject(agent);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->CommunityDetail, nullptr);
        EXPECT_EQ(set->CommunityReference, "");
    }
    // The two changes are also passed on to the program, one event for each.
    EXPECT_EQ(probe.Count(iceRecordChange), 2u);
}

}  // namespace
}  // namespace common
