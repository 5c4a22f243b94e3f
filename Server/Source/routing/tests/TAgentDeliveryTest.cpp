/*
 * Tests how the queue engine delivers a waiting call to an agent, along with its number formatting
 * and the timer and device guards around a call. The recording driver sends no call events of its
 * own, so a test sets EventType by hand and then runs the next step, through Route(),
 * ProcessSystemCall or CompleteSystemCall. It then compares the recorded requests and the call's
 * RouteStatus with what the settings should produce. Engine events posted by a test are handled
 * when it runs a pass, as the routing thread is not started here.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// A call waiting at the gateway 8000 of "Sales", given to agent 2001.
struct TDeliveryFixture : TRoutingFixture {
    // Initialize() has to come before Requests() is used, as it creates the driver that Driver
    // points to. Agent and call both start at the current clock time, so neither has waited yet.
    TDeliveryFixture()
    {
        OpenAccess();
        Initialize();
        Sales = Queue("Sales");
        AgentDevice = Agent(Sales, "2001", 1, Clock.Now());
        Primary = Waiting(Sales, 1, Clock.Now());
    }
    // Call before Route(), which acts on these settings. The blind transfer mode is put back to 1
    // each time, so a test that wants another value must set it afterwards.
    void Configure(uint8_t redirection, uint8_t transfer, uint8_t delivery)
    {
        Details.CfgDetails->ACDRedirectionMode = redirection;
        Details.CfgDetails->CallTransferMode = transfer;
        Details.CfgDetails->CallDeliveryMode = delivery;
        Details.CfgDetails->CallBlindTransferMode = 1;
    }
    // The driver's requests after the login.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so rfind serves as a
        // prefix test.
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    // The primary call connected and held at the port, the enquiry call
    // connected at the agent.
    TICDCallItem* Enquiry()
    {
        // Links the enquiry to the primary call but not the other way round; a test that needs the
        // link back sets it itself. Use it after Route(), because it overwrites the primary call's
        // event and route status.
        TICDCallItem* enquiry = Call(2);
        enquiry->RelatedCall = Primary;
        enquiry->EventType = 5;
        enquiry->Device = AgentDevice;
        Primary->EventType = 10;
        Primary->RouteStatus = rsEnquiryAlerting;
        return enquiry;
    }
    TICDQueue* Sales;
    TDeviceQueueItem* AgentDevice;
    TICDCallItem* Primary;
};

// Walks one delivery through three steps, each sending one request: the alerting call is answered,
// the connected call is held, and the held call lets the port 8000 dial agent 2001.
TEST(AgentDelivery, EnquiryDeliveryAnswersHoldsThenDialsTheAgentFromThePort)
{
    TDeliveryFixture f;
    f.Configure(crmTransfer, 1 /*ctmStrict*/, 2 /*cdmPortToAgent*/);
    f.Route();
    EXPECT_EQ(f.Primary->RouteStatus, rsPrepare);
    f.Primary->EventType = 5;  // answered at the port
    f.Env->Queues().ProcessSystemCall(f.Primary);
    f.Primary->EventType = 10;  // held
    f.Env->Queues().ProcessSystemCall(f.Primary);
    EXPECT_EQ(f.Requests(),
              (std::vector<std::string>{"AnswerCall(1,8000)", "HoldCall(1,8000)", "MakeCall(8000,2001)"}));
    EXPECT_EQ(f.Primary->RouteStatus, rsEnquiryDial);
}

