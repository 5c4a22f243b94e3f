// The raw-socket server over real loopback connections: start and stop,
// frames both ways, the offline send queue, the ends of a connection, many
// clients at once, and the logging filter.
#include "common/TGenericIPServer.h"

#include "common/TCommunicationServerThread.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace common {
namespace {

using namespace testsupport;

// A server on 127.0.0.1 with every event recorded. Its own tests set OnRead
// to answer.
class TServerProbe {
public:
    explicit TServerProbe(bool Logging = false)
    {
        Server.SetListenAddress("127.0.0.1");
        Server.SetReadMessageFormatType(mftDWORD);
        Server.SetReadMessageFormatSize(4);
        Server.SetWriteMessageFormatType(mftDWORD);
        Server.SetWriteMessageFormatSize(4);
        if (Logging) Server.SetOnDebugEvent([this](const std::string& line) { Log.Add(line); });
        Server.OnServerConnInfoEvent = [this](TCommunicationServerThread*, TConnInfo info) { Add(ServerInfos, info); };
        Server.OnClientConnInfoEvent = [this](TGenericIPServer*, TConnectionNode* node, TConnInfo info) {
            Add(info == ciConnected ? Connected : Disconnected, node);
        };
        Server.OnClientDestroyEvent = [this](TGenericIPServer*, TConnectionNode* node) { Add(Destroyed, node); };
        Server.OnServerErrorEvent = [this](int32_t source, TErrorEvent kind, int32_t code, TConnectionNode* node) {
            Add(Errors, std::make_tuple(source, kind, code, node));
        };
        Server.OnReadEvent = [this](TGenericIPServer*, TConnectionNode* node, uint32_t size, const void* data) {
            const TBytes bytes(static_cast<const char*>(data), size);
            Add(Reads, std::make_pair(node, bytes));
            if (OnRead) OnRead(node, bytes);
        };
    }
    ~TServerProbe() { Server.Disconnect(); }

    bool Start() { return Server.Connect(0); }
    uint16_t Port() const { return Server.HostPort(); }

    template <class T>
    void Add(std::vector<T>& List, T Item)
    {
        std::scoped_lock lock(Lock);
        List.push_back(std::move(Item));
    }
    template <class T>
    std::vector<T> Copy(const std::vector<T>& List)
    {
        std::scoped_lock lock(Lock);
        return List;
    }
    template <class T>
    size_t Count(const std::vector<T>& List)
    {
        std::scoped_lock lock(Lock);
        return List.size();
    }
    template <class T>
    bool Has(const std::vector<T>& List, const T& Item)
    {
        std::scoped_lock lock(Lock);
        return std::find(List.begin(), List.end(), Item) != List.end();
    }

    // The node of a connected peer, once the server reported it.
    TConnectionNode* NodeOf(const TLoopbackPeer& Peer)
    {
        const uint16_t port = Peer.LocalPort();
        TConnectionNode* found = nullptr;
        WaitUntil([&] {
            std::scoped_lock lock(Lock);
            for (TConnectionNode* node : Connected)
                if (node->RemotePort == port) found = node;
            return found != nullptr;
        });
        return found;
    }
    // The node of Peer once its first write event has made it inline
    // (null when it did not come).
    TConnectionNode* InlineNodeOf(const TLoopbackPeer& Peer)
    {
        TConnectionNode* node = NodeOf(Peer);
        if (node == nullptr || !WaitUntil([&] { return node->OfflineStatus == cosInline; })) return nullptr;
        return node;
    }

    std::vector<TBytes> ReadsOf(TConnectionNode* Node)
    {
        std::vector<TBytes> out;
        for (const auto& [node, bytes] : Copy(Reads))
            if (node == Node) out.push_back(bytes);
        return out;
    }

    // Sinks first: the server (last) is destroyed first and logs meanwhile.
    TLogLines Log;
    std::mutex Lock;
    std::vector<TConnInfo> ServerInfos;
    std::vector<TConnectionNode*> Connected, Disconnected, Destroyed;
    std::vector<std::tuple<int32_t, TErrorEvent, int32_t, TConnectionNode*>> Errors;
    std::vector<std::pair<TConnectionNode*, TBytes>> Reads;
    std::function<void(TConnectionNode*, const TBytes&)> OnRead;
    TGenericIPServer Server;
};

TEST(TGenericIPServer, StartsOnceRefusesAPortInUseAndCanStartAgain)
{
    TServerProbe first(true);
    ASSERT_TRUE(first.Start());
    const uint16_t port = first.Port();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(first.Server.IsActive());
    EXPECT_FALSE(first.Server.HostName().empty());
    EXPECT_EQ(first.Copy(first.ServerInfos), std::vector<TConnInfo>{ciConnected});
    EXPECT_TRUE(first.Server.Connect(port));
    EXPECT_TRUE(first.Log.Contains("GenIPS.Connect, Error(Already.Active)"));

    const int files = CountProcEntries("fd");
    TServerProbe second(true);
    EXPECT_FALSE(second.Server.Connect(port));
    EXPECT_FALSE(second.Server.IsActive());
    EXPECT_TRUE(second.Log.Contains("GenIPS.Thread.Connect, winsock2.bind()=0x"));
    EXPECT_EQ(CountProcEntries("fd"), files);  // the failed start left no socket open

    first.Server.Disconnect();
    EXPECT_EQ(first.Copy(first.ServerInfos), (std::vector<TConnInfo>{ciConnected, ciDisconnected}));
    EXPECT_EQ(first.Server.HostPort(), 0);
    first.Server.Disconnect();
    EXPECT_TRUE(first.Log.Contains("GenIPS.Disconnect, Error(Already.Disabled)"));
    EXPECT_TRUE(second.Server.Connect(port));
    EXPECT_EQ(second.Port(), port);
}

TEST(TGenericIPServer, ExchangesFramesBothWaysAndAnswersFromTheReadEvent)
{
    // The peer outlives the server: the node, read here, is freed by the stop.
    TLoopbackPeer peer;
    TServerProbe probe;
    probe.OnRead = [&](TConnectionNode* node, const TBytes& bytes) {
        const TBytes reply = "re:" + bytes;
        probe.Server.SendM(node, reply.data(), static_cast<uint32_t>(reply.size()));
    };
    ASSERT_TRUE(probe.Start());
    peer.Connect(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->RemoteAddress(), "127.0.0.1");

    peer.SendAll(DwordFrame("hello"));
    TBytes reply;
    ASSERT_TRUE(peer.RecvDwordFrame(reply));
    EXPECT_EQ(reply, "re:hello");

    EXPECT_TRUE(probe.Server.SendM(node, "push", 4));
    ASSERT_TRUE(peer.RecvDwordFrame(reply));
    EXPECT_EQ(reply, "push");
    EXPECT_FALSE(probe.Server.SendM(nullptr, "x", 1));
}

// The running server's own sweep gives back the send buffer a connection
// keeps once that connection has been quiet.
TEST(TGenericIPServer, AQuietConnectionGivesBackItsSpareSendBuffer)
{
    TServerProbe probe;
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port());
    TConnectionNode* node = probe.InlineNodeOf(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(probe.Server.SendM(node, TBytes(6000, 'b').data(), 6000));
    TBytes payload;
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload.size(), 6000u);
    // The flush has ended once the node is inline again: the writer kept
    // the element by then, and only the sweep frees it.
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));
    ASSERT_TRUE(WaitUntil([&] { return !node->HoldsSpare(); }));
    EXPECT_TRUE(probe.Server.SendM(node, "again", 5));
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "again");
}

