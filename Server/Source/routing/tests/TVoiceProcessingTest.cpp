/*
 * Plays the engine's two partners, the voice server and the CT link, and checks how a queued call
 * reaches a voice port, hears its message and returns to its queue. Voice requests are collected
 * in Voice and telephony requests in the driver's log; the tests answer them with Notify,
 * CallEvent and VoiceCallEvent, each of which runs a pass. VoiceAction and VoiceProcess on the
 * call say how far it has come, and VoiceState on the port says what the port is doing. Several
 * tests write these fields directly to start in the middle of the course, under the routing lock
 * where they then call the engine themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// Used in two places: as a call's EventType and as the number carried by a call event.
constexpr int32_t RINGINGIN = 3, RINGINGOUT = 4, CONNECTED = 5, ONHOLD = 10;
// Voice requests and notifications as the main service thread knows them.
constexpr int32_t vrtGetPort = 1, vrtPlayMsg = 2, vrtStopMsg = 3, vrtFreePort = 6, vrtPortAnswer = 7;
// Answers are numbered differently from the requests they belong to: playing is requested with 2
// and reported with 1, and freeing a port is requested with 6 and reported with 5. The two sets
// must not be mixed.
constexpr int32_t vstAllocPort = 0, vstPlayMsg = 1, vstStopMsg = 2, vstFreePort = 5, vstVoiceLost = 7, vstPortAnswer = 8;

// A voice request as the engine raised it: (request, call id or 0, device, data).
using TVoiceRequest = std::tuple<int32_t, int32_t, std::string, int64_t>;

struct TVoiceFixture : TRoutingFixture {
    TVoiceFixture()
    {
        OpenAccess();
        Details.Queue_Priority_Ind = "Y";
        Details.CfgDetails->VoiceRedirectionMode = 1;  // deflect
        Details.CfgDetails->VoiceReallocationDelay = 0;
        Details.CfgDetails->VoiceRecoveryTimeoutDelay = 20000;
        Details.CfgDetails->InQueueMessageFailRetryDelay = 5000;
        Initialize();
        Clock.Set(At(10, 0, 0));
        // A call that has heard its message is brought back through an enquiry call from its port
        // to this number.
        Env->VoiceLocation = "7999";
        Env->VoiceProcessingOn.store(true);
        // A missing call is recorded as 0 and a missing device as an empty string. Freeing a port
        // names no call, so it appears as {vrtFreePort, 0, "7001", 0}.
        Env->OnVoiceRequestEvent = [this](TICDCallItem* call, TDeviceQueueItem* device, int32_t vrt, int64_t data,
                                          common::TDateTime) {
            Voice.emplace_back(vrt, call ? call->CallID : 0, device ? device->Number() : std::string(), data);
        };
        Sales = Queue("Sales");
        Sales->HasVoiceMessages = true;
        Sales->ExternalVoiceCalls = true;
        int32_t time = 0;
        // Offset is the wait in milliseconds before the message is due, while MessageTime gives
        // the order in the list. MSG1 is due after 10 s; MSG2 comes in the next round, 30 s after
        // the call has returned to the queue.
        for (const auto& [text, offset] : {std::pair{"MSG1", 10000}, std::pair{"MSG2", 30000}}) {
            auto m = std::make_unique<TVoiceMessageItem>();
            m->Message = text;
            m->Offset = offset;
            m->MessageTime = ++time;
            Sales->VoiceMessages.AddMessage(std::move(m));
        }
        Port = Device("7001");
        Port->Available = true;
        Port->DeviceClass = dcVoice;
    }
    // A call at the device as the CT link records it: connected there and a
    // system call of the device.
    void Place(TICDCallItem* call, TDeviceQueueItem* device, int32_t state)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        call->Device = device;
        call->EventType = state;
        Env->AssignSystemCall(Connect(call, device, state));
    }
    // An external call ringing at the gateway, waiting in Sales.
    TICDCallItem* Ringing(int32_t id)
    {
        // The wait starts at the clock's present time, so a message with an offset of 10000 is due
        // once the clock has moved on by that much.
        TICDCallItem* call = Waiting(Sales, id, Clock.Now());
        call->InboundInfo->CallOrigin = false;
        call->CallType = rctQueueCall;
        Place(call, Device("8000"), RINGINGIN);
        return call;
    }
    // The voice server's answer, posted as the main service thread does.
    void Notify(int32_t code, TICDCallItem* call, TDeviceQueueItem* device, TDeviceQueueItem* value = nullptr,
                int64_t number = 0)
    {
        // The value argument carries the port that was granted and number the reason of a failed
        // answer. The trailing null is the script outcome, so a test with an outcome has to call
        // the engine itself.
        Env->Queues().ProcessVoiceServerResponse(code, call, device, value, number, nullptr);
        Pass();
    }
    // A call event of the CT link: the call's new state at its device.
    void CallEvent(TICDCallItem* call, int32_t code)
    {
        // The state is written to the call before the event is handled, because the next voice
        // step is chosen from the call's EventType.
        call->EventType = code;
        auto e = Env->NewEvent(teCallEvent);
        e->Call = call;
        e->Queue = call->Queue;
        e->Device = call->Device;
        e->Data.Number = code;
        Env->PostEvent(std::move(e));
        Pass();
    }
    // Reports an event of the enquiry call that brings a waiting call back from its port. Unlike
    // CallEvent it does not touch EventType, so a test sets the enquiry call's state itself before
    // calling it.
    void VoiceCallEvent(TICDCallItem* call, TICDCallItem* enquiry, TDeviceQueueItem* device, int32_t code)
    {
        auto e = Env->NewEvent(teVoiceCallEvent);
        e->Call = call;
        e->EnquiryCall = enquiry;
        e->Queue = call->Queue;
        e->Device = device;
        e->Data.Number = code;
        Env->PostEvent(std::move(e));
        Pass();
    }
    // Returns the driver's whole log without emptying it, leaving out the login entries. A test
    // that follows a sequence therefore looks at the last entry, and one that expects silence
    // needs a log that is still empty.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    // Empties the list while handing it over, so each check sees just the requests raised since
    // the one before.
    std::vector<TVoiceRequest> TakeVoice() { return std::exchange(Voice, {}); }
    // A waiting call moved to the port, connected there with its message
    // asked for: the requests so far are taken.
    TICDCallItem* ConnectedAtPort(int32_t id)
    {
        // The engine's own way to the port is skipped: the call is placed there by hand, so no
        // deflection or transfer shows up in the driver's log.
        TICDCallItem* call = Ringing(id);
        Place(call, Port, CONNECTED);
        AtPort(call);
        TakeVoice();
        return call;
    }
    // The call's port is granted and the call stands at the port, connected
    // and hearing its message.
    void AtPort(TICDCallItem* call, TVoiceMessageType type = vmtStandard)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        auto m = std::make_unique<TVoiceMessageItem>();
        m->Message = "MSG";
        m->MessageType = type;
        call->VoiceMessages->AddMessage(std::move(m));
        // The current message is the first of the list. A test that wants its own message there
        // has to clear the list beforehand.
        call->VoiceMessageIndex = 0;
        call->VoiceMessage = call->VoiceMessages->GetMessage(0);
        call->VoicePort = Port;
        call->VoiceCall = call;
        call->VoiceAction = vatVoiceInteract;
        Port->VoiceState = vpsAllocated;
        // Answers of the voice server name the port and no call, so this link is what leads from
        // the port back to the call.
        Port->PortCall = call;
    }

    TICDQueue* Sales;
    TDeviceQueueItem* Port;
    std::vector<TVoiceRequest> Voice;
};

// Follows one complete round: the wait, the port request, the deflection, the message, the enquiry
// call and the transfer back. The caller is represented by three call objects in turn, 33 while
// waiting, 34 at the port and 35 after the return, which is why the checks move from call to
// atPort and then to enquiry.
TEST(InQueueVoice, AMessageIsPlayedAtAPortAndTheCallComesBackForTheNext)
{
    TVoiceFixture f;
    TICDCallItem* call = f.Ringing(33);
    f.Route();
    ASSERT_EQ(call->TimerEventType, teVoiceExpiry);
    EXPECT_TRUE(f.TakeVoice().empty());
    // One millisecond short of the 10000 ms offset nothing may be requested; the next millisecond
    // makes the message due.
    f.Clock.AdvanceMs(9999);
    f.Pass();
    EXPECT_TRUE(f.TakeVoice().empty());
    f.Clock.AdvanceMs(1);
    f.Pass();
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtGetPort, 33, "8000", 0}}));
    EXPECT_EQ(call->VoiceAction, vatOut);

    // The grant of 7001: the ringing call is deflected to it, nothing before.
    f.Notify(vstAllocPort, call, f.Device("8000"), f.Port);
    EXPECT_EQ(f.Requests(), std::vector<std::string>{"DeflectCall(33,7001)"});
    EXPECT_EQ(call->VoicePort, f.Port);
    EXPECT_EQ(call->VoiceProcess, 2);
    EXPECT_EQ(f.Port->VoiceState, vpsAllocated);

    // The CT link detects the call ringing at the port, then connected there.
    TICDCallItem* atPort = f.NewCall(34, rctRedirectedCall, RINGINGIN, f.Port);
    {
        TRedirectionEvent detected;
        detected.Event = RINGINGIN;
        detected.Kind = 0;  // rcVoice
        detected.SourceType = call->CallType;
        detected.RedirectedType = atPort->CallType;
        detected.Target = f.Port;
        auto e = f.Env->NewEvent(teRedirectionDetect);
        e->Call = atPort;
        e->EnquiryCall = call;
        e->Device = f.Device("8000");
        e->Value.Set(std::make_unique<TRedirectionEvent>(detected));
        f.Env->PostEvent(std::move(e));
    }
    f.Pass();
    f.Pass();
    ASSERT_EQ(atPort->VoiceAction, vatVoiceInteract);
    EXPECT_EQ(f.Port->PortCall, atPort);
    EXPECT_EQ(atPort->TimerEventType, teDeliveryExpiry);
    // The delivery timer guards the time until the port answers. The connected event has to stop
    // it, or it would expire during the message.
    f.Place(atPort, f.Port, RINGINGIN);
    f.CallEvent(atPort, CONNECTED);
    EXPECT_EQ(atPort->TimerEventType, teNone);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // Two further runs in an unchanged state must not ask for the message again, so a single
        // play request is expected below.
        f.Env->Queues().ProcessCallVoice(atPort);
        f.Env->Queues().ProcessCallVoice(atPort);
    }
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtPlayMsg, 34, "7001", 0}}));

    // Played, then stopped: the call is held and called back to 7999.
    f.Clock.AdvanceMs(12000);
    f.Notify(vstPlayMsg, nullptr, f.Port);
    EXPECT_EQ(f.Port->VoiceState, vpsActive);
    // The end of the message turns the call round. It has to be held first, and the enquiry call
    // to 7999 goes out once the CT link has reported the hold.
    f.Notify(vstStopMsg, nullptr, f.Port);
    EXPECT_EQ(atPort->VoiceAction, vatIn);
    EXPECT_EQ(f.Requests().back(), "HoldCall(34,7001)");
    f.CallEvent(atPort, ONHOLD);
    EXPECT_EQ(f.Requests().back(), "MakeCall(7001,7999)");

    // The enquiry call to 7999, matched by the CT link, rings and is answered
    // (seen at both devices); then the call is transferred back.
    TICDCallItem* enquiry = f.NewCall(35, rctVoiceEnquiryCall, RINGINGOUT, f.Port);
    // The matching of the two calls is written by hand here: each one's VoiceCall points at the
    // other, and both are on their way in.
    atPort->VoiceAction = vatInCall;
    enquiry->VoiceAction = vatInCall;
    enquiry->VoiceCall = atPort;
    atPort->VoiceCall = enquiry;
    enquiry->Queue = f.Sales;
    f.VoiceCallEvent(atPort, enquiry, f.Port, RINGINGOUT);
    EXPECT_EQ(atPort->VoiceProcess, 5);
    EXPECT_EQ(atPort->TimerEventType, teDeliveryExpiry);
    enquiry->EventType = RINGINGIN;
    f.VoiceCallEvent(atPort, enquiry, f.Device("7999"), RINGINGIN);
    EXPECT_EQ(enquiry->VoicePort, f.Device("7999"));
    enquiry->EventType = CONNECTED;
    f.VoiceCallEvent(atPort, enquiry, f.Port, CONNECTED);
    EXPECT_EQ(atPort->VoiceProcess, 6);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);  // one delivery timer, never two
    // By now the connection has been reported at 7001 and at 7999, and the transfer that joins the
    // caller to the enquiry call has been sent.
    f.VoiceCallEvent(atPort, enquiry, f.Device("7999"), CONNECTED);
    EXPECT_EQ(f.Requests().back(), "DirectTransfer(34,35,7001)");
    EXPECT_TRUE(f.TakeVoice().empty());

    // The return detected: the port is freed, the call waits again in Sales.
    {
        TTransferEvent detected;
        detected.Completed = 1;
        detected.Kind = 1;  // tcVoice
        auto e = f.Env->NewEvent(teTransferDetect);
        e->Call = atPort;
        e->EnquiryCall = enquiry;
        e->Device = f.Port;
        e->Value.Set(std::make_unique<TTransferEvent>(detected));
        f.Env->PostEvent(std::move(e));
    }
    // The event is still waiting in the engine, so the call's state can be set before the pass
    // handles it.
    enquiry->EventType = RINGINGIN;
    f.Pass();
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtFreePort, 0, "7001", 0}}));
    EXPECT_EQ(f.Port->VoiceState, vpsDeallocate);
    EXPECT_EQ(enquiry->VoiceAction, vatNone);
    EXPECT_EQ(enquiry->Queue, f.Sales);
    // The enquiry call has taken the place of call 33, which is no longer in the list.
    EXPECT_EQ(f.Sales->Calls, std::vector<TICDCallItem*>{enquiry});
    f.Route();
    ASSERT_EQ(enquiry->TimerEventType, teVoiceExpiry);
    // The progress through the messages has passed to the new call object, so MSG1 is not heard
    // again. Its 30000 ms count from the return, not from the start of the first wait.
    EXPECT_EQ(enquiry->VoiceMessage->Message, "MSG2");
    EXPECT_EQ(common::MilliSecondsBetween(enquiry->TimerEvent->Expiry, f.Clock.Now()), 30000);

    // The voice server gives the port back: available, one use of 12 s.
    f.Notify(vstFreePort, nullptr, f.Port);
    EXPECT_EQ(f.Port->VoiceState, vpsAvailable);
    EXPECT_EQ(f.Port->PortUseCount, 1);
    // The clock moved once between the grant and the return of the port, by 12000 ms, which gives
    // the 12 seconds.
    EXPECT_EQ(f.Port->PortBusySeconds, 12);
    f.Notify(vstFreePort, nullptr, f.Port);  // again: nothing changes
    EXPECT_EQ(f.Port->PortUseCount, 1);
}

TEST(InQueueVoice, AGrantForACallThatLeftItsDeviceOnlyFreesThePort)
{
    TVoiceFixture f;
    // Waiting puts the call into the queue without recording a connection at 8000, which is the
    // state of a call that has moved on while its port was being granted.
    TICDCallItem* call = f.Waiting(f.Sales, 40, f.Clock.Now());  // not at 8000 any more
    call->Device = f.Device("8000");
    call->VoiceAction = vatOut;
    call->VoiceProcess = 1;
    f.Notify(vstAllocPort, call, f.Device("8000"), f.Port);
    // The granted port goes straight back, since no call will use it. The call's own voice step
    // stays untouched, so the late answer cannot disturb it.
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtFreePort, 0, "7001", 0}}));
    EXPECT_EQ(call->VoiceAction, vatOut);
    EXPECT_EQ(call->VoiceProcess, 1);
    EXPECT_EQ(call->VoicePort, nullptr);
    EXPECT_TRUE(f.Requests().empty());

    // A grant of a port still in use is ignored entirely.
    f.Port->VoiceState = vpsActive;
    TICDCallItem* other = f.Ringing(41);
    other->VoiceAction = vatOut;
    other->VoiceProcess = 1;
    // This call does stand at its device, so the port's active state is the reason for ignoring
    // the grant. Freeing the port here would take it away from the call that is using it.
    f.Notify(vstAllocPort, other, f.Device("8000"), f.Port);
    EXPECT_EQ(f.Port->VoiceState, vpsActive);
    EXPECT_EQ(other->VoicePort, nullptr);
    EXPECT_TRUE(f.TakeVoice().empty());
    EXPECT_TRUE(f.Requests().empty());
}

TEST(InQueueVoice, AFailedAnswerAtAVoiceEnabledGatewayDependsOnTheReason)
{
    struct TCase {
        int64_t Reason;
        TVoiceAction Action;
        bool Retry;               // the same message again after the retry delay
        std::vector<TVoiceRequest> Voice;
        std::vector<std::string> Requests;
    };
    // Reason 16 schedules the same message again, 7 gives up the gateway and asks for a separate
    // port, and 6 drops the voice event and leaves the call waiting. None of them sends a
    // telephony request.
    const TCase cases[] = {
        {16, vatEvent, true, {}, {}},
        {7, vatOut, false, {{vrtGetPort, 50, "8000", 0}}, {}},
        {6, vatNone, false, {}, {}},  // back to waiting at its gateway
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reason);
        TVoiceFixture f;
        TDeviceQueueItem* gateway = f.Device("8000");
        // A gateway with voice enabled serves as the call's port itself. The call need not be
        // moved, so the engine asks for vrtPortAnswer where it would otherwise ask for a port.
        gateway->DeviceClass = dcGateway;
        gateway->VoiceEnabled = true;
        TICDCallItem* call = f.Ringing(50);
        f.Route();
        f.Clock.AdvanceMs(10000);
        f.Pass();
        ASSERT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtPortAnswer, 50, "8000", 0}}));
        EXPECT_EQ(call->VoicePort, gateway);
        f.Notify(vstPortAnswer, nullptr, gateway, nullptr, c.Reason);
        EXPECT_EQ(call->VoiceAction, c.Action);
        EXPECT_EQ(f.TakeVoice(), c.Voice);
        EXPECT_EQ(f.Requests(), c.Requests);
        if (c.Reason == 6) {
            EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
        }
        if (!c.Retry) continue;
        ASSERT_EQ(call->TimerEventType, teVoiceExpiry);
        // 4999 ms and 1 ms add up to the InQueueMessageFailRetryDelay of 5000. The failed attempt
        // does not count as heard, so MSG1 is requested again and not MSG2.
        f.Clock.AdvanceMs(4999);
        f.Pass();
        EXPECT_TRUE(f.TakeVoice().empty());
        f.Clock.AdvanceMs(1);
        f.Pass();
        EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtPortAnswer, 50, "8000", 0}}));
        EXPECT_EQ(call->VoiceMessage->Message, "MSG1");
    }
}

TEST(InQueueVoice, AfterTheVoiceServerIsLostNoCallWaitsForVoice)
{
    TVoiceFixture f;
    // The three calls stand for three stages: one with a message scheduled, one waiting for a port
    // to be granted, and one hearing its message.
    TICDCallItem* scheduled = f.Ringing(60);
    TICDCallItem* waitingPort = f.Ringing(61);
    TICDCallItem* playing = f.Ringing(62);
    f.Route();
    ASSERT_EQ(scheduled->TimerEventType, teVoiceExpiry);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // Ends the voice event that routing has scheduled for the call, so that its stage can then
        // be written by hand without a timer left from before.
        f.Env->Queues().VoiceEventTerminate(waitingPort);
        f.Env->Queues().VoiceEventTerminate(playing);
        waitingPort->VoiceAction = vatOut;
        waitingPort->VoiceProcess = 1;
    }
    f.Place(playing, f.Port, CONNECTED);
    f.AtPort(playing);
    f.Port->VoiceState = vpsActive;
    f.TakeVoice();
    // Neither a call nor a device is named, because the loss concerns all calls in voice
    // processing.
    f.Notify(vstVoiceLost, nullptr, nullptr);
    EXPECT_EQ(scheduled->VoiceAction, vatNone);
    EXPECT_EQ(scheduled->TimerEventType, teNone);
    EXPECT_EQ(waitingPort->VoiceAction, vatNone);  // tidied up and back in its queue
    // A call at a port cannot simply be dropped back into its queue. Its message is stopped first,
    // and the answer to that stop starts the usual way back.
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtStopMsg, 62, "7001", 0}}));
    for (const auto* c : {scheduled, waitingPort, playing})
        EXPECT_NE(c->TimerEventType, teVoiceExpiry) << c->CallID;
    // The stop then brings the playing call back.
    f.Notify(vstStopMsg, nullptr, f.Port);
    EXPECT_EQ(playing->VoiceAction, vatIn);
    EXPECT_EQ(f.Requests().back(), "HoldCall(62,7001)");
}

TEST(InQueueVoice, TheWayToThePortFollowsTheTransferModes)
{
    struct TCase {
        uint8_t Redirection, Transfer;
        int32_t State;
        std::string Request;
        uint8_t Process;
    };
    // Deflection applies to a ringing call; in other states the transfer mode decides. Mode 1
    // shows the steps: a ringing call is answered, a connected one held and a held one gets the
    // enquiry call. VoiceProcess becomes 2 after a deflection, stays 3 while the call is being
    // prepared, and becomes 4 once the call or transfer to the port has been started.
    const TCase cases[] = {
        {1, 0, RINGINGIN, "DeflectCall(70,7001)", 2},
        {0, 3, CONNECTED, "ConsultationTransfer(70,8000,7001)", 4},
        {0, 3, RINGINGIN, "AnswerCall(70,8000)", 3},
        {0, 3, ONHOLD, "RetrieveCall(70,8000)", 3},
        {0, 1, RINGINGIN, "AnswerCall(70,8000)", 3},
        {0, 1, CONNECTED, "HoldCall(70,8000)", 3},
        {0, 1, ONHOLD, "MakeCall(8000,7001)", 4},
        {0, 2, ONHOLD, "MakeCall(8000,7001)", 4},
        {0, 0, RINGINGIN, "MakeCall(8000,7001)", 4},
        {1, 3, CONNECTED, "ConsultationTransfer(70,8000,7001)", 4},  // deflection only for a ringing call
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request + " state " + std::to_string(c.State));
        TVoiceFixture f;
        f.Details.CfgDetails->VoiceRedirectionMode = c.Redirection;
        f.Details.CfgDetails->CallTransferMode = c.Transfer;
        TICDCallItem* call = f.Ringing(70);
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->Queues().VoiceEventTerminate(call);
        call->EventType = c.State;
        call->VoiceAction = vatOut;
        // The call starts at step 3 with its port already granted, so a row that expects 3 shows a
        // preparation that is not finished yet.
        call->VoiceProcess = 3;
        call->VoicePort = f.Port;
        f.Env->Queues().ProcessCallVoice(call);
        EXPECT_EQ(f.Requests(), std::vector<std::string>{c.Request});
        EXPECT_EQ(call->VoiceProcess, c.Process);
        // The same step again sends nothing twice.
        if (c.Request.rfind("MakeCall", 0) != 0) {
            // Nothing has been reported since the first run, so the engine has to go on waiting.
            // The rows that send MakeCall are not covered by this check.
            f.Env->Queues().ProcessCallVoice(call);
            EXPECT_EQ(f.Requests().size(), 1u);
        }
    }
}

TEST(InQueueVoice, AStepInsideTheCallsWrapUpWaitsForItsEnd)
{
    TVoiceFixture f;
    TICDCallItem* call = f.Ringing(75);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->Queues().VoiceEventTerminate(call);
        call->VoiceAction = vatOut;
        call->VoiceProcess = 3;
        call->VoicePort = f.Port;
        // The wrap-up ends 2000 ms from now. Until then the step is put off and a timer is armed
        // in its place; when that expires the same step runs and deflects the ringing call.
        call->CallWrapup = common::IncMilliSeconds(f.Clock.Now(), 2000);
        f.Env->Queues().ProcessCallVoice(call);
    }
    EXPECT_TRUE(f.Requests().empty());
    ASSERT_EQ(call->TimerEventType, teCallWrapup);
    f.Clock.AdvanceMs(2000);
    f.Pass();
    EXPECT_EQ(f.Requests(), std::vector<std::string>{"DeflectCall(75,7001)"});
    EXPECT_EQ(call->VoiceProcess, 2);
}

TEST(InQueueVoice, PositionAndEstimateTravelAsMessageData)
{
    TVoiceFixture f;
    f.Ringing(80);
    f.Ringing(81);
    TICDCallItem* third = f.Ringing(82);
    f.Place(third, f.Port, CONNECTED);
    int64_t left = 0, seconds = 0;
    bool haveStatistics = true;
    // The variables are captured by reference, so each row changes what the engine is told without
    // installing a new callback.
    f.Env->QueueWaitStatistics = [&](TBaseQueue*, int64_t& l, int64_t& s) {
        l = left;
        s = seconds;
        return haveStatistics;
    };
    // The position is 3 because the calls 80 and 81 are ahead. For the estimate, 4 calls and 90
    // seconds give 22.5 seconds a call, sent as 23. With no calls yet the figure is 1, and without
    // statistics 0.
    const std::tuple<TVoiceMessageType, int64_t, int64_t, bool, int64_t> cases[] = {
        {vmtQueuePosition, 0, 0, true, 3},
        {vmtEstimatedAnswer, 0, 0, true, 1},  // no call has left yet
        {vmtEstimatedAnswer, 4, 90, true, 23},
        {vmtEstimatedAnswer, 4, 90, false, 0},  // no statistics record
        {vmtStandard, 4, 90, true, 0},
    };
    for (const auto& [type, l, s, have, data] : cases) {
        left = l;
        seconds = s;
        haveStatistics = have;
        // AtPort adds a message and then selects the first of the list, so the previous row's
        // message has to go.
        third->VoiceMessages->Clear();
        f.AtPort(third, type);
        // Reset for each row, so that the new message is asked for.
        third->VoiceMessagePlayed = false;
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->Queues().ProcessCallVoice(third);
        EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtPlayMsg, 82, "7001", data}})) << type << " " << l;
    }
    // A call that hears no voice goes straight back to its queue, keeping
    // its port for the next voice event.
    third->VoiceMessagePlayed = false;
    third->VoiceControl = 1;
    std::scoped_lock guard(f.Thread().RoutingLock());
    f.Env->Queues().ProcessCallVoice(third);
    EXPECT_TRUE(f.TakeVoice().empty());
    EXPECT_EQ(third->VoiceAction, vatNone);
    EXPECT_TRUE(third->VoiceRecovery);
    EXPECT_EQ(third->VoicePort, f.Port);
    EXPECT_EQ(third->RouteProcess, rpAwaitingAllocation);
}

TEST(InQueueVoice, AScriptsOutcomeDecidesWhatBecomesOfTheCall)
{
    struct TCase {
        bool Terminate, Ignore, Failed;
        uint8_t Handling;
        bool Cleared;
    };
    const TCase cases[] = {
        {true, false, false, 1, true},
        {false, true, false, 2, false},  // not a script queue: the call is only marked
        {false, false, true, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Terminate) + std::to_string(c.Ignore) + std::to_string(c.Failed));
        TVoiceFixture f;
        TICDCallItem* call = f.Ringing(95);
        f.Place(call, f.Port, CONNECTED);
        f.AtPort(call, vmtScript);
        f.Port->VoiceState = vpsActive;
        auto outcome = std::make_unique<TVoiceEventOutcome>();
        outcome->Terminate = c.Terminate;
        outcome->Ignore = c.Ignore;
        outcome->Failed = c.Failed;
        // All three rows carry the same destination and data packet, which shows that both reach
        // the call whatever the script's flags say.
        outcome->Destination.Kind = rdtDevice;
        outcome->Destination.SetDestination("5555");
        outcome->DataPackets->SetPacket(1, "Account", "4711");
        // Called directly because Notify passes no outcome. Ownership moves to the engine, so
        // outcome must not be used after this line.
        f.Env->Queues().ProcessVoiceServerResponse(4 /*vstStopScript*/, nullptr, f.Port, nullptr, 0, std::move(outcome));
        f.Pass();
        EXPECT_EQ(call->VoiceCallHandling, c.Handling);
        ASSERT_NE(call->InboundInfo->Packets().FindPacket(1, "Account"), nullptr);
        EXPECT_EQ(call->RedirectionDestination.str(), "5555");  // applied once the call is back
        EXPECT_EQ(call->RouteProcess, rpCallRouteOffline);
        const auto requests = f.Requests();
        // The log may hold other requests for the same call, so just the clearing is counted: once
        // when the script terminates the call, otherwise not at all.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "ClearCall(95,7001)"), c.Cleared ? 1 : 0);
        EXPECT_EQ(call->VoiceAction, vatIn);
        EXPECT_EQ(f.Port->VoiceState, vpsStopped);
    }
}

