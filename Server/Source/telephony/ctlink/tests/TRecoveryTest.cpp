// The recovery of failed CT requests on the recording driver: which request
// is sent again, which call is left alone, what the transfer recoveries do.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "Server/Source/telephony/ctlink/tests/TrackerOnFake.h"

namespace server {
namespace {

using testing::Line;
using testing::TTrackerOnFake;

// Drives the recovery directly: the constructor leaves calls 10 and 11 connected at agent device
// 2001 with their events already drained, Item builds a request that carries a failure result, and
// the test hands it to OfflineRecovery. No request has to fail at the driver first. What the
// recovery did is then read from the trace, the call's fields and the driver's recorded requests.
// Its callbacks are either set by hand in a test or connected through ConnectCallTracking, which
// must be undone before the fixture goes.
struct TRecoveryOnFake : TTrackerOnFake {
    TRecoveryOnFake()
    {
        recovery = std::make_unique<TICDCTRecovery>(*f.Env);
        Dev("2001", dcAgent);
        Play({Line(DEVT_CONNECTED, 10, "2001"), Line(DEVT_CONNECTED, 11, "2001")});
        // The events of the two connections are moved into this vector and die with it, so a test
        // does not find them among its own.
        std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
        Posted(&taken);
        f.Driver->Calls();
    }
    // The body runs before the members are destroyed. Arrivals is declared after the recovery and
    // would otherwise go first, while the recovery's callback could still refer to it.
    ~TRecoveryOnFake() { recovery.reset(); }
    // The call is looked up by number, so a test that needs another call must play its line event
    // before calling this. The device is 2001 whatever the call.
    std::unique_ptr<TICDCTEventItem> Item(TICDCTEvent kind, int32_t callId, int32_t result = -11)
    {
        auto item = std::make_unique<TICDCTEventItem>();
        item->Kind = kind;
        item->Call = f.Env->CallList().FindCall(callId);
        // The number is kept beside the pointer so that the two can disagree: with Call at call 10
        // and the number changed to 9, the recovery must treat the request as one for an older
        // call and send nothing.
        item->CallIdentifier = callId;
        item->Device = f.Device("2001");
        item->Result = result;
        return item;
    }
    // Only the login is dropped. Requests made earlier in the same test stay in the list, which is
    // why the tests note its size before the recovery and look at what was added.
    std::vector<std::string> Requests() { return DriverCallsAfterLogin(); }
    // Call 10 of the Sales queue being delivered to the agent at 2001 (with
    // `delivered` false: queued, the agent only named): the agent's node in
    // the queue. The call arrivals the recovery runs go into Arrivals.
    TQueueAgentDeviceNode* DeliveredToTheAgent(bool delivered, TAgentRouteStatus status)
    {
        recovery->ProcessCallArrival = [this](TICDCallItem* a) { Arrivals.push_back(a); };
        TBaseQueue* sales = f.Env->QueueList().GetQueue("Sales", qtICD);
        TICDCallItem* call = f.Env->CallList().FindCall(10);
        TDeviceQueueItem* agent = f.Device("2001");
        call->Queue = sales;
        call->CallType = rctQueueCall;
        call->RouteProcess = delivered ? rpSystemAllocation : rpAwaitingAllocation;
        call->AgentAssign = delivered ? aatActive : aatNone;
        call->RouteStatus = status;
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = agent;
        call->AgentDevice->Queue = sales;
        // The downcast relies on the queue having been fetched as qtICD above. The node is kept on
        // the call and also returned, so a test can look for this very agent in the call's
        // Distribution.
        TQueueAgentDeviceNode* node = static_cast<TICDQueue*>(sales)->Agents.AddAgent("2001");
        call->AgentDevice->Node = node;
        // The device's link back to the call exists for a delivered call only. Tests expect the
        // recovery to clear it; for an undelivered call it was not set here.
        if (delivered) agent->AgentCall = call;
        return node;
    }

