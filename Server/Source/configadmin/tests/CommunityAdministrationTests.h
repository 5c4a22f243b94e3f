// Communities, permission groups, the access-right checks, the service
// client's registration and the contact change notice, over loopback on
// SQLite (tests/) and PostgreSQL (postgres/tests/).
#pragma once

#include <atomic>
#include <set>
#include <thread>

#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/TConfigAdministrationDirGroups.h"
#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/platform/TDateTime.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/Security.h"

namespace server::testing {

// Sends community, permission group and service registration requests as encoded records and
// compares the answer, the change notices, the configuration in memory and the database rows.
// SetUp gives Admin the real checks of Rights, and callbacks that note logon, logout and untap
// steps in Calls. The static builders encode a request and Ask or AskService sends it; answers
// come back as short texts: "33:" with a reference, "2:" with a failure number, "233:" with a
// notice's type, state and keys. The Give and Add helpers change memory alone, so a test that
// needs a row as well inserts it itself.
class TCommunityAdministrationTest : public TConfigAdministrationTest {
protected:
    static constexpr const char* kServicePassword = "S1te-Service";
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp leaves that function alone, not this one. Without
        // the check below, the set-up would go on with a configuration that is only half there.
        TConfigAdministrationTest::SetUp();
        if (HasFatalFailure()) return;
        // Rights reports to the same handler as Admin, so one look at RunErrors speaks for both of
        // them.
        Rights.OnRunError = Admin.OnRunError;
        // Admin asks through these two callbacks before it announces a change. They lead to the
        // real checker, so the notices a test receives are filtered by the same rules that the
        // rights tests call directly.
        Admin.IsCommunityAccessRights = [this](const std::string& g, uint16_t t, const std::string& p,
                                               const std::string& s, const std::string& k) {
            return Rights.IsCommunityAccessRights(g, t, p, s, k);
        };
        Admin.IsCommunityContactAccessRights = [this](const std::string& g, const std::vector<std::string>* c,
                                                      bool grouped) {
            return Rights.IsCommunityContactAccessRights(g, c, grouped);
        };
        // The work runs at once, on the calling thread and with the lock held. std::mutex is not
        // recursive, so work that came back through this seam on the same thread would block
        // itself.
        Admin.Seams.UnderLogonLock = [this](const std::function<void()>& work) {
            std::scoped_lock guard(logonLock_);
            work();
        };
        // The logon, logout and untap callbacks write into one list, so a test can compare the
        // order of the steps as well as their presence: an unregistration has to show the three
        // untaps before "logout:2".
        Admin.Seams.SendLogonEvent = [this](TICDClientConn*, uint16_t i) { Calls.push_back("logon:" + std::to_string(i)); };
        Admin.Seams.SendLogoutEvent = [this](TICDClientConn*, uint16_t i) {
            Calls.push_back("logout:" + std::to_string(i));
        };
        Admin.Seams.RemoveAllTappedDeviceLinksFromClient = [this](TICDClientConn*) { Calls.push_back("untap:devices"); };
        Admin.Seams.RemoveAllTappedAgentLinksFromClient = [this](TICDClientConn*) { Calls.push_back("untap:agents"); };
        Admin.Seams.RemoveAllTappedQueueLinksFromClient = [this](TICDClientConn*) { Calls.push_back("untap:queues"); };
        // Registration takes its time from the fixture's fake clock, and no test here moves that
        // clock by hand. Clock is a member of the fixture, so the pointer stays valid for the
        // whole test body.
        Admin.RegistrationClock = &Clock;
        // The site's own service password (the built-in one is refused).
        Admin.ServiceClientAccount = [] {
            return TConfigAdministration::TServiceClientAccount{
                "System", common::EncodeText(kServicePassword, common::kPasswordScrambleKey)};
        };
        // The groups in their communities' lists, and their rows.
        for (const char* ref : {"PRM000001", "PRM000002"}) {
            // Both groups are already in the configuration; here they are also entered in their
            // community's own list. That list is what lets the deletion of COM000001 be refused
            // while PRM000001 is still in it.
            TPermissionGroup* g = Config.PermissionGroupList->FindGroup(ref);
            Config.CommunityDetailList->FindCommunity(g->Community_Unique)->PermissionGroups.AddGroup(g);
            // The database row that belongs to the group in memory. Static returns 0 when the
            // statement went through, and the ASSERT stops the set-up otherwise.
            ASSERT_EQ(D.Static("insert into Permission_Groups (Permission_Unique, Permission_Group_Name, "
                               "Community_Unique, Super_User) values ('" +
                               std::string(ref) + "','G','" + g->Community_Unique + "','N')"),
                      0);
        }
        // COM000001 is the limited community and COM000002 the one with full access. PRM000001 and
        // PRM000002 belong to them in that order, and nearly every expectation below rests on this
        // pairing.
        ASSERT_EQ(D.Static("insert into Community_Details (Community_Unique, Community_Name, Full_Access, "
                           "Resource_Group_Unique) values ('COM000001','Limited','N',''),('COM000002','Full','Y','')"),
                  0);
        // FEAT.A is the feature type that GroupItem sends by default and AddGroupItem writes. A
        // type missing from this list, such as FEAT.X, is refused with 2:13.
        auto feature = std::make_unique<TPermissionProperty>();
        feature->Feature_Type = "FEAT.A";
        Config.PermissionPropertyList->AddProperty(std::move(feature));
    }

    // The limited community's element and item rights.
    void GiveElement(const char* community, const char* type, char create, char remove)
    {
        auto e = std::make_unique<TCommunityElement>();
        e->Community_Unique = community;
        e->Element_Type = type;
        e->Permission_Create = create;
        e->Permission_Delete = remove;
        // The community's list takes the plain pointer before the next line moves the owner into
        // Config. The other way round, e would be empty and e.get() would hand over null.
        Config.CommunityDetailList->FindCommunity(community)->Elements.AddElement(e.get());
        Config.CommunityElementList->AddElement(std::move(e));
    }
    void GiveItem(const char* reference, const char* community, const char* type, const char* instance, char read,
                  char write)
    {
        // The item exists in memory only, with no row in Community_Items. A test may therefore
        // still expect a count of 0 in that table after calling this.
        auto i = std::make_unique<TCommunityItem>();
        i->Community_Item_Unique = reference;
        i->Community_Unique = community;
        i->Element_Type = type;
        i->Instance_Unique = instance;
        i->Permission_Read = read;
        i->Permission_Write = write;
        // Entered by plain pointer first and moved into the owning list second, as in GiveElement;
        // after the move i.get() would be null.
        Config.CommunityDetailList->FindCommunity(community)->Items.AddCommunityItem(i.get());
        Config.CommunityItemList->AddCommunityItem(std::move(i));
    }
    TPermissionGroup* AddGroup(const char* reference, const char* community)
    {
        auto g = std::make_unique<TPermissionGroup>();
        g->Permission_Unique = reference;
        g->Community_Unique = community;
        // The raw pointer is taken before the move because g is null afterwards. The
        // configuration's list owns the group, so the returned pointer is valid until a request
        // deletes that group.
        TPermissionGroup* raw = g.get();
        Config.PermissionGroupList->AddGroup(std::move(g));
        Config.CommunityDetailList->FindCommunity(community)->PermissionGroups.AddGroup(raw);
        return raw;
    }
    TPermissionGroupItem* AddGroupItem(const char* reference, const char* group)
    {
        auto i = std::make_unique<TPermissionGroupItem>();
        i->Permission_Item_Unique = reference;
        i->Permission_Unique = group;
        i->Feature_Type = "FEAT.A";
        TPermissionGroupItem* raw = i.get();
        Config.PermissionGroupItemList->AddGroupItem(std::move(i));
        // The group must exist already, since FindGroup's result is used without a check. Linking
        // the item here is what makes it part of the group when the group is deleted.
        Config.PermissionGroupList->FindGroup(group)->Items.AddGroupItem(raw);
        return raw;
    }
    void AddInstance(TPermissionGroupItem* item, const char* element)
    {
        auto n = std::make_unique<TPermissionGroupInstance>();
        n->Permission_Item_Unique = item->Permission_Item_Unique;
        n->Element = element;
        TPermissionGroupInstance* raw = n.get();
        // Ownership goes to the configuration's list and the item gets a plain pointer. A deletion
        // has to take the instance out of both, or the item would keep a pointer to freed memory.
        Config.PermissionGroupInstanceList->AddInstance(std::move(n));
        item->Instances.AddInstance(raw);
    }
    // The requester acts with this group.
    void As(const char* group) { Agent("AGT000002")->Permission_Unique = group; }