TEST(InQueueVoice, WithoutAFreeReturnDeviceTheCallKeepsItsPort)
{
    TVoiceFixture f;
    f.Details.CfgDetails->ReallocationDeliveryMode = 2;  // back to a pool device of the call's group
    TICDCallItem* call = f.ConnectedAtPort(97);
    // A stopped port tells the next step that the message is over, so the run below starts the way
    // back instead of asking for a message.
    f.Port->VoiceState = vpsStopped;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->Queues().ProcessCallVoice(call);
    }
    // VoiceRecovery marks a call that waits in its queue again while it still stands, held, at its
    // port. Freeing the port now would hand the device to another call with this one still on it.
    EXPECT_TRUE(call->VoiceRecovery);
    EXPECT_EQ(call->VoiceAction, vatNone);
    EXPECT_EQ(call->VoicePort, f.Port);
    EXPECT_TRUE(f.TakeVoice().empty());  // the port is not freed
    EXPECT_EQ(f.Requests(), std::vector<std::string>{"HoldCall(97,7001)"});
    // The next voice event reuses it at once: the held call is taken back
    // at the port and hears the message.
    call->EventType = ONHOLD;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // Written by hand as a new voice event that is due. VoiceMessagePlayed is left true from
        // the earlier message, and the engine has to clear it for the play request at the end to
        // appear.
        call->VoiceAction = vatEvent;
        call->VoiceProcess = 0;
        call->VoiceMessagePlayed = true;
        f.Env->Queues().ProcessCallVoice(call);
    }
    EXPECT_FALSE(call->VoiceRecovery);
    EXPECT_EQ(call->VoiceAction, vatVoiceInteract);
    EXPECT_EQ(f.Port->VoiceState, vpsAllocated);
    EXPECT_EQ(f.Requests().back(), "RetrieveCall(97,7001)");
    f.CallEvent(call, CONNECTED);
    // Playing is the sole voice request of this round. No new port was asked for, because the call
    // already stands at one.
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtPlayMsg, 97, "7001", 0}}));
}

