// The hooks and seams the start-up binds, each exercised on the started demo
// system (ctisimd, SQLite): the supervision's system status request, the
// recording answers to a client, an agent's availability to its colleagues.
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/telephony/recording/TRecordEnvironment.h"
#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/QueueRecords.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace server::firstcall {
namespace {

void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

// A request record of `size` bytes, its body zeroed.
std::string RequestRecord(uint16_t type, uint32_t invoke, size_t size)
{
    std::string r;
    common::AppendRecordHeader(r, {type, common::rscRequest, invoke});
    r.resize(size, '\0');
    return r;
}

// A demo agent logged on at its phone; its connection on the server.
TICDClientConn* LogOn(TDemoSystem& s, TTestClient& client, const std::string& name, const std::string& extension,
                      int32_t phoneType = 1)
{
    EXPECT_TRUE(client.Connect(s.startup->Server()->Listener().HostPort()));
    EXPECT_TRUE(client.Send(DemoLogon(name, extension, phoneType)));
    const auto answers = client.Drain();
    EXPECT_TRUE(answers);
    if (!answers) return nullptr;
    EXPECT_EQ(Answers(*answers, 1), std::vector<int32_t>{-1}) << s.Trace();
    TICDClientConn* connection = nullptr;
    s.RouterSees([&](TICDEnvironment& router) {
        TDeviceQueueItem* device = router.DeviceList().FindDevice(extension.c_str());
        connection = device ? device->LogonClient : nullptr;
        return connection != nullptr;
    });
    return connection;
}

// A consolidated information request (600, invoke 2) for the broadcasts of
// `flags`: the messages up to its confirmed answer.
std::optional<std::deque<std::string>> Subscribe(TTestClient& client, uint32_t flags)
{
    std::string request = RequestRecord(600, 2, 12);
    common::PutUInt32(request, 8, flags);
    EXPECT_TRUE(client.Send(request));
    auto messages = client.Drain();
    EXPECT_TRUE(messages);
    if (messages) EXPECT_EQ(Answers(*messages, 2), std::vector<int32_t>{-1});
    return messages;
}

// The caller's contact look-up reads answers the CT driver's thread fills
// before it hands a line event to the routing thread.
TEST(SeamsEndToEnd, TheStartUpGivesTheDriversLineEventsTheirContactLookUp)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    ASSERT_NE(s.startup->Router(), nullptr);
    EXPECT_TRUE(s.startup->Router()->HasLineEventPrefetch());
}

TEST(SeamsEndToEnd, TheFirstSupervisionPassAsksTheRouterForItsSystemStatus)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    ASSERT_TRUE(s.hooks.GetSystemStatus);
    s.hooks.GetSystemStatus();
    bool handled = false;
    for (int i = 0; i < 1000 && !handled; ++i) {
        handled = s.Trace().find("\"teSystemStatus\",\"EventNotify\"") != std::string::npos;
        if (!handled) ::usleep(10000);
    }
    EXPECT_TRUE(handled) << s.Trace();
}

