// System device requests (51, 52) over loopback against the router's device
// list and pools, on SQLite (tests/) and PostgreSQL (postgres/tests/).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/tests/AdminMessages.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing {

using namespace server::testsupport;

// Sends encoded requests 51 and 52 from a loopback client to a real TConfigAdministration and
// compares the outcome in four places: the answer records, the rows of the static database, the
// in-memory records with their links, and the live router's pools. SetUp wires server, dispatcher
// and administration together and logs one client on; the tests then talk through Send, which
// shortens the answers to strings. Device monitoring, voice port and shutdown calls are replaced
// by recorders that fill Calls. The parameter is the database kind, so the same cases run on
// whichever engine instantiates the suite.
class TSystemDeviceAdministrationTest : public ::testing::TestWithParam<TDbKind> {
protected:
    using V = std::vector<std::string>;

    // The order of the steps matters. AddResources dereferences community COM000001, so the
    // permission groups come first; the handlers are installed before the server starts to listen;
    // and the client is connected, linked and marked as logged on before a test sends its first
    // request.
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        F.Initialize();
        if (!F.Details.CfgDetails) F.Details.CfgDetails = std::make_unique<TICDCfgDetails>();
        AddDirectoryPermissionGroups(F.Details);
        AddResources();
        Agent.Agent_Unique_Ref = "AGT000001";
        Agent.Permission_Unique = "PRM000002";  // full access
        D.Db->StaticDetails = &F.Details;
        ASSERT_TRUE(D.OpenJournal());