TEST(TGenericIPServer, CutsFramesHoweverTheyArriveOnTheWire)
{
    TServerProbe probe;
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);

    std::vector<TBytes> expected;
    TBytes burst;
    for (int i = 0; i < 50; ++i) {
        expected.push_back("burst-" + std::to_string(i));
        burst += DwordFrame(expected.back());
    }
    peer.SendAll(burst);  // many frames per write

    TBytes big(65536, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    expected.push_back(big);
    const TBytes bigFrame = DwordFrame(big);
    for (size_t at = 0; at < bigFrame.size(); at += 1000) peer.SendAll(bigFrame.substr(at, 1000));  // one frame, many writes

    expected.push_back("tail");
    for (char c : DwordFrame("tail")) peer.SendAll(TBytes(1, c));  // a byte per write

    ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() >= expected.size(); }));
    EXPECT_EQ(probe.ReadsOf(node), expected);
}

TEST(TGenericIPServer, BackedUpConnectionQueuesRefusesDisposablesAndDrainsInOrder)
{
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(50);  // errors and state changes only
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port(), 4096);  // a peer that reads nothing for now
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));

    auto message = [](uint32_t seq) {
        TBytes bytes(16384, static_cast<char>('a' + seq % 26));
        bytes.replace(0, 4, DwordPrefix(seq));
        return bytes;
    };
    // Sends are queued and written from the accept thread: the node goes
    // offline there once the socket would block.
    uint32_t sent = 0;
    while (node->OfflineStatus != cosOffline && sent < 4000) {
        const TBytes bytes = message(sent);
        ASSERT_TRUE(probe.Server.SendM(node, bytes.data(), static_cast<uint32_t>(bytes.size())));
        ++sent;
    }
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosOffline; }));
    for (int i = 0; i < 20; ++i, ++sent) {
        const TBytes bytes = message(sent);
        EXPECT_TRUE(probe.Server.SendM(node, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    EXPECT_FALSE(probe.Server.SendD(node, "stats", 5));
    EXPECT_GT(node->SendQueue().Count(), 0u);

    for (uint32_t seq = 0; seq < sent; ++seq) {
        TBytes payload;
        ASSERT_TRUE(peer.RecvDwordFrame(payload)) << seq;
        ASSERT_EQ(payload, message(seq)) << seq;
    }
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));
    EXPECT_TRUE(probe.Server.SendD(node, "stats", 5));
    TBytes payload;
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "stats");
}

// Records waiting for one connection go out gathered, many to one write,
// and reach the peer byte for byte and in order: shared records (each an
// element of its own) queued behind a large message while the peer reads
// nothing.
TEST(TGenericIPServer, RecordsWaitingForAConnectionGoOutGatheredAndUnchanged)
{
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(100);  // a line per write, with the bytes it offered ("S:")
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port(), 4096);  // a peer that reads nothing for now
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));
    const TBytes large(8 << 20, 'f');
    ASSERT_TRUE(probe.Server.SendM(node, large.data(), static_cast<uint32_t>(large.size())));
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosOffline; }));
    constexpr uint32_t records = 300;
    auto record = [](uint32_t seq) { return "record " + std::to_string(seq) + std::string(seq % 7, '\0'); };
    for (uint32_t seq = 0; seq < records; ++seq) {
        const TBytes bytes = record(seq);
        ASSERT_TRUE(probe.Server.SendShared(node, probe.Server.Share(bytes.data(), static_cast<uint32_t>(bytes.size())),
                                            false));
    }
    TBytes payload;
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    ASSERT_EQ(payload, large);
    for (uint32_t seq = 0; seq < records; ++seq) {
        ASSERT_TRUE(peer.RecvDwordFrame(payload)) << seq;
        ASSERT_EQ(payload, record(seq)) << seq;
    }
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));
    // The writes that offered records only (less than the whole records'
    // bytes): written one by one they would be one per record.
    size_t recordWrites = 0;
    for (const std::string& line : probe.Log.Lines()) {
        const size_t at = line.find("winsock2.send, ");
        const size_t size = line.find(", S:", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && size != std::string::npos && std::stoul(line.substr(size + 4)) < 16384)
            ++recordWrites;
    }
    EXPECT_LT(recordWrites, size_t{records} / 10);
}

