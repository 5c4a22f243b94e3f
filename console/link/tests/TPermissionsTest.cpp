// The operator's permissions, filled by the session from community and
// permission records as the server writes them: the four cases of the
// feature rights, the instance rights, replacements, other communities, and
// the record-change handling (removals here, re-requests at a fake server).
#include "console/link/TPermissions.h"

#include <gtest/gtest.h>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/ServerRecords.h"
#include "console/link/TICDAgent.h"
#include "console/link/testing/TFakeServer.h"

using namespace common;
using namespace std::chrono_literals;
using console::TICDAgent;
using console::TPermissions;

namespace {

// Builds the bytes of one record set as the agent would receive it. The layout is looked up by
// type and dereferenced directly, so the type must be one that RecordSetLayout knows. The result
// is a plain string, which lets Fill join several sets into one message.
std::string Set(uint16_t type, const std::vector<std::vector<std::string>>& rows)
{
    std::string out;
    TRecordSetWriter writer(out, *RecordSetLayout(type), 5);
    for (const auto& row : rows) {
        TSetRow values(row.begin(), row.end());
        // A row the writer refuses fails the test here, not later as a missing right.
        EXPECT_TRUE(writer.AddRow(values));
    }
    writer.Finish(false);
    return out;
}

// Encodes the permission information that starts or ends an operator's permissions. With logon
// true, Take is 1 and the agent gets a permissions object; with false it is 0 and the object goes
// away, as the end of the second test shows.
std::string Info(const std::string& community, const std::string& group, bool logon)
{
    TPermissionInformationRecord r;
    r.Header = {250, rscData, 1};
    r.CommunityReference = community;
    r.PermissionReference = group;
    r.Take = logon ? 1 : 0;
    std::string out;
    AppendPermissionInformationRecord(out, r);
    return out;
}

// The four rights in the order in which GetFeaturePermissions takes its output arguments. The
// defaulted comparison lets one EXPECT_EQ check all four together.
struct TRights {
    bool C, D, R, W;
    bool operator==(const TRights&) const = default;
};

// Holds an agent whose permissions come from the real TPermissions, and records the type of each
// event it reports. The member order matters: the loop and the event list are declared before the
// agent, so they exist when it is built and are still there while it is destroyed.
class TPermissionsTest : public ::testing::Test {
protected:
    TPermissionsTest()
    {
        agent.SetPermissionsFactory([this](const std::string& c, const std::string& g) {
            return std::make_unique<TPermissions>(&agent, c, g);
        });
        agent.OnICDAgentEvent = [this](const void*, int32_t type) { events.push_back(type); };
    }

    // Gives access to the record lists that only the concrete class has. The cast result is
    // dereferenced unchecked, so this may be called only between a logon and a logout information.
    const TPermissions& P() const { return *dynamic_cast<const TPermissions*>(agent.Permissions()); }

    TRights Feature(const std::string& feature, const std::string& element = "", const std::string& instance = "")
    {
        // The rights start as true, so a false in the result proves that the call cleared it.
        TRights r{true, true, true, true};
        agent.Permissions()->GetFeaturePermissions(feature, element, instance, r.C, r.D, r.R, r.W);
        return r;
    }

    // The operator's community COM1 and group GRP1 with a feature item.
    void Fill(const std::string& fullAccess, const std::string& superUser)
    {
        // The information record leads, because the sets fill the permissions object that it
        // brings. The Y and N columns of the 218 rows follow the order C, D, R, W: PGI1 has Y, N,
        // Y, Y and so grants all but D. In the 215 row they are read and write: CI1 lets QUE000001
        // be read but not written. FEAT.B grants everything, but has an instance list, which holds
        // just INST1.
        agent.ClientReceiveEvent(
            Info("COM1", "GRP1", true) + Set(213, {{"COM1", "Operators", fullAccess, "RG1"}}) +
            Set(214, {{"COM1", "QUE", "Y", "N"}}) + Set(215, {{"CI1", "COM1", "QUE", "Y", "N", "QUE000001"}}) +
            Set(217, {{"GRP1", "Group", "COM1", superUser}}) +
            Set(218, {{"PGI1", "GRP1", "FEAT.A", "Y", "N", "Y", "Y"}, {"PGI2", "GRP1", "FEAT.B", "Y", "Y", "Y", "Y"}}) +
            Set(219, {{"PGI2", "INST1"}}));
    }

    TMessageLoop loop;
    std::vector<int32_t> events;
    TICDAgent agent;
};

}  // namespace