        Fixture.Server.Configuration = &F.Details;
        // Connections takes ownership of the new object and the server gets the raw pointer
        // through out, so the connection lives as long as the list holds it.
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->HostName = "host";
            connection->Connected = true;
            out = Connections.Add(std::move(connection));
        };
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        Admin.Router = F.Env.get();
        Admin.OnTrace = [this](const std::string& line) {
            std::scoped_lock guard(lock_);
            Traces.push_back(line);
        };
        // The seams run on the server's read thread.
        const auto call = [this](const std::string& text) {
            std::scoped_lock guard(lock_);
            Calls.push_back(text);
        };
        // The text carries number and class, as in "monitor:5001/2", so one comparison of Calls
        // checks the device, the class it was monitored with and the order relative to the port
        // calls.
        Admin.Seams.RuntimeMonitorDevice = [call](TDeviceQueueItem* d, uint8_t deviceClass) {
            call("monitor:" + d->Number() + "/" + std::to_string(deviceClass));
        };
        Admin.Seams.AssignVoicePort = [call](TDeviceQueueItem* d) { call("assign:" + d->Number()); };
        Admin.Seams.UnassignVoicePort = [call](TDeviceQueueItem* d) { call("unassign:" + d->Number()); };
        Admin.Seams.RequestShutdownPass = [call] { call("shutdown"); };
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        ASSERT_TRUE(Client.Connect(Fixture.Port()));
        // The list is filled from the server's connect event, so it is counted under its own lock
        // and not read directly.
        auto count = [this] {
            Connections.Lock();
            const int n = Connections.Count();
            Connections.Unlock();
            return n;
        };
        // The client has sent nothing yet: its object is made when asked for.
        ASSERT_TRUE(WaitFor([&] {
            Fixture.Server.MakeIdleClients();
            return count() != 0;
        }));
        // The next step takes entry 0 as this client's connection, which holds only while there is
        // exactly one.
        ASSERT_EQ(count(), 1);
        Connection = Connections.Items(0);
        // What is sent before the server has linked the node is dropped.
        ASSERT_TRUE(WaitLinked(Fixture.Server, Connection));
        // State and agent are set directly instead of going through a logon request. The
        // connection points at the Agent member, so changing Agent.Permission_Unique later changes
        // the rights of the next request.
        TServerFixture::SetState(Connection, clfLoggedIn);
        Connection->Agent = &Agent;
    }

    // Resource groups RSG000001 and RSG000003; access groups AGR000001 and
    // AGR000002; the limited community (PRM000001) may create "RES" records
    // and write RSG000001 only.
    void AddResources()
    {
        for (const char* ref : {"RSG000001", "RSG000003"}) {
            auto group = std::make_unique<TResourceGroup>();
            group->Resource_Group_Unique = ref;
            group->SetAccessLinkIdentity();
            F.Details.ResourceGroupList->AddOrReplaceObject(ref, std::move(group));
        }
        for (const char* ref : {"AGR000001", "AGR000002"}) {
            auto group = std::make_unique<TResourceAccessGroup>();
            group->Access_Group_Unique = ref;
            group->Access_Group_Flow_Type = "L";
            F.Details.ResourceAccessGroupList->AddOrReplaceObject(ref, std::move(group));
        }
        // The community's list gets the raw pointer first, then the details list takes ownership.
        // Reversed, element would already be null when the community asks for its address.
        auto element = std::make_unique<TCommunityElement>();
        element->Community_Unique = "COM000001";
        element->Element_Type = "RES";
        element->Permission_Create = 'Y';
        F.Details.CommunityDetailList->FindCommunity("COM000001")->Elements.AddElement(element.get());
        F.Details.CommunityElementList->AddElement(std::move(element));
        auto right = std::make_unique<TCommunityItem>();
        right->Community_Item_Unique = "CIT000011";
        right->Community_Unique = "COM000001";
        right->Element_Type = "RES";
        right->Instance_Unique = "RSG000001";
        // Read and write are granted on this one instance and no delete right is set, which is
        // what the limited client's refused deletion relies on.
        right->Permission_Read = 'Y';
        right->Permission_Write = 'Y';
        F.Details.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(right.get());
        F.Details.CommunityItemList->AddCommunityItem(std::move(right));
    }
    // Takes effect at once for the connected client, because the connection refers to this same
    // Agent object. Devices a test needs outside the limited rights must be created before this
    // call.
    void Limited() { Agent.Permission_Unique = "PRM000001"; }

    // Shortens a record to what the tests compare. An error (type 2) shows the code at offset 8,
    // such as "2:118"; a change notice (233) shows event type, state and three references, such as
    // "233:12/2/<ref>/GWY/RSG000003"; another record is reduced to its type, so the plain
    // confirmation reads "1".
    static std::string Brief(const std::string& m)
    {
        const uint16_t type = common::GetUInt16(m, 0);
        if (type == 2) return "2:" + std::to_string(common::GetUInt16(m, 8));
        if (type == 233) {
            const auto change = DecodeRecordChange(m);
            if (!change) return "233:<malformed>";
            return "233:" + std::to_string(change->EventType) + "/" + std::to_string(change->EventDataState) + "/" +
                   change->EventUniqueRef + "/" + change->EventSecondaryUniqueRef + "/" + change->EventTernaryUniqueRef;
        }
        return std::to_string(type);
    }
    // Returns the answers in the order they arrived, so comparing the vector also checks the order
    // of notice and confirmation. Transport failures come back as a marker text, which makes the
    // comparison fail with a readable value instead of an empty list.
    V Send(const std::string& r)
    {
        if (!Client.Send(r)) return {"<not sent>"};
        const auto messages = Client.Drain();
        if (!messages) return {"<no answer>"};
        V out;
        for (const std::string& m : *messages) out.push_back(Brief(m));
        return out;
    }
    // The counter is shared by the requests of the whole test program and starts at 301, so two
    // requests do not carry the same invoke identifier. The call is qualified because this member
    // hides the free function of the same name.
    static std::string Header(uint16_t type, size_t size)
    {
        static int32_t invoke = 300;
        return server::testing::Header(type, ++invoke, size);
    }
    static void Put(std::string& r, size_t at, const std::string& text) { PutText(r, at, text); }

    // The defaults describe a gateway with number 5001 and no groups; a test names just the fields
    // it cares about. An empty Ref asks for a new device, a filled one for an amendment.
    struct TDevice {
        std::string Ref = "", Identifier = "5001";
        int32_t Type = 1;
        std::string Group = "", Access = "", Sync = "sync-1", Partition = "part-1";
    };
    // Builds request 51 as a 160-byte record with its fields at fixed offsets. A reference at 8
    // has ten bytes before the identifier at 18, enough for nine characters such as "RSG000001"
    // and a zero. The type is a 32-bit number here, while the database and the notices use its
    // text code.
    static std::string Amend(const TDevice& d)
    {
        std::string r = Header(51, 160);
        Put(r, 8, d.Ref);
        Put(r, 18, d.Identifier);
        common::PutUInt32(r, 60, static_cast<uint32_t>(d.Type));
        Put(r, 64, d.Group);
        Put(r, 74, d.Access);
        Put(r, 84, d.Sync);
        Put(r, 121, d.Partition);
        return r;
    }
    // Request 52 carries nothing but the device reference at offset 8, in a record of 20 bytes.
    static std::string Delete(const std::string& ref)
    {
        std::string r = Header(52, 20);
        Put(r, 8, ref);
        return r;
    }
    // The reference of the device a creation announced.
    static std::string Added(const V& answer)
    {
        // The prefix "233:12/1/" is nine characters long, so the reference starts at index 9 and
        // ends before the next slash: "233:12/1/DEV000001/GWY/RSG000001" gives "DEV000001". A
        // refusal gives an empty string, which is why callers check for a size of nine.
        if (answer.empty() || answer[0].rfind("233:12/1/", 0) != 0) return "";
        return answer[0].substr(9, answer[0].find('/', 9) - 9);
    }

    // "<pool>:<number>" of the group's pools (nullptr: all resources).
    V Pools(const char* group)
    {
        // Requests change the pools through the live router, so they are read under the routing
        // lock. The tests must not hold that lock themselves when they call this.
        std::scoped_lock guard(F.Thread().RoutingLock());
        V out;
        TResourcePool* pools = group ? F.Env->Queues().FindGroupPool(group) : &F.Env->ResourcePool();
        // An unknown group, or one without pools so far, gives the same empty result as a group
        // whose pools are empty.
        if (pools == nullptr) return out;
        // Walks the pool kinds in enumeration order and the devices by position, so a device in
        // two pools shows up twice, once under each pool name.
        for (int kind = 0; kind < TResourcePool::PoolCount; ++kind) {
            TDeviceDistributionList& pool = pools->Pool(static_cast<TResourcePool::TPoolKind>(kind));
            for (int32_t i = 0; i < pool.Count(); ++i)
                out.push_back(std::string(TResourcePool::PoolName(static_cast<TResourcePool::TPoolKind>(kind))) + ":" +
                              pool.Item(i)->Number());
        }
        return out;
    }
    V Rows(const std::string& sql) { return D.StaticRows(sql); }
    // Yields a single row holding the count as text, so an empty table compares equal to V{"0"}
    // and not to an empty list.
    V DeviceRows() { return Rows("select count(*) from Main_Device_Group_List"); }

    TServerDatabases D{GetParam()};
    TRoutingFixture F;
    TICDAgentDetails Agent;
    TICDClientConnList Connections;
    // Declared after Agent and Connections and before Dispatcher and Admin. Members are destroyed
    // in reverse order, so the objects that hold references to the server go first, and the
    // connection list outlives the server that refers to its entries.
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // The database is passed as a function and not as a pointer, so it is looked up when a request
    // needs it.
    TConfigAdministration Admin{Fixture.Server, F.Details, [this] { return D.Db.get(); }, Connections};
    TTestClient Client;
    TICDClientConn* Connection = nullptr;
    // Guards Traces and Calls, which are appended to from the server's read thread.
    std::mutex lock_;
    V Traces, Calls;
};

