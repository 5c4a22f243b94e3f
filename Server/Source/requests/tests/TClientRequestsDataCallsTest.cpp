// Data calls and gateway transactions over loopback: a transaction through
// its phases, a repeated "DTAP_END", no placing rule, the gateway's answer,
// the completed transactions a gateway gets at its logon (across a store
// restart), and request 515 in a slot of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/requests/tests/RequestsFixture.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {
namespace {

using testsupport::TRequestsFixture;

const std::string Id40 = "TX00000000000000000000000000000000000001";  // 40 characters

// Encodes record 513 through AppendCallMake, and any other type, here 515, through
// AppendCallMakeEx. Both take the same request struct, so a test switches between the two ways of
// calling with one argument. The device and queue default to empty because the 513 calls of these
// tests name neither.
std::string CallMake(int32_t invokeId, const std::string& pd, uint16_t type = 513, const std::string& device = {},
                     const std::string& queue = {})
{
    common::TMakeCallRequest request;
    request.Header = {type, common::rscRequest, static_cast<uint32_t>(invokeId)};
    request.URID = "U1";
    request.DT = 3;
    // The hex escape ends at the closing quote, so this is four characters, the last one the byte
    // 1 and not a printable digit.
    request.RT = "TAG\x01";
    request.PD = pd;
    request.Device = device;
    request.Queue = queue;
    std::string out;
    if (type == 513)
        common::AppendCallMake(out, request);
    else
        common::AppendCallMakeEx(out, request);
    return out;
}

// Encodes record 514. The tests use phase 1 to start, 4 to add a labelled piece of data and 2 to
// end; label and data stay empty for start and end, which carry none.
std::string DataAdd(int32_t invokeId, uint16_t phase, const std::string& label = {}, const std::string& data = {})
{
    common::TAddCallDataRequest request;
    request.Header = {514, common::rscRequest, static_cast<uint32_t>(invokeId)};
    request.Phase = phase;
    request.DL = label;
    request.DD = data;
    std::string out;
    common::AppendCallDataAdd(out, request);
    return out;
}

// The outcome records (523) among the messages.
std::vector<common::TWebCallOutcome> Outcomes(const std::optional<std::deque<std::string>>& messages)
{
    // A null result gives an empty list, and a message that does not decode as an outcome is
    // skipped. A whole drain, with its confirmations, can therefore be passed in without sorting
    // it first.
    std::vector<common::TWebCallOutcome> out;
    if (!messages) return out;
    for (const std::string& message : *messages) {
        common::TWebCallOutcome outcome;
        if (common::DecodeWebCallOutcome(message, outcome)) out.push_back(outcome);
    }
    return out;
}

// Logs on one agent without a device as the gateway and hands the request code this fixture's own
// Store. Tests can then compare three views of one call: the answers on the socket, the state on
// the connection and the entries in the store.
class DataCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        F.Requests.GatewayStore = &Store;
        Gateway = F.LogOn(Client, F.Agent("AGT000001"), nullptr, 5);
        ASSERT_NE(Gateway, nullptr);
    }

    // The codes of the answers (1 confirmation, else the failure code + 100).
    std::vector<int> Send(const std::string& record)
    {
        // An answer that is neither a confirmation nor a failure adds nothing, so an empty vector
        // means that neither arrived. The offset of 100 keeps a failure whose code is 1 apart from
        // a confirmation: it becomes 101.
        std::vector<int> codes;
        for (const auto& answer : F.Exchange(Client, record))
            if (answer.Header.RecordType == common::crtConfirmation)
                codes.push_back(1);
            else if (answer.Header.RecordType == common::crtFailure)
                codes.push_back(100 + answer.Code);
        return codes;
    }

    TRequestsFixture F;
    TGatewayTransactionObject Store;
    testing::TTestClient Client;
    TICDClientConn* Gateway = nullptr;
};

