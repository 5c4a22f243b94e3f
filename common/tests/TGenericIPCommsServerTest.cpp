// The service-port transport over real loopback connections, driven by a
// message loop on the test thread.
#include "common/TGenericIPCommsServer.h"
#include "common/platform/TMessageLoop.h"

#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace common {
namespace {

using namespace testsupport;
using TNode = TGenericIPCommsServer::TConnectionNode;

// A server with every event recorded. The loop of the test thread runs its
// events; several probes share it.
class TCommsServerProbe {
public:
    // The server is not given the loop. The reference is kept only for pumping, so that two
    // servers can be driven by the same loop.
    explicit TCommsServerProbe(TMessageLoop& Loop) : Loop(Loop)
    {
        Server.OnLogEvent = [this](const std::string& line) { Log.Add(line); };
        Server.OnServerConnInfoEvent = [this](TGenericIPCommsServer*, TConnInfo info) { ServerInfos.push_back(info); };
        Server.OnClientConnInfoEvent = [this](TGenericIPCommsServer*, TNode* node, TConnInfo info) {
            (info == ciConnected ? Connected : Disconnected).push_back(node);
            // The event is recorded first and passed on afterwards, so a test's hook sees lists
            // that already include it.
            if (OnClient) OnClient(node, info);
        };
        Server.OnReceiveEvent = [this](TGenericIPCommsServer*, TNode* node, const void* buffer, uint32_t size) {
            // A block is whatever one read delivered, copied together with the node it came from.
            // It need not match one record.
            Blocks.emplace_back(node, TBytes(static_cast<const char*>(buffer), size));
            if (OnBlock) OnBlock(node);
        };
        Server.OnSocketErrorEvent = [this](int32_t source, TErrorEvent kind, int32_t code, TNode* node) {
            Errors.emplace_back(source, kind, code, node);
        };
        Server.OnExceptionEvent = [this](TGenericIPCommsServer*, int32_t code, const std::string&, const std::string& info) {
            Exceptions.emplace_back(code, info);
        };
    }

    bool PumpUntil(const std::function<bool()>& Condition) { return testsupport::PumpUntil(Loop, Condition); }

    // Port 0 lets the system choose a free port, so tests do not collide. Port gives the chosen
    // one and is meaningful only after this has succeeded.
    bool Start() { return Server.Listen(0, "127.0.0.1"); }
    uint16_t Port() const { return static_cast<uint16_t>(Server.ServerPort()); }

    // Connects a peer and returns its node once the server reported it.
    TNode* Join(TLoopbackPeer& Peer, int ReceiveBuffer = 0)
    {
        // Nodes of earlier peers stay in the list, so the wait is for one more entry, and the last
        // entry is then the new node. If none is reported, the result is null and callers have to
        // check it.
        const size_t before = Connected.size();
        Peer.Connect(Port(), ReceiveBuffer);
        if (!PumpUntil([&] { return Connected.size() > before; })) return nullptr;
        return Connected.back();
    }

    TMessageLoop& Loop;
    TLogLines Log;
    std::vector<TConnInfo> ServerInfos;
    // The entries of Disconnected serve only for counting and comparing addresses, as a node
    // reported gone should not be relied on to still exist.
    std::vector<TNode*> Connected, Disconnected;
    std::vector<std::pair<TNode*, TBytes>> Blocks;
    std::vector<std::tuple<int32_t, TErrorEvent, int32_t, TNode*>> Errors;
    std::vector<std::pair<int32_t, std::string>> Exceptions;
    std::function<void(TNode*, TConnInfo)> OnClient;
    std::function<void(TNode*)> OnBlock;
    // Declared last so that it is destroyed first, because its closing events still write into the
    // members above.
    TGenericIPCommsServer Server;
};

TEST(TGenericIPCommsServer, ListensOnceRefusesAPortInUseAndListensAgainAfterClose)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    const uint16_t port = probe.Port();
    EXPECT_NE(port, 0);
    EXPECT_FALSE(probe.Server.ServerMachine().empty());
    EXPECT_EQ(probe.ServerInfos, std::vector<TConnInfo>{ciConnected});
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Connection Notify\",\"ciConnected\",\"" + probe.Server.ServerMachine() +
                                   "\",\"" + probe.Server.ServerAddress() + "\",\"" + std::to_string(port) + "\""));
    // Listening again on the port already held succeeds without a second event.
    EXPECT_TRUE(probe.Server.Listen(port, "127.0.0.1"));
    EXPECT_EQ(probe.ServerInfos.size(), 1u);

    TCommsServerProbe other(loop);
    // A failed bind is told in two ways, by the false result and by an exception event with code
    // 7006.
    EXPECT_FALSE(other.Server.Listen(port, "127.0.0.1"));
    ASSERT_EQ(other.Exceptions.size(), 1u);
    EXPECT_EQ(other.Exceptions[0].first, 7006);
    EXPECT_TRUE(other.Log.Contains("\"KTSIPS\",\"Connect Notify\",\"ciConnected\",\"Exception\""));

    probe.Server.Close();
    EXPECT_EQ(probe.ServerInfos, (std::vector<TConnInfo>{ciConnected, ciDisconnected}));
    EXPECT_EQ(probe.Server.ServerPort(), 0u);
    EXPECT_FALSE(probe.Server.IsActive());
    // The same server object that was refused before can listen once the port is free, so the
    // failure left no lasting state.
    EXPECT_TRUE(other.Server.Listen(port, "127.0.0.1"));
}

