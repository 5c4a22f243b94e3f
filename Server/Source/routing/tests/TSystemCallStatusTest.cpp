/*
 * Sends the requests an agent's client makes about a data call and checks the answer code, the
 * state of the call and agent, and the events raised. The fixture holds one queue, one agent
 * device and one client. Offered writes the state of a call under delivery to that agent, Reoffer
 * restores it after a reject, and Request sends one request and runs a pass, so a test can look at
 * the outcome straight away. A request that succeeds is answered with -1, a refused one with a
 * positive code. Requests depend on the call being the agent's current one, so the offer has to
 * come first.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// These numbers go to AgentSystemCallRequest as the request's kind, so a changed value asks for a
// different operation.
enum : uint8_t { scrAccept = 0, scrReject = 1, scrConnected = 2, scrCompleted = 3, scrCreate = 4 };

// A data call of "Sales" offered to the agent 2001, whose client answers.
struct TSystemCallFixture : TRoutingFixture {
    TSystemCallFixture()
    {
        OpenAccess();
        Initialize();
        Sales = Queue("Sales");
        AgentDevice = Agent(Sales, "2001", 1, At(9, 0));
        AgentClient = Client();
        // Both callbacks append to a vector, which lets a test compare the whole sequence of
        // events and also show that a refusal raised none.
        Env->OnAgentCallStateEvent = [this](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t, TICDCallInformation*,
                                            int32_t ace, int32_t, int32_t, common::TDateTime) { Aces.push_back(ace); };
        // The result travels as a number inside the pointer argument. It is converted back to an
        // integer and must not be dereferenced.
        Env->OnRouteGatewayEvent = [this](TICDCallInformation*, void* result) {
            Gateway.push_back(static_cast<int>(reinterpret_cast<intptr_t>(result)));
        };
    }
    // Writes the state of an offer directly instead of running the router, so the status can be
    // any step of the delivery. No delivery timer is armed here; a test that needs one arms it
    // itself.
    TICDCallItem* Offered(int32_t id, TAgentRouteStatus status)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        TICDCallItem* call = Call(id);
        call->CallMedia = mptData;
        call->CallType = rctQueueCall;
        call->Queue = Sales;
        call->RouteAssigned = true;
        {
            // The queue's lock is taken inside the routing lock. The opposite order ends a build
            // that checks lock order.
            std::scoped_lock queueGuard(Sales->Mutex());
            Sales->Calls.push_back(call);
        }
        // Reoffer writes through AgentDevice, so the instance has to exist before it is called.
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Queue = Sales;
        Reoffer(call, status);
        return call;
    }
    // The queue gives the call to the agent again.
    void Reoffer(TICDCallItem* call, TAgentRouteStatus status = rsEnquiryDialing)
    {
        // Call and agent are linked in both directions: the call's AgentDevice names the device,
        // and the device's AgentCall names the call. With one side missing the request would not
        // find a call under delivery.
        call->RouteProcess = rpSystemAllocation;
        call->RouteStatus = status;
        call->AgentAssign = aatActive;
        call->AgentDevice->Device = AgentDevice;
        AgentDevice->AgentCall = call;
        AgentDevice->AgentICDStatus.store(AG_PROCESSING);
    }
    // With client false a null client is passed, which is how a request without anybody to answer
    // looks. The pass that follows completes the work before the test checks it.
    void Request(uint8_t kind, int32_t callIndex, int32_t reason, bool client = true, TBaseQueue* queue = nullptr)
    {
        Env->AgentSystemCallRequest(kind, AgentDevice, reason, callIndex, 9, queue, client ? AgentClient : nullptr);
        Pass();
    }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> out;
        for (const auto& a : Handlers.Answers()) out.push_back(a.Code);
        return out;
    }
    TICDQueue* Sales;
    TDeviceQueueItem* AgentDevice;
    TICDClientConn* AgentClient;
    std::vector<int32_t> Aces;
    std::vector<int> Gateway;
};

// Every row spoils one condition of the request and gets its own fixture, so one refusal cannot
// influence the next.
TEST(SystemCallStatus, EveryRefusalAnswersItsCodeAndChangesNothing)
{
    struct TCase {
        const char* Name;
        uint8_t Kind;
        TAgentRouteStatus Status;
        int32_t Reason;
        int32_t Expected;
        // Runs after the call has been offered, so it can break a single condition of an otherwise
        // complete offer.
        std::function<void(TSystemCallFixture&, TICDCallItem*)> Setup;
        // Added to the call's real index. With 1 the request names a call that is not the agent's
        // and is answered with 50.
        int32_t IndexOffset = 0;
    };
    auto none = [](TSystemCallFixture&, TICDCallItem*) {};
    // In this table 50 means that no call fit for the request was found, 13 that a create met an
    // item which is no state item, and 11 that the agent's state or the call's status, media or
    // reason does not suit the request.
    const std::vector<TCase> cases = {
        {"create while the agent is not ready", scrCreate, rsEnquiryDialing, 0, 11,
         [](TSystemCallFixture& f, TICDCallItem*) { f.AgentDevice->AgentICDStatus.store(AG_NOT_READY); }},
        {"create for an item that is no state item", scrCreate, rsEnquiryDialing, 0, 13,
         [](TSystemCallFixture& f, TICDCallItem*) { f.AgentDevice->AgentICDStatus.store(AG_READY); }},
        {"a call index that is not the agent's call", scrAccept, rsEnquiryDialing, 0, 50, none, 1},
        {"a purged call", scrAccept, rsEnquiryDialing, 0, 50, [](TSystemCallFixture&, TICDCallItem* c) { c->Purge = true; }},
        {"a call no longer being delivered", scrAccept, rsEnquiryDialing, 0, 50,
         [](TSystemCallFixture&, TICDCallItem* c) { c->RouteProcess = rpAwaitingAllocation; }},
        {"accept when already alerting", scrAccept, rsEnquiryAlerting, 0, 11, none},
        {"accept of a telephone call", scrAccept, rsEnquiryDialing, 0, 11,
         [](TSystemCallFixture&, TICDCallItem* c) { c->CallMedia = mptTelephony; }},
        {"reject with an unknown reason", scrReject, rsEnquiryDialing, 9, 11, none},
        {"reject once connected", scrReject, rsEnquiryConnected, 2, 11, none},
        {"connected before it alerts", scrConnected, rsEnquiryDialing, 1, 11, none},
        {"connected to a telephone call the device does not hold", scrConnected, rsEnquiryAlerting, 2, 50, none},
        {"connected with an unknown reason", scrConnected, rsEnquiryAlerting, 7, 11, none},
        {"completed before it was connected", scrCompleted, rsEnquiryAlerting, 0, 11, none},
    };
    for (const TCase& c : cases) {
        TSystemCallFixture f;
        TICDCallItem* call = f.Offered(10, c.Status);
        c.Setup(f, call);
        // Read after Setup, so the comparison below covers what the request did and not what the
        // row prepared.
        const TAgentRouteStatus status = call->RouteStatus;
        const TRouteCallType type = call->CallType;
        f.Request(c.Kind, call->CallIndex() + c.IndexOffset, c.Reason);
        // Comparing with a vector of one code also proves that the refusal was answered exactly
        // once.
        EXPECT_EQ(f.Codes(), std::vector<int32_t>{c.Expected}) << c.Name;
        EXPECT_EQ(call->RouteStatus, status) << c.Name;
        EXPECT_EQ(call->CallType, type) << c.Name;
        EXPECT_EQ(f.Env->TimerEvents().Count(), 0u) << c.Name;
        EXPECT_TRUE(f.Aces.empty()) << c.Name;
    }
}

TEST(SystemCallStatus, TheRoutersOwnRequestIsAnsweredToNobody)
{
    TSystemCallFixture f;
    TICDCallItem* call = f.Offered(10, rsEnquiryDialing);
    // The wrong index would earn a client the code 50 and the right one -1. Without a client
    // neither is answered, yet the second request still moves the call to alerting.
    f.Request(scrAccept, call->CallIndex() + 1, 0, false);
    f.Request(scrAccept, call->CallIndex(), 0, false);
    EXPECT_TRUE(f.Handlers.Answers().empty());
    EXPECT_EQ(call->RouteStatus, rsEnquiryAlerting);
}

TEST(SystemCallStatus, AcceptThenConnectedMakesItTheAgentsCall)
{
    TSystemCallFixture f;
    TICDCallItem* call = f.Offered(10, rsEnquiryDialing);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // Accepting has to cancel this timer. If it stayed armed, the count checked after the
        // accept would be 1.
        f.Env->Queues().ArmDeliveryTimer(call, f.Sales, call, call->AgentDevice.get(), f.Clock.Now(), 15000);
    }
    f.Request(scrAccept, call->CallIndex(), 0);
    EXPECT_EQ(call->RouteStatus, rsEnquiryAlerting);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
    // Connecting ends the queue's part: the call changes its type, leaves the queue's list and
    // reports 1 to the gateway.
    f.Request(scrConnected, call->CallIndex(), 1);
    EXPECT_EQ(call->CallType, rctAgentCall);
    EXPECT_EQ(call->RouteStatus, rsEnquiryTransferred);
    EXPECT_TRUE(f.Sales->Calls.empty());
    EXPECT_EQ(f.Aces, (std::vector<int32_t>{aceCallAccepted, aceCallConnected}));
    EXPECT_EQ(f.Gateway, std::vector<int>{1});
    f.Request(scrCompleted, call->CallIndex(), 0);
    EXPECT_EQ(f.Codes(), (std::vector<int32_t>{-1, -1, -1}));
    // The pointer serves as a key for the lookup here; the call itself must not be read any more.
    EXPECT_FALSE(f.Env->CallList().ContainsItem(call));  // deleted
}

TEST(SystemCallStatus, CreateOfAStateItemAtTheDevice)
{
    TSystemCallFixture f;
    TICDCallItem* item;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        item = new TICDCallItem(*f.Env);
        item->CallMedia = mptState;
        // The request is given the device and the index 0, so the item has to hang on the device
        // as its AgentCall beforehand.
        f.AgentDevice->AgentCall = item;
    }
    f.Request(scrCreate, 0, 0);
    EXPECT_EQ(f.Codes(), std::vector<int32_t>{-1});
    EXPECT_EQ(item->RouteProcess, rpSystemAllocation);
    EXPECT_EQ(item->RouteStatus, rsEnquiryAlerting);
    // A state item takes its own index as its CallID.
    EXPECT_EQ(item->CallID, item->CallIndex());
    EXPECT_EQ(f.AgentDevice->AgentICDStatus.load(), AG_PROCESSING);
    EXPECT_TRUE(f.Env->SystemCallList().ContainsItem(item));
}

TEST(SystemCallStatus, ThreeRejectsAbandonTheCallWhenTheAttemptsAreThreeAndNeverWhenZero)
{
    // With 3 the third reject abandons the call; 0 sets no limit, and the call is delayed and
    // offered again each time.
    for (int32_t attempts : {3, 0}) {
        TSystemCallFixture f;
        f.Details.CfgDetails->DataCallReallocationAttempts = attempts;
        f.Details.CfgDetails->DataCallDefaultReallocationDelay = 4000;
        TICDCallItem* call = f.Offered(10, rsEnquiryDialing);
        // Kept in a variable because the third reject can delete the call.
        const int32_t index = call->CallIndex();
        for (int round = 0; round < 3; ++round) {
            // A reject sets the agent back to ready, so the next one needs a new offer. Round 0
            // uses the offer made by Offered.
            if (round > 0) f.Reoffer(call);
            f.Request(scrReject, index, 2);
            EXPECT_EQ(f.AgentDevice->AgentICDStatus.load(), AG_READY);
        }
        EXPECT_EQ(f.Codes(), (std::vector<int32_t>{-1, -1, -1}));
        if (attempts == 3) {
            EXPECT_FALSE(f.Env->CallList().ContainsItem(call));  // deleted
            // An abandoned call reports 2 to the gateway, where a connected one reports 1.
            EXPECT_EQ(f.Gateway, std::vector<int>{2});
            EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
            EXPECT_TRUE(f.Sales->Calls.empty());
        } else {
            EXPECT_FALSE(call->Purge);
            EXPECT_EQ(call->RejectCount, 3);
            // Three rejects leave one timer, not three.
            ASSERT_EQ(f.Env->TimerEvents().Count(), 1u);
            EXPECT_EQ(call->TimerEventType, teNewCall);
            // This equals the configured delay of 4000 ms, so the timer is due in the next pass.
            f.Clock.AdvanceMs(4000);
            f.Pass();
            EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);  // offered again
            EXPECT_TRUE(f.Gateway.empty());
        }
    }
}

TEST(SystemCallStatus, RejectReasonsChooseTheReallocationDelay)
{
    // Three different delays make a mix-up visible: reason 2 uses the default delay, 3 the one for
    // no answer and 4 the one for busy.
    const std::vector<std::pair<int32_t, int32_t>> cases = {{2, 1000}, {3, 2000}, {4, 3000}};
    for (const auto& [reason, delay] : cases) {
        TSystemCallFixture f;
        f.Details.CfgDetails->DataCallDefaultReallocationDelay = 1000;
        f.Details.CfgDetails->DataCallNoAnswerReallocationDelay = 2000;
        f.Details.CfgDetails->DataCallBusyReallocationDelay = 3000;
        TICDCallItem* call = f.Offered(10, rsEnquiryAlerting);
        f.Request(scrReject, call->CallIndex(), reason);
        ASSERT_NE(call->TimerEvent, nullptr) << reason;
        // Times are floating-point values, so the expiry is compared with a small tolerance
        // instead of for equality.
        EXPECT_NEAR(call->TimerEvent->Expiry.Value, common::IncMilliSeconds(f.Clock.Now(), delay).Value, 1e-9) << reason;
    }
}

}  // namespace
}  // namespace server