TEST(InQueueVoice, ATidyUpWaitsForAHoldAlreadyUnderWay)
{
    TVoiceFixture f;
    TICDCallItem* call = f.ConnectedAtPort(96);
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call->VoiceAction = vatTidyUp;
        // With a hold already pending, another HoldCall would be a repeat, and the port cannot be
        // given up while the call is still connected to it. The tidy-up therefore sends nothing
        // and keeps its state.
        call->CallRoutingState = cteTHoldCall;  // the hold was sent before
        f.Env->Queues().ProcessCallVoice(call);
    }
    EXPECT_TRUE(f.Requests().empty());
    EXPECT_TRUE(f.TakeVoice().empty());  // the port stays the call's
    EXPECT_EQ(call->VoiceAction, vatTidyUp);
    EXPECT_EQ(call->VoicePort, f.Port);
    // The call is reported held: the tidy-up goes on and the port is freed.
    f.CallEvent(call, ONHOLD);
    // The reported hold is what lets the tidy-up finish: the port is freed and the link from the
    // call to it is cut.
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtFreePort, 0, "7001", 0}}));
    EXPECT_EQ(call->VoicePort, nullptr);
    EXPECT_EQ(call->VoiceAction, vatNone);
}

TEST(InQueueVoice, AnExternalRedirectionDuringTheMessageLeavesTheInteractionAsItIs)
{
    TVoiceFixture f;
    f.Details.CfgDetails->ExternalVoiceActivated = true;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto transferring = std::make_unique<TVoiceMessageItem>();
        transferring->Message = "TRANSFERRING";
        // A message for transferring is available, so the silence checked at the end is not due to
        // a missing message.
        f.Env->VoiceMessages[0] = std::move(transferring);
    }
    TICDCallItem* call = f.ConnectedAtPort(97);
    // Starts with a value other than the expected one, which proves that the call below has set
    // it.
    TRouteOutcome outcome = rdoOfflinePending;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        TRouteDestination external;
        external.Kind = rdtDevice;
        external.SetDestination("00441632960001");
        f.Sales->RouteDestinationCall(external, call, outcome, rsrOflowMaxWait);
    }
    // The redirection waits for the interaction's end; the voice server is
    // asked for nothing new and the call keeps its port.
    EXPECT_EQ(outcome, rdoStoredOffline);
    EXPECT_EQ(call->VoiceAction, vatVoiceInteract);
    EXPECT_EQ(call->VoicePort, f.Port);
    // The redirection leaves this mark on the call, while the action and the port stay as they
    // were.
    EXPECT_EQ(call->VoiceControl, 2);
    EXPECT_TRUE(f.TakeVoice().empty());
    EXPECT_TRUE(f.Requests().empty());
}

