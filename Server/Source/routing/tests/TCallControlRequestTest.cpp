// The clients' call-control requests at their own device: the checks, the CT
// request each sends and the one answer each client gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// Device 2001 (group "SAME") with call 33 (index 100000) in `activeState` and,
// when `heldState` is set, call 34 (index 100001) in that state.
struct TCallControlFixture : TRoutingFixture {
    // A `heldState` of 0 means one call only: `held` stays null, yet Request still names index
    // 100001 as the second call. The table uses this to get 50 for a direct transfer without its
    // held call.
    TCallControlFixture(int32_t activeState, int32_t heldState)
    {
        Initialize();
        GroupAccess();
        device = DeviceInGroup("2001", "SAME");
        DeviceInGroup("2002", "SAME");
        DeviceInGroup("3001", "OTHER");
        active = Call(33);
        Connect(active, device, activeState);
        if (heldState) {
            held = Call(34);
            Connect(held, device, heldState);
        }
    }
    // Posts the request with a client and runs one pass; the driver calls
    // made by it.
    std::vector<std::string> Request(TCTRequestType kind, const char* destination = nullptr, int32_t data = 0,
                                     int32_t callIndex = 100000, bool withClient = true)
    {
        auto r = std::make_unique<TCallControlDeviceRequest>();
        r->Device = device;
        r->RequestKind = kind;
        r->CallIndex = callIndex;
        r->SecondCallIndex = 100001;
        r->RequestData = data;
        r->HasDestination = destination != nullptr;
        // A request without a destination carries a one-character string holding NUL, not an empty
        // one, so HasDestination is what tells the two cases apart.
        r->Destination = destination ? destination : std::string(1, '\0');
        r->Client = withClient ? Client() : nullptr;
        r->TransactionNumber = 77;
        // The driver's record grows over the fixture's life, so the count taken here cuts off
        // earlier calls. A test that sends three requests sees for each just the calls of that
        // one.
        const size_t before = Driver->Calls().size();
        Env->ProcessCallControlRequest(std::move(r));
        Pass();
        const auto calls = Driver->Calls();
        return std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end());
    }
    TDeviceQueueItem* device = nullptr;
    TICDCallItem* active = nullptr;
    TICDCallItem* held = nullptr;
};

