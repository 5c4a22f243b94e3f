// Transfer detection (two on-hooks at one device, the late replay of a lone
// one) and redirection detection (filters, pickups in both event orders),
// read from the FIFO after the CT events of a pass.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "Server/Source/telephony/ctlink/tests/TrackerOnFake.h"

namespace server {
namespace {

using testing::Line;
using testing::SetText;
using testing::TPosted;
using testing::TTrackerOnFake;

size_t CountOf(const std::vector<TPosted>& posted, TTimerEventType kind)
{
    return static_cast<size_t>(std::count_if(posted.begin(), posted.end(), [&](const TPosted& p) { return p.Kind == kind; }));
}

// A consultation at the device: call 1 held, call 2 connected; both then go on-hook.
void Consultation(TTrackerOnFake& t, const char* device)
{
    t.Play({Line(DEVT_CONNECTED, 1, device)});
    t.f.Clock.AdvanceMs(1000);
    t.Play({Line(DEVT_ONHOLD, 1, device), Line(DEVT_RINGINGOUT, 2, device), Line(DEVT_CONNECTED, 2, device)});
}

TEST(TransferDetection, ConsultationCompletedAtAnAgentDevice)
{
    TTrackerOnFake t;
    t.Dev("2001", dcAgent);
    Consultation(t, "2001");
    std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
    t.Posted(&taken);
    t.Play({Line(DEVT_ONHOOK, 2, "2001")});
    EXPECT_TRUE(t.Posted().empty());  // held back
    EXPECT_EQ(t.f.Env->TimerEvents().Count(), 1u);
    t.Play({Line(DEVT_ONHOOK, 1, "2001")});
    std::vector<std::unique_ptr<TTimerEventQueueItem>> events;
    const auto posted = t.Posted(&events);
    ASSERT_EQ(CountOf(posted, teTransferDetect), 1u);
    auto it = std::find_if(events.begin(), events.end(), [](auto& e) { return e->EventType == teTransferDetect; });
    const TTransferEvent* te = (*it)->Value.Get<TTransferEvent>();
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Kind, 3);
    EXPECT_EQ(te->Completed, 1);
    EXPECT_EQ((*it)->Call->CallID, 1);         // the held call is the primary
    EXPECT_EQ((*it)->EnquiryCall->CallID, 2);  // the consultation the secondary
    // both on-hooks replayed to the agent, both calls purged
    EXPECT_EQ(CountOf(posted, teAgentInfoEvent), 2u);
    EXPECT_EQ(CountOf(posted, teDeleteCall), 2u);
    EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
    EXPECT_EQ(t.f.Device("2001")->TransferEvent, nullptr);
    for (auto& e : events) t.f.Env->PostEvent(std::move(e));
}

TEST(TransferDetection, AtAGatewayDetectionIsDisabledAndBothOnHooksReplayed)
{
    TTrackerOnFake t;
    TDeviceQueueItem* g = t.Dev("8000", dcGateway);
    Consultation(t, "8000");
    for (int32_t id : {1, 2}) {
        TICDCallItem* c = t.f.Env->CallList().FindCall(id);
        c->CallType = rctQueueCall;
        c->Device = g;
    }
    std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
    t.Posted(&taken);
    t.Play({Line(DEVT_ONHOOK, 2, "8000"), Line(DEVT_ONHOOK, 1, "8000")});
    const auto posted = t.Posted();
    EXPECT_TRUE(t.Traced("\"Detection.Disabled\""));
    EXPECT_EQ(CountOf(posted, teTransferDetect), 0u);
    // the first on-hook is replayed at once, the second is held back in turn
    EXPECT_EQ(posted, (std::vector<TPosted>{{teCallEvent, DEVT_ONHOOK, 2, -1, "8000"}, {teDeleteCall, 2, 2, -1, ""}}));
    t.Dispatch();
    t.f.Clock.AdvanceMs(500);
    t.f.Pass();
    EXPECT_EQ(t.Posted(), (std::vector<TPosted>{{teCallEvent, DEVT_ONHOOK, 1, -1, "8000"}, {teDeleteCall, 1, 1, -1, ""}}));
    EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
}

TEST(TransferDetection, ALoneOnHookIsReplayedAfterTheDelay)
{
    TTrackerOnFake t;
    TDeviceQueueItem* g = t.Dev("8000", dcGateway);
    t.Play({Line(DEVT_CONNECTED, 5, "8000")});
    TICDCallItem* c = t.f.Env->CallList().FindCall(5);
    c->CallType = rctQueueCall;
    c->Device = g;
    t.Play({Line(DEVT_ONHOOK, 5, "8000")});
    EXPECT_TRUE(t.Posted().empty());  // neither the on-hook nor the deletion yet
    EXPECT_TRUE(c->Purge);
    t.f.Clock.AdvanceMs(499);
    t.f.Pass();
    EXPECT_TRUE(t.Posted().empty());
    t.f.Clock.AdvanceMs(1);
    t.f.Pass();  // the timer loop replays it
    EXPECT_EQ(t.Posted(), (std::vector<TPosted>{{teCallEvent, DEVT_ONHOOK, 5, -1, "8000"}, {teDeleteCall, 5, 5, -1, ""}}));
}

TEST(TransferDetection, OnHooksThatAreNeverHeldBack)
{
    struct TCase {
        const char* name;
        int32_t lastState;
        int32_t cause;
    };
    for (const TCase& c : {TCase{"conference cause", DEVT_CONNECTED, 17}, TCase{"after off-hook", DEVT_OFFHOOK, -1},
                           TCase{"after fail", DEVT_FAIL, -1}}) {
        SCOPED_TRACE(c.name);
        TTrackerOnFake t;
        t.Dev("2001", dcAgent);
        t.Play({Line(c.lastState, 6, "2001")});
        std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
        t.Posted(&taken);
        t.Play({Line(DEVT_ONHOOK, 6, "2001", c.cause)});
        EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
        EXPECT_EQ(CountOf(t.Posted(), teDeleteCall), 1u);
    }
}

TEST(RedirectionDetection, FilterMasks)
{
    const TRedirectionFilter redirected = TRedirectionFilter::FromValue(2);
    EXPECT_TRUE(redirected.Passes(EC_REDIRECTED));
    EXPECT_FALSE(redirected.Passes(-1));
    EXPECT_FALSE(redirected.Passes(EC_CALL_PICKUP));
    EXPECT_TRUE(TRedirectionFilter::FromValue(1).Passes(-1));
    const TRedirectionFilter all = TRedirectionFilter::FromValue(0x7FE);
    for (int32_t cause : {28, 9, 6, 8, 7, 27, 11, 25, 32, 22}) EXPECT_TRUE(all.Passes(cause)) << cause;
    EXPECT_FALSE(all.Passes(5));
    EXPECT_EQ(TRedirectionFilter::FromValue(0x00C00002).Options, 0x00C00000u);
}

TEST(RedirectionDetection, ConnectedFilterRunsOncePerConnection)
{
    TTrackerOnFake t;
    t.Dev("2001", dcUnknown);
    t.tracker->ConnectedFilter = TRedirectionFilter::FromValue(1);
    TTAPILineEvent first = Line(DEVT_CONNECTED, 7, "2001");
    SetText(first.IDevice, sizeof first.IDevice, "2999");
    TTAPILineEvent later = Line(DEVT_CONNECTED, 7, "2001");
    SetText(later.IDevice, sizeof later.IDevice, "2888");
    t.Play({first, Line(DEVT_ONHOLD, 7, "2001"), later});
    TICDCallItem* c = t.f.Env->CallList().FindCall(7);
    EXPECT_EQ(c->InboundInfo->CallInstigationData, "2999");
    EXPECT_EQ(t.f.Device("2001")->Connections->FindByCallId(7)->DetectionState, EC_REDIRECTED);
}

// A redirected call 90 rings at agent 2001; agent 2002 picks it up as call 91.
struct TPickup : TTrackerOnFake {
    TPickup()
    {
        Dev("2001", dcAgent);
        Dev("2002", dcAgent);
        tracker->ConnectedFilter = TRedirectionFilter::FromValue(128);  // EC_CALL_PICKUP
        Play({Line(DEVT_RINGINGIN, 90, "2001")});
        TICDCallItem* y = f.Env->CallList().FindCall(90);
        y->CallType = rctRedirectedCall;
        y->Device = f.Device("2001");
        std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
        Posted(&taken);
    }
    TTAPILineEvent PickedUp()
    {
        TTAPILineEvent e = Line(DEVT_CONNECTED, 91, "2002", EC_CALL_PICKUP);
        SetText(e.IDevice, sizeof e.IDevice, "2001");
        e.PCID = 90;
        return e;
    }
    void ExpectAgentPickup(const std::vector<TPosted>& posted, std::vector<std::unique_ptr<TTimerEventQueueItem>>& events)
    {
        EXPECT_TRUE(Traced("Agent Pickup Redirection"));
        ASSERT_EQ(CountOf(posted, teRedirectionDetect), 1u);
        auto it = std::find_if(events.begin(), events.end(), [](auto& e) { return e->EventType == teRedirectionDetect; });
        const TRedirectionEvent* re = (*it)->Value.Get<TRedirectionEvent>();
        ASSERT_NE(re, nullptr);
        EXPECT_EQ(re->Kind, 4);
        EXPECT_EQ(re->SourceState, DEVT_RINGINGIN);
        EXPECT_EQ((*it)->Call->CallID, 91);
        EXPECT_EQ((*it)->EnquiryCall->CallID, 90);
        TICDCallItem* x = f.Env->CallList().FindCall(91);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->CallType, rctAgentCall);
        EXPECT_EQ(x->RouteStatus, rsEnquiryTransferred);
        for (auto& e : events) f.Env->PostEvent(std::move(e));
    }
};