TEST(InQueueVoice, AFailedReturnKeepsThePortUntilTheCallGoes)
{
    TVoiceFixture f;
    TICDCallItem* call = f.Ringing(98);
    f.Place(call, f.Port, ONHOLD);
    f.AtPort(call);
    TICDCallItem* enquiry = f.NewCall(99, rctVoiceEnquiryCall, RINGINGOUT, f.Port);
    // Sets up the middle of a return by hand: the caller is held at the port, the enquiry call
    // rings, and both calls point at each other. Step 5 is the one the full round shows for a
    // ringing enquiry call.
    call->VoiceAction = vatInCall;
    call->VoiceProcess = 5;
    call->VoiceCall = enquiry;
    enquiry->VoiceCall = call;
    enquiry->VoiceAction = vatInCall;
    f.VoiceCallEvent(call, enquiry, f.Port, 11 /*DEVT_FAIL*/);
    // After the failure the enquiry call is cleared and the engine waits in step 7. The caller
    // goes back to waiting when the end of the enquiry call has been reported.
    EXPECT_EQ(call->VoiceProcess, 7);
    EXPECT_EQ(f.Requests(), std::vector<std::string>{"ClearCall(99,7001)"});
    f.VoiceCallEvent(call, enquiry, f.Port, 1 /*DEVT_ONHOOK*/);
    EXPECT_EQ(call->VoiceCall, nullptr);
    EXPECT_TRUE(call->VoiceRecovery);
    EXPECT_EQ(call->VoiceAction, vatNone);
    EXPECT_EQ(call->VoicePort, f.Port);
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_TRUE(f.TakeVoice().empty());  // kept for the next message
    // The caller hangs up: the kept port goes back to the voice server.
    f.CallEvent(call, 1);
    // The hang-up and the deletion both happen before the check, which expects one request: the
    // kept port must be given back, and not twice.
    call->DeleteCallOffline();
    f.Pass();
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtFreePort, 0, "7001", 0}}));
    EXPECT_EQ(f.Port->VoiceState, vpsDeallocate);
}