    // Builds the record header from the record type, a zero and the invoke identifier. The
    // identifier ties an answer to its request, so the tests number their requests differently.
    static common::TRecordHeader Head(uint16_t type, int32_t invoke)
    {
        return {type, 0, static_cast<uint32_t>(invoke)};
    }
    // Record 260. An empty ref asks for a new community, whose key comes back in the answer; a
    // filled one amends that community. The resource group is the same in every request, which is
    // why the stored row ends in RES000001.
    static std::string Community(int32_t invoke, const std::string& ref, const std::string& name, char full)
    {
        std::string out;
        common::AppendCommunityDetailRequest(out, {Head(260, invoke), ref, name, full, "RES000001"});
        return out;
    }
    // One builder for the deletions that carry a single key: 261 for a community, 265 for a
    // community item, 267 for a permission group and 269 for a group item.
    static std::string Reference(uint16_t type, int32_t invoke, const std::string& ref)
    {
        return common::EncodeReferenceRequest(type, {static_cast<uint32_t>(invoke), ref, ""});
    }
    // Record 262. An element is addressed by community and type together and has no reference of
    // its own, so sending the same pair again amends the first one.
    static std::string Element(int32_t invoke, const std::string& community, const std::string& type, char c, char d)
    {
        std::string out;
        common::AppendCommunityElementRequest(out, {Head(262, invoke), community, type, c, d});
        return out;
    }
    // Record 264. The encoder wants the two permission flags before the instance, unlike the
    // parameter order here; the flags come last so that most calls can leave them out.
    static std::string Item(int32_t invoke, const std::string& ref, const std::string& community,
                            const std::string& type, const std::string& instance, char r = 'Y', char w = 'N')
    {
        std::string out;
        common::AppendCommunityItemRequest(out, {Head(264, invoke), ref, community, type, r, w, instance});
        return out;
    }
    // Record 266, with an empty ref for a new group. The name and the last flag are fixed because
    // no expectation here depends on them.
    static std::string Group(int32_t invoke, const std::string& ref, const std::string& community)
    {
        std::string out;
        common::AppendPermissionGroupRequest(out, {Head(266, invoke), ref, "Name", community, 'N'});
        return out;
    }
    // Record 268. An empty ref creates an item; a known ref with another group moves the item
    // there, which brings the rights on both groups into play.
    static std::string GroupItem(int32_t invoke, const std::string& ref, const std::string& group,
                                 const std::string& feature = "FEAT.A")
    {
        std::string out;
        common::AppendPermissionGroupItemRequest(out, {Head(268, invoke), ref, group, feature, 'Y', 'N', 'Y', 'N'});
        return out;
    }
    static std::string Instance(int32_t invoke, const std::string& item, const std::string& element)
    {
        std::string out;
        common::AppendPermissionGroupInstanceRequest(out, {Head(270, invoke), item, element});
        return out;
    }
    // Record 271, put together by hand: the header, then two texts, each behind a length of one
    // byte. A text of 41 characters still fits that length, so a test can send one too long for
    // the column. An empty text is sent as a single zero byte.
    static std::string InstanceDeletion(int32_t invoke, const std::string& item, const std::string& element)
    {
        std::string out;
        common::AppendRecordHeader(out, Head(271, invoke));
        out.push_back(static_cast<char>(item.size()));
        out += item;
        out.push_back(static_cast<char>(element.size()));
        out += element;
        return out;
    }
    // Record 627. doRegister is 1 to register and 0 to unregister; name and password are checked
    // in both cases, so a failed login can be tried with either.
    static std::string Registration(int32_t invoke, const std::string& name, const std::string& password,
                                    uint8_t doRegister)
    {
        std::string out;
        common::AppendServiceRegistrationRequest(out, {Head(627, invoke), name, password, doRegister});
        return out;
    }
    // A service client connected but not logged on (it registers with
    // record 627), and its request: the answers that came back.
    TICDClientConn* ConnectService() { return Connect(service_, nullptr, clfLoggedOut); }
    V AskService(const std::string& record)
    {
        // The marker matches no expected answer, so a request that could not be sent fails the
        // comparison with a readable text and does not pass for an empty list.
        if (!service_.Send(record)) return V{"<not sent>"};
        return Received(service_);
    }
    // The reference of an online confirmation among the answers.
    static std::string NewReference(const V& answers)
    {
        // The comparison is tied to the start of the text, so a notice such as "233:64/1/..." does
        // not count as a confirmation. The whole list is searched because notices may come before
        // the answer, as they do when a group item is deleted. Without a confirmation the result
        // is empty.
        for (const std::string& a : answers)
            if (a.rfind("33:", 0) == 0) return a.substr(3);
        return {};
    }

    // SetUp hands its address to Admin.RegistrationClock, so the clock has to live as long as
    // registrations are made.
    common::TFakeClock Clock;
    TTestClient service_;
    // Held while Admin.Seams.UnderLogonLock runs the work it was given.
    std::mutex logonLock_;
    // Works on the same server and configuration as Admin, so a right given through GiveItem or
    // GiveElement counts for requests, notices and direct calls alike.
    TCommunityAccessRights Rights{Fixture.Server, Config};
};

// ---- the access-right checks ----------------------------------------------------

