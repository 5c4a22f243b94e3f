// The queue list, call list and device reports over a routing engine built
// through its own builders: golden text, the enumerations' names and
// unknown forms, the failure codes and the routing lock.
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouterQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/service/reports/RouterReports.h"
#include "Server/Source/service/tests/ReportFixture.h"

#include <algorithm>
#include <thread>
#include <tuple>

namespace server::testing {
namespace {

using namespace common;

// Asks a running report server for its routing reports and compares the lines it answers with
// golden text or literal lists. Before each test the fixture lends the server its own routing
// engine and realtime record by plain pointer, and takes them back afterwards. A test fills the
// engine, often through one shared builder of sample queues, then asks by report type and sub-code
// and examines the confirmation, failure code or text. The last tests cover the name functions on
// their own, the routing lock, and reports that run while another thread changes calls and
// devices.
class RouterReportsTest : public TReportFixture {
protected:
    void SetUp() override
    {
        TReportFixture::SetUp();
        TFakeMainThread& server = StartServer();
        server.RouterEnv = Routing.Env.get();
        server.Realtime = &Realtime;
    }
    void TearDown() override
    {
        // The engine and the realtime record are members of this fixture and are destroyed before
        // the inherited ones, so the server must let go of both before the base class tears down.
        Threads.back()->RouterEnv = nullptr;
        Threads.back()->Realtime = nullptr;
        TReportFixture::TearDown();
    }
    template <class TQueue>
    TQueue& Make(const std::string& ref, TQueueType type, int32_t definition)
    {
        // The cast is unchecked: the queue class named by the caller must be the one the queue
        // list creates for this type, as in the pairs used by BuildQueues.
        auto& q = static_cast<TQueue&>(*Routing.Env->QueueList().GetQueue(ref, type));
        q.QueueName = ref + " name";
        q.KindCode = definition;
        return q;
    }
    static void ToQueue(TRouteDestination& d, TBaseQueue& q)
    {
        // Kind says which part of the destination counts. The queue is held by address, so it has
        // to outlive the destination.
        d.Kind = rdtQueue;
        d.Queue = &q;
    }
    static void ToDevice(TRouteDestination& d, const char* number)
    {
        d.Kind = rdtDevice;
        d.SetDestination(number);
    }
    // Builds a message from a time and a raw type number, so a test can pass numbers that have no
    // enumerator. The offset is half the time in whole numbers (time 5 gives 2), and type 1 alone
    // sets the stop flag.
    static std::unique_ptr<TVoiceMessageItem> Message(int32_t time, int type, const std::string& text)
    {
        auto m = std::make_unique<TVoiceMessageItem>();
        m->MessageTime = time;
        m->Offset = time / 2;
        m->MessageType = static_cast<TVoiceMessageType>(type);
        m->Message = text;
        m->StopFlag = type == 1;
        return m;
    }
    // Every queue class with what its block shows.
    void BuildQueues()
    {
        TICDQueue& icd = *Routing.Queue("Q1");
        icd.KindCode = 3;
        icd.DefAgentAcceptTime = -1;  // printed unsigned
        icd.DefAgentWrapUpTime = 0;   // the system default
        // Q1 has a wrap-up time of 0, so the default has to supply the figure. 4000 differs from
        // the completion time of 7000 below, which keeps the two apart in the text.
        Routing.Env->DefaultAgentWrapUpTime = 4000;
        icd.DefAgentCompletionTime = 7000;
        icd.Emergency = true;
        ToDevice(icd.EmergencyDestination, "2999");
        icd.MaxCallThreshold = 20;
        icd.OverflowDelay = 30;
        icd.EnumerateCalls = true;
        icd.InternalVoiceCalls = true;
        // Six messages with times 10 to 60, offsets 5 to 30 and types 0 to 5. Type 4 has no name
        // and msg1 is the one with the stop flag, so the list covers both the unknown form and the
        // stop case.
        for (int i = 0; i < 6; ++i) icd.VoiceMessages.AddMessage(Message(10 * (i + 1), i, "msg" + std::to_string(i)));
        Routing.Agent(&icd, "2001", 1, Routing.At(8, 0));
        Routing.Agent(&icd, "2002", 2, Routing.At(8, 5));
        icd.Agents.DistributionType = static_cast<TDistributionType>(7);
        TICDQueue& intr = *Routing.Queue("Q2");
        intr.KindCode = 11;
        ToQueue(intr.OutOfServiceDestination, icd);
        // Five equal messages, each with time 5 and therefore offset 2.
        for (int i = 0; i < 5; ++i) intr.VoiceMessages.AddMessage(Message(5, 0, "five"));
        TICDCallItem* waiting = Routing.Waiting(&icd, 101, Routing.At(9, 0));
        waiting->AgentAssign = aatActive;
        TICDCallItem* other = Routing.Waiting(&icd, 102, Routing.At(9, 1));
        other->AgentAssign = static_cast<TAgentAssignType>(3);
        // Call 102 waits without a device, so the reports meet a null device pointer as well as
        // the normal case of call 101.
        other->Device = nullptr;

        auto& agent = Make<TAgentQueue>("A1", qtAgent, 5);
        agentRecord_.Full_Name = "Ann Agent";
        agentRecord_.Login_Name = "ann";
        // The queue gets the address of a fixture member and does not own it. The same goes for
        // the forwarding and router records below.
        agent.Agent = &agentRecord_;
        forwarding_.Forward_Unique_Ref = "F1";
        auto item = std::make_unique<TAgentForwardingItem>();
        item->Forwarding = &forwarding_;
        ToQueue(item->Destination, icd);
        // The two forwarding lists are filled in different ways: this one has just a default item
        // that leads to a queue, while the busy list has an item for one caller number that leads
        // to a device. The pointer is empty after the move, so the fields are set first.
        agent.ForwardImmediate.DefaultItem = std::move(item);
        auto cli = std::make_unique<TAgentForwardingItem>();
        cli->CLI = "0123";
        cli->Forwarding = &forwarding_;
        ToDevice(cli->Destination, "2500");
        agent.ForwardOnBusy.AddItem(std::move(cli));
        agent.AgentDevice = Routing.Device("2001");

        auto& router = Make<TRouterQueue>("R1", qtRouter, 2);
        routerRecord_.Queue_Name = "Calls";
        routerRecord_.Queue_Type = "CALLQ";
        router.Details = &routerRecord_;
        ToQueue(router.Destination, icd);

        auto& script = Make<TScriptQueue>("S1", qtScript, 7);
        script.ScriptMessage = Message(0, 3, "welcome");
        ToDevice(script.FailedRouteDestination, "3000");

        auto& app = Make<TApplicationQueue>("P1", qtApplication, 8);
        // A negative number, so the signed form of the sequence shows up in the text.
        app.TransactionSequence = -2;
        TICDClientConn* client = Routing.Client();
        client->IPAddress = "127.0.0.1";
        client->HostName = "gateway";
        client->Port = 4100;
        client->ClientType = 3;
        client->Connected = true;
        client->LoginState = clfLoggedIn;
        // The application queue points at a connection that is fully filled in and logged in, so
        // its block has real client details to print.
        app.ApplicationConnection = client;

        auto& console = Make<TConsoleQueue>("C1", qtConsole, 9);
        console.Operators.AddAgent("2001");
        Make<TServiceQueue>("V1", qtService, 10).Operators.AddAgent("2002");
        Make<TBaseQueue>("O1", qtOutbound, 12);
    }