TEST(AgentDelivery, StepsByTheSettings)
{
    struct TCase {
        const char* Name;
        uint8_t Redirection, Transfer, Delivery, BlindMode, OneStepMode;
        int32_t Event;
        std::vector<std::string> Requests;
        TAgentRouteStatus Status;
    };
    // Some rows differ in a single setting. The two one-step rows both start from a held call
    // (event 10): OneStepMode 1 retrieves it, 2 transfers it blind to 2001. The first and last
    // rows both start from an alerting call (event 3): crmTransfer answers it, crmDeflect sends it
    // straight to the agent.
    const std::vector<TCase> cases = {
        {"transfer mode never deflects", crmTransfer, 1, 2, 1, 1, 3, {"AnswerCall(1,8000)"}, rsPrepare},
        {"agent to port: an alerting call is not answered first", crmTransfer, 1, 1, 1, 1, 3, {}, rsEnquiryDial},
        {"one step, strict: a held call is retrieved", crmTransfer, 1, 2, 2, 1, 10, {"RetrieveCall(1,8000)"}, rsPrepare},
        {"one step, flexible: a held call is transferred", crmTransfer, 1, 2, 2, 2, 10,
         {"BlindTransfer(1,8000,2001)"}, rsDeflected},
        {"composite: consultation transfer when connected", crmTransfer, 3, 2, 1, 1, 5,
         {"ConsultationTransfer(1,8000,2001)"}, rsEnquiryDial},
        {"dialling: nothing yet", crmTransfer, 2, 2, 1, 1, 12, {}, rsPrepare},
        {"deflection when alerting", crmDeflect, 1, 2, 1, 1, 3, {"DeflectCall(1,2001)"}, rsDeflected},
    };
    for (const TCase& c : cases) {
        // A new fixture for each row, so that requests and call state don't carry over from the
        // row before.
        TDeliveryFixture f;
        f.Configure(c.Redirection, c.Transfer, c.Delivery);
        // Must follow Configure(), which sets this mode to 1.
        f.Details.CfgDetails->CallBlindTransferMode = c.BlindMode;
        f.Details.CfgDetails->OneStepTransferProcessingMode = c.OneStepMode;
        f.Primary->EventType = c.Event;
        f.Route();
        std::vector<std::string> expected = c.Requests;
        // Replaces the empty list of the agent-to-port row. The port isn't answered first, but the
        // agent's device does dial it: "MakeCall(2001,8000)".
        if (c.Delivery == 1 && c.Status == rsEnquiryDial) expected = {"MakeCall(2001,8000)"};
        EXPECT_EQ(f.Requests(), expected) << c.Name;
        EXPECT_EQ(f.Primary->RouteStatus, c.Status) << c.Name;
    }
}

// Checks that an accepted notification holds the transfer back until the digit is reported as
// played, and that the transfer is then sent exactly once.
TEST(AgentDelivery, NotificationAnsweredZeroTransfersOnceTheDriverReportsTheDigitPlayed)
{
    TDeliveryFixture f;
    f.Configure(crmTransfer, 1, 2);
    f.Details.CfgDetails->PreDeliveryNotificationMode = 1;  // digit
    f.Details.CfgDetails->PreDeliveryNotificationType = 1;  // every agent
    f.Route();
    TICDCallItem* enquiry = f.Enquiry();
    enquiry->Related = true;
    f.Primary->RelatedCall = enquiry;
    // A result of 0 means the driver accepted the digit request, so the engine waits in
    // rsEnquiryConnected instead of transferring at once.
    f.Driver->ScriptResults({0});
    f.Env->Queues().CompleteSystemCall(f.Primary, enquiry);
    EXPECT_EQ(f.Requests().back(), "LineGenerateDigit(2,8000,#,2)");
    EXPECT_EQ(f.Primary->RouteStatus, rsEnquiryConnected);
    // Another completion step before the digit is played sends nothing.
    const size_t notified = f.Requests().size();
    f.Env->Queues().CompleteSystemCall(f.Primary, enquiry);
    EXPECT_EQ(f.Requests().size(), notified);
    // The CT link relays the driver's report that the digit was played.
    auto played = [&] {
        // Posting only queues the event; Pass() makes the engine handle it on the test's own
        // thread, so the result can be checked straight afterwards.
        auto e = f.Env->NewEvent(teMediaEvent);
        e->Call = f.Primary;
        e->EnquiryCall = enquiry;
        e->Data.Number = 202;
        f.Env->PostEvent(std::move(e));
        f.Pass();
    };
    played();
    ASSERT_EQ(f.Requests().size(), notified + 1);
    EXPECT_EQ(f.Requests().back(), "DirectTransfer(1,2,8000)");
    // A repeated report and one more completion step must both leave the request count unchanged,
    // or the call would be transferred twice.
    played();
    f.Env->Queues().CompleteSystemCall(f.Primary, enquiry);
    EXPECT_EQ(f.Requests().size(), notified + 1);
}

