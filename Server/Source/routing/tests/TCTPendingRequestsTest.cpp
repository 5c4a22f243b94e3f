/*
 * Follows a call-control request from the driver's first answer to the reply the client gets. A
 * positive result is an invoke id: the request stays pending with a timer until the driver
 * confirms it or 15 seconds pass. Zero and negative results are final and are answered at once.
 * Requests made for a client end in one answer with a mapped code, while those the router makes
 * for itself go to the recovery seam when they fail. The fixture holds the router lock while it
 * makes requests and moves a fake clock, so time passes only when a test says so.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// A client's call-control request at device 2001 for call 33, the driver
// having answered `result`.
struct TRequestLife : ::testing::Test {
    // Must stay the first member: the device, call and client below are created through it, and
    // members are initialised in the order of their declaration.
    TRoutingFixture f;
    TDeviceQueueItem* device = f.Device("2001");
    TICDCallItem* call = f.Call(33);
    TICDClientConn* client = f.Client();
    int32_t recovered = 0;

    void SetUp() override
    {
        f.Connect(call, device, 5);
        // Replaces the recovery with a counter, so the tests see whether it was asked for without
        // its effects on the call.
        f.Env->Seams.OfflineRecovery = [this](TICDCTEventItem&) { ++recovered; };
    }
    void Request(int32_t result, int32_t tn = 9)
    {
        f.Env->LockRouter();
        f.Env->CTInlineRecoveryDP(client, tn, "", device, nullptr, call, cteTAnswerCall, result);
        f.Env->UnlockRouter();
    }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (auto& a : f.Handlers.Answers()) codes.push_back(a.Code);
        return codes;
    }
    void Confirm(int32_t invokeId, int32_t status)
    {
        // As the driver does, on a thread of its own; the routing thread's
        // next pass handles it.
        std::thread([&] { f.Driver->Confirm(invokeId, status); }).join();
        f.Pass();
    }
};

TEST_F(TRequestLife, AcceptedRequestIsPendingWithItsTimer)
{
    f.Initialize();
    Request(4711);
    EXPECT_EQ(f.Env->CTRequests().Count(), 1u);
    ASSERT_EQ(f.Env->TimerEvents().Count(), 1u);
    // The far future date makes the timer due whatever its expiry is. This takes it out of the
    // queue.
    auto timer = f.Env->TimerEvents().PopDue(common::TDateTime(1e9));
    EXPECT_EQ(timer->EventType, teCTResponseExpiry);
    EXPECT_EQ(timer->Value.Number, 4711);
    // The clock has not moved since the request, so the difference is exactly the 15 seconds of
    // the time-out.
    EXPECT_EQ(common::MilliSecondsBetween(timer->Expiry, f.Env->Now()), 15000);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(TRequestLife, ConfirmationAnswersSuccessOnceAndStopsTheTimer)
{
    f.Initialize();
    Request(4711);
    Confirm(4711, 0);
    Confirm(4711, 0);  // a second confirmation finds nothing
    EXPECT_EQ(Codes(), (std::vector<int32_t>{-1}));
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
    // Goes past the 15 seconds, so a timer that had survived the confirmation would show up as a
    // second answer.
    f.Clock.AdvanceMs(20000);
    f.Pass();
    EXPECT_EQ(Codes(), (std::vector<int32_t>{-1}));
}

TEST_F(TRequestLife, FailedConfirmationAnswersTheMappedCodeWithoutRecovery)
{
    f.Initialize();
    // The state matches the request's own type, and the failure must set it back to cteUnknown.
    // The driver's -16 becomes 11 for the client.
    call->CallRoutingState = cteTAnswerCall;
    Request(4711);
    Confirm(4711, -16);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{11}));
    EXPECT_EQ(call->CallRoutingState, cteUnknown);
    EXPECT_EQ(recovered, 0);
}

TEST_F(TRequestLife, SilentDriverTimesOutAfterFifteenSecondsWithSixtyOnce)
{
    f.Initialize();
    Request(4711);
    f.Clock.AdvanceMs(14999);
    f.Pass();
    EXPECT_TRUE(Codes().empty());
    f.Clock.AdvanceMs(1);
    f.Pass();
    // The second pass shows that the expired request is gone and is not answered again.
    f.Pass();
    EXPECT_EQ(Codes(), (std::vector<int32_t>{60}));
    EXPECT_EQ(f.Env->CTRequests().Count(), 0u);
    Confirm(4711, 0);  // too late: "Invalid", nothing answered
    EXPECT_EQ(Codes(), (std::vector<int32_t>{60}));
}

TEST_F(TRequestLife, ImmediateResultsAreAnsweredAtOnceAndNeverPending)
{
    // The driver's result against the code sent to the client: 0 means done and gives -1, and two
    // failures give 11 and 57.
    struct Case { int32_t result; int32_t code; };
    for (Case c : {Case{0, -1}, Case{-17, 11}, Case{-11, 57}}) {
        // The answers pile up over the cases, so each one is measured against the count before it.
        size_t before = f.Handlers.Answers().size();
        Request(c.result);
        auto answers = f.Handlers.Answers();
        ASSERT_EQ(answers.size(), before + 1) << c.result;
        EXPECT_EQ(answers.back().Code, c.code) << c.result;
    }
    EXPECT_EQ(f.Env->CTRequests().Count(), 0u);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0u);
}

TEST_F(TRequestLife, RepeatedInvokeIdAnswersTheOlderRequestAndDropsItsTimer)
{
    f.Initialize();
    Request(4711, 1);
    // The second request with the same invoke id comes at 10 s and so runs out at 25 s. The first
    // would have run out at 15 s: at 16 s nothing may happen, and at 25 s only transaction 2 gets
    // its 60.
    f.Clock.AdvanceMs(10000);
    Request(4711, 2);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, 57);
    EXPECT_EQ(answers[0].TransactionNumber, 1);
    // The first request's time-out moment passes without touching the second.
    f.Clock.AdvanceMs(6000);
    f.Pass();
    EXPECT_EQ(f.Handlers.Answers().size(), 1u);
    f.Clock.AdvanceMs(9000);
    f.Pass();
    answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].Code, 60);
    EXPECT_EQ(answers[1].TransactionNumber, 2);
}

TEST_F(TRequestLife, TimeOutAfterTheCallLeftTheDeviceStillAnswersTheClient)
{
    f.Initialize();
    Request(4711);
    TICDConnectionItem* c = device->Connections->FindByCall(call);
    device->Connections->RemoveConnection(c);
    call->Connections->RemoveConnection(c);
    // Deleted only after both lists have let it go, or one of them would keep a pointer to freed
    // memory.
    delete c;
    f.Clock.AdvanceMs(15000);
    f.Pass();
    EXPECT_EQ(Codes(), (std::vector<int32_t>{60}));
    EXPECT_EQ(recovered, 0);
}

TEST_F(TRequestLife, FreedCallIsNotTouchedEvenWhenItsAddressIsReused)
{
    f.Initialize();
    f.Env->LockRouter();
    f.Env->CTRecoveryDP(4711, cteTClearCall, 1, "", device, nullptr, call);
    f.Env->UnlockRouter();
    // The call goes; whatever sits at its address now is another call.
    TICDConnectionItem* c = device->Connections->FindByCall(call);
    device->Connections->RemoveConnection(c);
    delete c;
    f.Env->CallList().RemoveCall(call);
    delete call;
    TICDCallItem* other = f.Call(34);
    f.Connect(other, device, 5);
    // A failed confirmation resets the routing state of its own call, as an earlier test shows.
    // This value must survive, or the old request has touched the new call.
    other->CallRoutingState = cteTHoldCall;
    std::vector<TICDCallItem*> recoveredCalls;
    f.Env->Seams.OfflineRecovery = [&](TICDCTEventItem& item) { recoveredCalls.push_back(item.Call); };
    Confirm(4711, -16);
    f.Pass();
    EXPECT_EQ(other->CallRoutingState, cteTHoldCall);
    // The failure is still recovered once, but the item carries no call instead of a pointer to
    // one that is gone.
    ASSERT_EQ(recoveredCalls.size(), 1u);
    EXPECT_EQ(recoveredCalls[0], nullptr);
}

TEST_F(TRequestLife, RouterRequestGoesThroughRecoveryOnceOnFailure)
{
    f.Initialize();
    f.Env->LockRouter();
    // Two ways to fail: -13 is refused at once, and 4712 is accepted first and fails on
    // confirmation. Each must reach the recovery once, which makes two, and no client gets an
    // answer.
    f.Env->CTRecoveryDP(-13, cteTHoldCall, 2, "", device, nullptr, call);
    f.Env->CTRecoveryDP(4712, cteTHoldCall, 0, "", device, nullptr, call);
    f.Env->UnlockRouter();
    Confirm(4712, -1);
    f.Pass();
    EXPECT_EQ(recovered, 2);
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(f.Env->CTRequests().Count(), 0u);
}

TEST_F(TRequestLife, AuthorisationCodesNeverReachTheTrace)
{
    f.Initialize();
    f.Env->LockRouter();
    f.Env->CTRecoveryDP(4713, cteTDialFAC, 1, "98765#", device, nullptr, call);
    f.Env->UnlockRouter();
    Confirm(4713, 0);
    // Guards the loop against passing for the wrong reason: with an empty trace no line could
    // contain the digits, so the masked entry must have been seen.
    bool sawItem = false;
    for (const std::string& line : f.Handlers.Trace()) {
        EXPECT_EQ(line.find("98765"), std::string::npos) << line;
        if (line.find("Dest:****") != std::string::npos) sawItem = true;
    }
    EXPECT_TRUE(sawItem);
}

}  // namespace
}  // namespace server