    TRoutingFixture Routing;
    TICDRealtimeDetails Realtime;
    // These three records are lent by address to the queues and connections the tests build, so
    // changing one here changes what the reports read.
    TICDAgentDetails agentRecord_;
    TICDAgentForwarding forwarding_;
    TICDQueueDetails routerRecord_;
};

TEST_F(RouterReportsTest, QueueListShowsTheQueuesOfOneDefinitionNumber)
{
    BuildQueues();
    std::vector<std::string> all;
    for (uint16_t sub : {12, 13, 15, 16, 17, 18, 19, 20, 21, 22}) {
        const TReportAnswer a = Ask(23, sub);
        EXPECT_TRUE(a.Confirmed) << sub;
        // The heading line marks where each answer starts, so one golden text can hold them all
        // and a difference can be traced to its sub-code.
        all.push_back("=== sub-code " + std::to_string(sub));
        all.insert(all.end(), a.Lines.begin(), a.Lines.end());
    }
    ExpectGolden(all, "queue_list");
    // A number no queue carries: the heading only.
    for (uint16_t sub : {10, 11, 14, 26}) {
        // The sub-code is not the KindCode itself: V1 carries 10 and Q2 carries 11, yet sub-codes
        // 10 and 11 are expected to give the bare heading.
        const TReportAnswer a = Ask(23, sub);
        EXPECT_TRUE(a.Confirmed);
        EXPECT_EQ(a.Lines, (std::vector<std::string>{" ", "Queue List ..................", " "})) << sub;
    }
}

TEST_F(RouterReportsTest, CallListShowsEveryRoutingState)
{
    BuildQueues();
    // Call 101 comes from BuildQueues, which must therefore run first; the result is used without
    // a null check.
    TICDCallItem* queued = Routing.Env->CallList().FindCall(101);
    queued->TransactionRef = "TR9";
    queued->Purge = true;
    queued->CallWrapup = Routing.At(10, 0);
    queued->CallRoutingState = static_cast<TICDCTEvent>(2);
    queued->InboundInfo->CallCLI = "0123";
    queued->InboundInfo->CallDDI = "5000";
    queued->InboundInfo->Packets().SetPacket(1, "Label", "Data");
    queued->VoiceAction = vatOutCall;
    queued->VoiceProcess = 4;
    queued->VoiceControl = 2;
    Routing.Connect(queued, Routing.Device("8000"), 3);

    TICDCallItem* redirected = Routing.Call(103);
    redirected->RouteAssigned = true;
    redirected->RouteProcess = rpRedirectionCompletion;
    redirected->RedirectionAssignment = raeCall;
    redirected->RedirectionStatus = rseEnquiryDial;
    redirected->RedirectionDestinationType = rdtDevice;
    redirected->RedirectionDestination = "2500";
    redirected->RedirectionDestinationName = "DEV";
    // Reason 7 is a gap between named values: 6 and 8 have names, while 7 prints as "rsr7".
    redirected->RedirectionReason = static_cast<TRedirectionReason>(7);
    // The options are a set of bits, so two of them are joined with OR to have more than one
    // shown.
    redirected->RedirectionOptions = RedirectionOptionBit(roeTransfer) | RedirectionOptionBit(roeConsult);
    // Links this call to call 101, so the report has to describe a second call from within the
    // first.
    redirected->RedirectionCall = queued;
    redirected->RedirectionTargetDevice = Routing.Device("2500");
    redirected->VoiceAction = static_cast<TVoiceAction>(11);
    redirected->Related = true;
    redirected->CallMedia = static_cast<TCallMedia>(9);

    TICDCallItem* system = Routing.Call(104);
    system->RouteAssigned = true;
    system->RouteProcess = rpSystemAllocation;
    system->CallMedia = mptData;
    // Taking the call out of the first list leaves the object alive, as its use on the next line
    // needs. Moving it this way puts it in the system list without also leaving it among the
    // telephony calls.
    Routing.Env->CallList().RemoveCall(system);
    Routing.Env->SystemCallList().AddItem(system);

    auto log = std::make_unique<TICDCallHeaderLog>();
    log->CallIdentifier = "H-1";
    // Midnight gives a date value without a time part, while the second log has hours, minutes and
    // seconds, so both kinds of start time are covered.
    log->Start_Date_time = Routing.At(0, 0);
    Realtime.CallsInProgress->AddLog(std::move(log));
    auto log2 = std::make_unique<TICDCallHeaderLog>();
    log2->CallIdentifier = "H-2";
    log2->Start_Date_time = Routing.At(9, 30, 15);
    Realtime.CallsInProgress->AddLog(std::move(log2));

    const TReportAnswer a = Ask(26, 50);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "call_list");
    // One section at a time gives the same text as its part of the whole.
    std::vector<std::string> parts;
    // Joining the three answers must give the whole report line for line, blank lines included.
    // This also requires that asking for a report leaves the calls as they were.
    for (uint16_t sub : {47, 48, 49}) {
        const TReportAnswer p = Ask(26, sub);
        parts.insert(parts.end(), p.Lines.begin(), p.Lines.end());
    }
    EXPECT_EQ(parts, a.Lines);
}

TEST_F(RouterReportsTest, EmptyCallListsAndInvalidSubCodes)
{
    // BuildQueues is not called here, so all three counts are 0. The first two sections are then a
    // blank, a heading and a blank; the database section has a "None." block in place of its last
    // blank, which makes 3 + 3 + 5 = 11 lines.
    const TReportAnswer a = Ask(26, 50);
    EXPECT_EQ(a.Lines, (std::vector<std::string>{" ", "Router Telephony Call List (0) ..................", " ", " ",
                                                 "Router Data Call List (0) ..................", " ", " ",
                                                 "Database Call List (0) ..................", "{", "  None.", "}"}));
    // These are the numbers just outside the accepted ranges: 47 to 50 for the call list and 34 to
    // 42 for the devices. A refusal must come as a single record with the failure code.
    for (const auto& [type, sub] : std::vector<std::pair<uint16_t, uint16_t>>{{26, 46}, {26, 51}, {27, 33}, {27, 43}}) {
        const TReportAnswer bad = Ask(type, sub);
        EXPECT_EQ(bad.Failure, efcInvalidSubType) << type << "/" << sub;
        EXPECT_EQ(bad.Records, 1u);
    }
}

TEST_F(RouterReportsTest, DevicesByClassAndResourcePools)
{
    Routing.OpenAccess();
    TDeviceQueueItem* agent = Routing.Device("2001");
    agent->DeviceClass = dcAgent;
    agent->DeviceKinds = dtUser;
    agent->MonitorInd = true;
    agent->DND = true;
    agent->FwdImmediate = "2100";
    agent->AgentICDStatus.store(AG_READY);
    // The DDI status is set to 9, past 5, the last status the name test expects by name, while the
    // ICD status has a regular value.
    agent->AgentDDIStatus.store(9);
    agent->IdleWrapupStart = Routing.At(9, 15);
    agent->AgentCallAssigned = true;
    // A phone message the agent's phone shows.
    TMessageTransaction message;
    message.Reference = "TR17";
    message.DisplaySummary = "Call back 2200";
    message.CallIndexText = "201";
    // The list is given the address of a local variable, so the entry has to be removed again
    // before this test returns.
    agent->Messages.AddOrReplaceObject(message.Reference, &message);
    TDeviceQueueItem* gateway = Routing.Device("8000");
    gateway->DeviceClass = dcGateway;
    gateway->DeviceKinds = dtGateway | dtVoiceMail;
    gateway->Valid = false;
    gateway->ExtendedCTEvents = true;
    // 8 lies beyond the named voice port states, where 5 already prints in the unknown form.
    gateway->VoiceState = static_cast<TVoicePortState>(8);
    gateway->DeliveryType = ddtAlways;
    TICDCallItem* call = Routing.Call(201);
    // One call fills both the system and the distribution role and is also connected to the
    // device, so each place that shows a call has one to print.
    gateway->SystemCall = call;
    gateway->DistributionCall = call;
    Routing.Connect(call, gateway, 3);
    TDeviceQueueItem* voice = Routing.Device("7000");
    voice->DeviceClass = dcVoice;
    // Bit 64 has no kind of its own and prints as "dtUnknown", here next to a known kind.
    voice->DeviceKinds = dtVoice | 64;
    voice->RemoteSupport.store(true);
    Routing.Device("9000")->DeviceClass = dcTrunk;
    Routing.Env->ResourcePool().Pool(TResourcePool::Gateway).AddDevice(gateway);
    Routing.Env->ResourcePool().Pool(TResourcePool::Voice).AddDevice(voice);
    // Asking for the group's pool before the reports run gives that group a trunk pool with a
    // device in it.
    Routing.Env->Queues().GroupPool(Routing.Details.ResourceGroupList->GetObjectAt(0))
        ->Pool(TResourcePool::Trunk)
        .AddDevice(Routing.Device("9000"));

    // The server's configuration holds the groups the pool section walks:
    // one whose pool the engine made and one it has none for yet.
    for (const char* ref : {"RG1", "RG2"}) {
        auto group = std::make_unique<TResourceGroup>();
        group->Resource_Group_Unique = ref;
        group->Resource_Group_Description = std::string("Group ") + ref;
        Threads.back()->Details->ResourceGroupList->AddOrReplaceObject(ref, std::move(group));
    }
    TDeviceQueueItem* odd = Routing.Device("9500");
    odd->DeviceClass = static_cast<TDeviceClass>(200);  // shown as unknown

    std::vector<std::string> all;
    for (uint16_t sub = 34; sub <= 42; ++sub) {
        const TReportAnswer a = Ask(27, sub);
        EXPECT_TRUE(a.Confirmed) << sub;
        all.push_back("=== sub-code " + std::to_string(sub));
        all.insert(all.end(), a.Lines.begin(), a.Lines.end());
    }
    // The message is about to go out of scope while the device lives on in the routing engine, so
    // its entry is taken out now that the last report has been read.
    agent->Messages.DeleteObject(message.Reference);
    ExpectGolden(all, "device_report");
}

TEST_F(RouterReportsTest, OutOfHoursShowsTheBreakListsOfICDConsoleAndScriptQueues)
{
    BuildQueues();
    auto reason = std::make_unique<TICDReasonCodeDetails>();
    reason->Reason_Unique_ref = "R1";
    reason->Reason_Description = "Lunch";
    Threads.back()->Details->ReasonCodeList->AddReasonCode(std::move(reason));
    TICDQueue& icd = *Routing.Queue("Q1");
    icd.OutOfHours = true;
    ToDevice(icd.OutOfHoursDestination, "2600");
    // Times are fractions of a day: 12.0 / 24 is 0.5 for noon and 17.5 / 24 is half past five. The
    // first row has blanks around a code that exists in the reason list; the second has an end
    // time of 0 and a code that is not in the list.
    for (const auto& [start, end, ref] : std::vector<std::tuple<double, double, const char*>>{
             {12.0 / 24, 13.0 / 24, " R1 "}, {17.5 / 24, 0, "R9"}}) {
        auto b = std::make_unique<TBHBreakDayItem>();
        b->DayCode = 1;
        b->BreakRef = "Weekday";  // the header's own description, not the day's name
        b->StartTime = start;
        b->EndTime = end;
        b->ReasonCode = ref;
        ToQueue(b->Destination, icd);
        icd.OutOfHoursObject->AddDayBreak(std::move(b));
    }
    auto holiday = std::make_unique<TBHBreakDateItem>();
    // The date break gets a date and a reason but no times or destination, so the report has to
    // print it from its defaults.
    holiday->BreakDate = EncodeDate(2026, 12, 25).Value;
    holiday->ReasonCode = "R1";
    icd.OutOfHoursObject->AddDateBreak(std::move(holiday));

    const TReportAnswer a = Ask(29);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "out_of_hours");
    // Agent, router, application, service and outbound queues add nothing.
    for (const char* absent : {"A1", "R1", "P1", "V1", "O1"})
        for (const std::string& line : a.Lines) EXPECT_EQ(line.find(std::string(": ") + absent), std::string::npos);
}

