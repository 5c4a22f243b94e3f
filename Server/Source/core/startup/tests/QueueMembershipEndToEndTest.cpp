// Queue membership of operators and applications on the started demo system
// (ctisimd, SQLite): an operator's logon joins the operator list of its
// service queue and its logout leaves it; an application's logon makes it
// the connection its application queue offers calls to, a call rung at the
// queue's gateway is offered to it, and its logout gives the offered call
// back to the queue and leaves the queue without an application. A hot-desk
// agent's logon makes its personal queue deliver to its phone, so that a
// call dialled to the agent rings there; its logout undoes it.
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

// The demo PBX with a second gateway, 2004, whose calls go to the
// application queue, and a third, 2005, whose calls go to the service queue.
constexpr const char* kDevices =
    "user name=DEMOCTS password=demo%20pw\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2004 kind=gateway\n"
    "device number=2005 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n"
    "device number=2003 kind=phone\n";
constexpr int kDeviceCount = 7;

// An application queue (QUE000102) for gateway 2004's calls and a service
// queue (QUE000103), both in one skill that an application (app1) and an
// operator (op1, at 2003) have.
std::vector<std::string> MembershipRows()
{
    return {
        "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
        "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
        "values ('QUE000102', 'Demo Application', 'APPQ', 1, 'Y', 'L', 'N', 'TEL', 20000)",
        "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
        "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
        "values ('QUE000103', 'Demo Service', 'SRVQ', 1, 'Y', 'L', 'N', 'TEL', 20000)",
        "insert into Skill_Details (Skill_Unique_Ref, Skill_Name, Skill_Priority) values ('SKL000102', 'Front', 1)",
        "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('QUE000102', 'SKL000102', 5)",
        "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('QUE000103', 'SKL000102', 5)",
        "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
        "Permission_Unique, Device_Options) values ('AGT000103', 'APP', 'APP1', 'Demo Application', '', "
        "'PGR000101', 'DCUSR')",
        "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
        "Permission_Unique, Device_Options) values ('AGT000104', 'CNSLA', 'OP1', 'Demo Operator', '2003', "
        "'PGR000101', 'DCUSR')",
        "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('AGT000103', 'SKL000102', 5)",
        "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('AGT000104', 'SKL000102', 5)",
        "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
        "Access_Group_Unique, Sync_ID, Partition_ID) values ('DEV000102', '2004', 'GWY', 'RES000000', '', '', '')",
        "insert into Queue_Filters (Filter_Unique_Ref, Queue_Unique_Ref, Filter_Type, Filter_Seq) "
        "values ('FLT000102', 'QUE000102', 'QUEM', 2)",
        "insert into Queue_Filter_Items (Filter_Item_Unique_Ref, Filter_Unique_Ref, Item_Seq, Filter_Data, "
        "Resource_Group_Unique, Data_Content) values ('FLI000102', 'FLT000102', 1, '2004', 'RES000000', 'TEL')",
        "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
        "Access_Group_Unique, Sync_ID, Partition_ID) values ('DEV000103', '2005', 'GWY', 'RES000000', '', '', '')",
        "insert into Queue_Filters (Filter_Unique_Ref, Queue_Unique_Ref, Filter_Type, Filter_Seq) "
        "values ('FLT000104', 'QUE000103', 'QUEM', 4)",
        "insert into Queue_Filter_Items (Filter_Item_Unique_Ref, Filter_Unique_Ref, Item_Seq, Filter_Data, "
        "Resource_Group_Unique, Data_Content) values ('FLI000104', 'FLT000104', 1, '2005', 'RES000000', 'TEL')",
    };
}

// demo1 as a hot-desk agent whose calls come in at gateway 2004.
std::vector<std::string> HotDeskRows()
{
    return {
        "insert into Agent_Options (Agent_Unique_Ref, ICD_Ind, Hotdesking_Ind, Hotdesking_Active_Ind) "
        "values ('AGT000101', 'Y', 'Y', 'Y')",
        "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
        "Access_Group_Unique, Sync_ID, Partition_ID) values ('DEV000102', '2004', 'GWY', 'RES000000', '', '', '')",
        "insert into Queue_Filters (Filter_Unique_Ref, Queue_Unique_Ref, Filter_Type, Filter_Seq) "
        "values ('FLT000103', 'AGT000101', 'AGTM', 3)",
        "insert into Queue_Filter_Items (Filter_Item_Unique_Ref, Filter_Unique_Ref, Item_Seq, Filter_Data, "
        "Resource_Group_Unique, Data_Content) values ('FLI000103', 'FLT000103', 1, '2004', 'RES000000', 'TEL')",
    };
}