// The start-up check covers the client sessions' seams, the client requests'
// and the configuration administration's: on the started system none is
// named, and one of each left empty is named.
TEST(SeamsEndToEnd, TheStartupCheckCoversTheSessionsRequestsAndAdministrationSeams)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    const auto unbound = [&] {
        std::string names;
        for (const std::string& name : s.startup->UnboundSeams(s.hooks))
            if (name.rfind("TMainServiceHooks.", 0) != 0) names += name + "\n";
        return names;
    };
    EXPECT_EQ(unbound(), "");
    TClientSessions& sessions = s.startup->Sessions()->Sessions();
    TClientRequests& requests = *s.startup->ClientRequests();
    TConfigAdministration& admin = *s.startup->ConfigAdministration();
    // Each left empty in turn, then put back.
    const auto emptied = [&](auto& member) {
        auto kept = std::move(member);
        member = nullptr;
        std::string names = unbound();
        member = std::move(kept);
        return names;
    };
    EXPECT_EQ(emptied(sessions.Seams.SendRealtimeAgentQueueStats), "TClientSessions.Seams.SendRealtimeAgentQueueStats\n");
    EXPECT_EQ(emptied(sessions.Seams.GetLinesByDN), "TClientSessions.Seams.GetLinesByDN\n");
    EXPECT_EQ(emptied(requests.SendRealtimeAgentQueueStats), "TClientRequests.SendRealtimeAgentQueueStats\n");
    EXPECT_EQ(emptied(admin.Seams.SetupClientSkill), "TConfigAdminSeams.SetupClientSkill\n");
    EXPECT_EQ(emptied(admin.Seams.Now), "");  // optional: the clock serves
    TICDEnvironment& router = *s.startup->Router();
    EXPECT_EQ(emptied(router.QueueWaitStatistics), "TICDEnvironment.QueueWaitStatistics\n");
    EXPECT_EQ(emptied(router.CountQueueVoicePort), "TICDEnvironment.CountQueueVoicePort\n");
    EXPECT_EQ(emptied(router.StoreQueueServiceStatus), "TICDEnvironment.StoreQueueServiceStatus\n");
    EXPECT_EQ(unbound(), "");
    // Every request number the dispatcher takes has its handler: one left
    // without is named.
    TRequestDispatcher& dispatcher = s.startup->Sessions()->Dispatcher();
    dispatcher.SetHandler(141, nullptr);
    EXPECT_EQ(unbound(), "TRequestDispatcher.Request(141)\n");
    dispatcher.SetHandler(141, [](TICDClientConn*, int32_t, const TRequestData&) {});
    EXPECT_EQ(unbound(), "");
}

// A queue sent out of service over the port is reported so: the queue record
// that reaches the demo agent carries the queue's state read from its
// realtime entry, which the router wrote before it reported the change.
TEST(SeamsEndToEnd, AQueueRedirectedOutOfServiceIsReportedSoToItsAgent)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent;
    ASSERT_NE(LogOn(s, agent, "demo1", "2001"), nullptr);
    // The queue's service redirection: to the device 4000, then none again.
    const auto redirect = [&](int32_t invoke, uint16_t type, const std::string& text) {
        std::string r;
        common::AppendRecordHeader(r, {32, 0, static_cast<uint32_t>(invoke)});
        r.resize(64, '\0');
        const std::string queue = "QUE000101";
        std::copy(queue.begin(), queue.end(), r.begin() + 8);
        common::PutUInt16(r, 18, type);
        std::copy(text.begin(), text.end(), r.begin() + 20);
        EXPECT_TRUE(agent.Send(r));
        std::vector<uint32_t> states;
        bool confirmed = false;
        for (int i = 0; i < 20 && (!confirmed || states.empty()); ++i) {
            const auto m = agent.NextMessage(10s);
            if (!m) break;
            common::TQueueRecord record;
            if (common::DecodeQueueRecord(*m, record) && record.QueueReference == "QUE000101")
                states.push_back(record.StateWord & 0xFF);
            else if (common::GetUInt16(*m, 0) == 1 && common::GetUInt32(*m, 4) == static_cast<uint32_t>(invoke))
                confirmed = true;
        }
        EXPECT_TRUE(confirmed) << s.Trace();
        return states;
    };
    EXPECT_EQ(redirect(20, 2, "4000"), std::vector<uint32_t>{0});  // out of service
    EXPECT_EQ(redirect(21, 1, ""), std::vector<uint32_t>{1});      // in service again
}

