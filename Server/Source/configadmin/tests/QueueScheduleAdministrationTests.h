// Business hours, queue emergency and queue message requests over loopback
// against live router queues, on SQLite (tests/) and PostgreSQL
// (postgres/tests/).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/tests/AdminMessages.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TRuntimeTimerEventList.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing {

using namespace server::testsupport;

// Each test talks to a real server over a loopback connection. Send puts a record on the wire,
// Fixture hands the decoded request to Dispatcher, the handlers that Admin installed there change
// the database, the configuration in F.Details and the live queues in F.Env, and the answers come
// back as short strings. Tests therefore check those three places as well as the answer. The
// parameter is the kind of database, so each test runs once for each kind it is instantiated with.
class TQueueScheduleAdministrationTest : public ::testing::TestWithParam<TDbKind> {
protected:
    using V = std::vector<std::string>;

    // Builds from the inside out: databases, live queues, their records, the rights, then the
    // server and at last the client, because a request can be handled only when all the rest is in
    // place. A fatal assertion in SetUp makes gtest skip the test body, so the tests may rely on
    // Connection being set.
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        F.Initialize();
        // One live queue of each type, so a test picks the type it needs by reference: 1 ICD, 2
        // console, 3 script, 4 hunt, 5 service, 6 agent. The tests name these references directly,
        // so changing the table changes what they prove.
        const std::pair<const char*, TQueueType> queues[] = {{"QUE000001", qtICD},     {"QUE000002", qtConsole},
                                                             {"QUE000003", qtScript},  {"QUE000004", qtHunt},
                                                             {"QUE000005", qtService}, {"QUE000006", qtAgent}};
        {
            // Queues are created and named under the routing lock. The block ends before the next
            // loop because Live takes the same lock itself.
            std::scoped_lock guard(F.Thread().RoutingLock());
            for (const auto& [ref, type] : queues) F.Env->QueueList().GetQueue(ref, type)->QueueName = ref;
        }
        for (const auto& [ref, type] : queues) AddRecord(ref, Live(ref));
        AddRecord("QUE000009", nullptr);  // configured, not activated
        // These casts are unchecked and rest on the types in the table above. A changed type there
        // would make them undefined behaviour, not a failed test.
        Icd = static_cast<TICDQueue*>(Live("QUE000001"));
        Console = static_cast<TConsoleQueue*>(Live("QUE000002"));
        Script = static_cast<TScriptQueue*>(Live("QUE000003"));
        AddDirectoryPermissionGroups(F.Details);
        // The limited community may read queue 1 and write queue 2.
        for (auto [item, queue, write] : {std::tuple{"CIT000001", "QUE000001", 'N'}, {"CIT000002", "QUE000002", 'Y'}}) {
            // The community's own list gets the raw pointer first, then CommunityItemList takes
            // ownership. In the opposite order the unique_ptr would already be empty when get() is
            // called.
            auto right = std::make_unique<TCommunityItem>();
            right->Community_Item_Unique = item;
            right->Community_Unique = "COM000001";
            right->Element_Type = "QUE";
            right->Instance_Unique = queue;
            right->Permission_Read = 'Y';
            right->Permission_Write = write;
            F.Details.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(right.get());
            F.Details.CommunityItemList->AddCommunityItem(std::move(right));
        }
        // Tests start under PRM000002, which has the rights the successful requests need.
        // PRM000001 stands for the limited community and is used for the refusals with 118; the
        // emergency test also uses PRM000003, which may not even read the queue.
        Agent.Agent_Unique_Ref = "AGT000001";
        Agent.Permission_Unique = "PRM000002";
        D.Db->StaticDetails = &F.Details;
        ASSERT_TRUE(D.OpenJournal());