// Each row puts the device into a call state, sends one request and expects either one driver call
// with code -1, or no driver call with 11, 50 or 91. In these rows 50 goes with a call that is not
// found, 91 with a destination in the other group, and 11 with a call state or request type that
// does not fit.
TEST(CallControlRequest, ChecksSendsAndAnswersOnce)
{
    struct TCase {
        const char* Name;
        TCTRequestType Kind;
        int32_t Active, Held;
        const char* Destination;
        int32_t Data;
        const char* Expected;  // the driver call, nullptr for none
        int32_t Code;          // the one answer
        int32_t CallIndex = 100000;
    };
    // Two-call requests name the held call first: with 33 active and 34 held the driver gets
    // DirectTransfer(34,33,2001). Index 999 is refused with 50 for answer and clear, but a host
    // request falls back to the device and becomes HostRequestDevice. The number 3001 is refused
    // as a device of group OTHER, whereas 00441234 matches no device of the fixture and goes out
    // unchanged.
    const std::vector<TCase> cases = {
        {"answer an alerting call", ccrTAnswerCall, DEVT_RINGINGIN, 0, nullptr, 0, "AnswerCall(33,2001)", -1},
        {"answer a connected call", ccrTAnswerCall, DEVT_CONNECTED, 0, nullptr, 0, nullptr, 11},
        {"answer an unknown call", ccrTAnswerCall, DEVT_RINGINGIN, 0, nullptr, 0, nullptr, 50, 999},
        {"clear an unknown call", ccrTClearCall, DEVT_CONNECTED, 0, nullptr, 0, nullptr, 50, 999},
        {"clear", ccrTClearCall, DEVT_CONNECTED, 0, nullptr, 0, "ClearCall(33,2001)", -1},
        {"hold a connected call", ccrTHoldCall, DEVT_CONNECTED, 0, nullptr, 0, "HoldCall(33,2001)", -1},
        {"retrieve a connected call", ccrTRetrieveCall, DEVT_CONNECTED, 0, nullptr, 0, nullptr, 11},
        {"deflect within the group", ccrTDeflectCall, DEVT_RINGINGIN, 0, "2002", 0, "DeflectCall(33,2002)", -1},
        {"deflect to another group", ccrTDeflectCall, DEVT_RINGINGIN, 0, "3001", 0, nullptr, 91},
        {"make a call to another group", ccrTMakeCall, DEVT_CONNECTED, 0, "3001", 0, nullptr, 91},
        {"make a call outside", ccrTMakeCall, DEVT_CONNECTED, 0, "00441234", 0, "MakeCall(2001,00441234)", -1},
        {"dial", ccrTDialCall, DEVT_DIALING, 0, "2002", 0, "DialCall(33,2001,2002)", -1},
        {"consult from a held call dials anew", ccrTConsultationTransfer, DEVT_ONHOLD, 0, "2002", 0,
         "MakeCall(2001,2002)", -1},
        {"consult from a connected call", ccrTConsultationTransfer, DEVT_CONNECTED, 0, "2002", 0,
         "ConsultationTransfer(33,2001,2002)", -1},
        {"consult from an alerting call", ccrTConsultationTransfer, DEVT_RINGINGIN, 0, "2002", 0, nullptr, 11},
        {"blind transfer", ccrTBlindTransfer, DEVT_CONNECTED, 0, "2002", 0, "BlindTransfer(33,2001,2002)", -1},
        {"direct transfer, active ringing out", ccrTDirectTransfer, DEVT_RINGINGOUT, DEVT_ONHOLD, nullptr, 0,
         "DirectTransfer(34,33,2001)", -1},
        {"direct transfer, active alerting", ccrTDirectTransfer, DEVT_RINGINGIN, DEVT_ONHOLD, nullptr, 0, nullptr, 11},
        {"direct transfer without the held call", ccrTDirectTransfer, DEVT_CONNECTED, 0, nullptr, 0, nullptr, 50},
        {"conference needs a connected active call", ccrTConferenceCall, DEVT_RINGINGOUT, DEVT_ONHOLD, nullptr, 0,
         nullptr, 11},
        {"conference", ccrTConferenceCall, DEVT_CONNECTED, DEVT_ONHOLD, nullptr, 0, "ConferenceCall(34,33,2001)", -1},
        {"alternate", ccrTAlternateCall, DEVT_CONNECTED, DEVT_ONHOLD, nullptr, 0, "AlternateCall(34,33,2001)", -1},
        {"reconnect does not check the active call", ccrTReconnectCall, DEVT_RINGINGIN, DEVT_ONHOLD, nullptr, 0,
         "ReconnectCall(34,33,2001)", -1},
        {"call completion of a connected call", ccrTCompleteCall, DEVT_CONNECTED, 0, nullptr, 3, nullptr, 11},
        {"call completion while proceeding", ccrTCompleteCall, DEVT_PROCEEDING, 0, nullptr, 3, "CallCompletion(33,2001,3)", -1},
        {"generate a digit", ccrTGenerateDigits, DEVT_CONNECTED, 0, "5", 1, "LineGenerateDigit(33,2001,5,1)", -1},
        {"monitor tones of an alerting call", crrTMonitorTones, DEVT_RINGINGIN, 0, nullptr, 0, nullptr, 11},
        {"host request without a call", crrTHostSpecific, DEVT_CONNECTED, 0, "ABC", 0, "HostRequestDevice(2001,ABC,3)",
         -1, 999},
        {"host request on the call", crrTHostSpecific, DEVT_CONNECTED, 0, "ABC", 0, "HostRequestCall(33,2001,ABC,3)", -1},
        {"do not disturb", crrTDND, DEVT_CONNECTED, 0, nullptr, 1, "SetDoNotDisturb(2001,1)", -1},
        {"forward within the group", crrTFWD, DEVT_CONNECTED, 0, "2002", 1, "SetForward(2001,100000,2002,1)", -1},
        {"forward to another group", crrTFWD, DEVT_CONNECTED, 0, "3001", 1, nullptr, 91},
        {"forward outside", crrTFWD, DEVT_CONNECTED, 0, "00441234", 1, "SetForward(2001,100000,00441234,1)", -1},
        {"message waiting", crrTMWI, DEVT_CONNECTED, 0, nullptr, 1, "SetMWI(2001,1)", -1},
        {"recording is not served here", ccrTRecord, DEVT_CONNECTED, 0, nullptr, 0, nullptr, 11},
        {"an unknown type", static_cast<TCTRequestType>(99), DEVT_CONNECTED, 0, nullptr, 0, nullptr, 11},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh fixture per row starts with no answers, so the size of 1 below counts this row's
        // answer alone. A wrong count ends the whole test, and the rows after it are not run.
        TCallControlFixture f(c.Active, c.Held);
        const auto calls = f.Request(c.Kind, c.Destination, c.Data, c.CallIndex);
        if (c.Expected) EXPECT_EQ(calls, std::vector<std::string>{c.Expected});
        else EXPECT_TRUE(calls.empty());
        const auto answers = f.Handlers.Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Code, c.Code);
        EXPECT_EQ(answers[0].TransactionNumber, 77);
        EXPECT_EQ(f.Env->CTRequests().Count(), 0u);  // result 0: confirmed at once, nothing pending
    }
}

