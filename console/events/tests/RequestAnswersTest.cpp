// The answers to the operator's state, queue emergency, deallocation,
// last-transfer retrieve, call and code requests: one table of failures
// (slot cleared, status bar, box text) over the operator's current calls,
// and the confirmations that only clear their slot.
#include "console/events/RequestAnswers.h"

#include "console/events/CodeNames.h"
#include "console/model/testing/ModelFixture.h"

namespace console {
namespace {

class RequestAnswersTest : public testing::ModelFixture {
protected:
    // The call the retrieve, answer or clear asked about.
    void RememberCall(int32_t type, int32_t status)
    {
        auto* call = new TCallObject(ctx_.CallSequence);
        call->IPCID = 77;
        call->CallType = type;
        call->CallStatus = status;
        ctx_.CallMatchingList.AddCall(call);
        ctx_.G_InvokeIDs.ClearedCallID = 77;
    }
};

TEST_F(RequestAnswersTest, FailuresClearTheSlotAndShowTheirText)
{
    const TStringConstants& t = ctx_.Texts;
    struct TCase {
        const char* name;
        uint32_t TInvokeIDs::*slot;
        int32_t reason;
        int currentCalls;
        int remembered;  // 0 none, 1 a call of type 1 status 1, 2 of type 2 status 3
        std::string box;     // empty: none
        std::string status;  // the status bar's panel 1, empty: untouched
    };
    const std::string avail = t.strFAILED_TO_MAKE_AVAILABLE + "\r" + t.strCALL_PROCESSING_NOT_AVAILABLE;
    const TCase cases[] = {
        {"ready", &TInvokeIDs::Ready, 3, 0, 0, avail, t.strOS_NOTREADY},
        {"ready already", &TInvokeIDs::Ready, 12, 0, 0, "", ""},
        {"not ready", &TInvokeIDs::NotReady, 3, 0, 0, t.strMSG_FAILED_AGENT_NOT_READY, t.strOS_READY},
        {"emergency", &TInvokeIDs::QueueEmergency, 3, 0, 0, t.strSET_QUEUE_EMERGENCY_FAILURE, ""},
        {"deallocate", &TInvokeIDs::Deallocate, 3, 1, 0, "", ""},
        {"last transfer", &TInvokeIDs::RecallLastTransfer, 3, 0, 0, t.strUNABLE_TO_RETRIEVE_LAST_XFER_CALL, ""},
        {"answer no call", &TInvokeIDs::Answer, 3, 0, 1, "", ""},
        {"answer call gone", &TInvokeIDs::Answer, 3, 1, 0, "", ""},
        {"answer", &TInvokeIDs::Answer, 3, 1, 1, t.strUNABLE_TO_ANSWER_CALL, ""},
        {"answer other state", &TInvokeIDs::Answer, 3, 1, 2, "", ""},
        {"retrieve", &TInvokeIDs::Retrieve, 3, 1, 2, t.strUNABLE_TO_RETRIEVE_CALL, ""},
        {"retrieve other state", &TInvokeIDs::Retrieve, 3, 1, 1, "", ""},
        {"clear any state", &TInvokeIDs::Clear, 3, 1, 2, t.strUNABLE_TO_CLEAR_CALL, ""},
        {"clear no call", &TInvokeIDs::Clear, 3, 0, 2, "", ""},
        {"assign with calls", &TInvokeIDs::AssignCallState, 3, 1, 0, t.strUNABLE_TO_ASSIGN_CALL_STATE, ""},
        {"assign without", &TInvokeIDs::AssignCallState, 3, 0, 0, "", ""},
        {"delete queued data", &TInvokeIDs::DeleteQueuedData, 3, 0, 0, t.strUNABLE_TO_CLEAR_CALL, ""},
        {"FAC", &TInvokeIDs::DialFAC, 3, 1, 0, t.strUNABLE_TO_DIAL_FAC, ""},
        {"CMC without", &TInvokeIDs::DialCMC, 3, 0, 0, "", ""},
        {"route", &TInvokeIDs::RouteCall, 3, 0, 0, t.strUNABLE_TO_ROUTE_CALL, ""},
    };
    TRequestAnswers answers(ctx_);
    int closed = 0;
    answers.CloseUnavailableForm = [&] { ++closed; };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_.CallMatchingList.ClearAll();
        ctx_.G_InvokeIDs.ClearedCallID = -1;
        if (c.remembered == 1) RememberCall(1, 1);
        if (c.remembered == 2) RememberCall(2, 3);
        window_.currentCalls = c.currentCalls;
        window_.calls.clear();
        prompts_.calls.clear();
        ctx_.G_InvokeIDs.*(c.slot) = 501;
        ASSERT_TRUE(answers.ProcessFailure(501, c.reason));
        Pump();
        EXPECT_EQ(ctx_.G_InvokeIDs.*(c.slot), 0u);
        if (c.box.empty()) {
            EXPECT_TRUE(prompts_.calls.empty());
        } else {
            ASSERT_EQ(prompts_.calls.size(), 1u);
            EXPECT_EQ(prompts_.calls[0],
                      "Info " + c.box + t.strDUE_TO_REASON + EVT_GetFailReason(c.reason, t) + " /" + std::to_string(mbOK));
        }
        const bool status = std::find(window_.calls.begin(), window_.calls.end(), "Status 1 " + c.status) !=
                            window_.calls.end();
        EXPECT_EQ(status, !c.status.empty());
        // The remembered call is forgotten once looked at; without a current
        // call only the retrieve forgets it.
        if (c.remembered != 0) {
            const bool kept = c.currentCalls == 0 && c.slot != &TInvokeIDs::Retrieve;
            EXPECT_EQ(ctx_.G_InvokeIDs.ClearedCallID, kept ? 77 : -1);
        }
    }
    EXPECT_EQ(closed, 1);
    ctx_.CallMatchingList.ClearAll();
    EXPECT_FALSE(answers.ProcessFailure(999, 3));
    EXPECT_FALSE(answers.ProcessFailure(0, 3));
}

TEST_F(RequestAnswersTest, ConfirmationsClearTheSlot)
{
    TRequestAnswers answers(ctx_);
    for (uint32_t TInvokeIDs::*slot :
         {&TInvokeIDs::ServerInformation, &TInvokeIDs::QueueEmergency, &TInvokeIDs::Deallocate,
          &TInvokeIDs::RecallLastTransfer, &TInvokeIDs::Retrieve, &TInvokeIDs::Answer, &TInvokeIDs::Clear,
          &TInvokeIDs::AssignCallState, &TInvokeIDs::DeleteQueuedData, &TInvokeIDs::DialFAC, &TInvokeIDs::DialCMC,
          &TInvokeIDs::RouteCall}) {
        ctx_.G_InvokeIDs.*slot = 600;
        EXPECT_TRUE(answers.ProcessConfirmation(600));
        EXPECT_EQ(ctx_.G_InvokeIDs.*slot, 0u);
    }
    ctx_.G_InvokeIDs.Ready = 601;
    EXPECT_FALSE(answers.ProcessConfirmation(601));  // the agent status event answers it
    EXPECT_EQ(ctx_.G_InvokeIDs.Ready, 601u);
    EXPECT_TRUE(prompts_.calls.empty());
}

// A refused server information request frees its slot and nothing else:
// no box, the cursor as it was.
TEST_F(RequestAnswersTest, ARefusedServerInformationOnlyFreesItsSlot)
{
    TRequestAnswers answers(ctx_);
    window_.currentCalls = 1;
    ctx_.G_InvokeIDs.ServerInformation = 700;
    EXPECT_TRUE(answers.ProcessFailure(700, 3));
    Pump();
    EXPECT_EQ(ctx_.G_InvokeIDs.ServerInformation, 0u);
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_TRUE(window_.calls.empty());
    // Answered once: a late repeat is no longer its.
    EXPECT_FALSE(answers.ProcessFailure(700, 3));
}

}  // namespace
}  // namespace console
