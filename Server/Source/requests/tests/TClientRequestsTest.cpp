// The client requests over loopback: refusals per family (one table each,
// nothing posted), the fields of the posted requests, the use a posted
// request counts until the router's answer, and the acting-for-others rule.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/requests/tests/RequestsFixture.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TResourcePool.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {
namespace {

using testsupport::CallControl;
using testsupport::CallRequest;
using testsupport::TCallControlFields;
using testsupport::TCallRequestFields;
using testsupport::TRequestsFixture;

// Three consoles: agent 1 (the requester) at 2001, agent 2 at 2002 (not
// readable by the requester's group), agent 3 at 2003 (readable); agent 4 is
// readable but not logged on. Devices: 2009 known but not monitored and
// without a session, 9001 a monitored trunk, 7001 a park device. Router
// queue QUE000001 (ICD) is monitored by agents 1 and 3.
class ClientRequests : public ::testing::Test {
public:
    // Devices and agents are created before the logons that tie them together, and the queue
    // before the two sessions monitor it. Tests change this state freely, because gtest builds a
    // new fixture object for each test.
    void SetUp() override
    {
        A1 = F.Agent("AGT000001");
        A2 = F.Agent("AGT000002");
        A3 = F.Agent("AGT000003");
        A4 = F.Agent("AGT000004");
        D1 = F.Routing.Device("2001");
        D2 = F.Routing.Device("2002");
        D3 = F.Routing.Device("2003");
        Unmonitored = F.Routing.Device("2009");
        Trunk = F.Routing.Device("9001");
        Trunk->DeviceClass = dcTrunk;
        // The trunk is monitored so that a refused pickup from it can be put down to its class. An
        // unmonitored device is refused with a different code, as 2009 shows.
        Trunk->MonitorInd = true;
        TDeviceQueueItem* park = F.Routing.Device("7001");
        // Membership in this pool is what makes 7001 acceptable as a park target; 2001 is not
        // added and is refused as one.
        F.Routing.Env->ResourcePool().Pool(TResourcePool::Park).AddDevice(park);
        C1 = F.LogOn(Client1, A1, D1);
        C2 = F.LogOn(Client2, A2, D2);
        C3 = F.LogOn(Client3, A3, D3);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use the
        // three connections without checking them again.
        ASSERT_TRUE(C1 && C2 && C3);
        Queue = F.Routing.Queue("QUE000001");
        F.Monitor(C1, "QUE000001", Queue);
        F.Monitor(C3, "QUE000001", Queue);
        auto group = std::make_unique<TResourceGroup>();
        group->Resource_Group_Unique = "RES000001";
        // The group exists in the configuration but is not yet an item of the requester's
        // community. A move that relies on the default group is therefore refused until a test
        // adds that item.
        F.Config().ResourceGroupList->AddOrReplaceObject("RES000001", std::move(group));
    }

    // One failure with the code, nothing else, nothing posted, no use left.
    void ExpectRefused(testing::TTestClient& client, TICDClientConn* connection, const std::string& record,
                       uint16_t code)
    {
        const auto answers = F.Exchange(client, record);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Header.RecordType, common::crtFailure);
        EXPECT_EQ(answers[0].Code, code);
        // The expected invoke id is read back from offset 4 of the record that was sent, so
        // callers need not pass it separately.
        EXPECT_EQ(answers[0].Header.InvokeId, common::GetUInt32(record, 4));
        EXPECT_TRUE(F.Posted().empty());
        // A refused request must not leave the connection counted as in use, since no router
        // answer will follow to release it.
        EXPECT_EQ(connection->UseCount(), 0u);
    }

