// Sends of TICDServer to connections whose node the listener has freed or
// is freeing: they fail safely, also while other threads send and clients
// come and go.
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/clients/TRequestRights.h"
#include "common/protocol/ClientRecords.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace server {
namespace {

using namespace testsupport;

bool NoNodesLeft(TICDServer& server)
{
    const std::string summary = server.Listener().SummaryText();
    return summary.find("ACC:0, DCC:0") != std::string::npos;
}

TEST(TICDServerSend, NodeGoneWhileLoggedInLeavesTheSessionAndRefusesSends)
{
    TServerFixture fixture;
    std::mutex traceLock;
    bool ignored = false;
    fixture.Server.SetOnDebug([&](const std::string& text) {
        std::scoped_lock guard(traceLock);
        if (text.rfind("ClientDestroy.Ignore(clfLoggedIn), IP:127.0.0.1:", 0) == 0) ignored = true;
    });
    auto client = std::make_unique<testing::TTestClient>();
    TICDClientConn* connection = fixture.StartWithClient(*client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    const std::string record = Record(1, 1, 1, 12);
    EXPECT_TRUE(fixture.Server.SendToClient(connection, record.data(), 12));
    ASSERT_TRUE(client->NextMessage().has_value());

    client.reset();
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock guard(traceLock);
        return ignored;
    }));
    {
        std::scoped_lock guard(fixture.Lock);
        ASSERT_EQ(fixture.Disconnected.size(), 1u);
        EXPECT_EQ(fixture.Disconnected[0], connection);
    }
    EXPECT_EQ(fixture.Server.ConnectionCount(), 0);
    // The session object stays for its logout; its way to the node is gone.
    EXPECT_EQ(connection->LoginState, clfLoggedIn);
    EXPECT_TRUE(connection->Connected);
    EXPECT_FALSE(fixture.Server.SendToClient(connection, record.data(), 12));
    EXPECT_FALSE(fixture.Server.SendDisposableToClient(connection, record.data(), 12));
    fixture.Server.ConfirmRequest(connection, 5);  // no crash, nothing sent
}

TEST(TICDServerSend, NodeGoneWhileLoggedOutMarksTheConnectionGone)
{
    TServerFixture fixture;
    auto client = std::make_unique<testing::TTestClient>();
    TICDClientConn* connection = fixture.StartWithClient(*client);
    ASSERT_NE(connection, nullptr);
    client.reset();
    EXPECT_TRUE(WaitFor([&] {
        connection->Lock();
        const bool connected = connection->Connected;
        connection->Unlock();
        return !connected;
    }));
    const std::string record = Record(1, 1, 1, 12);
    EXPECT_FALSE(fixture.Server.SendToClient(connection, record.data(), 12));
}

TEST(TICDServerSend, StopListeningDropsEveryLink)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(fixture.Server.IsListening());
    fixture.Server.StopListening();
    EXPECT_FALSE(fixture.Server.IsListening());
    EXPECT_EQ(fixture.Server.ConnectionCount(), 0);
    const std::string record = Record(1, 1, 1, 12);
    EXPECT_FALSE(fixture.Server.SendToClient(connection, record.data(), 12));
}

TEST(TICDServerSend, FourThreadsSendWhileClientsComeAndGo)
{
    TServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            std::string record = Record(1, 1, t, 12);
            while (!stop.load()) {
                std::vector<TICDClientConn*> targets;
                {
                    std::scoped_lock guard(fixture.Lock);
                    for (const auto& c : fixture.Connections) targets.push_back(c.get());
                }
                for (TICDClientConn* c : targets) {
                    if (fixture.Server.SendToClient(c, record.data(), 12)) sent.fetch_add(1);
                    fixture.Server.ConfirmRequest(c, t);
                    fixture.Server.SendDisposableToClient(c, record.data(), 12);
                    (void)fixture.Server.NextInvokeId();
                }
                std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 15; ++round) {
        std::vector<std::unique_ptr<testing::TTestClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<testing::TTestClient>());
            ASSERT_TRUE(clients.back()->Connect(fixture.Port()));
        }
        // The four have sent nothing yet: their client objects come when
        // asked for.
        ASSERT_TRUE(WaitFor([&] {
            fixture.Server.MakeIdleClients();
            std::scoped_lock guard(fixture.Lock);
            return fixture.Connections.size() >= size_t{4} * (round + 1);
        }));
        ASSERT_TRUE(clients.front()->NextMessage().has_value());
        std::string keepAlive;
        common::AppendKeepAlive(keepAlive, common::rscRequest, round);
        for (auto& c : clients) c->Send(keepAlive);
    }
    ASSERT_TRUE(WaitFor([&] { return NoNodesLeft(fixture.Server); }));
    stop = true;
    for (std::thread& t : senders) t.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(fixture.Server.ConnectionCount(), 0);
}