        Fixture.Server.Configuration = &F.Details;
        // Runs when the server makes its object for a connection. The list Connections takes
        // ownership and the server gets the plain pointer through out, so the entry must stay in
        // the list as long as the server uses the connection.
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->HostName = "host";
            connection->Connected = true;
            out = Connections.Add(std::move(connection));
        };
        // Hands the request on with its invoke id unchanged. Which handler runs is decided by what
        // Admin.Install registers in Dispatcher further down.
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        // Router, event list and hooks are set before Fixture.Start, so no request can meet a
        // half-wired administration object.
        Admin.Router = F.Env.get();
        Admin.RuntimeEvents = &Events;
        Admin.OnTrace = [this](const std::string& line) {
            // The append is made under lock_, which the tests also take when they search or copy
            // the trace lines.
            std::scoped_lock guard(lock_);
            Traces.push_back(line);
        };
        // Joins code, sub-code and description with slashes and drops the fourth argument, so a
        // test can compare one string, for example "1103/1/databases gone".
        Admin.OnRunError = [this](const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string&) { RunErrors.push_back(code + "/" + subCode + "/" + description); };
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        ASSERT_TRUE(Client.Connect(Fixture.Port()));
        // Counts under the list's own lock, since the connect event may add the entry at the same
        // time.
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
        // Exactly one connection must exist, otherwise Items(0) might not be the one Client
        // opened.
        ASSERT_EQ(count(), 1);
        Connection = Connections.Items(0);
        // What is sent before the server has linked the node is dropped.
        ASSERT_TRUE(WaitLinked(Fixture.Server, Connection));
        // The login is set by hand instead of being sent as a request. The connection points at
        // the member Agent, so a test changes the rights of its next request just by assigning
        // Agent.Permission_Unique.
        TServerFixture::SetState(Connection, clfLoggedIn);
        Connection->Agent = &Agent;
    }

    // The lock covers the look-up alone. The pointer is used after the lock is released, which
    // holds here because the tests never remove a queue from the router.
    TBaseQueue* Live(const char* ref)
    {
        std::scoped_lock guard(F.Thread().RoutingLock());
        return F.Env->QueueList().FindQueue(ref);
    }
    // Files a configuration record and ties it to its live queue. A null live gives a queue that
    // is configured but not activated, as QUE000009 is.
    void AddRecord(const char* ref, TBaseQueue* live)
    {
        auto record = std::make_unique<TICDQueueDetails>();
        record->Queue_Unique_Ref = ref;
        // The type text is the same for all the records, whatever the live queue is. Where the
        // tests see a hunt or service queue refused, the difference lies in the live queue and not
        // in this field.
        record->Queue_Type = "ACDQ";
        record->RoutingQueue = live;
        F.Details.QueueList->AddQueue(std::move(record));
    }
    // The record is borrowed from QueueList, which owns it.
    TICDQueueDetails* Record(const char* ref) { return F.Details.QueueList->FindQueue(ref); }

    // Sends one request and returns its answers in order. In these tests "2:14" is a failure with
    // code 14, "33:" is a confirmation followed by a reference, and "233:" is a change notice such
    // as "233:32/1/RSG000001/DEV000001", where the second number is 1 for an add, 2 for an
    // amendment and 3 for a delete. The emergency switch confirms with a plain "1".
    V Send(const std::string& r)
    {
        // A transport failure becomes a text that no expectation uses. The comparison then fails
        // with a readable message, and callers that look at element 0 still find one.
        if (!Client.Send(r)) return {"<not sent>"};
        const auto messages = Client.Drain();
        if (!messages) return {"<no answer>"};
        V out;
        for (const std::string& m : *messages) out.push_back(Brief(m));
        return out;
    }
    static std::string Header(uint16_t type, size_t size)
    {
        // The counter lives as long as the process, so requests get rising invoke ids across tests
        // too: the first one carries 101.
        static int32_t invoke = 100;
        // The qualification is needed because this member hides the free function of the same
        // name.
        return server::testing::Header(type, ++invoke, size);
    }
    static void Put(std::string& r, size_t at, const std::string& text) { PutText(r, at, text); }
    // Copies the bytes in the machine's own order. memcpy is used because a position inside a
    // string need not be aligned for a double.
    static void PutDouble(std::string& r, size_t at, double value) { std::memcpy(r.data() + at, &value, sizeof value); }

    // Record 140 / 141 fields.
    struct TBreak {
        // The defaults form a valid new break: with Header and Item both blank the request adds
        // one. A test changes just the fields it is about.
        std::string Queue = "QUE000001", Header, Item, Reason = "RSN000001";
        int32_t Day = 2;
        std::string Desc = "Tuesday";
        // Times are fractions of a day, so 12.0 / 24 is 0.5, or noon. Date counts whole days and
        // matters when Day is 0.
        double Date = 0, From = 12.0 / 24, To = 13.0 / 24;
        int32_t DestinationType = 3;
        std::string Destination = "QUE000002";
    };
    static std::string AmendBreak(const TBreak& b)
    {
        // The body starts at offset 8. Four references of ten bytes each fill 8 to 47, the day
        // follows at 48, the description has the twelve bytes from 52 to 63, and the three doubles
        // start at 64. Moving one field shifts the rest, and the server would then read other
        // values.
        std::string r = Header(140, 136);
        Put(r, 8, b.Queue);
        Put(r, 18, b.Header);
        Put(r, 28, b.Item);
        Put(r, 38, b.Reason);
        // The cast keeps the bit pattern, so a day of -1 travels as 0xFFFFFFFF and can be read
        // back as -1. The refusal test depends on that.
        common::PutUInt32(r, 48, static_cast<uint32_t>(b.Day));
        Put(r, 52, b.Desc);
        PutDouble(r, 64, b.Date);
        PutDouble(r, 72, b.From);
        PutDouble(r, 80, b.To);
        common::PutUInt32(r, 88, static_cast<uint32_t>(b.DestinationType));
        Put(r, 92, b.Destination);
        return r;
    }
    // A header reference removes the header with its items; an item alone, with the header blank,
    // removes that item. Both blank is refused with 0.
    static std::string DeleteBreak(const std::string& header, const std::string& item)
    {
        std::string r = Header(141, 28);
        Put(r, 8, header);
        Put(r, 18, item);
        return r;
    }
    // The switch is a raw byte and not a bool, because the tests also send 2 to show that the byte
    // is kept as sent.
    static std::string Emergency(const std::string& queue, uint8_t on)
    {
        std::string r = Header(606, 20);
        Put(r, 8, queue);
        r[18] = static_cast<char>(on);
        return r;
    }
    // The add (608) and the delete (609) share this layout. A delete is matched on queue, message,
    // kind and interval, so a test must repeat the values of the add.
    static std::string Message(uint16_t type, const std::string& queue, const std::string& message, int32_t kind,
                               int32_t interval, const std::string& description = "Please wait")
    {
        std::string r = Header(type, 88);
        Put(r, 8, queue);
        Put(r, 18, message);
        common::PutUInt32(r, 28, static_cast<uint32_t>(kind));
        Put(r, 32, description);
        // As with the day, the cast lets a negative interval such as -5 through with its bits
        // unchanged.
        common::PutUInt32(r, 84, static_cast<uint32_t>(interval));
        return r;
    }

    // The day and date lists of a live queue: "d<day>:<start-hour>-<end-hour>>QUE..." entries.
    V Breaks(TOutOfHoursObject& object)
    {
        // The lists belong to the live queue, so they are read under the routing lock. A caller
        // must not already hold it.
        std::scoped_lock guard(F.Thread().RoutingLock());
        V out;
        // Rounds to the nearest hour. A product like 17.0 / 24 * 24 could come out just below 17,
        // and plain truncation would then print 16.
        const auto hour = [](double t) { return std::to_string(static_cast<int>(t * 24 + 0.5)); };
        for (size_t day = 0; day < TOutOfHoursObject::kDays; ++day)
            for (const auto& e : object.DayBreaks(day))
                out.push_back("d" + std::to_string(day) + ":" + hour(e->StartTime) + "-" + hour(e->EndTime) +
                              (e->Destination.Queue ? ">" + e->Destination.Queue->QueueRef : std::string()));
        // Dated breaks follow the weekly ones and print no destination. The cast drops the part of
        // a day, so a date of 46100.75 would read D46100.
        for (const auto& e : object.DateBreaks())
            out.push_back("D" + std::to_string(static_cast<int>(e->BreakDate)) + ":" + hour(e->StartTime) + "-" +
                          hour(e->EndTime));
        return out;
    }
    // Returns one string for each row, with the columns joined by "|", as in "Sales|AGR000001". A
    // query over several rows needs an "order by" if the order is compared.
    V Rows(const std::string& sql) { return D.StaticRows(sql); }

    // Resource groups RSG000000 (default), RSG000001 and RSG000003 (its own
    // device DEV000004); access groups AGR000000 (default) and AGR000001;
    // devices DEV000001 "5001" VMAIL, DEV000002 "5002" UNK (both monitored),
    // DEV000003 "5003" GWY (not monitored). The limited community may delete
    // but not create "RES" records, and write RSG000001 and AGR000001.
    void AddResources()
    {
        // Tests that need resources call this first; SetUp does not, so the other tests run
        // without groups and devices.
        for (const char* ref : {"RSG000000", "RSG000001", "RSG000003"}) {
            auto group = std::make_unique<TResourceGroup>();
            group->Resource_Group_Unique = ref;
            group->SetAccessLinkIdentity();
            F.Details.ResourceGroupList->AddOrReplaceObject(ref, std::move(group));
        }
        // The default is set after the loop because it has to be found in the list first. The
        // tests expect the default group to be refused for deletion with 85.
        F.Details.ResourceGroupList->SetDefaultGroup(F.Details.ResourceGroupList->FindObject("RSG000000"));
        for (const char* ref : {"AGR000000", "AGR000001"}) {
            auto group = std::make_unique<TResourceAccessGroup>();
            group->Access_Group_Unique = ref;
            group->Access_Group_Flow_Type = "L";
            F.Details.ResourceAccessGroupList->AddOrReplaceObject(ref, std::move(group));
        }
        F.Details.ResourceAccessGroupList->SetDefaultGroup(F.Details.ResourceAccessGroupList->FindObject("AGR000000"));
        for (auto [ref, name, type] : {std::tuple{"DEV000001", "5001", "VMAIL"}, {"DEV000002", "5002", "UNK"},
                                       {"DEV000003", "5003", "GWY"}, {"DEV000004", "5004", "GWY"}}) {
            auto device = std::make_unique<TICDDeviceDetails>();
            device->Device_Unique_Ref = ref;
            device->Device_Name = name;
            device->Device_Type = type;
            device->SetAccessLinkIdentity();
            F.Details.DeviceList->AddDevice(std::move(device));
        }
        // The device and its own group are tied in three ways: the reference text, the pointer to
        // the group, and the entry in the group's Members. Members gets a plain pointer, as
        // DeviceList owns the device.
        TResourceGroup* own = F.Details.ResourceGroupList->FindObject("RSG000003");
        TICDDeviceDetails* member = F.Details.DeviceList->FindDevice("DEV000004");
        member->Resource_Group_Unique = "RSG000003";
        member->ResourceGroup = own;
        own->Members.AddOrReplaceObject("DEV000004", member);
        {
            std::scoped_lock guard(F.Thread().RoutingLock());
            // Makes the live devices. 5003 is left out on purpose: with a record but no live
            // device, it is the one that is "not monitored".
            for (const char* number : {"5001", "5002", "5004"}) F.Device(number);
        }
        // Sets the delete right alone for the element type "RES". Creating is not granted, which
        // is why adds under PRM000001 are refused with 118.
        auto element = std::make_unique<TCommunityElement>();
        element->Community_Unique = "COM000001";
        element->Element_Type = "RES";
        element->Permission_Delete = 'Y';
        // As with the items in SetUp, the raw pointer is filed before ownership moves to the list.
        F.Details.CommunityDetailList->FindCommunity("COM000001")->Elements.AddElement(element.get());
        F.Details.CommunityElementList->AddElement(std::move(element));
        // These rights name single records, so the limited community may write RSG000001 and
        // AGR000001 but not, for example, AGR000000.
        for (auto [item, ref] : {std::pair{"CIT000011", "RSG000001"}, {"CIT000012", "AGR000001"}}) {
            auto right = std::make_unique<TCommunityItem>();
            right->Community_Item_Unique = item;
            right->Community_Unique = "COM000001";
            right->Element_Type = "RES";
            right->Instance_Unique = ref;
            right->Permission_Read = 'Y';
            right->Permission_Write = 'Y';
            F.Details.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(right.get());
            F.Details.CommunityItemList->AddCommunityItem(std::move(right));
        }
    }
    // Serves the add or amendment (160) and the delete (161). A blank reference asks for a new
    // group; the delete tests leave description and access group blank.
    static std::string ResourceGroup(uint16_t type, const std::string& ref, const std::string& description,
                                     const std::string& access)
    {
        std::string r = Header(type, 80);
        Put(r, 8, ref);
        Put(r, 18, description);
        Put(r, 69, access);
        return r;
    }
    // Two references of ten bytes after the eight-byte start make the 28 bytes of the default
    // size. Allocations, branch queues and the branch and department deletes use it as it is;
    // AccessLink asks for more room.
    static std::string Pair(uint16_t type, const std::string& first, const std::string& second, size_t size = 28)
    {
        std::string r = Header(type, size);
        Put(r, 8, first);
        Put(r, 18, second);
        return r;
    }
    static std::string AccessGroup(uint16_t type, const std::string& ref, const std::string& description,
                                   const std::string& flow)
    {
        std::string r = Header(type, 72);
        Put(r, 8, ref);
        Put(r, 18, description);
        // The flow field runs from 69 to 71, so a value of two letters fits. That lets a test send
        // "LU" and see it refused instead of cut short on the way.
        Put(r, 69, flow);
        return r;
    }
    // A pair made four bytes longer; the kind of link, "DEV" or "RES", goes into those last four
    // bytes.
    static std::string AccessLink(uint16_t type, const std::string& group, const std::string& link,
                                  const std::string& kind)
    {
        std::string r = Pair(type, group, link, 32);
        Put(r, 28, kind);
        return r;
    }
    static std::string Region(uint16_t type, const std::string& ref, const std::string& name,
                              const std::string& voicemail)
    {
        // The amendment (178) carries name and voicemail in 100 bytes, while the other types get
        // the short form with a reference alone, and name and voicemail are ignored. The exception
        // test also uses the short form for 181 and 183.
        std::string r = Header(type, type == 178 ? 100 : 28);
        Put(r, 8, ref);
        if (type == 178) {
            Put(r, 18, name);
            Put(r, 59, voicemail);
        }
        return r;
    }
    static std::string Branch(const std::string& ref, const std::string& region, const std::string& name,
                              const std::string& code)
    {
        std::string r = Header(180, 76);
        Put(r, 8, ref);
        Put(r, 18, region);
        Put(r, 28, name);
        // The code has seven bytes, from 69 to 75. A code of five characters such as "LDSX1" thus
        // reaches the server whole, and the cut to four is the server's doing.
        Put(r, 69, code);
        return r;
    }
    // URL reference and notes are fixed texts, so one expected row can cover them. The priority
    // sits at 336, behind the long notes field that starts at 79.
    static std::string Department(const std::string& ref, const std::string& branch, const std::string& name,
                                  int32_t priority = 3)
    {
        std::string r = Header(182, 340);
        Put(r, 8, ref);
        Put(r, 18, branch);
        Put(r, 28, name);
        Put(r, 69, "URL000001");
        Put(r, 79, "Second floor");
        common::PutUInt32(r, 336, static_cast<uint32_t>(priority));
        return r;
    }
    // The new reference an add was confirmed with.
    static std::string Added(const V& answer) { return answer.empty() || answer[0].size() < 3 ? "" : answer[0].substr(3); }

    // Which pools of the group's resources hold which devices.
    V Pools(const char* group)
    {
        // The pools are used by routing, so they are read under its lock.
        std::scoped_lock guard(F.Thread().RoutingLock());
        V out;
        TResourcePool* pools = F.Env->Queues().FindGroupPool(group);
        // A group without pools gives an empty list, just like a group whose pools hold nothing. A
        // test that has to tell the two apart must look the pool up itself.
        if (pools == nullptr) return out;
        // Walks the kinds in the order of their numbers, so the result is sorted by kind and not
        // by when a device was allocated.
        for (int kind = 0; kind < TResourcePool::PoolCount; ++kind) {
            TDeviceDistributionList& pool = pools->Pool(static_cast<TResourcePool::TPoolKind>(kind));
            for (int32_t i = 0; i < pool.Count(); ++i)
                out.push_back(std::string(TResourcePool::PoolName(static_cast<TResourcePool::TPoolKind>(kind))) + ":" +
                              pool.Item(i)->Number());
        }
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse, so the order matters.
    // Dispatcher and Admin take references to Fixture.Server, and Admin also to F.Details and
    // Connections, so those must stand above them. Client goes first at the end, before the server
    // it talks to.
    TServerDatabases D{GetParam()};
    TRoutingFixture F;
    // The three typed pointers are borrowed from the router's queue list and filled in by SetUp.
    TICDQueue* Icd = nullptr;
    TConsoleQueue* Console = nullptr;
    TScriptQueue* Script = nullptr;
    // Declared above Connections, so it outlives the connection that points at it.
    TICDAgentDetails Agent;
    TRuntimeTimerEventList Events;
    TICDClientConnList Connections;
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // Set: every look-up of the databases raises (a handler's exception path).
    std::atomic<bool> DatabasesThrow{false};
    // The administration object gets a function instead of a pointer, so the flag is looked at
    // again on each look-up. A test can thus make the databases fail in the middle of a running
    // server.
    TConfigAdministration Admin{Fixture.Server, F.Details,
                                [this] {
                                    if (DatabasesThrow) throw std::runtime_error("databases gone");
                                    return D.Db.get();
                                },
                                Connections};
    TTestClient Client;
    // Borrowed from Connections, which owns it.
    TICDClientConn* Connection = nullptr;
    std::mutex lock_;
    V Traces, RunErrors;
};

// --- business hours ------------------------------------------------------------