// Many threads send to many connections at once: every connection gets
// every message, and each sender's messages in the order it sent them.
TEST(TGenericIPServer, ConcurrentSendersToManyConnectionsLoseNothingAndKeepEachSendersOrder)
{
    TServerProbe probe;
    ASSERT_TRUE(probe.Start());
    constexpr int Clients = 50;
    constexpr int Senders = 4;
    constexpr int PerSender = 300;
    std::vector<TLoopbackPeer> peers;
    std::vector<TConnectionNode*> nodes;
    peers.reserve(Clients);
    for (int c = 0; c < Clients; ++c) {
        peers.emplace_back(probe.Port());
        nodes.push_back(probe.NodeOf(peers.back()));
        ASSERT_NE(nodes.back(), nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(nodes.begin(), nodes.end(), [](TConnectionNode* n) { return n->OfflineStatus == cosInline; });
    }));
    std::vector<std::thread> senders;
    for (int t = 0; t < Senders; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < PerSender; ++i)
                for (int c = 0; c < Clients; ++c) {
                    // Sizes vary so that messages share send elements and span them.
                    const TBytes text = std::to_string(t) + ":" + std::to_string(i) + ":" + TBytes(static_cast<size_t>(i % 7) * 900, 'x');
                    probe.Server.SendM(nodes[static_cast<size_t>(c)], text.data(), static_cast<uint32_t>(text.size()));
                }
        });
    for (auto& s : senders) s.join();
    for (int c = 0; c < Clients; ++c) {
        std::vector<int> next(Senders, 0);
        for (int m = 0; m < Senders * PerSender; ++m) {
            TBytes payload;
            ASSERT_TRUE(peers[c].RecvDwordFrame(payload)) << c << "/" << m;
            const size_t colon = payload.find(':');
            const int t = std::stoi(payload.substr(0, colon));
            const int i = std::stoi(payload.substr(colon + 1));
            ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "client " << c << " sender " << t;
            ++next[static_cast<size_t>(t)];
        }
        EXPECT_TRUE(peers[c].Quiet(std::chrono::milliseconds(0)));
    }
}

// Messages still waiting for the accept thread when the connection or the
// whole server is closed from this side reach the peer before the end.
TEST(TGenericIPServer, MessagesSentJustBeforeACloseReachThePeerBeforeTheEnd)
{
    for (const bool stopServer : {false, true}) {
        SCOPED_TRACE(stopServer ? "server stops" : "connection closes");
        TServerProbe probe;
        ASSERT_TRUE(probe.Start());
        TLoopbackPeer peer(probe.Port());
        TConnectionNode* node = probe.InlineNodeOf(peer);
        ASSERT_NE(node, nullptr);
        for (int i = 0; i < 100; ++i) {
            const TBytes text = "last words " + std::to_string(i);
            ASSERT_TRUE(probe.Server.SendM(node, text.data(), static_cast<uint32_t>(text.size())));
        }
        if (stopServer) probe.Server.Disconnect();
        else node->CloseConnection();
        for (int i = 0; i < 100; ++i) {
            TBytes payload;
            ASSERT_TRUE(peer.RecvDwordFrame(payload)) << i;
            ASSERT_EQ(payload, "last words " + std::to_string(i));
        }
        EXPECT_TRUE(peer.WaitClosed());
    }
}

// The accept thread writes a connection's messages with the node lock
// released. Here it is held in the middle of such a write (by the log line
// it writes there, until the test lets it go): other senders queue behind it
// and return, however much they send to a peer that reads nothing yet, and
// a close from this side returns at once and refuses later sends. Had the
// writer kept the lock, the first send below would wait for the hold (which
// gives up after a while and is reported).
struct THeldWriteCase {
    const char* Name;
    int Messages;  // sent while the writer is held
    size_t Size;
    bool Close;
};

class TGenericIPServerHeldWrite : public ::testing::TestWithParam<THeldWriteCase> {};

TEST_P(TGenericIPServerHeldWrite, SendersAndACloseDoNotWaitForTheWriteInProgress)
{
    const THeldWriteCase& param = GetParam();
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool armed = false, holding = false, released = false, gaveUp = false;
    auto release = [&] {
        {
            std::scoped_lock lock(gateLock);
            released = true;
        }
        gateChanged.notify_all();
    };
    TServerProbe probe;
    probe.Server.SetOnDebugEvent([&](const std::string& line) {
        if (line.rfind("GenIPS.SendI, Sent, ", 0) != 0) return;
        std::unique_lock lock(gateLock);
        if (!armed) return;
        armed = false;
        holding = true;
        gateChanged.notify_all();
        gaveUp = !gateChanged.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port(), 4096);  // reads nothing until the writer is let go
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));

    {
        std::scoped_lock lock(gateLock);
        armed = true;
    }
    std::vector<TBytes> expected{"first"};
    ASSERT_TRUE(probe.Server.SendM(node, "first", 5));
    ASSERT_TRUE(WaitUntil([&] {
        std::scoped_lock lock(gateLock);
        return holding;
    }));
    for (int i = 0; i < param.Messages; ++i) {
        TBytes bytes(param.Size, static_cast<char>('a' + i % 26));
        bytes.replace(0, 4, DwordPrefix(static_cast<uint32_t>(i)));
        expected.push_back(bytes);
        EXPECT_TRUE(probe.Server.SendM(node, bytes.data(), static_cast<uint32_t>(bytes.size()))) << i;
    }
    if (param.Close) {
        node->CloseConnection();
        EXPECT_FALSE(probe.Server.SendM(node, "late", 4));
    }
    {
        std::scoped_lock lock(gateLock);
        EXPECT_TRUE(holding && !released) << "a send or the close waited for the held writer";
    }
    release();

    for (size_t i = 0; i < expected.size(); ++i) {
        TBytes payload;
        ASSERT_TRUE(peer.RecvDwordFrame(payload)) << i;
        ASSERT_EQ(payload, expected[i]) << i;
    }
    if (param.Close) EXPECT_TRUE(peer.WaitClosed());
    else EXPECT_TRUE(peer.Quiet(std::chrono::milliseconds(0)));
    std::scoped_lock lock(gateLock);
    EXPECT_FALSE(gaveUp) << "the writer was held until it gave up";
}