TEST_F(RouterReportsTest, ConnectionReportListsLiveAndDisabledConnections)
{
    // No clients: the broadcast block, the two headings and nothing more.
    EXPECT_EQ(Ask(28).Lines,
              (std::vector<std::string>{"Connection Broadcast Information -", "{", "  Status Broadcast: 0",
                                        "  Agent Broadcast: 0", "  Wallboard Broadcast: 0",
                                        "  Full Statistics Broadcast: 0", "}", " ", "Connection List (0) ..................",
                                        " ", " ", "Disabled Connection List (0) .................."}));
    TICDClientConnList& clients = *Realtime.ClientConnections;
    // Adds a connection whose port, session and extension follow from its type: type 7 gives port
    // 5007, "S7" and "207". The state is a raw number so that 5, which has no name, can be passed.
    // The list takes ownership and hands back a plain pointer for further changes.
    const auto add = [&](uint16_t type, uint8_t state, bool connected) {
        auto c = std::make_unique<TICDClientConn>(nullptr);
        c->ClientType = type;
        c->LoginState = static_cast<TICDClientLoginState>(state);
        c->Connected = connected;
        c->IPAddress = "127.0.0.1";
        c->Port = static_cast<uint16_t>(5000 + type);
        c->SessionID = "S" + std::to_string(type);
        c->Extension = "20" + std::to_string(type);
        return clients.Add(std::move(c));
    };
    TICDClientConn* agentClient = add(0, clfLoggedIn, true);
    agentClient->Agent = &agentRecord_;
    agentRecord_.Agent_Unique_Ref = "AG1";
    agentRecord_.Login_Name = "ann";
    agentRecord_.Full_Name = "Ann Agent";
    agentClient->ModuleName = "Console";
    agentClient->ModuleVersion = "1.2";
    add(7, 5, false);                  // unknown type and state; logged in without an agent record
    add(2, clfLoggedOut, false);       // logged out: no session line
    TICDClientConn* leaving = add(4, clfLoggedOut, false);
    // The extra reference has to be taken before the delete. It keeps the connection alive, so
    // that it can be listed as disabled and its pointer stays usable down to the Release at the
    // end.
    leaving->AddRef();
    clients.Delete(leaving);  // no destroy loop: it waits in the disabled list
    const TReportAnswer a = Ask(28);
    EXPECT_TRUE(a.Confirmed);
    // The live list is in address order, which differs from run to run: the
    // golden text holds the connection blocks sorted, their indexes masked.
    const auto heading = std::find_if(a.Lines.begin(), a.Lines.end(),
                                      [](const std::string& l) { return l.rfind("Connection List (", 0) == 0; });
    ASSERT_NE(heading, a.Lines.end());
    // The search above accepts the text at the start of a line only, so "Disabled Connection List
    // (" does not match. The two lines skipped here are the heading and its blank, and both stay
    // in the head part.
    const auto first = heading + 2;  // after the heading's blank line
    const auto last = std::find(first, a.Lines.end(), " ");
    std::vector<std::string> head(a.Lines.begin(), first), tail(last, a.Lines.end());
    std::vector<std::vector<std::string>> blocks;
    for (auto it = first; it != last; ++it) {
        // A line that starts with "[" opens a block and has its index replaced, so "[3] text"
        // becomes "[i] text"; other lines join the block before them. The first line after the
        // heading must therefore open a block, or there would be none to add to.
        if ((*it)[0] == '[') blocks.push_back({"[i]" + it->substr(it->find(']') + 1)});
        else blocks.back().push_back(*it);
    }
    // Blocks are compared line by line, so two with the same first line are ordered by the next
    // line that differs.
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::string> masked = head;
    for (const auto& b : blocks) masked.insert(masked.end(), b.begin(), b.end());
    masked.insert(masked.end(), tail.begin(), tail.end());
    ExpectGolden(masked, "connections");
    // Gives back the reference taken before the delete, once nothing here needs the connection any
    // more.
    leaving->Release();
}