TEST_F(TPermissionsTest, TheFourCasesOfTheFeatureRights)
{
    // One row of the table: the two flags that pick the case, the question asked and the rights
    // expected.
    struct TCase {
        const char* Name;
        std::string FullAccess, SuperUser;
        std::string Feature, Element, Instance;
        TRights Expected;
    };
    // The ninth row shows how the two sides combine. The group item PGI1 has Y, N, Y, Y, while the
    // community item CI1 has Y for read and N for write, so R stays true and W becomes false. The
    // tenth row asks without an instance, so no community item applies and R is lost as well. The
    // second and fifth rows use a lower-case "y", which counts as a yes for these feature rights.
    const TCase cases[] = {
        {"super user with full access, unknown feature", "Y", "Y", "NO.SUCH", "QUE", "X", {true, true, true, true}},
        {"super user, no element type", "N", "y", "NO.SUCH", "", "", {true, true, true, true}},
        {"super user, QUE without instance", "N", "Y", "FEAT.A", "QUE", "", {true, false, false, false}},
        {"super user, QUE with its instance", "N", "Y", "FEAT.A", "QUE", "QUE000001", {true, false, true, false}},
        {"full access (lower case), the group item", "y", "N", "FEAT.A", "", "", {true, false, true, true}},
        {"full access, no group item", "Y", "N", "NO.SUCH", "", "", {false, false, false, false}},
        {"full access, instance listed", "Y", "N", "FEAT.B", "", "INST1", {true, true, true, true}},
        {"full access, instance not listed", "Y", "N", "FEAT.B", "", "OTHER", {false, false, false, false}},
        {"neither: both must grant", "N", "N", "FEAT.A", "QUE", "QUE000001", {true, false, true, false}},
        {"neither, no community item", "N", "N", "FEAT.A", "QUE", "", {true, false, false, false}},
    };
    // One agent serves all the rows. Fill sends the logon information and the sets again before
    // each question, so the flags of the row before do not carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fill(c.FullAccess, c.SuperUser);
        EXPECT_EQ(Feature(c.Feature, c.Element, c.Instance), c.Expected);
    }
}

TEST_F(TPermissionsTest, InstanceRightsReplacementsAndOtherCommunities)
{
    Fill("y", "N");
    // Both start as true, so the two false results below must have been written by the call.
    bool read = true, write = true;
    // Lower-case "y" does not grant the instance rights.
    agent.Permissions()->GetCommunityInstancePermissions("QUE", "QUE000002", read, write);
    EXPECT_FALSE(read || write);
    // CI1 names this very instance with Y and N, so the item decides: read is granted, write is
    // not.
    agent.Permissions()->GetCommunityInstancePermissions("QUE", "QUE000001", read, write);
    EXPECT_TRUE(read);
    EXPECT_FALSE(write);

    // Records of other communities and groups change nothing here.
    agent.ClientReceiveEvent(Set(215, {{"CI9", "COM2", "QUE", "Y", "Y", "QUE000002"}}) +
                             Set(218, {{"PGI9", "GRP2", "FEAT.A", "N", "N", "N", "N"}}) +
                             Set(219, {{"PGI9", "INST1"}}));
    // The counts are still those of Fill. CI9 belongs to COM2 and PGI9 to GRP2, and the instance
    // row is dropped too, since it hangs on PGI9, which was not kept.
    EXPECT_EQ(P().CommunityItems().Count(), 1);
    EXPECT_EQ(P().GroupItems().Count(), 2);
    EXPECT_EQ(P().GroupInstances().Count(), 1);

    // A changed item replaces the old copy under both keys at once.
    agent.ClientReceiveEvent(Set(218, {{"PGI1", "GRP1", "FEAT.A", "N", "Y", "N", "N"}}));
    // Still two items: PGI1 came again with the same reference and took the place of the old one.
    // The lookup by feature name must also find the new copy, whose N, Y, N, N turns the rights
    // around.
    EXPECT_EQ(P().GroupItems().Count(), 2);
    EXPECT_EQ(Feature("FEAT.A"), (TRights{false, true, false, false}));
    agent.ClientReceiveEvent(Set(215, {{"CI1", "COM1", "QUE", "N", "Y", "QUE000001"}}));
    agent.Permissions()->GetCommunityInstancePermissions("QUE", "QUE000001", read, write);
    EXPECT_FALSE(read);

    // The logout information leaves no permissions: no right at all.
    agent.ClientReceiveEvent(Info("COM1", "GRP1", false));
    // Asked of the agent directly, since P() would dereference the null pointer.
    EXPECT_EQ(agent.Permissions(), nullptr);
}