// The router's in-queue voice reads the demo queue's realtime entry for the
// estimated answer (the calls that left the queue and their total wait) and
// takes a granted port a call could not use back from the entry's count; a
// queue without an entry (the holding queue) has no figures.
TEST(SeamsEndToEnd, TheRouterReadsAndCountsTheQueuesRealtimeEntry)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TICDEnvironment& router = *s.startup->Router();
    TICDRealtimeDetails& realtime = *s.thread->RealtimeDetails;
    TBaseQueue* sales = nullptr;
    TBaseQueue* holding = nullptr;
    TRealtimeDeliveryItem* entry = nullptr;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        sales = r.QueueList().FindQueue("QUE000101");
        for (TBaseQueue* q = r.QueueList().FirstQueue(); q != nullptr; q = q->NextQueue())
            if (q->QueueType == qtHolding) holding = q;
        return sales != nullptr && holding != nullptr;
    }));
    realtime.Lock();
    for (const auto& list : realtime.DeliveryLists)
        for (int i = 0; list && i < list->Count(); ++i)
            if (list->Items(i)->Queue == sales) entry = list->Items(i);
    ASSERT_NE(entry, nullptr);
    entry->Counters.Average_Wait_Total = 4;
    entry->Counters.Average_Wait_Time = 90;
    entry->Counters.Voice_Requests_Processed = 3;
    realtime.Unlock();

    int64_t left = -1, seconds = -1;
    ASSERT_TRUE(router.QueueWaitStatistics(sales, left, seconds));
    EXPECT_EQ(left, 4);
    EXPECT_EQ(seconds, 90);
    router.CountQueueVoicePort(sales, -1);
    realtime.Lock();
    EXPECT_EQ(entry->Counters.Voice_Requests_Processed, 2);
    realtime.Unlock();
    left = seconds = -1;
    EXPECT_FALSE(router.QueueWaitStatistics(holding, left, seconds));
    EXPECT_EQ(left, -1);
}

// The phone type of a logon over the client port says how the agent's
// device takes calls: a headset (2) also while off hook with one call.
TEST(SeamsEndToEnd, AHeadsetLogonLetsTheDeviceTakeACallOffHook)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient handset, headset;
    ASSERT_NE(LogOn(s, handset, "demo1", "2001"), nullptr);
    ASSERT_NE(LogOn(s, headset, "demo2", "2002", 2), nullptr);
    EXPECT_TRUE(s.RouterSees([](TICDEnvironment& router) {
        return router.DeviceList().FindDevice("2001")->DeliveryType == ddtStrict &&
               router.DeviceList().FindDevice("2002")->DeliveryType == ddtCallNoProgress;
    }));
}

// An agent that leaves and joins its queue (record 6) has its statistics in
// that queue sent to the clients that asked for agent-queue statistics,
// with the queue status it now has.
TEST(SeamsEndToEnd, AQueueStatusChangeReachesTheAgentQueueStatisticsClients)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent, watcher;
    ASSERT_NE(LogOn(s, agent, "demo1", "2001"), nullptr);
    ASSERT_NE(LogOn(s, watcher, "demo2", "2002"), nullptr);
    // The agent's statistics in the demo queue, as the watcher last got them.
    const auto statsOf = [](const std::deque<std::string>& messages) {
        std::optional<common::TAgentQueueStatsRecord> last;
        for (const std::string& m : messages) {
            common::TAgentQueueStatsRecord r;
            if (common::DecodeAgentQueueStatsRecord(m, r) && r.AgentReference == "AGT000101" &&
                r.QueueReference == "QUE000101")
                last = r;
        }
        return last;
    };
    ASSERT_TRUE(Subscribe(watcher, 0x40));  // agent-queue statistics: the answer and the initial picture
    int32_t invoke = 3;
    for (const uint8_t status : {0, 1}) {
        std::string change;
        common::AppendRecordHeader(change, {6, common::rscRequest, static_cast<uint32_t>(invoke)});
        change.resize(20, '\0');
        change.replace(8, 9, "QUE000101");
        change[18] = static_cast<char>(status);
        ASSERT_TRUE(agent.Send(change));
        EXPECT_EQ(agent.AnswerTo(invoke++), std::vector<int32_t>{-1}) << s.Trace();
        // The change was handled whole before the agent's answer: its
        // statistics were queued to the watcher before this drain's echo.
        const auto messages = watcher.Drain();
        ASSERT_TRUE(messages);
        const auto stats = statsOf(*messages);
        ASSERT_TRUE(stats) << "status " << int(status);
        EXPECT_EQ(stats->QueueActive, status != 0);
    }
}

