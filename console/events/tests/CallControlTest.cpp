// The operator's call commands against a fake server on loopback: the
// request each command sends (read back from the wire), the slot it keeps,
// the marks it leaves on every path, and the answers that free the slots.
#include "console/events/CallControl.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/link/testing/LoggedOnAgentFixture.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace console {
namespace {

using namespace std::chrono_literals;
using common::GetFixedText;
using common::GetUInt32;

// These are the values the fake server reads back as Header.RecordType. Requests() below lists the
// same seven by name, so a type added here but not there would be dropped without a word.
constexpr uint16_t kAccept = 98, kMove = 121, kAttach = 100, kQueuedAttach = 94, kCompletion = 123, kPark = 126,
                   kDeleteData = 125;

// The four bytes are read as signed, so a field can be compared directly with the int32_t ids and
// types that the tests use.
int32_t Int(const std::string& record, size_t offset)
{
    return static_cast<int32_t>(GetUInt32(record, offset));
}

// Puts real call commands on a logged-on agent. A test calls a command, reads the request from the
// fake server, then answers in one of two ways: through the server, which reaches the commands by
// the agent's event, or by calling ProcessConfirmation or ProcessFailure with the slot's invoke
// id.
class CallControlTest : public testing::LoggedOnAgentFixture {
protected:
    void SetUp() override
    {
        LoggedOnAgentFixture::SetUp();
        // The callback lets a command run the test's loop while it waits. Without it the
        // confirmation of an attachment could not be delivered while CC_HoldCall or CC_ParkCall is
        // still on the stack, and each wait would last until the time-out.
        commands = std::make_unique<TCallControl>(ctx_, *agent, [this](int ms) { loop_.ProcessPending(ms); });
        // The event carries only its type, so the invoke id and the reason code are read from the
        // agent's properties while it is being handled. The results are dropped here: an id that
        // matches no slot just returns false.
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            const auto invoke = static_cast<uint32_t>(agent->Properties().InvokeIdentifier);
            if (type == aeConfirmation) commands->ProcessConfirmation(invoke);
            if (type == aeFailure) commands->ProcessFailure(invoke, agent->Properties().ReasonCode);
        };
        // The data requests are confirmed unless a test says otherwise.
        for (uint16_t type : {kAttach, kQueuedAttach}) {
            // answerData is read when a request arrives, so a test can switch it off after SetUp.
            // An empty vector sends nothing back. The confirmation repeats the request's own
            // invoke id, because that is how the waiting slot is found.
            server.OnRequest(type, [this](const console::testing::TReceivedRecord& r) {
                std::string out;
                if (!answerData) return std::vector<std::string>{};
                common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
                return std::vector<std::string>{out};
            });
        }
        // A fatal failure inside a helper only leaves the helper. The macro ends SetUp as well, so
        // the lines below do not run without a logon.
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());

