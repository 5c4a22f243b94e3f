// The seven permission checks of TICDServer over communities and permission
// groups: one table of cases, the partner connection's group, and the trace
// lines.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/model/TICDClientConn.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace server {
namespace {

using namespace testsupport;

// Packs two answers into one text, first argument first, so that a whole result compares as a
// single string: Flags(false, true) gives "01", and two calls joined give four digits.
std::string Flags(bool a, bool b) { return std::string(a ? "1" : "0") + (b ? "1" : "0"); }

// The table's callables hold model, server and the four helpers by reference and run only in the
// loop below, so all of them have to stay in this scope. Nothing is evaluated while the table is
// being built.
TEST(TICDServerPermissions, ChecksAnswerByCommunityItemsElementsAndFeatures)
{
    // Declared before the server, which is given a pointer to Config, so the configuration is
    // destroyed after its user.
    TPermissionModel model;
    TICDServer server;
    server.Configuration = &model.Config;
    auto item = [&](std::string p, std::string e, std::string i) {
        return std::string(server.IsCommunityItem(p, e, i) ? "1" : "0");
    };
    auto instance = [&](std::string p, std::string e, std::string i) {
        // Both outputs start true, so an expected "00" shows that the check itself wrote false and
        // did not merely leave the caller's values alone. The other helpers with output arguments
        // do the same.
        bool r = true, w = true;
        server.GetCommunityInstancePermissions(p, e, i, r, w);
        return Flags(r, w);
    };
    auto element = [&](std::string p, std::string e) {
        bool c = true, d = true;
        server.GetCommunityElementPermissions(p, e, c, d);
        return Flags(c, d);
    };
    // The digits follow the argument order c, d, r, w: the "1010" expected for F1 means c and r
    // are set while d and w are clear.
    auto feature = [&](std::string p, std::string f) {
        bool c = true, d = true, r = true, w = true;
        server.GetFeaturePermissions(p, f, c, d, r, w);
        return Flags(c, d) + Flags(r, w);
    };
    struct TCase {
        const char* Name;
        std::function<std::string()> Check;
        std::string Expected;
    };
    // Several rows fix which rule wins. PGFULL001 gets "1" for any instance but "0" for an empty
    // one, so the empty argument is refused before full access counts. Its full access does not
    // reach features either: those rows give "0000" for PGFULL001 and "1111" for PGSUPER01.
    const std::vector<TCase> cases = {
        {"full access grants any instance", [&] { return item("PGFULL001", "QUE", "ANY"); }, "1"},
        {"full access gives read and write", [&] { return instance("PGFULL001", "SKL", "X"); }, "11"},
        {"full access gives create and delete", [&] { return element("PGFULL001", "USR"); }, "11"},
        {"full access grants no feature", [&] { return feature("PGFULL001", "F1"); }, "0000"},
        {"write alone makes an item", [&] { return item("PGU000002", "QUE", "QUE000001"); }, "1"},
        {"write alone: read false, write true", [&] { return instance("PGU000002", "QUE", "QUE000001"); }, "01"},
        {"no item for that instance", [&] { return item("PGU000002", "QUE", "QUE000009"); }, "0"},
        {"item of another element type", [&] { return item("PGU000002", "SKL", "QUE000001"); }, "0"},
        {"keys compare case-sensitively", [&] { return item("PGU000002", "que", "QUE000001"); }, "0"},
        {"long instance appended whole", [&] { return item("PGU000002", "USR", LongInstance); }, "1"},
        {"long instance's first 16 do not match", [&] { return item("PGU000002", "USR", LongInstance.substr(0, 16)); }, "0"},
        {"element rights", [&] { return element("PGU000002", "QUE"); }, "10"},
        {"no element", [&] { return element("PGU000002", "SKL"); }, "00"},
        {"first feature item answers", [&] { return feature("PGU000002", "F1"); }, "1010"},
        {"unknown feature", [&] { return feature("PGU000002", "F2"); }, "0000"},
        {"super user gets every feature", [&] { return feature("PGSUPER01", "ANYTHING"); }, "1111"},
        {"missing community", [&] { return item("PGNOCOM01", "QUE", "QUE000001"); }, "0"},
        {"group without community", [&] { return instance("PGEMPTY01", "QUE", "QUE000001"); }, "00"},
        {"missing group", [&] { return element("PGMISSING", "QUE"); }, "00"},
        {"empty group reference", [&] { return item("", "QUE", "QUE000001"); }, "0"},
        {"empty element type", [&] { return instance("PGFULL001", "", "X"); }, "00"},
        {"empty instance", [&] { return item("PGFULL001", "QUE", ""); }, "0"},
        {"empty feature", [&] { return feature("PGSUPER01", ""); }, "0000"},
        {"user community", [&] { return std::string(server.IsUserCommunity("PGU000002", "CDU000002") ? "1" : "0"); }, "1"},
        {"other community", [&] { return std::string(server.IsUserCommunity("PGU000002", "CDU000001") ? "1" : "0"); }, "0"},
        {"empty group, empty community", [&] { return std::string(server.IsUserCommunity("", "") ? "1" : "0"); }, "0"},
        {"own group", [&] { return std::string(server.IsUserPermission("PGU000002", "PGU000002") ? "1" : "0"); }, "1"},
        {"same but missing group", [&] { return std::string(server.IsUserPermission("PGMISSING", "PGMISSING") ? "1" : "0"); }, "0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // EXPECT, not ASSERT, so one wrong row does not hide the rows after it; the trace adds the
        // row's name to the failure.
        EXPECT_EQ(c.Check(), c.Expected);
    }
    // Without a configuration every check refuses.
    server.Configuration = nullptr;
    // PGFULL001 and PGSUPER01 were granted these kinds of access in the table, so a refusal here
    // comes from the null configuration alone. The helper sees the change because it holds the
    // server by reference.
    EXPECT_FALSE(server.IsCommunityItem("PGFULL001", "QUE", "X"));
    EXPECT_EQ(feature("PGSUPER01", "F1"), "0000");
}

// The steps build on each other: each changes one field of the same two connections and asks
// again, so their order matters.
TEST(TICDServerPermissions, ClientGroupComesFromTheAgentOrThePartner)
{
    TICDServer server;
    TICDAgentDetails own, partnerAgent;
    // The two agents carry different groups, so the answer tells whose agent was read.
    own.Permission_Unique = "PGOWN0001";
    partnerAgent.Permission_Unique = "PGPAR0001";
    TICDClientConn client(nullptr), parent(nullptr);
    EXPECT_EQ(server.GetClientPermissionGroup(nullptr), "");
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "");  // no agent
    client.Agent = &own;
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "PGOWN0001");
    // The client's own agent stays set from here on, yet the next two answers are empty: a client
    // of this type does not fall back to its own group when the partner gives none.
    client.ClientType = 10;  // acts for a partner
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "");  // no partner
    client.PartnerConnection = &parent;
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "");  // partner without agent
    parent.Agent = &partnerAgent;
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "PGPAR0001");
    // The partner's agent still holds PGPAR0001, so this type overrides an agent that is present.
    parent.ClientType = 9;  // a service companion's partner: the service group
    EXPECT_EQ(server.GetClientPermissionGroup(&client), "TYO761337");
}