TEST(TGenericIPCommsServer, HandsOverEachReadAndFramesEachReply)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer;
    TNode* node = probe.Join(peer);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ConnAddress, "127.0.0.1");
    // From the server's side the connection's port is the peer's local one, not the port listened
    // on.
    EXPECT_EQ(node->ConnPort, peer.LocalPort());
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Accept\",\"ciConnected\",\"IPN=, IPA=127.0.0.1, IPP=" +
                                   std::to_string(peer.LocalPort()) + "\""));

    // Two records in one write: one block with both, unparsed.
    const TBytes records = DwordFrame("first") + DwordFrame("second");
    peer.SendAll(records);
    ASSERT_TRUE(probe.PumpUntil([&] { return !probe.Blocks.empty(); }));
    ASSERT_EQ(probe.Blocks.size(), 1u);
    // The block still has both length prefixes in it. The server frames what it sends but leaves
    // it to its owner to take incoming records apart.
    EXPECT_EQ(probe.Blocks[0], std::make_pair(node, records));

    ASSERT_TRUE(probe.Server.Send(node, "reply", 5));
    TBytes payload;
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "reply");
    EXPECT_FALSE(probe.Server.Send(nullptr, "x", 1));
}

TEST(TGenericIPCommsServer, QueuesRepliesWhileBlockedAndSendsThemWholeAndInOrder)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer;
    // The small receive buffer makes the peer's side fill up early, so the server's socket blocks
    // after fewer records.
    TNode* node = probe.Join(peer, 4096);
    ASSERT_NE(node, nullptr);
    auto record = [](int seq) {
        // Starts with an eight-digit number and is filled with a letter that depends on the
        // sequence, so each record can be checked for place and content.
        TBytes bytes(9999, static_cast<char>('a' + seq % 26));
        bytes.replace(0, 8, std::to_string(10000000 + seq));
        return bytes;
    };
    int sent = 0;
    // The loop is not pumped while filling, so a blocked connection cannot recover in between. The
    // limit ends the loop if the socket never blocks.
    while (!node->Offline && sent < 5000) {
        const TBytes bytes = record(sent++);
        ASSERT_TRUE(probe.Server.Send(node, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    ASSERT_TRUE(node->Offline);
    // While the connection is blocked, Send from another thread must accept the records and keep
    // them behind those already waiting. The variable sent stays unchanged until the join.
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            const TBytes bytes = record(sent + i);
            EXPECT_TRUE(probe.Server.Send(node, bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
    });
    other.join();
    sent += 3;
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Send\",\"WSAEWOULDBLOCK\""));
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Send\",\"cosOffline\""));

    // Draining needs both sides at once: this thread makes room in the socket, and the pump below
    // lets the server write the queued records into it.
    std::thread reader([&] {
        for (int seq = 0; seq < sent; ++seq) {
            TBytes payload;
            ASSERT_TRUE(peer.RecvDwordFrame(payload)) << seq;
            ASSERT_EQ(payload, record(seq)) << seq;
        }
    });
    // The reader runs on its own thread; the flag changes on this one.
    EXPECT_TRUE(probe.PumpUntil([&] { return !node->Offline; }));
    reader.join();
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Write\",\"cosInline\""));
}