        // The states differ on purpose: Q1 is open at 1 and QH is out of hours at 2. The
        // answer-next table relies on this, as only the automatic form turns QH away.
        ctx_.Queues->AddQueue("Q1", "Sales", "", 6)->SetState(1);
        ctx_.Queues->AddQueue("QH", "Closed", "", 6)->SetState(2);
        AddServiceQueue();
        ctx_.G_Operator_Registry->UserExt = "2001";
        // A minute is long enough that a wait ends by its confirmation and not by time. The
        // time-out test lowers the value itself.
        ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 60000;
    }
    void TearDown() override
    {
        // The commands were built on the fixture's context and agent, so they are destroyed before
        // the base fixture starts its own teardown.
        commands.reset();
        LoggedOnAgentFixture::TearDown();
    }

    // The queue must have been added in SetUp, otherwise AddCallToQueue returns false and the test
    // fails here. The default type 6 is one the answer commands accept; the tests pass an ACD type
    // to see it refused.
    TCallObject* Queued(int32_t id, const std::string& queue, int32_t locationType = 6)
    {
        TCallObject* call = NewCall(id, queue);
        EXPECT_TRUE(ctx_.Queues->AddCallToQueue(queue, call));
        // Taking the call in sets its location from the queue's.
        call->QueueLocationType = locationType;
        return call;
    }
    // Registers the call in the matching list and tells the window that there is one current call.
    // The count is set, not raised, so a second use still reports one. Some failure boxes appear
    // only while that count says a call is there.
    TCallObject* Current(int32_t id)
    {
        TCallObject* call = NewCall(id, "");
        ctx_.CallMatchingList.AddCall(call);
        window_.currentCalls = 1;
        return call;
    }

    // The requests of the types of interest, in the order they arrived.
    std::vector<console::testing::TReceivedRecord> Requests(size_t count)
    {
        // Records of other types are read and thrown away. If nothing arrives for 60 seconds the
        // result is shorter than asked, so callers assert the size before they index. The loop
        // stops at the wanted count and does not notice a surplus request.
        std::vector<console::testing::TReceivedRecord> out;
        while (out.size() < count) {
            auto r = server.NextRecord(60s);
            if (!r) break;
            const uint16_t t = r->Header.RecordType;
            if (t == kAccept || t == kMove || t == kAttach || t == kQueuedAttach || t == kCompletion || t == kPark ||
                t == kDeleteData)
                out.push_back(*r);
        }
        return out;
    }
    // The label's length is at 76 and its text starts at 80 with no terminator. The data's length
    // follows at once, without padding: for "PARKED_BY", 9 characters, the label fills 80 to 88,
    // the data length is at 89 and the data starts at 93.
    static std::string Label(const std::string& packet) { return packet.substr(80, Int(packet, 76)); }
    static std::string Data(const std::string& packet)
    {
        const size_t at = 80 + static_cast<size_t>(Int(packet, 76));
        return packet.substr(at + 4, Int(packet, at));
    }
    std::vector<std::string> Infos() const { return prompts_.calls; }

    std::unique_ptr<TCallControl> commands;
    bool answerData = true;
};

TEST_F(CallControlTest, AnswerSendsTheAcceptAndRefusesWhileOneIsOutstanding)
{
    TCallObject* acd = Queued(5, "Q1", ACD_QUEUE_LOCATION_TYPE);
    TCallObject* call = Queued(6, "Q1");
    // The ACD call is turned down before anything goes out. An accept sent for it would be the
    // first record read below, and the check for call 6 would find 5.
    commands->CC_AnswerCall(acd);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, 0u);
    commands->CC_AnswerCall(call);
    const uint32_t slot = ctx_.G_InvokeIDs.AnswerQCall;
    ASSERT_NE(slot, 0u);
    auto r = Requests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Header.RecordType, kAccept);
    EXPECT_EQ(r[0].Header.InvokeId, slot);
    EXPECT_EQ(GetFixedText(r[0].Bytes, 8, 10), "Q1");
    EXPECT_EQ(Int(r[0].Bytes, 20), 6);

    // Outstanding: neither command sends anything.
    commands->CC_AnswerCall(call);
    // The two commands keep separate slots but block each other: while AnswerQCall is taken,
    // answer next does not even fill its own slot.
    commands->CC_AnswerNextCall(false);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, slot);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);

    // The failure frees the slot without a box.
    EXPECT_TRUE(commands->ProcessFailure(slot, 3));
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, 0u);
    EXPECT_TRUE(Infos().empty());
}

// One row of the answer-next table. Calls get the ids 101, 102 and so on in the order listed, so
// Expected 102 means that the second call was chosen.
struct TAnswerNextCase {
    const char* Name;
    int32_t MaxRetries;
    bool Automatic;
    bool CurrentCall;
    // Queue of each call (in arrival order), its location type and failed
    // attempts.
    std::vector<std::tuple<std::string, int32_t, int32_t>> Calls;
    int32_t Expected;  // the call asked for, -1 none
    // What the first call's failed attempts must be afterwards; -1 leaves them unchecked.
    int32_t FirstAttemptsAfter = -1;
};

