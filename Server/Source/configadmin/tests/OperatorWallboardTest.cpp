// The operator wallboard message over loopback: its exact bytes, the lists
// it reports and the consoles it reaches.
#include <algorithm>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"

namespace server::testing {
namespace {

using namespace server::testsupport;

// Brings a server up on loopback with three consoles subscribed to the operator broadcast: one
// logged in, one logged out and one marked as disconnected. Each test calls the broadcast on Admin
// and compares what arrives with bytes that the static helpers below put together by hand, so a
// mistake in the server's own record writing cannot hide in the expected value.
class OperatorWallboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fixture.Server.Configuration = &Config;
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->Connected = true;
            // The list takes the object over and hands back the raw pointer that the server goes
            // on using.
            out = Connections.Add(std::move(connection));
        };
        Admin.Realtime = &Realtime;
        ASSERT_TRUE(Fixture.Start());
        // One client at a time: exactly one object is new in each round, which is how it is
        // matched to its client below.
        for (TTestClient* client : {&Operator, &LoggedOut, &Lost}) {
            const int before = Count();
            ASSERT_TRUE(client->Connect(Fixture.Port()));
            // The client has sent nothing yet: its object is made when asked for.
            ASSERT_TRUE(WaitFor([&] {
                Fixture.Server.MakeIdleClients();
                return Count() != before;
            }));
            ASSERT_EQ(Count(), before + 1);
            // The list keeps its own order: the new object is the one not yet
            // among the subscribers.
            TICDClientConn* connection = nullptr;
            Connections.Lock();
            for (int i = 0; i < Connections.Count(); ++i) {
                TICDClientConn* c = Connections.Items(i);
                if (std::find(Realtime.OperatorSubscribers.begin(), Realtime.OperatorSubscribers.end(), c) ==
                    Realtime.OperatorSubscribers.end())
                    connection = c;
            }
            Connections.Unlock();
            ASSERT_NE(connection, nullptr);
            // What is sent before the server has linked the node is dropped.
            ASSERT_TRUE(WaitLinked(Fixture.Server, connection));
            TServerFixture::SetState(connection, client == &LoggedOut ? clfLoggedOut : clfLoggedIn, 0, 4);
            // Just the flag is cleared. The socket stays open, so a message sent in spite of the
            // flag could still reach Lost and fail the test.
            if (client == &Lost) connection->Connected = false;
            // The subscriber list doubles as the record of connections already matched, which the
            // search in the next round relies on.
            Realtime.OperatorSubscribers.push_back(connection);
        }
    }
    int Count()
    {
        Connections.Lock();
        const int n = Connections.Count();
        Connections.Unlock();
        return n;
    }
    // Puts one item into the delivery list with index `list`, which takes it over. The counters
    // are 32 bits wide here, while the message carries three of the four in 16 bits.
    void AddQueue(int list, const std::string& reference, int32_t waiting, int32_t abandoned, int32_t loggedIn,
                  int32_t available)
    {
        auto item = std::make_unique<TRealtimeDeliveryItem>(1, 0);
        item->Reference = reference;
        item->Counters.Waiting_Calls = waiting;
        item->Counters.Abandoned_Calls = abandoned;
        item->Counters.Agents_LoggedIn = loggedIn;
        item->Counters.Agents_Available = available;
        item->Counters.Calls_Breached_SLA = 99;  // not part of this message
        Realtime.DeliveryLists[static_cast<size_t>(list)]->Add(std::move(item));
    }
    // The message as it must be, written out byte by byte.
    static std::string Header(uint16_t type, uint32_t invoke)
    {
        std::string out;
        // Both 16-bit fields go out low byte first: type 90 gives 5A 00, and the constant 2 gives
        // 02 00.
        for (uint32_t v : {uint32_t{type}, 2u}) out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((invoke >> shift) & 0xFF);
        return out;
    }
    static std::string U16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
    // The cast to unsigned comes before the shift, so -1 goes out as four FF bytes.
    static std::string I32(int32_t v)
    {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF);
        return out;
    }
    // One queue takes 40 bytes: 8 of header, 10 of reference, 2 + 4 + 2 + 2 of counters and 12
    // zero bytes.
    static std::string QueueRecord(uint32_t invoke, std::string reference, uint16_t waiting, int32_t abandoned,
                                   uint16_t loggedIn, uint16_t available)
    {
        reference.resize(10, '\0');
        return Header(90, invoke) + reference + U16(waiting) + I32(abandoned) + U16(loggedIn) + U16(available) +
               std::string(12, '\0');
    }
    // The server picks the invoke identifier, so the tests read it from bytes 4 to 7 of the first
    // record and build the expected message with it. A message under 8 bytes makes at() throw,
    // which fails the test.
    static uint32_t InvokeOf(const std::string& message)
    {
        uint32_t v = 0;
        for (int i = 7; i >= 4; --i) v = (v << 8) | static_cast<uint8_t>(message.at(static_cast<size_t>(i)));
        return v;
    }

    TICDStaticDetails Config;
    TICDRealtimeDetails Realtime;
    TICDClientConnList Connections;
    TServerFixture Fixture;
    // The database getter returns null: these broadcasts are expected to work from memory alone.
    TConfigAdministration Admin{Fixture.Server, Config, [] { return nullptr; }, Connections};
    TTestClient Operator, LoggedOut, Lost;
    std::vector<std::string> Traces;
};

