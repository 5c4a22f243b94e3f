// The request records: each as the server's catalogue steps over it and
// reads its fields, the call-control builder's rules, and the state checks.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <string>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "console/link/testing/TFakeServer.h"

using namespace common;
using namespace std::chrono_literals;
using console::TICDAgent;

namespace {

// The length by which the server's walk steps over the record; 0 when it
// cannot.
size_t ServerStep(const std::string& record)
{
    const auto* info = FindClientRecord(GetUInt16(record, 0));
    size_t step = 0;
    if (!info || MeasureClientRecord(record, *info, step) != TRecordDecode::Ok) return 0;
    return step;
}

int32_t Int(const std::string& record, size_t offset)
{
    return static_cast<int32_t>(GetUInt32(record, offset));
}

struct TCallControlCase {
    const char* Name;
    std::string Device;
    int32_t Code, Value, CallId, Second;
    std::string Destination;
    std::string ExpectedDevice;
    uint8_t Flag;
    int32_t Length;
    std::string ExpectedDestination;
};

}  // namespace

TEST(TICDAgentRequests, CallControlRecordsAsTheServerReadsThem)
{
    const std::string fifty(50, '7');
    const TCallControlCase cases[] = {
        {"answer on the operator's extension", "", 0, 0, 12, -1, "NULL", "2001", 0, -1, ""},
        {"clear on a given device", "3005", 1, 0, 13, -1, "NULL", "3005", 0, -1, ""},
        {"make call capped at 40 digits", "", 5, 0, -1, -1, fifty, "2001", 1, 40, fifty.substr(0, 40)},
        {"blind transfer", "", 9, 0, 14, -1, "555", "2001", 1, 3, "555"},
        {"conference with the held call", "", 10, 0, 14, 15, "NULL", "2001", 0, -1, ""},
        {"generate digits with a value", "", 20, 2, 14, -1, "12#", "2001", 1, 3, "12#"},
        {"empty destination is given", "", 8, 0, 14, -1, "", "2001", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string r =
            TICDAgent::CallControlRecord(c.Device, "2001", c.Code, c.Value, c.CallId, c.Second, c.Destination);
        EXPECT_EQ(ServerStep(r), 120u);
        EXPECT_EQ(GetUInt16(r, 0), crtCallControl);
        EXPECT_EQ(GetUInt16(r, 2), rscRequest);
        EXPECT_EQ(GetFixedText(r, 8, 41), c.ExpectedDevice);
        EXPECT_EQ(Int(r, 52), c.Code);
        EXPECT_EQ(Int(r, 56), c.Value);
        EXPECT_EQ(Int(r, 60), c.CallId);
        EXPECT_EQ(Int(r, 64), c.Second);
        EXPECT_EQ(static_cast<uint8_t>(r[68]), c.Flag);
        EXPECT_EQ(Int(r, 72), c.Length);
        EXPECT_EQ(GetFixedText(r, 76, 41), c.ExpectedDestination);
    }
}

TEST(TICDAgentRequests, CallAndDataPacketRecordsAsTheServerReadsThem)
{
    const std::string accept = TICDAgent::CallRecord(98, "QUEUE00001", 77, 0, "", "", "CLIENTREF1", "");
    EXPECT_EQ(ServerStep(accept), 132u);
    EXPECT_EQ(GetFixedText(accept, 8, 10), "QUEUE0000");
    EXPECT_EQ(Int(accept, 20), 77);
    EXPECT_EQ(GetFixedText(accept, 110, 10), "CLIENTREF");

    const std::string park = TICDAgent::CallRecord(126, "PARK1", 78, 0, "2001", "parked for Bob", "", "SECOND");
    EXPECT_EQ(ServerStep(park), 132u);
    EXPECT_EQ(GetFixedText(park, 28, 41), "2001");
    EXPECT_EQ(GetFixedText(park, 69, 41), "parked for Bob");
    EXPECT_EQ(GetFixedText(park, 120, 10), "SECOND");

    const std::string packet = TICDAgent::DataPacketRecord(100, "Q1", "2001", 79, 3, "Label", "some data");
    ASSERT_EQ(packet.size(), 72u + 4 + 4 + 5 + 4 + 9);
    EXPECT_EQ(ServerStep(packet), packet.size());
    EXPECT_EQ(GetFixedText(packet, 18, 41), "2001");
    EXPECT_EQ(Int(packet, 60), 79);
    EXPECT_EQ(Int(packet, 64), 1);
    EXPECT_EQ(Int(packet, 72), 3);
    EXPECT_EQ(Int(packet, 76), 5);
    EXPECT_EQ(packet.substr(80, 5), "Label");
    EXPECT_EQ(Int(packet, 85), 9);
    EXPECT_EQ(packet.substr(89), "some data");
}

TEST(TICDAgentRequests, StateRefusalsSendNothing)
{
    TMessageLoop loop;
    TICDAgent agent;
    int32_t invoke = -1;
    // Disconnected: every request is refused with invoke 0 and the counter
    // stays where it was.
    EXPECT_EQ(agent.ConsoleAgentLogin("op", "pw", 1, "", "2001", 0, invoke), 1);
    EXPECT_EQ(invoke, 0);
    EXPECT_EQ(agent.ICDAgentLogout(invoke), 1);
    EXPECT_EQ(agent.GetServerInformation(invoke), 1);
    EXPECT_EQ(agent.AnswerCall("", 1, invoke), 1);
    EXPECT_EQ(agent.ICDGetConfigurationInfo(2, 100, "STATICDB", invoke), 1);
    EXPECT_EQ(agent.DeleteContactStatus("S1", invoke), 1);
    // Requests without a state check go to the client, which refuses them
    // while there is no link.
    EXPECT_EQ(agent.ICDRouteCall("Q", "2001", 0, 5, invoke), 1);
    EXPECT_EQ(invoke, 0);
    EXPECT_EQ(agent.NextInvokeIdentifier(), TICDAgent::FirstInvoke + 2);
}

TEST(TICDAgentRequests, ConnectedRequestsOnTheWire)
{
    TMessageLoop loop;
    console::testing::TFakeServer server;
    TICDAgent agent;
    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!agent.Properties().Connected && std::chrono::steady_clock::now() < end) loop.ProcessPending(20);
    ASSERT_TRUE(agent.Properties().Connected);

    int32_t invoke = 0;
    // Not logged in: logout and the logged-in requests are refused.
    EXPECT_EQ(agent.ICDAgentLogout(invoke), 1);
    EXPECT_EQ(agent.ICDAgentReady(invoke), 1);
    EXPECT_EQ(agent.MakeCall("", "123", invoke), 1);

    int32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(agent.RequestModuleVersionInformation("CONSOLE", "1.1.2", a), 0);
    ASSERT_EQ(agent.AmendContactStatus("S1", "C1", "P1", "in a meeting", 1, 2, "2001", b), 0);
    ASSERT_EQ(agent.ICDRequestMoveCall(42, "PARK2", "SRC", c), 0);
    ASSERT_EQ(agent.DeleteContactStatus("S1", d), 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(d, c + 1);

    std::vector<console::testing::TReceivedRecord> got;
    while (got.size() < 4 && std::chrono::steady_clock::now() < end) {
        loop.ProcessPending(10);
        for (auto& r : server.TakeAll()) got.push_back(std::move(r));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].Header.RecordType, 241);
    EXPECT_EQ(got[0].Header.InvokeId, static_cast<uint32_t>(a));
    EXPECT_EQ(got[0].Bytes.size(), 12u + 2 + 7 + 2 + 5);
    EXPECT_EQ(got[0].Bytes.substr(14, 7), "CONSOLE");
    EXPECT_EQ(got[1].Header.RecordType, 321);
    EXPECT_EQ(got[1].Bytes.size(), FindClientRecord(321)->Size);
    EXPECT_EQ(GetFixedText(got[1].Bytes, 44, 256), "in a meeting");
    EXPECT_EQ(GetUInt32(got[1].Bytes, 308), 2u);
    EXPECT_EQ(GetFixedText(got[1].Bytes, 312, got[1].Bytes.size() - 312), "2001");
    EXPECT_EQ(got[2].Header.RecordType, 121);
    EXPECT_EQ(GetFixedText(got[2].Bytes, 8, 10), "PARK2");
    EXPECT_EQ(GetFixedText(got[2].Bytes, 120, 10), "SRC");
    EXPECT_EQ(got[3].Header.RecordType, 322);
    EXPECT_EQ(got[3].Bytes.size(), 28u);
}

TEST(TICDAgentRequests, InvokeCountersSkipZeroOnWrapping)
{
    TMessageLoop loop;
    TICDAgent agent;
    EXPECT_EQ(agent.NextInvokeIdentifier(), TICDAgent::FirstInvoke + 1);
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), 1);
    agent.SetInvokeCounters(INT32_MAX, -2);
    EXPECT_EQ(agent.NextInvokeIdentifier(), INT32_MIN);
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), -1);
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), 1);
}
