/*
 * Exercises call requests against a console queue: operators accepting calls, data packets being
 * attached, queued calls being deleted, and a pass that answers or overflows. The fixture sets up
 * access, configuration and the queue, then makes ready operators; Request posts one request, runs
 * a pass and returns the codes its client got. The tests compare those codes, the driver's
 * recorded calls and the state of the call or operator. Blocks that hold the routing lock are
 * closed before the next pass is run.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// A console queue "Reception" whose operators take calls by deflection.
struct TConsoleFixture : TRoutingFixture {
    // Access and configuration are set before Initialize, so the choice has to be made at
    // construction. Without open access an accept is refused with 91.
    explicit TConsoleFixture(bool openAccess = true)
    {
        if (openAccess) OpenAccess();
        Details.CfgDetails->OperatorRedirectionMode = crmDeflect;
        Details.CfgDetails->CallArrivalMode = 1;  // alerting
        Initialize();
        Clock.Set(At(10, 0, 30));
        std::scoped_lock guard(Thread().RoutingLock());
        Reception = static_cast<TConsoleQueue*>(Env->QueueList().GetQueue("Reception", qtConsole));
        Reception->QueueName = "Reception";
    }
    // Makes an operator who can take a call at once: available, ready in both agent statuses and
    // an active member of Reception. Clearing the active flag alone is enough to have an accept
    // refused with 11.
    TDeviceQueueItem* Operator(const std::string& number)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        TDeviceQueueItem* device = Device(number);
        device->Available = true;
        device->AgentDDIStatus.store(AG_READY);
        device->AgentICDStatus.store(AG_READY);
        device->IdleSince = At(9, 0);
        device->SetReady(true);
        Reception->Operators.AddAgent(number)->SetActive(true);
        return device;
    }
    // Posts the request as the client protocol does and runs one pass; the
    // client's answers.
    std::vector<int32_t> Request(std::unique_ptr<TCallEventRequest> request, TBaseQueue* queue = nullptr)
    {
        request->Client = Client();
        request->TransactionNumber = 7;
        // The request is moved away below, so the client is kept here to pick out its answers.
        // Answers to earlier requests of the same test stay in the list; the filter is why a
        // second request returns {-1} and not {-1, -1}.
        TICDClientConn* client = request->Client;
        Env->ProcessCallRequest(queue ? queue : Reception, std::move(request));
        Pass();
        std::vector<int32_t> codes;
        for (const auto& a : Handlers.Answers())
            if (a.Client == client) codes.push_back(a.Code);
        return codes;
    }
    std::unique_ptr<TCallEventRequest> Accept(TDeviceQueueItem* device, int32_t callIndex = 100000)
    {
        auto request = std::make_unique<TCallEventRequest>(callIndex);
        request->RequestKind = crtAcceptCall;
        request->AcceptDevice = device;
        return request;
    }
    std::vector<std::string> Deflections() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind("DeflectCall", 0) == 0) out.push_back(c);
        return out;
    }
    TConsoleQueue* Reception = nullptr;
};

// An accepted call gives no answer yet: the client is kept in RequestClient, the call moves to
// rpSystemAllocation and the operator to AG_PROCESSING while the deflection is under way.
TEST(ConsoleAccept, OperatorTakesAQueuedCallByDeflection)
{
    TConsoleFixture f;
    TDeviceQueueItem* op = f.Operator("3001");
    TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
    EXPECT_TRUE(f.Request(f.Accept(op)).empty());  // answered when the delivery ends
    EXPECT_EQ(f.Deflections(), (std::vector<std::string>{"DeflectCall(77,3001)"}));
    EXPECT_EQ(call->RouteProcess, rpSystemAllocation);
    EXPECT_EQ(call->AgentAssign, aatActive);
    EXPECT_EQ(op->AgentICDStatus.load(), AG_PROCESSING);
    EXPECT_NE(call->RequestClient, nullptr);
}

// Each case changes one condition of a request that would otherwise succeed, and none may reach
// the driver.
TEST(ConsoleAccept, RefusalsByCase)
{
    struct Case {
        const char* Name;
        int32_t Expected;
    };
    for (Case c : {Case{"non-member", 51}, Case{"busy operator", 11}, Case{"call just taken", 11},
                   Case{"access refused", 91}, Case{"no device", 59}, Case{"unknown call index", 50},
                   Case{"inactive operator", 11}}) {
        const std::string name = c.Name;
        TConsoleFixture f(name != "access refused");
        TDeviceQueueItem* op = f.Operator("3001");
        TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
        TDeviceQueueItem* acceptor = op;
        int32_t index = 100000;
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            // 3002 is a known device but was never added to the operators, hence 51; a null device
            // gives 59.
            if (name == "non-member") acceptor = f.Device("3002");
            if (name == "busy operator") f.Connect(f.Call(90), op, 5);
            // This is the state a successful accept leaves behind, so the operator finds the call
            // already taken and gets 11.
            if (name == "call just taken") call->RouteProcess = rpSystemAllocation;
            if (name == "no device") acceptor = nullptr;
            if (name == "unknown call index") index = 123456;
            if (name == "inactive operator") f.Reception->Operators.FindDevice("3001")->SetActive(false);
        }
        EXPECT_EQ(f.Request(f.Accept(acceptor, index)), (std::vector<int32_t>{c.Expected})) << name;
        EXPECT_TRUE(f.Deflections().empty()) << name;
    }
}

TEST(ConsoleAccept, OperatorsWrapUpEndsOnTheOverride)
{
    TConsoleFixture f;
    // With a wrap-up time set, CallFinished leaves the operator in AG_WORK_NOT_READY. The clock is
    // not moved afterwards, so the return to AG_READY comes from the override and not from the
    // 5000 running out.
    f.Reception->DefAgentWrapUpTime = 5000;
    TDeviceQueueItem* op = f.Operator("3001");
    TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
    f.Request(f.Accept(op));
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call->CallType = rctAgentCall;
        f.Reception->CallFinished(call, rctAgentCall);
    }
    ASSERT_EQ(op->AgentICDStatus.load(), AG_WORK_NOT_READY);
    EXPECT_EQ(f.Env->AgentWorkNotReadyComplete(op), 0);
    f.Pass();
    EXPECT_EQ(op->AgentICDStatus.load(), AG_READY);
    EXPECT_TRUE(f.Handlers.Errors().empty());
    // The wrap-up's timer event must be gone too, or it could still fire for an operator who is
    // already ready again.
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
}

TEST(CallRequests, EveryRequestWithAClientIsAnswered)
{
    struct Case {
        const char* Name;
        TCallRequestType Kind;
        int32_t Expected;
    };
    for (Case c : {Case{"attach without packets", crtAttachDataPkt, 49}, Case{"detach", crtDetachDataPkt, -1},
                   Case{"route without destination", crtRouteCall, 51}, Case{"hold completion", crtCallCompletion, -1},
                   Case{"delete queued data call", crtDQDC, -1}, Case{"unknown kind", static_cast<TCallRequestType>(9), 11}}) {
        TConsoleFixture f;
        // The delete row relies on this, since a telephone call would be refused with 11. The
        // attach row leaves Packets null and so gets 49.
        f.Waiting(f.Reception, 77, At(10, 0))->CallMedia = mptData;
        auto request = std::make_unique<TCallEventRequest>(100000);
        request->RequestKind = c.Kind;
        EXPECT_EQ(f.Request(std::move(request)), (std::vector<int32_t>{c.Expected})) << c.Name;
    }
}

TEST(CallRequests, AttachReplacesAPacketOfTheSameLabelAndDeleteFreesTheCallOnce)
{
    TConsoleFixture f;
    TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
    call->CallMedia = mptData;
    call->InboundInfo->Packets().SetPacket(0, "Account", "1");
    auto attach = std::make_unique<TCallEventRequest>(100000);
    attach->RequestKind = crtAttachDataPkt;
    attach->Packets = std::make_unique<TICDCallDataPacketList>();
    // An existing label is overwritten: Account goes from 1 to 2 in place and Region is added, so
    // the count ends at 2, not 3.
    attach->Packets->SetPacket(0, "Account", "2");
    attach->Packets->SetPacket(0, "Region", "North");
    EXPECT_EQ(f.Request(std::move(attach)), (std::vector<int32_t>{-1}));
    ASSERT_EQ(call->InboundInfo->DataPackets->Count(), 2);
    EXPECT_EQ(call->InboundInfo->DataPackets->FindPacket(0, "Account")->Data, "2");

    auto remove = std::make_unique<TCallEventRequest>(100000);
    remove->RequestKind = crtDQDC;
    EXPECT_EQ(f.Request(std::move(remove)), (std::vector<int32_t>{-1}));
    f.Pass();  // the deletion
    EXPECT_TRUE(f.Reception->Calls.empty());
    EXPECT_EQ(f.Env->CallList().FindCall(77), nullptr);
}

// The deletion of a queued data call deletes nothing else: a telephone
// call (its caller on the line, the CT link's connection naming it) or a
// call already purged is refused and stays as it was.
TEST(CallRequests, OnlyAQueuedDataCallIsDeletedAsOne)
{
    struct Case {
        const char* Name;
        TCallMedia Media;
        bool Purged;
        int32_t Expected;
    };
    for (Case c : {Case{"telephone call", mptTelephony, false, 11}, Case{"purged data call", mptData, true, 11},
                   Case{"state call", mptState, false, -1}}) {
        TConsoleFixture f;
        TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            call->CallMedia = c.Media;
            call->Purge = c.Purged;
            if (c.Media == mptTelephony) f.Connect(call, f.Device("9000"), 3);
        }
        auto remove = std::make_unique<TCallEventRequest>(100000);
        remove->RequestKind = crtDQDC;
        EXPECT_EQ(f.Request(std::move(remove)), (std::vector<int32_t>{c.Expected})) << c.Name;
        // A deletion is carried out by a later pass, so this one gives a wrongly accepted deletion
        // time to show before the call is looked for.
        f.Pass();
        if (c.Expected == -1) {
            EXPECT_EQ(f.Env->CallList().FindCall(77), nullptr) << c.Name;
            // On success `call` points to a freed item, so the checks that read it are skipped.
            continue;
        }
        std::scoped_lock guard(f.Thread().RoutingLock());
        EXPECT_EQ(f.Env->CallList().FindCall(77), call) << c.Name;
        EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation) << c.Name;
        EXPECT_EQ(f.Reception->Calls.size(), 1u) << c.Name;
    }
}

// Whatever asks for a call's deletion while the CT link's connection still
// names it, the call item outlives the request: it leaves its queue and
// stays in the call list, and is freed once the last connection goes.
TEST(CallRequests, ACallTheLinkStillNamesIsFreedOnlyWhenItsLastConnectionGoes)
{
    TConsoleFixture f;
    TICDCallItem* call = f.Waiting(f.Reception, 77, At(10, 0));
    TDeviceQueueItem* trunk = f.Device("9000");
    TICDConnectionItem* connection = nullptr;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        connection = f.Connect(call, trunk, 3);
        // The first request for deletion meets a call with one connection. The pass then takes it
        // out of the queue, clears Queue and sets Purge, while the call list and the connection
        // still point to the same item.
        call->DeleteCallOffline();
    }
    f.Pass();
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        ASSERT_EQ(f.Env->CallList().FindCall(77), call);
        EXPECT_EQ(connection->Call, call);
        EXPECT_TRUE(f.Reception->Calls.empty());
        EXPECT_EQ(call->Queue, nullptr);
        EXPECT_TRUE(call->Purge);
        // The caller hangs up: the link removes its connection and asks for
        // the deletion again, as its on-hook does.
        call->Connections->RemoveConnection(connection);
        // The connection is out of both lists before it is freed, and the call has none left when
        // the deletion is asked for again; that is what lets the next pass free it.
        trunk->Connections->RemoveConnection(connection);
        delete connection;
        call->Owner->RemoveCall(call);
        call->DeleteCallOffline();
    }
    f.Pass();
    EXPECT_EQ(f.Env->CallList().FindCall(77), nullptr);
    EXPECT_TRUE(f.Handlers.Errors().empty());
}

TEST(ConsoleQueue, PassAnswersUnlessAlertingAndOverflowsWithoutOperators)
{
    struct Case {
        uint8_t ArrivalMode;
        bool Answered;
    };
    for (Case c : {Case{1, false}, Case{2, true}}) {
        TConsoleFixture f;
        // The fixture put 1 into the configuration before Initialize, so the case with 2 also
        // shows that the mode is read when the pass runs. Mode 2 yields AnswerCall(77,8000); mode
        // 1 does not.
        f.Details.CfgDetails->CallArrivalMode = c.ArrivalMode;
        f.Operator("3001");
        f.Waiting(f.Reception, 77, At(10, 0));
        f.Route();
        EXPECT_EQ(!f.Driver->Calls().empty() && f.Driver->Calls().back() == "AnswerCall(77,8000)", c.Answered)
            << int(c.ArrivalMode);
    }
    // This fixture has no operator, so the waiting call goes to NoAgentDestination: Kind selects a
    // queue as the target and Queue names Night. Reception is then empty.
    TConsoleFixture f;
    TBaseQueue* night = f.Queue("Night");
    f.Reception->NoAgentDestination.Kind = rdtQueue;
    f.Reception->NoAgentDestination.Queue = night;
    f.Waiting(f.Reception, 77, At(10, 0));
    f.Route();
    EXPECT_TRUE(f.Reception->Calls.empty());
    // Adding a known number returns its existing entry and does not make a second one.
    EXPECT_EQ(f.Reception->Operators.AddAgent("3001"), f.Reception->Operators.AddAgent("3001"));
}

}  // namespace
}  // namespace server