TEST_P(TCommunityAdministrationTest, CommunityAccessRightsByEventType)
{
    // Read is off and write is on, and the queue row of the table still expects a yes: one flag of
    // the two is enough. CIT000017 below has neither and is refused.
    GiveItem("CIT000011", "COM000001", "QUE", "QUE000001", 'N', 'Y');
    // There is an item for CCT000001 and one for CGT000001 but none for CCT000009 or CGT000009.
    // The type 27 rows pair a known key with an unknown one, so their result tells which of the
    // two was looked up.
    GiveItem("CIT000012", "COM000001", "CCT", "CCT000001", 'Y', 'N');
    GiveItem("CIT000013", "COM000001", "CGT", "CGT000001", 'Y', 'N');
    GiveItem("CIT000014", "COM000001", "RES", "RES000001", 'Y', 'N');
    GiveItem("CIT000015", "COM000001", "DGP", "DGP000001", 'Y', 'N');
    GiveItem("CIT000016", "COM000001", "JOB", "ENV000001", 'Y', 'N');
    GiveItem("CIT000017", "COM000001", "SKT", "SKT000001", 'N', 'N');  // neither flag: refuses
    // ENV000001 is a JOB property with an item, ENV000003 a JOB property without one, ENV000002 of
    // another type and also without one. The limited group may see the first and the last: the
    // item matters for JOB properties alone.
    for (auto [ref, type] : {std::pair{"ENV000001", "JOB"}, {"ENV000002", "GEN"}, {"ENV000003", "JOB"}}) {
        auto p = std::make_unique<TEnvironmentProperty>();
        p->Property_Unique = ref;
        p->Property_Name = ref;
        p->Property_Type = type;
        // The key is made of reference, name and type. The name was set to the reference above, so
        // ref goes in twice; another key would leave the property impossible to find for the
        // check.
        const std::string key = EnvironmentPropertyKey(ref, ref, type);
        Config.EnvironmentPropertyList->AddOrReplaceObject(key, std::move(p));
    }
    auto orphan = std::make_unique<TPermissionGroup>();  // its community is not loaded
    orphan->Permission_Unique = "PRM000009";
    orphan->Community_Unique = "COM000009";
    Config.PermissionGroupList->AddGroup(std::move(orphan));

    // P, S and T are the first, second and third key of the event. Which of them decides depends
    // on the event type, so many rows put a valid key in the wrong place and expect a no.
    struct TCase {
        const char* Name;
        uint16_t Type;
        const char *P, *S, *T;
        bool Limited;  // PRM000001 (COM000001, no full access)
        bool Full;     // PRM000002
    };
    // Three rows for type 27 show the reading. CGT000009 with CCT000001 is granted for "OOT",
    // because the second key has an item; the same keys with "XYZ" are refused, because then the
    // first key counts; CGT000001 with CCT000009 and "XYZ" is granted. The last column is true
    // throughout: full access is answered before any rule, even for a property that is not loaded.
    const TCase cases[] = {
        {"agent item present", 1, "AGT000001", "", "", true, true},
        {"agent without item", 1, "AGT000002", "", "", false, true},
        {"agent, empty key", 1, "", "", "", false, true},
        {"queue: write alone grants", 3, "QUE000001", "", "", true, true},
        {"queue overflow", 21, "QUE000002", "", "", false, true},
        {"filter item, empty third key", 6, "FLT000001", "", "", true, true},
        {"filter item by its queue", 6, "FLT000001", "", "QUE000001", true, true},
        {"filter item of another queue", 6, "FLT000001", "", "QUE000002", false, true},
        {"system device, empty third key", 12, "2001", "", "", true, true},
        {"system device by resource group", 12, "2001", "", "RES000001", true, true},
        {"directory group number by second key", 19, "DGN000001", "DGP000001", "", true, true},
        {"directory group number, first key only", 19, "DGP000001", "", "", false, true},
        {"completion group code, OOT: the code's item", 27, "CGT000009", "CCT000001", "OOT", true, true},
        {"completion group code, other: the group's item", 27, "CGT000001", "CCT000009", "XYZ", true, true},
        {"completion group code, other, no group item", 27, "CGT000009", "CCT000001", "XYZ", false, true},
        {"job property with item", 29, "ENV000001", "", "", true, true},
        {"job property without item", 29, "ENV000003", "", "", false, true},
        {"other property", 29, "ENV000002", "", "", true, true},
        {"property not loaded", 29, "ENV000099", "", "", false, true},
        {"skill template, item with neither flag", 42, "SKT000001", "", "", false, true},
        {"own community", 64, "COM000001", "", "", true, true},
        {"another community", 65, "COM000002", "USR", "", false, true},
        {"community item of own community", 66, "CIT000099", "COM000001", "", true, true},
        {"community item of another", 66, "COM000001", "COM000002", "", false, true},
        {"own group", 69, "PRM000001", "", "", true, true},
        {"item of own group", 70, "PGI000001", "PRM000001", "", true, true},
        {"item of another group", 70, "PRM000001", "PRM000002", "", false, true},
        {"instance of own group", 71, "PGI000001", "X", "PRM000001", true, true},
        {"instance of another group", 71, "PGI000001", "PRM000001", "PRM000002", false, true},
        {"default details: no rule", 13, "", "", "", true, true},
        {"external source rule: no rule", 75, "", "", "", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The limited group's answer comes from the items of COM000001, from its own community and
        // group, or from there being no rule for the type.
        EXPECT_EQ(Rights.IsCommunityAccessRights("PRM000001", c.Type, c.P, c.S, c.T), c.Limited);
        EXPECT_EQ(Rights.IsCommunityAccessRights("PRM000002", c.Type, c.P, c.S, c.T), c.Full);
        // A group that is not loaded, or whose community is not, hears nothing.
        EXPECT_FALSE(Rights.IsCommunityAccessRights("PRM999999", c.Type, c.P, c.S, c.T));
        // PRM000009 is loaded but its community is not. It is refused even for types without a
        // rule, where a loaded limited group gets a yes, so the look-up of the community comes
        // before the rules.
        EXPECT_FALSE(Rights.IsCommunityAccessRights("PRM000009", c.Type, c.P, c.S, c.T));
    }
    // A refusal, a missing group and a missing community are ordinary outcomes and must not be
    // reported as run errors.
    EXPECT_TRUE(RunErrors.empty());
    // The trace: entry, then the outcome before any rule.
    V lines;
    // The callback holds a reference to the local list, so it is taken out again as soon as the
    // two calls are done.
    Rights.OnTrace = [&](const std::string& line) { lines.push_back(line); };
    Rights.IsCommunityAccessRights("PRM999999", 1, "A", "", "");
    Rights.IsCommunityAccessRights("PRM000002", 1, "A", "", "T");
    Rights.OnTrace = nullptr;
    // Two calls give four lines, each call its entry and then its outcome. The texts are compared
    // character by character, including the empty "SKey:" and "TKey:", so a change of wording in
    // the trace shows up here.
    EXPECT_EQ(lines,
              (V{R"("IsCommunityAccessRights","Info","PURef:PRM999999","EventType:1","PKey:A","SKey:","TKey:")",
                 R"("IsCommunityAccessRights","Fail","Invaid-Permission Group","PURef:PRM999999")",
                 R"("IsCommunityAccessRights","Info","PURef:PRM000002","EventType:1","PKey:A","SKey:","TKey:T")",
                 R"("IsCommunityAccessRights","Full_Access->YES","PURef:PRM000002","CURef:COM000002")"}));
}

TEST_P(TCommunityAdministrationTest, ContactAndDeviceChecks)
{
    // COM000001 is the community of PRM000001, so this list admits the limited group, while the
    // empty list admits nobody without full access.
    const std::vector<std::string> both{"COM000001", "COM000003"};
    const std::vector<std::string> none;
    struct TCase {
        const char* Name;
        const char* Group;
        const std::vector<std::string>* Communities;
        bool Grouped;
        bool Result;
    };
    // The first and last rows use the same group, which is not loaded. Ungrouped, the contact is
    // open to it; grouped, it is refused although a list is given. So the grouped flag is looked
    // at before the group is. A missing list counts like an empty one for a limited group.
    const TCase cases[] = {
        {"in no directory group: everybody", "PRM999999", nullptr, false, true},
        {"limited, listed", "PRM000001", &both, true, true},
        {"limited, not listed", "PRM000001", &none, true, false},
        {"limited, no list", "PRM000001", nullptr, true, false},
        {"full access, not listed", "PRM000002", &none, true, true},
        {"group not loaded", "PRM999999", &both, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Rights.IsCommunityContactAccessRights(c.Group, c.Communities, c.Grouped), c.Result);
    }

    // Devices: the router's monitored devices and their resource groups.
    TRoutingFixture router;
    // A router of its own, apart from the fixture's server. The device check looks for numbers
    // among this router's monitored devices, so 9999, which is not created here, counts as not
    // monitored.
    router.Initialize();
    TDeviceQueueItem* plain = router.Device("2001");
    TDeviceQueueItem* grouped = router.Device("2002");
    TDeviceQueueItem* other = router.Device("2003");
    TICDDeviceDetails details2, details3;
    details2.Resource_Group_Unique = "RES000001";
    details3.Resource_Group_Unique = "RES000002";
    // With no device record there is no resource group to check, and the table expects both rights
    // for 2001.
    plain->DeviceDetails = nullptr;
    grouped->DeviceDetails = &details2;
    other->DeviceDetails = &details3;
    // Read without write on RES000001, the resource group of 2002. Device 2003 belongs to
    // RES000002, for which the limited community has no item.
    GiveItem("CIT000021", "COM000001", "USR", "RES000001", 'Y', 'N');
    struct TDeviceCase {
        const char* Name;
        const char* Group;
        const char* Number;
        bool Running;
        bool Read, Write;
    };
    // The full access row uses 9999, which is not monitored, and still expects both rights, so
    // full access is settled before the device is looked for. An empty group gets nothing even for
    // a monitored number, while an empty number gets both rights.
    const TDeviceCase devices[] = {
        {"no group", "", "2002", true, false, false},
        {"empty number", "PRM000001", "", true, true, true},
        {"full access", "PRM000002", "9999", true, true, true},
        {"router not running", "PRM000001", "2002", false, false, false},
        {"not monitored", "PRM000001", "9999", true, false, false},
        {"no main device record", "PRM000001", "2001", true, true, true},
        {"resource group item: read only", "PRM000001", "2002", true, true, false},
        {"resource group without item", "PRM000001", "2003", true, false, false},
        {"group not loaded", "PRM999999", "2002", true, false, false},
    };
    for (const TDeviceCase& c : devices) {
        SCOPED_TRACE(c.Name);
        // A null Router is how the checker sees a router that is not running; a limited group then
        // gets neither right, even for 2002.
        Rights.Router = c.Running ? router.Env.get() : nullptr;
        // Both results start as the opposite of what is expected, so a call that leaves one of
        // them unwritten fails. For 2002, read starts false and write true, and they must come
        // back true and false.
        bool read = !c.Read, write = !c.Write;
        Rights.GetCommunityDevicePermissions(c.Group, c.Number, read, write);
        EXPECT_EQ(read, c.Read);
        EXPECT_EQ(write, c.Write);
    }
    // The two device records are locals declared after the router and go before it. The links are
    // cleared so that the router's devices do not point at records that are gone.
    for (TDeviceQueueItem* d : {plain, grouped, other}) d->DeviceDetails = nullptr;
    // Rights belongs to the fixture and outlives the local router, so it must not keep the
    // pointer.
    Rights.Router = nullptr;
}

// ---- the change notice filtered by the checks -------------------------------------

TEST_P(TCommunityAdministrationTest, NoticeReachesOnlyWhoMaySeeIt)
{
    // The second client acts with the limited group, while the fixture's own client has full
    // access. Each change below goes to both, and the difference between the two lists is the work
    // of the filter.
    Agent("AGT000001")->Permission_Unique = "PRM000001";
    TTestClient limited;
    ASSERT_NE(Connect(limited, "AGT000001"), nullptr);
    GiveItem("CIT000031", "COM000001", "QUE", "QUE000001", 'Y', 'N');

    // Five changes in a row. The third argument is the event type and the last one the state, the
    // two numbers that open the notice text: 3 and 2 give "233:3/2/QUE000001/".
    Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
    Admin.BroadcastRecordChange("QUE000002", "", 3, 1, 2);
    Admin.BroadcastRecordChange("CIT000031", "COM000001", ICDCTE_COMMUNITYITEM, 1, 2);
    Admin.BroadcastRecordChange("CIT000032", "COM000002", ICDCTE_COMMUNITYITEM, 1, 2);
    Admin.BroadcastRecordChange("PRM000002", "", ICDCTE_PERMISSIONGROUP, 1, 2);
    // Two of the five arrive. QUE000001 passes through the item given above and CIT000031 through
    // its second key, the client's own community; QUE000002 has no item, CIT000032 is in another
    // community and PRM000002 is another group.
    EXPECT_EQ(Received(limited), (V{"233:3/2/QUE000001/", "233:66/2/CIT000031/COM000001"}));
    EXPECT_EQ(Received(Client), (V{"233:3/2/QUE000001/", "233:3/2/QUE000002/", "233:66/2/CIT000031/COM000001",
                                   "233:66/2/CIT000032/COM000002", "233:69/2/PRM000002/"}));
}

// ---- record 627 -----------------------------------------------------------------

TEST_P(TCommunityAdministrationTest, ServiceRegistration)
{
    TICDClientConn* connection = ConnectService();
    ASSERT_NE(connection, nullptr);
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
        V Calls;
    };
    // The rows share one connection and build on each other. Unregistering a client that was not
    // registered is accepted and still runs the untaps and the logout; then the registration
    // succeeds, and the same request again is refused with 2:2. A wrong name gives 2:3, a wrong
    // password 2:4, and neither sets off any call.
    const TCase cases[] = {
        {"wrong name", Registration(1, "Systen", "System", 1), {"2:3"}, {}},
        {"wrong password", Registration(2, "System", "system", 1), {"2:4"}, {}},
        {"both wrong: the name first", Registration(3, "x", "y", 1), {"2:3"}, {}},
        {"unregister unregistered", Registration(4, "System", kServicePassword, 0), {"1"},
         {"untap:devices", "untap:agents", "untap:queues", "logout:2"}},
        {"register", Registration(5, "System", kServicePassword, 1), {"1"}, {"logon:2"}},
        {"register twice", Registration(6, "System", kServicePassword, 1), {"2:2"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Emptied for each row, so the calls compared below come from this one request.
        Calls.clear();
        EXPECT_EQ(AskService(c.Record), c.Answer);
        EXPECT_EQ(Calls, c.Calls);
    }
    // Registered: a ctOther acting for its companion of type 9, which hears
    // of every change (here one that no limited user may see).
    ASSERT_EQ(connection->ClientType, 10);
    // The companion is linked in both directions: the connection points to a partner of type 9,
    // and that partner points back to the connection.
    ASSERT_NE(connection->PartnerConnection, nullptr);
    EXPECT_EQ(connection->PartnerConnection.load()->ClientType, 9);
    EXPECT_EQ(connection->PartnerConnection.load()->PartnerConnection, connection);
    EXPECT_EQ(Fixture.Server.GetClientPermissionGroup(connection), "TYO761337");
    // PRM999999 is not a loaded group, and a limited client hears of no group but its own. The
    // notice still reaches the service client, which shows that it is not filtered like one.
    Admin.BroadcastRecordChange("PRM999999", "", ICDCTE_PERMISSIONGROUP, 1, 3);
    EXPECT_EQ(Received(service_), V{"233:69/3/PRM999999/"});
    // Unregistered: the companion is unlinked (and freed), the type stays.
    EXPECT_EQ(AskService(Registration(7, "System", kServicePassword, 0)), V{"1"});
    EXPECT_EQ(connection->PartnerConnection, nullptr);
    EXPECT_EQ(connection->LoginState, clfLoggedOut);
    EXPECT_EQ(connection->ClientType, 10);

    // Changed settings count at once; the password is kept scrambled.
    Admin.ServiceClientAccount = [] {
        return TConfigAdministration::TServiceClientAccount{"Sync", common::EncodeText("n3w", 0)};
    };
    // The account is asked for at the time of the request: the name and password accepted a moment
    // ago now fail on the name, and the new pair is accepted without a new connection. Its
    // password was encoded with key 0, not kPasswordScrambleKey, and matches all the same.
    EXPECT_EQ(AskService(Registration(8, "System", kServicePassword, 1)), V{"2:3"});
    EXPECT_EQ(AskService(Registration(9, "Sync", "n3w", 1)), V{"1"});
    // Released at disconnect: unlinked, then freed (AddressSanitizer checks).
    Admin.ReleaseServiceCompanion(connection);
    EXPECT_EQ(connection->PartnerConnection, nullptr);
    Admin.ReleaseServiceCompanion(connection);  // nothing left: no-op
    // Goes through every trace line gathered in this test, including those of the registration
    // that sent this password, and expects it in none.
    for (const std::string& line : Traces) EXPECT_EQ(line.find("n3w"), std::string::npos) << line;
}

// A thread reading the registered connection's partner (a permission check)
// holds the companion through PartnerUse: the unregistration and the
// disconnect's release unlink it at once but free it only once unused.
TEST_P(TCommunityAdministrationTest, AHeldServiceCompanionOutlivesItsReleaseUntilLetGo)
{
    TICDClientConn* connection = ConnectService();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(AskService(Registration(1, "System", kServicePassword, 1)), V{"1"});
    // From here on the companion is in use. The handle keeps the object itself alive, not its link
    // to the connection, which may go at any time.
    TClientConnUse held = connection->PartnerUse();
    ASSERT_TRUE(held);
    // The unregistration is answered although the companion is still held: it does not wait for
    // the handle to be let go.
    EXPECT_EQ(AskService(Registration(2, "System", kServicePassword, 0)), V{"1"});
    EXPECT_EQ(connection->PartnerConnection, nullptr);
    // Still the companion (AddressSanitizer: no use after free).
    EXPECT_EQ(held->ClientType, 9);
    // The unregistration logged the companion out as well, so a holder can still read its state
    // and see that it is over.
    EXPECT_EQ(held->LoginState, clfLoggedOut);
    // Registered again and released at disconnect: the first companion,
    // still held, is kept; let go, the next release frees it (the
    // leak check sees it freed at the latest with the handlers).
    ASSERT_EQ(AskService(Registration(3, "System", kServicePassword, 1)), V{"1"});
    Admin.ReleaseServiceCompanion(connection);
    EXPECT_EQ(held->ClientType, 9);
    // The one use left is the handle above; the releases in between neither added one nor took one
    // away.
    EXPECT_EQ(held->UseCount(), 1u);
    // Gives up the last use. held must not be followed after this line, since the companion may
    // now be freed by the next release.
    held.Reset();
    // Request 4 makes sure that the client is unregistered before request 5, because a
    // registration on top of another is refused with 2:2. Request 5 then gets a new companion for
    // the release that follows.
    EXPECT_EQ(AskService(Registration(4, "System", kServicePassword, 0)), V{"1"});
    ASSERT_EQ(AskService(Registration(5, "System", kServicePassword, 1)), V{"1"});
    Admin.ReleaseServiceCompanion(connection);
    EXPECT_EQ(connection->PartnerConnection, nullptr);
}

// While the service password is the built-in one (the setting unset, or set
// to the default), no registration is accepted, also not with the default.
TEST_P(TCommunityAdministrationTest, TheBuiltInServiceAccountIsRefused)
{
    TICDClientConn* connection = ConnectService();
    ASSERT_NE(connection, nullptr);
    // The first entry is an empty function, the case of no account setting at all. It must lead to
    // a refusal, not to a call of the empty function.
    const std::function<TConfigAdministration::TServiceClientAccount()> accounts[] = {
        nullptr,
        [] { return TConfigAdministration::DefaultServiceClientAccount(); },
        [] { return TConfigAdministration::TServiceClientAccount{"System", ""}; },
    };
    // Counts on across the accounts: three accounts with three passwords each make requests 1 to
    // 9.
    int32_t invoke = 0;
    for (const auto& account : accounts) {
        Admin.ServiceClientAccount = account;
        Calls.clear();
        // The site's own password is tried too. It is refused like the others, because what is
        // wrong here is the configured account and not the password that was sent.
        for (const char* password : {"System", "", kServicePassword})
            EXPECT_EQ(AskService(Registration(++invoke, "System", password, 1)), V{"2:4"}) << invoke;
        EXPECT_TRUE(Calls.empty());
        // A refusal leaves the connection as it was: logged out, not marked as registered and
        // without a companion.
        EXPECT_EQ(connection->LoginState, clfLoggedOut);
        EXPECT_FALSE(connection->ServiceRegistered);
        EXPECT_EQ(connection->PartnerConnection, nullptr);
    }
    // The answer 2:4 looks the same as that for a wrong password. The trace is where an
    // administrator can tell the two apart, so at least one line has to name the default password.
    EXPECT_NE(std::find_if(Traces.begin(), Traces.end(),
                           [](const std::string& line) { return line.find("\"Default Password\"") != std::string::npos; }),
              Traces.end());
}

// Only a wrong name or password counts, and against the service name sent
// (and its address): wrong names never hold the service's own name; wrong
// passwords for it hold its next registration before its password is
// looked at, and the right password is then served (late); that success
// clears the count.
TEST_P(TCommunityAdministrationTest, ServiceRegistrationFailuresHoldOnlyTheNameTheyWereFor)
{
    ASSERT_NE(ConnectService(), nullptr);
    // Ten failures from one client under ten different names, bad0 to bad9. If they were counted
    // for the client alone, the correct request after them would be held.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(AskService(Registration(i, "bad" + std::to_string(i), "System", 0)), V{"2:3"});
    EXPECT_EQ(AskService(Registration(20, "System", kServicePassword, 0)), V{"1"});
    // Five wrong passwords for the service's own name. These answers themselves come back as plain
    // 2:4; the hold applies to the request that follows.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(AskService(Registration(30 + i, "System", "bad", 0)), V{"2:4"});
    // Emptied so that a "Held" line found below can only come from request 40.
    Traces.clear();
    // Sent and read in two steps, with the answer picked by its invoke identifier 40, where
    // AskService would collect whatever has arrived.
    ASSERT_TRUE(service_.Send(Registration(40, "System", kServicePassword, 0)));
    EXPECT_EQ(service_.AnswerTo(40), std::vector<int32_t>{-1});
    EXPECT_NE(std::find_if(Traces.begin(), Traces.end(),
                           [](const std::string& line) { return line.find("\"Held(1000)\"") != std::string::npos; }),
              Traces.end());
    // Accepted again straight after the held request, whose success cleared the count.
    EXPECT_EQ(AskService(Registration(41, "System", kServicePassword, 0)), V{"1"});
    // The default password's refusal is no guess: it counts for nothing.
    Admin.ServiceClientAccount = nullptr;
    // Six refusals, one more than the five that brought on the hold above. Had they been counted,
    // request 60 would be held.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(AskService(Registration(50 + i, "System", "System", 0)), V{"2:4"});
    Traces.clear();
    EXPECT_EQ(AskService(Registration(60, "System", "System", 0)), V{"2:4"});
    // No line with "Held(" whatever its number, so a hold of any other length would fail the test
    // too.
    EXPECT_EQ(std::find_if(Traces.begin(), Traces.end(),
                           [](const std::string& line) { return line.find("Held(") != std::string::npos; }),
              Traces.end());
}

// ---- communities ------------------------------------------------------------------

TEST_P(TCommunityAdministrationTest, CommunityLifecycle)
{
    // Created: the new key in the answer and the notice.
    const V created = Ask(Community(1, "", "Branch staff", 'N'));
    // The key is made by the server and not known beforehand, so it is taken from the answer and
    // used to build the expectations that follow.
    const std::string ref = NewReference(created);
    ASSERT_EQ(ref.size(), 9u);
    // The requester has full access and so also receives the notice of its own change, after the
    // answer. State 1 stands for a new record, 2 for an amended one and 3 for a deleted one.
    EXPECT_EQ(created, (V{"33:" + ref, "233:64/1/" + ref + "/"}));
    EXPECT_EQ(D.StaticRows("select Community_Name, Full_Access, Resource_Group_Unique from Community_Details "
                           "where Community_Unique = '" + ref + "'"),
              V{"Branch staff|N|RES000001"});
    // Kept for the checks further down. An amendment changes this same object, so the pointer
    // stays good until the community is deleted at the end of the test.
    TCommunityDetail* community = Config.CommunityDetailList->FindCommunity(ref);
    ASSERT_NE(community, nullptr);

    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
    };
    // The rows run in order: the second element request finds the first one's element and is
    // announced with state 2 instead of 1. An element has no reference, so its answer carries the
    // community's. The refusals name what was wrong: 119 the community, 13 the type, 14 the item
    // reference, 10 the instance, and 7 a community that may not be deleted.
    const TCase cases[] = {
        {"amend unknown", Community(2, "COM999999", "x", 'N'), {"2:119"}},
        {"amend", Community(3, ref, "Renamed", 'N'), {"33:" + ref, "233:64/2/" + ref + "/"}},
        {"element: empty community", Element(4, "", "USR", 'Y', 'N'), {"2:119"}},
        {"element: empty type", Element(5, ref, "", 'Y', 'N'), {"2:13"}},
        {"element: unknown community", Element(6, "COM999999", "USR", 'Y', 'N'), {"2:119"}},
        {"element added", Element(7, ref, "USR", 'Y', 'N'), {"33:" + ref, "233:65/1/" + ref + "/USR"}},
        {"element amended", Element(8, ref, "USR", 'N', 'Y'), {"33:" + ref, "233:65/2/" + ref + "/USR"}},
        {"item: unknown reference", Item(9, "CIT999999", ref, "QUE", "QUE000001"), {"2:14"}},
        {"item: empty community", Item(10, "", "", "QUE", "QUE000001"), {"2:119"}},
        {"item: empty type", Item(11, "", ref, "", "QUE000001"), {"2:13"}},
        {"item: empty instance", Item(12, "", ref, "QUE", ""), {"2:10"}},
        {"item: unknown community", Item(13, "", "COM999999", "QUE", "QUE000001"), {"2:119"}},
        {"delete: empty", Reference(261, 14, ""), {"2:119"}},
        {"delete: full access", Reference(261, 15, "COM000002"), {"2:7"}},
        {"delete: still has a group", Reference(261, 16, "COM000001"), {"2:7"}},
        {"item delete: empty", Reference(265, 17, ""), {"2:119"}},
        {"item delete: unknown", Reference(265, 18, "CIT999999"), {"2:14"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // Read through the pointer taken before the amendment, so the change was made to the object
    // itself and other holders of it see the new name.
    EXPECT_EQ(community->Community_Name, "Renamed");
    // A single row with the flags of the second request: the amendment changed the row and did not
    // add another.
    EXPECT_EQ(D.StaticRows("select Permission_Create, Permission_Delete from Community_Elements where "
                           "Community_Unique = '" + ref + "'"),
              V{"N|Y"});

    // Items: a new one, a duplicate key ("QUE000001 " pads to the same), an
    // amend onto another item's key (refused), a move to another instance.
    const V first = Ask(Item(20, "", ref, "QUE", "QUE000001"));
    const std::string item1 = NewReference(first);
    EXPECT_EQ(first, (V{"33:" + item1, "233:66/1/" + item1 + "/" + ref}));
    EXPECT_EQ(Ask(Item(21, "", ref, "QUE", "QUE000001 ")), V{"2:12"});
    const std::string item2 = NewReference(Ask(Item(22, "", ref, "que", "QUE000001")));  // case counts
    ASSERT_FALSE(item2.empty());
    // Item 2 is held under "que" and would take over the key of item 1. The refusal keeps one item
    // per community, type and instance.
    EXPECT_EQ(Ask(Item(23, item2, ref, "QUE", "QUE000001")), V{"2:12"});
    // The same item with a new instance and its two flags swapped. It keeps its reference, so the
    // notice has state 2.
    EXPECT_EQ(Ask(Item(24, item1, ref, "QUE", "QUE000002", 'N', 'Y')),
              (V{"33:" + item1, "233:66/2/" + item1 + "/" + ref}));
    auto& items = *Config.CommunityItemList;
    // The old key must find nothing any more. A leftover entry would go on granting QUE000001 and
    // would block a new item for it.
    EXPECT_EQ(items.FindByInstanceKey(CommunityInstanceKey(ref, "QUE", "QUE000001")), nullptr);
    EXPECT_EQ(items.FindByInstanceKey(CommunityInstanceKey(ref, "QUE", "QUE000002")), items.FindCommunityItem(item1));
    // The community has its own list with its own instance keys, and it has to be re-keyed along
    // with the configuration's list. Both must lead to the same object.
    EXPECT_EQ(community->Items.FindByInstanceKey(CommunityInstanceKey(ref, "QUE", "QUE000002")),
              items.FindCommunityItem(item1));
    EXPECT_EQ(D.StaticRows("select Instance_Unique, Permission_Read, Permission_Write from Community_Items where "
                           "Community_Item_Unique = '" + item1 + "'"),
              V{"QUE000002|N|Y"});
    // Item 2 goes before the community does, so the notices of the community's deletion further
    // down name item 1 alone.
    EXPECT_EQ(Ask(Reference(265, 25, item2)), (V{"33:" + item2, "233:66/3/" + item2 + "/" + ref}));
    EXPECT_EQ(items.FindCommunityItem(item2), nullptr);

    // Deleted: answered first, then each element and item, the community last.
    EXPECT_EQ(Ask(Reference(261, 26, ref)), (V{"33:" + ref, "233:65/3/" + ref + "/USR",
                                               "233:66/3/" + item1 + "/" + ref, "233:64/3/" + ref + "/"}));
    // From here on the pointer taken at the start of the test must not be used: the community it
    // named is out of the list.
    EXPECT_EQ(Config.CommunityDetailList->FindCommunity(ref), nullptr);
    EXPECT_EQ(items.FindCommunityItem(item1), nullptr);
    EXPECT_EQ(Config.CommunityElementList->FindElement(CommunityElementKey(ref, "USR")), nullptr);
    // The community's own row and those of its elements and items must all be gone, since a row
    // left behind would belong to no community.
    for (const char* table : {"Community_Details", "Community_Elements", "Community_Items"})
        EXPECT_EQ(D.StaticRows(std::string("select count(*) from ") + table + " where Community_Unique = '" + ref +
                               "'"),
                  V{"0"})
            << table;
    EXPECT_TRUE(RunErrors.empty());
}

// First a user without full access, refused with 2:7 before anything is written; then a user with
// full access whose requests fail on the database with 2:15.
TEST_P(TCommunityAdministrationTest, CommunityRequestsOfALimitedUser)
{
    // 260 to 263 need full access (the receive step); 264 and 265 too.
    As("PRM000001");
    EXPECT_EQ(Ask(Community(1, "", "Mine", 'Y')), V{"2:7"});
    // The item would go into the user's own community and would give it a new right. Being a
    // member of a community is not enough to change what it may see.
    EXPECT_EQ(Ask(Item(2, "", "COM000001", "USR", "AGT000002", 'Y', 'Y')), V{"2:7"});
    EXPECT_EQ(Ask(Reference(265, 3, "CIT000001")), V{"2:7"});
    EXPECT_EQ(D.StaticRows("select count(*) from Community_Items"), V{"0"});
    // Failure on the database: nothing changes in memory.
    As("PRM000002");
    // Both requests below pass the checks on rights and keys and fail when the database is needed.
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Ask(Community(4, "COM000001", "Changed", 'Y')), V{"2:15"});
    EXPECT_EQ(Ask(Reference(265, 5, "CIT000001")), V{"2:15"});
    // Connected again before the checks, so that whatever follows in the fixture has its
    // databases.
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    // The request asked for 'Y'. Memory still says 'N', so a failed write must not leave a
    // community with full access that the database does not know of.
    EXPECT_EQ(Config.CommunityDetailList->FindCommunity("COM000001")->Full_Access, 'N');
    EXPECT_NE(Config.CommunityItemList->FindCommunityItem("CIT000001"), nullptr);
}

// ---- permission groups -------------------------------------------------------------

TEST_P(TCommunityAdministrationTest, PermissionGroupChecksInOrder)
{
    // Group 3 is in the same community as the limited user's group but is not that group. It is
    // needed to tell a change to one's own group, which is refused, from a change to a
    // neighbouring one, which is allowed.
    AddGroup("PRM000003", "COM000001");
    TPermissionGroupItem* own = AddGroupItem("PGI000001", "PRM000001");
    AddInstance(own, "Z");
    TPermissionGroupItem* other = AddGroupItem("PGI000003", "PRM000003");
    AddInstance(other, "EL1");
    TPermissionGroupItem* fullItem = AddGroupItem("PGI000002", "PRM000002");
    AddInstance(fullItem, "X");
    // The limited community may create groups, write its own and group 3.
    GiveElement("COM000001", "PGU", 'Y', 'N');
    // The write right covers the user's own group as well. The rows about its own group must
    // therefore fail with 2:7 and not with 2:118, since the right itself is there.
    GiveItem("CIT000041", "COM000001", "PGU", "PRM000001", 'Y', 'Y');
    GiveItem("CIT000042", "COM000001", "PGU", "PRM000003", 'Y', 'Y');
    struct TCase {
        const char* Name;
        const char* As;
        std::string Record;
        V Answer;
    };
    // The answers fix the order of the checks. Request 11 moves an item from group 2 into group 3:
    // the target may be written, the source may not, so it is refused with 118. Request 13 moves
    // one out of the user's own group and gets 7. Request 5 has the right to create but names
    // another community. Request 19 fails with 85 because an agent still uses the group.
    const TCase cases[] = {
        {"266 unknown group", "PRM000002", Group(1, "PRM999999", "COM000001"), {"2:120"}},
        {"266 empty community", "PRM000002", Group(2, "PRM000003", ""), {"2:119"}},
        {"266 no write on the group", "PRM000001", Group(3, "PRM000002", "COM000001"), {"2:118"}},
        {"266 unknown community", "PRM000001", Group(4, "PRM000003", "COM999999"), {"2:119"}},
        {"266 placed outside its community", "PRM000001", Group(5, "", "COM000002"), {"2:7"}},
        {"266 its own group", "PRM000001", Group(6, "PRM000001", "COM000001"), {"2:7"}},
        {"268 unknown item", "PRM000002", GroupItem(7, "PGI999999", "PRM000001"), {"2:14"}},
        {"268 empty group", "PRM000002", GroupItem(8, "", ""), {"2:120"}},
        {"268 unknown feature", "PRM000002", GroupItem(9, "", "PRM000001", "FEAT.X"), {"2:13"}},
        {"268 no write on the group", "PRM000001", GroupItem(10, "", "PRM000002"), {"2:118"}},
        {"268 moving out of a group it may not write", "PRM000001", GroupItem(11, "PGI000002", "PRM000003"),
         {"2:118"}},
        {"268 its own group", "PRM000001", GroupItem(12, "", "PRM000001"), {"2:7"}},
        {"268 an item out of its own group", "PRM000001", GroupItem(13, "PGI000001", "PRM000003"), {"2:7"}},
        {"270 empty item", "PRM000002", Instance(14, "", "X"), {"2:14"}},
        {"270 empty element", "PRM000002", Instance(15, "PGI000003", ""), {"2:10"}},
        {"270 present (padded)", "PRM000002", Instance(16, "PGI000003", "EL1 "), {"2:104"}},
        {"270 unknown item", "PRM000002", Instance(17, "PGI999999", "X"), {"2:14"}},
        {"270 its own group", "PRM000001", Instance(18, "PGI000001", "X"), {"2:7"}},
        {"267 named by an agent", "PRM000002", Reference(267, 19, "PRM000002"), {"2:85"}},
        {"267 unknown", "PRM000002", Reference(267, 20, "PRM999999"), {"2:120"}},
        {"267 no delete right", "PRM000001", Reference(267, 21, "PRM000003"), {"2:118"}},
        {"269 unknown", "PRM000002", Reference(269, 22, ""), {"2:14"}},
        {"269 its own group", "PRM000001", Reference(269, 23, "PGI000001"), {"2:7"}},
        {"271 empty texts", "PRM000002", InstanceDeletion(24, "PGI000003", ""), {"2:14"}},
        {"271 element too long to be stored", "PRM000002", InstanceDeletion(25, "PGI000003", std::string(41, 'E')),
         {"2:14"}},
        {"271 unknown instance", "PRM000002", InstanceDeletion(26, "PGI000002", "Y"), {"2:14"}},
        {"271 no write on the group", "PRM000001", InstanceDeletion(27, "PGI000002", "X"), {"2:118"}},
        {"271 its own group", "PRM000001", InstanceDeletion(28, "PGI000001", "Z"), {"2:7"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Changes the requester's group directly in memory; the client stays connected, and the
        // next request is checked against the new group.
        As(c.As);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The refused moves must have left both items in their groups, and no refused request may have
    // written an item row.
    EXPECT_EQ(own->Permission_Unique, "PRM000001");
    EXPECT_EQ(fullItem->Permission_Unique, "PRM000002");
    EXPECT_EQ(D.StaticRows("select count(*) from Permission_Group_Items"), V{"0"});

    // A limited user inside its rights: a group of its own community,
    // changes to group 3 and its item.
    ASSERT_EQ(D.Static("insert into Permission_Groups (Permission_Unique, Permission_Group_Name, Community_Unique, "
                       "Super_User) values ('PRM000003','G','COM000001','N')"),
              0);
    // The objects made by AddGroup and AddGroupItem have no rows, but the amendments below work on
    // the database too. The row is added only now because the count above expects an empty table.
    ASSERT_EQ(D.Static("insert into Permission_Group_Items (Permission_Item_Unique, Permission_Unique, Feature_Type, "
                       "Permission_Create, Permission_Delete, Permission_Read, Permission_Write) values "
                       "('PGI000003','PRM000003','FEAT.A','N','N','N','N')"),
              0);
    As("PRM000001");
    const V made = Ask(Group(30, "", "COM000001"));
    const std::string group = NewReference(made);
    EXPECT_EQ(made, V{"33:" + group});  // a group not its own: it hears nothing of it
    // The new group has to be entered in its community's list too, or the community could be
    // deleted while the group still belongs to it.
    EXPECT_NE(Config.CommunityDetailList->FindCommunity("COM000001")->PermissionGroups.FindGroup(group), nullptr);
    EXPECT_EQ(Ask(Group(31, "PRM000003", "COM000001")), V{"33:PRM000003"});
    EXPECT_EQ(Ask(GroupItem(32, "PGI000003", "PRM000003")), V{"33:PGI000003"});
    EXPECT_TRUE(RunErrors.empty());
}

// One group from its creation to its deletion, with an item and instances below it, and then an
// item deleted on its own. The two deletions differ in when the answer is sent.
TEST_P(TCommunityAdministrationTest, PermissionGroupLifecycle)
{
    // Created by a full-access user, an item with two instances, then moved.
    const V made = Ask(Group(1, "", "COM000001"));
    const std::string group = NewReference(made);
    EXPECT_EQ(made, (V{"33:" + group, "233:69/1/" + group + "/"}));
    const V itemMade = Ask(GroupItem(2, "", group));
    const std::string item = NewReference(itemMade);
    EXPECT_EQ(itemMade, (V{"33:" + item, "233:70/1/" + item + "/" + group}));
    // An instance has no reference of its own, so the answer carries the item's and the notice
    // adds the element as second key.
    EXPECT_EQ(Ask(Instance(3, item, "EL1")), (V{"33:" + item, "233:71/1/" + item + "/EL1"}));
    EXPECT_EQ(Ask(Instance(4, item, "EL2")), (V{"33:" + item, "233:71/1/" + item + "/EL2"}));
    EXPECT_EQ(D.StaticRows("select Element from Permission_Group_Instances where Permission_Item_Unique = '" + item +
                           "' order by Element"),
              (V{"EL1", "EL2"}));
    // Moved to another community and back: listed by one community only.
    EXPECT_EQ(Ask(Group(5, group, "COM000002")), (V{"33:" + group, "233:69/2/" + group + "/"}));
    // A group that stayed in the old community's list would keep that community from being deleted
    // and would be listed twice.
    EXPECT_EQ(Config.CommunityDetailList->FindCommunity("COM000001")->PermissionGroups.FindGroup(group), nullptr);
    EXPECT_NE(Config.CommunityDetailList->FindCommunity("COM000002")->PermissionGroups.FindGroup(group), nullptr);
    // An instance removed on its own; one of an item no longer loaded needs no right.
    EXPECT_EQ(Ask(InstanceDeletion(6, item, "EL2")), (V{"33:" + item, "233:71/3/" + item + "/EL2"}));
    // Entered in the configuration's list alone, with no item behind it and so no group whose
    // rights could be checked. The limited user may remove it, and gets the answer without a
    // notice.
    auto orphan = std::make_unique<TPermissionGroupInstance>();
    orphan->Permission_Item_Unique = "PGI000077";
    orphan->Element = "LOST";
    Config.PermissionGroupInstanceList->AddInstance(std::move(orphan));
    As("PRM000001");
    EXPECT_EQ(Ask(InstanceDeletion(7, "PGI000077", "LOST")), V{"33:PGI000077"});
    // Back to full access, since the deletion of the group is checked against the requester's
    // rights and its notices are expected here.
    As("PRM000002");

    // Deleted: answered first, then each instance, each item after its
    // instances, the group last; rows gone in one transaction.
    EXPECT_EQ(Ask(Reference(267, 8, group)), (V{"33:" + group, "233:71/3/" + item + "/EL1",
                                                "233:70/3/" + item + "/" + group, "233:69/3/" + group + "/"}));
    EXPECT_EQ(Config.PermissionGroupList->FindGroup(group), nullptr);
    EXPECT_EQ(Config.PermissionGroupItemList->FindGroupItem(item), nullptr);
    // EL2 and the orphan were removed one by one and EL1 went with the group, so nothing may be
    // left in the configuration's list.
    EXPECT_EQ(Config.PermissionGroupInstanceList->Count(), 0);
    EXPECT_EQ(Config.CommunityDetailList->FindCommunity("COM000002")->PermissionGroups.FindGroup(group), nullptr);
    EXPECT_EQ(D.StaticRows("select count(*) from Permission_Groups where Permission_Unique = '" + group + "'"),
              V{"0"});
    EXPECT_EQ(D.StaticRows("select count(*) from Permission_Group_Instances"), V{"0"});

    // An item deleted with its instances: instances announced first, the
    // answer after the memory is cleared.
    AddGroup("PRM000005", "COM000001");
    // Group 5 is in memory only, which is enough for this item to be created and stored.
    const std::string item2 = NewReference(Ask(GroupItem(9, "", "PRM000005")));
    Ask(Instance(10, item2, "A"));
    EXPECT_EQ(Ask(Reference(269, 11, item2)),
              (V{"233:71/3/" + item2 + "/A", "33:" + item2, "233:70/3/" + item2 + "/PRM000005"}));
    // The group holds plain pointers to its items, so the deleted item has to leave this list as
    // well as the one that owns it.
    EXPECT_EQ(Config.PermissionGroupList->FindGroup("PRM000005")->Items.Count(), 0);
    EXPECT_EQ(D.StaticRows("select count(*) from Permission_Group_Items"), V{"0"});
    EXPECT_TRUE(RunErrors.empty());
}

// ---- the contact change notice ----------------------------------------------------------

TEST_P(TCommunityAdministrationTest, ContactNotice)
{
    // Golden bytes: head, then the keys; a key cut to 255 bytes never
    // splits a character.
    TRecordChange change;
    // Each byte of the identifier is different, so a wrong byte order would show in the result.
    change.InvokeIdentifier = 0x01020304;
    change.EventType = 15;
    change.EventInstigator = 1;
    change.EventDataState = 2;
    change.EventUniqueRef = "CNU1";
    change.EventSecondaryUniqueRef = "";
    change.EventTernaryUniqueRef = "C";
    // Read in order: E9 00 is 233, the record type, low byte first; 04 03 02 01 is the identifier;
    // 0F 00 is event type 15, followed by instigator 1 and state 2; then three keys, each behind
    // its length. The literal is split after "\x04" and "\x01" because the C that follows is a hex
    // digit and would be read as part of the escape. The length 24 is given because the text
    // contains zero bytes.
    EXPECT_EQ(EncodeRecordChange(change), std::string("\xE9\x00\x02\x00\x04\x03\x02\x01\x0F\x00\x01\x00\x02\x00\x00\x00"
                                                      "\x04" "CNU1" "\x00" "\x01" "C",
                                                      24));
    // 254 letters and a character of two bytes make 256. A plain cut at 255 would keep the first
    // half of that character, so the cut has to fall back to 254.
    change.EventUniqueRef = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes, the last character two
    const auto cut = DecodeRecordChange(EncodeRecordChange(change));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->EventUniqueRef, std::string(254, 'a'));

    Agent("AGT000001")->Permission_Unique = "PRM000001";
    TTestClient limited, serviceClient, bare;
    ASSERT_NE(Connect(limited, "AGT000001"), nullptr);
    // Of client type 10 and logged in, as a registered service client is. The companion is linked
    // by hand below, so this test does without record 627.
    TICDClientConn* service = Connect(serviceClient, nullptr, clfLoggedIn, 10);
    ASSERT_NE(Connect(bare, nullptr), nullptr);  // logged on without agent record
    TICDClientConn companion(nullptr);
    companion.ClientType = 9;
    service->PartnerConnection = &companion;

    // The limited client's community is in readers and not in others, which decides the second and
    // third notice for it.
    const std::vector<std::string> readers{"COM000001"};
    const std::vector<std::string> others{"COM000003"};
    // The last two arguments say whether the contact is in a directory group and which communities
    // may read it. CNU1 is in none, so the limited client hears of it without any list.
    Admin.ICDEnumerateRecordChangeContactDetails("CNU1", "", "CNU1", 14, 1, 2, false, nullptr);
    Admin.ICDEnumerateRecordChangeContactDetails("CNU2", "", "CNU2", 14, 1, 3, true, &readers);
    Admin.ICDEnumerateRecordChangeContactDetails("CNU3", "", "CNU3", 14, 1, 1, true, &others);
    EXPECT_EQ(Received(limited), (V{"233:14/2/CNU1/", "233:14/3/CNU2/"}));
    EXPECT_EQ(Received(Client), (V{"233:14/2/CNU1/", "233:14/3/CNU2/", "233:14/1/CNU3/"}));
    // The service client gets the same three as the client with full access, even CNU3, whose list
    // names neither of their communities.
    EXPECT_EQ(Received(serviceClient), (V{"233:14/2/CNU1/", "233:14/3/CNU2/", "233:14/1/CNU3/"}));
    EXPECT_EQ(Received(bare), V{});
    // The companion is a local and ends before the service client does, so the link is removed
    // while both still exist.
    service->PartnerConnection = nullptr;

    // Nobody listed: the identifier is taken all the same.
    const int32_t before = Fixture.Server.NextInvokeId();
    TICDClientConnList empty;
    // A second administration on the same server and configuration but with an empty client list.
    // It draws its identifiers from the same counter.
    TConfigAdministration lonely{Fixture.Server, Config, [this] { return D.Db.get(); }, empty};
    lonely.ICDEnumerateRecordChangeContactDetails("CNU4", "", "CNU4", 14, 1, 3, false, nullptr);
    EXPECT_EQ(Fixture.Server.NextInvokeId(), before + 2);
}

// ---- removal of a directory group's contacts -------------------------------------------

TEST_P(TCommunityAdministrationTest, DeleteDirGroupHandsEachNumberRow)
{
    V removed;
    // Notes the contacts handed over in place of deleting them, so the test can count the calls.
    Admin.Seams.ICDDeleteContactNumber = [&](const std::string& contact) { removed.push_back(contact); };
    for (int i = 1; i <= 11; ++i) {
        // Pads to six digits: 1 gives CNU000001 and 11 gives CNU000011.
        const std::string contact = "CNU" + std::string(i < 10 ? "00000" : "0000") + std::to_string(i);
        ASSERT_EQ(D.Static("insert into Directory_Group_Numbers (Directory_Group_Number_Ref, "
                           "Directory_Group_Unique_Ref, Contact_Unique_Ref, BLF) values ('DGN" +
                           std::to_string(100 + i) + "','DG''1','" + contact + "','N')"),
                  0);
    }
    Admin.DirGroups().ICDDeleteDirGroup("DG'1");  // a quote in the key stays a value
    ASSERT_EQ(removed.size(), 11u);
    // Eleven calls and eleven different contacts: together the two checks show that each contact
    // was handed over once.
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()).size(), 11u);
    removed.clear();
    Traces.clear();
    Admin.DirGroups().ICDDeleteDirGroup("DGP999999");  // no numbers: the first trace only
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(Traces, V{"\"ICDDeleteDirGroup\",\"DGU:DGP999999\""});
}

// ---- announcements from another thread while groups and communities go --------------------

TEST_P(TCommunityAdministrationTest, AnnouncingWhileDeleting)
{
    Agent("AGT000001")->Permission_Unique = "PRM000001";
    TTestClient limited;
    // The limited client makes the other thread go through the community's and the group's lists
    // for each notice, the same lists that the requests below change.
    ASSERT_NE(Connect(limited, "AGT000001"), nullptr);
    std::atomic<bool> stop{false};
    // The thread uses stop and Admin by reference, so it has to be joined before the test body
    // ends.
    std::thread announcer([&] {
        while (!stop.load()) {
            Admin.BroadcastRecordChange("QUE000001", "", 3, 1, 2);
            Admin.BroadcastRecordChange("PRM000001", "", ICDCTE_PERMISSIONGROUP, 1, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A round uses ten identifiers, 100 to 109 in the first and 140 to 149 in the last, so no two
    // requests share one.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Notices from the other thread can arrive between the answers, so this test picks out the
        // confirmation and does not compare the whole list.
        const std::string community = NewReference(Ask(Community(100 + round * 10, "", "C", 'N')));
        ASSERT_FALSE(community.empty());
        Ask(Element(101 + round * 10, community, "PGU", 'Y', 'Y'));
        Ask(Item(102 + round * 10, "", community, "QUE", "QUE000001"));
        const std::string group = NewReference(Ask(Group(103 + round * 10, "", community)));
        const std::string item = NewReference(Ask(GroupItem(104 + round * 10, "", group)));
        Ask(Instance(105 + round * 10, item, "E"));
        // The limited user's group moves into the new community and back.
        EXPECT_EQ(NewReference(Ask(Group(106 + round * 10, "PRM000001", community))), "PRM000001");
        // Moves the group back before the community is deleted; a community that still has a group
        // is refused with 2:7. The group made in this round is deleted first for the same reason.
        EXPECT_EQ(NewReference(Ask(Group(107 + round * 10, "PRM000001", "COM000001"))), "PRM000001");
        EXPECT_EQ(NewReference(Ask(Reference(267, 108 + round * 10, group))), group);
        EXPECT_EQ(NewReference(Ask(Reference(261, 109 + round * 10, community))), community);
    }
    stop = true;
    // Only after the join is it certain that no notice is under way, so the run errors can be read
    // without the other thread adding to them.
    announcer.join();
    EXPECT_TRUE(RunErrors.empty());
}

// An exception inside a community or permission handler (here: the
// databases' look-up raising) is traced with the step it reached ("DC:"),
// and the error file's record takes the handler's name as code and that
// step as sub-code; the guard then answers the failure 0 once.
TEST_P(TCommunityAdministrationTest, AnExceptionNamesTheStepItReached)
{
    // Limited and without a group, so its deletion passes the checks and gets as far as the
    // database. With full access or a group it would be refused before that.
    auto spare = std::make_unique<TCommunityDetail>();
    spare->Community_Unique = "COM000077";
    spare->Full_Access = 'N';
    Config.CommunityDetailList->AddCommunity(std::move(spare));
    // No agent is given this group, so its deletion is not refused with 2:85 and reaches the
    // database as well.
    AddGroup("PRM000077", "COM000002");
    TPermissionGroupItem* item = AddGroupItem("PGI000077", "PRM000002");
    AddInstance(item, "E2");
    GiveItem("CIT000077", "COM000001", "QUE", "QUE000077", 'Y', 'N');
    struct TCase {
        const char* Tag;
        std::string Record;
        int32_t Step;
    };
    // The step depends on what is first wanted from the database. Request 61 has no reference and
    // stops at 11000, while request 62 amends a known community and stops at 11400. Elements and
    // instances have no reference to be made, so new ones stop at 11400 too. The deletions stop at
    // 10600.
    const TCase table[] = {
        {"AmendCommunityDetail", Community(61, "", "New", 'N'), 11000},              // the new key
        {"AmendCommunityDetail", Community(62, "COM000001", "Renamed", 'N'), 11400},  // the write
        {"DeleteCommunityDetail", Reference(261, 63, "COM000077"), 10600},
        {"AmendCommunityElement", Element(64, "COM000001", "SKL", 'Y', 'N'), 11400},
        {"AmendCommunityItem", Item(65, "", "COM000001", "QUE", "QUE000078"), 11000},
        {"DeleteCommunityItem", Reference(265, 66, "CIT000077"), 10600},
        {"AmendPermissionGroup", Group(67, "", "COM000002"), 11000},
        {"DeletePermissionGroup", Reference(267, 68, "PRM000077"), 10600},
        {"AmendPermissionGroupItem", GroupItem(69, "", "PRM000002"), 11000},
        {"DeletePermissionGroupItem", Reference(269, 70, "PGI000077"), 10600},
        {"AmendPermissionGroupInstance", Instance(71, "PGI000077", "E1"), 11400},
        {"DeletePermissionGroupInstance", InstanceDeletion(72, "PGI000077", "E2"), 10600},
    };
    const std::string information = "host,127.0.0.1," + std::to_string(Requester->Port);
    // Set after the preparations and cleared after the loop, so the exceptions strike the requests
    // of the table alone.
    DatabasesThrow = true;
    for (const TCase& c : table) {
        SCOPED_TRACE(c.Tag);
        Traces.clear();
        RunErrors.clear();
        // The answer is a single 2:0 and no notice, since nothing was changed.
        EXPECT_EQ(Ask(c.Record), V{"2:0"});
        const std::string step = std::to_string(c.Step);
        const std::string line = "\"" + std::string(c.Tag) + "\",\"Exception\",\"databases gone\",\"DC:" + step + "\"";
        // The trace may hold other lines of the same request, so the expected one is searched for,
        // while the run errors below must be exactly one.
        EXPECT_NE(std::find(Traces.begin(), Traces.end(), line), Traces.end()) << line;
        EXPECT_EQ(RunErrors, V{std::string(c.Tag) + "/" + step + "/databases gone/" + information});
    }
    DatabasesThrow = false;
}

}  // namespace server::testing