TEST_F(CallControlTest, AnswerNextChoosesTheCallByTheRules)
{
    // A call is passed over only when its attempts exceed the limit: with a limit of 2, a call
    // with 2 attempts is taken and one with 3 is not. A limit of 0 switches the rule off, so 9
    // attempts do no harm. With a current call the search ends at the first call over the limit,
    // without going on to 102, and sets its count back to 0.
    const std::vector<TAnswerNextCase> cases = {
        {"first call", 0, false, false, {{"Q1", 6, 0}, {"Q1", 6, 0}}, 101},
        {"ACD call skipped", 0, false, false, {{"Q1", 11, 0}, {"Q1", 6, 0}}, 102},
        {"no limit ignores the attempts", 0, false, false, {{"Q1", 6, 9}}, 101},
        {"over the limit skipped", 2, false, false, {{"Q1", 6, 3}, {"Q1", 6, 0}}, 102},
        {"at the limit taken", 2, false, false, {{"Q1", 6, 2}}, 101},
        {"over the limit with a current call: stop, count reset", 2, false, true, {{"Q1", 6, 3}, {"Q1", 6, 0}}, -1,
         0},
        {"automatic refuses an out-of-hours queue", 0, true, false, {{"QH", 6, 0}}, -1},
        {"manual takes an out-of-hours queue", 0, false, false, {{"QH", 6, 0}}, 101},
        {"only ACD calls: none", 0, false, false, {{"Q1", 11, 0}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The accept of the row before is never answered, so its slot is still taken and would
        // block this row. The reset also gives the rows that choose nothing their -1.
        ctx_.G_InvokeIDs.Reset();
        ctx_.G_Operator_Registry->AnswerNextFailureMaxRetries = c.MaxRetries;
        window_.currentCalls = c.CurrentCall ? 1 : 0;
        std::vector<TCallObject*> calls;
        int32_t id = 101;
        for (const auto& [queue, type, attempts] : c.Calls) {
            TCallObject* call = Queued(id++, queue, type);
            call->FailedAnswerAttempts = attempts;
            calls.push_back(call);
        }
        commands->CC_AnswerNextCall(c.Automatic);
        EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextCallID, c.Expected);
        if (c.Expected >= 0) {
            EXPECT_NE(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);
            auto r = server.NextRecordOf(kAccept);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->Header.InvokeId, ctx_.G_InvokeIDs.AnswerNextQCall);
            EXPECT_EQ(Int(r->Bytes, 20), c.Expected);
            EXPECT_TRUE(calls[static_cast<size_t>(c.Expected - 101)]->AnswerRequested);
        } else {
            EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);
        }
        if (c.FirstAttemptsAfter >= 0) EXPECT_EQ(calls[0]->FailedAnswerAttempts, c.FirstAttemptsAfter);
        // The next row numbers its calls from 101 again and expects its own first call at the head
        // of the queue, so nothing may stay behind.
        for (TCallObject* call : calls) {
            ctx_.Queues->RemoveCallFromQueue(call->DeliveryQueueRef, nullptr, call->IPCID);
        }
    }
}

TEST_F(CallControlTest, AnswerNextFailureRetriesOrAllowsTheCallAgain)
{
    TCallObject* call = Queued(7, "Q1");
    commands->CC_AnswerNextCall(false);
    uint32_t slot = ctx_.G_InvokeIDs.AnswerNextQCall;
    ASSERT_NE(slot, 0u);
    // Invalid state with no retry limit: the call may be chosen again, no
    // re-post.
    EXPECT_TRUE(commands->ProcessFailure(slot, 11));
    // Codes 11 and 3 both count as a failed attempt. They differ in what follows: 11 without a
    // retry limit only releases the call, while 3 posts the message that starts the next try.
    EXPECT_EQ(call->FailedAnswerAttempts, 1);
    EXPECT_FALSE(call->AnswerRequested);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextCallID, -1);
    EXPECT_EQ(std::count(window_.calls.begin(), window_.calls.end(), "Post 1028 0 0"), 0);

    // Any other code: the next call is tried.
    commands->CC_AnswerNextCall(false);
    slot = ctx_.G_InvokeIDs.AnswerNextQCall;
    EXPECT_TRUE(commands->ProcessFailure(slot, 3));
    EXPECT_EQ(call->FailedAnswerAttempts, 2);
    // The count runs over the whole test. It was 0 after the first failure, so 1 here means that
    // the second failure posted exactly once.
    EXPECT_EQ(std::count(window_.calls.begin(), window_.calls.end(), "Post 1028 0 0"), 1);

    // A confirmation frees the slot.
    call->AnswerRequested = false;
    commands->CC_AnswerNextCall(false);
    EXPECT_TRUE(commands->ProcessConfirmation(ctx_.G_InvokeIDs.AnswerNextQCall));
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);
}

