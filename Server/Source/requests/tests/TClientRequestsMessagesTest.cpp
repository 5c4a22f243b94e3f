// User messages over loopback: refusals, recipients per queue class, the
// sender left out, the parent of a connection without its own, and tappers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/Source/requests/tests/RequestsFixture.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/TICDUsrTxtMsg.h"

namespace server {
namespace {

using testsupport::TRequestsFixture;

// Builds a user message as a fixed head followed by the encoded text. The tests use recipient type
// 1 for everyone, 2 for a queue and 3 for one agent; type 1 needs no reference and gets an empty
// one. The sender is a field of its own, so a client can name an agent other than its own.
std::string Message(int32_t invokeId, const std::string& sender, uint16_t recipientType, const std::string& recipient)
{
    common::TUserMessageRequestHead head;
    head.Header = {common::crtUserMessage, common::rscRequest, static_cast<uint32_t>(invokeId)};
    head.RecipientType = recipientType;
    head.RecipientReference = recipient;
    head.SenderReference = sender;
    head.MessageType = 4;
    std::string out;
    common::AppendUserMessageRequestHead(out, head);
    common::TICDUsrTxtMsg message;
    message.Text = "hello";
    std::vector<uint8_t> image;
    common::WriteComponentImage(message, image);
    // Appending by iterators copies the whole image, including zero bytes, at which a C string
    // copy would stop.
    out.append(image.begin(), image.end());
    return out;
}

// A router queue of a kind that holds no agents.
class THoldingQueue : public TBaseQueue {
public:
    // Passes qtHolding to the base class, so the message code meets a valid router queue whose
    // kind offers it nobody to send to.
    THoldingQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtHolding) {}
    const char* ClassName() const override { return "THoldingQueue"; }
};

// How many user message records (26) the client received.
size_t Delivered(testing::TTestClient& client)
{
    // Counting drains the client, so a result covers only what arrived since the last drain, and a
    // second call straight after the first gives 0. Confirmations and failures are read and
    // dropped.
    size_t count = 0;
    for (const auto& answer : testsupport::Answers(client.Drain()))
        if (answer.Header.RecordType == common::crtUserMessage) ++count;
    return count;
}

// Three logged-on agents, numbered so that one index fits everything: index 2 is device 2002,
// AGT000002, Clients[2] and Connections[2]. Slot 0 of the arrays stays unused, hence their size of
// 4.
class UserMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 1; i <= 3; ++i) {
            Devices[i] = F.Routing.Device("200" + std::to_string(i));
            Connections[i] = F.LogOn(Clients[i], F.Agent("AGT00000" + std::to_string(i)), Devices[i]);
            ASSERT_NE(Connections[i], nullptr);
        }
        F.Agent("AGT000004");  // readable, never logged on
    }

    TRequestsFixture F;
    testing::TTestClient Clients[4];
    TDeviceQueueItem* Devices[4] = {};
    TICDClientConn* Connections[4] = {};
};