// More than the peer's socket takes while it reads nothing, and a close
// after a few small ones.
INSTANTIATE_TEST_SUITE_P(Cases, TGenericIPServerHeldWrite,
                         ::testing::Values(THeldWriteCase{"SocketFull", 200, 16384, false},
                                           THeldWriteCase{"CloseMeanwhile", 20, 100, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

enum TEnding { endServerCloses, endPeerCloses, endPeerClosesMidFrame, endPeerResets };

class TGenericIPServerEnding : public ::testing::TestWithParam<TEnding> {};

TEST_P(TGenericIPServerEnding, ReportsTheEndOnceAndFreesTheNode)
{
    TServerProbe probe;
    ASSERT_TRUE(probe.Start());
    auto peer = std::make_unique<TLoopbackPeer>(probe.Port());
    TConnectionNode* node = probe.NodeOf(*peer);
    peer->SendAll(DwordFrame("first"));
    ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() == 1; }));

    switch (GetParam()) {
    case endServerCloses:
        node->CloseConnection();
        EXPECT_FALSE(probe.Server.SendM(node, "late", 4));
        EXPECT_TRUE(peer->WaitClosed());
        peer->Close();
        break;
    case endPeerCloses:
        peer->Close();
        break;
    case endPeerClosesMidFrame:
        peer->SendAll(DwordPrefix(100) + "abc");
        peer->Close();
        break;
    case endPeerResets:
        peer->Reset();
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Destroyed, node); }));
    EXPECT_EQ(probe.Copy(probe.Disconnected), std::vector<TConnectionNode*>{node});
    EXPECT_EQ(probe.Copy(probe.Destroyed), std::vector<TConnectionNode*>{node});
    EXPECT_EQ(probe.ReadsOf(node).size(), 1u);  // a cut frame is never delivered
    const auto errors = probe.Copy(probe.Errors);
    if (GetParam() == endPeerResets) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::make_tuple(TGenericIPServer::ConnectionErrorSource, eeDisconnect, ECONNRESET, node));
    } else {
        EXPECT_TRUE(errors.empty());
    }
    std::scoped_lock lock(probe.Server.ListLock);
    EXPECT_EQ(probe.Server.ActiveConnections.Count(), 0);
    EXPECT_EQ(probe.Server.DisabledConnections.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, TGenericIPServerEnding,
                         ::testing::Values(endServerCloses, endPeerCloses, endPeerClosesMidFrame, endPeerResets));

TEST(TGenericIPServer, ClosesAForceClosedConnectionWhenThePeerNeverAnswers)
{
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(50);
    probe.Server.SetForceCloseTimeout(300);
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);
    node->CloseConnection();
    EXPECT_TRUE(peer.WaitClosed());  // the peer sees the end but keeps its side open
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Destroyed, node); }));
    EXPECT_EQ(probe.Copy(probe.Disconnected), std::vector<TConnectionNode*>{node});
    EXPECT_TRUE(probe.Log.Contains("GenIPS.ForceClose, Error(TimeOut), IP:127.0.0.1:"));
}

TEST(TGenericIPServer, FreesANodeOnlyAfterTheReadThreadHasTakenItsMessages)
{
    TServerProbe probe;
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    std::atomic<bool> holding{false};
    probe.OnRead = [&](TConnectionNode*, const TBytes&) {
        holding = true;
        std::unique_lock lock(gateLock);
        gateOpened.wait(lock, [&] { return open; });
    };
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);
    peer.SendAll(DwordFrame("one") + DwordFrame("two") + DwordFrame("three"));
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    peer.Close();
    // The close is handled while the read thread still holds the first message.
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Disconnected, node); }));
    EXPECT_FALSE(probe.Has(probe.Destroyed, node));
    {
        std::scoped_lock lock(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Destroyed, node); }));
    // Messages of a closed connection are dropped, not delivered.
    EXPECT_EQ(probe.ReadsOf(node), std::vector<TBytes>{"one"});
}