    // Members are destroyed in reverse order, so the fixture declared first outlives the three
    // clients. The raw pointers below own nothing and are valid as long as the fixture keeps its
    // objects.
    TRequestsFixture F;
    testing::TTestClient Client1, Client2, Client3;
    TICDAgentDetails *A1 = nullptr, *A2 = nullptr, *A3 = nullptr, *A4 = nullptr;
    TDeviceQueueItem *D1 = nullptr, *D2 = nullptr, *D3 = nullptr, *Unmonitored = nullptr, *Trunk = nullptr;
    TICDClientConn *C1 = nullptr, *C2 = nullptr, *C3 = nullptr;
    TBaseQueue* Queue = nullptr;
};

// ---- agent state

TEST_F(ClientRequests, AgentStateRefusals)
{
    struct TCase {
        const char* Name;
        uint16_t Type;
        std::string Field;
        // Runs after the common reset in the loop, so a case states just what differs from it. It
        // may be null when the reset state is already the one wanted.
        std::function<void(ClientRequests&)> Setup;
        uint16_t Code;
    };
    // Makes a setup step from a pointer to member, which is resolved against the test object when
    // the case runs. For example, D2 with AG_WORK_NOT_READY puts agent 2's device into wrap-up.
    const auto status = [](TDeviceQueueItem* ClientRequests::*device, int32_t value) {
        return [device, value](ClientRequests& t) { (t.*device)->AgentICDStatus = value; };
    };
    // Where permission is the point, the target is otherwise valid: agent 2 is put into wrap-up
    // before the work ready request, so the state cannot be the reason for the refusal.
    const std::vector<TCase> cases = {
        {"ready while ready", 12, "", status(&ClientRequests::D1, AG_READY), common::ICDEC_ALREADY},
        {"ready in wrap-up", 12, "", status(&ClientRequests::D1, AG_WORK_NOT_READY), common::ICDEC_INVALIDSTATE},
        {"ready without device", 12, "", [](ClientRequests& t) { t.C1->DeviceItem = nullptr; }, common::ICDEC_UNKNOWN},
        {"not ready without reason", 13, "", status(&ClientRequests::D1, AG_READY), common::ICDEC_INVALIDPARAM},
        {"not ready, unknown reason", 13, "RSN999999", status(&ClientRequests::D1, AG_READY),
         common::ICDEC_INVALIDPARAM},
        {"not ready while not ready", 13, "RSN000001", status(&ClientRequests::D1, AG_NOT_READY),
         common::ICDEC_ALREADY},
        {"work ready, unknown agent", 15, "AGT000099", nullptr, common::ICDEC_INVALIDREFERENCE},
        {"work ready, agent outside the community", 15, "AGT000002", status(&ClientRequests::D2, AG_WORK_NOT_READY),
         common::ICDEC_NOPERMISSION},
        {"work ready, agent not logged on", 15, "AGT000004", nullptr, common::ICDEC_INVALIDREFERENCE},
        {"work ready, agent logged on as supervisor", 15, "AGT000003",
         [](ClientRequests& t) { testsupport::TServerFixture::SetState(t.C3, clfLoggedIn, 0, 1); },
         common::ICDEC_INVALIDREFERENCE},
        {"work ready, not in wrap-up", 15, "AGT000003", status(&ClientRequests::D3, AG_READY),
         common::ICDEC_INVALIDSTATE},
        {"complete call, no agent", 16, "", nullptr, common::ICDEC_INVALIDREFERENCE},
        {"complete call, not a remote agent", 16, "AGT000003", nullptr, common::ICDEC_INVALIDSTATE},
        {"complete call, agent outside the community", 16, "AGT000002",
         [](ClientRequests& t) {
             // With both fields set, agent 2 counts as a remote agent whose call can be completed,
             // which leaves the community as the reason to refuse. Agent 3 lacks them and gets the
             // invalid state code in the case before.
             t.D2->RemoteSupport = true;
             t.D2->PendingEventType = teRemoteExpiry;
         },
         common::ICDEC_NOPERMISSION},
    };
    // This reason must exist for the case "not ready while not ready" to get past the reason check
    // and reach the state check. RSN999999 stays unknown.
    F.AddReason("RSN000001");
    int32_t invoke = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The reset undoes what earlier cases changed: the requester's status, its device pointer,
        // which one case sets to null, and agent 3's logon, which another turns into a
        // supervisor's.
        D1->AgentICDStatus = AG_NOT_READY;
        C1->DeviceItem = D1;
        testsupport::TServerFixture::SetState(C3, clfLoggedIn, 0, 0);
        if (c.Setup) c.Setup(*this);
        // A new invoke id for each case means that an answer left over from an earlier one would
        // fail the comparison in ExpectRefused.
        ExpectRefused(Client1, C1, testsupport::AgentStateRequest(c.Type, ++invoke, c.Field), c.Code);
    }
}