TEST_F(OperatorWallboard, NoQueuesStillReachTheConsoles)
{
    Admin.BroadcastOperatorWallboard();
    const auto message = Operator.NextMessage();
    ASSERT_TRUE(message);
    const uint32_t invoke = InvokeOf(*message);
    // With no queues the opening and the closing record still go out, 16 bytes in all and both
    // with the same identifier.
    EXPECT_EQ(*message, Header(79, invoke) + Header(81, invoke));
    // Logged out or without its connection: skipped.
    EXPECT_FALSE(LoggedOut.NextMessage(std::chrono::milliseconds(300)));
    EXPECT_FALSE(Lost.NextMessage(std::chrono::milliseconds(300)));
}

TEST_F(OperatorWallboard, GoldenBytesInListOrder)
{
    AddQueue(5, "QUE000003", 1, 2, 3, 4);          // service queues come last
    // Values too large for 16 bits keep their low half: 70000 - 65536 = 4464, 65537 becomes 1 and
    // 65545 becomes 9. The abandoned count has 32 bits and stays 70001.
    AddQueue(0, "QUE000001", 70000, 70001, 65537, 65536 + 9);
    AddQueue(1, "AGT000001", 5, 5, 5, 5);          // agents: not reported
    AddQueue(0, "QUEBROKEN", 1, 1, 1, 1);
    AddQueue(4, "QUE000002", 0, -1, 0, 0);
    std::vector<std::string> refreshed;
    // The refresh runs before an item's counters are written, so the 6 set here shows up in the
    // message. The throw costs QUEBROKEN its record and leaves one trace, but the queues after it
    // are still reported.
    Admin.Seams.RefreshAgentCounts = [&](TRealtimeDeliveryItem* item) {
        refreshed.push_back(item->Reference);
        if (item->Reference == "QUEBROKEN") throw std::runtime_error("gone");
        if (item->Reference == "QUE000002") item->Counters.Agents_Available = 6;
    };
    Admin.OnTrace = [&](const std::string& line) { Traces.push_back(line); };
    Admin.BroadcastOperatorWallboard();
    const auto message = Operator.NextMessage();
    ASSERT_TRUE(message);
    const uint32_t invoke = InvokeOf(*message);
    EXPECT_EQ(*message, Header(79, invoke) + QueueRecord(invoke, "QUE000001", 4464, 70001, 1, 9) +
                            QueueRecord(invoke, "QUE000002", 0, -1, 0, 6) + QueueRecord(invoke, "QUE000003", 1, 2, 3, 4) +
                            Header(81, invoke));
    // The agent item is not even refreshed, and the items come in list order 0, 4, 5 although list
    // 5 was filled first.
    EXPECT_EQ(refreshed, (std::vector<std::string>{"QUE000001", "QUEBROKEN", "QUE000002", "QUE000003"}));
    ASSERT_EQ(Traces.size(), 1u);
    EXPECT_EQ(Traces[0], "\"Broadcast Exception\",\"Broadcast Operator Wallboard ICD Queue Object...\"");
    // The next broadcast takes a new invoke identifier.
    Admin.BroadcastOperatorWallboard();
    const auto next = Operator.NextMessage();
    ASSERT_TRUE(next);
    EXPECT_NE(InvokeOf(*next), invoke);
}

}  // namespace
}  // namespace server::testing