TEST_P(TQueueScheduleAdministrationTest, BusinessHoursRefusalsChangeNothing)
{
    // Starts from the valid default break and lets the case spoil one field, or two for the time
    // spans. A refusal can then be put down to that change.
    const auto with = [](auto change) {
        TQueueScheduleAdministrationTest::TBreak b;
        change(b);
        return AmendBreak(b);
    };
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        V Answer;
    };
    // Only the time of day counts for a span. In "same time of day" the start is 3 + 9/24 = 3.375
    // and the end 0.375; without the whole days both are 0.375, so the span is empty and gets the
    // same 67 as 17:00 to 09:00. The last row sends the unspoiled break, so its 118 comes from the
    // missing write right alone.
    const TCase cases[] = {
        {"unknown item", with([](TBreak& b) { b.Item = "BHI999999"; }), "PRM000002", {"2:14"}},
        {"unknown header", with([](TBreak& b) { b.Header = "BHR999999"; }), "PRM000002", {"2:65"}},
        {"day type 7", with([](TBreak& b) { b.Day = 7; }), "PRM000002", {"2:66"}},
        {"day type -1", with([](TBreak& b) { b.Day = -1; }), "PRM000002", {"2:66"}},
        {"17:00 to 09:00", with([](TBreak& b) { b.From = 17.0 / 24, b.To = 9.0 / 24; }), "PRM000002", {"2:67"}},
        {"same time of day", with([](TBreak& b) { b.From = 3 + 9.0 / 24, b.To = 9.0 / 24; }), "PRM000002", {"2:67"}},
        {"destination type 5", with([](TBreak& b) { b.DestinationType = 5; }), "PRM000002", {"2:17"}},
        {"destination type 0", with([](TBreak& b) { b.DestinationType = 0; }), "PRM000002", {"2:17"}},
        {"blank queue", with([](TBreak& b) { b.Queue = ""; }), "PRM000002", {"2:20"}},
        {"unknown queue", with([](TBreak& b) { b.Queue = "QUE999999"; }), "PRM000002", {"2:20"}},
        {"not activated", with([](TBreak& b) { b.Queue = "QUE000009"; }), "PRM000002", {"2:20"}},
        {"hunt queue", with([](TBreak& b) { b.Queue = "QUE000004"; }), "PRM000002", {"2:20"}},
        {"agent queue", with([](TBreak& b) { b.Queue = "QUE000006"; }), "PRM000002", {"2:20"}},
        {"read right only", with([](TBreak&) {}), "PRM000001", {"2:118"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent.Permission_Unique = c.Group;
        EXPECT_EQ(Send(c.Record), c.Answer);
    }
    // Looks for traces of the refused requests in the table, the configuration and the live queue.
    // As the checks come after the loop, they cover all the cases together.
    EXPECT_EQ(Rows("select BH_Unique_Ref from Out_Of_Hours"), V{});
    EXPECT_EQ(F.Details.BreakHoursList->Count(), 0);
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{});
    EXPECT_EQ(Events.Count(), 0);  // refused before the evaluation was touched
    // The last case left the limited rights in place. Without this line the deletes below would
    // run under PRM000001.
    Agent.Permission_Unique = "PRM000002";
    EXPECT_EQ(Send(DeleteBreak("", "")), V{"2:0"});
    EXPECT_EQ(Send(DeleteBreak("BHR999999", "")), V{"2:14"});
    EXPECT_EQ(Send(DeleteBreak("", "BHI999999")), V{"2:14"});
}

// Takes one break through its whole life and compares table, configuration and live queue on the
// way. The steps build on each other: b keeps its changes from one request to the next, so a step
// that is moved or dropped changes what the later ones send.
TEST_P(TQueueScheduleAdministrationTest, BusinessHoursAddAmendMoveAndDelete)
{
    // Both references blank: a header and an item; the answer names the header.
    TBreak b;
    // Together with the end below this runs from 17:00 to midnight. An end of 2.0 has the time of
    // day 0, which is accepted as the end of the day although it is smaller than the start; the
    // live entry then prints as "17-0".
    b.From = 17.0 / 24;
    b.To = 2 + 0.0;  // midnight of another date: 00:00:00 ends the day
    V answer = Send(AmendBreak(b));
    ASSERT_EQ(answer.size(), 1u);
    // The prefix "33:" is three characters long, so substr(3) is the bare reference.
    ASSERT_EQ(answer[0].substr(0, 3), "33:");
    const std::string header = answer[0].substr(3);
    ASSERT_FALSE(header.empty());
    ASSERT_EQ(F.Details.BreakHoursItemList->Count(), 1);
    // The answer names the header alone, so the item's key has to be read from the configuration
    // list. That is unambiguous because the list was just checked to hold one item.
    const std::string item = F.Details.BreakHoursItemList->Items(0)->BHI_Unique_Ref.str();
    EXPECT_NE(item, header);
    EXPECT_EQ(Rows("select BH_Unique_Ref, Queue_Unique_Ref, Day_Type, Day_Desc, Type from Out_Of_Hours"),
              V{header + "|QUE000001|2|Tuesday|DAY"});
    // Destination type 3 of the request is stored as the text RQUE.
    EXPECT_EQ(Rows("select BHI_Unique_Ref, BH_Unique_Ref, Destination_Type, Destination from Out_Of_Hours_Details"),
              V{item + "|" + header + "|RQUE|QUE000002"});
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{"d2:17-0>QUE000002"});
    // The queue's record lists the header as well, apart from the global BreakHoursList. The
    // delete has to clear both, which is checked at the end.
    EXPECT_EQ(Record("QUE000001")->BreakHours.Count(), 1);
    // The live break reads its reason's text from the configuration's codes.
    ASSERT_EQ(Icd->OutOfHoursObject->DayBreaks(2).size(), 1u);
    EXPECT_EQ(Icd->OutOfHoursObject->DayBreaks(2)[0]->ReasonCodes, F.Details.ReasonCodeList.get());

    // Amending the item under its header answers an empty reference; the day
    // moves its entry from list 2 to list 4.
    b.Item = item;
    // b.Header is still blank here: the item reference alone is enough to find the header it
    // belongs to.
    b.Day = 4;
    b.From = 8.0 / 24;
    b.To = 9.0 / 24;
    EXPECT_EQ(Send(AmendBreak(b)), V{"33:"});
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{"d4:8-9>QUE000002"});
    // Day 0 with no description: a dated break.
    b.Day = 0;
    // A day of 0 can also be a day of the week; it is the blank description that turns it into a
    // date.
    b.Desc = "";
    // The date is sent with a part of a day, 0.75. The break is listed under day 46100, and its
    // hours still come from From and To.
    b.Date = 46100.75;
    EXPECT_EQ(Send(AmendBreak(b)), V{"33:"});
    // The weekly entry in list 4 is gone: the amendment moved the break to the dated list and did
    // not add a second one.
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{"D46100:8-9"});
    EXPECT_EQ(Rows("select Type, Day_Type from Out_Of_Hours"), V{"DATE|0"});
    EXPECT_EQ(F.Details.BreakHoursList->Items(0)->Type.str(), "DATE");
    // An item of this header named with another queue.
    b.Queue = "QUE000002";
    // The item belongs to a header of QUE000001, so naming QUE000002 is refused with 20 instead of
    // moving the break to the other queue.
    EXPECT_EQ(Send(AmendBreak(b)), V{"2:20"});

    // A second item under the header answers the new item's key; a
    // destination the router cannot use is stored without a live entry.
    TBreak second;
    // With the header given and the item blank, the request adds an item to an existing header.
    // Compare the first request, where both were blank.
    second.Header = header;
    second.Day = 0;
    second.Desc = "";
    second.Date = 46101;
    second.DestinationType = 4;
    // No such agent is on file, so type 4 leads nowhere. The row is stored all the same, and the
    // two checks below show the difference: two rows in the table, one live break.
    second.Destination = "AGT999999";
    answer = Send(AmendBreak(second));
    ASSERT_EQ(answer.size(), 1u);
    const std::string item2 = answer[0].substr(3);
    EXPECT_NE(item2, header);
    EXPECT_EQ(Rows("select count(*) from Out_Of_Hours_Details"), V{"2"});
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{"D46100:8-9"});

    // Deleting one of two items answers the item; the only item takes its header along.
    EXPECT_EQ(Send(DeleteBreak("", item)), V{"33:" + item});
    // The first item had the sole live entry, so the live queue is empty while item2 still has its
    // row.
    EXPECT_EQ(Breaks(*Icd->OutOfHoursObject), V{});
    EXPECT_EQ(Rows("select BHI_Unique_Ref from Out_Of_Hours_Details"), V{item2});
    // item2 was the last one, so its header goes with it and the answer names the header instead
    // of the item.
    EXPECT_EQ(Send(DeleteBreak("", item2)), V{"33:" + header});
    EXPECT_EQ(Rows("select count(*) from Out_Of_Hours"), V{"0"});
    EXPECT_EQ(Rows("select count(*) from Out_Of_Hours_Details"), V{"0"});
    EXPECT_EQ(F.Details.BreakHoursList->Count(), 0);
    EXPECT_EQ(F.Details.BreakHoursItemList->Count(), 0);
    EXPECT_EQ(Record("QUE000001")->BreakHours.Count(), 0);
    // No handler took its exception path on the way.
    EXPECT_TRUE(RunErrors.empty());
}

// A reader of a queue's breaks under the routing lock (a report, the router)
// finds an amended break in its old place or in its new one, never gone
// between the two, and a whole header's breaks gone at once.
TEST_P(TQueueScheduleAdministrationTest, BusinessHoursChangesAreWholeUnderTheRoutingLock)
{
    // Makes two breaks under one header, both on day 2. That number is what the reader's test
    // rests on: 2 is a whole state, 0 is the state after the delete, and 1 can be seen only in the
    // middle of a change.
    TBreak b;
    b.Day = 2;
    V answer = Send(AmendBreak(b));
    ASSERT_EQ(answer.size(), 1u);
    const std::string header = answer[0].substr(3);
    ASSERT_EQ(F.Details.BreakHoursItemList->Count(), 1);
    // From here on b names its item, so the requests in the loop amend the first break and add
    // none.
    b.Item = F.Details.BreakHoursItemList->Items(0)->BHI_Unique_Ref.str();
    TBreak second;
    second.Header = header;
    second.Day = 2;
    second.From = 15.0 / 24;
    second.To = 16.0 / 24;
    ASSERT_EQ(Send(AmendBreak(second)).size(), 1u);

    TOutOfHoursObject& object = *Icd->OutOfHoursObject;
    // Takes no lock itself. The reader calls it with the router locked, and the test calls it
    // again only after the reader has ended.
    const auto count = [&object] {
        size_t n = 0;
        for (size_t day = 0; day < TOutOfHoursObject::kDays; ++day) n += object.DayBreaks(day).size();
        return n + object.DateBreaks().size();
    };
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    // Starts at 2 so that the wait for 0 further down cannot be met by the initial value, only by
    // something the reader really saw.
    std::atomic<size_t> last{2};
    std::thread reader([&] {
        // Takes the lock anew on each pass, which gives the handler a chance to get in between.
        // The counters are atomic because the test thread reads them while this one runs.
        while (!stop) {
            F.Env->LockRouter();
            const size_t n = count();
            F.Env->UnlockRouter();
            if (n == 1) ++torn;  // one of two breaks: an amendment or the delete seen half done
            last = n;
            ++reads;
        }
    });
    // The reader must be running before the first amendment, or the changes could be over before
    // anything was watching.
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    for (int round = 0; round < 20; ++round) {
        // The break starts on day 2, so round 0 moves it to 4, round 1 back to 2, and so on. All
        // twenty rounds are real moves from one list to another; sending the same day twice would
        // not take the entry out of its list.
        b.Day = round % 2 == 0 ? 4 : 2;
        EXPECT_EQ(Send(AmendBreak(b)), V{"33:"});
    }
    EXPECT_EQ(Send(DeleteBreak(header, "")), V{"33:" + header});
    // Waits until the reader itself has seen the empty lists, so the delete was watched too and
    // not just the amendments.
    ASSERT_TRUE(WaitFor([&] { return last.load() == 0; }));
    // The reader is stopped and joined before the results are compared, and that makes the
    // unlocked count at the end valid.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(count(), 0u);
}