TEST_F(CallControlTest, AnswerNextThatCannotBeSentRepostsOnlyWhileLoggedOn)
{
    TCallObject* call = Queued(8, "Q1");
    server.DropConnection();
    // The server drops the link at its end, and the agent learns of it only when the loop runs.
    // Without this wait the command could still find itself connected.
    ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    commands->CC_AnswerNextCall(false);
    // A failed send must undo what choosing the call had set, or the call would stay marked as
    // asked for with no answer ever due.
    EXPECT_FALSE(call->AnswerRequested);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextCallID, -1);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerNextQCall, 0u);
    // The link is down: posting again would spin for as long as it is.
    EXPECT_EQ(std::count(window_.calls.begin(), window_.calls.end(), "Post 1028 0 0"), 0);
    // The operator's own answer that cannot be sent is a warning.
    commands->CC_AnswerCall(call);
    EXPECT_EQ(ctx_.G_InvokeIDs.AnswerQCall, 0u);
    // The whole list is compared, so this also shows that the failed answer-next above gave no box
    // of its own.
    EXPECT_EQ(Infos(), (std::vector<std::string>{"Warn : " + ctx_.Texts.strMSG_ANS_CALL_FAILURE_A + " /1"}));
}

TEST_F(CallControlTest, HoldAttachesTheNotesInOrderThenMovesTheCall)
{
    TCallObject* call = Current(20);
    // The spaces around the notes are deliberate: they must reach the server untrimmed.
    call->HeldNotes = "  call back  ";
    commands->CC_HoldCall("3005", "Bob", call);
    // Five attachments and then the move. Each attachment waits for its confirmation before the
    // next is sent, so the order on the wire is fixed and the notes are with the call before it
    // moves.
    auto r = Requests(6);
    ASSERT_EQ(r.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Console_DataAddedBy", "OP1"},       {"Console_CallForExt", "3005"}, {"Console_CallForName", "Bob"},
        {"Console_HeldNotes", "  call back  "}, {"Console_CallReason", "Held"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(r[i].Header.RecordType, kAttach);
        EXPECT_EQ(Int(r[i].Bytes, 60), 20);
        EXPECT_EQ(Label(r[i].Bytes), expected[i].first);
        EXPECT_EQ(Data(r[i].Bytes), expected[i].second);
    }
    EXPECT_EQ(r[5].Header.RecordType, kMove);
    EXPECT_EQ(r[5].Header.InvokeId, ctx_.G_InvokeIDs.MoveCall);
    EXPECT_EQ(Int(r[5].Bytes, 20), 20);
    // The queue where the server reads it, no resource group.
    EXPECT_EQ(GetFixedText(r[5].Bytes, 8, 10), "SQ");
    EXPECT_EQ(GetFixedText(r[5].Bytes, 120, 10), "");
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveCall, call);
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveReason, "Held");
    EXPECT_TRUE(call->MoveRequested);
    EXPECT_FALSE(call->ServiceQCall);
    EXPECT_TRUE(call->HoldRequested);

    // A second hold while this one runs sends nothing.
    commands->CC_HoldCall("", "", call);
    // Requests(6) has already taken everything the first hold sent, so anything found here would
    // come from the second.
    EXPECT_TRUE(server.TakeAll().empty());

    // The server refuses the move: the marks go back, the box tells (with
    // a current call), and the call may be held again.
    const uint32_t move = ctx_.G_InvokeIDs.MoveCall;
    EXPECT_TRUE(commands->ProcessFailure(move, 3));
    EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveCall, nullptr);
    EXPECT_FALSE(call->MoveRequested);
    EXPECT_FALSE(call->HoldRequested);
    // The loop is run before the boxes are read, since the box need not be there yet when
    // ProcessFailure returns.
    Pump();
    ASSERT_FALSE(prompts_.calls.empty());
    // Finding the text at position 0 is a prefix test. Whatever reason follows it is left open.
    EXPECT_EQ(prompts_.calls.back().rfind("Info " + ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_HOLD, 0), 0u);
}