// Each row breaks one rule for a new device and expects one error code and no other record.
// Afterwards the table, the device list and the recorded calls must still be empty, and a valid
// request must still succeed.
TEST_P(TSystemDeviceAdministrationTest, NewDeviceChecksInOrderWriteNothing)
{
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        F.Device("6001")->DeviceClass = dcAgent;    // an agent's extension
        F.Device("6002")->DeviceClass = dcGateway;  // a system device already
        F.DeviceInGroup("6003", "");                // linked to a device record
    }
    // With this setting the identifier may hold digits, "*" and "#" only: "50A1" is refused with
    // 10, while "50*1#" at the end is accepted.
    F.Details.CfgDetails->DeviceConfiguration = 1;  // device numbers
    struct TCase {
        const char* Name;
        TDevice Device;
        const char* Permission;
        std::string Expected;
    };
    // The first row is wrong twice, in right and in type, and must answer 118, which fixes the
    // order of those two checks. Types 0 and 9 sit just outside the valid range 1 to 8. The last
    // two rows tell the groups apart: 92 for the resource group, 93 for the access group.
    const TCase cases[] = {
        // A group without any right hears 118 before any field is looked at.
        {"no create right", {.Type = 99}, "PRM000009", "2:118"},
        {"type 0", {.Type = 0}, "PRM000002", "2:13"},
        {"type 9", {.Type = 9}, "PRM000002", "2:13"},
        {"no identifier", {.Identifier = ""}, "PRM000002", "2:10"},
        {"agent extension", {.Identifier = "6001"}, "PRM000002", "2:56"},
        {"system device", {.Identifier = "6002"}, "PRM000002", "2:55"},
        {"linked device", {.Identifier = "6003"}, "PRM000002", "2:55"},
        {"letter with device numbers", {.Identifier = "50A1"}, "PRM000002", "2:10"},
        {"unknown resource group", {.Group = "RSG999999"}, "PRM000002", "2:92"},
        {"unknown access group", {.Access = "AGR999999"}, "PRM000002", "2:93"},
    };
    for (const TCase& c : cases) {
        Agent.Permission_Unique = c.Permission;
        EXPECT_EQ(Send(Amend(c.Device)), V{c.Expected}) << c.Name;
    }
    // The creation at the end needs full access, whatever permission group the last row of the
    // table used.
    Agent.Permission_Unique = "PRM000002";
    EXPECT_EQ(DeviceRows(), V{"0"});
    EXPECT_EQ(F.Details.DeviceList->Count(), 0);
    EXPECT_TRUE(Calls.empty());
    // Digits with "*" and "#" are a device number.
    EXPECT_EQ(Added(Send(Amend({.Identifier = "50*1#"}))).size(), 9u);
}