TEST(InQueueVoice, NoPortIsLostWhenTheCallGoesOrThePortIsAGateway)
{
    TVoiceFixture f;
    TICDCallItem* call = f.ConnectedAtPort(90);
    f.CallEvent(call, 1);  // the caller hangs up at the port
    EXPECT_EQ(f.TakeVoice(), (std::vector<TVoiceRequest>{{vrtFreePort, 0, "7001", 0}}));
    EXPECT_EQ(f.Port->VoiceState, vpsDeallocate);
    // The caller has already gone, so a ClearCall would address a call that no longer exists.
    EXPECT_TRUE(f.Requests().empty());  // nothing is cleared twice

    // A voice-enabled gateway is never handed back: it is only stopped.
    TDeviceQueueItem* gateway = f.Device("8001");
    gateway->DeviceClass = dcGateway;
    gateway->VoiceState = vpsActive;
    std::scoped_lock guard(f.Thread().RoutingLock());
    // The device class decides: a voice port is marked vpsDeallocate and returned with
    // vrtFreePort, while the gateway goes to vpsStopped and no request is raised.
    f.Env->Queues().FreeVoicePort(gateway);
    EXPECT_EQ(gateway->VoiceState, vpsStopped);
    EXPECT_TRUE(f.TakeVoice().empty());
}

}  // namespace
}  // namespace server