TEST(TGenericIPServer, TwoHundredClientsEachReceiveExactlyTheirOwnReplies)
{
    TServerProbe probe;
    probe.OnRead = [&](TConnectionNode* node, const TBytes& bytes) {
        probe.Server.SendM(node, bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    ASSERT_TRUE(probe.Start());
    constexpr int Clients = 200;
    constexpr int Frames = 10;
    std::vector<TLoopbackPeer> peers;
    peers.reserve(Clients);
    for (int c = 0; c < Clients; ++c) peers.emplace_back(probe.Port());
    for (int c = 0; c < Clients; ++c) {
        TBytes burst;
        for (int f = 0; f < Frames; ++f) burst += DwordFrame("client " + std::to_string(c) + " frame " + std::to_string(f));
        peers[c].SendAll(burst);
    }
    for (int c = 0; c < Clients; ++c) {
        for (int f = 0; f < Frames; ++f) {
            TBytes reply;
            ASSERT_TRUE(peers[c].RecvDwordFrame(reply)) << c << "/" << f;
            ASSERT_EQ(reply, "client " + std::to_string(c) + " frame " + std::to_string(f));
        }
        EXPECT_TRUE(peers[c].Quiet(std::chrono::milliseconds(0)));
    }
    EXPECT_EQ(probe.Count(probe.Connected), static_cast<size_t>(Clients));
}

TEST(TGenericIPServer, StopWithConnectedClientsLeavesNoThreadOrSocketBehind)
{
    const int files = CountProcEntries("fd");
    // A sanitizer's runtime starts its own background thread with the
    // process's first thread: one is started and joined before the count.
    std::thread([] {}).join();
    const std::set<long> before = ProcThreadIds();
    {
        TServerProbe probe;
        ASSERT_TRUE(probe.Start());
        std::set<long> started;
        for (long id : ProcThreadIds())
            if (before.count(id) == 0) started.insert(id);
        EXPECT_EQ(started.size(), 2u);  // accept and read threads
        std::vector<TLoopbackPeer> peers;
        peers.reserve(20);
        for (int c = 0; c < 20; ++c) {
            peers.emplace_back(probe.Port());
            peers.back().SendAll(DwordFrame("hello"));
        }
        ASSERT_TRUE(WaitUntil([&] { return probe.Count(probe.Reads) == 20; }));
        // One connection is closing, one has a reply queued before its first write event.
        probe.NodeOf(peers[0])->CloseConnection();

        probe.Server.Disconnect();
        EXPECT_FALSE(probe.Server.IsActive());
        EXPECT_EQ(probe.Copy(probe.ServerInfos), (std::vector<TConnInfo>{ciConnected, ciDisconnected}));
        EXPECT_TRUE(probe.Copy(probe.Disconnected).empty());
        EXPECT_TRUE(probe.Copy(probe.Destroyed).empty());
        EXPECT_FALSE(probe.Server.SendM(nullptr, "x", 1));
        for (auto& peer : peers) EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(WaitUntil([&] {
            const std::set<long> now = ProcThreadIds();
            return std::none_of(started.begin(), started.end(), [&](long id) { return now.count(id) != 0; });
        }));
    }
    EXPECT_EQ(CountProcEntries("fd"), files);
}

struct TFilterCase {
    const char* Name;
    uint32_t Level;
};

class TGenericIPServerFilter : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(TGenericIPServerFilter, WritesOnlyTheLevelsAndFlagsAskedFor)
{
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(GetParam().Level);
    ASSERT_TRUE(probe.Start());
    {
        TLoopbackPeer peer(probe.Port());
        TConnectionNode* node = probe.NodeOf(peer);
        peer.SendAll(DwordFrame("x"));
        ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return probe.Count(probe.Destroyed) == 1; }));
    probe.Server.Disconnect();
    const auto lines = probe.Log.Lines();
    auto any = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    switch (GetParam().Level) {
    case 0:
        EXPECT_TRUE(lines.empty());
        break;
    case 0x400:
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines)
            EXPECT_TRUE(line.find("Notify(") != std::string::npos || line.find("DisconnectAllClients") != std::string::npos)
                << line;
        EXPECT_TRUE(any("GenIPS.Accept, Notify(ciConnected), IP:127.0.0.1:"));
        break;
    case 50:
        EXPECT_TRUE(any("GenIPS.Connect, In, ListenPort:0"));
        EXPECT_TRUE(any("GenIPS.Close, In, IP:127.0.0.1:"));
        EXPECT_FALSE(any("GenIPS.Connect, Out"));  // level 75
        EXPECT_FALSE(any("Notify("));
        break;
    default:
        EXPECT_TRUE(any("GenIPS.Connect, Out, Result:True"));
        EXPECT_TRUE(any("GenIPS.API_READMESSAGE, Notify(Read), IP:127.0.0.1:"));
        EXPECT_TRUE(any("GenIPS.URM, Single, IP:"));
        EXPECT_TRUE(any("GenIPS.Read, In, IP:"));
        EXPECT_FALSE(any("GenIPS.Rx, IP:"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TGenericIPServerFilter,
                         ::testing::Values(TFilterCase{"Nothing", 0}, TFilterCase{"Notifications", 0x400},
                                           TFilterCase{"Errors", 50}, TFilterCase{"Default", 1535}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TGenericIPServer, ReportsItsConnectionsInTheStatusReport)
{
    TLoopbackPeer peer;  // outlives the server, as above
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(1);
    ASSERT_TRUE(probe.Start());
    peer.Connect(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_TRUE(WaitUntil([&] { return node->OfflineStatus == cosInline; }));
    probe.Log.Clear();
    probe.Server.Output();
    const auto lines = probe.Log.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "GenIPS.Output, [REPORT]");
    EXPECT_EQ(lines[1], "GenIPS.Output, SRV - IP:" + probe.Server.HostAddress() + ":" + std::to_string(probe.Port()) +
                            ", IPN:" + probe.Server.HostName() + ", ACC:1, DCC:0");
    EXPECT_EQ(lines[2], "GenIPS.Output, Active Connections [1] ...");
    EXPECT_EQ(lines[3], "GenIPS.Output, > Active, Socket:0x" + TConnectionNode::Hex8(node->EventSocket) +
                            ", TxS:cosInline, TxC:0, RxC:0, INT:0, EXT:0");
    EXPECT_EQ(lines[4], "GenIPS.Output, Disabled Connections [0] ...");
    EXPECT_EQ(lines[5], "GenIPS.Output, [END OF REPORT]");
}

TEST(TGenericIPServer, ASinkThatAsksForTheSummaryDoesNotDeadlockTheReportOrTheStop)
{
    TLoopbackPeer peer;
    TServerProbe probe;
    std::vector<std::string> summaries;  // the accept thread has stopped when they are read
    probe.Server.SetDebugLevel(1535);  // with 0x400: the stop names each connection it closes
    probe.Server.SetOnDebugEvent([&](const std::string& line) {
        if (line.starts_with("GenIPS.Output, [END") || line.starts_with("GenIPS.DisconnectAllClients, Socket Close"))
            summaries.push_back(probe.Server.SummaryText());
    });
    ASSERT_TRUE(probe.Start());
    peer.Connect(probe.Port());
    ASSERT_TRUE(WaitUntil([&] { return probe.Copy(probe.Connected).size() == 1; }));
    probe.Server.Output();
    probe.Server.Disconnect();
    probe.Server.SetOnDebugEvent(nullptr);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_TRUE(summaries[0].ends_with("ACC:1, DCC:0")) << summaries[0];
    EXPECT_TRUE(summaries[1].ends_with("ACC:1, DCC:0")) << summaries[1];
}

// The received-bytes dump shows "**" for each byte the classifier names as a
// secret, also when the field arrives over several reads, and for bytes it
// cannot place yet; the message the owner receives keeps every byte.
TEST(TGenericIPServer, TheReceivedBytesDumpMasksSecretsAcrossReadsAndDeliversThemIntact)
{
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(0x10000);  // the dump only
    // "PW" and six secret bytes; such a message is placed from its fourth byte on.
    probe.Server.OnDumpSecrets = [](std::string_view payload, std::vector<std::pair<size_t, size_t>>& secrets) {
        if (payload.starts_with("PW")) {
            if (payload.size() < 4) return size_t{0};
            secrets.emplace_back(2, 6);
        }
        return payload.size();
    };
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer peer(probe.Port());
    TConnectionNode* node = probe.NodeOf(peer);
    ASSERT_NE(node, nullptr);
    const auto dumps = [&] {
        std::vector<std::string> out;
        for (const auto& line : probe.Log.Lines())
            if (const size_t at = line.find(", D:"); line.starts_with("GenIPS.Rx") && at != std::string::npos)
                out.push_back(line.substr(at + 4));
        return out;
    };
    // Whole in one read, then cut inside the secret over three reads.
    peer.SendAll(DwordFrame("PWhunterTAIL") + DwordFrame("OK"));
    ASSERT_TRUE(WaitUntil([&] { return dumps().size() == 1; }));
    const std::vector<std::string> parts = {DwordPrefix(12) + "PW", "hu", "nterTAIL"};
    for (size_t i = 0; i < parts.size(); ++i) {
        peer.SendAll(parts[i]);
        ASSERT_TRUE(WaitUntil([&] { return dumps().size() == i + 2; }));
    }
    EXPECT_EQ(dumps(), (std::vector<std::string>{"0C0000005057************5441494C020000004F4B", "0C000000****", "****",
                                                 "********5441494C"}));
    ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() == 3; }));
    EXPECT_EQ(probe.ReadsOf(node), (std::vector<TBytes>{"PWhunterTAIL", "OK", "PWhunterTAIL"}));
}