// A connected client's status line is the client protocol server's status
// text of that connection.
TEST_F(RouterReportsTest, ConnectionReportTakesEachConnectedClientsStatusLineFromTheClientServer)
{
    auto client = std::make_unique<TICDClientConn>(nullptr);
    client->Connected = true;
    client->IPAddress = "127.0.0.1";
    client->Port = 5100;
    TICDClientConn* connected = Realtime.ClientConnections->Add(std::move(client));
    std::vector<TICDClientConn*> asked;
    // The callback writes to a local list by reference, so it is removed right after the answer,
    // before that list goes out of scope.
    Threads.back()->CommsStatus = [&](TICDClientConn* c) {
        asked.push_back(c);
        return std::string("Active, Socket:0x2A");
    };
    const TReportAnswer a = Ask(28);
    Threads.back()->CommsStatus = nullptr;
    EXPECT_TRUE(a.Confirmed);
    // The whole list is compared: the connected client must be asked for exactly once, and for no
    // other connection.
    EXPECT_EQ(asked, std::vector<TICDClientConn*>{connected});
    EXPECT_NE(std::find(a.Lines.begin(), a.Lines.end(), "> Active, Socket:0x2A"), a.Lines.end());
}

TEST_F(RouterReportsTest, ConnectionReportFirstHasTheSocketServerWriteItsOwnReportToItsDebugOutput)
{
    std::mutex lock;
    std::vector<std::string> debug;
    common::TGenericIPServer socketServer;  // goes first: it writes while it goes
    socketServer.SetOnDebugEvent([&](const std::string& text) {
        // The socket server may call this from a thread of its own, so the list is filled and read
        // under the same mutex.
        std::scoped_lock guard(lock);
        debug.push_back(text);
    });
    Threads.back()->ClientServer = &socketServer;
    const TReportAnswer a = Ask(28);
    Threads.back()->ClientServer = nullptr;
    EXPECT_TRUE(a.Confirmed);
    // Being declared after the socket server, the guard is destroyed before it. The mutex is thus
    // free again when the server writes its last lines; holding it would block them.
    std::scoped_lock guard(lock);
    // Its whole report, to the debug output only.
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.front(), "GenIPS.Output, [REPORT]");
    EXPECT_EQ(debug.back(), "GenIPS.Output, [END OF REPORT]");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "GenIPS.Output, Active Connections [0] ..."), debug.end());
    for (const std::string& line : a.Lines) EXPECT_EQ(line.find("GenIPS"), std::string::npos) << line;
    EXPECT_EQ(a.Lines.front(), "Connection Broadcast Information -");
}