TEST(TGenericIPCommsServer, ReportsEveryWayAConnectionGoes)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    // Starts as false, so the later check also proves that the handler has run.
    bool refused = false;
    probe.OnClient = [&](TNode* node, TConnInfo info) {
        // Replies from inside the disconnect event, the moment when the node is still at hand but
        // its connection is gone.
        if (info == ciDisconnected) refused = !probe.Server.Send(node, "late", 4);
    };
    TLoopbackPeer closing, resetting;
    TNode* closed = probe.Join(closing);
    TNode* reset = probe.Join(resetting);
    ASSERT_NE(reset, nullptr);
    closing.Close();
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Disconnected.size() == 1; }));
    EXPECT_EQ(probe.Disconnected[0], closed);
    EXPECT_TRUE(refused);  // a connection already reported gone takes no reply

    resetting.Reset();
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Disconnected.size() == 2; }));
    // The orderly close of the first peer added no error, so the single entry belongs to the
    // reset.
    ASSERT_EQ(probe.Errors.size(), 1u);
    EXPECT_EQ(probe.Errors[0], std::make_tuple(TGenericIPCommsServer::ConnectionErrorSource, eeDisconnect, ECONNRESET, reset));
    EXPECT_TRUE(probe.Log.Contains("\"KTSIPS\",\"Socket.Error\",\"EE=4\""));
    EXPECT_EQ(probe.Server.ConnectionCount(), 0u);
}

TEST(TGenericIPCommsServer, CloseReportsEveryConnectionAndTheServer)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    std::vector<TLoopbackPeer> peers(3);
    for (auto& peer : peers) ASSERT_NE(probe.Join(peer), nullptr);
    probe.Server.Close();
    // All three are reported before Close returns, as nothing is pumped between the call and this
    // check.
    EXPECT_EQ(probe.Disconnected.size(), 3u);
    EXPECT_EQ(probe.ServerInfos, (std::vector<TConnInfo>{ciConnected, ciDisconnected}));
    EXPECT_EQ(probe.Server.ConnectionCount(), 0u);
    for (auto& peer : peers) EXPECT_TRUE(peer.WaitClosed());
}

TEST(TGenericIPCommsServer, TheOwnerMayCloseTheServerFromItsReceiveEvent)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    ASSERT_TRUE(probe.Start());
    // Closes the server while it is still delivering a block, so the connection being read goes
    // away beneath the running call. Nothing after the event may depend on that node still being
    // there.
    probe.OnBlock = [&](TNode*) { probe.Server.Close(); };
    TLoopbackPeer peer;
    ASSERT_NE(probe.Join(peer), nullptr);
    peer.SendAll("stop");
    ASSERT_TRUE(probe.PumpUntil([&] { return !probe.Server.IsActive(); }));
    // Exactly one report: the read that was under way must not announce the same connection a
    // second time.
    EXPECT_EQ(probe.Disconnected.size(), 1u);
    EXPECT_TRUE(peer.WaitClosed());
}

TEST(TGenericIPCommsServer, AFailingLogHandlerIsOfferedTheLineTwiceThenReported)
{
    TMessageLoop loop;
    TCommsServerProbe probe(loop);
    int calls = 0;
    // Replaces the handler set by the probe, so nothing reaches probe.Log in this test.
    probe.Server.OnLogEvent = [&](const std::string&) {
        ++calls;
        throw std::runtime_error("log full");
    };
    // Listening must succeed even though its log line cannot be written.
    ASSERT_TRUE(probe.Start());
    EXPECT_EQ(calls, 2);  // the one line of the listen event
    ASSERT_EQ(probe.Exceptions.size(), 1u);
    EXPECT_EQ(probe.Exceptions[0].first, 7009);
    // The exception event carries the line that could not be logged, so its text is not lost.
    EXPECT_EQ(probe.Exceptions[0].second.rfind("\"KTSIPS\",\"Connection Notify\",\"ciConnected\"", 0), 0u);

    calls = 0;
    probe.Server.OnLogEvent = [&](const std::string&) {
        // Fails on the first offer only. Closing logs one line, so two calls mean that the repeat
        // was accepted.
        if (++calls == 1) throw std::runtime_error("busy");
    };
    probe.Server.Close();
    EXPECT_EQ(calls, 2);
    // Still the one from before: a line accepted at the second attempt is not reported as an
    // exception.
    EXPECT_EQ(probe.Exceptions.size(), 1u);
}

}  // namespace
}  // namespace common