// A client that joins the general information gets the sessions of the
// others, each agent's queue memberships among them (record 7, instigator 1,
// data state 2).
TEST(SeamsEndToEnd, TheSessionInformationGivesAJoiningClientTheOthersQueueMemberships)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent, watcher;
    ASSERT_NE(LogOn(s, agent, "demo1", "2001"), nullptr);
    ASSERT_NE(LogOn(s, watcher, "demo2", "2002"), nullptr);
    const auto messages = Subscribe(watcher, 0x01);  // the general information
    ASSERT_TRUE(messages);
    std::vector<std::string> memberships;
    for (const std::string& m : *messages) {
        common::TQueueMembershipRecord r;
        if (common::DecodeQueueMembershipRecord(m, r))
            memberships.push_back(r.QueueReference + "/" + std::to_string(r.Instigator) + "/" +
                                  std::to_string(r.DataState));
    }
    EXPECT_NE(std::find(memberships.begin(), memberships.end(), "QUE000101/1/2"), memberships.end())
        << ::testing::PrintToString(memberships) << s.Trace();
}

// The recording interface's result of a client's call record request is
// answered on the client's connection: confirmed, or failed with its code.
TEST(SeamsEndToEnd, TheRecordingResultIsAnsweredToTheClient)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent;
    TICDClientConn* connection = LogOn(s, agent, "demo1", "2001");
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(s.hooks.ClientLoggedOn && s.hooks.ConfirmRequest && s.hooks.FailRequest);
    EXPECT_TRUE(s.hooks.ClientLoggedOn(connection));
    s.hooks.ConfirmRequest(connection, 77);
    s.hooks.FailRequest(connection, 78, 50);
    const auto answers = agent.Drain();
    ASSERT_TRUE(answers);
    EXPECT_EQ(Answers(*answers, 77), std::vector<int32_t>{-1});
    EXPECT_EQ(Answers(*answers, 78), std::vector<int32_t>{50});
}

// An agent who makes itself ready is announced to a logged-on colleague as
// available.
TEST(SeamsEndToEnd, AnAgentsReadinessReachesItsColleagues)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent, colleague;
    ASSERT_NE(LogOn(s, agent, "demo1", "2001"), nullptr);
    ASSERT_NE(LogOn(s, colleague, "demo2", "2002"), nullptr);
    ASSERT_TRUE(agent.Send(RequestRecord(12, 2, 20)));
    EXPECT_EQ(Answers(*agent.Drain(), 2), std::vector<int32_t>{-1}) << s.Trace();
    bool announced = false;
    for (int i = 0; i < 50 && !announced; ++i) {
        const auto messages = colleague.Drain(0x7FFF0000 - i);
        if (!messages) break;
        for (const std::string& m : *messages) {
            common::TColleagueRecord r;
            if (common::DecodeColleagueRecord(m, r) && r.Status == common::csAvailable) announced = true;
        }
        if (!announced) ::usleep(20000);
    }
    EXPECT_TRUE(announced) << s.Trace();
}