TEST(RedirectionDetection, PickupAfterTheOnHook)
{
    TPickup t;
    t.Play({Line(DEVT_ONHOOK, 90, "2001")});  // held back at 2001
    t.Play({t.PickedUp()});
    std::vector<std::unique_ptr<TTimerEventQueueItem>> events;
    const auto posted = t.Posted(&events);
    EXPECT_EQ(CountOf(posted, teDeleteCall), 1u);  // call 90, once the timer is closed
    EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
    t.ExpectAgentPickup(posted, events);
}

TEST(RedirectionDetection, PickupBeforeTheOnHookInExtendedMode)
{
    TPickup t;
    t.f.Details.CfgDetails->ExtendedRedirectionMode = true;
    t.tracker->AlertingFilter = TRedirectionFilter::FromValue(0x400000);  // by PCID
    t.Play({t.PickedUp()});
    std::vector<std::unique_ptr<TTimerEventQueueItem>> events;
    const auto posted = t.Posted(&events);
    EXPECT_EQ(t.f.Device("2001")->Connections->FindByCallId(90)->DetectionState, EC_LOCKOUT);
    t.ExpectAgentPickup(posted, events);
    t.Play({Line(DEVT_ONHOOK, 90, "2001")});  // locked out: no detection timer
    EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
    EXPECT_EQ(CountOf(t.Posted(), teDeleteCall), 1u);
}

