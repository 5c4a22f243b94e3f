// The realtime statistics and tapping reports over realtime lists, a
// routing engine and a configuration filled by the test: golden text, the
// order of lines and replies, the enumerations' unknown forms, the failure
// codes, the guards and the locks.
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/service/reports/RouterReports.h"
#include "Server/Source/service/tests/ReportFixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace server::testing {
namespace {

using namespace common;

// The test owns the routing engine, the realtime lists and the list of link tappers, and lends
// them to the fake main thread as plain pointers. A test can therefore fill, remove or lock them
// directly and see the effect in the next report it asks for.
class RealtimeTappingReportsTest : public TReportFixture {
protected:
    // The base set-up has to come first, because StartServer builds on it. The thread gets
    // addresses of fixture members, so they must stay in place until TearDown takes them back.
    void SetUp() override
    {
        TReportFixture::SetUp();
        TFakeMainThread& server = StartServer();
        server.RouterEnv = Routing.Env.get();
        server.Realtime = &Realtime;
        server.LinkTappers = &linkTappers_;
    }
    // The three borrowed pointers are cleared before the base tears the thread down, so nothing
    // that runs there can reach the test's objects through them. A test that has already set one
    // to null loses nothing by the second assignment.
    void TearDown() override
    {
        Threads.back()->RouterEnv = nullptr;
        Threads.back()->Realtime = nullptr;
        Threads.back()->LinkTappers = nullptr;
        TReportFixture::TearDown();
    }
    // Every record of the answer in the order sent: the lines, and the
    // replies as "<confirmed>" and "<failure n>".
    std::vector<std::string> AskInOrder(uint16_t type, uint16_t subCode)
    {
        Send(Client, EncodeHeaderOnly(type, subCode, 55));
        EXPECT_TRUE(Pass());
        std::vector<std::string> out;
        for (const auto& r : Take(Client)) {
            const auto h = HeaderOf(r);
            // Status records are not part of an answer, and leaving them in would make the exact
            // comparisons depend on when one is sent.
            if (h.EventType == etServerStatus) continue;
            uint16_t code = 0;
            std::string text;
            // A confirmation is told by its event type, a failure or a text line by whether its
            // decoder accepts the record. The failure decoder is asked first. A record that fits
            // none of the three is left out, so a comparison does not show it.
            if (h.EventType == etConfirmation) out.push_back("<confirmed>");
            else if (DecodeFailure(r.data(), r.size(), code)) out.push_back("<failure " + std::to_string(code) + ">");
            else if (DecodeTextRecord(r.data(), r.size(), text)) out.push_back(text);
        }
        return out;
    }
    // The configuration's agent list takes ownership. The raw pointer is fetched before the move,
    // which empties the unique_ptr, and is good only as long as the list keeps the agent.
    TICDAgentDetails* AddAgent(const std::string& ref, const std::string& login, const std::string& name)
    {
        auto a = std::make_unique<TICDAgentDetails>();
        a->Agent_Unique_Ref = ref;
        a->Login_Name = login;
        a->Full_Name = name;
        TICDAgentDetails* raw = a.get();
        Threads.back()->Details->AgentList->AddAgent(std::move(a));
        return raw;
    }
    // This queue goes into the configuration's list, whereas the queue FillRealtime attaches to a
    // delivery item comes from the routing fixture. The two are set up separately even where both
    // are called Q1.
    TICDQueueDetails* AddQueue(const std::string& ref, const std::string& name)
    {
        auto q = std::make_unique<TICDQueueDetails>();
        q->Queue_Unique_Ref = ref;
        q->Queue_Name = name;
        TICDQueueDetails* raw = q.get();
        Threads.back()->Details->QueueList->AddQueue(std::move(q));
        return raw;
    }
    // All clients share one address, so the port is what tells them apart in the expected lines.
    // The realtime client list owns the connection and hands back the pointer.
    TICDClientConn* AddClient(uint16_t port, bool connected)
    {
        auto c = std::make_unique<TICDClientConn>(nullptr);
        c->IPAddress = "127.0.0.1";
        c->Port = port;
        c->Connected = connected;
        return Realtime.ClientConnections->Add(std::move(c));
    }
    // The counters are offsets from the base: base 10 gives 10, 11, 14 and 19. Callers use bases
    // ten apart, so no two items share a value and a number in the golden text points to one item
    // and one counter.
    static std::unique_ptr<TRealtimeDeliveryItem> Delivery(uint8_t type, const std::string& ref, int32_t base)
    {
        auto d = std::make_unique<TRealtimeDeliveryItem>(type, 0);
        d->Reference = ref;
        d->Counters.Active_Calls = base;
        d->Counters.Redirected_Calls_A = base + 1;
        d->Counters.Redirected_Calls_D = base + 4;
        d->Counters.Rel_Calls_Ans_GOS2_Percent = base + 9;
        return d;
    }
    // The realtime lists with entries of every kind, known and unknown.
    void FillRealtime()
    {
        // Service indicator 2 is the value ServiceIndText names oosOutOfHours. The negative busy
        // time gives the section a counter below zero to deal with.
        TRealtimeDeliveryItem& system = *Realtime.SystemDelivery;
        system.Service_Ind = 2;
        system.OOS_Redirection_Type = 3;
        system.OOS_Redirection_Dest = "Q9";
        system.Counters.Answered_Calls = 12;
        system.Counters.Redirected_Calls_B = 2;
        system.Counters.Busy_Time = -5;

        // The same agent object is used for the monitor, the handling item and the agent's
        // delivery item below, so those entries have a record behind their reference.
        TICDAgentDetails* ann = AddAgent("AG1", "ann", "Ann Agent");
        auto monitor = std::make_unique<TRealtimeMonitorItem>();
        monitor->Reference = "AG1";
        monitor->Object = ann;
        monitor->Network_Active = 1;
        Realtime.MonitorList->Add(std::move(monitor));
        // This item has no object behind it, and its type 5 is not the 1 that MonitorTypeText
        // names rcmWallboard, whatever the reference suggests.
        auto wallboard = std::make_unique<TRealtimeMonitorItem>();
        wallboard->ObjectType = 5;
        wallboard->Reference = "WB1";
        Realtime.MonitorList->Add(std::move(wallboard));

        auto handling = std::make_unique<TRealtimeHandlingItem>();
        handling->Reference = "AG1";
        handling->Agent = ann;
        handling->In_Session = 1;
        handling->StartTime = TRoutingFixture::At(8, 0);
        // A date alone is midnight of that day, so this item has a status time with no time-of-day
        // part, next to a start time that has one.
        handling->CurrentICDStatusTime = EncodeDate(2026, 3, 2);
        handling->Device = Routing.Device("2001");
        handling->Network_Active = true;
        handling->Counters.Transfered_In_Calls = 3;
        handling->Counters.Current_Alerting_Time = 7;
        handling->Current_ICD_Status = 2;
        handling->CurrentReasonRef = "RSN000077";
        // The list of calls in progress owns the log; the handling item only points to it.
        // AddLog's result is used because the unique_ptr is empty after the move.
        auto log = std::make_unique<TICDCallHeaderLog>();
        log->CallIdentifier = "H-7";
        handling->CurrentCall = Realtime.CallsInProgress->AddLog(std::move(log));
        Realtime.HandlingList->Add(std::move(handling));
        // The counterpart of the item above: no agent, device, reason or call, so the report also
        // meets a handling item with those fields left at their defaults.
        auto idle = std::make_unique<TRealtimeHandlingItem>();
        idle->Object_Type = 4;
        idle->Reference = "AG2";
        idle->StartTime = TRoutingFixture::At(9, 15, 30);
        idle->CurrentICDStatusTime = TRoutingFixture::At(9, 15, 30);
        Realtime.HandlingList->Add(std::move(idle));

        auto queue = Delivery(rcdICDQueue, "Q1", 10);
        queue->Queue = Routing.Queue("Q1");
        queue->Name = "Sales";
        Realtime.DeliveryLists[0]->Add(std::move(queue));
        Realtime.DeliveryLists[0]->Add(Delivery(rcdICDQueue, "Q2", 20));  // no queue record
        Realtime.DeliveryLists[0]->Add(Delivery(rcdCallFilter, "F1", 30));
        Realtime.DeliveryLists[0]->Add(Delivery(7, "X1", 40));
        Realtime.DeliveryLists[2]->Add(Delivery(rcdICDQueue, "V1", 50));
        auto agent = Delivery(rcdICDAgent, "AG1", 60);
        agent->Agent = ann;
        Realtime.DeliveryLists[1]->Add(std::move(agent));

        TDeviceBroadcastList& devices = *Realtime.DeviceBroadcasts;
        // 2001 is added twice and has its device attached, while 2002 is added once and has none,
        // so the device section meets both cases.
        devices.AddDeviceRef("2001")->Device = Routing.Device("2001");
        devices.AddDeviceRef("2001");
        devices.AddDeviceRef("2002");

        auto module = std::make_unique<TRealtimeModuleItem>();
        module->Reference = "GW1";
        module->Active = 1;
        Realtime.ModuleList->Add(std::move(module));

        auto* activity = Realtime.QueueAgentActivity->AddQueueAgentHandlingItem("Q1", "AG1", "3");
        activity->Queue_Active = true;
        activity->Counters.Total_In_Answer_Calls = 4;
        activity->Counters.Total_Expired_Calls = 1;
    }