TEST_F(ClientRequests, AgentStatePostsToTheRouterAndConfirms)
{
    // Ready: the router's event for the requester's device, confirmed at once.
    auto answers = F.Exchange(Client1, testsupport::AgentStateRequest(12, 7, ""));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teAgentReady);
    EXPECT_EQ(posted[0]->Device, D1);
    // Status tells the two directions apart: true for ready here, false for the not ready event
    // below, which also carries the reason key in Value.
    EXPECT_TRUE(posted[0]->Status);

    // Not ready with the clients' "no reason" key stands for the system's.
    D1->AgentICDStatus = AG_READY;
    answers = F.Exchange(Client1, testsupport::AgentStateRequest(13, 8, "NORSNCODE"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0]->Status);
    ASSERT_NE(posted[0]->Value.Get<std::string>(), nullptr);
    // The key is translated before the event is posted: NORSNCODE goes in and RSN000077 comes out.
    EXPECT_EQ(*posted[0]->Value.Get<std::string>(), "RSN000077");

    // Work ready: a readable agent, the own agent without any item, and the
    // linked partner's agent that the group may not read.
    for (auto [agent, device] : {std::pair{"AGT000003", D3}, std::pair{"AGT000001", D1}, std::pair{"AGT000002", D2}}) {
        SCOPED_TRACE(agent);
        // The link matters for the third pair. Without it, the refusal table shows agent 2
        // answered with the permission code.
        C1->PartnerConnection = C2;
        // Work ready is accepted from wrap-up; a device in AG_READY would be refused with the
        // invalid state code.
        device->AgentICDStatus = AG_WORK_NOT_READY;
        answers = F.Exchange(Client1, testsupport::AgentStateRequest(15, 9, agent));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
        posted = F.Posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0]->EventType, teWrapUpExpiry);
        // The event goes to the device of the agent named in the request, which is the requester's
        // own in the second turn alone.
        EXPECT_EQ(posted[0]->Device, device);
    }
}

TEST_F(ClientRequests, QueueStatusChangeConfirmsBeforeTheStatusRecord)
{
    // The entry belongs to the connection's own list of monitored queues, so its Status shows
    // directly whether the handler applied the change.
    TICDClientQueueItem* entry = C1->MonitoredQueues.FindItem("QUE000001");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(Client1.Send(testsupport::QueueStatusRequest(21, "QUE000001", 0)));
    const auto answers = testsupport::Answers(Client1.Drain());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    // The order is part of the contract: the client first learns that its request was accepted,
    // then gets the type 7 record with the new status.
    EXPECT_EQ(answers[1].Header.RecordType, 7);
    EXPECT_EQ(entry->Status, 0);
    bool traced = false;
    for (const std::string& line : F.CopyTraces())
        traced = traced || (line.find("\"QueueStatusChange.Router.Unlocked\"") != std::string::npos &&
                            line.find("\"QS:N\"") != std::string::npos);
    // Both texts must occur in the same trace line; finding them in two separate lines would not
    // count.
    EXPECT_TRUE(traced);
    // The same status again is refused by the receive check.
    const auto again = F.Exchange(Client1, testsupport::QueueStatusRequest(22, "QUE000001", 0));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Code, common::ICDEC_INVALIDSTATE);
}