TEST_F(RouterReportsTest, CallAndDataFilters)
{
    std::vector<std::string> all;
    const auto ask = [&](uint16_t sub) {
        const TReportAnswer a = Ask(25, sub);
        EXPECT_TRUE(a.Confirmed) << sub;
        all.push_back("=== sub-code " + std::to_string(sub));
        all.insert(all.end(), a.Lines.begin(), a.Lines.end());
    };
    // Asked before BuildQueues, so the same two sub-codes are seen empty first and filled later in
    // one golden text.
    ask(45);  // no filters at all
    ask(46);
    BuildQueues();
    TICDQueue& icd = *Routing.Queue("Q1");
    // The filters below keep the address of this local item, so it has to stay alive until the
    // last answer has been read.
    TICDQueueFilterItem item;
    item.Filter_Item_Unique_Ref = "FI1";
    item.Route_Tag = "sales";
    item.Filter_Priority = 4;
    TICDFilterGroups& calls = Routing.Env->FilterGroups();
    calls.AddFilter(&icd, cftAgentDDI, "5001")->ConfigItem = &item;
    // Same queue and same filter type as the line before but another number and no configuration
    // item, so a group with two entries and an entry without details are both shown.
    calls.AddFilter(&icd, cftAgentDDI, "5002");
    // A filter without a queue, so the report has to cope with a null target.
    calls.AddFilter(nullptr, cftCLIExact, "0123");
    calls.AddFilter(&icd, cftDefault, "")->ConfigItem = &item;
    calls.AddFilter(nullptr, cftInternal, "");
    TDataFilterGroups& data = Routing.Env->DataFilterGroups();
    data.AddFilter(&icd, dftRouteTag, "", "tag1");
    data.AddFilter(&icd, dftLabel, "part1", "part2");
    ask(45);
    ask(46);
    ExpectGolden(all, "filters");
    // 44 and 47 are the neighbours of the two valid sub-codes, 45 and 46.
    for (uint16_t sub : {44, 47}) EXPECT_EQ(Ask(25, sub).Failure, efcInvalidSubType) << sub;
}