TEST(RedirectionDetection, ExtendedModeWithoutOptionsFindsNothing)
{
    TPickup t;
    t.f.Details.CfgDetails->ExtendedRedirectionMode = true;
    t.Play({t.PickedUp()});
    EXPECT_TRUE(t.Traced("\"Fail\",\"Filter\""));
    EXPECT_EQ(CountOf(t.Posted(), teRedirectionDetect), 0u);
}

// Logs `agent` on at the device (its client connection names it).
void LogOn(TTrackerOnFake& t, TDeviceQueueItem* device, TICDAgentDetails& agent)
{
    device->LogonClient = t.f.Client();
    device->LogonClient->Agent = &agent;
}

// A forwarded call that redirection detection cannot match to a source call
// names the party that moved it in both of its party texts: the agent
// logged on at the instigating agent device, else the instigating device;
// an agent device without an agent leaves them as they were.
TEST(RedirectionDetection, NothingFoundNamesTheRedirectingParty)
{
    struct TCase {
        const char* name;
        const char* instigator;
        TDeviceClass cls;
        bool agentLoggedOn;
        const char* expected;
    };
    const TCase cases[] = {
        {"an unmonitored device", "2999", dcUnknown, false, "2999"},
        {"a gateway", "2000", dcGateway, false, "2000"},
        {"an agent device with its agent", "2001", dcAgent, true, "AGT000101"},
        {"an agent device without an agent", "2001", dcAgent, false, "before"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTrackerOnFake t;
        t.Dev("2002", dcUnknown);
        t.Dev("9000", dcTrunk);
        TICDAgentDetails agent;
        agent.Agent_Unique_Ref = "AGT000101";
        if (std::string(c.instigator) != "2999") {
            TDeviceQueueItem* i = t.Dev(c.instigator, c.cls);
            if (c.agentLoggedOn) LogOn(t, i, agent);
        }
        t.tracker->AlertingFilter = TRedirectionFilter::FromValue(4);  // EC_CALL_FORWARD
        t.Play({Line(DEVT_RINGINGOUT, 7, "9000")});
        TICDCallItem* call = t.f.Env->CallList().FindCall(7);
        ASSERT_NE(call, nullptr);
        call->InboundInfo->DestinationAgentRef = "before";
        call->InboundInfo->CallInstigationData = "before";
        TTAPILineEvent forwarded = Line(DEVT_RINGINGIN, 7, "2002", EC_CALL_FORWARD);
        SetText(forwarded.IDevice, sizeof forwarded.IDevice, c.instigator);
        t.Play({forwarded});
        EXPECT_EQ(call->InboundInfo->DestinationAgentRef, c.expected);
        EXPECT_EQ(call->InboundInfo->CallInstigationData, c.expected);
        EXPECT_EQ(CountOf(t.Posted(), teRedirectionDetect), 0u);
        t.Play({Line(DEVT_ONHOOK, 7, "2002"), Line(DEVT_ONHOOK, 7, "9000")});
    }
}

// A call that the gateway's own agent sends back to the gateway (the caller
// is that agent's device) is queued there; an agent logged on at that device
// is named in both of the call's party texts.
TEST(DistributionMatch, AGatewayTakingACallFromItsAgentNamesTheAgent)
{
    for (const bool loggedOn : {true, false}) {
        SCOPED_TRACE(loggedOn ? "agent logged on" : "no agent");
        TTrackerOnFake t;
        // The production wiring: the queue call it generates enters the engine.
        TICDCTRecovery recovery(*t.f.Env);
        ConnectCallTracking(*t.f.Env, *t.link, *t.tracker, recovery);
        TDeviceQueueItem* gateway = t.Dev("2000", dcGateway);
        TDeviceQueueItem* agentDevice = t.Dev("2001", dcAgent);
        t.Dev("2003", dcUnknown);
        TICDAgentDetails agent;
        agent.Agent_Unique_Ref = "AGT000101";
        if (loggedOn) LogOn(t, agentDevice, agent);
        gateway->AgentInstance = TQueueAgentDeviceInstance::Create();
        gateway->AgentInstance->Device = agentDevice;
        gateway->AgentInstance->Queue = t.f.Queue("QUE000001");
        // The call the router sent to the gateway, not arrived yet.
        t.Play({Line(DEVT_RINGINGIN, 50, "2003")});
        TICDCallItem* sent = t.f.Env->CallList().FindCall(50);
        ASSERT_NE(sent, nullptr);
        gateway->DistributionCall = sent;
        sent->DistributionRouteDevice = gateway;

        TTAPILineEvent arrives = Line(DEVT_RINGINGIN, 60, "2000");
        SetText(arrives.Caller, sizeof arrives.Caller, "2001");
        t.Play({arrives});
        TICDCallItem* call = t.f.Env->CallList().FindCall(60);
        ASSERT_NE(call, nullptr);
        EXPECT_TRUE(t.Traced("Gateway.1"));
        EXPECT_EQ(call->CallType, rctQueueCall);
        EXPECT_EQ(gateway->DistributionCall, nullptr);
        const std::string expected = loggedOn ? "AGT000101" : "";
        EXPECT_EQ(call->InboundInfo->DestinationAgentRef, expected);
        EXPECT_EQ(call->InboundInfo->CallInstigationData, expected);
        // The call enters the agent's queue as a new call: its call event
        // carries the line event that brought it, then the new-call event.
        EXPECT_TRUE(call->RouteAssigned);
        EXPECT_EQ(call->Queue, gateway->AgentInstance->Queue);
        EXPECT_EQ(call->InboundInfo->CallPort, "2000");
        std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;  // not dispatched: the test stops here
        const auto posted = t.Posted(&taken);
        const auto at = [&](TTimerEventType kind) {
            return std::find_if(posted.begin(), posted.end(),
                                [&](const TPosted& p) { return p.Kind == kind && p.CallId == 60; });
        };
        const auto callEvent = at(teCallEvent);
        const auto newCall = at(teNewCall);
        ASSERT_NE(callEvent, posted.end());
        ASSERT_NE(newCall, posted.end());
        EXPECT_LT(callEvent - posted.begin(), newCall - posted.begin());
        EXPECT_EQ(callEvent->Subtype, call->EventType);
        EXPECT_EQ(callEvent->Device, "2000");
        t.Play({Line(DEVT_ONHOOK, 60, "2000"), Line(DEVT_ONHOOK, 50, "2003")});
    }
}

}  // namespace
}  // namespace server