// Runs one transaction from refusal to completion, sends it a second time, then acknowledges it.
// The parts build on the state left by the part before, so they cannot be reordered.
TEST_F(DataCalls, TransactionPhasesAndRefusals)
{
    // Send adds 100 to a failure code, so the expected value needs the same offset.
    const int invalidState = 100 + common::ICDEC_INVALIDSTATE;
    struct TStep {
        const char* Name;
        std::string Record;
        std::vector<int> Codes;
        uint8_t State;
    };
    // State is the DataCallState after the step: 0 without a call, 1 once a call is made, 2 once
    // it is started. Rows depend on their predecessors. Data in state 1 is refused and takes the
    // state back to 0, which is why the end in the next row is refused too, while the unknown
    // phase 9 is refused but leaves state 1.
    const std::vector<TStep> steps = {
        {"data before any call", DataAdd(1, 4, "L", "D"), {invalidState}, 0},
        {"make call", CallMake(2, Id40), {1}, 1},
        {"data before start drops the call", DataAdd(3, 4, "L", "D"), {invalidState}, 0},
        {"end after the drop", DataAdd(4, 2), {invalidState}, 0},
        {"make call again", CallMake(5, Id40), {1}, 1},
        {"unknown phase keeps the call", DataAdd(6, 9), {100 + common::ICDEC_INVALIDTYPE}, 1},
        {"start", DataAdd(7, 1), {1}, 2},
        {"data", DataAdd(8, 4, "LBL", "first"), {1}, 2},
        {"data of the same label", DataAdd(9, 4, "LBL", "second"), {1}, 2},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        EXPECT_EQ(Send(step.Record), step.Codes);
        EXPECT_EQ(Gateway->DataCallState, step.State);
    }
    // The connection must be the only owner of the open call; a higher count would mean that a
    // handler had kept a reference after answering.
    EXPECT_EQ(Gateway->PendingCall.use_count(), 1);

    // No data filter places the call: confirmed, then outcome 2 at once.
    ASSERT_TRUE(Client.Send(DataAdd(10, 2)));
    const auto messages = Client.Drain();
    const auto answers = testsupport::Answers(messages);
    ASSERT_GE(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    auto outcomes = Outcomes(messages);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].TransactionId, Id40);
    EXPECT_EQ(outcomes[0].Outcome, 2);
    // Ending the call clears both the state and the pointer, so the connection can take a new
    // call.
    EXPECT_EQ(Gateway->DataCallState, 0);
    EXPECT_EQ(Gateway->PendingCall, nullptr);
    EXPECT_TRUE(F.Posted().empty());  // no call went to the router

    // The same transaction again: its outcome is repeated, no call is made,
    // the new call stays with the connection.
    EXPECT_EQ(Send(CallMake(11, Id40)), std::vector<int>{1});
    EXPECT_EQ(Send(DataAdd(12, 1)), std::vector<int>{1});
    ASSERT_TRUE(Client.Send(DataAdd(13, 2)));
    outcomes = Outcomes(Client.Drain());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Outcome, 2);
    // Unlike the first end, which led to state 0, a repeated end leaves the started call in place:
    // state 2 was reached with the start just above.
    EXPECT_EQ(Gateway->DataCallState, 2);
    EXPECT_TRUE(F.Posted().empty());
    // Two sendings under one transaction id leave a single entry, because the second finds the
    // finished transaction instead of adding another.
    ASSERT_EQ(Store.Transactions.Count(), 1u);
    EXPECT_EQ(Store.Invokes.Count(), 1u);  // only the latest sending awaits its answer

    // An answer to an unknown sending changes nothing; the awaited one ends
    // the transaction.
    common::TWebCallOutcomeAnswer answer;
    // The gateway's acknowledgement is matched by invoke id, and 999999 belongs to no outcome that
    // was sent.
    answer.Header = {523, common::rscReply, 999999};
    std::string record;
    common::AppendWebCallOutcomeAnswer(record, answer);
    EXPECT_TRUE(Send(record).empty());
    EXPECT_EQ(Store.Transactions.Count(), 1u);
    // The encoder appends to the string, so without this the second answer would go out behind the
    // bytes of the first.
    record.clear();
    // The id comes from the repeated outcome, the latest sending. The id of the first sending is
    // no longer awaited.
    answer.Header.InvokeId = outcomes[0].Header.InvokeId;
    common::AppendWebCallOutcomeAnswer(record, answer);
    EXPECT_TRUE(Send(record).empty());
    EXPECT_EQ(Store.Transactions.Count(), 0u);
    EXPECT_EQ(Store.Invokes.Count(), 0u);
}