// Creates one device of each type from 1 to 8 and follows it through the answer, the stored row,
// the record, its group links, the live device, the pools and the recorded calls.
TEST_P(TSystemDeviceAdministrationTest, NewDevicesByTypeSetClassKindsPoolsAndMonitoring)
{
    // Needed for the "assign" calls expected of types 1 and 5; the last part of the test switches
    // it off and expects the monitoring call alone.
    F.Details.CfgDetails->GatewayVoiceEnable = true;
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        F.Device("5003")->DeviceKinds = dtVoice;  // known to the router, no role: taken over
    }
    // One device type with its request number, its text code and what the live device must look
    // like afterwards. Calls is compared in order, so a port has to be assigned before monitoring
    // starts.
    struct TCase {
        int32_t Type;
        const char* Code;
        const char* Number;
        uint8_t Class;
        uint8_t Kinds;
        const char* Pool;
        V Calls;
    };
    // Device 5003 already had dtVoice, and its expected kinds are dtVoice | 64: taking it over
    // adds a bit and keeps the one that was there. Types 3 and 7 are not monitored at all, while
    // type 8 is monitored although its class is dcUnknown, hence "monitor:5008/0".
    const TCase cases[] = {
        {1, "GWY", "5001", dcGateway, dtGateway, "Gateway", {"assign:5001", "monitor:5001/2"}},
        {2, "TRK", "5002", dcTrunk, 0, "Trunk", {"monitor:5002/4"}},
        {3, "UNK", "5003", dcUnknown, dtVoice | 64, "Unknown", {}},
        {4, "PREQ", "5004", dcQueuing, 0, "PreGateway", {"monitor:5004/5"}},
        {5, "SRVCE", "5005", dcGateway, dtService | dtPark, "Service", {"assign:5005", "monitor:5005/2"}},
        {6, "PARK", "5006", dcGateway, dtPark, "Park", {"monitor:5006/2"}},
        {7, "VMAIL", "5007", dcUnknown, dtVoiceMail, "VoiceMail", {}},
        {8, "USER", "5008", dcUnknown, dtUser, "Unknown", {"monitor:5008/0"}},
    };
    for (const TCase& c : cases) {
        // Drops what the previous type recorded, so the comparison below covers one device.
        Calls.clear();
        const V answer = Send(Amend({.Identifier = c.Number, .Type = c.Type, .Group = "RSG000001", .Access = "AGR000001"}));
        const std::string ref = Added(answer);
        ASSERT_EQ(ref.size(), 9u) << c.Code << " " << (answer.empty() ? "" : answer[0]);
        // The notice comes before the plain confirmation.
        EXPECT_EQ(answer, (V{"233:12/1/" + ref + "/" + c.Code + "/RSG000001", "1"})) << c.Code;
        // The row must hold the text code and not the request's number, so type 1 reads
        // "5001|GWY|RSG000001|AGR000001|sync-1|part-1".
        EXPECT_EQ(Rows("select Device_Name, Device_Type, Resource_Group_Unique, Access_Group_Unique, Sync_ID, "
                       "Partition_ID from Main_Device_Group_List where Device_Unique_Ref = '" + ref + "'"),
                  (V{std::string(c.Number) + "|" + c.Code + "|RSG000001|AGR000001|sync-1|part-1"}))
            << c.Code;
        TICDDeviceDetails* record = F.Details.DeviceList->FindDevice(ref);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Description, std::string(c.Code) + ":" + c.Number);
        EXPECT_EQ(record->ResourceGroup, F.Details.ResourceGroupList->FindObject("RSG000001"));
        EXPECT_EQ(record->AccessGroup, F.Details.ResourceAccessGroupList->FindObject("AGR000001"));
        // The links run both ways. The record points at its two groups, and each group lists the
        // record under the device reference; a later amendment or deletion has to undo both sides.
        EXPECT_EQ(record->AccessGroup->ResourceGroups.FindObject(ref), record);
        EXPECT_EQ(record->ResourceGroup->Members.FindObject(ref), record);
        TDeviceQueueItem* live = F.Env->DeviceList().FindDevice(c.Number);
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->DeviceDetails, record);
        EXPECT_EQ(live->DeviceClass, c.Class) << c.Code;
        EXPECT_EQ(live->DeviceKinds, c.Kinds) << c.Code;
        EXPECT_EQ(Calls, c.Calls) << c.Code;
        const std::string pool = std::string(c.Pool) + ":" + c.Number;
        // The cast is needed because the element type of the list cannot be deduced from a string
        // and a bare nullptr. The null stands for the pools over all resources, so the device must
        // be found there as well as in its group.
        for (const char* group : {"RSG000001", static_cast<const char*>(nullptr)}) {
            const V pools = Pools(group);
            // Searched for and not compared as a whole, because the pools fill up over the loop:
            // when 5008 is checked, the Unknown pool already holds 5003.
            EXPECT_NE(std::find(pools.begin(), pools.end(), pool), pools.end()) << c.Code;
        }
    }
    // Without "Gateway Voice Enable" a gateway gets no port.
    F.Details.CfgDetails->GatewayVoiceEnable = false;
    Calls.clear();
    EXPECT_EQ(Added(Send(Amend({.Identifier = "5011", .Type = 1}))).size(), 9u);
    EXPECT_EQ(Calls, V{"monitor:5011/2"});
}