TEST(RouterReportTextTest, EnumerationNamesAndUnknownForms)
{
    // The name functions share one signature, a number in and a string out, so a single table can
    // hold function, value and expected text.
    struct TCase {
        std::string (*Text)(int32_t);
        int32_t Value;
        const char* Expected;
    };
    const TCase cases[] = {
        {DistributionTypeText, 3, "distCircularPrty"},  {DistributionTypeText, 7, "?????[7]"},
        {VoiceMessageTypeText, 2, "vmtEstimatedAnswer"}, {VoiceMessageTypeText, 4, "vmt???? [4]"},
        {CallMediaText, 2, "mptState"},                 {CallMediaText, -1, "?????[-1]"},
        {CallTypeText, 6, "rctRedirectedCall"},          {CallTypeText, 7, "?????[7]"},
        {CallOrientationText, 1, "rotOutbound"},         {CallOrientationText, 2, "?????[2]"},
        {RouteProcessText, 5, "rpCallRouteOffline"},     {RouteProcessText, 6, "????? [6]"},
        {RedirectionAssignmentText, 3, "raeVoid"},       {RedirectionAssignmentText, 4, "rae(4)"},
        {RedirectionStatusText, 7, "rseEnquiryTransferred"}, {RedirectionStatusText, 8, "rse8"},
        {RedirectionReasonText, 6, "rsrOflowExternal"},  {RedirectionReasonText, 7, "rsr7"},
        {RedirectionReasonText, 8, "rsrOutOfHours"},     {RedirectionReasonText, 19, "rsr19"},
        {RouteStatusText, 8, "rsEnquiryTransferred"},    {RouteStatusText, 9, "????? [9]"},
        {AgentStatusText, 5, "AG_PROCESSING"},           {AgentStatusText, 6, "?????[6]"},
        {DeliveryTypeText, 1, "ddtCallNoProgress"},      {DeliveryTypeText, 3, "?????[3]"},
        {VoicePortStateText, 4, "vpsDeallocate"},        {VoicePortStateText, 5, "vps?[5]"},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Text(c.Value), c.Expected) << c.Expected;
    EXPECT_EQ(DeviceTypeText(0), "");
    EXPECT_EQ(DeviceTypeText(dtGateway), "dtGateway");
    EXPECT_EQ(DeviceTypeText(dtGateway | dtVoiceMail), "dtGateway,dtVoiceMail");
    EXPECT_EQ(DeviceTypeText(64), "dtUnknown");
    // 0x7F sets seven bits and gives seven names. The order is fixed by the function, with
    // "dtUnknown" for bit 64 ahead of "dtVoiceMail" rather than at the end.
    EXPECT_EQ(DeviceTypeText(0x7F), "dtGateway,dtVoice,dtPark,dtService,dtUser,dtUnknown,dtVoiceMail");
    // A date without a time part prints as day, month and year alone; the next line adds a time
    // and gets hours, minutes and seconds as well.
    EXPECT_EQ(ReportDateTimeText(EncodeDate(2026, 3, 2)), "02/03/2026");
    EXPECT_EQ(ReportDateTimeText(TRoutingFixture::At(13, 4, 5)), "02/03/2026 13:04:05");
}