// An evaluation of business hours is started by a timer event. A change must not run beside it, so
// the handler takes the queue's event out of the list for its work and puts it back afterwards.
// The test plays the other side by taking the event itself.
TEST_P(TQueueScheduleAdministrationTest, BusinessHoursHoldTheEvaluationOff)
{
    TOutOfHoursObject& object = *Console->OutOfHoursObject;
    TBreak b;
    b.Queue = "QUE000002";
    b.Destination = "QUE000001";
    // Taken before the request, so that the due time can be fenced in: not before this moment and
    // not after the check.
    const common::TDateTime before = common::Now();
    V answer = Send(AmendBreak(b));
    ASSERT_EQ(answer.size(), 1u);
    const std::string header = answer[0].substr(3);
    // A queue without an event gets one, due now and linked both ways.
    ASSERT_EQ(Events.Count(), 1);
    // The plain pointer is kept to compare identity later. It stays valid while the item is owned
    // by the list or by taken.
    const TRuntimeTimerEventItem* event = Events.Items(0);
    EXPECT_EQ(object.RuntimeEvent, event);
    EXPECT_EQ(event->EventType, rteOutOfHoursEvent);
    // The event carries the queue as an untyped pointer. The cast makes the comparison one of the
    // same type.
    EXPECT_EQ(event->EventObject, static_cast<void*>(Console));
    EXPECT_GE(event->DueTime, before);
    EXPECT_LE(event->DueTime, common::Now());

    // The main service thread is evaluating (its event is out of the list):
    // the request fails with 11 and changes nothing.
    auto taken = Events.Remove(event);
    // Remove hands ownership over. While taken holds the event, it is missing from the list, which
    // is just what a handler sees during an evaluation.
    ASSERT_TRUE(taken);
    TBreak again = b;
    // The header is given without an item, so a successful request would add a second item. The
    // count of 1 below therefore proves that nothing was done.
    again.Header = header;
    EXPECT_EQ(Send(AmendBreak(again)), V{"2:11"});
    EXPECT_EQ(Send(DeleteBreak(header, "")), V{"2:11"});
    EXPECT_EQ(Events.Count(), 0);
    EXPECT_EQ(F.Details.BreakHoursItemList->Count(), 1);
    EXPECT_EQ(Rows("select count(*) from Out_Of_Hours_Details"), V{"1"});
    // Ends the pretended evaluation. Ownership goes back to the list, and requests are accepted
    // again.
    Events.Add(std::move(taken));

    // A database failure answers 15, keeps memory and router as they were,
    // and still puts the same event back.
    D.Db->DisconnectDatabases(false);
    // Add and delete both fail at the database. They come before the reconnect, while the checks
    // of memory and router come after it.
    EXPECT_EQ(Send(AmendBreak(again)), V{"2:15"});
    EXPECT_EQ(Send(DeleteBreak(header, "")), V{"2:15"});
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    EXPECT_EQ(F.Details.BreakHoursList->Count(), 1);
    EXPECT_EQ(F.Details.BreakHoursItemList->Count(), 1);
    EXPECT_EQ(Record("QUE000002")->BreakHours.Count(), 1);
    EXPECT_EQ(Breaks(object), V{"d2:12-13>QUE000001"});
    ASSERT_EQ(Events.Count(), 1);
    // Compares the pointer and not the contents: the handlers must put back the same event,
    // because the queue's RuntimeEvent still points to it.
    EXPECT_EQ(Events.Items(0), event);
    EXPECT_EQ(object.RuntimeEvent, event);

    // The whole header goes; the event stays armed.
    EXPECT_EQ(Send(DeleteBreak(header, "")), V{"33:" + header});
    // Removing the last break does not disarm the event; the checks below still find it in the
    // list.
    EXPECT_EQ(Breaks(object), V{});
    EXPECT_EQ(F.Details.BreakHoursList->Count(), 0);
    ASSERT_EQ(Events.Count(), 1);
    EXPECT_EQ(Events.Items(0), event);
}

// --- queue emergency -----------------------------------------------------------

TEST_P(TQueueScheduleAdministrationTest, EmergencySwitch)
{
    // An emergency needs somewhere to send the calls. The ICD queue gets the console queue as its
    // destination, while the console queue itself is left without one for the last case.
    Icd->EmergencyDestination.Kind = rdtQueue;
    Icd->EmergencyDestination.Queue = Console;
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        V Answer;
        uint8_t Flag;  // the ICD queue's flag byte afterwards
    };
    // The cases run in this order on one queue, and each starts from the flag the one before it
    // left. "on while on" is refused with 104 because the case above it switched the queue on. The
    // read right is enough for the switch, as the row under PRM000001 shows.
    const TCase cases[] = {
        {"unknown queue", Emergency("QUE999999", 1), "PRM000002", {"2:14"}, 0},
        {"no read right", Emergency("QUE000001", 1), "PRM000003", {"2:118"}, 0},
        {"script queue", Emergency("QUE000003", 1), "PRM000002", {"2:14"}, 0},
        {"hunt queue", Emergency("QUE000004", 1), "PRM000002", {"2:14"}, 0},
        {"service queue", Emergency("QUE000005", 1), "PRM000002", {"2:14"}, 0},
        {"not activated", Emergency("QUE000009", 1), "PRM000002", {"2:14"}, 0},
        {"off while off", Emergency("QUE000001", 0), "PRM000002", {"2:104"}, 0},
        {"on, read right", Emergency("QUE000001", 1), "PRM000001", {"1"}, 1},
        {"on while on", Emergency("QUE000001", 1), "PRM000002", {"2:104"}, 1},
        // The byte is kept as sent: 2 is on too, and another 2 is no change.
        {"2 while 1 counts as on", Emergency("QUE000001", 2), "PRM000002", {"1"}, 2},
        {"2 while 2", Emergency("QUE000001", 2), "PRM000002", {"2:104"}, 2},
        {"1 while 2", Emergency("QUE000001", 1), "PRM000002", {"1"}, 1},
        {"off", Emergency("QUE000001", 0), "PRM000002", {"1"}, 0},
        // No destination on the console queue: neither way.
        {"console, no destination", Emergency("QUE000002", 1), "PRM000002", {"2:34"}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent.Permission_Unique = c.Group;
        EXPECT_EQ(Send(c.Record), c.Answer);
        // Checked after each case, also after those that name another queue, so a request that hit
        // the wrong queue would show up here. The braces turn the bytes into numbers for gtest's
        // output.
        EXPECT_EQ(int{Icd->Emergency}, int{c.Flag});
    }
    EXPECT_EQ(int{Console->Emergency}, 0);
    // Out of service: refused either way.
    Agent.Permission_Unique = "PRM000002";
    // With an out-of-service destination set, the request is refused with 7 although the flag is 0
    // and 1 would be a change. This comes last because the destination stays set.
    Icd->OutOfServiceDestination.Kind = rdtQueue;
    Icd->OutOfServiceDestination.Queue = Console;
    EXPECT_EQ(Send(Emergency("QUE000001", 1)), V{"2:7"});
    EXPECT_EQ(int{Icd->Emergency}, 0);
    EXPECT_TRUE(RunErrors.empty());
}

// --- queue messages ------------------------------------------------------------

TEST_P(TQueueScheduleAdministrationTest, QueueMessageRefusals)
{
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        V Answer;
    };
    // Each row spoils one thing in an otherwise valid message. Queues are refused in different
    // ways: with 20 when blank, unknown or not activated, and with 7 when live but of a type that
    // takes no messages. The delete fails with 59 because none of the adds above it went through.
    const TCase cases[] = {
        {"blank queue", Message(608, "", "MSG1", 1, 10), "PRM000002", {"2:20"}},
        {"blank message", Message(608, "QUE000001", "", 1, 10), "PRM000002", {"2:108"}},
        {"type 0", Message(608, "QUE000001", "MSG1", 0, 10), "PRM000002", {"2:109"}},
        {"type 5", Message(608, "QUE000001", "MSG1", 5, 10), "PRM000002", {"2:109"}},
        {"unknown queue", Message(608, "QUE999999", "MSG1", 1, 10), "PRM000002", {"2:20"}},
        {"read right only", Message(608, "QUE000001", "MSG1", 1, 10), "PRM000001", {"2:118"}},
        {"not activated", Message(608, "QUE000009", "MSG1", 1, 10), "PRM000002", {"2:20"}},
        {"hunt queue", Message(608, "QUE000004", "MSG1", 1, 10), "PRM000002", {"2:7"}},
        {"service queue", Message(608, "QUE000005", "MSG1", 1, 10), "PRM000002", {"2:7"}},
        {"delete unknown", Message(609, "QUE000001", "MSG1", 1, 10), "PRM000002", {"2:59"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent.Permission_Unique = c.Group;
        EXPECT_EQ(Send(c.Record), c.Answer);
    }
    // Neither the table nor the live queue was touched by a refused add.
    EXPECT_EQ(Rows("select count(*) from Queue_Messages"), V{"0"});
    EXPECT_EQ(Icd->VoiceMessages.Count(), 0);
}

// Each refusal and the add are traced with their stage and the request's
// fields (the request line before them aside); a missing right is answered
// untraced.
TEST_P(TQueueScheduleAdministrationTest, QueueMessageLinesNameTheirStage)
{
    const auto lines = [this](const std::string& record) {
        {
            // The lock is released before Send. The trace hook takes lock_ too, so holding it here
            // would block the handler and no answer would come.
            std::scoped_lock guard(lock_);
            Traces.clear();
        }
        Send(record);
        std::scoped_lock guard(lock_);
        V out;
        // Copies what the request left behind, without the line that logs the request itself.
        for (const std::string& line : Traces)
            if (line.find("\",\"Request\",") == std::string::npos) out.push_back(line);
        return out;
    };
    // The four values of the usual message: queue, message, type 1 and interval 10. The lines that
    // name the whole request end with them, so they are written once here.
    const std::string fields = R"x("QUR:QUE000001","MUR:MSG1","MT:1","PI:10")x";
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        V Lines;
    };
    // The last three rows belong together: "add" stores the message, "add again" is refused
    // because it exists, and "delete" takes it away without a line of its own. The reading right
    // row expects no line either, which shows that 118 is answered silently. Changing the order
    // would change the expected lines.
    const TCase cases[] = {
        {"blank queue", Message(608, "", "MSG1", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)","QUR:")x"}},
        {"blank message", Message(608, "QUE000001", "", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","NULL.Error(ICDEC_QUEUMESSAGEREFERENCE)","MUR:")x"}},
        {"type 5", Message(608, "QUE000001", "MSG1", 5, 10), "PRM000002",
         {R"x("AmendQueueMessage","INVALID.Error(ICDEC_QUEUMESSAGETYPE)","MT:5")x"}},
        {"unknown queue", Message(609, "QUE999999", "MSG1", 1, 10), "PRM000002",
         {R"x("DeleteQueueMessage","Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)","QUR:QUE999999")x"}},
        {"read right only", Message(608, "QUE000001", "MSG1", 1, 10), "PRM000001", {}},
        {"not activated", Message(608, "QUE000009", "MSG1", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","BaseQueue.Error(ICDEC_INVALIDQUEUEREFERENCE)","QUR:QUE000009")x"}},
        {"hunt queue", Message(608, "QUE000004", "MSG1", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","InvalidQueueType.Error(ICDEC_NOPRIVILEGE)","QUR:QUE000004")x"}},
        {"delete unknown", Message(609, "QUE000001", "MSG1", 1, 10), "PRM000002",
         {R"x("DeleteQueueMessage","InvalidQueueMessage(ICDEC_NORESOURCE)",)x" + fields}},
        {"add", Message(608, "QUE000001", "MSG1", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","NewQueueMessage",)x" + fields}},
        {"add again", Message(608, "QUE000001", "MSG1", 1, 10), "PRM000002",
         {R"x("AmendQueueMessage","UpdateQueueMessage(ICDEC_NOPRIVILEGE)",)x" + fields}},
        {"delete", Message(609, "QUE000001", "MSG1", 1, 10), "PRM000002", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent.Permission_Unique = c.Group;
        EXPECT_EQ(lines(c.Record), c.Lines);
    }
    EXPECT_EQ(Rows("select count(*) from Queue_Messages"), V{"0"});
}