    // Members are destroyed in reverse order, so the realtime lists go before the routing engine.
    // Their items point to devices and queues of that engine; keep this order when adding members.
    TRoutingFixture Routing;
    TICDRealtimeDetails Realtime;
    TGenericPointerList<TICDClientConn> linkTappers_{true};
};

// The ten sections are asked for one by one and joined under headings into a single golden text.
// The reply is checked here and left out of that text.
TEST_F(RealtimeTappingReportsTest, RealtimeSectionsGoldenTextWithTheReplyAfterTheLines)
{
    FillRealtime();
    std::vector<std::string> all;
    for (uint16_t section = 26; section <= 35; ++section) {
        const std::vector<std::string> answer = AskInOrder(24, section);
        // This must stop the test, because back() and end() - 1 below are undefined on an empty
        // answer.
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.back(), "<confirmed>") << section;
        all.push_back("=== sub-code " + std::to_string(section));
        all.insert(all.end(), answer.begin(), answer.end() - 1);
    }
    ExpectGolden(all, "realtime_statistics");
}

TEST_F(RealtimeTappingReportsTest, RealtimeEmptyListsAndTheDeviceSectionsEnd)
{
    EXPECT_EQ(AskInOrder(24, 27),
              (std::vector<std::string>{" ", "Monitors - (Call Monitoring) Runtime Statistics Information ..................",
                                        "{", "  None.", "}", " ", "<confirmed>"}));
    // The device section ends at its closing brace, without the blank line that follows the brace
    // in sections 27 and 35.
    EXPECT_EQ(AskInOrder(24, 33),
              (std::vector<std::string>{" ", "Devices - (Device Snapshot) Runtime Statistics Information ..................",
                                        "{", "  None.", "}", "<confirmed>"}));
    EXPECT_EQ(AskInOrder(24, 35),
              (std::vector<std::string>{" ", "Queue\\Agent\\Skill - (Call Handling) - 0 Runtime Statistics Information ...",
                                        "{", "  None.", "}", " ", "<confirmed>"}));
}