// The accept thread's disconnect and a takeover change a connection's
// Connected flag under its lock; the request handlers that answer only a
// connected requester read it under that lock too (ThreadSanitizer sees the
// race otherwise).
TEST_F(ClientRequests, AnswersReadTheRequestersConnectedFlagUnderItsLock)
{
    TICDClientQueueItem* entry = C1->MonitoredQueues.FindItem("QUE000001");
    ASSERT_NE(entry, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    // The thread keeps writing the value the flag already has, so the answers stay the same while
    // an unlocked read in a handler would still be a data race.
    std::thread socketSide([&] {
        while (!stop) {
            // The hold ends with each pass of the loop, which gives the handler a chance to take
            // the lock between two writes.
            TLockHold hold(*C1);
            C1->Connected = true;
            ++writes;
        }
    });
    while (writes.load() == 0) std::this_thread::yield();
    for (int32_t invoke = 30; invoke < 50; ++invoke) {
        // The status has to change with each request, because a repeated one is refused. Invoke 30
        // sends 0, 31 sends 1, 32 sends 0 again, and so on for twenty requests.
        const uint8_t status = invoke % 2 == 0 ? 0 : 1;
        const auto answers = F.Exchange(Client1, testsupport::QueueStatusRequest(invoke, "QUE000001", status));
        ASSERT_EQ(answers.size(), 2u) << invoke;
        EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
        EXPECT_EQ(answers[1].Header.RecordType, 7);
        EXPECT_EQ(entry->Status, status);
    }
    // The flag must be set before the join, or the loop would not end and the join would wait
    // forever.
    stop = true;
    socketSide.join();
}

// ---- call requests

TEST_F(ClientRequests, CallRequestRefusals)
{
    struct TCase {
        const char* Name;
        uint16_t Type;
        // The values are given by position: queue, call index, destination type, number or device,
        // second device, agent and resource group. Trailing ones that a case leaves out keep their
        // defaults.
        TCallRequestFields Fields;
        uint16_t Code;
    };
    // Similar mistakes have different codes depending on the field: an unknown pickup device is an
    // invalid reference, an unknown pickup target an invalid agent reference. The destination "
    // -,()" is refused because nothing is left once blanks and punctuation are removed.
    const std::vector<TCase> cases = {
        {"route, queue not monitored", 95, {"QUE000009", 1, 2, "123"}, common::ICDEC_INVALIDREFERENCE},
        {"route type 5", 95, {"QUE000001", 1, 5, "123"}, common::ICDEC_INVALIDREDIRECTIONTYPE},
        {"route to blanks and punctuation", 95, {"QUE000001", 1, 2, " -,()"}, common::ICDEC_INVALIDREDIRECTIONDESTINATION},
        {"route type 4 to a normal queue", 95, {"QUE000001", 1, 4, "QUE000001"},
         common::ICDEC_INVALIDREDIRECTIONDESTINATION},
        {"route type 3 to an unknown queue", 95, {"QUE000001", 1, 3, "QUE000077"},
         common::ICDEC_INVALIDREDIRECTIONDESTINATION},
        {"accept, unknown agent", 98, {"QUE000001", 1, 0, "", "", "AGT000099"}, common::ICDEC_INVALIDREFERENCE},
        {"accept, agent not logged on", 98, {"QUE000001", 1, 0, "", "", "AGT000004"}, common::ICDEC_INVALIDREFERENCE},
        {"accept for an agent outside the community", 98, {"QUE000001", 1, 0, "", "", "AGT000002"},
         common::ICDEC_NOPERMISSION},
        {"accept, queue not the agent's", 98, {"QUE000009", 1, 0, "", "", "AGT000003"}, common::ICDEC_INVALIDREFERENCE},
        {"pickup, unknown device", 99, {"", 1, 0, "5555"}, common::ICDEC_INVALIDREFERENCE},
        {"pickup from a trunk", 99, {"", 1, 0, "9001"}, common::ICDEC_NOPRIVILEGE},
        {"pickup from an unmonitored device", 99, {"", 1, 0, "2009"}, common::ICDEC_INVALIDSTATE},
        {"pickup to an unknown target", 99, {"", 1, 0, "2003", "5555"}, common::ICDEC_INVALIDAGENTREFERENCE},
        {"pickup from another agent's device", 99, {"", 1, 0, "2002"}, common::ICDEC_NOPERMISSION},
        {"pickup to another agent's device", 99, {"", 1, 0, "2003", "2002"}, common::ICDEC_NOPERMISSION},
        {"deallocate, unknown device", 120, {"", 1, 0, "5555"}, common::ICDEC_INVALIDREFERENCE},
        {"deallocate, unmonitored device", 120, {"", 1, 0, "2009"}, common::ICDEC_INVALIDSTATE},
        {"deallocate at another agent's device", 120, {"", 1, 0, "2002"}, common::ICDEC_NOPERMISSION},
        {"completion, queue not monitored", 123, {"QUE000009", 1, 2, "DONE"}, common::ICDEC_INVALIDREFERENCE},
        {"move, unknown device", 121, {"QUE000001", 1, 0, "5555"}, common::ICDEC_INVALIDREFERENCE},
        {"move, device without session", 121, {"QUE000001", 1, 0, "2009"}, common::ICDEC_INVALIDREFERENCE},
        {"move, unknown queue", 121, {"QUE000009", 1, 0, "2003"}, common::ICDEC_INVALIDQUEUEREFERENCE},
        {"move, unknown resource group", 121, {"QUE000001", 1, 0, "2003", "", "", "RES999999"},
         common::ICDEC_INVALIDRESOURCEREFERENCE},
        {"move, default group not the community's", 121, {"QUE000001", 1, 0, "2003"},
         common::ICDEC_INVALIDRESOURCEREFERENCE},
        {"move at another agent's device", 121, {"QUE000001", 1, 0, "2002", "", "", "RES000001"},
         common::ICDEC_NOPERMISSION},
        {"park, unknown queue", 126, {"QUE000009", 1, 0, "2003"}, common::ICDEC_INVALIDREFERENCE},
        {"park onto a device that is no park device", 126, {"QUE000001", 1, 0, "2003", "2001"},
         common::ICDEC_INVALIDDEVICENUMBER},
    };
    // Agent 2 now monitors the queue as well, so the refused accept for that agent comes from the
    // community rule and not from a queue the agent lacks.
    F.Monitor(C2, "QUE000001", Queue);
    int32_t invoke = 300;
    // No reset is needed between these cases, since ExpectRefused checks that a refusal leaves
    // neither a posted event nor a counted use.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRefused(Client1, C1, CallRequest(c.Type, ++invoke, c.Fields), c.Code);
    }
}

