// Data packet requests over loopback: refusals, the packets posted (one per
// type and label, the later data winning; fewer present than announced),
// and the deletion of a queued data call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/requests/tests/RequestsFixture.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {
namespace {

using testsupport::TRequestsFixture;

// Record 94/124 (queue in the head) or 100/125 (device in the head) with the
// packets; `announced` is the count written at offset 64.
std::string PacketRecord(uint16_t type, int32_t invokeId, const std::string& target, int32_t callIndex,
                         int32_t announced, const std::vector<common::TDataPacket>& packets)
{
    // The packets are encoded first because the head must hold their total size. The head is 72
    // bytes: call index at 60, announced count at 64, body size at 68. The count is not taken from
    // the vector, so a test can announce more packets than it sends, or a negative number.
    std::string body;
    for (const auto& packet : packets) common::AppendDataPacket(body, packet);
    std::string r = testsupport::RequestRecord(type, invokeId, 72);
    // The two targets have separate fields: the queue fills bytes 8 to 17 and the device bytes 18
    // to 58. The field not used keeps what RequestRecord put there.
    if (type == 94 || type == 124)
        common::PutFixedText(r, 8, 10, target);
    else
        common::PutFixedText(r, 18, 41, target);
    common::PutUInt32(r, 60, static_cast<uint32_t>(callIndex));
    common::PutUInt32(r, 64, static_cast<uint32_t>(announced));
    common::PutUInt32(r, 68, static_cast<uint32_t>(body.size()));
    return r + body;
}

// One agent on device 2001 monitors QUE000001. Device 2009 exists in the router only, which
// separates an unknown device from one the connection does not monitor.
class PacketRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device = F.Routing.Device("2001");
        F.Routing.Device("2009");  // known, not monitored
        Connection = F.LogOn(Client, F.Agent("AGT000001"), Device);
        ASSERT_NE(Connection, nullptr);
        Queue = F.Routing.Queue("QUE000001");
        F.Monitor(Connection, "QUE000001", Queue);
    }

    TRequestsFixture F;
    testing::TTestClient Client;
    TDeviceQueueItem* Device = nullptr;
    TICDClientConn* Connection = nullptr;
    TBaseQueue* Queue = nullptr;
};

// A refused packet request must give exactly one failure, post nothing to the router and leave no
// use counted on the connection.
TEST_F(PacketRequests, Refusals)
{
    // A well-formed packet shared by the rows, so that those with a wrong target fail for the
    // target and not for missing packets.
    const common::TDataPacket one{1, "LBL", "data"};
    struct TCase {
        const char* Name;
        std::string Record;
        uint16_t Code;
    };
    // A queue known to the configuration but not active in the router.
    auto idle = std::make_unique<TICDQueueDetails>();
    // QUE000002 passes the check against the configuration and fails in the router, giving
    // ICDEC_INVALIDREFERENCE, whereas QUE000077 fails the first check with
    // ICDEC_INVALIDQUEUEREFERENCE.
    idle->Queue_Unique_Ref = "QUE000002";
    F.Config().QueueList->AddQueue(std::move(idle));
    std::string unknownQueueDeletion = testsupport::CallRequest(302, 81, {"QUE000077", 5});
    std::string idleQueueDeletion = testsupport::CallRequest(302, 82, {"QUE000002", 5});
    // The count of -1 is written as the unsigned value 4294967295. The expected code shows that it
    // is taken as no packets, even though one follows, and not as a huge number to read.
    const std::vector<TCase> cases = {
        {"attach, queue not monitored", PacketRecord(94, 71, "QUE000009", 5, 1, {one}), common::ICDEC_INVALIDREFERENCE},
        {"attach, no packets", PacketRecord(94, 72, "QUE000001", 5, 0, {}), common::ICDEC_NODATAPACKETS},
        {"delete by queue, negative count", PacketRecord(124, 73, "QUE000001", 5, -1, {one}),
         common::ICDEC_NODATAPACKETS},
        {"add to call, unknown device", PacketRecord(100, 74, "5555", 5, 1, {one}), common::ICDEC_INVALIDREFERENCE},
        {"add to call, unmonitored device", PacketRecord(100, 75, "2009", 5, 1, {one}), common::ICDEC_INVALIDSTATE},
        {"delete at device, no packets", PacketRecord(125, 76, "2001", 5, 0, {}), common::ICDEC_NODATAPACKETS},
        {"delete data call, unknown queue", unknownQueueDeletion, common::ICDEC_INVALIDQUEUEREFERENCE},
        {"delete data call, queue not in the router", idleQueueDeletion, common::ICDEC_INVALIDREFERENCE},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto answers = F.Exchange(Client, c.Record);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Code, c.Code);
        EXPECT_TRUE(F.Posted().empty());
        // A use left behind by a refusal would never be given back, as no router answer follows.
        EXPECT_EQ(Connection->UseCount(), 0u);
    }
}