// A client that stops reading while records go out to every client: once
// what waits for it passes "Client Send Queue Limit" its connection is
// closed with one error line, and the client that reads is served on.
TEST(TICDServerSend, AClientThatStopsReadingIsClosedAtTheSendQueueLimitAndOthersAreServed)
{
    TServerFixture fixture;
    constexpr uint64_t limit = 512 * 1024;
    fixture.Server.SetSendQueueLimit(limit);
    testing::TTestClient reader;
    TICDClientConn* served = fixture.StartWithClient(reader, clfLoggedIn);
    ASSERT_NE(served, nullptr);
    common::testsupport::TLoopbackPeer stalled(fixture.Port(), 4096);  // never reads
    TICDClientConn* stuck = fixture.ConnectionAt(1);
    ASSERT_NE(stuck, nullptr);
    fixture.SetState(stuck, clfLoggedIn);
    std::string status = "No Comms Parent";
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionStatusText(stuck, status), status != "No Comms Parent"; }));

    const std::string record = Record(1, 1, 1, 4096);
    const auto limitLines = [&] {
        int lines = 0;
        for (const TErrorRecord& e : fixture.CopyErrors())
            if (e.Description == "Send Queue Limit Exceeded, Connection Closed") ++lines;
        return lines;
    };
    // Rounds of 64 records to both; the reader takes each round before the
    // next, so that only the stalled peer's messages pile up.
    bool closed = false;
    int rounds = 0;
    for (; rounds < 2000 && !closed; ++rounds) {
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(fixture.Server.SendToClient(served, record.data(), static_cast<uint32_t>(record.size())));
            if (!fixture.Server.SendToClient(stuck, record.data(), static_cast<uint32_t>(record.size()))) closed = true;
        }
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(reader.NextMessage().has_value()) << rounds;
    }
    ASSERT_TRUE(closed) << rounds;
    EXPECT_EQ(limitLines(), 1);
    // Later sends to it fail without another line; the reader is served.
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(fixture.Server.SendToClient(stuck, record.data(), static_cast<uint32_t>(record.size())));
        EXPECT_TRUE(fixture.Server.SendToClient(served, record.data(), static_cast<uint32_t>(record.size())));
    }
    EXPECT_EQ(limitLines(), 1);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(reader.NextMessage().has_value()) << i;
}

// Before its logon a connection may send a message as large as the records
// it may send without identity need, and no larger: a larger announced
// length closes it at once, with one error line. After the logon the
// general frame limit applies.
TEST(TICDServerSend, BeforeLogonALargerFrameThanALogonNeedsClosesTheConnection)
{
    TServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    const uint32_t limit = LargestMessageWithoutIdentity();
    // The logon, the service registration and a module version whose text is
    // as long as its length field allows fit; a megabyte does not.
    EXPECT_GE(limit, 136U + 72U + 12U + 0xFFFFU);
    EXPECT_LT(limit, 1U << 20);
    const auto keepAlives = [](size_t count) {
        std::string message;
        for (size_t i = 0; i < count; ++i) common::AppendKeepAlive(message, common::rscReply, static_cast<int32_t>(i));
        return message;
    };
    std::map<TICDClientConn*, size_t> served;
    const auto keepAlivesOf = [&](TICDClientConn* connection) {
        for (const TRaised& r : fixture.TakeRaised())
            if (r.Request == 256) ++served[r.Connection];
        return served[connection];
    };
    const auto limitLines = [&] {
        int lines = 0;
        for (const TErrorRecord& e : fixture.CopyErrors())
            if (e.Description == "Frame Too Large Before Logon, Connection Closed") ++lines;
        return lines;
    };

    common::testsupport::TLoopbackPeer stranger(fixture.Port());
    TICDClientConn* strangerConnection = fixture.ConnectionAt(0);
    ASSERT_NE(strangerConnection, nullptr);
    const size_t fitting = limit / 8;
    stranger.SendAll(common::testsupport::DwordFrame(keepAlives(fitting)));
    ASSERT_TRUE(WaitFor([&] { return keepAlivesOf(strangerConnection) == fitting; }));
    try {
        stranger.SendAll(common::testsupport::DwordPrefix(8U << 20) + std::string(64 * 1024, '\0'));
    } catch (const std::runtime_error&) {
        // closed while sending: what is tested
    }
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_EQ(limitLines(), 1);
    EXPECT_EQ(keepAlivesOf(strangerConnection), fitting);

    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    const size_t many = 2 * fitting;
    ASSERT_TRUE(client.Send(keepAlives(many)));
    EXPECT_TRUE(WaitFor([&] { return keepAlivesOf(connection) == many; }));
    EXPECT_EQ(limitLines(), 1);
}

}  // namespace
}  // namespace server