std::string Logon(const std::string& name, uint16_t clientType, const std::string& extension)
{
    common::TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.ClientType = clientType;
    logon.LoginName = name;
    logon.Extension = extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    return message;
}

std::string Logout(int32_t invoke)
{
    std::string message;
    common::AppendRecordHeader(message, {4, common::rscRequest, static_cast<uint32_t>(invoke)});
    message.resize(8, '\0');
    return message;
}

struct TMembership {
    explicit TMembership() : s(SQLiteFiles, MembershipRows(), nullptr, kDevices, kDeviceCount) {}
    TApplicationQueue* Application(TICDEnvironment& r)
    {
        TBaseQueue* q = r.QueueList().FindQueue("QUE000102");
        return q != nullptr && q->QueueType == qtApplication ? static_cast<TApplicationQueue*>(q) : nullptr;
    }
    TServiceQueue* Service(TICDEnvironment& r)
    {
        TBaseQueue* q = r.QueueList().FindQueue("QUE000103");
        return q != nullptr && q->QueueType == qtService ? static_cast<TServiceQueue*>(q) : nullptr;
    }
    TDemoSystem s;
};

TEST(QueueMembershipEndToEnd, AnOperatorJoinsItsServiceQueueAtLogonAndLeavesItAtLogout)
{
    TMembership m;
    ASSERT_TRUE(m.s.AllMonitored());
    TTestClient op;
    ASSERT_TRUE(op.Connect(m.s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(op.Send(Logon("op1", 4, "2003")));
    ASSERT_EQ(op.AnswerTo(1), std::vector<int32_t>{-1}) << m.s.Trace();
    const auto member = [&](TICDEnvironment& r) {
        TServiceQueue* q = m.Service(r);
        if (q == nullptr) return false;
        std::scoped_lock list(q->Operators.Mutex());
        const TQueueAgentDeviceNode* node = q->Operators.FindDevice("2003");
        return node != nullptr && node->Active;
    };
    EXPECT_TRUE(m.s.RouterSees(member)) << m.s.Trace();
    ASSERT_TRUE(op.Send(Logout(2)));
    EXPECT_EQ(op.AnswerTo(2), std::vector<int32_t>{-1});
    EXPECT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TServiceQueue* q = m.Service(r);
        if (q == nullptr) return false;
        std::scoped_lock list(q->Operators.Mutex());
        return q->Operators.FindDevice("2003") == nullptr;
    })) << m.s.Trace();
}

// A call rung at the service queue's gateway waits in the service queue; the
// ready operator of the queue takes it (record 98, accept), its phone rings,
// it answers, and the caller and the operator are connected.
TEST(QueueMembershipEndToEnd, AnOperatorOfTheServiceQueueTakesItsCallAndAnswersIt)
{
    TMembership m;
    ASSERT_TRUE(m.s.AllMonitored());
    TTestClient op;
    ASSERT_TRUE(op.Connect(m.s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(op.Send(Logon("op1", 4, "2003")));
    ASSERT_EQ(op.AnswerTo(1), std::vector<int32_t>{-1}) << m.s.Trace();
    std::string ready;
    common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
    ready.resize(20, '\0');
    ASSERT_TRUE(op.Send(ready));
    ASSERT_TRUE(m.s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2003");
        return d && d->AgentICDStatus.load() == AG_READY;
    })) << m.s.Trace();

    int32_t call = -1;
    ASSERT_TRUE(m.s.Do({"ring", "trunk=9000", "to=2005", "cli=01632960005"}, &call));
    int32_t index = 0;
    ASSERT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TServiceQueue* q = m.Service(r);
        if (q == nullptr) return false;
        std::scoped_lock guard(q->Mutex());
        for (const TICDCallItem* c : q->Calls)
            if (c->RouteProcess == rpAwaitingAllocation && c->InboundInfo) index = c->CallIndex();
        return index != 0;
    })) << m.s.Trace();

    // Record 98: the queue, the call's index and the operator's agent.
    std::string accept;
    common::AppendRecordHeader(accept, {98, common::rscRequest, 3});
    accept.resize(132, '\0');
    common::PutFixedText(accept, 8, 10, "QUE000103");
    common::PutUInt32(accept, 20, static_cast<uint32_t>(index));
    common::PutFixedText(accept, 110, 10, "AGT000104");
    ASSERT_TRUE(op.Send(accept));
    const int32_t offered = m.s.CallWith({"2003:ringingin"});
    ASSERT_NE(offered, -1) << m.s.control.State() << "\n" << m.s.Trace();
    ASSERT_TRUE(m.s.Do({"answer", "call=" + std::to_string(offered), "dev=2003"})) << m.s.control.State();
    EXPECT_NE(m.s.CallWith({"9000:connected", "2003:connected"}), -1) << m.s.control.State();
    EXPECT_EQ(op.AnswerTo(3), std::vector<int32_t>{-1}) << m.s.Trace();
    EXPECT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TServiceQueue* q = m.Service(r);
        if (q == nullptr) return false;
        std::scoped_lock guard(q->Mutex());
        return q->Calls.empty();
    })) << m.s.Trace();
    EXPECT_TRUE(m.s.Do({"clear", "call=" + std::to_string(offered), "dev=9000"}));
}