// An amendment may change groups and the synchronisation identifier but neither type nor number.
// The test then moves the device between resource groups and access groups and checks that the
// pools and the groups' lists follow.
TEST_P(TSystemDeviceAdministrationTest, AmendKeepsTypeAndNumberAndMovesPools)
{
    const std::string ref = Added(Send(Amend({.Identifier = "5001", .Type = 1, .Group = "RSG000001"})));
    ASSERT_EQ(ref.size(), 9u);
    // Three refusals for one device: a changed type gives 13, a changed number 55 and an unknown
    // reference 14. The exact pool and row comparisons further down would show it if one of them
    // had left something behind.
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 6, .Group = "RSG000001"})), V{"2:13"});
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5009", .Type = 1, .Group = "RSG000001"})), V{"2:55"});
    EXPECT_EQ(Send(Amend({.Ref = "DEV999999", .Identifier = "5001", .Type = 1, .Group = "RSG000001"})), V{"2:14"});

    // Moved to RSG000003: out of RSG000001's gateway pool, into RSG000003's.
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1, .Group = "RSG000003", .Sync = "sync-2"})),
              (V{"1", "233:12/2/" + ref + "/GWY/RSG000003"}));
    EXPECT_EQ(Pools("RSG000001"), V{});
    EXPECT_EQ(Pools("RSG000003"), V{"Gateway:5001"});
    // Amendments change the record in place, so this pointer stays valid and is compared again for
    // the rest of the test.
    TICDDeviceDetails* record = F.Details.DeviceList->FindDevice(ref);
    EXPECT_EQ(record->ResourceGroup, F.Details.ResourceGroupList->FindObject("RSG000003"));
    EXPECT_EQ(F.Details.ResourceGroupList->FindObject("RSG000001")->Members.Count(), 0);
    EXPECT_EQ(record->Sync_ID.str(), "sync-2");
    // A single row comes back, so the amendment updated the stored device and did not insert a
    // second one.
    EXPECT_EQ(Rows("select Resource_Group_Unique, Sync_ID from Main_Device_Group_List"), V{"RSG000003|sync-2"});

    // The access groups' lists of users follow the device.
    TResourceAccessGroup* first = F.Details.ResourceAccessGroupList->FindObject("AGR000001");
    TResourceAccessGroup* second = F.Details.ResourceAccessGroupList->FindObject("AGR000002");
    // The steps are set, replace and clear. With "AGR000002" the first group must have dropped the
    // device when the second lists it; with an empty reference neither may list it.
    for (const char* access : {"AGR000001", "AGR000002", ""}) {
        SCOPED_TRACE(access);
        // An amendment sends its confirmation before the notice, the reverse of a creation, so the
        // "1" is at index 0.
        EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1, .Group = "RSG000003", .Access = access}))[0],
                  "1");
        EXPECT_EQ(first->ResourceGroups.FindObject(ref), std::string(access) == "AGR000001" ? record : nullptr);
        EXPECT_EQ(second->ResourceGroups.FindObject(ref), std::string(access) == "AGR000002" ? record : nullptr);
    }

    // A device also allocated to its old group stays in that group's pool.
    auto allocation = std::make_unique<TResourceGroupAllocation>();
    allocation->Resource_Group_Unique = "RSG000003";
    allocation->Device_Unique_Ref = ref;
    allocation->Device = record;
    TResourceGroup* three = F.Details.ResourceGroupList->FindObject("RSG000003");
    allocation->ResourceGroup = three;
    // The record keeps a plain pointer and the group owns the allocation, so the pointer has to be
    // taken before the move in the next line.
    record->Allocations.AddOrReplaceObject("RSG000003", allocation.get());
    three->Allocations.AddOrReplaceObject(ref, std::move(allocation));
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1, .Group = "RSG000001"}))[0], "1");
    // The device's own group is now RSG000001, yet it must be in the gateway pools of both groups:
    // in one as a member, in the other through the allocation.
    EXPECT_EQ(Pools("RSG000003"), V{"Gateway:5001"});
    EXPECT_EQ(Pools("RSG000001"), V{"Gateway:5001"});

    // An amendment without a group has no instance to check a write right
    // on: refused, also for a full-access client.
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1})), V{"2:118"});
    EXPECT_EQ(record->ResourceGroup, F.Details.ResourceGroupList->FindObject("RSG000001"));
}