TEST(AgentDelivery, NotificationRefusedByTheDriverTransfersAtOnce)
{
    TDeliveryFixture f;
    f.Configure(crmTransfer, 1, 2);
    f.Details.CfgDetails->PreDeliveryNotificationMode = 2;  // tone
    f.Details.CfgDetails->PreDeliveryNotificationType = 1;
    f.Route();
    TICDCallItem* enquiry = f.Enquiry();
    // One negative result makes the driver refuse the tone. No report of it being played can
    // follow, so the engine must transfer in the same step; that transfer gets the default result.
    f.Driver->ScriptResults({-5});
    f.Env->Queues().CompleteSystemCall(f.Primary, enquiry);
    const auto requests = f.Requests();
    // Stops the test before size() - 2 is used as an index, which would wrap round to a huge value
    // with fewer than two requests.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], "LineGenerateTone(2,8000,8,nil)");
    EXPECT_EQ(requests.back(), "DirectTransfer(1,2,8000)");
}

TEST(AgentDelivery, CompletionOfAnotherCallsEnquirySendsNothing)
{
    TDeliveryFixture f;
    f.Configure(crmTransfer, 1, 2);
    f.Route();
    TICDCallItem* enquiry = f.Enquiry();
    // Points the enquiry at call 9 instead of the primary call, so the two passed below no longer
    // belong together.
    enquiry->RelatedCall = f.Call(9);
    // Counted after Route(), whose own request would otherwise be mistaken for one sent by the
    // completion.
    const size_t sent = f.Requests().size();
    f.Env->Queues().CompleteSystemCall(f.Primary, enquiry);
    EXPECT_EQ(f.Requests().size(), sent);
}

TEST(DialableNumber, FormatsInternalNationalAndInternationalNumbers)
{
    struct TCase {
        const char* Number;
        const char* International;
        const char* Expected;
    };
    // Punctuation is stripped in each row. National numbers get the outside prefix 9, and +44 with
    // a bracketed 0 becomes a national number: "+44 (0) 20 7946 0000" gives 9 and 02079460000. For
    // another country the bracketed 0 is dropped and + becomes the international prefix, so +33
    // turns into 0033; with an empty prefix the + stays.
    const std::vector<TCase> cases = {
        {"12-34", "00", "1234"},
        {"020 7946 0000", "00", "902079460000"},
        {"+44 (0) 20 7946 0000", "00", "902079460000"},
        {"+33 (0) 1 23 45 67 89", "00", "0033123456789"},
        {"+33 (0) 1 23 45 67 89", "", "+33123456789"},
    };
    for (const TCase& c : cases) {
        std::string result;
        TQueueEngine::FormatToDialableNumber(c.Number, "44", result, 5, 3, c.International, "9");
        EXPECT_EQ(result, c.Expected) << c.Number << " / " << c.International;
    }
    std::string result;
    // Brackets are dropped together with what they enclose, so "(2)" disappears. The closing
    // bracket at the start has no partner and is skipped without losing the 1.
    TQueueEngine::DialCharactersWithoutBrackets(")1(2)3", result);
    EXPECT_EQ(result, "13");
}

// The guard returns true when the caller should wait. Without a wrap-up moment, or with one in the
// past, there is nothing to wait for and no timer is made.
TEST(CallGuards, WrapUpGuardArmsOneTimerAndDefersAgain)
{
    TDeliveryFixture f;
    TICDCallItem* call = f.Primary;
    EXPECT_FALSE(f.Env->Queues().GenerateCallWrapup(5, call, nullptr));  // no wrap-up moment
    call->CallWrapup = common::IncMilliSeconds(f.Clock.Now(), -1);
    EXPECT_FALSE(f.Env->Queues().GenerateCallWrapup(5, call, nullptr));  // in the past
    call->CallWrapup = common::IncMilliSeconds(f.Clock.Now(), 500);
    EXPECT_TRUE(f.Env->Queues().GenerateCallWrapup(5, call, nullptr));
    // Asserted first because the next lines read through TimerEvent.
    ASSERT_EQ(call->TimerEventType, teCallWrapup);
    EXPECT_EQ(call->TimerEvent->Expiry, call->CallWrapup);
    EXPECT_EQ(call->TimerEvent->Data.Number, 5);
    // Asking again while the timer is pending still defers, but the count stays at 1, so repeated
    // calls don't pile up timers.
    EXPECT_TRUE(f.Env->Queues().GenerateCallWrapup(5, call, nullptr));
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1);
    call->TimerEventType = teDeliveryExpiry;  // waits for another timer: dropped
    EXPECT_TRUE(f.Env->Queues().GenerateCallWrapup(5, call, nullptr));
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1);

    // The first assignment of a state returns false and a repeat returns true, so a caller can
    // tell that the step was already taken.
    EXPECT_FALSE(f.Env->CallStateAssignment(call, cteTAnswerCall));
    EXPECT_TRUE(f.Env->CallStateAssignment(call, cteTAnswerCall));
}