    std::unique_ptr<TICDCTRecovery> recovery;
    std::vector<TICDCallItem*> Arrivals;
};

// Each case gets a fresh fixture and a request for call 10, lets its change spoil or complete that
// request, and compares exactly the driver requests added by the recovery. An empty list means
// nothing may be sent.
TEST(Recovery, WhatIsSentAgain)
{
    struct TCase {
        const char* name;
        TICDCTEvent kind;
        // May be null when the plain request from Item is already the case, so it is tested before
        // it is called. It gets the fixture too, because some cases change the call's state and
        // not the request.
        std::function<void(TRecoveryOnFake&, TICDCTEventItem&)> change;
        std::vector<std::string> sent;
    };
    const std::vector<TCase> cases = {
        {"a failed answer is repeated", cteTAnswerCall, nullptr, {"AnswerCall(10,2001)"}},
        {"not once the call has left the device", cteTAnswerCall,
         [](TRecoveryOnFake& t, TICDCTEventItem&) { t.Play({Line(DEVT_ONHOOK, 10, "2001", 17)}); }, {}},
        {"not for a newer call at the same address", cteTClearCall,
         [](TRecoveryOnFake&, TICDCTEventItem& item) { item.CallIdentifier = 9; }, {}},
        {"a make call is repeated without a call", cteTMakeCall,
         [](TRecoveryOnFake&, TICDCTEventItem& item) {
             // Item has filled in call 10, so it is taken out again. The repeat then rests on the
             // device and the destination alone, giving MakeCall(2001,3000).
             item.Call = nullptr;
             item.Destination = "3000";
         },
         {"MakeCall(2001,3000)"}},
        {"an alternate needs both calls", cteTAlternateCall,
         [](TRecoveryOnFake& t, TICDCTEventItem& item) {
             // Pointer and number are set as a matching pair, as Item does for the first call. The
             // second call comes first in the request: with 10 as the call and 11 as the second,
             // AlternateCall(11,10,2001) is expected.
             item.SecondCall = t.f.Env->CallList().FindCall(11);
             item.SecondCallIdentifier = 11;
         },
         {"AlternateCall(11,10,2001)"}},
        {"a code dial is only traced", cteTDialFAC,
         [](TRecoveryOnFake&, TICDCTEventItem& item) { item.Destination = "4321#"; }, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecoveryOnFake t;
        auto item = t.Item(c.kind, 10);
        if (c.change) c.change(t, *item);
        // Taken after the change has run, since a change may play line events of its own; whatever
        // was requested up to here is cut off the front of the list below.
        const size_t before = t.Requests().size();
        t.recovery->OfflineRecovery(*item);
        auto requests = t.Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        EXPECT_EQ(requests, c.sent);
    }
}

// Both checks are needed: the first shows that the request was traced at all, without which the
// absence of the code would prove nothing.
TEST(Recovery, FACCodeNeverTraced)
{
    TRecoveryOnFake t;
    auto item = t.Item(cteTDialFAC, 10);
    item->Destination = "4321#";
    t.recovery->OfflineRecovery(*item);
    EXPECT_TRUE(t.Traced("TDialFAC(Request)"));
    EXPECT_FALSE(t.Traced("4321"));
}

TEST(Recovery, BlindTransferWithACurrentActionReschedulesIt)
{
    TRecoveryOnFake t;
    t.f.Details.CfgDetails->DeviceRecallFailRetry = 0;  // 10000 ms
    TICDCallItem* call = t.f.Env->CallList().FindCall(10);
    call->CompletionEvent = t.f.Env->NewEvent(teDeviceCompletionExpiry);
    // A plain pointer is kept because the event leaves CompletionEvent. The checks below use it to
    // show that the same event, not a new one, ends up in the call's list and in the timer queue.
    TTimerEventQueueItem* action = call->CompletionEvent.get();
    auto item = t.Item(cteTBlindTransfer, 10);
    t.recovery->OfflineRecovery(*item);
    EXPECT_EQ(call->CompletionEvent, nullptr);
    EXPECT_TRUE(call->CompletionEvents->Contains(action));
    EXPECT_TRUE(t.f.Env->TimerEvents().Contains(action));
    // The test does not advance the clock, so the time read here is still the one the recovery
    // saw.
    EXPECT_EQ(action->Expiry, common::IncMilliSeconds(t.f.Env->Now(), 10000));
    EXPECT_EQ(call->RetryCount, 0);  // nothing else was done
    t.f.Env->Queues().ActionAutomaticStop(call);
}

// A blind transfer to an IVR that failed starts the digit collection again:
// the digits collected so far go, the redirection's destination stays; the
// routing thread's step is the completed kind's.
TEST(Recovery, FailedBlindTransferToAnIVRForgetsTheCollectedDigits)
{
    TRecoveryOnFake t;
    TICDCallItem* call = t.f.Env->CallList().FindCall(10);
    call->RouteProcess = rpRedirectionCompletion;
    call->RedirectionStatus = rseEnquiryPendingTransfer;
    call->RedirectionReason = rsrIVR;
    call->RedirectionDestination = "3000";
    call->RedirectionDestinationName = "12";
    std::vector<TICDCallItem*> continued;
    // The replacement writes to a local vector that is destroyed before the fixture, so the saved
    // handler is put back right after the recovery.
    const auto saved = t.f.Env->Seams.ProcessCallRedirection;
    t.f.Env->Seams.ProcessCallRedirection = [&](TICDCallItem* c) { continued.push_back(c); };
    auto item = t.Item(cteTBlindTransfer, 10);
    t.recovery->OfflineRecovery(*item);
    t.f.Env->Seams.ProcessCallRedirection = saved;
    EXPECT_TRUE(t.Traced("\"rpRedirectionCompletion(rsrIVR)\""));
    EXPECT_EQ(call->RedirectionDestinationName.str(), "");
    EXPECT_EQ(call->RedirectionDestination.str(), "3000");
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryFailed);
    EXPECT_EQ(continued, std::vector<TICDCallItem*>{call});
    EXPECT_EQ(t.f.Env->RouteThread()->DebugCode(), 7999);
}

TEST(Recovery, FailedDirectTransferClearsTheConsultCall)
{
    TRecoveryOnFake t;
    TICDCallItem* call = t.f.Env->CallList().FindCall(10);
    TICDCallItem* consult = t.f.Env->CallList().FindCall(11);
    call->RouteProcess = rpRedirectionCompletion;
    call->RedirectionStatus = rseEnquiryPendingTransfer;
    call->RedirectionAssignment = raeCall;
    call->RedirectionCall = consult;
    std::vector<TICDCallItem*> cleared;
    // The replacement only records, so call 11 itself is not cleared. The test shows that the
    // recovery hands over the consult call exactly once, and not the call being transferred.
    t.recovery->ClearRedirectionCall = [&](TICDCallItem* c) { cleared.push_back(c); };
    auto item = t.Item(cteTDirectTransfer, 10, -16);
    item->SecondCall = consult;
    item->SecondCallIdentifier = 11;
    const size_t before = t.Requests().size();
    t.recovery->OfflineRecovery(*item);
    EXPECT_EQ(cleared, std::vector<TICDCallItem*>{consult});
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryFailed);
    // The driver's result is stored in mapped form, so the expectation goes through the same
    // mapping and does not compare with -16 itself.
    EXPECT_EQ(call->RedirectionErrorCode, TICDEnvironment::MapCTErrorCode(-16));
    EXPECT_EQ(t.Requests().size(), before);  // not sent again
}

TEST(Recovery, DeflectionAndCompletion)
{
    {
        SCOPED_TRACE("a failed deflection of a redirection gives the call back to its queue");
        TRecoveryOnFake t;
        // The fixture's own calls are connected; this case needs one that is still ringing, and it
        // must be in the call list before Item looks it up.
        t.Play({testing::Line(DEVT_RINGINGIN, 12, "2001")});
        TICDCallItem* call = t.f.Env->CallList().FindCall(12);
        call->RouteProcess = rpRedirectionAllocation;
        call->RedirectionStatus = rseDeflection;
        call->RedirectionAssignment = raeCall;
        auto item = t.Item(cteTDeflectCall, 12, -17);
        t.recovery->OfflineRecovery(*item);
        EXPECT_TRUE(t.Traced("Type=Redirect.Deflect"));
        EXPECT_EQ(call->RetryCount, 1);
        EXPECT_EQ(call->RedirectionAssignment, raeNone);
        EXPECT_EQ(call->RedirectionStatus, rseEnquiryFailed);
        EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    }
    {
        SCOPED_TRACE("a call completion needs a connection still being set up");
        TRecoveryOnFake t;
        // Call 10 has been connected since the constructor, so it is past the set-up stage and the
        // recovery reports an invalid connection state.
        auto item = t.Item(cteTCompleteCall, 10);
        t.recovery->OfflineRecovery(*item);
        EXPECT_TRUE(t.Traced("\"Error(InvalidCState)\""));
    }
}

// The request kind, the route process and the redirection status together choose the path. The
// first two cases differ only in the process: during allocation no call change is queued, at
// completion one is queued with data 5. The blind transfer queues the mapped form of its result
// -17 instead. All three put the call back to awaiting allocation and run the arrival processing
// once.
TEST(Recovery, FailedConsultationTransfers)
{
    struct TQueuedChange {
        TBaseQueue* Queue;
        int32_t Data, Cause;
    };
    struct TCase {
        const char* Name;
        TICDCTEvent Kind;
        TRouteProcess Process;
        TRedirectionStatus Status;
        const char* Type;        // the call error's type
        int32_t ChangeData;      // -1000: no queued call change
        bool Arrival;            // the call arrival processing runs
    };
    const TCase cases[] = {
        {"consultation being dialled", cteTConsultationTransfer, rpRedirectionAllocation, rseEnquiryDial,
         "Type=Redirect.Consult", -1000, true},
        {"consultation at its completion", cteTConsultationTransfer, rpRedirectionCompletion, rseEnquiryDial,
         "Type=Redirect.Consult", 5, true},
        {"blind transfer at its completion", cteTBlindTransfer, rpRedirectionCompletion, rseDeflection,
         "Type=Redirect.Blind", TICDEnvironment::MapCTErrorCode(-17), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecoveryOnFake t;
        TBaseQueue* sales = t.f.Env->QueueList().GetQueue("Sales", qtICD);
        sales->EnumerateCalls = true;
        TICDCallItem* call = t.f.Env->CallList().FindCall(10);
        call->Queue = sales;
        call->RouteProcess = c.Process;
        call->RedirectionStatus = c.Status;
        call->RedirectionAssignment = raeNone;
        std::vector<TQueuedChange> changes;
        t.f.Env->OnQueueCallChangeEvent = [&](TBaseQueue* q, TICDCallInformation* info, int32_t data, int32_t cause,
                                              common::TDateTime) {
            // Compares addresses: the change must carry the call's own information object, not a
            // copy of it.
            EXPECT_EQ(info, call->InboundInfo.get());
            changes.push_back({q, data, cause});
        };
        std::vector<TICDCallItem*> arrivals;
        t.recovery->ProcessCallArrival = [&](TICDCallItem* a) { arrivals.push_back(a); };
        auto item = t.Item(c.Kind, 10, -17);
        t.recovery->OfflineRecovery(*item);
        EXPECT_TRUE(t.Traced(c.Type));
        EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
        EXPECT_EQ(arrivals.size(), c.Arrival ? 1u : 0u);
        // The marker -1000 asks for no change at all; otherwise exactly one is expected, on the
        // call's own queue and with cause 27 whatever its data.
        if (c.ChangeData == -1000) {
            EXPECT_TRUE(changes.empty());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].Queue, sales);
            EXPECT_EQ(changes[0].Data, c.ChangeData);
            EXPECT_EQ(changes[0].Cause, 27);
        }
    }
}