// Creation, amendment and deletion must each answer 15 when the database refuses the write, and
// leave records, pools, links and recorded calls as they were. This holds only if the handlers
// write to the database before they touch memory or the router.
TEST_P(TSystemDeviceAdministrationTest, RefusedWriteChangesNeitherMemoryNorRouter)
{
    const std::string ref = Added(Send(Amend({.Identifier = "5001", .Type = 1, .Group = "RSG000001"})));
    ASSERT_EQ(ref.size(), 9u);
    // Without its table each write of a device fails, while the record loaded in memory and the
    // live device are still there to be compared.
    ASSERT_EQ(D.Static("drop table Main_Device_Group_List"), 0);
    Calls.clear();
    EXPECT_EQ(Send(Amend({.Identifier = "5002", .Type = 6, .Group = "RSG000001"})), V{"2:15"});
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1, .Group = "RSG000003"})), V{"2:15"});
    EXPECT_EQ(Send(Delete(ref)), V{"2:15"});
    EXPECT_EQ(F.Details.DeviceList->Count(), 1);
    // The refused creation must not have made the number known to the router either.
    EXPECT_EQ(F.Env->DeviceList().FindDevice("5002"), nullptr);
    EXPECT_EQ(F.Details.DeviceList->FindDevice(ref)->Resource_Group_Unique.str(), "RSG000001");
    EXPECT_EQ(Pools("RSG000001"), V{"Gateway:5001"});
    EXPECT_EQ(Pools("RSG000003"), V{});
    EXPECT_EQ(F.Env->DeviceList().FindDevice("5001")->DeviceDetails, F.Details.DeviceList->FindDevice(ref));
    EXPECT_TRUE(Calls.empty());
}