// Messages are kept in the order of their play time, and each entry also holds its distance from
// the entry before it. The test checks that these distances stay right when entries are added out
// of order, share a time, are removed, or have a negative time.
TEST_P(TQueueScheduleAdministrationTest, QueueMessagesTimetable)
{
    // Prints an entry as name:time/offset, both in milliseconds, with "/stop" added when the flag
    // is set.
    const auto timetable = [](const TVoiceMessageList& list) {
        V out;
        for (int32_t i = 0; i < list.Count(); ++i) {
            const TVoiceMessageItem* m = list.GetMessage(i);
            out.push_back(m->Message + ":" + std::to_string(m->MessageTime) + "/" + std::to_string(m->Offset) +
                          (m->StopFlag ? "/stop" : ""));
        }
        return out;
    };
    for (auto [message, interval] : {std::pair{"MSG30", 30}, {"MSG10", 10}, {"MSG20", 20}})
        EXPECT_EQ(Send(Message(608, "QUE000001", message, 1, interval)),
                  (V{"33:QUE000001", std::string("233:46/1/QUE000001/") + message}));
    // The messages were sent as 30, 10 and 20 seconds and come back sorted. The offsets are the
    // gaps: 10000 from the start, then 20000 - 10000 and 30000 - 20000, which are 10000 each.
    EXPECT_EQ(timetable(Icd->VoiceMessages), (V{"MSG10:10000/10000/stop", "MSG20:20000/10000/stop",
                                               "MSG30:30000/10000/stop"}));
    EXPECT_TRUE(Icd->HasVoiceMessages);
    // The same message again: refused; another interval goes on to the insert.
    EXPECT_EQ(Send(Message(608, "QUE000001", "MSG20", 1, 20)), V{"2:7"});
    // Shares its time with MSG20 but differs in name and type, so it is not taken for a repeat. It
    // is filed behind MSG20 with an offset of 0, and MSG30 keeps its 10000.
    EXPECT_EQ(Send(Message(608, "QUE000001", "MSG2B", 2, 20))[0], "33:QUE000001");
    EXPECT_EQ(timetable(Icd->VoiceMessages), (V{"MSG10:10000/10000/stop", "MSG20:20000/10000/stop",
                                               "MSG2B:20000/0/stop", "MSG30:30000/10000/stop"}));
    EXPECT_EQ(Icd->VoiceMessages.GetMessage(2)->MessageType, vmtQueuePosition);
    // The table holds the types as text: 1 is stored as MSTND and 2 as MPOSQ. The interval stays
    // in seconds, unlike the live list.
    EXPECT_EQ(Rows("select Message_Unique_Ref, Message_Type, Play_Interval from Queue_Messages order by "
                   "Message_Unique_Ref"),
              (V{"MSG10|MSTND|10", "MSG20|MSTND|20", "MSG2B|MPOSQ|20", "MSG30|MSTND|30"}));
    // A delete needs all four values to match.
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG20", 1, 25)), V{"2:59"});
    // Name, queue and interval fit, but the type is 2 where the message has 1, so nothing is
    // found.
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG20", 2, 20)), V{"2:59"});
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG20", 1, 20)), (V{"33:QUE000001", "233:46/3/QUE000001/MSG20"}));
    // With MSG20 gone, MSG2B has to take over its gap: its offset grows from 0 to 20000 - 10000 =
    // 10000. Without that it would be due too early.
    EXPECT_EQ(timetable(Icd->VoiceMessages), (V{"MSG10:10000/10000/stop", "MSG2B:20000/10000/stop",
                                               "MSG30:30000/10000/stop"}));
    // Four were added and one was deleted; the record's list keeps pace with the live one.
    EXPECT_EQ(Record("QUE000001")->Messages.Count(), 3);
    // A console queue's entries do not stop on delivery; a negative interval
    // leads with its absolute value.
    EXPECT_EQ(Send(Message(608, "QUE000002", "MSGN", 1, -5))[0], "33:QUE000002");
    EXPECT_EQ(Send(Message(608, "QUE000002", "MSGP", 1, 5))[0], "33:QUE000002");
    // The first entry has the time -5000 and the offset 5000, its absolute value. The next offset
    // is again the gap: 5000 - (-5000) = 10000.
    EXPECT_EQ(timetable(Console->VoiceMessages), (V{"MSGN:-5000/5000", "MSGP:5000/10000"}));
    // The database refuses: memory and the queue stay as they were.
    D.Db->DisconnectDatabases(false);
    // The add and the delete are both tried without a database. The counts of 3 further down show
    // that neither the live list nor the record was changed ahead of the write.
    EXPECT_EQ(Send(Message(608, "QUE000001", "MSG40", 1, 40)), V{"2:15"});
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG10", 1, 10)), V{"2:15"});
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    EXPECT_EQ(Icd->VoiceMessages.Count(), 3);
    EXPECT_EQ(Record("QUE000001")->Messages.Count(), 3);
    // Emptied: the has-messages flag goes off.
    for (auto [message, type, interval] : {std::tuple{"MSG10", 1, 10}, {"MSG2B", 2, 20}, {"MSG30", 1, 30}})
        EXPECT_EQ(Send(Message(609, "QUE000001", message, type, interval))[0], "33:QUE000001");
    // All three deletes repeat type and interval of their add, since MSG2B was stored with type 2
    // and the others with 1.
    EXPECT_EQ(Icd->VoiceMessages.Count(), 0);
    EXPECT_FALSE(Icd->HasVoiceMessages);
    EXPECT_TRUE(RunErrors.empty());
}