// A data call's result reported by the router completes its gateway
// transaction and reaches the logged-on gateway client as record 523.
TEST(SeamsEndToEnd, ADataCallsResultReachesTheGatewayClient)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient gateway;
    TICDClientConn* connection = LogOn(s, gateway, "demo1", "2001");
    ASSERT_NE(connection, nullptr);
    connection->Lock();
    connection->ClientType = ctGatewayModule;  // the gateway module's session
    connection->Unlock();
    const std::string id(common::TransactionIdSize, 'T');
    TGatewayTransactionObject& store = s.startup->GatewayTransactions();
    store.Lock();
    auto item = std::make_unique<TGatewayTransactionItem>();
    item->TransactionId = id;
    TGatewayTransactionItem* transaction = store.Transactions.Add(std::move(item));
    store.GatewayConnection = connection;
    store.Unlock();
    TICDCallInformation info;
    info.DataPackets = std::make_unique<TICDCallDataPacketList>();
    info.DataPackets->SetPacket(0, "GMOD_PrimaryData", id);
    {
        TICDEnvironment& router = *s.startup->Router();
        std::scoped_lock guard(router.RouteThread()->RoutingLock());
        EXPECT_TRUE(router.OnRouteGatewayEvent);
        if (router.OnRouteGatewayEvent)
            router.OnRouteGatewayEvent(&info, reinterpret_cast<void*>(static_cast<intptr_t>(2)));
    }
    const auto messages = gateway.Drain();
    // The store and the session as they were before the checks.
    store.Lock();
    const int32_t status = transaction->Status;
    const int32_t invokeId = transaction->InvokeId;
    store.GatewayConnection = nullptr;
    store.Unlock();
    connection->Lock();
    connection->ClientType = 0;
    connection->Unlock();
    ASSERT_TRUE(messages);
    std::optional<common::TWebCallOutcome> outcome;
    for (const std::string& m : *messages) {
        common::TWebCallOutcome r;
        if (common::DecodeWebCallOutcome(m, r)) outcome = r;
    }
    EXPECT_EQ(status, gtsCompleted);
    ASSERT_TRUE(outcome) << s.Trace();
    EXPECT_EQ(outcome->TransactionId, id);
    EXPECT_EQ(outcome->Outcome, 2);
    EXPECT_EQ(invokeId, static_cast<int32_t>(outcome->Header.InvokeId));
}

// A client's record request (call control, kind 15) on a server with a
// recording interface that has not reached its recorder: a call the device
// does not hold is refused with 50, a call ringing there with 11, and the
// same call once answered with 59 (no recorder to record it).
TEST(SeamsEndToEnd, ARecordRequestIsRefusedForAnUnknownOrUnconnectedCall)
{
    TDemoSystem s(SQLiteFiles);
    ASSERT_TRUE(s.AllMonitored());
    s.thread->StaticDetails->CfgDetails->RecordingType = recording::crstEyretel;
    s.thread->InitialiseRecordingInterface();
    ASSERT_NE(s.thread->RecordingThread(), nullptr);
    TTestClient agent;
    ASSERT_NE(LogOn(s, agent, "demo1", "2001"), nullptr);

    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2001", "cli=01632960001"}, &call));
    int32_t index = -1;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
        if (c == nullptr || d == nullptr || d->Connections->FindByCallId(call) == nullptr) return false;
        index = c->CallIndex();
        return true;
    })) << s.Trace();
    const auto record = [](uint32_t invoke, int32_t activeCall) {
        std::string r;
        common::AppendRecordHeader(r, {common::crtCallControl, common::rscRequest, invoke});
        r.resize(120, '\0');
        common::PutUInt32(r, 52, ccrTRecord);
        common::PutUInt32(r, 60, static_cast<uint32_t>(activeCall));
        return r;
    };
    ASSERT_TRUE(agent.Send(record(2, index + 1000)));
    EXPECT_EQ(agent.AnswerTo(2), std::vector<int32_t>{common::ICDEC_INVALIDCALLID});
    ASSERT_TRUE(agent.Send(record(3, index)));
    EXPECT_EQ(agent.AnswerTo(3), std::vector<int32_t>{common::ICDEC_INVALIDSTATE});

    ASSERT_TRUE(s.Do({"answer", "call=" + std::to_string(call), "dev=2001"}));
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDConnectionItem* c = r.DeviceList().FindDevice("2001")->Connections->FindByCallId(call);
        return c && c->State == DEVT_CONNECTED;
    })) << s.Trace();
    ASSERT_TRUE(agent.Send(record(4, index)));
    EXPECT_EQ(agent.AnswerTo(4), std::vector<int32_t>{common::ICDEC_NORESOURCE});
    s.thread->ShutdownRecordingInterface();
}

}  // namespace
}  // namespace server::firstcall