// Moving a device needs the write right on the group it is stored under as well as on the group
// the request names. Otherwise a client could pull a device out of a group it may not write.
TEST_P(TSystemDeviceAdministrationTest, LimitedClientNeedsWriteOnTheStoredGroupToo)
{
    // Both devices are created while the client still has full access, since the limited one has
    // no right on RSG000003.
    const std::string ref = Added(Send(Amend({.Identifier = "5001", .Type = 1, .Group = "RSG000003"})));
    const std::string mine = Added(Send(Amend({.Identifier = "5002", .Type = 1, .Group = "RSG000001"})));
    ASSERT_EQ(ref.size(), 9u);
    Limited();
    // RSG000001 may be written, the stored RSG000003 not: the device stays.
    EXPECT_EQ(Send(Amend({.Ref = ref, .Identifier = "5001", .Type = 1, .Group = "RSG000001"})), V{"2:118"});
    EXPECT_EQ(F.Details.DeviceList->FindDevice(ref)->Resource_Group_Unique.str(), "RSG000003");
    EXPECT_EQ(Pools("RSG000003"), V{"Gateway:5001"});
    // Its own group's device it may amend; the new devices it may create.
    EXPECT_EQ(Send(Amend({.Ref = mine, .Identifier = "5002", .Type = 1, .Group = "RSG000001", .Sync = "s"}))[0], "1");
    // A creation puts its notice first and the confirmation last, hence back() here and index 0
    // for the amendment above.
    EXPECT_EQ(Send(Amend({.Identifier = "5003", .Type = 6, .Group = "RSG000001"})).back(), "1");
    // No delete right.
    EXPECT_EQ(Send(Delete(mine)), V{"2:118"});
}