// Starts from a call the router has deflected to the agent and checks both sides of the undoing:
// the call returns to its initial route status and arrives again once, while the device loses its
// link to the call and starts its idle wrap-up time now.
TEST(Recovery, FailedConsultationAtAnAgentGivesTheCallBack)
{
    TRecoveryOnFake t;
    TQueueAgentDeviceNode* node = t.DeliveredToTheAgent(true, rsDeflected);
    TICDCallItem* call = t.f.Env->CallList().FindCall(10);
    TDeviceQueueItem* agent = t.f.Device("2001");
    auto item = t.Item(cteTConsultationTransfer, 10, -17);
    t.recovery->OfflineRecovery(*item);
    EXPECT_TRUE(t.Traced("Type=System.Consult"));
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(call->RouteStatus, rsInitial);
    EXPECT_EQ(agent->AgentCall, nullptr);
    EXPECT_EQ(agent->IdleWrapupStart, t.f.Env->Now());
    EXPECT_TRUE(call->Distribution.Contains(node));  // not offered to this agent again
    EXPECT_EQ(t.Arrivals, std::vector<TICDCallItem*>{call});
}

// A failed answer is sent once more and its repeat is followed as a pending
// request of its own; when the repeat fails too, a call the router is
// delivering to an agent goes back to its queue to be offered again (not
// answered a third time), and any other call is left as it is.
TEST(Recovery, AFailedRepeatOfAnAnswerGivesADeliveredCallBack)
{
    {
        TRecoveryOnFake t;
        // The scripted result 77 is what the driver returns for the repeated answer, and the
        // repeat is then found among the pending requests under that number. Extracting it hands
        // its ownership to the test.
        t.f.Driver->ScriptResults({77});
        auto item = t.Item(cteTAnswerCall, 10);
        t.recovery->OfflineRecovery(*item);
        std::unique_ptr<TICDCTEventItem> repeat = t.f.Env->CTRequests().ExtractRequest(77);
        ASSERT_NE(repeat, nullptr);
        EXPECT_TRUE(repeat->Repeated);
        EXPECT_EQ(repeat->Kind, cteTAnswerCall);
        EXPECT_EQ(repeat->Retries, 1);
    }
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered ? "a call being delivered" : "a call at an agent's own phone");
        TRecoveryOnFake t;
        TQueueAgentDeviceNode* node = t.DeliveredToTheAgent(delivered, rsPrepare);
        TICDCallItem* call = t.f.Env->CallList().FindCall(10);
        TDeviceQueueItem* agent = t.f.Device("2001");
        const size_t before = t.Requests().size();
        auto item = t.Item(cteTAnswerCall, 10, -1);
        // Set by hand to start at the point the first block ends with: a request that is itself
        // the repeat and has now failed as well.
        item->Repeated = true;
        t.recovery->OfflineRecovery(*item);
        EXPECT_EQ(t.Requests().size(), before) << "answered a third time";
        EXPECT_EQ(t.Traced("Type=System.Answer"), delivered);
        // Holds in both cases but says little for the undelivered call, which started in this
        // state. The route status tells them apart: rsPrepare becomes rsInitial for the delivered
        // call and stays as it was for the other.
        EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
        EXPECT_EQ(call->RouteStatus, delivered ? rsInitial : rsPrepare);
        EXPECT_EQ(agent->AgentCall, nullptr);
        EXPECT_EQ(call->Distribution.Contains(node), delivered);
        EXPECT_EQ(t.Arrivals, delivered ? std::vector<TICDCallItem*>{call} : std::vector<TICDCallItem*>{});
    }
}