// A script queue has a single live message, while its record can list several. The test shows how
// the two drift apart when a script is replaced, and that the live one goes only with the record
// it came from.
TEST_P(TQueueScheduleAdministrationTest, ScriptReplacedThenBothDeleted)
{
    EXPECT_EQ(Send(Message(608, "QUE000003", "SCRIPT1", 4, 3))[0], "33:QUE000003");
    ASSERT_TRUE(Script->ScriptMessage);
    // The interval of 3 seconds is held as 3000 milliseconds.
    EXPECT_EQ(Script->ScriptMessage->Offset, 3000);
    // Any type replaces the script.
    EXPECT_EQ(Send(Message(608, "QUE000003", "SCRIPT2", 1, -2))[0], "33:QUE000003");
    ASSERT_TRUE(Script->ScriptMessage);
    EXPECT_EQ(Script->ScriptMessage->Message, "SCRIPT2");
    // The interval was -2; the offset takes its absolute value in milliseconds.
    EXPECT_EQ(Script->ScriptMessage->Offset, 2000);
    EXPECT_EQ(Script->ScriptMessage->MessageType, vmtStandard);
    // The earlier record no longer frees anything: the script stays.
    EXPECT_EQ(Send(Message(609, "QUE000003", "SCRIPT1", 4, 3))[0], "33:QUE000003");
    // The delete of SCRIPT1 was confirmed because its record was still in the list, although
    // SCRIPT2 had taken its place on the live queue.
    ASSERT_TRUE(Script->ScriptMessage);
    EXPECT_TRUE(Script->HasScriptMessage);
    EXPECT_EQ(Script->ScriptMessage->Message, "SCRIPT2");
    // The negative interval has to be sent again as -2, because a delete compares it as stored and
    // not as the offset.
    EXPECT_EQ(Send(Message(609, "QUE000003", "SCRIPT2", 1, -2))[0], "33:QUE000003");
    EXPECT_FALSE(Script->ScriptMessage);
    EXPECT_FALSE(Script->HasScriptMessage);
    // Both records had to be deleted one by one; replacing the script did not remove the first.
    EXPECT_EQ(Record("QUE000003")->Messages.Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Queue_Messages"), V{"0"});
}

// The delete works from the record, so it must also succeed when the live queue has no entry to
// take out.
TEST_P(TQueueScheduleAdministrationTest, MessageWithoutLiveEntryLeavesTheList)
{
    // As the start-up leaves an ICD queue's message: a record, no entry.
    auto loaded = std::make_unique<TICDQueueMessageDetails>();
    // Fills the four values that a delete compares. MSTND is the stored form of type 1, which is
    // what the request below sends.
    loaded->Queue_Unique_Ref = "QUE000001";
    loaded->Message_Unique_Ref = "MSG1";
    loaded->Message_Type = "MSTND";
    loaded->Play_Interval = 10;
    // The record's list takes ownership, so loaded is empty afterwards.
    Record("QUE000001")->Messages.AddPointer(std::move(loaded));
    // The same message is put into the table directly, without a request, so record and row agree
    // while the live list stays empty. The 0 means that the statement succeeded.
    ASSERT_EQ(D.Static("insert into Queue_Messages (Queue_Unique_Ref, Message_Unique_Ref, Message_Type, "
                       "Message_Description, Play_Interval) values ('QUE000001','MSG1','MSTND','x',10)"),
              0);
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG1", 1, 10))[0], "33:QUE000001");
    EXPECT_EQ(Record("QUE000001")->Messages.Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Queue_Messages"), V{"0"});
    // A second delete finds nothing.
    EXPECT_EQ(Send(Message(609, "QUE000001", "MSG1", 1, 10)), V{"2:59"});
}

// --- resource groups -----------------------------------------------------------

TEST_P(TQueueScheduleAdministrationTest, ResourceGroupAddAndAccessGroupChanges)
{
    AddResources();
    // Reads the counter that resource keys are drawn from. Comparing it before and after a request
    // shows whether a key was used up.
    const auto counter = [this] { return D.DynamicRows("select Resource_Unique from Unique_Numbers"); };
    const V before = counter();
    EXPECT_EQ(Send(ResourceGroup(160, "", "Sales", "AGR999999")), V{"2:93"});
    EXPECT_EQ(counter(), before);  // no key taken
    // A reference that is given but unknown is refused with 92; it is not used as the key of a new
    // group.
    EXPECT_EQ(Send(ResourceGroup(160, "RSG999999", "Sales", "")), V{"2:92"});
    Agent.Permission_Unique = "PRM000001";  // no create right
    EXPECT_EQ(Send(ResourceGroup(160, "", "Sales", "")), V{"2:118"});
    // (A limited community is not told of the change.)
    EXPECT_EQ(Send(ResourceGroup(160, "RSG000001", "Renamed", "")), V{"33:RSG000001"});
    // Back to the rights that allow an add, for the rest of the test.
    Agent.Permission_Unique = "PRM000002";

    V answer = Send(ResourceGroup(160, "", "Sales", "AGR000001"));
    // An add under these rights gives two messages: the confirmation with the new reference, and
    // the notice 233:30/1 about the same group.
    ASSERT_EQ(answer.size(), 2u);
    const std::string ref = answer[0].substr(3);
    EXPECT_EQ(answer[1], "233:30/1/" + ref + "/");
    TResourceGroup* group = F.Details.ResourceGroupList->FindObject(ref);
    ASSERT_NE(group, nullptr);
    TResourceAccessGroup* access = F.Details.ResourceAccessGroupList->FindObject("AGR000001");
    // Group and access group point at each other. Both sides are checked here because both must
    // change together when the link is altered or removed.
    EXPECT_EQ(group->AccessGroup, access);
    EXPECT_EQ(access->ResourceGroups.FindObject(ref), group);
    // The add also makes the group's pool in the router, so that later allocations have somewhere
    // to put their devices.
    EXPECT_NE(F.Env->Queues().FindGroupPool(ref), nullptr);
    EXPECT_EQ(Rows("select Resource_Group_Description, Access_Group_Unique from Resource_Groups where "
                   "Resource_Group_Unique = '" + ref + "'"),
              V{"Sales|AGR000001"});
    // The same access group again: kept as it is.
    EXPECT_EQ(Send(ResourceGroup(160, ref, "Sales 2", "AGR000001"))[0], "33:" + ref);
    // The group is not entered a second time when its access group stays the same.
    EXPECT_EQ(access->ResourceGroups.Count(), 1);
    EXPECT_EQ(group->Resource_Group_Description.str(), "Sales 2");
    // No access group: it leaves the old one.
    EXPECT_EQ(Send(ResourceGroup(160, ref, "Sales 2", ""))[0], "33:" + ref);
    // The entry is taken from the access group's list, and pointer and text in the group are
    // cleared too. A leftover in one of the three would make the access group look in use.
    EXPECT_EQ(access->ResourceGroups.Count(), 0);
    EXPECT_EQ(group->AccessGroup, nullptr);
    EXPECT_EQ(group->Access_Group_Unique.str(), "");
    // A refused write leaves memory as it was.
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Send(ResourceGroup(160, ref, "Lost", "AGR000001")), V{"2:15"});
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    // The failed request carried a new description and an access group. Both are still as before,
    // so memory is changed only after the write has succeeded.
    EXPECT_EQ(group->Resource_Group_Description.str(), "Sales 2");
    EXPECT_EQ(group->AccessGroup, nullptr);
}

TEST_P(TQueueScheduleAdministrationTest, AllocationsFillThePoolsByDeviceType)
{
    AddResources();
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
    };
    // The device type picks the pool: VMAIL goes to VoiceMail and UNK to Unknown. Two devices are
    // allocated but get into no pool: DEV000003 has no live device, and DEV000004 is put into its
    // own group. The "again" row depends on the one before it and is confirmed without a notice,
    // as nothing changed.
    const TCase cases[] = {
        {"unknown group", Pair(162, "RSG999999", "DEV000001"), {"2:92"}},
        {"unknown device", Pair(162, "RSG000001", "DEV999999"), {"2:14"}},
        {"voice mail", Pair(162, "RSG000001", "DEV000001"), {"33:RSG000001", "233:32/1/RSG000001/DEV000001"}},
        {"again: nothing more", Pair(162, "RSG000001", "DEV000001"), {"33:RSG000001"}},
        {"unknown type", Pair(162, "RSG000001", "DEV000002"), {"33:RSG000001", "233:32/1/RSG000001/DEV000002"}},
        {"not monitored", Pair(162, "RSG000001", "DEV000003"), {"33:RSG000001", "233:32/1/RSG000001/DEV000003"}},
        {"its own group", Pair(162, "RSG000003", "DEV000004"), {"33:RSG000003", "233:32/1/RSG000003/DEV000004"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Send(c.Record), c.Answer);
    }
    EXPECT_EQ(Pools("RSG000001"), (V{"VoiceMail:5001", "Unknown:5002"}));
    // The allocation was confirmed and stored, yet a device is not pooled in the group that is its
    // own.
    EXPECT_EQ(Pools("RSG000003"), V{});
    // Five requests were confirmed, but the repeated one wrote no row, which leaves four.
    EXPECT_EQ(Rows("select count(*) from Resource_Group_Allocations"), V{"4"});
    TICDDeviceDetails* device = F.Details.DeviceList->FindDevice("DEV000001");
    // The device's record knows its groups too, under the group's reference.
    EXPECT_NE(device->Allocations.FindObject("RSG000001"), nullptr);

    // Deleting an allocation needs the create right: delete alone is not enough.
    Agent.Permission_Unique = "PRM000001";
    EXPECT_EQ(Send(Pair(163, "RSG000001", "DEV000001")), V{"2:118"});
    Agent.Permission_Unique = "PRM000002";
    EXPECT_EQ(Send(Pair(163, "RSG000001", "DEV999999")), V{"2:14"});
    // The delete undoes the allocation in all the places the add had filled: pool, device record
    // and table. The other device of the group stays in its pool.
    EXPECT_EQ(Send(Pair(163, "RSG000001", "DEV000001")), (V{"33:RSG000001", "233:32/3/RSG000001/DEV000001"}));
    EXPECT_EQ(Pools("RSG000001"), V{"Unknown:5002"});
    EXPECT_EQ(device->Allocations.Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Resource_Group_Allocations"), V{"3"});
}

// Deleting a group has to take along what hangs on it: allocations, access links and the pools.
// The test builds one of each kind, tries the groups that may not go, and then lets the database
// fail once before the real delete.
TEST_P(TQueueScheduleAdministrationTest, GroupDeleteTakesAllocationsAndLinksInOneGo)
{
    AddResources();
    // ASSERT is used for the preparation, since the long answer expected further down makes sense
    // only if all three requests went through.
    ASSERT_EQ(Send(Pair(162, "RSG000001", "DEV000001"))[0], "33:RSG000001");
    ASSERT_EQ(Send(Pair(162, "RSG000001", "DEV000002"))[0], "33:RSG000001");
    ASSERT_EQ(Send(AccessLink(166, "AGR000001", "RSG000001", "RES"))[0], "33:AGR000001");
    EXPECT_EQ(Send(ResourceGroup(161, "RSG000000", "", "")), V{"2:85"});  // the default
    EXPECT_EQ(Send(ResourceGroup(161, "RSG000003", "", "")), V{"2:85"});  // a device's own group
    EXPECT_EQ(Send(ResourceGroup(161, "RSG999999", "", "")), V{"2:92"});
    // A refused transaction changes nothing.
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Send(ResourceGroup(161, "RSG000001", "", "")), V{"2:15"});
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    // The devices are still in their pools, so the router was not touched before the transaction
    // had succeeded.
    EXPECT_EQ(Pools("RSG000001"), (V{"VoiceMail:5001", "Unknown:5002"}));

    // The notices come in a fixed order: the two allocations, the access link, then the
    // confirmation, and last the group itself. The confirmation is therefore not the first message
    // here, which matters to a caller that looks at element 0.
    EXPECT_EQ(Send(ResourceGroup(161, "RSG000001", "", "")),
              (V{"233:32/3/RSG000001/DEV000001", "233:32/3/RSG000001/DEV000002", "233:33/3/AGR000001/RSG000001",
                 "33:RSG000001", "233:30/3/RSG000001/"}));
    EXPECT_EQ(F.Details.ResourceGroupList->FindObject("RSG000001"), nullptr);
    // Empty because the group's devices are no longer to be found in a pool; before the delete
    // there were two.
    EXPECT_EQ(Pools("RSG000001"), V{});
    EXPECT_EQ(F.Details.ResourceAccessGroupList->FindObject("AGR000001")->Links.Count(), 0);
    EXPECT_EQ(F.Details.DeviceList->FindDevice("DEV000001")->Allocations.Count(), 0);
    // Checks that the device's record was left without access links. The deleted link ran from the
    // access group to the resource group, and its other end is checked just above.
    EXPECT_EQ(F.Details.DeviceList->FindDevice("DEV000001")->AccessLinks.Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Resource_Groups where Resource_Group_Unique = 'RSG000001'"), V{"0"});
    EXPECT_EQ(Rows("select count(*) from Resource_Group_Allocations"), V{"0"});
    EXPECT_EQ(Rows("select count(*) from Resource_Access_Internal"), V{"0"});
    EXPECT_TRUE(RunErrors.empty());
}

TEST_P(TQueueScheduleAdministrationTest, AccessGroupsNeedResourceRights)
{
    AddResources();
    struct TCase {
        const char* Name;
        std::string Record;
        const char* Group;
        V Answer;
    };
    // The cases share one state and must run in this order. "amend with write right" sets the flow
    // to R, which the refused "u" and "LU" must not overwrite. The link made by the limited
    // community is repeated, tried with another type (13), and removed again. Rights hold for
    // single groups: PRM000001 may change AGR000001 but gets 118 for AGR000000.
    const TCase cases[] = {
        {"add without create right", AccessGroup(164, "", "Local", "L"), "PRM000001", {"2:118"}},
        {"amend with write right", AccessGroup(164, "AGR000001", "Local", "R"), "PRM000001",
         {"33:AGR000001"}},
        {"amend without write right", AccessGroup(164, "AGR000000", "Local", "R"), "PRM000001", {"2:118"}},
        {"flow u", AccessGroup(164, "AGR000001", "Local", "u"), "PRM000002", {"2:95"}},
        {"flow LU", AccessGroup(164, "AGR000001", "Local", "LU"), "PRM000002", {"2:95"}},
        {"unknown group", AccessGroup(164, "AGR999999", "Local", "L"), "PRM000002", {"2:93"}},
        {"link without write right", AccessLink(166, "AGR000000", "DEV000001", "DEV"), "PRM000001", {"2:118"}},
        {"link with write right", AccessLink(166, "AGR000001", "DEV000001", "DEV"), "PRM000001",
         {"33:AGR000001"}},
        {"same link again", AccessLink(166, "AGR000001", "DEV000001", "DEV"), "PRM000002", {"33:AGR000001"}},
        {"same link, other type", AccessLink(166, "AGR000001", "DEV000001", "RES"), "PRM000002", {"2:13"}},
        {"link to nothing", AccessLink(166, "AGR000001", "DEV999999", "DEV"), "PRM000002", {"2:14"}},
        {"link of unknown type", AccessLink(166, "AGR000001", "DEV000002", "XYZ"), "PRM000002", {"2:14"}},
        {"unlink without write right", AccessLink(167, "AGR000000", "DEV000001", ""), "PRM000001", {"2:118"}},
        {"unlink unknown", AccessLink(167, "AGR000001", "DEV000002", ""), "PRM000002", {"2:14"}},
        {"unlink", AccessLink(167, "AGR000001", "DEV000001", ""), "PRM000001",
         {"33:AGR000001"}},
        {"delete the default", AccessGroup(165, "AGR000000", "", ""), "PRM000002", {"2:85"}},
        {"delete without write right", AccessGroup(165, "AGR000000", "", ""), "PRM000001", {"2:118"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Agent.Permission_Unique = c.Group;
        EXPECT_EQ(Send(c.Record), c.Answer);
    }
    // R is from the one amendment that was accepted; the later rows with another flow or an
    // unknown group left it alone.
    EXPECT_EQ(F.Details.ResourceAccessGroupList->FindObject("AGR000001")->Access_Group_Flow_Type.str(), "R");
    EXPECT_EQ(F.Details.DeviceList->FindDevice("DEV000001")->AccessLinks.Count(), 0);

    // An access group in use cannot go; once free it goes with its links.
    Agent.Permission_Unique = "PRM000002";
    // Makes the resource group a user of the access group, which blocks the delete with 85 until
    // the next amendment clears the reference.
    ASSERT_EQ(Send(ResourceGroup(160, "RSG000001", "", "AGR000001"))[0], "33:RSG000001");
    EXPECT_EQ(Send(AccessGroup(165, "AGR000001", "", "")), V{"2:85"});
    ASSERT_EQ(Send(ResourceGroup(160, "RSG000001", "", ""))[0], "33:RSG000001");
    // A device that uses it holds it as well, filed as the load files it.
    TResourceAccessGroup* used = F.Details.ResourceAccessGroupList->FindObject("AGR000001");
    TICDDeviceDetails* user = F.Details.DeviceList->FindDevice("DEV000002");
    // Ties the device by hand in both directions, as no request is used for it here. The list
    // named ResourceGroups takes devices as well, so a count of its entries covers both kinds of
    // user.
    user->AccessGroup = used;
    used->ResourceGroups.AddOrReplaceObject("DEV000002", user);
    EXPECT_EQ(Send(AccessGroup(165, "AGR000001", "", "")), V{"2:85"});
    // Both directions are undone again. An entry left behind would make the last delete fail with
    // 85.
    used->ResourceGroups.DeleteObject("DEV000002");
    user->AccessGroup = nullptr;
    // A link, unlike a user, does not block the delete. It is removed along with the group, and
    // its notice comes first in the answer below.
    ASSERT_EQ(Send(AccessLink(166, "AGR000001", "DEV000002", "DEV"))[0], "33:AGR000001");
    EXPECT_EQ(Send(AccessGroup(165, "AGR000001", "", "")),
              (V{"233:33/3/AGR000001/DEV000002", "33:AGR000001", "233:31/3/AGR000001/"}));
    EXPECT_EQ(F.Details.ResourceAccessGroupList->FindObject("AGR000001"), nullptr);
    EXPECT_EQ(F.Details.DeviceList->FindDevice("DEV000002")->AccessLinks.Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Resource_Access_Internal"), V{"0"});
}

// Deletes a group while another thread keeps using its pool. It guards the rule that the pool is
// taken away under the routing lock, so that a pass which has found the pool can finish with it.
TEST_P(TQueueScheduleAdministrationTest, GroupDeletedWhileRoutingUsesItsPool)
{
    AddResources();
    // Puts a device into the VoiceMail pool, so the routing thread has something to take.
    ASSERT_EQ(Send(Pair(162, "RSG000001", "DEV000001"))[0], "33:RSG000001");
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    // As a routing pass: find the group's pool and take a device from it.
    std::thread routing([&] {
        while (!stop.load()) {
            F.Env->LockRouter();
            // Look-up and use are in one locked stretch, and the pointer is not kept beyond it.
            // After the delete the look-up gives null and the pass goes on without a pool.
            if (TResourcePool* pool = F.Env->Queues().LocateResourcePool("RSG000001"))
                pool->Pool(TResourcePool::VoiceMail).AllocateFreeDevice(true);
            F.Env->UnlockRouter();
            ++passes;
        }
    });
    while (passes.load() < 10) std::this_thread::yield();
    // Sent only after ten passes, so the routing thread is sure to be at work. Element 0 is the
    // notice about the device's allocation; the confirmation is element 1.
    EXPECT_EQ(Send(ResourceGroup(161, "RSG000001", "", ""))[1], "33:RSG000001");
    // Ten more passes after the delete make the thread also run with the pool gone, and not just
    // up to that moment.
    const int after = passes.load();
    while (passes.load() < after + 10) std::this_thread::yield();
    // The thread must be joined before the test returns, as it uses the local counters by
    // reference.
    stop = true;
    routing.join();
    EXPECT_EQ(F.Details.ResourceGroupList->FindObject("RSG000001"), nullptr);
}

// --- directory structure -------------------------------------------------------

TEST_P(TQueueScheduleAdministrationTest, RegionsBranchesAndDepartments)
{
    // A name is required, so a new region without one is refused with 10.
    EXPECT_EQ(Send(Region(178, "", "", "")), V{"2:10"});
    EXPECT_EQ(Send(Region(178, "DRG999999", "North", "")), V{"2:14"});
    // The new references are made by the server, so the test takes them from the answers and
    // builds its expectations from them. The voicemail destination is set for one region and left
    // blank for the other.
    const std::string north = Added(Send(Region(178, "", "North", "7000")));
    const std::string south = Added(Send(Region(178, "", "South", "")));
    ASSERT_FALSE(north.empty());
    EXPECT_EQ(Rows("select Region_Name, Voicemail_Dest from Directory_Regions where Dir_Region_Ref = '" + north + "'"),
              V{"North|7000"});
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
    };
    // The order of the checks shows in the last row: department and branch are both unknown and
    // the answer is 14, for the department, not 102 for the branch. None of the rows creates
    // anything, so the select on branches below can expect a single row.
    const TCase refusals[] = {
        {"unknown branch", Branch("DBR999999", north, "Leeds", "LDS"), {"2:14"}},
        {"unknown region", Branch("", "DRG999999", "Leeds", "LDS"), {"2:101"}},
        {"no region", Branch("", "", "Leeds", "LDS"), {"2:101"}},
        {"no name", Branch("", north, "", "LDS"), {"2:10"}},
        {"no code", Branch("", north, "Leeds", ""), {"2:10"}},
        {"department of no branch", Department("", "DBR999999", "Sales"), {"2:102"}},
        {"unknown department", Department("DDP999999", "DBR999999", "Sales"), {"2:14"}},
    };
    for (const TCase& c : refusals) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Send(c.Record), c.Answer);
    }
    const V added = Send(Branch("", north, "Leeds", "LDSX1"));  // the code is cut to four
    const std::string leeds = Added(added);
    ASSERT_EQ(added.size(), 2u);
    // The notice names the branch and then the region it belongs to.
    EXPECT_EQ(added[1], "233:37/1/" + leeds + "/" + north);
    EXPECT_EQ(Rows("select Dir_Region_Ref, Branch_Name, Branch_Code from Directory_Branches"),
              V{north + "|Leeds|LDSX"});
    // The plain pointers are kept to follow the branch from one region to the other. They are good
    // as long as the regions exist, and s is last used before its region is deleted.
    TDirectoryRegion* n = F.Details.DirectoryRegionList->FindObject(north);
    TDirectoryRegion* s = F.Details.DirectoryRegionList->FindObject(south);
    EXPECT_EQ(n->Branches.Count(), 1);
    // Another region moves the branch; the notice names the new region.
    EXPECT_EQ(Send(Branch(leeds, south, "Leeds", "LDS")), (V{"33:" + leeds, "233:37/2/" + leeds + "/" + south}));
    EXPECT_EQ(n->Branches.Count(), 0);
    // The region lists the same object that DirectoryBranchList holds, so the move changed entries
    // and pointer without making a new branch.
    EXPECT_EQ(s->Branches.FindObject(leeds), F.Details.DirectoryBranchList->FindObject(leeds));
    EXPECT_EQ(F.Details.DirectoryBranchList->FindObject(leeds)->Region, s);

    // The priority is 7 instead of the helper's default of 3, so the row below proves that the
    // value came from the request.
    const std::string sales = Added(Send(Department("", leeds, "Sales", 7)));
    ASSERT_FALSE(sales.empty());
    EXPECT_EQ(Rows("select Dir_Branch_Ref, Dept_Name, Dept_URL_Ref, Dept_Notes, Dept_Priority from Directory_Depts"),
              V{leeds + "|Sales|URL000001|Second floor|7"});
    // Dependencies: a region with branches, a branch with departments.
    EXPECT_EQ(Send(Region(179, south, "", "")), V{"2:85"});
    EXPECT_EQ(Send(Pair(181, leeds, "")), V{"2:85"});
    EXPECT_EQ(Send(Pair(183, "DDP999999", "")), V{"2:14"});

    // Queues of the branch.
    const std::string york = Added(Send(Branch("", north, "York", "YRK")));
    EXPECT_EQ(Send(Pair(185, leeds, "QUE000001")), (V{"33:" + leeds, "233:39/1/" + leeds + "/QUE000001"}));
    EXPECT_EQ(Send(Pair(185, leeds, "QUE000001")), V{"33:" + leeds});  // already there: nothing more
    // The queue is already with Leeds, so York cannot have it (104). Taking it away from York
    // fails with 20, as it is not there.
    EXPECT_EQ(Send(Pair(185, york, "QUE000001")), V{"2:104"});
    EXPECT_EQ(Send(Pair(186, york, "QUE000001")), V{"2:20"});
    EXPECT_EQ(Send(Pair(185, "", "QUE000001")), V{"2:14"});
    EXPECT_EQ(Send(Pair(185, leeds, "")), V{"2:20"});
    EXPECT_EQ(Send(Pair(185, leeds, "QUE999999")), V{"2:20"});
    EXPECT_EQ(Send(Pair(185, leeds, "QUE000002"))[0], "33:" + leeds);
    // The second queue is added and removed again, so that a single queue is left for the delete
    // of the branch.
    EXPECT_EQ(Send(Pair(186, leeds, "QUE000002")), (V{"33:" + leeds, "233:39/3/" + leeds + "/QUE000002"}));
    EXPECT_EQ(Rows("select Queue_Unique_Ref from Directory_Branch_Queues"), V{"QUE000001"});

    // Department, then the branch with its queue, then the region.
    EXPECT_EQ(Send(Pair(183, sales, "")), (V{"33:" + sales, "233:38/3/" + sales + "/"}));
    EXPECT_EQ(F.Details.DirectoryBranchList->FindObject(leeds)->Departments.Count(), 0);
    // Queues do not block the delete as departments do. Their link goes along and gets its own
    // notice, and here the confirmation comes first, before the notices.
    EXPECT_EQ(Send(Pair(181, leeds, "")),
              (V{"33:" + leeds, "233:39/3/" + leeds + "/QUE000001", "233:37/3/" + leeds + "/"}));
    EXPECT_EQ(Rows("select count(*) from Directory_Branch_Queues"), V{"0"});
    EXPECT_EQ(s->Branches.Count(), 0);
    // Only the link between branch and queue was removed; the queue's own record stays.
    EXPECT_NE(Record("QUE000001"), nullptr);
    // South had Leeds as its sole branch, so it can go now. From here on s must not be used, and
    // the next line looks the region up by its reference.
    EXPECT_EQ(Send(Region(179, south, "", "")), (V{"33:" + south, "233:36/3/" + south + "/"}));
    EXPECT_EQ(F.Details.DirectoryRegionList->FindObject(south), nullptr);
    EXPECT_TRUE(RunErrors.empty());
}

TEST_P(TQueueScheduleAdministrationTest, DirectoryRights)
{
    // Made under the full rights, so the limited community has an existing region to amend and to
    // delete.
    const std::string north = Added(Send(Region(178, "", "North", "")));
    Agent.Permission_Unique = "PRM000001";
    EXPECT_EQ(Send(Region(178, "", "East", "")), V{"2:118"});
    EXPECT_EQ(Send(Region(178, north, "East", "")), V{"2:118"});
    EXPECT_EQ(Send(Region(179, north, "", "")), V{"2:118"});
    EXPECT_EQ(Send(Branch("", north, "Leeds", "LDS")), V{"2:118"});
    // The refused amendment carried the name "East" and the refused delete the region itself; both
    // left the region as it was.
    EXPECT_EQ(F.Details.DirectoryRegionList->FindObject(north)->Region_Name.str(), "North");
}

TEST_P(TQueueScheduleAdministrationTest, DepartmentNamedByAContactStays)
{
    const std::string north = Added(Send(Region(178, "", "North", "")));
    const std::string leeds = Added(Send(Branch("", north, "Leeds", "LDS")));
    const std::string sales = Added(Send(Department("", leeds, "Sales")));
    ASSERT_FALSE(sales.empty());
    // Without the property the check is skipped; with it, a contact item
    // naming the department keeps it.
    auto property = std::make_unique<TContactProperty>();
    // The row inserted below carries the same property reference, CPN000020, and so belongs to
    // this property.
    property->Contact_Property_Ref = "CPN000020";
    property->Property_Name = "DEPT_REF";
    F.Details.ContactPropertyList->AddOrReplaceObject("CPN000020", std::move(property));
    // Written straight into the table: the check of a department's use looks there and not in
    // memory. Property_Data holds the department's reference.
    ASSERT_EQ(D.Static("insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
                       "Property_Data, Property_Seq) values ('CIT000001','CON000001','CPN000020','" + sales + "',1)"),
              0);
    // Refused with 105, the answer for a department that is still named by a contact, in contrast
    // to 85 for parts of the structure itself.
    EXPECT_EQ(Send(Pair(183, sales, "")), V{"2:105"});
    // A department reference with a quote is looked up as plain text.
    EXPECT_EQ(Send(Pair(183, "x' or '1'='1", "")), V{"2:14"});
    // The look-up cannot run: the department stays (it used to go).
    ASSERT_EQ(D.Static("delete from Contact_Items"), 0);
    // The contact item is gone by now, so 105 no longer applies and the 15 comes from the missing
    // databases.
    D.Db->DisconnectDatabases(false);
    EXPECT_EQ(Send(Pair(183, sales, "")), V{"2:15"});
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);
    EXPECT_NE(F.Details.DirectoryDepartmentList->FindObject(sales), nullptr);
    // With the databases back and no contact naming it, the same request goes through.
    EXPECT_EQ(Send(Pair(183, sales, ""))[0], "33:" + sales);
    EXPECT_EQ(F.Details.DirectoryDepartmentList->FindObject(sales), nullptr);
}

// When a region's voicemail changes, extensions that redirect to the old one need their contact
// status worked out again. The test sets up five extensions that differ in one respect each and
// checks which statuses are handed on for four changes of the region.
TEST_P(TQueueScheduleAdministrationTest, VoicemailChangeRedirectsTheRegionsDevices)
{
    std::vector<std::string> posted;
    // Stands in for the real redirect step and just notes each call as the status reference, with
    // ":delete" when it is to be taken away. The live devices therefore keep the destinations
    // given to them below.
    Admin.Seams.ProcessPresenceAutoRedirect = [&](const std::string& status, bool deleted) {
        posted.push_back(status + (deleted ? ":delete" : ""));
    };
    const std::string north = Added(Send(Region(178, "", "North", "7000")));
    ASSERT_FALSE(north.empty());
    // Extensions 4001 (on the old voicemail), 4002 (elsewhere), 4003 (not
    // monitored), 4004 (no contact status), 4005 (another region); 4001's
    // status is of a presence status that redirects.
    TPresenceStatus holiday;
    holiday.Presence_Status_Ref = "PST000001";
    holiday.Auto_Redirect = "Y";
    // Owns the contact statuses for the length of the test. The extension directory is linked to
    // them by plain pointers, so they must outlive the requests.
    std::vector<std::unique_ptr<TContactStatus>> statuses;
    TExtensionDirectory& directory = *F.Details.ExtensionDirectory;
    for (auto [extension, region, status, destination] :
         {std::tuple{"4001", north, "CST000001", "7000"}, {"4002", north, "CST000002", "7100"},
          {"4003", north, "CST000003", ""}, {"4004", north, "", "7000"}, {"4005", std::string("DRG000999"), "CST000005", "7000"}}) {
        auto entry = std::make_unique<TExtensionDirectoryNode>(std::string("CON") + extension);
        entry->Extension = extension;
        // CPN000043 is the property that ties an extension to its region. 4005 names another
        // region there, which keeps it out of the pass.
        entry->PropertyPair("CPN000043")->Property_Data = region;
        // Taken before the entry is moved into the directory, because the status has to be linked
        // to it afterwards.
        TExtensionDirectoryNode* raw = entry.get();
        directory.AddNode(std::move(entry), true);
        if (*status != '\0') {
            auto s = std::make_unique<TContactStatus>();
            s->Contact_Status_Ref = status;
            // Only the first status has a presence status, set as text and as pointer. The trace
            // lines at the end print empty fields for the other one.
            if (std::string(status) == "CST000001") {
                s->Presence_Status_Ref = holiday.Presence_Status_Ref.str();
                s->PresenceStatus = &holiday;
            }
            s->LinkDirectoryEntry(raw);
            statuses.push_back(std::move(s));
        }
        // 4003 gets no live device and so counts as not monitored, although it has an entry and a
        // status.
        if (std::string(extension) != "4003") {
            std::scoped_lock guard(F.Thread().RoutingLock());
            TDeviceQueueItem* device = F.Device(extension);
            // The redirect is on for all four devices, so it is the destination that decides
            // whether a device was using the old voicemail.
            device->AutoCallRedirect = true;
            device->AutoCallRedirectDest = destination;
        }
    }
    // A name change alone: no pass.
    EXPECT_EQ(Send(Region(178, north, "North 2", "7000"))[0], "33:" + north);
    EXPECT_EQ(posted, std::vector<std::string>{});
    Traces.clear();
    EXPECT_EQ(Send(Region(178, north, "North 2", "7200"))[0], "33:" + north);
    // The voicemail went from 7000 to 7200. 4001 redirects to 7000 and is handed on; 4002
    // redirects to 7100, 4003 has no device, 4004 no status, and 4005 is in another region.
    EXPECT_EQ(posted, std::vector<std::string>{"CST000001"});
    // The pass's line names the presence status's redirect flag.
    const auto traced = [this](const std::string& line) {
        std::scoped_lock guard(lock_);
        return std::find(Traces.begin(), Traces.end(), line) != Traces.end();
    };
    EXPECT_TRUE(traced("\"PMS>SupervisedAmendDirectoryRegion->ProcessPresenceAutoRedirect\",\"Info\","
                       "\"Contact_Status_Ref:CST000001\",\"Presence_Status_Ref:PST000001\","
                       "\"Contact_Unique_Ref:CON4001\",\"Auto_Redirect:Y\",\"AutoCallRedirectionDest:7000->7200\""));
    // From an empty voicemail destination: every monitored extension of the region.
    posted.clear();
    // This step is needed just to make the old destination empty. What it posts is not checked, so
    // the list is cleared again.
    EXPECT_EQ(Send(Region(178, north, "North 2", ""))[0], "33:" + north);
    posted.clear();
    EXPECT_EQ(Send(Region(178, north, "North 2", "7300"))[0], "33:" + north);
    // With no old destination to compare, 4002 is included although it redirects to 7100. 4003 and
    // 4004 are still left out, for want of a device and of a status.
    EXPECT_EQ(posted, (std::vector<std::string>{"CST000001", "CST000002"}));
    // The region goes: each status is taken away, then worked out again.
    posted.clear();
    EXPECT_EQ(Send(Region(179, north, "", ""))[0], "33:" + north);
    // The delete does not ask whether an extension is monitored, so CST000003 appears as well.
    // Each status comes as a pair, first with ":delete" and then without, before the next one
    // starts.
    EXPECT_EQ(posted, (std::vector<std::string>{"CST000001:delete", "CST000001", "CST000002:delete", "CST000002",
                                                "CST000003:delete", "CST000003"}));
    // Its lines carry the same fields but the destination.
    for (const char* pass : {"(DELETE=TRUE)", "(DELETE=FALSE)"}) {
        EXPECT_TRUE(traced(std::string("\"PMS>SupervisedDeleteDirectoryRegion->ProcessPresenceAutoRedirect") + pass +
                           "\",\"Info\",\"Contact_Status_Ref:CST000001\",\"Presence_Status_Ref:PST000001\","
                           "\"Contact_Unique_Ref:CON4001\",\"Auto_Redirect:Y\""))
            << pass;
        // CST000002 has no presence status; its line is written all the same, with those two
        // fields empty.
        EXPECT_TRUE(traced(std::string("\"PMS>SupervisedDeleteDirectoryRegion->ProcessPresenceAutoRedirect") + pass +
                           "\",\"Info\",\"Contact_Status_Ref:CST000002\",\"Presence_Status_Ref:\","
                           "\"Contact_Unique_Ref:CON4002\",\"Auto_Redirect:\""))
            << pass;
    }
}

// An exception inside a handler (here: the databases' look-up raising) is
// traced under the handler's name and written to the error file with the
// handler's code and sub-code; the guard then answers the failure 0 once.
// The resource group and allocation changes name the step they reached
// ("D:"), the queue messages the main service thread's step as it stands
// ("DC=", left there by the allocation before them).
TEST_P(TQueueScheduleAdministrationTest, AnExceptionIsRecordedUnderTheHandlersCodes)
{
    // All the records the cases need are made while the databases still answer. Without them a
    // delete or an amendment would be refused as unknown and never reach the look-up that raises.
    AddResources();
    const std::string north = Added(Send(Region(178, "", "North", "")));
    const std::string south = Added(Send(Region(178, "", "South", "")));
    const std::string branch = Added(Send(Branch("", north, "Main", "B1")));
    const std::string spare = Added(Send(Branch("", north, "Spare", "B2")));
    const std::string department = Added(Send(Department("", branch, "Sales")));
    const std::string group = Added(Send(ResourceGroup(160, "", "Spare", "")));
    const std::string access = Added(Send(AccessGroup(164, "", "Spare", "L")));
    // Added gives an empty text when an answer is missing or too short, so this stops the test
    // before a blank reference turns an amendment into an add.
    for (const std::string& made : {north, south, branch, spare, department, group, access}) ASSERT_FALSE(made.empty());
    // Makes the links and the message that the delete cases name. Two messages in the answer mean
    // a confirmation and a notice, so something was really created.
    for (const std::string& record : {Pair(185, branch, "QUE000001"), Pair(162, "RSG000001", "DEV000001"),
                                      AccessLink(166, "AGR000001", "RSG000001", "RES"),
                                      Message(608, "QUE000001", "MSG01", 1, 30)})
        ASSERT_EQ(Send(record).size(), 2u);

    struct TCase {
        std::string Record;
        const char* Tag;
        const char* Step;   // the exception line's field after the message, if any
        const char* Error;  // code/sub-code
    };
    // Each request is valid by itself and would succeed with working databases, so the expected
    // failure is due to the exception alone. For 181 and 183 the region helper is used because its
    // short form carries just a reference. The codes group the handlers: 1103 for the directory,
    // 1014 for resources and 1113 for queue messages.
    const TCase cases[] = {
        {Region(178, "", "East", ""), "AmendDirRegion", "", "1103/1"},
        {Region(179, south, "", ""), "DeleteDirRegion", "", "1103/2"},
        {Branch("", north, "Third", "B3"), "AmendDirBranch", "", "1103/3"},
        {Region(181, spare, "", ""), "DeleteDirBranch", "", "1103/4"},
        {Department("", branch, "Support"), "AmendDirDepartment", "", "1103/5"},
        {Region(183, department, "", ""), "DeleteDirDept", "", "1103/6"},
        {Pair(185, branch, "QUE000002"), "AmendDirBranQueue", "", "1103/7"},
        {Pair(186, branch, "QUE000001"), "DeleteDirBranQueue", "", "1103/8"},
        {ResourceGroup(160, "", "New", ""), "AmendResourceGroup", "D:1051", "1014/1"},
        {ResourceGroup(161, group, "", ""), "DeleteResourceGroup", "", "1014/9"},
        {AccessGroup(164, "", "New", "L"), "AmendResourceAccessGroup", "", "1014/2"},
        {AccessGroup(165, access, "", ""), "DeleteResourceAccessGroup", "", "1014/8"},
        {Pair(162, "RSG000001", "DEV000002"), "AmendResourceAllocation", "", "1014/3"},
        {AccessLink(166, "AGR000001", "RSG000003", "RES"), "AmendResourceAccessInternal", "", "1014/4"},
        {AccessLink(167, "AGR000001", "RSG000001", "RES"), "DeleteResourceAccessInternal", "", "1014/6"},
        {Pair(163, "RSG000001", "DEV000001"), "DeleteResourceAllocation", "D:1050", "1014/7"},
        {Message(608, "QUE000001", "MSG02", 1, 40), "AmendQueueMessage", "DC=1050", "1113/0"},
        {Message(609, "QUE000001", "MSG01", 1, 30), "DeleteQueueMessage", "DC=1050", "1113/1"},
    };
    // From here on each database look-up raises. The flag is atomic because it may be read on
    // another thread than this one.
    DatabasesThrow = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tag);
        {
            // Clears the results of the case before in a block of its own, so that lock_ is free
            // again when the handler wants to trace.
            std::scoped_lock guard(lock_);
            Traces.clear();
            RunErrors.clear();
        }
        // Exactly one answer is expected, the failure 0; a second one would make the lists differ.
        EXPECT_EQ(Send(c.Record), V{"2:0"});
        // Builds the whole expected line from tag and message. The step is added only where the
        // case names one, for example ,"D:1051" for the new resource group.
        std::string line = "\"" + std::string(c.Tag) + "\",\"Exception\",\"databases gone\"";
        if (*c.Step != '\0') line += ",\"" + std::string(c.Step) + "\"";
        std::scoped_lock guard(lock_);
        EXPECT_NE(std::find(Traces.begin(), Traces.end(), line), Traces.end()) << line;
        // One entry in all, so the exception is reported once. It reads, for example,
        // "1014/1/databases gone".
        EXPECT_EQ(RunErrors, V{std::string(c.Error) + "/databases gone"});
    }
    // Lets the databases answer again before the fixture is taken down.
    DatabasesThrow = false;
}

}  // namespace server::testing
