/*
 * Checks how a call is redirected: deflected, transferred through an enquiry call, camped on to a
 * busy phone, parked, or picked up from park. The fixtures build on a common one, and the more
 * special ones put calls into the middle of such a redirection. A test then plays the telephone
 * system's part by changing EventType or posting call events, and reads the driver's log, the
 * trace and the call's status. Direct calls of the routing routines run inside Locked(), while
 * Post() is used outside it. The last tests cover detected transfers, agent answers and XML
 * message requests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

constexpr int32_t kOnHook = 1, kRinging = 3, kConnected = 5, kHeld = 10, kFail = 11;

// Calls of the ICD queue "Sales" at its gateway 8000; internal numbers have
// 3 to 5 digits and external ones are dialled with "9".
struct TRedirectionFixture : TRoutingFixture {
    // These limits decide how a number is dialled. 4321 has four digits, within 3 to 5, and goes
    // out unchanged; 01234 567890 is too long for an internal number, so it loses its space and
    // gains the prefix: 901234567890.
    TRedirectionFixture()
    {
        OpenAccess();
        TICDCfgDetails& cfg = *Details.CfgDetails;
        cfg.CallRedirectionMode = crmDeflect;
        cfg.CallTransferMode = 1;  // ctmStrict
        cfg.CamponSetupMode = 1;   // cosmMonitor
        cfg.CamponNotifyMode = 2;  // conmMWI
        Details.Min_Int_Device_Digit_Size = 3;
        Details.Max_Int_Device_Digit_Size = 5;
        Details.External_Prefix = "9";
        Details.FAC_Code = "55501";
        Initialize();
        Clock.Set(At(10, 0));
        Sales = Queue("Sales");
        Sales->Campon_Recall_Timer = 30000;
        Env->OnDeviceRoutedEvent = [this](TICDEnvironment*, const std::string& to, TICDCallInformation*, int32_t reason,
                                          common::TDateTime) { Routed.emplace_back(to, reason); };
    }
    // The driver requests after the login.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    bool Sent(const std::string& request) const
    {
        auto calls = Driver->Calls();
        return std::find(calls.begin(), calls.end(), request) != calls.end();
    }
    bool Traced(const std::string& text) const
    {
        for (const std::string& line : Handlers.Trace())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Posts one event and runs a pass, so the effect can be checked on return. The code goes into
    // Data.Number and value into Value.Number, such as the error 17 of a failed enquiry. The
    // call's own EventType isn't touched, so a test that needs it changed sets it first.
    void Post(TTimerEventType kind, TICDCallItem* call, int32_t code, TICDCallItem* enquiry = nullptr, int64_t value = 0)
    {
        auto e = Env->NewEvent(kind);
        e->Call = call;
        e->EnquiryCall = enquiry;
        e->Data.Number = code;
        e->Value.Number = value;
        e->Queue = call ? call->Queue : nullptr;
        Env->PostEvent(std::move(e));
        Pass();
    }
    // A monitored device that is in service.
    TDeviceQueueItem* Phone(const std::string& number)
    {
        TDeviceQueueItem* d = Device(number);
        d->Valid = d->MonitorInd = d->ServiceInd = d->Available = true;
        return d;
    }
    // Runs f with the routing lock held. An ASSERT that fails inside f returns from f alone, and
    // the test goes on after it.
    void Locked(const std::function<void()>& f)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        f();
    }

    TICDQueue* Sales = nullptr;
    std::vector<std::pair<std::string, int32_t>> Routed;
};

// The call joined at 10:00:00 and the clock moves to 10:01:01, so it has waited 61 seconds against
// an OverflowDelay of 60.
TEST(Redirection, MaxWaitOverflowDeflectsToTheFormattedOutsideNumberAndEndsAtItsOnHook)
{
    TRedirectionFixture f;
    f.Sales->OverflowDelay = 60;
    f.Sales->MaxWaitDestination.Kind = rdtDevice;
    f.Sales->MaxWaitDestination.SetDestination("01234 567890");
    TICDCallItem* call = f.Waiting(f.Sales, 77, At(10, 0));
    call->CallType = rctQueueCall;
    f.Clock.Set(At(10, 1, 1));
    f.Route();
    EXPECT_TRUE(f.Sent("DeflectCall(77,901234567890)"));
    EXPECT_EQ(call->RedirectionStatus, rseDeflection);
    EXPECT_EQ(call->RouteProcess, rpRedirectionAllocation);
    // A second run while the deflection is under way sends nothing more.
    const size_t sent = f.Requests().size();
    f.Locked([&] { f.Env->Queues().ProcessCallRedirection(call); });
    EXPECT_EQ(f.Requests().size(), sent);

    f.Post(teCallEvent, call, kOnHook);
    ASSERT_EQ(f.Routed.size(), 1u);
    // The report names the destination as configured, with its space, and not the dialled form
    // with the prefix.
    EXPECT_EQ(f.Routed[0], (std::pair<std::string, int32_t>{"01234 567890", rsrOflowMaxWait}));
}

// Runs the same deflection twice: first plain, then, after a refusal with error 123, with the
// authorisation code added. The code has to reach the driver but must not show in the trace, which
// holds the marker {ICDEC_FACREQUIRED}.
TEST(Redirection, DeflectionRefusedForAnAuthorisationCodeIsRetriedWithTheCodeNeverTraced)
{
    TRedirectionFixture f;
    f.Sales->OverflowDelay = 60;
    f.Sales->MaxWaitDestination.Kind = rdtDevice;
    f.Sales->MaxWaitDestination.SetDestination("01234 567890");
    TICDCallItem* call = f.Waiting(f.Sales, 77, At(10, 0));
    f.Clock.Set(At(10, 1, 1));
    f.Route();
    ASSERT_TRUE(f.Sent("DeflectCall(77,901234567890)"));
    f.Locked([&] {
        // As the CT link leaves a deflection that failed asking for the
        // forced authorisation code; the stored redirection runs again.
        call->CallRoutingState = cteUnknown;
        call->RedirectionStatus = rseEnquiryFailed;
        call->RedirectionErrorCode = 123;
        call->RedirectionAssignment = raeOffline;
        call->RedirectionDestinationType = rdtDevice;
        f.Sales->RouteDestinationCallOffline(call);
    });
    // The wrapper appends "#" to each code it is given.
    EXPECT_TRUE(f.Sent("DeflectCallFACCMC(77,901234567890,55501,)"));
    EXPECT_FALSE(f.Traced("55501"));
    EXPECT_TRUE(f.Traced("{ICDEC_FACREQUIRED}"));
}

TEST(Redirection, AuthorisationCodesFollowTheErrorCode)
{
    struct Case {
        int32_t Error;
        const char* Expected;
    };
    // Error 125 adds both codes, 124 the second one alone, and 0 neither. With 124 the unused
    // first code leaves an empty argument, so the second keeps its position.
    for (Case c : {Case{125, "DeflectCallFACCMC(5,4321,55501,777)"}, Case{124, "DeflectCallFACCMC(5,4321,,777)"},
                   Case{0, "DeflectCall(5,4321)"}}) {
        TRedirectionFixture f;
        f.Details.CMC_Code = "777";
        TICDCallItem* call = f.Waiting(f.Sales, 5, At(10, 0));
        f.Locked([&] {
            call->RouteProcess = rpRedirectionAllocation;
            call->RedirectionDestination = "4321";
            call->RedirectionErrorCode = c.Error;
            f.Env->Queues().ProcessCallRedirection(call);
        });
        EXPECT_TRUE(f.Sent(c.Expected)) << c.Error;
    }
}

// The string is changed in place. Twelve digits exceed the internal maximum of 5, so the first
// number gets the #; the four-digit one stays as it is.
TEST(Redirection, SuffixHashOnlyForExternalNumbers)
{
    TRedirectionFixture f;
    f.Details.CfgDetails->SuffixHashForExternalOut = true;
    std::string external = "901234567890", internal = "4321";
    f.Env->Queues().AppendHashToDialableDestination(external);
    f.Env->Queues().AppendHashToDialableDestination(internal);
    EXPECT_EQ(external, "901234567890#");
    EXPECT_EQ(internal, "4321");
}

// A call of ProcessCallRedirection sends the request that fits the call's present state, and the
// next step waits for that state to change: unanswered gives AnswerCall, connected gives HoldCall,
// held gives MakeCall to the destination. The test moves EventType on by hand in between.
TEST(Redirection, TransferOptionAnswersFirstThenHoldsThenDialsTheEnquiry)
{
    TRedirectionFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 7, At(10, 0));
    f.Locked([&] {
        call->RouteProcess = rpRedirectionAllocation;
        call->RedirectionOptions = RedirectionOptionBit(roeTransfer);
        call->RedirectionDestination = "4321";
        f.Env->Queues().ProcessCallRedirection(call);
        EXPECT_EQ(call->RedirectionStatus, rsePrepare);
        call->EventType = kConnected;
        f.Env->Queues().ProcessCallRedirection(call);
        call->EventType = kHeld;
        f.Env->Queues().ProcessCallRedirection(call);
    });
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"AnswerCall(7,8000)", "HoldCall(7,8000)", "MakeCall(8000,4321)"}));
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryDial);
}

// ---- redirection call events

struct TEnquiryFixture : TRedirectionFixture {
    // Starts where the transfer test ends: call 7 is held at 8000 and the enquiry, call 8, has
    // been dialled from there. The two refer to each other through RedirectionCall, and both carry
    // the assignment raeCall.
    TEnquiryFixture()
    {
        Call = Waiting(Sales, 7, At(10, 0));
        // The member named Call hides the base class's function of that name, hence the qualified
        // call.
        Enquiry = TRoutingFixture::Call(8);
        Enquiry->Device = Device("8000");
        Locked([&] {
            Call->RouteProcess = rpRedirectionAllocation;
            Call->RedirectionOptions = RedirectionOptionBit(roeTransfer) | RedirectionOptionBit(roeConsult);
            Call->RedirectionDestination = "4321";
            Call->RedirectionStatus = rseEnquiryDial;
            Call->EventType = kHeld;
            Call->RedirectionAssignment = raeCall;
            Call->RedirectionCall = Enquiry;
            Call->RedirectionPrimaryDevice = Device("8000");
            Enquiry->RedirectionAssignment = raeCall;
            Enquiry->RedirectionCall = Call;
            Enquiry->RedirectionPrimaryDevice = Device("8000");
        });
    }
    TICDCallItem* Call;
    TICDCallItem* Enquiry;
};

// With the consult option an alerting enquiry sends nothing, and the transfer waits for the
// answer. DirectTransfer(7,8,8000) then joins the held call and the enquiry at 8000. A late
// ringing event must not set the status back once the transfer is pending.
TEST(RedirectCallEvent, AlertingWithConsultWaitsAndConnectedJoinsTheCalls)
{
    TEnquiryFixture f;
    f.Enquiry->EventType = 4;
    f.Post(teRedirectCallEvent, f.Call, 4, f.Enquiry);  // DEVT_RINGINGOUT
    EXPECT_EQ(f.Call->RedirectionStatus, rseEnquiryAlerting);
    EXPECT_TRUE(f.Requests().empty());
    f.Enquiry->EventType = kConnected;
    f.Post(teRedirectCallEvent, f.Call, kConnected, f.Enquiry);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DirectTransfer(7,8,8000)"}));
    EXPECT_EQ(f.Call->RedirectionStatus, rseEnquiryPendingTransfer);
    // A late alerting event changes nothing.
    f.Post(teRedirectCallEvent, f.Call, kRinging, f.Enquiry);
    EXPECT_EQ(f.Call->RedirectionStatus, rseEnquiryPendingTransfer);
    EXPECT_EQ(f.Requests().size(), 1u);
}

// Failure and end of the enquiry are two events. The first records error 17 and clears call 8; the
// second returns call 7 to waiting and resets the assignment on both calls. After that reset a
// repeated on-hook gives the client no second answer.
TEST(RedirectCallEvent, FailureThenOnHookGivesTheCallBackAndAnswersItsClientOnce)
{
    TEnquiryFixture f;
    TICDClientConn* client = f.Client();
    f.Call->RequestClient = client;
    f.Call->RequestTransaction = 31;
    f.Post(teRedirectCallEvent, f.Call, kFail, f.Enquiry, 17);
    EXPECT_EQ(f.Call->RedirectionStatus, rseEnquiryFailed);
    EXPECT_EQ(f.Call->RedirectionErrorCode, 17);
    EXPECT_TRUE(f.Sent("ClearCall(8,8000)"));
    f.Post(teRedirectCallEvent, f.Call, kOnHook, f.Enquiry);
    EXPECT_EQ(f.Call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(f.Call->RedirectionAssignment, raeNone);
    EXPECT_EQ(f.Enquiry->RedirectionAssignment, raeNone);
    // A repeated on-hook belongs to no redirection any more.
    f.Post(teRedirectCallEvent, f.Call, kOnHook, f.Enquiry);
    auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, 51);
    EXPECT_EQ(answers[0].TransactionNumber, 31);
}

// The event's value tells which code the tone asks for: 39 has the authorisation code dialled on
// the enquiry, while 40 does nothing here. The driver's log shows stars in place of the digits.
TEST(RedirectCallEvent, AuthorisationToneDialsTheConfiguredCode)
{
    TEnquiryFixture f;
    f.Post(teRedirectCallEvent, f.Call, 14, f.Enquiry, 39);  // DEVT_CALLTONE_CHANGE, FAC asked
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DialFAC(8,8000,****)"}));
    f.Post(teRedirectCallEvent, f.Call, 14, f.Enquiry, 40);  // no CMC configured: nothing
    EXPECT_EQ(f.Requests().size(), 1u);
    EXPECT_FALSE(f.Traced("55501"));
}

// ---- camp-on

struct TCamponFixture : TRedirectionFixture {
    // Leaves the caller camped on to 2005, which is busy with call 50. The outcome is kept in
    // Assigned because an ASSERT can't be used in a constructor.
    TCamponFixture()
    {
        Target = Phone("2005");
        Busy = TRoutingFixture::Call(50);
        Connect(Busy, Target, kConnected);
        Caller = Waiting(Sales, 7, At(10, 0));
        Caller->CallType = rctQueueCall;
        Locked([&] { Assigned = Env->Queues().AssignRedirectionCompletion(Caller, dctCampon, "2005"); });
    }
    // The target's call ends: the CT link dispatches the device's triggers.
    void TargetFrees()
    {
        // The connection is listed at both the call and the device, so it is taken out of both
        // before it is deleted; otherwise one list would keep a dangling pointer. The trigger
        // comes last, when the device no longer shows the connection.
        Locked([&] {
            TICDConnectionItem* c = Target->Connections->FindByCallId(50);
            Busy->Connections->RemoveConnection(c);
            Target->Connections->RemoveConnection(c);
            delete c;
            Env->Queues().DeviceTriggerDP(Target);
        });
        Pass();
    }
    TDeviceQueueItem* Target;
    TICDCallItem* Busy;
    TICDCallItem* Caller;
    bool Assigned = false;
};

// Follows a camp-on to its end. While 2005 is busy, caller and target share one event that does
// nothing; once the phone is free, the call goes through answer, hold and enquiry. At the final
// on-hook the count, both pointers and the inline event are cleared, and SetMWI with -1 turns off
// the lamp that 0 turned on.
TEST(Campon, BusyTargetCountsTheCamponLightsItsLampAndTransfersOnceFree)
{
    TCamponFixture f;
    ASSERT_TRUE(f.Assigned);
    EXPECT_EQ(f.Target->CamponCount, 1);
    EXPECT_TRUE(f.Caller->RedirectionCompletionActive);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"SetMWI(2005,0)"}));
    ASSERT_NE(f.Caller->TriggerEvent, nullptr);
    EXPECT_EQ(f.Target->TriggerEvent, f.Caller->TriggerEvent);  // current, dormant while busy
    f.Target->MessageWaitingInd = true;                         // the lamp came on

    f.TargetFrees();
    EXPECT_TRUE(f.Traced("\"teTriggerEvent\",\"Available\""));
    EXPECT_TRUE(f.Sent("AnswerCall(7,8000)"));
    f.Caller->EventType = kConnected;
    f.Post(teCallEvent, f.Caller, kConnected);
    f.Caller->EventType = kHeld;
    f.Post(teCallEvent, f.Caller, kHeld);
    EXPECT_TRUE(f.Sent("HoldCall(7,8000)"));
    EXPECT_TRUE(f.Sent("MakeCall(8000,2005)"));

    // Transferred: the caller leaves 8000; the camp-on closes and the lamp goes out.
    f.Post(teCallEvent, f.Caller, kOnHook);
    EXPECT_EQ(f.Target->CamponCount, 0);
    EXPECT_EQ(f.Caller->TriggerEvent, nullptr);
    EXPECT_EQ(f.Target->TriggerEvent, nullptr);
    EXPECT_TRUE(f.Target->InlineEvents->IsEmpty());
    EXPECT_EQ(f.Requests().back(), "SetMWI(2005,-1)");
}

// The target stays busy, so the camp-on has to be undone on both sides: the caller waits in Sales
// again, and the phone loses its count, its trigger and its lamp.
TEST(Campon, RecallWhileTheTargetStaysBusyGivesTheCallBackToItsQueue)
{
    TCamponFixture f;
    f.Target->MessageWaitingInd = true;
    f.Locked([&] {
        // The camp-on recall's expiry: trigger stopped, camp-on closed, completion stopped.
        f.Env->Queues().StopTriggerDP(f.Caller);
        f.Env->Queues().CloseRC(f.Caller);
        f.Env->Queues().StopRedirectionCompletion(f.Caller);
    });
    EXPECT_EQ(f.Caller->RouteProcess, rpAwaitingAllocation);
    EXPECT_NE(std::find(f.Sales->Calls.begin(), f.Sales->Calls.end(), f.Caller), f.Sales->Calls.end());
    EXPECT_EQ(f.Target->CamponCount, 0);
    EXPECT_EQ(f.Target->TriggerEvent, nullptr);
    EXPECT_TRUE(f.Sent("SetMWI(2005,-1)"));
    // Closing again never takes the count below 0.
    f.Locked([&] {
        // Puts back the state of an open camp-on so that CloseRC runs its closing steps again. The
        // count is 0 already, and the attempt to lower it is traced as an error.
        f.Caller->RouteProcess = rpRedirectionCompletion;
        f.Caller->RedirectionCompletionActive = true;
        f.Env->Queues().CloseRC(f.Caller);
    });
    EXPECT_EQ(f.Target->CamponCount, 0);
    EXPECT_TRUE(f.Traced("Error(ThresholdExceeded)"));
}

// The phone has one current trigger and keeps both in InlineEvents, so two camp-ons give two
// entries. Stopping the first makes the second current; without that step the second caller would
// go on waiting after the phone came free.
TEST(Campon, SecondCamponRaisesTheCountWithoutASecondLampRequest)
{
    TCamponFixture f;
    TICDCallItem* second = f.Waiting(f.Sales, 9, At(10, 0));
    f.Locked([&] { ASSERT_TRUE(f.Env->Queues().AssignRedirectionCompletion(second, dctCampon, "2005")); });
    EXPECT_EQ(f.Target->CamponCount, 2);
    EXPECT_EQ(f.Target->InlineEvents->Count(), 2u);
    auto requests = f.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "SetMWI(2005,0)"), 1);
    // The second trigger waits behind the first; stopping the first serves it.
    f.Locked([&] { f.Env->Queues().StopTriggerDP(f.Caller); });
    EXPECT_EQ(f.Target->TriggerEvent, second->TriggerEvent);
}

// In the failure test above, an on-hook of the enquiry returns the call to its queue. During a
// completion the call stays in rpRedirectionCompletion instead, with its status reset to
// rseInitial, and a teOfflineExpiry timer brings the next attempt.
TEST(Campon, TargetHangingUpRetriesLaterWithoutGoingBackToTheQueue)
{
    TCamponFixture f;
    TICDCallItem* enquiry = f.Call(8);
    f.Locked([&] {
        f.Details.CfgDetails->DeviceRecallFailRetry = 4000;
        f.Caller->RedirectionAssignment = raeCall;
        f.Caller->RedirectionCall = enquiry;
        enquiry->RedirectionAssignment = raeCall;
        enquiry->RedirectionCall = f.Caller;
    });
    f.Post(teRedirectCallEvent, f.Caller, kOnHook, enquiry);
    EXPECT_EQ(f.Caller->RouteProcess, rpRedirectionCompletion);
    EXPECT_EQ(f.Caller->RedirectionStatus, rseInitial);
    ASSERT_NE(f.Caller->TimerEvent, nullptr);
    EXPECT_EQ(f.Caller->TimerEventType, teOfflineExpiry);
}

// Asking for hold ends the completion: it returns true and takes the camp-on off the phone. A
// transfer, by contrast, is refused while a completion is in force.
TEST(RedirectionCompletion, HoldOfACallInCompletionEndsItAndReturnsTheCall)
{
    TCamponFixture f;
    f.Locked([&] { EXPECT_TRUE(f.Env->Queues().AssignRedirectionCompletion(f.Caller, dctHold, "")); });
    EXPECT_EQ(f.Caller->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(f.Target->CamponCount, 0);
    // Transfer or camp-on asked again while in completion: refused.
    f.Locked([&] {
        f.Caller->RouteProcess = rpRedirectionCompletion;
        EXPECT_FALSE(f.Env->Queues().AssignRedirectionCompletion(f.Caller, dctTransfer, "2005"));
    });
}

TEST(RedirectionCompletion, ParkTypesNeedAParkDevice)
{
    TRedirectionFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 7, At(10, 0));
    f.Locked([&] {
        EXPECT_FALSE(f.Env->Queues().AssignRedirectionCompletion(call, dctParkAuto, "2005"));
        EXPECT_FALSE(f.Env->Queues().AssignRedirectionCompletion(call, dctExtPark, "C1"));
    });
    EXPECT_TRUE(f.Traced("Invalid Park Device"));
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
}

// ---- park and park pickup

TEST(Park, AlertingCallIsAnsweredHeldAndThenWaitsParked)
{
    // Parking uses the same answer and hold steps as a transfer. With the reason rsrPark the third
    // step stops there: no MakeCall follows, the call waits again with status rseEnquiryDial, and
    // the client gets its single answer, -1.
    TRedirectionFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 7, At(10, 0));
    TICDClientConn* client = f.Client();
    f.Locked([&] {
        call->RouteProcess = rpRedirectionCompletion;
        call->RedirectionReason = rsrPark;
        call->RedirectionOptions = RedirectionOptionBit(roeTransfer);
        call->RequestClient = client;
        f.Env->Queues().ProcessCallRedirection(call);
        call->EventType = kConnected;
        f.Env->Queues().ProcessCallRedirection(call);
        call->EventType = kHeld;
        f.Env->Queues().ProcessCallRedirection(call);
    });
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"AnswerCall(7,8000)", "HoldCall(7,8000)"}));
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryDial);
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    ASSERT_EQ(f.Handlers.Answers().size(), 1u);
    EXPECT_EQ(f.Handlers.Answers()[0].Code, -1);
}

// A service queue "Pickup" whose filter item "FI1" starts a remote pickup.
struct TPickupFixture : TRedirectionFixture {
    TPickupFixture()
    {
        Pickup = static_cast<TServiceQueue*>(Env->QueueList().GetQueue("Pickup", qtService));
        Filter = std::make_unique<TICDQueueFilter>();
        Filter->Filter_Type = "QUEM";
        Filter->Queue_Unique_Ref = "Pickup";
        auto item = std::make_unique<TICDQueueFilterItem>();
        item->Filter = Filter.get();
        item->Filter_Item_Unique_Ref = "FI1";
        item->Data_Content = "PCPR";
        Details.FilterItemList->AddFilterItem(std::move(item));
        // The two codes are chosen so that 12 is also the start of 123, which lets the tests tell
        // an exact match from a possible longer one.
        ParkedAt(60, "7001", "12");
        ParkedAt(61, "7002", "123");
    }
    // The filter item holds a plain pointer to Filter, and Filter is destroyed before the base
    // class's Details. Clearing the items first keeps them from outliving the filter they point
    // to.
    ~TPickupFixture() { Details.FilterItemList->ClearFilterItems(); }
    // Gives a waiting call the state that parking leaves behind, with the pickup code in
    // RedirectionDestinationName and the retrieval number in RedirectionDisplay, for example 5560
    // for call 60.
    TICDCallItem* ParkedAt(int32_t id, const std::string& device, const std::string& code)
    {
        TICDCallItem* r = Waiting(Pickup, id, At(9, 0));
        r->Device = Device(device);
        r->RedirectionReason = rsrPark;
        r->RedirectionStatus = rseEnquiryDial;
        r->RedirectionDestinationName = code;
        r->RedirectionDisplay = "55" + std::to_string(id);
        return r;
    }
    // A caller connected at 8000 entering the queue through the filter.
    TICDCallItem* Picker()
    {
        TICDCallItem* call = Waiting(Pickup, 90, At(10, 0));
        call->EventType = kConnected;
        call->RouteProcess = rpNone;
        call->InboundInfo->CallFilterUnique = "FI1";
        Locked([&] { Env->Queues().SetupIVRC(call); });
        return call;
    }
    // Takes the whole string collected so far, not the last key. The default status means that
    // more digits may follow; rseEnquiryFailed stands for the end of the collection.
    void Key(TICDCallItem* call, const std::string& digits, TRedirectionStatus status = rseEnquiryDial)
    {
        Locked([&] {
            call->RedirectionDestinationName = digits;
            call->RedirectionStatus = status;
            Env->Queues().ProcessCallRedirection(call);
        });
    }
    TServiceQueue* Pickup = nullptr;
    std::unique_ptr<TICDQueueFilter> Filter;
};

// After 12 there is an exact match at 7001, but 123 could still be meant, so nothing is sent. When
// the collection ends the exact match decides, and the connected call goes to 7001 by
// BlindTransfer.
TEST(ParkPickup, RemotePickupCollectsDigitsWaitsOnAPrefixAndTakesTheExactCodeAtTheEnd)
{
    TPickupFixture f;
    TICDCallItem* call = f.Picker();
    EXPECT_EQ(call->RouteProcess, rpRedirectionCompletion);
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryDial);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"LineMonitorDigits(90,8000,2)", "LineGenerateTone(90,8000,8,nil)"}));
    f.Key(call, "12");
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryDial);  // "123" is still possible
    EXPECT_EQ(f.Requests().size(), 2u);
    f.Key(call, "12", rseEnquiryFailed);  // "#" ends the collection
    EXPECT_EQ(call->RedirectionDestination.str(), "7001");
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryPendingTransfer);
    EXPECT_EQ(f.Requests().back(), "BlindTransfer(90,8000,7001)");
}

// Neither code starts with 9, so further digits could not help: the collected string is emptied
// and the tone is played again for a new attempt.
TEST(ParkPickup, DigitsMatchingNothingRestartTheCollection)
{
    TPickupFixture f;
    TICDCallItem* call = f.Picker();
    f.Key(call, "9");
    EXPECT_EQ(call->RedirectionStatus, rseEnquiryDial);
    EXPECT_TRUE(call->RedirectionDestinationName.empty());
    EXPECT_EQ(f.Requests().back(), "LineGenerateTone(90,8000,8,nil)");
    f.Locked([&] {
        call->RedirectionDestinationName = "9";
        EXPECT_FALSE(f.Env->Queues().ParkPickupPrefixMatch(call));
        EXPECT_FALSE(f.Env->Queues().ParkPickupExactMatch(call));
    });
}

// With both codes set to 12 no longer code is possible, so the match is made without waiting for
// the end of the digits, and the first parked call in the queue wins.
TEST(ParkPickup, TwoCallsWithTheSameCodeGiveTheFirstInQueueOrderAndACodeHidesTheRetrievalNumber)
{
    TPickupFixture f;
    f.Pickup->Calls.back()->RedirectionDestinationName = "12";  // both parked calls keyed "12"
    TICDCallItem* call = f.Picker();
    f.Key(call, "12");
    EXPECT_EQ(call->RedirectionDestination.str(), "7001");
    TPickupFixture g;
    TICDCallItem* other = g.Picker();
    g.Locked([&] {
        other->RedirectionDestinationName = "5560";  // the first parked call's retrieval number
        EXPECT_FALSE(g.Env->Queues().ParkPickupExactMatch(other));
    });
}

TEST(ParkPickup, RefusedDigitMonitoringLetsTheCallWaitInItsQueue)
{
    TPickupFixture f;
    // The next driver request, LineMonitorDigits, fails with -1. A remote pickup can't go on
    // without digits, so it is dropped and the call is held in its queue.
    f.Driver->ScriptResults({-1});
    TICDCallItem* call = f.Picker();
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_NE(call->RedirectionReason, rsrIVR);
    EXPECT_EQ(f.Requests().back(), "HoldCall(90,8000)");  // waits like any other call
}

// A local pickup collects no digits: the caller's number 5561 is the retrieval number of call 61,
// which is parked at 7002. The call isn't set to connected here, and it is deflected there instead
// of transferred.
TEST(ParkPickup, LocalPickupFindsTheParkedCallByTheCallersNumber)
{
    TPickupFixture f;
    f.Details.FilterItemList->FindFilterItem("FI1")->Data_Content = "PCPL";
    TICDCallItem* call = f.Waiting(f.Pickup, 90, At(10, 0));
    call->RouteProcess = rpNone;
    call->InboundInfo->CallFilterUnique = "FI1";
    call->InboundInfo->CallCLI = "5561";
    f.Locked([&] { f.Env->Queues().SetupIVRC(call); });
    EXPECT_EQ(call->RedirectionDestination.str(), "7002");
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(90,7002)"}));
}

// The first round has another filter type with the right queue, the second the right type with
// another queue. Either mismatch alone leaves the call waiting like an ordinary one.
TEST(ParkPickup, FilterOfAnotherKindOrQueueLetsTheCallWait)
{
    for (const char* type : {"QUEX", "QUEM"}) {
        TPickupFixture f;
        f.Filter->Filter_Type = type;
        if (std::string(type) == "QUEM") f.Filter->Queue_Unique_Ref = "Other";
        TICDCallItem* call = f.Picker();
        EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation) << type;
        EXPECT_TRUE(f.Requests().empty()) << type;
    }
}

// ---- triggers

TEST(Trigger, StaleTriggerEventIsOnlyTraced)
{
    TCamponFixture f;
    TTimerEventQueueItem* current = f.Target->TriggerEvent;
    auto stale = f.Env->NewEvent(teTriggerEvent);
    stale->Device = f.Target;
    stale->Data.Number = 1;
    f.Env->PostEvent(std::move(stale));
    f.Pass();
    EXPECT_TRUE(f.Traced("EventNotify.InvalidEvent"));
    EXPECT_EQ(f.Target->TriggerEvent, current);
}

// A phone that shows an XML page and has two calls camped on gets a page refresh when it comes
// free. No trigger is started for the first caller, so nothing is answered and no offline event
// remains.
TEST(Trigger, PhoneShowingXMLWithTwoWaitingCallsGetsItsPageRefreshedInsteadOfATrigger)
{
    TCamponFixture f;
    TICDCallItem* second = f.Waiting(f.Sales, 9, At(10, 0));
    std::vector<std::pair<std::string, int32_t>> refreshed;
    f.Env->XMLMessages.RefreshXMLPageMessage = [&](const std::string& device, int32_t kind) {
        refreshed.emplace_back(device, kind);
        return 0;
    };
    f.Locked([&] {
        ASSERT_TRUE(f.Env->Queues().AssignRedirectionCompletion(second, dctCampon, "2005"));
        f.Target->MessageReplyFlags[0] = true;
        f.Env->PagingStatus = kMessageSystemRunning;
        f.Target->TriggerEvent = nullptr;  // the served trigger found the phone busy
    });
    f.TargetFrees();
    EXPECT_EQ(refreshed, (std::vector<std::pair<std::string, int32_t>>{{"2005", 3}}));
    EXPECT_EQ(f.Target->TriggerEvent, nullptr);
    EXPECT_EQ(f.Env->OfflineEvents().Count(), 0);
    EXPECT_FALSE(f.Sent("AnswerCall(7,8000)"));
}

// ---- detected redirections, deflected agent calls, XML requests

TEST(Redirection, DetectedTransferBecomesARedirectionThatCompletesWhenTheTargetAnswers)
{
    TEnquiryFixture f;
    TDeviceQueueItem* target = f.Phone("4321");
    f.Enquiry->EventType = kConnected;
    // Clears the assignments so that the two calls look unrelated to a redirection.
    // SetupDetectedRedirection then takes them over as one to 4321, and as the enquiry is already
    // connected, DirectTransfer follows at once.
    f.Locked([&] {
        f.Call->RedirectionAssignment = raeNone;
        f.Enquiry->RedirectionAssignment = raeNone;
        f.Env->Queues().SetupDetectedRedirection(f.Call, f.Enquiry, target);
    });
    EXPECT_EQ(f.Call->RedirectionReason, rsrOther);
    EXPECT_EQ(f.Call->RedirectionDestination.str(), "4321");
    EXPECT_EQ(f.Enquiry->RedirectionCall, f.Call);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DirectTransfer(7,8,8000)"}));
}

// The same event is posted twice, and the call type makes the difference. At first nothing is
// reported and the call stays in Sales; as an agent call it is reported as accepted, then
// connected, and leaves the queue's list.
TEST(RedirectedCallEvent, AgentAnswerReportsAcceptedAndConnectedOnlyForAnAgentCall)
{
    TRedirectionFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 7, At(10, 0));
    std::vector<int32_t> states;
    f.Env->OnAgentCallStateEvent = [&](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t, TICDCallInformation*,
                                       int32_t ace, int32_t, int32_t, common::TDateTime) { states.push_back(ace); };
    call->RouteStatus = rsEnquiryTransferred;
    f.Post(teRedirectedCallEvent, call, kConnected);  // not an agent call yet
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(call->Queue, f.Sales);
    call->CallType = rctAgentCall;
    f.Post(teRedirectedCallEvent, call, kConnected);
    EXPECT_EQ(states, (std::vector<int32_t>{aceCallAccepted, aceCallConnected}));
    EXPECT_EQ(std::find(f.Sales->Calls.begin(), f.Sales->Calls.end(), call), f.Sales->Calls.end());
}

TEST(MessageRequest, EachRequestGoesToItsRoutineAndIsFreedWithItsEvent)
{
    TRedirectionFixture f;
    std::vector<std::string> ran;
    TXMLMessageRoutines& x = f.Env->XMLMessages;
    x.SendXMLMessage = [&](TMessageEventRequest& r) { ran.push_back("send:" + r.TransactionRef); };
    x.CancelXMLTransaction = [&](const std::string& ref, TMessageEventRequest&) { ran.push_back("cancel:" + ref); };
    x.UpdateXMLGroup = [&](TMessageEventRequest&) { ran.push_back("group"); };
    // The request moves into the event's Value and is owned there, so the test keeps no pointer to
    // it. The configuration type is passed as an int to allow the unknown value 9.
    auto post = [&](TMessageRequestType type, int configuration) {
        auto request = std::make_unique<TMessageEventRequest>();
        request->RequestType = type;
        request->ConfigurationType = static_cast<TMessageConfigurationType>(configuration);
        request->TransactionRef = "T1";
        auto e = f.Env->NewEvent(teMessageRequest);
        e->Value.Set(std::move(request));
        f.Env->PostEvent(std::move(e));
        f.Pass();
    };
    post(mrtSend, 0);
    post(mrtCancel, 0);
    post(mrtConfiguration, mctGroup);
    post(mrtConfiguration, 9);  // unknown configuration type: nothing
    post(mrtRetract, 0);        // no routine set: nothing
    EXPECT_EQ(ran, (std::vector<std::string>{"send:T1", "cancel:T1", "group"}));
    EXPECT_TRUE(f.Handlers.Errors().empty());
}

}  // namespace
}  // namespace server