TEST_F(CallControlTest, AConfirmedMoveIsFollowedByTheBlindTransfer)
{
    TCallObject* call = Current(23);
    commands->CC_HoldCall("", "", call);
    ASSERT_NE(ctx_.G_InvokeIDs.MoveCall, 0u);
    server.TakeAll();
    // With this setting on, confirming the move makes the commands send a call-control request.
    // The move's slot is emptied and the transfer waits in a slot of its own.
    ctx_.G_Operator_Registry->ServerBasedCallControl = true;
    EXPECT_TRUE(commands->ProcessConfirmation(ctx_.G_InvokeIDs.MoveCall));
    EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveCall, nullptr);
    EXPECT_TRUE(ctx_.G_InvokeIDs.PendingMoveReason.empty());
    auto transfer = server.NextRecordOf(common::crtCallControl);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->Header.InvokeId, ctx_.G_InvokeIDs.BlindTransfer);
    EXPECT_EQ(Int(transfer->Bytes, 52), 9);
    EXPECT_EQ(Int(transfer->Bytes, 60), 23);
    // The call goes to the operator's own extension, the UserExt given in SetUp, and not to a
    // number passed to the hold.
    EXPECT_EQ(GetFixedText(transfer->Bytes, 8, 41), "2001");
    // An answer for no slot of these commands is left to the others.
    EXPECT_FALSE(commands->ProcessConfirmation(987654));
    EXPECT_FALSE(commands->ProcessFailure(987654, 3));
}

TEST_F(CallControlTest, HoldWithoutServiceQueueOrLinkLeavesTheMarksAsTheyWere)
{
    TCallObject* call = Current(21);
    // Without a service queue there is nowhere to move the call, so the hold ends with a box and a
    // cleared dialing box, and HoldRequested is not left set.
    ctx_.ServiceQueues.reset();
    commands->CC_HoldCall("", "", call);
    EXPECT_FALSE(call->HoldRequested);
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0], "Info " + ctx_.Texts.strMSG_HELD_CALL_FAILURE + " /1");
    EXPECT_NE(std::find(window_.calls.begin(), window_.calls.end(), "ClearDialingBox"), window_.calls.end());
}

TEST_F(CallControlTest, DataWaitEndsOnTimeOutAndOnLinkLoss)
{
    answerData = false;
    ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 50;
    // The server stays silent, so the wait runs its 50 ms. The command still returns true, and the
    // slot is back at 0.
    EXPECT_TRUE(commands->GP_AddDataToCall(30, PACKET_TYPE_SYSTEM, "L", true, "D"));
    EXPECT_EQ(ctx_.G_InvokeIDs.AttachData, 0u);

    // The call is freed while the first attachment waits: the hold stops
    // there and sends no move for a call that is gone.
    ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 60000;
    TCallObject* call = Current(31);
    // The posted step runs only when the loop is pumped, which first happens inside the wait of
    // CC_HoldCall. The call therefore vanishes in the middle of the command, and its pointer must
    // not be used afterwards, here or in the command.
    loop_.Post([this] {
        ctx_.CallMatchingList.RemoveCall(31, true);
        server.DropConnection();
    });
    commands->CC_HoldCall("", "", call);
    EXPECT_EQ(ctx_.G_InvokeIDs.AttachData, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveCall, nullptr);
}

TEST_F(CallControlTest, ParkNotesTheCallThenAsksForAParkDevice)
{
    TCallObject* call = Current(50);
    // Parking not allowed: nothing at all.
    ctx_.G_Operator_Registry->AllowCallParking = false;
    commands->CC_ParkCall("3005", "Bob", call, false, false);
    EXPECT_FALSE(call->HoldRequested);
    EXPECT_TRUE(server.TakeAll().empty());

    ctx_.G_Operator_Registry->AllowCallParking = true;
    commands->CC_ParkCall("3005", "Bob", call, false, false);
    // One deletion, five attachments and the park request. The old completed mark is deleted
    // first; the labels are then compared from index 1.
    auto r = Requests(7);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0].Header.RecordType, kDeleteData);
    EXPECT_EQ(Label(r[0].Bytes), "Console_ServiceQCallCompleted");
    const std::vector<std::string> labels = {"Console_DataAddedBy", "Console_CallForExt", "Console_CallForName",
                                             "PARKED_BY", "Console_CallReason"};
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(Label(r[i + 1].Bytes), labels[i]);
    EXPECT_EQ(Data(r[5].Bytes), "Parked");
    EXPECT_EQ(r[6].Header.RecordType, kPark);
    EXPECT_EQ(r[6].Header.InvokeId, ctx_.G_InvokeIDs.ParkCall);
    EXPECT_EQ(Int(r[6].Bytes, 20), 50);
    EXPECT_EQ(GetFixedText(r[6].Bytes, 8, 10), "SQ");
    EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveReason, "Parked");
    EXPECT_TRUE(call->MoveRequested);

    // No park device left: the box says so (a current call is there).
    EXPECT_TRUE(commands->ProcessFailure(ctx_.G_InvokeIDs.ParkCall, 59));
    // After the refusal both marks are cleared, so the same call can be parked or held again.
    EXPECT_EQ(ctx_.G_InvokeIDs.ParkCall, 0u);
    EXPECT_FALSE(call->MoveRequested);
    EXPECT_FALSE(call->HoldRequested);
    Pump();
    ASSERT_FALSE(prompts_.calls.empty());
    EXPECT_EQ(prompts_.calls.back(), "Info " + ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_PARK +
                                         ctx_.Texts.strDUE_TO_REASON + ctx_.Texts.strNO_PARK_DEVICES_AVAILABLE + " /1");

    // Without a service queue the park is refused with its box.
    ctx_.ServiceQueues.reset();
    commands->CC_ParkCall("", "", call, false, false);
    EXPECT_FALSE(call->HoldRequested);
    EXPECT_EQ(prompts_.calls.back(), "Info " + ctx_.Texts.strMSG_PARK_CALL_FAILURE + " /1");
}