// The exceptions the server raised with one code.
class TExceptionProbe {
public:
    // Declared before the server it listens to, so that it outlives it.
    void Attach(TGenericIPServer& Server)
    {
        Server.OnExceptionEvent = [this](TGenericIPServer*, int32_t code, const std::string&, const std::string& info) {
            std::scoped_lock lock(lock_);
            raised_.emplace_back(code, info);
        };
    }
    std::vector<std::string> InfosOf(int32_t Code)
    {
        std::scoped_lock lock(lock_);
        std::vector<std::string> out;
        for (const auto& [code, info] : raised_)
            if (code == Code) out.push_back(info);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<int32_t, std::string>> raised_;
};

TEST(TGenericIPServer, RefusesConnectionsPastThePerAddressLimitAndAcceptsAgainWhenOneCloses)
{
    TExceptionProbe raised;
    TServerProbe probe;
    raised.Attach(probe.Server);
    probe.Server.SetMaxConnectionsPerAddress(50);
    ASSERT_TRUE(probe.Start());
    std::vector<TLoopbackPeer> peers;
    peers.reserve(50);
    for (int c = 0; c < 50; ++c) peers.emplace_back(probe.Port());
    ASSERT_TRUE(WaitUntil([&] { return probe.Count(probe.Connected) == 50; }));

    // The 51st and 52nd are closed at accept, never shown to the owner, and
    // logged once for the interval.
    TLoopbackPeer over(probe.Port());
    TLoopbackPeer again(probe.Port());
    EXPECT_TRUE(over.WaitClosed());
    EXPECT_TRUE(again.WaitClosed());
    EXPECT_EQ(probe.Count(probe.Connected), 50U);
    const std::vector<std::string> infos = raised.InfosOf(TGenericIPServer::AddressLimitCode);
    ASSERT_EQ(infos.size(), 1U);
    EXPECT_EQ(infos[0], "IPA:127.0.0.1, IPC:50, Refused:1");

    // Those served are unaffected, and a place given back is taken again.
    peers[7].SendAll(DwordFrame("still here"));
    ASSERT_TRUE(WaitUntil([&] { return probe.Count(probe.Reads) == 1; }));
    TConnectionNode* leaving = probe.NodeOf(peers[0]);
    peers[0].Close();
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Destroyed, leaving); }));
    // (NodeOf would read the freed node.)
    TLoopbackPeer next(probe.Port());
    EXPECT_TRUE(WaitUntil([&] { return probe.Count(probe.Connected) == 51; }));
    next.SendAll(DwordFrame("admitted"));
    EXPECT_TRUE(WaitUntil([&] { return probe.Count(probe.Reads) == 2; }));
}

TEST(TGenericIPServer, WithoutAPerAddressLimitEveryConnectionIsAccepted)
{
    TServerProbe probe;
    ASSERT_EQ(probe.Server.MaxConnectionsPerAddress(), 0U);
    ASSERT_TRUE(probe.Start());
    std::vector<TLoopbackPeer> peers;
    peers.reserve(60);
    for (int c = 0; c < 60; ++c) peers.emplace_back(probe.Port());
    EXPECT_TRUE(WaitUntil([&] { return probe.Count(probe.Connected) == 60; }));
}

// Sends Bytes, tolerating the server's close part-way (the point of the test).
void SendUntilClosed(const TLoopbackPeer& Peer, const TBytes& Bytes)
{
    try {
        Peer.SendAll(Bytes);
    } catch (const std::runtime_error&) {
    }
}