TEST(CallControlRequest, ClearOfACallJustTransferredAwayIsConfirmedWithoutRequest)
{
    TCallControlFixture f(DEVT_CONNECTED, 0);
    // The call left the device; the device waits for the transfer's detection.
    TICDConnectionItem* gone = f.active->Connections->Item(0);
    // Both the device and the call list the connection, so it has to leave both lists before it is
    // deleted; otherwise one would keep a dangling pointer.
    f.device->Connections->RemoveConnection(gone);
    f.active->Connections->RemoveConnection(gone);
    delete gone;
    TTimerEventQueueItem detect(teTransferDetect, f.Env->Now());
    // The pending event names the call, which is what still links the device to a call it has no
    // connection to. With that link a clear gets -1 and no ClearCall is sent.
    detect.Call = f.active;
    f.device->TransferEvent = &detect;
    f.device->TransferEventType = teTransferDetect;
    EXPECT_TRUE(f.Request(ccrTClearCall).empty());
    ASSERT_EQ(f.Handlers.Answers().size(), 1u);
    EXPECT_EQ(f.Handlers.Answers()[0].Code, -1);
    // `detect` lives on this function's stack and is destroyed before `f`, so the device must let
    // go of it before the fixture is torn down.
    f.device->TransferEvent = nullptr;
}

TEST(CallControlRequest, PurgedCallIsNotFound)
{
    TCallControlFixture f(DEVT_RINGINGIN, 0);
    // The call still exists and is alerting, so only the Purge flag can turn the answer from -1
    // into 50, the code of an unknown index.
    f.active->Purge = true;
    EXPECT_TRUE(f.Request(ccrTAnswerCall).empty());
    EXPECT_EQ(f.Handlers.Answers().at(0).Code, 50);
}

// The CT link's answer comes later: one answer, at the confirmation; a
// refusal at once gets the mapped code; no client, no answer.
TEST(CallControlRequest, AnsweredByTheCTLinkOnce)
{
    TCallControlFixture f(DEVT_RINGINGIN, 0);
    // A positive result is the number under which the link reports later, so the request stays
    // pending under 512 and the client waits. A result of 0, as in the table above, settles it at
    // once.
    f.Driver->ScriptResults({512});
    f.Request(ccrTAnswerCall);
    EXPECT_TRUE(f.Handlers.Answers().empty());
    EXPECT_EQ(f.Env->CTRequests().Count(), 1u);
    f.Driver->Confirm(512, 0);
    f.Pass();
    // The second pass would show a repeated answer if the confirmed request were still held.
    f.Pass();
    ASSERT_EQ(f.Handlers.Answers().size(), 1u);
    EXPECT_EQ(f.Handlers.Answers()[0].Code, -1);

    // A negative result is a refusal: the answer comes in the same pass, through MapCTErrorCode.
    // Answers add up over the test, so this one is at index 1.
    f.Driver->ScriptResults({-13});
    f.Request(ccrTAnswerCall);
    ASSERT_EQ(f.Handlers.Answers().size(), 2u);
    EXPECT_EQ(f.Handlers.Answers()[1].Code, TICDEnvironment::MapCTErrorCode(-13));

    // Without a client the call is still answered at the driver, and the answer count stays at 2.
    EXPECT_EQ(f.Request(ccrTAnswerCall, nullptr, 0, 100000, false), std::vector<std::string>{"AnswerCall(33,2001)"});
    EXPECT_EQ(f.Handlers.Answers().size(), 2u);
}

TEST(CallControlRequest, AuthorisationCodesAreDialledButNeverTraced)
{
    for (TCTRequestType kind : {crrTDialFAC, crrTDialCMC}) {
        TCallControlFixture f(DEVT_CONNECTED, 0);
        // The result 600 is never confirmed, which keeps the request pending until the clock
        // passes its timeout; that way the timeout's trace lines are searched for the code as
        // well.
        f.Driver->ScriptResults({600});
        const auto calls = f.Request(kind, "918273");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], kind == crrTDialFAC ? "DialFAC(33,2001,****)" : "DialCMC(33,2001,****)");
        EXPECT_EQ(f.Env->CTRequests().Count(), 1u);
        f.Clock.AdvanceMs(60000);  // the request times out: traced too
        f.Pass();
        for (const std::string& line : f.Handlers.Trace()) EXPECT_EQ(line.find("918273"), std::string::npos) << line;
        EXPECT_EQ(f.Handlers.Answers().size(), 1u);
    }
}

TEST(CallControlRequest, MonitorDeviceOnlyWhenNotMonitored)
{
    TCallControlFixture f(DEVT_CONNECTED, 0);
    std::vector<std::pair<std::string, int>> started;
    // The seam stands in for the real start of monitoring and just records the device number and
    // privilege. Its result of 0 reaches the client as -1. It leaves the device unchanged, so
    // MonitorInd must be set by hand before the second request, which is then refused with 11.
    f.Env->Seams.MonitorStartDevice = [&](TDeviceQueueItem* d, uint8_t privilege) {
        started.emplace_back(d->Number(), privilege);
        return 0;
    };
    f.device->MonitorType = MT_CONTROL;
    f.Request(ccrTMonitorDevice);
    EXPECT_EQ(started, (std::vector<std::pair<std::string, int>>{{"2001", 1}}));
    f.device->MonitorInd = true;
    f.Request(ccrTMonitorDevice);
    EXPECT_EQ(started.size(), 1u);
    const auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].Code, -1);
    EXPECT_EQ(answers[1].Code, 11);
}

}  // namespace
}  // namespace server