TEST_F(RealtimeTappingReportsTest, RealtimeSubCodesOutOfRangeAndAFailingSection)
{
    // 25 and 36 are the neighbours of the valid range 26 to 35. The failure is the whole answer
    // here, whereas the tapping request sends a confirmation before it.
    for (uint16_t sub : {25, 36, 0}) EXPECT_EQ(AskInOrder(24, sub), std::vector<std::string>{"<failure 2>"}) << sub;
    // A section that fails sends the lines formed so far and no reply; the
    // realtime lock is free for the next request and for other threads.
    Realtime.SystemDelivery.reset();
    EXPECT_EQ(AskInOrder(24, 26),
              (std::vector<std::string>{" ", "System Default - (Call Delivery) Runtime Statistics Information ..................",
                                        "{"}));
    // The locks are tried from a second thread, since a lock that its holder may take again would
    // not show there that it was still held. If one were held, join would hang instead of an
    // expectation failing.
    std::thread other([this] {
        Realtime.Lock();
        Realtime.Unlock();
        Routing.Env->LockRouter();
        Routing.Env->UnlockRouter();
    });
    other.join();
    // The system item is still missing at this point: only the section that needs it is cut short,
    // and another one is confirmed as usual.
    EXPECT_EQ(AskInOrder(24, 34).back(), "<confirmed>");
    // No realtime lists at all: the same silent end.
    Threads.back()->Realtime = nullptr;
    EXPECT_TRUE(AskInOrder(24, 26).empty());
}