// Before its logon a connection may send frames up to the logon limit; a
// larger announced length closes it before any of the frame is kept. Once
// the owner says it logged on, the general limit applies.
TEST(TGenericIPServer, BeforeLogonAFrameOverTheLimitClosesTheConnectionWithoutKeepingIt)
{
    TExceptionProbe raised;
    TServerProbe probe;
    raised.Attach(probe.Server);
    std::atomic<uint16_t> loggedOnPort{0};
    probe.Server.OnLogonCheck = [&](TConnectionNode* node) { return node->RemotePort == loggedOnPort.load(); };
    probe.Server.SetLogonReceiveLimits(200, 4096);
    ASSERT_TRUE(probe.Start());

    TLoopbackPeer stranger(probe.Port());
    TConnectionNode* node = probe.NodeOf(stranger);
    stranger.SendAll(DwordFrame(TBytes(200, 'a')));
    ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() == 1; }));
    // A huge announced length with a body behind it: nothing of it is held.
    SendUntilClosed(stranger, DwordPrefix(MaxReceiveMessageSize - 1) + TBytes(64 * 1024, 'b'));
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_EQ(raised.InfosOf(TGenericIPServer::LogonFrameLimitCode),
              std::vector<std::string>{"IP:127.0.0.1:" + std::to_string(stranger.LocalPort()) +
                                       ", Size:10485759, Limit:200"});
    EXPECT_EQ(probe.Server.ReceiveHeld(), 0U);
    EXPECT_EQ(probe.ReadsOf(node).size(), 1U);

    TLoopbackPeer client;
    client.Connect(probe.Port());
    loggedOnPort = client.LocalPort();
    TConnectionNode* clientNode = probe.NodeOf(client);
    const TBytes large(100 * 1024, 'c');
    client.SendAll(DwordFrame(large));
    ASSERT_TRUE(WaitUntil([&] { return probe.ReadsOf(clientNode).size() == 1; }));
    EXPECT_EQ(probe.ReadsOf(clientNode)[0], large);
    EXPECT_EQ(raised.InfosOf(TGenericIPServer::LogonFrameLimitCode).size(), 1U);
}

// Messages piling up faster than the read thread serves them: one
// connection past its budget, or all together past the total, closes the
// connection that brought the last bytes, once; the held bytes never grow
// past the budget by more than a frame, and fall back to zero.
struct TBudgetCase {
    const char* Name;
    uint64_t PerConnection;
    uint64_t Total;
    size_t FirstFrames;   // 1 KiB frames of the first peer, which stays
    size_t SecondFrames;  // of the second, which goes
};

class TGenericIPServerBudget : public ::testing::TestWithParam<TBudgetCase> {};