// Gives one gateway two allocations, an access link, an access group and a place in the voice
// pool, then deletes it and checks that rows, records, links, pools and port are gone. Deletion is
// refused for an unknown reference, for a device in use by an agent and for one the router does
// not link to the record.
TEST_P(TSystemDeviceAdministrationTest, DeleteTakesAllocationsLinksPoolsAndPort)
{
    F.Details.CfgDetails->GatewayVoiceEnable = true;
    const std::string ref = Added(Send(Amend({.Identifier = "5001", .Type = 1, .Group = "RSG000001", .Access = "AGR000001"})));
    ASSERT_EQ(ref.size(), 9u);
    TICDDeviceDetails* record = F.Details.DeviceList->FindDevice(ref);
    // The live device belongs to the router and outlasts the record, so it can still be read after
    // the deletion. The record pointer is not dereferenced from then on.
    TDeviceQueueItem* live = F.Env->DeviceList().FindDevice("5001");
    // Allocated to RSG000003 and to its own group; linked from AGR000002; it
    // holds a voice port.
    for (const char* g : {"RSG000003", "RSG000001"}) {
        TResourceGroup* group = F.Details.ResourceGroupList->FindObject(g);
        auto allocation = std::make_unique<TResourceGroupAllocation>();
        allocation->Resource_Group_Unique = g;
        allocation->Device_Unique_Ref = ref;
        allocation->Device = record;
        allocation->ResourceGroup = group;
        // Creating the allocation by hand also means putting the device into the group's gateway
        // pool; otherwise the empty pool expected for RSG000003 at the end would prove nothing.
        allocation->DistributionList = &F.Env->Queues().GroupPool(group)->Pool(TResourcePool::Gateway);
        allocation->DistributionList->AddDevice(live);
        record->Allocations.AddOrReplaceObject(g, allocation.get());
        group->Allocations.AddOrReplaceObject(ref, std::move(allocation));
        // Model and table are filled separately, because deletion has to clear both and each is
        // checked on its own.
        ASSERT_EQ(D.Static("insert into Resource_Group_Allocations (Device_Unique_Ref, Resource_Group_Unique) values ('" +
                           ref + "', '" + g + "')"),
                  0);
    }
    TResourceAccessGroup* access = F.Details.ResourceAccessGroupList->FindObject("AGR000002");
    auto link = std::make_unique<TResourceAccessInternal>();
    link->Access_Group_Unique = "AGR000002";
    link->Link_Type = "DEV";
    link->Link_Unique_Ref = ref;
    link->AccessGroup = access;
    link->LinkedRecord = record;
    // As with the allocations, the plain pointer goes to the record before the access group takes
    // ownership of the link.
    record->AccessLinks.AddOrReplaceObject("AGR000002", link.get());
    access->Links.AddOrReplaceObject(ref, std::move(link));
    ASSERT_EQ(D.Static("insert into Resource_Access_Internal (Access_Group_Unique, Link_Type, Link_Unique_Ref) values "
                       "('AGR000002', 'DEV', '" + ref + "')"),
              0);
    // Membership of the voice pool is how the device holds a port here, and it is the reason an
    // "unassign" call is expected.
    F.Env->ResourcePool().Pool(TResourcePool::Voice).AddDevice(live);

    EXPECT_EQ(Send(Delete("DEV999999")), V{"2:14"});
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        live->DeviceClass = dcAgent;
    }
    EXPECT_EQ(Send(Delete(ref)), V{"2:56"});  // in use as an extension: everything stays
    EXPECT_EQ(DeviceRows(), V{"1"});
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        // Puts back the class that the creation gave the device, so the next deletion is no longer
        // refused as an extension.
        live->DeviceClass = dcGateway;
    }
    // Creating the gateway recorded its own assign and monitor calls; they would otherwise precede
    // the ones compared below.
    Calls.clear();
    const V answer = Send(Delete(ref));
    // Dependent records are announced before the device: allocations (32), then the access link
    // (33), then the device (12), each with state 3, and the confirmation last. RSG000001 comes
    // first although RSG000003 was allocated first.
    EXPECT_EQ(answer, (V{"233:32/3/RSG000001/" + ref + "/", "233:32/3/RSG000003/" + ref + "/",
                         "233:33/3/AGR000002/" + ref + "/", "233:12/3/" + ref + "/GWY/RSG000001", "1"}));
    EXPECT_EQ(Calls, (V{"unassign:5001", "shutdown"}));
    EXPECT_EQ(DeviceRows(), V{"0"});
    EXPECT_EQ(Rows("select count(*) from Resource_Group_Allocations"), V{"0"});
    EXPECT_EQ(Rows("select count(*) from Resource_Access_Internal"), V{"0"});
    EXPECT_EQ(F.Details.DeviceList->FindDevice(ref), nullptr);
    EXPECT_EQ(F.Details.ResourceGroupList->FindObject("RSG000003")->Allocations.Count(), 0);
    EXPECT_EQ(F.Details.ResourceGroupList->FindObject("RSG000001")->Members.Count(), 0);
    EXPECT_EQ(access->Links.Count(), 0);
    // AGR000001 is the group named in the device's own field, unlike AGR000002, which was tied to
    // it by a separate link. The two are kept in different lists and both have to be emptied.
    EXPECT_EQ(F.Details.ResourceAccessGroupList->FindObject("AGR000001")->ResourceGroups.Count(), 0);
    // The router keeps the device itself but resets its role: no class, no record and no kinds, so
    // the number is no longer marked as a system device.
    EXPECT_EQ(live->DeviceClass, dcUnknown);
    EXPECT_EQ(live->DeviceDetails, nullptr);
    EXPECT_EQ(live->DeviceKinds, 0);
    EXPECT_EQ(Pools("RSG000001"), V{});
    EXPECT_EQ(Pools("RSG000003"), V{});
    EXPECT_EQ(Pools(nullptr), V{});
    // A device the router does not link to this record cannot be deleted.
    const std::string other = Added(Send(Amend({.Identifier = "5002", .Type = 6, .Group = "RSG000001"})));
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        // Cuts the link from the live device to its record while the record still exists, the
        // state that answers 55 below.
        F.Env->DeviceList().FindDevice("5002")->DeviceDetails = nullptr;
    }
    EXPECT_EQ(Send(Delete(other)), V{"2:55"});
}

}  // namespace server::testing