TEST(RealtimeOfflineReportTextTest, EnumerationNamesAndUnknownForms)
{
    // The functions share one signature, so a plain function pointer lets a single table cover
    // them all.
    struct TCase {
        std::string (*Text)(int32_t);
        int32_t Value;
        const char* Expected;
    };
    // Most rows take a known value and one just past it. The voice event values have gaps: 2 and 7
    // are unknown although 9 has a name, so a check against the highest value alone would not do.
    const TCase cases[] = {
        {DeliveryObjectTypeText, 0, "rcdSystem"},         {DeliveryObjectTypeText, 3, "rcdCallFilter"},
        {DeliveryObjectTypeText, 7, "rcd????? [7]"},      {ServiceIndText, 0, "oosInactive"},
        {ServiceIndText, 2, "oosOutOfHours"},             {ServiceIndText, 3, "3"},
        {RedirectionTypeText, 1, "ICDRT_TYPE_NONE"},      {RedirectionTypeText, 4, "ICDRT_TYPE_AGENT"},
        {RedirectionTypeText, 0, "0"},                    {RedirectionTypeText, 5, "5"},
        {MonitorTypeText, 1, "rcmWallboard"},             {MonitorTypeText, 2, "rcm????[2]"},
        {HandlingTypeText, 1, "rchOperator"},             {HandlingTypeText, -1, "rch????? [-1]"},
        {QueueAgentHandlingTypeText, 0, "rqhAgent"},      {QueueAgentHandlingTypeText, 1, "rqh????? [1]"},
        {BroadcastEventTypeText, 4, "betFullSummary"},    {BroadcastEventTypeText, 9, "bet[9]"},
        {RuntimeEventTypeText, 6, "rteDBTidyUp"},         {RuntimeEventTypeText, 7, "rte[7]"},
        {VoiceEventTypeText, 0, "vetNone"},               {VoiceEventTypeText, 9, "vetFreePort"},
        {VoiceEventTypeText, 2, "vet???[2]"},             {VoiceEventTypeText, 7, "vet???[7]"},
        {CTRequestKindText, 1, "cteTAnswerCall"},         {CTRequestKindText, 11, "cteTDefaultRequest"},
        {CTRequestKindText, 0, ""},                       {CTRequestKindText, 12, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Text(c.Value), c.Expected) << c.Expected;
}

// A tap is recorded on both sides: the client is in the tapped object's list, and the object is in
// the client's TappedObjects. The connection section shows the client's side and the other
// sections show the object's side, so each tap below is entered twice.
TEST_F(RealtimeTappingReportsTest, TappingSectionsBySubCode)
{
    TICDAgentDetails* ann = AddAgent("AG1", "ann", "Ann Agent");
    AddAgent("AG2", "bob", "Bob");  // tapped by no one: no lines
    TICDQueueDetails* sales = AddQueue("Q1", "Sales");
    TDeviceQueueItem* device = Routing.Device("2001");
    // This device exists but nobody taps it, so it must not appear among the expected device
    // lines.
    Routing.Device("2002");
    TICDClientConn* tapper = AddClient(5001, true);
    AddClient(5002, true);  // taps nothing
    linkTappers_.AddPointer(tapper);
    tapper->TappedObjects.AddOrReplaceObject("CTLINK", Routing.Env.get());
    device->TappingClients.AddPointer(tapper);
    tapper->TappedObjects.AddOrReplaceObject("2001", device);
    ann->TappingConnections.AddPointer(tapper);
    tapper->TappedObjects.AddOrReplaceObject("AG1", ann);
    sales->TappingConnections.AddPointer(tapper);
    tapper->TappedObjects.AddOrReplaceObject("Q1", sales);
    tapper->TappedObjects.AddOrReplaceObject("ZZ", &linkTappers_);  // an object of no known kind

    // The references come out sorted, not in the order they were added: CTLINK went in first but
    // stands third. The client at port 5002 taps nothing and has no line. ZZ was entered on the
    // client's side only, so it shows up here and in no other section.
    const std::vector<std::string> connections = {
        "Tapping Connection Information -", "{",      "IPA:127.0.0.1, IPP:5001, Tap.Count:5",
        "> Ref:2001, Class:TDeviceQueueItem", "> Ref:AG1, Class:TICDAgentDetails",
        "> Ref:CTLINK, Class:TICDEnvironment", "> Ref:Q1, Class:TICDQueueDetails", "> Ref:ZZ, Class:Unknown",
        "}", " "};
    const std::vector<std::string> devices = {"Tapping Device Information -", "{", "CTLINK, Tap.Count:1",
                                              "> IPA:127.0.0.1, IPP:5001", "Device:2001, Tap.Count:1",
                                              "> IPA:127.0.0.1, IPP:5001", "}", " "};
    const std::vector<std::string> agents = {"Tapping Agent Information -", "{", "Agent:AG1, Login:ann, Tap.Count:1",
                                             "> IPA:127.0.0.1, IPP:5001", "}", " "};
    const std::vector<std::string> queues = {"Tapping Queue Information -", "{", "Queue:Q1, Name:Sales, Tap.Count:1",
                                             "> IPA:127.0.0.1, IPP:5001", "}", " "};
    // The tapping request is confirmed before its lines, the reverse of the realtime request, so
    // the confirmation goes to the front.
    const auto confirmed = [](std::vector<std::string> lines) {
        lines.insert(lines.begin(), "<confirmed>");
        return lines;
    };
    EXPECT_EQ(AskInOrder(31, 11), confirmed(connections));
    EXPECT_EQ(AskInOrder(31, 12), confirmed(devices));
    EXPECT_EQ(AskInOrder(31, 14), confirmed(agents));
    EXPECT_EQ(AskInOrder(31, 18), confirmed(queues));
    // Sub-code 26 gives all four sections in the order connections, devices, agents, queues,
    // behind one confirmation.
    std::vector<std::string> every = connections;
    for (const auto* part : {&devices, &agents, &queues}) every.insert(every.end(), part->begin(), part->end());
    EXPECT_EQ(AskInOrder(31, 26), confirmed(every));

    // A client that is not connected shows no address.
    {
        // The inner block releases the client before the report is asked for, so the hold covers
        // only the change of the flag.
        TLockHold<TICDClientConn> hold(*tapper);
        tapper->Connected = false;
    }
    // Entry 3 is the client's line, after the confirmation, the title and the opening brace. The
    // count is still 5, because clearing the flag removes no taps.
    EXPECT_EQ(AskInOrder(31, 11)[3], "NONIP, Tap.Count:5");
}

// Sub-codes 10 and 27 lie just outside the range from 11 to 26, while 13 lies inside it between
// two valid ones, so a plain range check would not refuse it.
TEST_F(RealtimeTappingReportsTest, TappingNothingTappedFailuresAndGuards)
{
    // An empty tapping section is just its braces, without the "None." line of the realtime
    // sections.
    EXPECT_EQ(AskInOrder(31, 26),
              (std::vector<std::string>{"<confirmed>", "Tapping Connection Information -", "{", "}", " ",
                                        "Tapping Device Information -", "{", "}", " ", "Tapping Agent Information -",
                                        "{", "}", " ", "Tapping Queue Information -", "{", "}", " "}));
    // Sub-codes out of range: the failure after the confirmation.
    for (uint16_t sub : {13, 10, 27})
        EXPECT_EQ(AskInOrder(31, sub), (std::vector<std::string>{"<confirmed>", "<failure 2>"})) << sub;
    // Configuration lists that are not there list nothing.
    Threads.back()->Details->AgentList.reset();
    Threads.back()->Details->QueueList.reset();
    EXPECT_EQ(AskInOrder(31, 14),
              (std::vector<std::string>{"<confirmed>", "Tapping Agent Information -", "{", "}", " "}));
    // No client list: a failure outside the sections, after the
    // confirmation; the routing lock is free afterwards.
    Realtime.ClientConnections.reset();
    // Without the client list not even the section's title is sent, whereas a missing agent or
    // queue list still gives an empty section.
    EXPECT_EQ(AskInOrder(31, 11), (std::vector<std::string>{"<confirmed>", "<failure 2>"}));
    Realtime.ClientConnections = std::make_unique<TICDClientConnList>();
    std::thread other([this] {
        Routing.Env->LockRouter();
        Routing.Env->UnlockRouter();
    });
    other.join();
}

// One thread keeps changing the lists while the test's thread asks for the reports that read them.
// Only the last record of each answer is checked, because the lines before it depend on timing.
TEST_F(RealtimeTappingReportsTest, ListsChangingWhileTheReportsRun)
{
    FillRealtime();
    TICDQueueDetails* sales = AddQueue("Q1", "Sales");
    TICDClientConn* tapper = AddClient(5001, true);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int n = 0; !stop.load(); ++n) {
            const std::string name = "3" + std::to_string(n % 10);
            Realtime.Lock();
            auto handling = std::make_unique<TRealtimeHandlingItem>();
            handling->Reference = name;
            TRealtimeHandlingItem* added = Realtime.HandlingList->Add(std::move(handling));
            // The broadcast list is locked inside the realtime lock and released first. Code that
            // takes both in the opposite order could deadlock with this thread.
            Realtime.DeviceBroadcasts->Lock();
            Realtime.DeviceBroadcasts->AddDeviceRef(name);
            Realtime.DeviceBroadcasts->ReleaseDeviceRef(name);
            Realtime.DeviceBroadcasts->Unlock();
            // Adding, looking up the index and deleting happen under one hold of the realtime
            // lock, so the index cannot go stale and the item is gone before the lock is free.
            Realtime.HandlingList->DeleteAt(Realtime.HandlingList->IndexOf(added));
            Realtime.Unlock();
            {
                // The activity list is changed under its own lock, after the realtime lock is
                // released. The item is added, disabled and deleted within one hold.
                TListLockHolder activity(*Realtime.QueueAgentActivity);
                Realtime.QueueAgentActivity->AddQueueAgentHandlingItem("Q9", name, "1")->Enabled = false;
                Realtime.QueueAgentActivity->DeleteDisabledRealtimeQueueAgentHandlingItems();
            }
            // No lock is taken here around the four calls, so a report may find the tap on the
            // queue's side only. The queue's side is set first and cleared last.
            sales->TappingConnections.AddPointer(tapper);
            tapper->TappedObjects.AddOrReplaceObject("Q1", sales);
            tapper->TappedObjects.DeleteObject("Q1");
            sales->TappingConnections.RemovePointer(tapper);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // These checks must stay EXPECT: an ASSERT would leave the function with the thread still
        // joinable, and destroying it then ends the whole program.
        for (uint16_t section : {28, 33, 35}) EXPECT_EQ(AskInOrder(24, section).back(), "<confirmed>");
        EXPECT_EQ(AskInOrder(31, 26).back(), " ");
    }
    // The flag has to be set before join, as the other thread's loop has no other end.
    stop.store(true);
    changer.join();
}