TEST(CallGuards, DeviceCompletionTimerTakesTheQueuesRecallTime)
{
    TDeliveryFixture f;
    TICDCallItem* call = f.Primary;
    // Set to a different value from the queue's 3000, so the expiry shows which of the two was
    // used.
    f.Details.CfgDetails->DeviceRecall = 9000;
    f.Sales->Hold_Recall_Timer = 3000;
    call->EventType = 10;
    EXPECT_TRUE(f.Env->Queues().GenerateDeviceCompletionTimer(dctPark, call, f.Clock.Now(), 0, f.Sales, nullptr));
    ASSERT_EQ(call->CompletionEvents->Count(), 1u);
    EXPECT_EQ(common::MilliSecondsBetween(call->CompletionEvents->First()->Expiry, f.Clock.Now()), 3000);
    // With no recall time on the queue, a hold timer is refused while an IVR timer is still made.
    f.Sales->Hold_Recall_Timer = 0;
    EXPECT_FALSE(f.Env->Queues().GenerateDeviceCompletionTimer(dctHold, call, f.Clock.Now(), 0, f.Sales, nullptr));
    EXPECT_TRUE(f.Env->Queues().GenerateDeviceCompletionTimer(dctIVR, call, f.Clock.Now(), 0, f.Sales, nullptr));
    call->EventType = 12;  // dialling
    // Refused although an explicit 500 is passed, as a call that is still dialling gets no
    // completion timer.
    EXPECT_FALSE(f.Env->Queues().GenerateDeviceCompletionTimer(dctTransfer, call, f.Clock.Now(), 500, f.Sales, nullptr));

    // Moves the clock so that the reset can be told apart from the old start: the new expiry is
    // 1000 ms from now, 1100 ms after the timer was first set.
    f.Clock.AdvanceMs(100);
    f.Env->Queues().ActionAutomaticReset(call, 1000);
    EXPECT_EQ(common::MilliSecondsBetween(call->CompletionEvents->First()->Expiry, f.Clock.Now()), 1000);
    f.Env->Queues().ActionAutomaticStop(call);
    EXPECT_TRUE(call->CompletionEvents->IsEmpty());
    // Stopping must also clear the environment's timer list, not just the call's own, or a stopped
    // timer could still fire.
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0);
}

// Follows one port through the pool: refused while it is not a member, reserved once added, and
// accepted again for the same call.
TEST(CallGuards, DistributionDevicesBindOnlyPoolDevices)
{
    TDeliveryFixture f;
    TDeviceDistributionList* pool = f.Env->Queues().GetGatewayDeviceList("", f.Sales);
    ASSERT_NE(pool, nullptr);
    TDeviceQueueItem* port = f.Device("5001");
    EXPECT_FALSE(f.Env->Queues().ReserveDeviceDistribution(pool, f.Primary, port));
    // A refused reservation must leave the call without a bound device.
    EXPECT_EQ(f.Primary->DistributionRouteDevice, nullptr);
    EXPECT_FALSE(f.Env->Queues().AllocateDeviceDistribution(pool, f.Primary));  // no free device
    pool->AddDevice(port);
    EXPECT_TRUE(f.Env->Queues().ReserveDeviceDistribution(pool, f.Primary, port));
    EXPECT_TRUE(f.Env->Queues().ReserveDeviceDistribution(pool, f.Primary, port));  // rerouted
    EXPECT_EQ(port->DistributionCall, f.Primary);
    // The call already holds the port, so asking for a free device must not bind it a second time.
    EXPECT_FALSE(f.Env->Queues().AllocateDeviceDistribution(pool, f.Primary));  // already bound
}

}  // namespace
}  // namespace server