// The call information records with the queued status (8) among the
// messages whose call information holds the caller's number.
int QueuedRecords(const std::deque<std::string>& messages, const std::string& cli)
{
    int count = 0;
    for (const std::string& message : messages) {
        common::TCallInformationHead head;
        std::string_view body;
        if (common::DecodeCallInformationRecord(message, head, body) && head.Status == 8 &&
            body.find(cli) != std::string_view::npos)
            ++count;
    }
    return count;
}

// The operator's logon joins the service queue at once and has the router
// send it the calls waiting there on a later turn: a call waiting before the
// logon comes with that list, a call queued after it as it is queued, each
// once (a console makes a queued call object of every such record).
// Whether a call queued between the join and that turn comes twice depends
// on the threads' timing here; the notification tests fix that order.
TEST(QueueMembershipEndToEnd, AnOperatorIsToldOnceOfEachCallWaitingInItsServiceQueue)
{
    TMembership m;
    ASSERT_TRUE(m.s.AllMonitored());
    const auto waiting = [&](size_t calls) {
        return m.s.RouterSees([&](TICDEnvironment& r) {
            TServiceQueue* q = m.Service(r);
            if (q == nullptr) return false;
            std::scoped_lock guard(q->Mutex());
            size_t n = 0;
            for (const TICDCallItem* c : q->Calls) n += c->RouteProcess == rpAwaitingAllocation ? 1 : 0;
            return n == calls;
        });
    };
    int32_t early = -1;
    ASSERT_TRUE(m.s.Do({"ring", "trunk=9000", "to=2005", "cli=01632960006"}, &early));
    ASSERT_TRUE(waiting(1)) << m.s.Trace();

    TTestClient op;
    ASSERT_TRUE(op.Connect(m.s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(op.Send(Logon("op1", 4, "2003")));
    ASSERT_EQ(op.AnswerTo(1), std::vector<int32_t>{-1}) << m.s.Trace();
    // The router has sent the operator the queue's waiting calls.
    ASSERT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TServiceQueue* q = m.Service(r);
        if (q == nullptr) return false;
        std::scoped_lock list(q->Operators.Mutex());
        const TQueueAgentDeviceNode* node = q->Operators.FindDevice("2003");
        return node != nullptr && !node->AwaitsWaitingCalls;
    })) << m.s.Trace();
    // The gateway holds one call at a time: the first caller hangs up.
    ASSERT_TRUE(m.s.Do({"clear", "call=" + std::to_string(early), "dev=9000"}));
    ASSERT_TRUE(waiting(0)) << m.s.Trace();
    int32_t late = -1;
    ASSERT_TRUE(m.s.Do({"ring", "trunk=9000", "to=2005", "cli=01632960007"}, &late));
    ASSERT_TRUE(waiting(1)) << m.s.Trace();

    const auto messages = op.Drain();
    ASSERT_TRUE(messages);
    EXPECT_EQ(QueuedRecords(*messages, "01632960006"), 1) << m.s.Trace();
    EXPECT_EQ(QueuedRecords(*messages, "01632960007"), 1) << m.s.Trace();
    EXPECT_TRUE(m.s.Do({"clear", "call=" + std::to_string(late), "dev=9000"}));
}