// Logs the agent in at a fake server, because a re-request needs a live session. It then feeds
// record changes straight into the agent, reads the resulting fetches at the server, and lastly
// checks the deletions against the local lists.
TEST_F(TPermissionsTest, RecordChangesRemoveOrReRequest)
{
    console::testing::TFakeServer server;
    server.OnRequest(crtClientLogon, [](const console::testing::TReceivedRecord& request) {
        TAgentLogonRecord record;
        // The answer carries the invoke id of the request, which ties it to the login that is
        // waiting.
        record.Header = {artAgentLogon, rscData, request.Header.InvokeId};
        record.AgentReference = "AGT1";
        std::string out;
        AppendAgentLogonRecord(out, record);
        return std::vector<std::string>{out};
    });
    // One deadline for all the waits of this test, so a stuck connection ends in a failed check
    // and not in a hang.
    const auto end = std::chrono::steady_clock::now() + 60s;
    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    while (!agent.Properties().Connected && std::chrono::steady_clock::now() < end) loop.ProcessPending(20);
    int32_t invoke = 0;
    ASSERT_EQ(agent.ConsoleAgentLogin("demo1", "pw", 1, "", "2001", 0, invoke), 0);
    while (!agent.Properties().LoggedIn && std::chrono::steady_clock::now() < end) loop.ProcessPending(20);
    ASSERT_TRUE(agent.Properties().LoggedIn);
    // Without full access or super user, the rights come from the group and community records that
    // the changes below touch.
    Fill("N", "N");

    // Sends one record change and expects exactly one event, of type 26. The list is cleared
    // first, so events from the login or from Fill do not count. The event is expected for changes
    // of another community and for deletions too.
    auto change = [&](uint16_t kind, uint16_t state, const std::string& a, const std::string& b,
                      const std::string& c) {
        TRecordChange rc = RecordChangeOf(a, b, c, kind, 0, state);
        rc.InvokeIdentifier = 9;
        events.clear();
        agent.ClientReceiveEvent(EncodeRecordChange(rc));
        EXPECT_EQ(events, std::vector<int32_t>{26});
    };
    // Changes: one re-request each, with the references the kind needs.
    change(64, ICDDS_AMEND, "COM1", "", "");
    change(65, ICDDS_ADD, "COM1", "RES", "");
    change(71, ICDDS_AMEND, "PGI2", "INST2", "GRP1");
    // Another community's change asks nothing.
    change(66, ICDDS_AMEND, "CI9", "COM2", "");
    // A fetch request as decoded from the server's side; its comparison lets the whole list be
    // checked in order.
    struct TFetch {
        int32_t Kind, Count;
        std::string A, B, C;
        bool operator==(const TFetch&) const = default;
    };
    std::vector<TFetch> fetches;
    // Stops at three fetches or at the deadline. Each pass runs the agent's loop first, then looks
    // briefly at what the server has received.
    while (fetches.size() < 3 && std::chrono::steady_clock::now() < end) {
        loop.ProcessPending(10);
        if (auto r = server.NextRecordOf(60, 1ms)) {
            const std::string& b = r->Bytes;
            size_t at = 16;
            // Reads one text: a length byte, then that many characters. For "COM1" at 16 the
            // length is 4, so the next text starts at 21; an empty one there takes a single byte
            // and the third starts at 22. The cast to an unsigned byte keeps lengths above 127
            // from turning negative.
            auto text = [&] {
                const size_t n = static_cast<uint8_t>(b[at]);
                std::string t = b.substr(at + 1, n);
                at += 1 + n;
                return t;
            };
            TFetch f{static_cast<int32_t>(GetUInt32(b, 8)), static_cast<int32_t>(GetUInt32(b, 12)), "", "", ""};
            f.A = text();
            f.B = text();
            f.C = text();
            fetches.push_back(f);
        }
    }
    EXPECT_EQ(fetches, (std::vector<TFetch>{{64, 1, "COM1", "", ""}, {65, 1, "COM1", "RES", ""},
                                            {71, 1, "PGI2", "INST2", "GRP1"}}));
    // No fourth fetch arrives within 200 ms, so the change for COM2 asked for nothing.
    EXPECT_FALSE(server.NextRecordOf(60, 200ms).has_value());

    // Deletions are applied here.
    change(71, ICDDS_DELETE, "PGI2", "INST1", "GRP1");
    // The deletions go from the leaves upwards, instance and items before the group and community,
    // so each count shows the removal of that record itself and not of its parent.
    EXPECT_EQ(P().GroupInstances().Count(), 0);
    change(70, ICDDS_DELETE, "PGI1", "GRP1", "");
    EXPECT_EQ(P().GroupItems().Count(), 1);
    // With PGI1 gone no group item names FEAT.A, and a missing item means no right at all.
    EXPECT_EQ(Feature("FEAT.A"), (TRights{false, false, false, false}));
    change(66, ICDDS_DELETE, "CI1", "COM1", "");
    EXPECT_EQ(P().CommunityItems().Count(), 0);
    change(65, ICDDS_DELETE, "COM1", "QUE", "");
    EXPECT_EQ(P().CommunityElements().Count(), 0);
    change(69, ICDDS_DELETE, "GRP1", "", "");
    EXPECT_EQ(P().PermissionGroup(), nullptr);
    // The reference is cleared along with the group record.
    EXPECT_TRUE(P().PermissionGroupReference().empty());
    change(64, ICDDS_DELETE, "COM1", "", "");
    EXPECT_EQ(P().Community(), nullptr);
    // Without a community record there is no full access flag to read, and the answer is no.
    EXPECT_FALSE(agent.Permissions()->IsFullAccess());
}