// Client 1 sends ten messages that must be refused, with a code that depends on the first thing
// found wrong: the sender, the recipient type or the recipient.
TEST_F(UserMessages, Refusals)
{
    // The maker has to be registered before GetQueue asks for a qtHolding queue below, since the
    // list builds the queue through it.
    F.Routing.Env->QueueList().SetQueueMaker(qtHolding, [](TQueueList& list, std::string_view reference) {
        return std::unique_ptr<TBaseQueue>(new THoldingQueue(&list, reference));
    });
    TICDClientConn* own = Connections[1];
    // Monitoring the queue gets it past the lookup on the requester's connection, so its row is
    // refused for the kind of the queue and not for an unknown reference.
    F.Monitor(own, "QUE000005", F.Routing.Env->QueueList().GetQueue("QUE000005", qtHolding));
    F.Monitor(own, "QUE000006", nullptr);  // configured, not in the router
    struct TCase {
        const char* Name;
        std::string Sender;
        uint16_t Type;
        std::string Recipient;
        uint16_t Code;
    };
    // QUE000099 is not monitored and QUE000006 is monitored without a router queue; both give the
    // same code. A message to oneself has a valid recipient, but the sender is left out, so nobody
    // remains and the code is ICDEC_NORECIPIENT.
    const std::vector<TCase> cases = {
        {"unknown sender", "AGT000099", 1, "", common::ICDEC_INVALIDREFERENCE},
        {"sender not logged on", "AGT000004", 1, "", common::ICDEC_INVALIDREFERENCE},
        {"sender the requester may not act for", "AGT000002", 1, "", common::ICDEC_NOPERMISSION},
        {"unknown recipient type", "AGT000001", 9, "", common::ICDEC_INVALIDTYPE},
        {"unknown agent", "AGT000001", 3, "AGT000099", common::ICDEC_INVALIDAGENTREFERENCE},
        {"agent not logged on", "AGT000001", 3, "AGT000004", common::ICDEC_INVALIDAGENTREFERENCE},
        {"to oneself", "AGT000001", 3, "AGT000001", common::ICDEC_NORECIPIENT},
        {"unknown queue", "AGT000001", 2, "QUE000099", common::ICDEC_INVALIDQUEUEREFERENCE},
        {"queue not in the router", "AGT000001", 2, "QUE000006", common::ICDEC_INVALIDQUEUEREFERENCE},
        {"queue of a kind without agents", "AGT000001", 2, "QUE000005", common::ICDEC_INVALIDTYPE},
    };
    int32_t invoke = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The id is raised before use, so the ten rows go out as invokes 11 to 20.
        const auto answers = F.Exchange(Clients[1], Message(++invoke, c.Sender, c.Type, c.Recipient));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Header.RecordType, common::crtFailure);
        EXPECT_EQ(answers[0].Code, c.Code);
        // A refused message must not have reached the other two agents before the refusal was
        // decided.
        EXPECT_EQ(Delivered(Clients[2]) + Delivered(Clients[3]), 0u);
    }
}

// Follows one message to everyone along the direct, partner and tapping routes, then repeats it
// when the sender is the only agent left.
TEST_F(UserMessages, SystemMessageReachesEveryoneButTheSender)
{
    // Agent 3's connection has lost its socket; its linked parent (agent 2's)
    // gets its copy. A tapper of agent 3 gets one too.
    testing::TTestClient tapperClient;
    // The tapper has neither agent nor device. The single copy it is expected to get is the one
    // owed to agent 3's tapping list.
    TICDClientConn* tapper = F.LogOn(tapperClient, nullptr, nullptr, 1);
    ASSERT_NE(tapper, nullptr);
    Connections[3]->Agent->TappingConnections.AddPointer(tapper);
    // Only the flag is cleared; the test client's socket stays open. The partner link set next is
    // what gives agent 3's copy somewhere to go.
    Connections[3]->Connected = false;
    Connections[3]->PartnerConnection = Connections[2];
    auto answers = F.Exchange(Clients[1], Message(21, "AGT000001", 1, ""));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(Delivered(Clients[2]), 2u);  // its own and agent 3's
    EXPECT_EQ(Delivered(tapperClient), 1u);
    // Recipients are kept only while the message is sent, under no list lock.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Connections[i]->UseCount(), 0u);
    // Taken off before the second message, and before the local tapper client goes out of scope
    // while the agent's list lives on in the fixture.
    Connections[3]->Agent->TappingConnections.RemovePointer(tapper);

    // Only the sender logged on: nobody to send to.
    for (int i = 2; i <= 3; ++i) testsupport::TServerFixture::SetState(Connections[i], clfLoggedOut);
    answers = F.Exchange(Clients[1], Message(22, "AGT000001", 1, ""));
    // The tapper's session was not logged out, yet the message finds no recipient: a session
    // without an agent is not one by itself.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, common::ICDEC_NORECIPIENT);
}

