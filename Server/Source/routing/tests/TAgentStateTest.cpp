/*
 * Drives one agent of one queue through wrap-up, not-ready and ready requests and checks the
 * resulting status, the pending event and the timer queue. Most requests go in through the
 * environment and are checked after a pass of the routing thread. Two tests call the ready
 * processing of the queue list directly instead, and hold the routing lock while they do so. The
 * fixture brings the agent into wrap-up by routing a call to it and then reporting that call
 * finished.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// An agent 2001 of "Sales" whose queue gives a wrap-up of 5 s after a call.
struct TAgentFixture : TRoutingFixture {
    TAgentFixture()
    {
        OpenAccess();
        Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Initialize();
        // The clock stands at 10:00:30, later than the 9:00 given for the agent and the 10:00
        // given for the calls, so neither time lies in the future.
        Clock.Set(At(10, 0, 30));
        Sales = Queue("Sales");
        Sales->DefAgentWrapUpTime = 5000;
        Agent2001 = Agent(Sales, "2001", 1, At(9, 0));
    }
    // A call offered to 2001 and ended: the agent is in wrap-up.
    void IntoWrapUp()
    {
        TICDCallItem* call = Waiting(Sales, 1, At(10, 0));
        Route();
        // CallFinished is called straight from the test and not through an event, so the lock is
        // taken by hand. It is held until the method returns, which is before the caller runs its
        // next pass.
        std::scoped_lock guard(Thread().RoutingLock());
        call->CallType = rctAgentCall;
        Sales->CallFinished(call, rctAgentCall);
    }
    int32_t Status() const { return Agent2001->AgentICDStatus.load(); }
    TICDQueue* Sales = nullptr;
    TDeviceQueueItem* Agent2001 = nullptr;
};

TEST(AgentStates, NotReadyDuringWrapUpEndsInNotReady)
{
    TAgentFixture f;
    f.IntoWrapUp();
    ASSERT_EQ(f.Status(), AG_WORK_NOT_READY);
    // The wrap-up is still waiting for its expiry here. Without this check the test could pass
    // with an agent who was never in wrap-up.
    ASSERT_EQ(f.Agent2001->PendingEventType.load(), teWrapUpExpiry);
    EXPECT_EQ(f.Env->AgentNotReady(f.Agent2001, "LUNCH"), 0);
    f.Pass();
    EXPECT_FALSE(f.Agent2001->Ready);
    EXPECT_EQ(f.Agent2001->NotReadyReason, "LUNCH");
    EXPECT_EQ(f.Status(), AG_WORK_NOT_READY);  // a not-ready request does not shorten the wrap-up
    // Completing the work ends the wrap-up without moving the clock. Since Ready is already false,
    // the agent lands in AG_NOT_READY, and the expiry timer must be gone as well, or it would fire
    // later for a wrap-up that is over.
    EXPECT_EQ(f.Env->AgentWorkNotReadyComplete(f.Agent2001), 0);
    f.Pass();
    EXPECT_EQ(f.Status(), AG_NOT_READY);
    EXPECT_EQ(f.Agent2001->PendingEventType.load(), teNone);
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
}

TEST(AgentStates, LogoutEndsTheWrapUpAtOnce)
{
    TAgentFixture f;
    f.IntoWrapUp();
    EXPECT_EQ(f.Env->AgentNotReadySystem(f.Agent2001, 3), 0);
    f.Pass();  // not ready, and the end of the wrap-up posted
    f.Pass();
    EXPECT_EQ(f.Status(), AG_NOT_READY);
    EXPECT_EQ(f.Agent2001->NotReadyType, 3);
    EXPECT_EQ(f.Agent2001->PendingEventType.load(), teNone);
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
    // A second override finds nothing pending and changes nothing.
    f.Env->PostEvent([&] {
        // The expiry is built by hand and posted although PendingEventType is teNone, which
        // imitates an end of wrap-up that arrives too late.
        auto e = f.Env->NewEvent(teWrapUpExpiry);
        e->Device = f.Agent2001;
        return e;
    }());
    f.Pass();
    EXPECT_EQ(f.Status(), AG_NOT_READY);
}

TEST(AgentStates, ReadyRequestsByCase)
{
    struct Case {
        const char* Name;
        bool StartReady;
        bool Wanted;
        uint8_t Type;
        int32_t ExpectedStatus;
        const char* ExpectedReason;
    };
    for (Case c : {Case{"not ready with a reason", true, false, 4, AG_NOT_READY, "R1"},
                   Case{"not ready, no reason type", true, false, 2, AG_NOT_READY, ""},
                   Case{"ready", false, true, 0, AG_READY, ""},
                   Case{"unchanged, not a logout", true, true, 2, AG_READY, ""}}) {
        TAgentFixture f;
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            // Only the "ready" case needs this: the others start from the ready agent the fixture
            // made. Flag and status are set together so that they agree before the request.
            if (!c.StartReady) {
                f.Agent2001->SetReady(false);
                f.Agent2001->AgentICDStatus.store(AG_NOT_READY);
            }
            f.Env->Queues().AgentReadyProcessing(f.Agent2001, c.Wanted, "R1", c.Type);
        }
        EXPECT_EQ(f.Status(), c.ExpectedStatus) << c.Name;
        EXPECT_EQ(f.Agent2001->Ready, c.Wanted) << c.Name;
        if (!c.Wanted) {
            // The reason is compared only for not-ready requests. "R1" is handed over in each
            // case, so the type number decides whether it is kept: type 4 stores it.
            EXPECT_EQ(f.Agent2001->NotReadyReason, c.ExpectedReason) << c.Name;
        }
    }
}

TEST(AgentStates, NotReadyBeforeTheDeliveryStartsGivesTheCallBack)
{
    TAgentFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 1, At(10, 0));
    f.Route();
    ASSERT_EQ(f.Status(), AG_PROCESSING);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // Assigned, its delivery not started yet.
        call->RouteStatus = rsInitial;
        f.Agent2001->AgentCall = call;
        f.Agent2001->AgentCallAssigned = true;
        f.Env->Queues().AgentReadyProcessing(f.Agent2001, false, "", 2);
    }
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(call->AgentAssign, aatNone);
    EXPECT_EQ(f.Agent2001->AgentCall, nullptr);
    EXPECT_EQ(f.Sales->Calls.size(), 1u);
}

}  // namespace
}  // namespace server
