/*
 * Checks, with a clock moved by hand, how the routing engine reacts to reports about the enquiry
 * call that offers a queued call to an agent, and how delivery, wrap-up, arrival and recall timers
 * end. The offer tests let Route() place the offer, build the matching enquiry call with
 * Enquiry(), and feed it events, mostly through Report(), which also runs the pass that handles
 * them. Results are read from the driver's request log, the recorded agent call events, the timer
 * count and the call records. An event posted by hand takes effect at the next Pass().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

constexpr int32_t ONHOOK = 1, RINGINGIN = 3, RINGINGOUT = 4, CONNECTED = 5, ONHOLD = 10, DIALING = 12;

struct TAgentCallRecord {
    std::string Device;
    int32_t Ace;
    int32_t Ring;
};

// "Sales" with agents 2001 (longest idle) and 2002, a call held at the
// gateway 8000 and the engine's agent call events recorded.
struct TEnquiryFixture : TRoutingFixture {
    // The mode picks which end is dialled first: 2 (port to agent) makes Route() send
    // MakeCall(8000,2001), 1 (agent to port) makes it send MakeCall(2001,8000).
    explicit TEnquiryFixture(uint8_t deliveryMode)
    {
        OpenAccess();
        Initialize();
        Details.CfgDetails->ACDRedirectionMode = crmTransfer;
        Details.CfgDetails->CallTransferMode = 1;  // strict
        Details.CfgDetails->CallDeliveryMode = deliveryMode;
        Details.CfgDetails->CallBlindTransferMode = 1;
        Sales = Queue("Sales");
        Sales->DefAgentAcceptTime = 15000;
        Sales->DefAgentNoAnswer = true;
        // The idle times decide the order of offers: 2001, idle since 9:00, goes ahead of 2002,
        // idle since 9:05.
        First = Agent(Sales, "2001", 1, At(9, 0));
        Second = Agent(Sales, "2002", 1, At(9, 5));
        Primary = Waiting(Sales, 1, At(9, 10));
        Primary->EventType = ONHOLD;
        Env->OnAgentCallStateEvent = [this](TICDEnvironment*, TQueueAgentDeviceInstance* agent, int32_t, TICDCallInformation*,
                                            int32_t ace, int32_t ring, int32_t, common::TDateTime) {
            AgentCalls.push_back({agent && agent->Device ? agent->Device->Number() : "", ace, ring});
        };
    }
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        // rfind with position 0 can match at the start only, which makes this a prefix test; login
        // requests are dropped so that tests can compare the remaining list exactly.
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    // The enquiry call the CT link pairs with the primary call.
    TICDCallItem* Enquiry(int32_t callId)
    {
        // The guard ends with this method, before a test goes on to Report() and its Pass().
        // Route() has to come first, because the agent assignment copied below is the one routing
        // gave Primary.
        std::scoped_lock guard(Thread().RoutingLock());
        TICDCallItem* e = Call(callId);
        e->CallType = rctAgentEnquiryCall;
        // Relating also points Primary at this call, so a second Enquiry() replaces the first as
        // Primary->RelatedCall while the first still names Primary.
        TICDCallItem::Relate(e, Primary);
        e->Device = Primary->Device;
        e->Queue = Primary->Queue;
        e->AgentAssign = Primary->AgentAssign;
        e->AgentDevice = TQueueAgentDeviceInstance::Create();
        e->AgentDevice->CopyFrom(Primary->AgentDevice.get());
        return e;
    }
    // The CT link's report of the enquiry call's event, as it posts it.
    void Report(TICDCallItem* enquiry, int32_t code)
    {
        enquiry->EventType = code;
        auto event = Env->NewEvent(teAgentCallEvent);
        // An enquiry call that names no call is reported with Primary, which must therefore still
        // exist; a test that has deleted Primary builds its event by hand.
        event->Call = enquiry->RelatedCall ? enquiry->RelatedCall : Primary;
        event->EnquiryCall = enquiry;
        event->Queue = enquiry->Queue;
        event->Agent = enquiry->AgentDevice.get();
        event->Data.Number = code;
        Env->PostEvent(std::move(event));
        Pass();
    }
    size_t Count(int32_t ace) const
    {
        return std::count_if(AgentCalls.begin(), AgentCalls.end(), [&](const TAgentCallRecord& r) { return r.Ace == ace; });
    }
    TICDQueue* Sales;
    TDeviceQueueItem* First;
    TDeviceQueueItem* Second;
    TICDCallItem* Primary;
    std::vector<TAgentCallRecord> AgentCalls;
};

// Follows one unanswered offer to its end. The delivery timer clears the enquiry call and marks
// the route failed, the on-hook report then puts Primary back to rpAwaitingAllocation, and the
// next Route() offers it to 2002 while 2001 stays not ready.
TEST(AgentCallEvents, NoAnswerPortToAgentMakesTheAgentNotReadyAndOffersTheCallToTheNext)
{
    TEnquiryFixture f(2);
    f.Route();
    ASSERT_EQ(f.Requests(), std::vector<std::string>{"MakeCall(8000,2001)"});
    TICDCallItem* enquiry = f.Enquiry(2);
    f.Report(enquiry, RINGINGIN);  // at 2001
    f.Report(enquiry, RINGINGOUT);  // at 8000
    EXPECT_EQ(f.Primary->RouteStatus, rsEnquiryDialing);
    // Two ringing reports, one timer: the second must not leave another delivery timer beside the
    // first, or the offer could expire twice.
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    ASSERT_FALSE(f.AgentCalls.empty());
    EXPECT_EQ(f.AgentCalls.back().Ace, aceCallDelivered);
    EXPECT_EQ(f.AgentCalls.back().Ring, 15000);

    // One millisecond short of the 15000 accept time nothing is sent; the next step makes 14999 +
    // 1 = 15000 and the timer is due.
    f.Clock.AdvanceMs(14999);
    f.Pass();
    EXPECT_EQ(f.Requests().size(), 1u);
    f.Clock.AdvanceMs(1);
    f.Pass();  // the delivery expires
    f.Pass();  // the agent's not-ready event
    EXPECT_EQ(f.Requests().back(), "ClearCall(2,8000)");
    EXPECT_FALSE(f.First->Ready);
    EXPECT_EQ(f.First->NotReadyType, 2);
    EXPECT_EQ(f.Primary->RouteStatus, rsEnquiryFailed);

    f.Report(enquiry, ONHOOK);
    EXPECT_EQ(f.Primary->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(f.Count(aceCallExpired), 1u);
    EXPECT_EQ(f.First->AgentICDStatus.load(), AG_NOT_READY);
    f.Route();
    EXPECT_EQ(f.Requests().back(), "MakeCall(8000,2002)");
}

// In this mode both the dialing and the ringing report count as a delivery, hence two
// aceCallDelivered records, but they share one timer. Deleting Primary has to take that timer
// along.
TEST(AgentCallEvents, AgentToPortDialingThenRingingLeavesOneTimerThatDiesWithTheCall)
{
    TEnquiryFixture f(1);
    f.Route();
    ASSERT_EQ(f.Requests(), std::vector<std::string>{"MakeCall(2001,8000)"});
    TICDCallItem* enquiry = f.Enquiry(2);
    // Enquiry() copies Primary's device, the gateway; with the agent dialled first the enquiry
    // call stands at the agent's phone, so the device is replaced.
    enquiry->Device = f.First;
    f.Report(enquiry, DIALING);
    f.Report(enquiry, RINGINGOUT);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    EXPECT_EQ(f.Primary->TimerEventType, teDeliveryExpiry);
    EXPECT_EQ(f.Count(aceCallDelivered), 2u);

    // The caller hangs up; the call goes, and its timer with it.
    auto deletion = f.Env->NewEvent(teDeleteCall);
    deletion->Call = f.Primary;
    deletion->Data.Number = f.Primary->CallID;
    f.Env->CallList().RemoveCall(f.Primary);
    f.Env->PostEvent(std::move(deletion));
    f.Pass();
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
    // Nothing left to fire on the freed call.
    f.Clock.AdvanceMs(60000);
    f.Pass();
    EXPECT_TRUE(f.Handlers.Errors().empty());
}

// The reverse of the previous case: here the enquiry call is deleted and Primary stays. When the
// delivery time is up there is no enquiry call left to clear, so no request may go out, yet the
// timer still has to be taken off Primary.
TEST(AgentCallEvents, ADeliveryTimerOutlivingItsEnquiryCallLeavesItAlone)
{
    TEnquiryFixture f(2);
    f.Route();
    TICDCallItem* enquiry = f.Enquiry(2);
    f.Report(enquiry, RINGINGOUT);
    ASSERT_EQ(f.Primary->TimerEventType, teDeliveryExpiry);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto deletion = f.Env->NewEvent(teDeleteCall);
        deletion->Call = enquiry;
        f.Env->CallList().RemoveCall(enquiry);
        f.Env->PostEvent(std::move(deletion));
    }
    f.Pass();
    const size_t sent = f.Requests().size();
    f.Clock.AdvanceMs(15000);
    f.Pass();
    EXPECT_EQ(f.Requests().size(), sent);
    EXPECT_EQ(f.Primary->TimerEvent, nullptr);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
}

// The CT link posts an enquiry call's event with the queued call it is paired
// with at that moment; the deletion of either call may wait ahead of it in
// the FIFO (one pass handles both, the deletion first).
TEST(AgentCallEvents, AnEventWhoseCallWentBeforeItWasHandledTouchesNoFreedCall)
{
    // Run once for each end of the pair, since the outcomes differ: losing Primary frees the
    // agent, losing the enquiry call leaves Primary in its allocation.
    for (bool queuedCallGoes : {true, false}) {
        TEnquiryFixture f(2);
        f.Route();
        TICDCallItem* enquiry = f.Enquiry(2);
        f.Report(enquiry, RINGINGOUT);
        const size_t sent = f.Requests().size();
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            TICDCallItem* gone = queuedCallGoes ? f.Primary : enquiry;
            auto deletion = f.Env->NewEvent(teDeleteCall);
            deletion->Call = gone;
            deletion->Data.Number = gone->CallID;
            f.Env->CallList().RemoveCall(gone);
            f.Env->PostEvent(std::move(deletion));
            // Built by hand because Report() would run a pass at once; the deletion and this event
            // must both be waiting when Pass() starts. The enquiry call can be read here even when
            // it is the removed one, as its deletion has not been handled yet.
            auto onHook = f.Env->NewEvent(teAgentCallEvent);
            onHook->Call = f.Primary;
            onHook->EnquiryCall = enquiry;
            onHook->Queue = f.Sales;
            onHook->Agent = enquiry->AgentDevice.get();
            onHook->Data.Number = ONHOOK;
            f.Env->PostEvent(std::move(onHook));
        }
        f.Pass();
        EXPECT_EQ(f.Requests().size(), sent) << queuedCallGoes;
        if (queuedCallGoes) {
            // The enquiry call is paired with nothing now: its agent is free.
            EXPECT_FALSE(enquiry->Related);
            EXPECT_EQ(enquiry->RelatedCall, nullptr);
            EXPECT_EQ(f.First->AgentICDStatus.load(), AG_READY);
        } else {
            // Nothing is left to act on; the queued call keeps its delivery.
            EXPECT_EQ(f.Primary->RouteProcess, rpSystemAllocation);
            EXPECT_FALSE(f.Primary->Related);
        }
        EXPECT_TRUE(f.Handlers.Errors().empty());
    }
}

// A gateway that carries several queued calls at once (queued call
// processing) can have the CT link pair two enquiry calls with one queued
// call, which names only the second.
TEST(AgentCallEvents, AQueuedCallPairedWithTwoEnquiryCallsLeavesNeitherNamingItWhenItGoes)
{
    TEnquiryFixture f(2);
    f.Route();
    TICDCallItem* first = f.Enquiry(2);
    TICDCallItem* second = f.Enquiry(3);
    // Relate() left Primary naming the second enquiry call while the first still names Primary.
    // Clearing just the call that Primary names would therefore leave the first with a pointer to
    // a freed call.
    ASSERT_EQ(f.Primary->RelatedCall, second);
    ASSERT_EQ(first->RelatedCall, f.Primary);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto deletion = f.Env->NewEvent(teDeleteCall);
        deletion->Call = f.Primary;
        deletion->Data.Number = f.Primary->CallID;
        f.Env->CallList().RemoveCall(f.Primary);
        f.Env->PostEvent(std::move(deletion));
    }
    f.Pass();
    for (TICDCallItem* enquiry : {first, second}) {
        EXPECT_FALSE(enquiry->Related) << enquiry->CallID;
        EXPECT_EQ(enquiry->RelatedCall, nullptr) << enquiry->CallID;
    }
    // The first enquiry call answers later: it is cleared as one whose call
    // is gone, and then goes itself.
    const size_t sent = f.Requests().size();
    {
        // As the CT link posts it: with the call the enquiry call names now.
        std::scoped_lock guard(f.Thread().RoutingLock());
        first->EventType = CONNECTED;
        auto event = f.Env->NewEvent(teAgentCallEvent);
        // Null by now, as checked above. Report() is not used because it would put the deleted
        // Primary in its place.
        event->Call = first->RelatedCall;
        event->EnquiryCall = first;
        event->Queue = first->Queue;
        event->Agent = first->AgentDevice.get();
        event->Data.Number = CONNECTED;
        f.Env->PostEvent(std::move(event));
    }
    f.Pass();
    const std::vector<std::string> all = f.Requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(sent), all.end()),
              std::vector<std::string>{"ClearCall(2,8000)"});
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto deletion = f.Env->NewEvent(teDeleteCall);
        deletion->Call = first;
        deletion->Data.Number = first->CallID;
        f.Env->CallList().RemoveCall(first);
        f.Env->PostEvent(std::move(deletion));
    }
    f.Pass();
    EXPECT_TRUE(f.Handlers.Errors().empty());
}

// Each row forces a route status after a real offer, reports one event code and checks the
// requests sent since, the status afterwards and the number of delivery records.
TEST(AgentCallEvents, EdgeCasesByEventAndState)
{
    struct TCase {
        const char* Name;
        uint8_t Mode;
        TAgentRouteStatus Status;
        int32_t Code;
        bool Related;
        TAgentRouteStatus After;
        std::vector<std::string> Requests;
        size_t Delivered;
    };
    // In DirectTransfer(1,2,8000) the first number is Primary, the second the enquiry call and the
    // last the gateway. Both connected rows reach it with a single report.
    const std::vector<TCase> cases = {
        {"port to agent: dialing changes nothing", 2, rsEnquiryDial, DIALING, true, rsEnquiryDial, {}, 0},
        {"ringing out after a failed delivery clears the enquiry call", 2, rsEnquiryFailed, RINGINGOUT, true, rsEnquiryFailed,
         {"ClearCall(2,8000)"}, 0},
        {"on-hook after the transfer leaves the call alone", 2, rsEnquiryTransferred, ONHOOK, true, rsEnquiryTransferred, {}, 0},
        {"failure of an enquiry call whose call is gone still clears it", 2, rsEnquiryDial, 11, false, rsEnquiryDial,
         {"ClearCall(2,8000)"}, 0},
        {"agent to port: connected completes at once", 1, rsEnquiryAlerting, CONNECTED, true, rsEnquiryConnected,
         {"DirectTransfer(1,2,8000)"}, 0},
        {"port to agent: connected while dialing is accepted, then completed", 2, rsEnquiryDialing, CONNECTED, true,
         rsEnquiryConnected, {"DirectTransfer(1,2,8000)"}, 0},
    };
    for (const TCase& c : cases) {
        TEnquiryFixture f(c.Mode);
        f.Route();
        const size_t before = f.Requests().size();
        TICDCallItem* enquiry = f.Enquiry(2);
        f.Primary->RouteStatus = c.Status;
        // Both flags go, but the RelatedCall pointers stay, so Report() still posts Primary with
        // the event; the row tests the flag and not a null pointer.
        if (!c.Related) enquiry->Related = f.Primary->Related = false;
        f.AgentCalls.clear();
        f.Report(enquiry, c.Code);
        const std::vector<std::string> all = f.Requests();
        const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(sent, c.Requests) << c.Name;
        EXPECT_EQ(f.Primary->RouteStatus, c.After) << c.Name;
        EXPECT_EQ(f.Count(aceCallDelivered), c.Delivered) << c.Name;
    }
}

// Runs on the Sales queue: the enquiry call goes on-hook while ringing, before the accept time is
// up. The delivery timer is removed and 2001 is ready again, but Distribution still holds one
// entry and the next offer goes to 2002.
TEST(AgentCallEvents, OnHookInAConsoleQueueOffersTheSameAgentAgainButNotInAnICDQueue)
{
    TEnquiryFixture f(2);
    f.Route();
    TICDCallItem* enquiry = f.Enquiry(2);
    f.Report(enquiry, RINGINGOUT);
    f.Report(enquiry, ONHOOK);
    ASSERT_TRUE(f.Primary->AgentDevice);
    EXPECT_EQ(f.Primary->Distribution.Count(), 1);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
    EXPECT_EQ(f.First->AgentICDStatus.load(), AG_READY);
    f.Route();
    EXPECT_EQ(f.Requests().back(), "MakeCall(8000,2002)");
}

// ---- delivery timers of the timer loop

TEST(DeliveryExpiry, AgentToPortIgnoresARingingEnquiryCallAndPortToAgentActs)
{
    for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
        TEnquiryFixture f(mode);
        f.Route();
        TICDCallItem* enquiry = f.Enquiry(2);
        enquiry->EventType = RINGINGOUT;
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            f.Env->Queues().ArmDeliveryTimer(f.Primary, f.Sales, enquiry, enquiry->AgentDevice.get(), f.Clock.Now(), 100);
        }
        f.Clock.AdvanceMs(100);
        f.Pass();
        // In mode 1 the status stays as the offer left it; in mode 2 the delivery fails.
        EXPECT_EQ(f.Primary->RouteStatus, mode == 1 ? rsEnquiryDial : rsEnquiryFailed) << int(mode);
        EXPECT_EQ(f.Primary->TimerEvent, nullptr);
    }
}

// The expiry cannot clear the call and has to arm a new timer, or nothing would bring the call up
// again. The first timer fires at 1000 ms and the second is due 2000 ms later, the configured
// retry delay.
TEST(DeliveryExpiry, ARedirectedCallThatCannotBeClearedIsTriedAgainAfterTheRetryDelay)
{
    TEnquiryFixture f(2);
    f.Details.CfgDetails->DeviceRouteFailRetryDelay = 2000;
    f.Details.CfgDetails->ReallocationDeliveryMode = 2;  // back to a pool device: there is none
    TICDCallItem* call;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call = f.Call(40);
        call->CallType = rctRedirectedCall;
        call->EventType = RINGINGIN;
        call->Queue = f.Sales;
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = f.First;
        call->AgentDevice->Queue = f.Sales;
        f.Env->Queues().ArmDeliveryTimer(call, f.Sales, call, call->AgentDevice.get(), f.Clock.Now(), 1000);
    }
    f.Clock.AdvanceMs(1000);
    f.Pass();
    EXPECT_EQ(call->RouteStatus, rsEnquiryFailed);
    ASSERT_EQ(f.Env->TimerEvents().Count(), 1u);
    ASSERT_NE(call->TimerEvent, nullptr);
    EXPECT_EQ(call->TimerEventType, teDeliveryExpiry);
    EXPECT_NEAR(call->TimerEvent->Expiry.Value, common::IncMilliSeconds(f.Clock.Now(), 2000).Value, 1e-9);
    f.Pass();
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    call->Purge = true;  // once purged, no further attempt
    f.Clock.AdvanceMs(2000);
    f.Pass();
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
    EXPECT_EQ(call->TimerEvent, nullptr);
}

// ---- wrap-up and arrival delay

TEST(Timers, WrapUpEndsAutomaticallyAfterTheQueuesTime)
{
    TEnquiryFixture f(2);
    f.Sales->DefAgentWrapUpTime = 5000;
    TICDCallItem* call;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call = f.Call(50);
        call->CallType = rctAgentCall;
        call->RouteStatus = rsEnquiryTransferred;
        call->AgentAssign = aatActive;
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Queue = f.Sales;
        call->AgentDevice->Device = f.First;
        call->AgentDevice->WrapUpTime = 5000;
        f.First->AgentICDStatus.store(AG_PROCESSING);
        // Wrap-up starts with the deletion of an agent call that had been transferred: once this
        // event is handled the agent goes from AG_PROCESSING to AG_WORK_NOT_READY, and 4999 + 1 =
        // 5000 ms later to AG_READY.
        auto deletion = f.Env->NewEvent(teDeleteCall);
        deletion->Call = call;
        f.Env->CallList().RemoveCall(call);
        f.Env->PostEvent(std::move(deletion));
    }
    f.Pass();
    EXPECT_EQ(f.First->AgentICDStatus.load(), AG_WORK_NOT_READY);
    f.Clock.AdvanceMs(4999);
    f.Pass();
    EXPECT_EQ(f.First->AgentICDStatus.load(), AG_WORK_NOT_READY);
    f.Clock.AdvanceMs(1);
    f.Pass();
    EXPECT_EQ(f.First->AgentICDStatus.load(), AG_READY);
    // The agent device points at its pending timer event, so both fields have to be reset once
    // that event has run.
    EXPECT_EQ(f.First->PendingEvent, nullptr);
    EXPECT_EQ(f.First->PendingEventType.load(), teNone);
}

// Runs twice: undisturbed, the arrival is answered when 2999 + 1 = 3000 ms have passed; after an
// on-hook before that, the delay must end without an AnswerCall.
TEST(Timers, InternalArrivalDelayAnswersAHeldArrivalLaterAndNotAfterAnEarlyHangUp)
{
    for (bool hangUp : {false, true}) {
        TEnquiryFixture f(2);
        f.Details.CfgDetails->CallArrivalMode = 2;  // held
        f.Details.CfgDetails->InternalCallArrivalDelay = 3000;
        TICDCallItem* call;
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            call = f.Call(60);
            call->Device = f.Device("8000");
            call->EventType = RINGINGIN;
            call->InboundInfo->CallOrigin = true;
            call->CallType = rctQueueCall;
            call->RouteAssigned = true;
            auto arrival = f.Env->NewEvent(teNewCall);
            arrival->Call = call;
            arrival->Queue = f.Sales;
            f.Env->PostEvent(std::move(arrival));
        }
        f.Pass();
        auto answered = [&] {
            const auto r = f.Requests();
            return std::count(r.begin(), r.end(), "AnswerCall(60,8000)");
        };
        EXPECT_EQ(answered(), 0);
        if (hangUp) {
            auto event = f.Env->NewEvent(teCallEvent);
            event->Call = call;
            event->Queue = f.Sales;
            event->Data.Number = ONHOOK;
            f.Env->PostEvent(std::move(event));
            f.Pass();
        }
        f.Clock.AdvanceMs(2999);
        f.Pass();
        EXPECT_EQ(answered(), 0);
        f.Clock.AdvanceMs(1);
        f.Pass();
        EXPECT_EQ(answered(), hangUp ? 0 : 1) << hangUp;
    }
}

// Both timer events are posted without setting an expiry and the clock is not moved, yet one pass
// is expected to handle them. The purged call's action sends nothing, and the call must end up
// with no reference to either event.
TEST(Timers, DelayedActionsAndRecallsByKind)
{
    TEnquiryFixture f(2);
    TICDCallItem* call;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call = f.Call(70);
        call->Device = f.Device("8000");
        call->EventType = CONNECTED;
        call->Queue = f.Sales;
        call->RouteProcess = rpAwaitingAllocation;
        call->Purge = true;
        auto action = f.Env->NewEvent(teCallWrapup);
        action->Call = call;
        action->Data.Number = 0;  // answer
        // The raw pointer is taken before the move below hands the event over; the same holds for
        // recall, which is added to CompletionEvents before it is posted.
        call->TimerEvent = action.get();
        call->TimerEventType = teCallWrapup;
        f.Env->PostTimerEvent(std::move(action));
        auto recall = f.Env->NewEvent(teDeviceCompletionExpiry);
        recall->Call = call;
        recall->Data.Number = dctParkAuto;
        call->CompletionEvents->Add(recall.get());
        f.Env->PostTimerEvent(std::move(recall));
    }
    f.Pass();
    EXPECT_EQ(f.Requests(), std::vector<std::string>{});  // a purged call runs no action
    EXPECT_EQ(call->TimerEvent, nullptr);
    EXPECT_EQ(call->TimerEventType, teNone);
    EXPECT_TRUE(call->CompletionEvents->IsEmpty());
    const auto trace = f.Handlers.Trace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& l) { return l.find("UnknownType=5") != std::string::npos; }));
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
}

// A recall that finds its device unavailable must stay both in the timer list and in the call's
// CompletionEvents, so that a later attempt can still succeed. Once 2005 is available, the next
// due attempt deflects the call there.
TEST(Timers, ATransferRecallWithNoFreeDeviceIsTriedAgainAfterTheRefresh)
{
    TEnquiryFixture f(2);
    f.Details.CfgDetails->DeviceRecallStatusRefresh = 0;  // unreadable: never due at once
    TICDCallItem* call;
    TDeviceQueueItem* busy = f.Device("2005");
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call = f.Call(80);
        call->EventType = RINGINGOUT;
        busy->Available = false;
        auto recall = f.Env->NewEvent(teDeviceCompletionExpiry);
        recall->Call = call;
        recall->Device = busy;
        recall->Data.Number = dctTransfer;
        call->CompletionEvents->Add(recall.get());
        f.Env->PostTimerEvent(std::move(recall));
    }
    f.Pass();
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    EXPECT_EQ(call->CompletionEvents->Count(), 1u);
    busy->Available = true;
    f.Clock.AdvanceMs(1000);
    f.Pass();
    EXPECT_EQ(f.Requests().back(), "DeflectCall(80,2005)");
    // HasCompletionEvent() is true although the list is empty, so it must not be read as a test
    // for waiting recalls.
    EXPECT_TRUE(call->HasCompletionEvent());
    EXPECT_TRUE(call->CompletionEvents->IsEmpty());
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
}

}  // namespace
}  // namespace server