TEST_F(RealtimeTappingReportsTest, OfflineReportGoldenText)
{
    TOfflineState state;
    const auto runtime = [&](uint8_t type, int32_t sub, int minute) {
        TOfflineState::TRuntimeEvent e;
        // A TDateTime counts in days, so milliseconds are divided by those in a day. Minute 1
        // gives 09:01:05.042.
        e.Due = TDateTime{TRoutingFixture::At(9, minute, 5).Value + 42.0 / MSecsPerDay};  // 42 ms
        e.Type = type;
        e.SubKind = sub;
        state.RuntimeEvents.push_back(e);
        return &state.RuntimeEvents.back();
    };
    runtime(0, 2, 1);
    runtime(0, 9, 2);  // an unknown broadcast kind
    runtime(1, 0, 3);  // no queue
    // The pointer leads into the container and is used up before the next call adds an event,
    // since push_back may move a vector's elements.
    TOfflineState::TRuntimeEvent* hours = runtime(1, 0, 4);
    hours->HasQueue = true;
    hours->QueueType = 1;
    hours->QueueRef = "Q1";
    hours->QueueName = "Sales";
    runtime(6, 0, 5);
    runtime(9, 0, 6);  // printed by its number
    state.JournalTransactions = 17;
    state.VoiceRequests = {{4, 41}, {7, 42}};
    // 4000000000 does not fit a signed 32-bit number; printed as one it would read -294967296, so
    // the golden text shows whether the value stays unsigned.
    state.GatewayItems = {{"{GUID-1}", 2, -1, 4000000000u}};
    state.GatewayInvokes = {{"{GUID-2}", 0, 3, 9}, {"{GUID-3}", 1, 1, 10}};
    // The thread gets a copy, so later changes must go through the thread's Offline, as the
    // dead-letter count below does.
    Threads.back()->Offline = state;

    TICDEnvironment& router = *Routing.Env;
    auto timer = router.NewEvent(teDeliveryExpiry);
    // Half a day added to the date makes the expiry noon on 4 March 2026.
    timer->Expiry = TDateTime{EncodeDate(2026, 3, 4).Value + 0.5};
    router.PostTimerEvent(std::move(timer));
    for (TTimerEventType kind : {teNewCall, teCallEvent, teShutdown}) router.PostEvent(router.NewEvent(kind));
    for (auto [invoke, kind] : {std::pair{5, cteTMakeCall}, {6, cteTBlindTransfer}, {7, cteTDefaultRequest}}) {
        auto request = std::make_unique<TICDCTEventItem>();
        request->InvokeID = invoke;
        request->Kind = kind;
        router.CTRequests().AddRequest(std::move(request));
    }
    const TReportAnswer a = Ask(30);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "offline");

    // Transactions the journal's replay had to leave are counted after the
    // database's queue.
    Threads.back()->Offline->DeadLetters = 3;
    const std::vector<std::string> lines = Ask(30).Lines;
    // The router's section has an "Offline Queue" line of its own, so the search includes the
    // count 17, which was set as the journal's transactions.
    const auto queue = std::find(lines.begin(), lines.end(), "    Offline Queue: 17");
    ASSERT_NE(queue, lines.end());
    // The line after the match is read next, so the match must not be the last one.
    ASSERT_NE(queue + 1, lines.end());
    EXPECT_EQ(*(queue + 1), "    Dead-Letter Transactions: 3");
}