TEST_P(TGenericIPServerBudget, ClosesTheConnectionThatPassesItAndHoldsNoMore)
{
    const TBudgetCase& c = GetParam();
    constexpr size_t FrameBytes = 1024 + 4;
    TExceptionProbe raised;
    TServerProbe probe;
    raised.Attach(probe.Server);
    probe.Server.SetReceiveBudgets(c.PerConnection, c.Total);
    // The closed peer's unread bytes hide its close: do not wait long for it.
    probe.Server.SetForceCloseTimeout(300);
    // The read thread waits at the first message until the gate opens (at
    // the latest when the test ends, before the server stops).
    struct TGate {
        std::mutex Lock;
        std::condition_variable Opened;
        bool IsOpen = false;
        void Open()
        {
            {
                std::scoped_lock lock(Lock);
                IsOpen = true;
            }
            Opened.notify_all();
        }
        ~TGate() { Open(); }
    } gate;
    probe.OnRead = [&](TConnectionNode*, const TBytes&) {
        std::unique_lock lock(gate.Lock);
        gate.Opened.wait(lock, [&] { return gate.IsOpen; });
    };
    ASSERT_TRUE(probe.Start());
    TLoopbackPeer first(probe.Port());
    TLoopbackPeer second(probe.Port());
    TConnectionNode* firstNode = probe.NodeOf(first);
    TConnectionNode* secondNode = probe.NodeOf(second);
    const uint16_t secondPort = second.LocalPort();
    TBytes burst;
    for (size_t i = 0; i < c.FirstFrames; ++i) burst += DwordFrame(TBytes(1024, 'f'));
    first.SendAll(burst);
    ASSERT_TRUE(WaitUntil([&] { return probe.Server.ReceiveHeld() + 1024 >= (c.FirstFrames * 1024); }));
    burst.clear();
    for (size_t i = 0; i < c.SecondFrames; ++i) burst += DwordFrame(TBytes(1024, 's'));
    SendUntilClosed(second, burst);
    EXPECT_TRUE(second.WaitClosed());
    const uint64_t bound = (c.Total != 0 ? c.Total : c.FirstFrames * FrameBytes + c.PerConnection) + 2 * FrameBytes;
    EXPECT_LE(probe.Server.ReceiveHeld(), bound);
    second.Close();
    ASSERT_TRUE(WaitUntil([&] { return probe.Has(probe.Disconnected, secondNode); }));
    EXPECT_FALSE(probe.Has(probe.Disconnected, firstNode));
    const std::vector<std::string> infos = raised.InfosOf(TGenericIPServer::ReceiveBudgetCode);
    ASSERT_EQ(infos.size(), 1U);
    EXPECT_NE(infos[0].find("IP:127.0.0.1:" + std::to_string(secondPort) + ", Held:"), std::string::npos) << infos[0];
    gate.Open();
    // The first peer's messages are all served; the second's dropped ones
    // and its node are given back.
    EXPECT_TRUE(WaitUntil([&] { return probe.ReadsOf(firstNode).size() == c.FirstFrames; }));
    EXPECT_TRUE(WaitUntil([&] { return probe.Has(probe.Destroyed, secondNode); }));
    EXPECT_TRUE(WaitUntil([&] { return probe.Server.ReceiveHeld() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Budgets, TGenericIPServerBudget,
                         ::testing::Values(TBudgetCase{"OneConnection", 64 * 1024, 0, 8, 1000},
                                           TBudgetCase{"AllConnections", 1024 * 1024, 96 * 1024, 60, 1000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Out of descriptors, the listener rests instead of spinning, says so once,
// and accepts the waiting connection as soon as a descriptor is free. Run in
// a child process (it lowers the descriptor limit and uses it all up); the
// result is a code, 0 for success.
int OutOfDescriptorsScenario()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    TExceptionProbe raised;
    TServerProbe probe(true);
    probe.Server.SetDebugLevel(100);
    raised.Attach(probe.Server);
    if (!probe.Start()) return 3;
    TLoopbackPeer peer;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
    if (errno != EMFILE || filler.empty()) return 4;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(probe.Port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 5;
    peer.Adopt(client);
    // Several pauses pass; each is one notification, not a spin,
    // and the back-off is reported once.
    const auto notifications = [&] {
        int n = 0;
        for (const std::string& line : probe.Log.Lines())
            if (line.find("GenIPS.API_SOCKETMESSAGE") != std::string::npos) ++n;
        return n;
    };
    if (!WaitUntil([&] { return notifications() >= 3; })) return 6;
    if (notifications() > 100) return 7;
    if (raised.InfosOf(TGenericIPServer::AcceptBackoffCode).size() != 1) return 8;
    if (!probe.Log.Contains("GenIPS.Accept, Error(Backoff), Error:24, Pauses:1")) return 9;
    if (probe.Count(probe.Connected) != 0) return 10;
    ::close(filler.back());
    filler.pop_back();
    if (!WaitUntil([&] { return probe.Count(probe.Connected) == 1; })) return 11;
    probe.Server.Disconnect();
    for (int fd : filler) ::close(fd);
    return 0;
}

TEST(TGenericIPServer, BacksOffWhenOutOfDescriptorsAndAcceptsOnceOneIsFree)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(OutOfDescriptorsScenario());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

// Framing edge cases, one connection each: the chunks the peer writes (the
// server has taken each before the next is written: it then holds the
// bytes given, the start of a frame not yet whole; kLogged: it has logged
// the case's line), the messages delivered in order, and a line the server
// logs.
constexpr uint64_t kLogged = ~uint64_t{0};
struct TFramingCase {
    const char* Name;
    std::vector<TBytes> Chunks;
    std::vector<uint64_t> HeldAfter;  // per chunk but the last
    std::vector<TBytes> Expected;
    const char* LogLine;  // null: none expected
};

TEST(TGenericIPServer, FramingEdgeCasesOverLoopback)
{
    const TBytes big(MaxReceiveMessageSize, 'z');
    const TBytes bigFrame = DwordFrame(big);
    std::vector<TBytes> bigChunks;
    std::vector<uint64_t> bigHeld;
    for (size_t at = 0; at < bigFrame.size(); at += 3u << 20) {
        bigChunks.push_back(bigFrame.substr(at, 3u << 20));
        if (at + (3u << 20) < bigFrame.size()) bigHeld.push_back(std::min<size_t>(at + (3u << 20), bigFrame.size()));
    }
    const TBytes a = DwordFrame("first"), b = DwordFrame("second");
    const TFramingCase cases[] = {
        {"two records in one write", {a + b}, {}, {"first", "second"}, nullptr},
        {"split after 2 prefix bytes", {a.substr(0, 2), a.substr(2)}, {2}, {"first"},
         "GenIPS.ERMS.mftData, Error(PacketSizeTooSmall[2])"},
        {"split after the prefix", {a.substr(0, 4), a.substr(4)}, {4}, {"first"}, nullptr},
        {"a message and 2 prefix bytes of the next", {a + b.substr(0, 2), b.substr(2)}, {2}, {"first", "second"}, nullptr},
        {"a message and 2 payload bytes of the next", {a + b.substr(0, 6), b.substr(6)}, {6}, {"first", "second"},
         nullptr},
        {"the largest message, in pieces", bigChunks, bigHeld, {big}, nullptr},
        {"one byte over the largest: dropped, the stream goes on",
         {DwordPrefix(MaxReceiveMessageSize + 1) + TBytes(100, 'x'), a},
         {kLogged},
         {"first"},
         "Error(ExceededMaxPacketSize[10485761])"},
    };
    for (const TFramingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TExceptionProbe raised;
        TServerProbe probe(true);
        raised.Attach(probe.Server);
        probe.Server.SetDebugLevel(50);
        ASSERT_TRUE(probe.Start());
        TLoopbackPeer peer(probe.Port());
        TConnectionNode* node = probe.NodeOf(peer);
        ASSERT_NE(node, nullptr);
        for (size_t i = 0; i < c.Chunks.size(); ++i) {
            peer.SendAll(c.Chunks[i]);
            if (i < c.HeldAfter.size()) {
                // Taken by the server: whole frames served, the rest held.
                const uint64_t held = c.HeldAfter[i];
                if (held == kLogged) {
                    EXPECT_TRUE(WaitUntil([&] { return probe.Log.Contains(c.LogLine); })) << "chunk " << i;
                } else {
                    EXPECT_TRUE(WaitUntil([&] { return probe.Server.ReceiveHeld() == held; }))
                        << "chunk " << i << " held " << probe.Server.ReceiveHeld();
                }
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return probe.ReadsOf(node).size() >= c.Expected.size(); }));
        EXPECT_EQ(raised.InfosOf(TGenericIPServer::ReceiveBudgetCode), std::vector<std::string>{});
        const auto reads = probe.ReadsOf(node);
        ASSERT_EQ(reads.size(), c.Expected.size());
        for (size_t i = 0; i < reads.size(); ++i) EXPECT_TRUE(reads[i] == c.Expected[i]) << "message " << i;
        if (c.LogLine != nullptr) {
            EXPECT_TRUE(probe.Log.Contains(c.LogLine));
        }
        EXPECT_FALSE(probe.Has(probe.Disconnected, node)) << "the connection stays";
    }
}

}  // namespace
}  // namespace common
