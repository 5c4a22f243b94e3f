// The queue emergency switch (request 606) of the built server, on the demo
// PBX and rows: the demo queue "Demo Sales" with an emergency destination
// (its console queue "Reception") keeps the indicator byte as the client
// sent it, so a switch that sends the byte the queue holds is refused as no
// change (ICDEC_ALREADYASSIGNED) and another byte is taken, whether it means
// on or off.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include <cstring>

namespace server::testing {
namespace {

using namespace common;

// Request 606: the queue at 8, the indicator byte at 18 (20 bytes).
std::string EmergencySwitch(uint32_t invoke, const std::string& queue, uint8_t indicator)
{
    std::string r;
    AppendRecordHeader(r, {606, rscRequest, invoke});
    r.resize(20, '\0');
    std::memcpy(r.data() + 8, queue.data(), std::min<size_t>(queue.size(), 9));
    r[18] = static_cast<char>(indicator);
    return r;
}

class QueueEmergencyEndToEndTest : public TServiceProcessFixture {};

TEST_F(QueueEmergencyEndToEndTest, TheIndicatorByteIsKeptAsSent)
{
    const uint16_t port = PrepareDemo(kTrunkGatewayAndPhones);
    ASSERT_NE(port, 0);
    WriteConfigurationRows(folder_.Path(),
                           {"insert into Queue_Overflow_Details (Queue_Unique_Ref, Overflow_Type, Queue_Code_Idx, "
                            "Overflow_Destination_Type, Overflow_Destination, Overflow_Data) values ('QUE000101', "
                            "'OFEMG', 'QUE000101OFEMG', 'RQUE', 'QUE000103', 0)"});
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());

    TTestClient agent;
    ASSERT_TRUE(agent.Connect(port));
    ASSERT_EQ(AnswerOfRequest(agent, LogonMessage("demo1", "2001"), 1), -1);
    struct TStep {
        uint8_t Indicator;
        int32_t Answer;  // -1 confirmed, else the failure code
    };
    const TStep steps[] = {
        {0, ICDEC_ALREADYASSIGNED},  // off while off
        {2, -1},                     // on, as 2
        {2, ICDEC_ALREADYASSIGNED},  // the same byte again: no change
        {1, -1},                     // another byte: taken (still on)
        {1, ICDEC_ALREADYASSIGNED},
        {0, -1},                     // off
    };
    uint32_t invoke = 10;
    for (const TStep& step : steps) {
        SCOPED_TRACE("indicator " + std::to_string(step.Indicator) + " as request " + std::to_string(invoke + 1));
        ++invoke;
        EXPECT_EQ(AnswerOfRequest(agent, EmergencySwitch(invoke, "QUE000101", step.Indicator),
                                  static_cast<int32_t>(invoke)),
                  step.Answer);
    }
    // A queue without an emergency destination is switched neither way.
    ++invoke;
    EXPECT_EQ(AnswerOfRequest(agent, EmergencySwitch(invoke, "QUE000103", 1), static_cast<int32_t>(invoke)),
              ICDEC_INVALIDOVERFLOWDESTINATION);
}

}  // namespace
}  // namespace server::testing