TEST_F(RealtimeTappingReportsTest, OfflineReportEmptyQueuesAndSectionsThatFail)
{
    // The thread's lists cannot be read: their sections end after their
    // head, the router's sections follow as usual.
    const std::vector<std::string> expected = {
        " ", "Offline (Runtime) Information ..................", " ",
        "  Realtime Timer Information", "  {",
        "  Router Offline Information", "  {", "    Trigger Queue: 0", "    {", "      None.", "    }",
        "    Offline Queue: 0", "    {", "      None.", "    }", "  }", " ",
        "  Database Offline Information", "  {",
        "  Voice Server Request Information", "  {",
        "CT Request Information", "{", "  CT Events: 0", "}", " ",
        "Gateway Transactions Information", "{"};
    // Four sections stop at their opening brace: timers, database, voice requests and gateway. The
    // router and CT request sections among them are complete, which shows that a failure ends only
    // its own section.
    const std::vector<std::string> lines = Ask(30).Lines;
    EXPECT_EQ(lines, expected);
    // Without the router too, the router's sections end after their head.
    Threads.back()->RouterEnv = nullptr;
    const std::vector<std::string> bare = Ask(30).Lines;
    // Braces indented by four open the two queue lists inside the router's section. There are two
    // in the expected text above, and none once the router is gone.
    EXPECT_EQ(std::count(bare.begin(), bare.end(), "    {"), 0);
    EXPECT_EQ(bare.back(), "{");
}

}  // namespace
}  // namespace server::testing