TEST_F(RouterReportsTest, ReportsReleaseTheRoutingLockAndReadUnderIt)
{
    BuildQueues();
    for (const auto& [type, sub] : std::vector<std::pair<uint16_t, uint16_t>>{{23, 13}, {25, 45}, {26, 50}, {27, 41}, {27, 42}, {29, 0}}) {
        // The counter is read before the request, so a higher value afterwards shows that this
        // very report took the lock.
        const int before = Threads.back()->RoutingLocks.load();
        EXPECT_TRUE(Ask(type, sub).Confirmed);
        EXPECT_GT(Threads.back()->RoutingLocks.load(), before) << type;
        // Another thread takes the routing lock at once: nothing was left held.
        std::thread other([this] {
            // A separate thread is needed because a lock that may be taken again by its holder
            // would not reveal a leftover hold on this one. If a report did leave it held, the
            // join would not return, so the test would hang instead of reporting a failure.
            Routing.Env->LockRouter();
            Routing.Env->UnlockRouter();
        });
        other.join();
    }
}

TEST_F(RouterReportsTest, CallsAndDevicesChangingWhileTheReportsRun)
{
    BuildQueues();
    TRoutingFixture& routing = Routing;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int n = 0; !stop.load(); ++n) {
            routing.Env->LockRouter();
            // Call numbers repeat through 1000 to 1049 and device names through "60" to "619"; n =
            // 57 gives call 1007 and device "617". The call is made and destroyed within one hold
            // of the lock, so a reader that holds the lock does not meet it half gone. The devices
            // stay.
            TICDCallItem* call = routing.Call(1000 + n % 50);
            TDeviceQueueItem* device = routing.Device("6" + std::to_string(n % 20));
            device->DeviceClass = dcAgent;
            routing.Env->CallList().RemoveCall(call);
            // Removing the call from the list does not free it, so it is deleted here, still under
            // the lock.
            delete call;
            routing.Env->UnlockRouter();
        }
    });
    for (int i = 0; i < 20; ++i) {
        // EXPECT is used so that a failure carries on to the join: returning early would destroy a
        // thread that is still joinable, which ends the process.
        EXPECT_TRUE(Ask(23, 13).Confirmed);
        EXPECT_TRUE(Ask(26, 47).Confirmed);
        EXPECT_TRUE(Ask(27, 41).Confirmed);
    }
    // The changer loops until it sees this flag, so it must be set before the join.
    stop.store(true);
    changer.join();
}

}  // namespace
}  // namespace server::testing