// Each check writes an "Info" line with its arguments and then a second line with the outcome.
// Comparing the whole list pins the wording, the order and the absence of extra lines.
TEST(TICDServerPermissions, TraceLinesNameTheOutcome)
{
    TPermissionModel model;
    std::vector<std::string> lines;  // outlives the server, which traces its stop
    TICDServer server;
    server.Configuration = &model.Config;
    server.SetOnDebug([&](const std::string& text) { lines.push_back(text); });
    // An empty group is reported as "Invalid->Param" here, whereas IsUserCommunity below reports
    // the same input as "Fail".
    server.IsCommunityItem("", "QUE", "Q1");
    server.IsUserCommunity("", "C");
    bool r = false, w = false;
    // This item grants write without read, which the outcome line shows as "PRead:N" and
    // "PWrite:Y".
    server.GetCommunityInstancePermissions("PGU000002", "QUE", "QUE000001", r, w);
    bool c = false, d = false;
    // The super user's outcome line carries the word "SuperUser" and lists no single rights.
    server.GetFeaturePermissions("PGSUPER01", "F9", c, d, r, w);
    const std::vector<std::string> expected = {
        R"("IsCommunityItem","Info","PURef:","EType:QUE","IURef:Q1")",
        R"("IsCommunityItem","Invalid->Param","PURef:","EType:QUE","IURef:Q1")",
        R"("IsUserCommunity","Info","PURef:","CURef:C")",
        R"("IsUserCommunity","Fail","PURef:","CURef:C")",
        R"("GetCommunityInstancePermissions","Info","PURef:PGU000002","EType:QUE","IURef:QUE000001")",
        R"("GetCommunityInstancePermissions","Success","PURef:PGU000002","EType:QUE","IURef:QUE000001","PRead:N","PWrite:Y")",
        R"("GetFeaturePermissions","Info","PURef:PGSUPER01","FType:F9")",
        R"("GetFeaturePermissions","Success","SuperUser","PURef:PGSUPER01","FType:F9")",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace server