TEST_F(ClientRequests, PostedRequestCountsOneUseUntilTheRouterAnswers)
{
    // Route to a number: the digits only, the requester's device.
    ASSERT_TRUE(F.Exchange(Client1, CallRequest(95, 41, {"QUE000001", 17, 2, "(01) 23-45#"})).empty());
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teCallRequest);
    EXPECT_EQ(posted[0]->Queue, Queue);
    auto* request = posted[0]->Value.Get<TCallEventRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestKind, crtRouteCall);
    EXPECT_EQ(request->CallIndex, 17);
    EXPECT_EQ(request->Device, D1);
    ASSERT_NE(request->Destination, nullptr);
    EXPECT_EQ(request->Destination->Kind, rdtDevice);
    // Brackets, blank and hyphen are dropped but the # is kept: "(01) 23-45#" becomes "012345#".
    EXPECT_EQ(request->Destination->DestinationText(), "012345#");
    // The connection stays counted as long as the router holds the request, because the request
    // refers to it for the answer.
    EXPECT_EQ(C1->UseCount(), 1u);

    // The router's answer reaches the client once and releases the use.
    F.Routing.Env->AnswerRequest(*request, common::ICDEC_NOTROUTED);
    const auto answers = testsupport::Answers(Client1.Drain());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtFailure);
    EXPECT_EQ(answers[0].Code, common::ICDEC_NOTROUTED);
    // The posted request remembers the client's invoke id 41, so the router's later answer can be
    // matched to the record that asked for it.
    EXPECT_EQ(answers[0].Header.InvokeId, 41u);
    EXPECT_EQ(C1->UseCount(), 0u);
}