TEST_F(CallControlTest, RetrieveTakesTheCallBackOrCompletesACampOn)
{
    // A current call: nothing is sent.
    window_.currentCalls = 1;
    // The call pointer may be null here because the command gives up on the current call before it
    // needs it.
    commands->CC_RetrieveServiceQueueCall(40, nullptr, "Reclaim");
    EXPECT_EQ(ctx_.G_InvokeIDs.RetrieveSQCall, 0u);
    window_.currentCalls = 0;

    TCallObject held(ctx_.CallSequence);
    held.IPCID = 40;
    // Set as a completed hold would leave it. Retrieving must clear it.
    held.MoveRequested = true;
    commands->CC_RetrieveServiceQueueCall(40, &held, "Reclaim");
    EXPECT_FALSE(held.MoveRequested);
    // The status is attached with the queued form of the request, which names the service queue at
    // offset 8, and it goes out before the accept that takes the call from that queue.
    auto r = Requests(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Header.RecordType, kQueuedAttach);
    EXPECT_EQ(Label(r[0].Bytes), "Revert Status");
    EXPECT_EQ(Data(r[0].Bytes), "Reclaim");
    EXPECT_EQ(GetFixedText(r[0].Bytes, 8, 10), "SQ");
    EXPECT_EQ(r[1].Header.RecordType, kAccept);
    EXPECT_EQ(r[1].Header.InvokeId, ctx_.G_InvokeIDs.RetrieveSQCall);
    EXPECT_EQ(GetFixedText(r[1].Bytes, 8, 10), "SQ");
    EXPECT_EQ(Int(r[1].Bytes, 20), 40);
    // Outstanding: a second retrieve sends nothing; the failure with the
    // invalid-state code frees it without a box.
    commands->CC_RetrieveServiceQueueCall(40, &held, "Reclaim");
    EXPECT_TRUE(commands->ProcessFailure(ctx_.G_InvokeIDs.RetrieveSQCall, 11));
    EXPECT_EQ(ctx_.G_InvokeIDs.RetrieveSQCall, 0u);
    Pump();
    EXPECT_TRUE(prompts_.calls.empty());

    TCallObject campon(ctx_.CallSequence);
    campon.IPCID = 41;
    campon.ServiceQReason = "Campon";
    campon.UserDisplayCampon = true;
    // The reason "Campon" together with UserDisplayCampon changes the path: a completion request
    // goes out in place of an accept. The call's id is kept beside the slot until the
    // confirmation, which sets it back to -1 and the slot to 0.
    commands->CC_RetrieveServiceQueueCall(41, &campon, "");
    EXPECT_TRUE(campon.AutoRetrieve);
    EXPECT_EQ(ctx_.G_InvokeIDs.CallCompletionID, 41);
    auto c = server.NextRecordOf(kCompletion);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Header.InvokeId, ctx_.G_InvokeIDs.CallCompletion);
    EXPECT_EQ(Int(c->Bytes, 20), 41);
    EXPECT_TRUE(commands->ProcessConfirmation(ctx_.G_InvokeIDs.CallCompletion));
    EXPECT_EQ(ctx_.G_InvokeIDs.CallCompletion, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.CallCompletionID, -1);
}

}  // namespace
}  // namespace console