// Follows packets from the record to the router event, first for a queue and then for a device,
// and checks that the use taken on the connection is returned.
TEST_F(PacketRequests, PacketsArePostedOncePerTypeAndLabel)
{
    // Two packets of one type and label: the later data stays; an empty
    // label; one packet fewer than announced.
    const std::vector<common::TDataPacket> packets = {{1, "LBL", "first"}, {2, "", "x"}, {1, "LBL", "second"}};
    // Four packets are announced and three sent. The request is still accepted, and the empty
    // result means that the answer waits for the router.
    ASSERT_TRUE(F.Exchange(Client, PacketRecord(94, 91, "QUE000001", 12, 4, packets)).empty());
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->Queue, Queue);
    // A request aimed at a queue carries a TCallEventRequest, and the one aimed at a device
    // further down a TDeviceEventRequest, so the type asked for must fit the target.
    auto* request = posted[0]->Value.Get<TCallEventRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestKind, crtAttachDataPkt);
    EXPECT_EQ(request->CallIndex, 12);
    ASSERT_NE(request->Packets, nullptr);
    // Three packets become two: both with type 1 and \"LBL\" share one entry, which ends with
    // \"second\", and type 2 with the empty label is an entry of its own.
    ASSERT_EQ(request->Packets->Count(), 2);
    ASSERT_NE(request->Packets->FindPacket(1, "LBL"), nullptr);
    EXPECT_EQ(request->Packets->FindPacket(1, "LBL")->Data, "second");
    EXPECT_NE(request->Packets->FindPacket(2, ""), nullptr);
    EXPECT_EQ(Connection->UseCount(), 1u);
    // Plays the router's part. Only now does the client get its answer, and the use count falls
    // from 1 to 0.
    F.Routing.Env->AnswerRequest(*request, 0);
    ASSERT_EQ(testsupport::Answers(Client.Drain()).size(), 1u);
    EXPECT_EQ(Connection->UseCount(), 0u);

    // By device, to be taken away.
    ASSERT_TRUE(F.Exchange(Client, PacketRecord(125, 92, "2001", 13, 1, {{7, "A", "b"}})).empty());
    posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->Device, Device);
    // The pointer leads into the posted event, so the list in posted has to stay unchanged until
    // the request is answered below.
    auto* detach = posted[0]->Value.Get<TDeviceEventRequest>();
    ASSERT_NE(detach, nullptr);
    EXPECT_EQ(detach->RequestKind, drtDetachDataPkt);
    ASSERT_NE(detach->Packets, nullptr);
    EXPECT_EQ(detach->Packets->Count(), 1);
    // The packet cursor is never left behind.
    EXPECT_EQ(F.Server.Server.DataCursorPosition, 0u);
    F.Routing.Env->AnswerRequest(*detach, 0);
    ASSERT_EQ(testsupport::Answers(Client.Drain()).size(), 1u);
}

// Record 302 takes no packets, only a queue and a call index, but goes the same way: an event for
// the router queue, one use, and an answer that gives it back.
TEST_F(PacketRequests, DeletionOfAQueuedDataCallIsPostedToTheRouterQueue)
{
    F.Monitor(Connection, "QUE000001", Queue);
    ASSERT_TRUE(F.Exchange(Client, testsupport::CallRequest(302, 95, {"QUE000001", 33})).empty());
    auto posted = F.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->Queue, Queue);
    auto* request = posted[0]->Value.Get<TCallEventRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestKind, crtDQDC);
    EXPECT_EQ(request->CallIndex, 33);
    F.Routing.Env->AnswerRequest(*request, 0);
    // The answer itself is not examined; the drain reads it off before the use count is checked.
    Client.Drain();
    EXPECT_EQ(Connection->UseCount(), 0u);
}

}  // namespace
}  // namespace server