TEST_F(ClientRequests, PostedRequestFields)
{
    // Accept at a readable agent's device.
    ASSERT_TRUE(F.Exchange(Client1, CallRequest(98, 51, {"QUE000001", 3, 0, "", "", "AGT000003"})).empty());
    // Every event is kept until the router's answers at the end.
    std::vector<std::unique_ptr<TTimerEventQueueItem>> kept;
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    auto* accept = posted[0]->Value.Get<TCallEventRequest>();
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->RequestKind, crtAcceptCall);
    // The agent key has been resolved to the device where agent 3 is logged on, while Client
    // remains the requester, who is the one to get the answer.
    EXPECT_EQ(accept->AcceptDevice, D3);
    EXPECT_EQ(accept->Client, C1);
    EXPECT_EQ(accept->TransactionNumber, 51);

    // Pickup without a target: the requester's own device takes the call.
    ASSERT_TRUE(F.Exchange(Client1, CallRequest(99, 52, {"", 4, 0, "2003"})).empty());
    // Assigning to posted destroys the events it holds, and accept points into one of them. Moving
    // them to kept first keeps the pointer valid.
    for (auto& event : posted) kept.push_back(std::move(event));
    posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teDeviceRequest);
    // The event belongs to the device the call is taken from, and the device that takes it is in
    // DestinationDevice.
    EXPECT_EQ(posted[0]->Device, D3);
    auto* pickup = posted[0]->Value.Get<TDeviceEventRequest>();
    ASSERT_NE(pickup, nullptr);
    EXPECT_EQ(pickup->RequestKind, drtPickupCall);
    EXPECT_EQ(pickup->DestinationDevice, D1);

    // Move with the default resource group once it is a community item.
    TCommunityDetail* community = F.Config().CommunityDetailList->FindCommunity("CDU000002");
    ASSERT_NE(community, nullptr);
    auto item = std::make_unique<TCommunityItem>();
    item->Community_Item_Unique = "CIT000011";
    item->Community_Unique = "CDU000002";
    item->Element_Type = "RES";
    item->Instance_Unique = "RES000001";
    item->Permission_Read = 'Y';
    // The community gets a plain pointer before the ownership moves to the configuration's list.
    // In the reverse order item would already be empty and get() would return null.
    community->Items.AddCommunityItem(item.get());
    F.Config().CommunityItemList->AddCommunityItem(std::move(item));
    ASSERT_TRUE(F.Exchange(Client1, CallRequest(121, 53, {"QUE000001", 5, 0, "2003", "2001"})).empty());
    for (auto& event : posted) kept.push_back(std::move(event));
    posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    auto* move = posted[0]->Value.Get<TDeviceEventRequest>();
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->RequestKind, drtRequestMoveCall);
    // The first number, 2003, gives the agent's device and the second, 2001, the destination. The
    // resource group below was not in the request and comes from the default.
    EXPECT_EQ(move->AgentDevice, D3);
    EXPECT_EQ(move->DestinationDevice, D1);
    EXPECT_EQ(move->Queue, Queue);
    EXPECT_EQ(move->ResourceGroup, "RES000001");

    // Park with the choice of park device left to the router.
    ASSERT_TRUE(F.Exchange(Client1, CallRequest(126, 54, {"QUE000001", 6, 0, "2003", "7001"})).empty());
    for (auto& event : posted) kept.push_back(std::move(event));
    posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    auto* park = posted[0]->Value.Get<TDeviceEventRequest>();
    ASSERT_NE(park, nullptr);
    EXPECT_EQ(park->RequestKind, drtRequestParkCall);
    ASSERT_NE(park->DestinationDevice, nullptr);
    // 7001 passes because SetUp put it into the park pool, and it is carried along in the request
    // as the destination.
    EXPECT_EQ(park->DestinationDevice->Number(), "7001");
    // One use each for accept, pickup, move and park, since none has been answered yet.
    EXPECT_EQ(C1->UseCount(), 4u);
    // The list's type is spelled out because the pointers have different types, from which a plain
    // braced list could not be deduced. The last event is still owned by posted, the others by
    // kept.
    for (auto* r : std::initializer_list<TClientRequest*>{accept, pickup, move, park}) F.Routing.Env->AnswerRequest(*r, 0);
    EXPECT_EQ(testsupport::Answers(Client1.Drain()).size(), 4u);
    EXPECT_EQ(C1->UseCount(), 0u);
}