TEST(QueueMembershipEndToEnd, AnApplicationQueueOffersItsCallToTheLoggedOnApplicationAndTakesItBackAtLogout)
{
    TMembership m;
    ASSERT_TRUE(m.s.AllMonitored());
    TTestClient app;
    ASSERT_TRUE(app.Connect(m.s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(app.Send(Logon("app1", 3, "")));
    ASSERT_EQ(app.AnswerTo(1), std::vector<int32_t>{-1}) << m.s.Trace();
    TICDClientConn* connection = nullptr;
    ASSERT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TApplicationQueue* q = m.Application(r);
        if (q == nullptr) return false;
        std::scoped_lock guard(q->Mutex());
        connection = q->ApplicationConnection;
        return connection != nullptr;
    })) << m.s.Trace();

    int32_t call = -1;
    ASSERT_TRUE(m.s.Do({"ring", "trunk=9000", "to=2004", "cli=01632960003"}, &call));
    // The call is offered: the application hears of it with the queue's
    // reference and the caller's number.
    std::optional<common::TCallInformationHead> offer;
    std::string information;
    while (!offer) {
        const auto message = app.NextMessage();
        if (!message) break;
        common::TCallInformationHead head;
        std::string_view body;
        if (common::DecodeCallInformationRecord(*message, head, body)) {
            offer = head;
            information = body;
        }
    }
    ASSERT_TRUE(offer) << m.s.Trace();
    EXPECT_EQ(offer->Status, 1);
    EXPECT_NE(information.find("QUE000102"), std::string::npos);
    EXPECT_NE(information.find("01632960003"), std::string::npos);
    ASSERT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        return c != nullptr && c->RouteProcess == rpSystemAllocation;
    })) << m.s.Trace();

    // The logout gives the offered call back: it waits again, and the
    // queue has no application to offer it to.
    ASSERT_TRUE(app.Send(Logout(2)));
    EXPECT_EQ(app.AnswerTo(2), std::vector<int32_t>{-1});
    EXPECT_TRUE(m.s.RouterSees([&](TICDEnvironment& r) {
        TApplicationQueue* q = m.Application(r);
        TICDCallItem* c = r.CallList().FindCall(call);
        if (q == nullptr || c == nullptr) return false;
        std::scoped_lock guard(q->Mutex());
        return q->ApplicationConnection == nullptr && c->RouteProcess == rpAwaitingAllocation;
    })) << m.s.Trace();
    EXPECT_TRUE(m.s.Do({"clear", "call=" + std::to_string(call), "dev=9000"}));
}

TEST(QueueMembershipEndToEnd, AHotDeskAgentsPersonalQueueDeliversToItsPhoneWhileItIsLoggedOn)
{
    TDemoSystem s(SQLiteFiles, HotDeskRows(), nullptr, kDevices, kDeviceCount);
    ASSERT_TRUE(s.AllMonitored());
    TICDAgentDetails* agent = s.thread->StaticDetails->AgentList->FindAgent("AGT000101");
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->DeliveryItem, nullptr);
    // Until the personal queue delivers to the phone given (empty: to
    // nobody) and its delivery item's activity is `active`.
    const auto personal = [&](const std::string& number, int32_t active) {
        return s.RouterSees([&](TICDEnvironment& r) {
            TBaseQueue* q = r.QueueList().FindQueue("AGT000101");
            if (q == nullptr || q->QueueType != qtAgent) return false;
            const TDeviceQueueItem* device = static_cast<TAgentQueue*>(q)->AgentDevice;
            TICDRealtimeDetails& realtime = *s.thread->RealtimeDetails;
            realtime.Lock();
            const int32_t indicator = agent->DeliveryItem->Service_Ind;
            realtime.Unlock();
            return (number.empty() ? device == nullptr : device != nullptr && device->Number() == number) &&
                   indicator == active;
        });
    };
    TTestClient client;
    ASSERT_TRUE(client.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(client.Send(Demo1Logon()));
    ASSERT_EQ(client.AnswerTo(1), std::vector<int32_t>{-1}) << s.Trace();
    ASSERT_TRUE(personal("2001", 1)) << s.Trace();

    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2004", "cli=01632960004"}, &call));
    ASSERT_NE(s.CallWith({"2001:ringingin"}), -1) << s.control.State() << "\n" << s.Trace();
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(call), "dev=9000"})) << s.control.State();

    ASSERT_TRUE(client.Send(Logout(2)));
    EXPECT_EQ(client.AnswerTo(2), std::vector<int32_t>{-1});
    EXPECT_TRUE(personal("", 0)) << s.Trace();
}

}  // namespace
}  // namespace server::firstcall
