// Overflow destinations set over the client port of the built server, with
// the demo PBX and rows and one intranet queue beside the demo queue: the
// intranet queue serves data calls only, so a device is refused as its
// overflow (34, invalid overflow destination), while the telephone queue
// takes the same device.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server::testing::queueoverflow {
namespace {

using namespace common;

// Record 131: overflow `type` (1 maximum wait ... 5) of the queue to a device.
std::string OverflowToDevice(uint32_t invoke, const char* queue, int32_t type, const std::string& device)
{
    std::string r;
    AppendRecordHeader(r, {131, rscRequest, invoke});
    r.resize(92, '\0');
    std::copy_n(queue, 9, r.begin() + 8);
    PutUInt32(r, 20, static_cast<uint32_t>(type));
    PutUInt32(r, 40, 2);  // a device
    std::copy(device.begin(), device.end(), r.begin() + 44);
    return r;
}

class QueueOverflowEndToEndTest : public TServiceProcessFixture {};

TEST_F(QueueOverflowEndToEndTest, AnIntranetQueueRefusesADeviceAsItsOverflow)
{
    const uint16_t port = PrepareDemo(kTrunkGatewayAndAgent);
    ASSERT_NE(port, 0);
    WriteConfigurationRows(folder_.Path(),
                           {"insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, "
                            "In_Service, Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
                            "values ('QUE000105', 'Demo Intranet', 'INTRQ', 1, 'Y', 'L', 'N', 'WEB', 20000)"});
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(LogonMessage("demo1", "2001")));
    ASSERT_EQ(Answers(*client.Drain(), 1), std::vector<int32_t>{-1});

    EXPECT_EQ(AnswerOfRequest(client, OverflowToDevice(2, "QUE000105", 3, "2001"), 2),
              ICDEC_INVALIDOVERFLOWDESTINATION);
    // The telephone queue takes it: the online confirmation of the queue.
    ASSERT_TRUE(client.Send(OverflowToDevice(3, "QUE000101", 3, "2001")));
    const auto messages = client.Drain();
    ASSERT_TRUE(messages);
    bool confirmed = false;
    for (const std::string& m : *messages)
        confirmed = confirmed || (GetUInt16(m, 0) == crtOnlineConfirmation && GetUInt32(m, 4) == 3 &&
                                  m.find("QUE000101") != std::string::npos);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(Answers(*messages, 3).empty());
}

}  // namespace
}  // namespace server::testing::queueoverflow