// ---- call control

TEST_F(ClientRequests, CallControlRefusals)
{
    testing::TTestClient supervisorClient;
    TICDClientConn* supervisor = F.LogOn(supervisorClient, nullptr, nullptr, 1);
    ASSERT_NE(supervisor, nullptr);
    // An empty device number stands for the requester's own device. This supervisor logged on
    // without one, so there is nothing to refer to.
    ExpectRefused(supervisorClient, supervisor, CallControl(61, {"", ccrTClearCall}), common::ICDEC_INVALIDREFERENCE);
    struct TCase {
        const char* Name;
        TCallControlFields Fields;
        uint16_t Code;
    };
    // Two of these refusals depend on circumstances that the next test changes: 2009 may be
    // monitored although it may not be cleared, and 2002 is open to the requester once agent 2 is
    // the linked partner.
    const std::vector<TCase> cases = {
        {"unknown device", {"5555", ccrTClearCall}, common::ICDEC_INVALIDREFERENCE},
        {"clear at an unmonitored device", {"2009", ccrTClearCall}, common::ICDEC_INVALIDSTATE},
        {"another agent's device", {"2002", ccrTAnswerCall}, common::ICDEC_NOPERMISSION},
        {"intrusion", {"", crrTIntrude}, common::ICDEC_INVALIDTYPE},
        {"recording without a recording interface", {"", ccrTRecord, 0, 5}, common::ICDEC_NORESOURCE},
    };
    int32_t invoke = 600;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRefused(Client1, C1, CallControl(++invoke, c.Fields), c.Code);
    }
}