// Covers four queue classes that keep their members in different places: Agents for an ICD queue,
// Operators for console and service queues, and a single ApplicationConnection for an application
// queue. The requester has to monitor a queue before it can address it.
TEST_F(UserMessages, QueueMessageReachesTheQueueClassMembers)
{
    // An ICD queue with agents 1 (the sender) and 3; a console queue whose
    // only member is the sender.
    TICDQueue* icd = F.Routing.Queue("QUE000001");
    // AddAgent returns the node for the number, and its Device is set by hand so that the member
    // leads to a logged-on session.
    for (int i : {1, 3}) icd->Agents.AddAgent(Devices[i]->Number())->Device = Devices[i];
    F.Monitor(Connections[1], "QUE000001", icd);
    // The cast is unchecked and relies on qtConsole yielding a TConsoleQueue; the assertion below
    // rules out only a null result.
    auto* console = static_cast<TConsoleQueue*>(F.Routing.Env->QueueList().GetQueue("QUE000002", qtConsole));
    ASSERT_NE(console, nullptr);
    console->Operators.AddAgent(Devices[1]->Number())->Device = Devices[1];
    F.Monitor(Connections[1], "QUE000002", console);

    auto answers = F.Exchange(Clients[1], Message(31, "AGT000001", 2, "QUE000001"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(Delivered(Clients[3]), 1u);
    // Agent 2 is logged on but not a member, so this tells a queue message from a message to
    // everyone.
    EXPECT_EQ(Delivered(Clients[2]), 0u);

    answers = F.Exchange(Clients[1], Message(32, "AGT000001", 2, "QUE000002"));
    ASSERT_EQ(answers.size(), 1u);
    // The queue is valid and has a member, but leaving out the sender empties the list, so this is
    // a refusal and not a confirmation with no deliveries.
    EXPECT_EQ(answers[0].Code, common::ICDEC_NORECIPIENT);

    // A service queue: the sessions of its device list.
    auto* service = static_cast<TServiceQueue*>(F.Routing.Env->QueueList().GetQueue("QUE000004", qtService));
    ASSERT_NE(service, nullptr);
    // Only agent 3 is added and the sender is not a member, so the one delivery comes from the
    // queue's own list.
    service->Operators.AddAgent(Devices[3]->Number())->Device = Devices[3];
    F.Monitor(Connections[1], "QUE000004", service);
    answers = F.Exchange(Clients[1], Message(36, "AGT000001", 2, "QUE000004"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(Delivered(Clients[3]), 1u);
    EXPECT_EQ(Delivered(Clients[2]), 0u);

    // An application queue: its application's session.
    auto* application =
        static_cast<TApplicationQueue*>(F.Routing.Env->QueueList().GetQueue("QUE000003", qtApplication));
    ASSERT_NE(application, nullptr);
    F.Monitor(Connections[1], "QUE000003", application);
    // The application queue names a session directly, with no agent list in between. Pointing it
    // at connection 2 and later at the sender's own changes the result from one delivery to
    // ICDEC_NORECIPIENT.
    application->ApplicationConnection = Connections[2];
    answers = F.Exchange(Clients[1], Message(34, "AGT000001", 2, "QUE000003"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(Delivered(Clients[2]), 1u);
    EXPECT_EQ(Delivered(Clients[3]), 0u);
    application->ApplicationConnection = Connections[1];  // the sender's own
    answers = F.Exchange(Clients[1], Message(35, "AGT000001", 2, "QUE000003"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, common::ICDEC_NORECIPIENT);
    // Cleared so that the queue no longer points to a session when the fixture is torn down.
    application->ApplicationConnection = nullptr;

    // One agent, sent by the partner application for agent 1.
    testing::TTestClient appClient;
    TICDClientConn* app = F.LogOn(appClient, nullptr, nullptr, 3);
    ASSERT_NE(app, nullptr);
    // This session has no agent of its own. Its partner link to agent 1 is what lets it name
    // AGT000001 as sender, where agent 1 was refused for naming AGT000002.
    app->PartnerConnection = Connections[1];
    answers = F.Exchange(appClient, Message(33, "AGT000001", 3, "AGT000003"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(Delivered(Clients[3]), 1u);
}

}  // namespace
}  // namespace server