// Through the production wiring: a call an agent of an agent or service
// queue fails to take is finished at that queue and held again at its device.
TEST(Recovery, TheWiredRecoveryFinishesTheCallAtItsQueueAndHoldsItAgain)
{
    struct TCase {
        const char* Name;
        TQueueType Kind;
        const char* Finished;
    };
    const TCase cases[] = {
        {"agent queue", qtAgent, "\"TAgentQueue.CallFinished\",\"rctQueueCall\""},
        {"service queue", qtService, "\"TServiceQueue.CallFinished\",\"rctQueueCall\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecoveryOnFake t;
        // Connects the recovery's callbacks for real, in place of the recorders used by the tests
        // above, so what the queue and the tracker do with the returned call shows in the trace
        // and in the driver's requests.
        ConnectCallTracking(*t.f.Env, *t.link, *t.tracker, *t.recovery);
        TBaseQueue* queue = t.f.Env->QueueList().GetQueue("Q1", c.Kind);
        ASSERT_NE(queue, nullptr);
        TICDCallItem* call = t.f.Env->CallList().FindCall(10);
        TDeviceQueueItem* agent = t.f.Device("2001");
        call->Queue = queue;
        call->Device = agent;
        call->CallType = rctQueueCall;
        call->RouteAssigned = true;
        call->RouteProcess = rpSystemAllocation;
        call->AgentAssign = aatActive;
        call->RouteStatus = rsDeflected;
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = agent;
        call->AgentDevice->Queue = queue;
        agent->AgentCall = call;
        const size_t before = t.Requests().size();
        auto item = t.Item(cteTConsultationTransfer, 10, -17);
        t.recovery->OfflineRecovery(*item);
        EXPECT_TRUE(t.Traced(c.Finished));
        EXPECT_EQ(agent->AgentCall, nullptr);
        auto requests = t.Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        // The whole list is compared, so this also shows that the failed consultation transfer is
        // not sent again: holding call 10 at 2001 is the single request.
        EXPECT_EQ(requests, std::vector<std::string>{"HoldCall(10,2001)"});
        // Done while the recovery still exists, because the fixture destroys it before the
        // environment and the link it was connected to.
        DisconnectCallTracking(*t.f.Env, *t.link);
    }
}

// Through the production wiring: a failed deflection during an outgoing
// voice step stops the voice interaction (a port still setting up its
// consultation is marked stopped).
TEST(Recovery, TheWiredRecoveryStopsTheVoiceStepOfAFailedDeflection)
{
    TRecoveryOnFake t;
    ConnectCallTracking(*t.f.Env, *t.link, *t.tracker, *t.recovery);
    TICDCallItem* call = t.f.Env->CallList().FindCall(10);
    TDeviceQueueItem* port = t.f.Device("7001");
    // The state the port must leave: it is allocated to the call but its consultation is not
    // finished, so stopping the interaction shows as vpsStopped on the port.
    port->VoiceState = vpsAllocated;
    call->VoicePort = port;
    call->VoiceAction = vatOut;
    call->VoiceProcess = 4;
    auto item = t.Item(cteTDeflectCall, 10, -17);
    t.recovery->OfflineRecovery(*item);
    EXPECT_TRUE(t.Traced("Type=Voice.Deflect"));
    EXPECT_EQ(port->VoiceState, vpsStopped);
    // Port and action are taken off the call by hand before the wiring is undone, so the call goes
    // into the teardown with no voice step attached.
    call->VoicePort = nullptr;
    call->VoiceAction = vatNone;
    DisconnectCallTracking(*t.f.Env, *t.link);
}

}  // namespace
}  // namespace server