TEST_F(ClientRequests, CallControlPostsItsRequest)
{
    struct TCase {
        const char* Name;
        TCallControlFields Fields;
        // A pointer to member names the expected device, which the loop looks up in the running
        // test object.
        TDeviceQueueItem* ClientRequests::*Device;
        bool HasDigits;
        std::string Digits;
    };
    // As long as the digits field itself, so a count of 99 has to be cut to these 44 characters.
    const std::string full(44, '7');
    // The count is limited at both ends: 4 gives "1234", 99 gives the 44 characters present, and
    // -3 gives an empty text that still counts as having digits. With the flag off, the count of 6
    // and its digits are ignored. The one-character string is built by length because a literal
    // would end at the zero.
    const std::vector<TCase> cases = {
        // Without digits: one character of code 0, whatever the count says.
        {"clear without digits", {"", ccrTClearCall, 3, 11, 0, false, 6, "123456"}, &ClientRequests::D1, false,
         std::string(1, '\0')},
        {"dial", {"2001", ccrTDialCall, 0, 11, 12, true, 4, "1234"}, &ClientRequests::D1, true, "1234"},
        {"count past the field", {"", ccrTDialCall, 0, 11, 0, true, 99, full}, &ClientRequests::D1, true, full},
        {"negative count", {"", ccrTDialCall, 0, 11, 0, true, -3, "12"}, &ClientRequests::D1, true, ""},
        {"monitor an unmonitored device", {"2009", ccrTMonitorDevice}, &ClientRequests::Unmonitored, false,
         std::string(1, '\0')},
        {"the linked partner's device", {"2002", ccrTHoldCall, 0, 11}, &ClientRequests::D2, false,
         std::string(1, '\0')},
    };
    // Without this link the last case would be refused, as device 2002 is in the table above.
    C1->PartnerConnection = C2;
    int32_t invoke = 700;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(F.Exchange(Client1, CallControl(++invoke, c.Fields)).empty());
        auto posted = F.Posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0]->EventType, teCallControlRequest);
        auto* request = posted[0]->Value.Get<TCallControlDeviceRequest>();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->Device, this->*c.Device);
        EXPECT_EQ(request->RequestKind, c.Fields.Kind);
        EXPECT_EQ(request->CRD, c.Fields.CRD);
        EXPECT_EQ(request->CallIndex, c.Fields.ActiveCall);
        EXPECT_EQ(request->SecondCallIndex, c.Fields.HeldCall);
        EXPECT_EQ(request->HasDestination, c.HasDigits);
        EXPECT_EQ(request->Destination, c.Digits);
        EXPECT_EQ(C1->UseCount(), 1u);
        // Answering inside the loop brings the use count back to 0; otherwise the next case would
        // find 2 instead of 1.
        F.Routing.Env->AnswerRequest(*request, 0);
        const auto answers = testsupport::Answers(Client1.Drain());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Header.InvokeId, static_cast<uint32_t>(invoke));
        EXPECT_EQ(C1->UseCount(), 0u);
    }
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// A handler that raises: its error-file record, and one failure 0 unless the
// router already has the request (then the router's answer is the only one).
TEST_F(ClientRequests, ARaisingHandlerAnswersOnceUnlessHandedOn)
{
    // The hook throws at two different moments: for the route at its request trace, before
    // posting, and for the call control at its success trace, when the event is already with the
    // router.
    F.Requests.OnTrace = [](const std::string& text) {
        if (text.find("\"Success\"") != std::string::npos || text.find("\"RouteCall\",\"Request\"") != std::string::npos)
            throw std::runtime_error("trace failed");
    };
    // Before anything is posted.
    auto answers = F.Exchange(Client1, CallRequest(95, 81, {"QUE000001", 1, 2, "123"}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtFailure);
    EXPECT_EQ(answers[0].Code, common::ICDEC_UNKNOWN);
    EXPECT_TRUE(F.Posted().empty());
    // The exception must not leave a use behind, as no router answer will come to release it.
    EXPECT_EQ(C1->UseCount(), 0u);

    // After posting: no answer from the handler; the router's is the one.
    answers = F.Exchange(Client1, CallControl(82, {"", ccrTClearCall}));
    // A failure sent here would be a second answer to invoke id 82, because the router still
    // answers the posted request.
    EXPECT_TRUE(answers.empty());
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    F.Routing.Env->AnswerRequest(*posted[0]->Value.Get<TCallControlDeviceRequest>(), 0);
    EXPECT_EQ(testsupport::Answers(Client1.Drain()).size(), 1u);
    EXPECT_EQ(C1->UseCount(), 0u);
    // One record for each of the two exceptions, in the order they were raised, so the second is
    // written even though the client is told nothing at that point.
    EXPECT_EQ(F.CopyRunErrors(), (std::vector<std::string>{"1073", "1005"}));
}

}  // namespace
}  // namespace server