// Offers four transactions, of which one qualifies: its id has the full length, it is completed
// and it awaits no answer. The other three miss one of these conditions each.
TEST_F(DataCalls, GatewayLogonCollectsFinishedTransactionsAcrossARestart)
{
    // An invoke id of 0 marks an item that awaits no answer; any other value stands for an outcome
    // already sent.
    const auto item = [](const std::string& id, int32_t status, int32_t invoke) {
        auto t = std::make_unique<TGatewayTransactionItem>();
        t->TransactionId = id;
        t->Status = status;
        t->Outcome = 2;
        t->InvokeId = invoke;
        return t;
    };
    const std::string folder = ::testing::TempDir() + "gwytrans_restart/";
    std::filesystem::create_directories(folder);
    {
        // The inner scope destroys this store before the load, so the transaction can reach the
        // second store only through the file.
        TGatewayTransactionObject before;
        before.Transactions.Add(item(Id40, gtsCompleted, 0));
        before.SaveToFile(folder);
    }
    Store.LoadFromFile(folder);
    Store.Transactions.Add(item("SHORT", gtsCompleted, 0));                                       // not 40 characters
    Store.Transactions.Add(item("TX00000000000000000000000000000000000002", gtsOpen, 0));        // still open
    Store.Transactions.Add(item("TX00000000000000000000000000000000000003", gtsCompleted, 77));  // awaiting
    // Called directly because the gateway logged on in SetUp, when the store was still empty.
    F.Requests.SendPendingGatewayTransactions(Gateway);
    const auto outcomes = Outcomes(Client.Drain());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].TransactionId, Id40);
    EXPECT_EQ(outcomes[0].Outcome, 2);
    // The outcome just sent is now awaited. The item given invoke 77 by hand was put into
    // Transactions only and does not count here.
    EXPECT_EQ(Store.Invokes.Count(), 1u);
    std::filesystem::remove_all(folder);
}

// Keeps a 513 call open on the gateway while 515 requests are refused and then accepted, to show
// that the two kinds do not share a slot.
TEST_F(DataCalls, OneStepCallKeepsItsOwnSlot)
{
    testing::TTestClient agentClient;
    TDeviceQueueItem* device = F.Routing.Device("2001");
    // Agent 2 holds device 2001, whereas the gateway's agent has no device; the permission refusal
    // below rests on this.
    TICDClientConn* agent = F.LogOn(agentClient, F.Agent("AGT000002"), device);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(Send(CallMake(1, Id40)), std::vector<int>{1});
    // Holding a shared copy keeps the object alive, so the comparison further down cannot be met
    // by a new call placed at the same address.
    const std::shared_ptr<void> open = Gateway->PendingCall;

    // Refusals: no device, unknown queue, another agent's device.
    EXPECT_EQ(Send(CallMake(2, "P", 515)), std::vector<int>{100 + common::ICDEC_INVALIDDEVICENUMBER});
    EXPECT_EQ(Send(CallMake(3, "P", 515, "2001", "QUE000099")),
              std::vector<int>{100 + common::ICDEC_INVALIDQUEUEREFERENCE});
    EXPECT_EQ(Send(CallMake(4, "P", 515, "2001")), std::vector<int>{100 + common::ICDEC_NOPERMISSION});
    EXPECT_TRUE(F.Posted().empty());

    // The agent itself: posted with one use; the open data call keeps its item.
    ASSERT_TRUE(agentClient.Send(CallMake(5, "P", 515)));
    // Nothing is answered yet: the request has gone to the router, and the client hears back only
    // after AnswerRequest.
    EXPECT_TRUE(testsupport::Answers(agentClient.Drain()).empty());
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teCallStatusAssign);
    EXPECT_EQ(posted[0]->Device, device);
    auto* request = posted[0]->Data.Get<TSystemCallRequestEvent>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestKind, 4);
    // The one-step call sits in PendingCallEx of the agent's connection, and the gateway's
    // PendingCall and state 1 are as they were before the refusals.
    EXPECT_NE(agent->PendingCallEx, nullptr);
    EXPECT_EQ(Gateway->PendingCall, open);
    EXPECT_EQ(Gateway->DataCallState, 1);
    // The posted request counts as one use of the connection until the router's answer gives it
    // back, which the final check for 0 confirms.
    EXPECT_EQ(agent->UseCount(), 1u);
    F.Routing.Env->AnswerRequest(*request, 0);
    ASSERT_EQ(testsupport::Answers(agentClient.Drain()).size(), 1u);
    EXPECT_EQ(agent->UseCount(), 0u);
}

}  // namespace
}  // namespace server
