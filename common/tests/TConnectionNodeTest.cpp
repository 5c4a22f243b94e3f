// The steps of one connection of the raw-socket server, driven directly on a
// real loopback TCP connection: packing of sends into elements, the send
// status, and the cutting of received bytes into messages.
#include "common/TCommunicationServerThread.h"
#include "common/TConnectionNode.h"
#include "common/TGenericIPServer.h"

#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace common {
namespace {

using namespace testsupport;

class TConnectionNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto [accepted, client] = TcpPair();
        Peer.Adopt(client);
        Server.SetOnDebugEvent([this](const std::string& line) { Log.Add(line); });
        Server.OnReadEvent = [this](TGenericIPServer*, TConnectionNode*, uint32_t size, const void* data) {
            Messages.emplace_back(static_cast<const char*>(data), size);
        };
        Server.SetReadHandle(&Window);
        Node = new TConnectionNode(Server, accepted);
        Node->Connected = true;
        SetFraming(mftDWORD, 4);
    }

    void TearDown() override
    {
        Server.SetReadHandle(nullptr);
        // A closed node belongs to the server's disabled list by now.
        if (Node != nullptr && Node->Owner == nullptr) delete Node;
    }

    void SetFraming(TMessageFormatType Type, uint32_t Size)
    {
        Node->ReadMessageFormatType = Node->WriteMessageFormatType = Type;
        Node->ReadMessageFormatSize = Node->WriteMessageFormatSize = Size;
    }

    // One socket read of exactly these bytes, then the read thread's turn.
    void Feed(const TBytes& Bytes)
    {
        Peer.SendAll(Bytes);
        ASSERT_TRUE(WaitReadable(Node->EventSocket, static_cast<int>(Bytes.size())));
        Node->Read(Node->EventSocket);
        Window.RunPending(Server);
    }

    std::vector<size_t> ElementSizes() const
    {
        std::vector<size_t> sizes;
        for (TQueuedElement* e = Node->SendQueue().Head(); e != nullptr; e = e->Next) sizes.push_back(e->Size());
        return sizes;
    }

    // The server logs while it is destroyed: the sinks go last.
    std::vector<TBytes> Messages;
    TLogLines Log;
    TGenericIPServer Server;
    TReadThreadWindow Window;
    TLoopbackPeer Peer;
    TConnectionNode* Node = nullptr;
};

// --- Packing ---------------------------------------------------------------

struct TPackCase {
    const char* Name;
    std::vector<size_t> Sends;       // payload sizes, all normal
    std::vector<size_t> Elements;    // element sizes afterwards
};

class TConnectionNodePacking : public TConnectionNodeTest, public ::testing::WithParamInterface<TPackCase> {};

TEST_P(TConnectionNodePacking, PacksFramesIntoElementsBelow8192Bytes)
{
    // A status that neither sends at once nor refuses: the queue shows the packing.
    Node->OfflineStatus = cosInlineActive;
    for (size_t size : GetParam().Sends) ASSERT_TRUE(Node->SendMessage(TBytes(size, 'x').data(), static_cast<uint32_t>(size)));
    EXPECT_EQ(ElementSizes(), GetParam().Elements);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TConnectionNodePacking,
    ::testing::Values(TPackCase{"ThreeOf3000", {3000, 3000, 3000}, {6008, 3004}},
                      TPackCase{"ExactlyFullIsNotBelowLimit", {4088, 4096}, {4092, 4100}},
                      TPackCase{"LargeMessageOwnElement", {20000}, {20004}},
                      TPackCase{"SmallOnesShareOne", {10, 20, 30}, {72}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TConnectionNodeTest, NormalAndDisposableMessagesNeverShareAnElementAndKeepTheirOrder)
{
    Node->OfflineStatus = cosInlineActive;
    ASSERT_TRUE(Node->SendMessage("one", 3));
    ASSERT_TRUE(Node->SendDisposableMessage("two", 3));
    ASSERT_TRUE(Node->SendMessage("three", 5));
    ASSERT_EQ(ElementSizes(), (std::vector<size_t>{7, 7, 9}));
    EXPECT_FALSE(Node->SendQueue().Head()->Disposable);
    EXPECT_TRUE(Node->SendQueue().Head()->Next->Disposable);

    // Sending inline takes the whole queue, in order.
    Node->OfflineStatus = cosInline;
    ASSERT_TRUE(Node->SendMessage("four", 4));
    for (const char* expected : {"one", "two", "three", "four"}) {
        TBytes payload;
        ASSERT_TRUE(Peer.RecvDwordFrame(payload));
        EXPECT_EQ(payload, expected);
    }
    EXPECT_TRUE(Node->SendQueue().IsEmpty());
}

// A message framed once for many connections: a connection framed the same
// way queues the very bytes, packs nothing else into their element and keeps
// the order; one framed otherwise sends a copy framed its own way. Bytes an
// element must change are copied, the shared ones stay as they are.
TEST_F(TConnectionNodeTest, SharedMessagesAreQueuedWithoutACopyAndKeepTheirOrder)
{
    auto framed = std::make_shared<std::vector<uint8_t>>();
    ASSERT_TRUE(AppendMsgData(TMessageFormat(mftDWORD, 4), "wallboard", 9, *framed));
    const std::vector<uint8_t> original = *framed;
    TSharedMessage shared;
    shared.Framed = framed;
    shared.Type = mftDWORD;
    shared.FormatSize = 4;

    Node->OfflineStatus = cosInlineActive;
    ASSERT_TRUE(Node->SendMessage("one", 3));
    ASSERT_TRUE(Node->SendSharedMessage(shared, true));
    ASSERT_TRUE(Node->SendMessage("two", 3));
    ASSERT_EQ(ElementSizes(), (std::vector<size_t>{7, 13, 7}));
    const TQueuedElement& element = *Node->SendQueue().Head()->Next;
    EXPECT_EQ(element.Bytes(), framed->data());
    EXPECT_TRUE(element.Disposable);

    Node->OfflineStatus = cosInline;
    ASSERT_TRUE(Node->SendMessage("three", 5));
    for (const char* expected : {"one", "wallboard", "two", "three"}) {
        TBytes payload;
        ASSERT_TRUE(Peer.RecvDwordFrame(payload));
        EXPECT_EQ(payload, expected);
    }
    EXPECT_EQ(*framed, original);

    SetFraming(mftCHAR, 5);
    ASSERT_TRUE(Node->SendSharedMessage(shared, false));
    TBytes bytes;
    ASSERT_TRUE(Peer.RecvExact(14, bytes));
    EXPECT_EQ(bytes, "00009wallboard");

    TQueuedElement changed;
    changed.Share(framed);
    changed.Consume(4);
    changed.Write("!", 1);
    EXPECT_EQ(TBytes(reinterpret_cast<const char*>(std::as_const(changed).Bytes()), changed.Size()), "wallboard!");
    EXPECT_EQ(*framed, original);
    EXPECT_FALSE(Node->SendSharedMessage(TSharedMessage{}, false));
}

// The element written last is kept for the next send; the server's sweep
// frees it only from a connection that wrote nothing since the sweep before.
TEST_F(TConnectionNodeTest, SpareElementStaysWhileTheConnectionSendsAndGoesWhenItIsQuiet)
{
    Node->OfflineStatus = cosInline;  // no accept thread here: sends go out at once
    const auto sendAndReceive = [&](const TBytes& text) {
        ASSERT_TRUE(Node->SendMessage(text.data(), static_cast<uint32_t>(text.size())));
        TBytes payload;
        ASSERT_TRUE(Peer.RecvDwordFrame(payload));
        EXPECT_EQ(payload, text);
    };
    EXPECT_FALSE(Node->HoldsSpare());
    sendAndReceive("first");
    EXPECT_TRUE(Node->HoldsSpare());
    Node->ReleaseIdleSpare();  // sent since the last sweep
    EXPECT_TRUE(Node->HoldsSpare());
    sendAndReceive("second");
    Node->ReleaseIdleSpare();
    EXPECT_TRUE(Node->HoldsSpare());
    Node->ReleaseIdleSpare();  // quiet since the sweep before
    EXPECT_FALSE(Node->HoldsSpare());
    // A later send makes a new element and works as before.
    sendAndReceive(TBytes(5000, 'z'));
    EXPECT_TRUE(Node->HoldsSpare());
}

TEST_F(TConnectionNodeTest, SendsBeforeTheFirstWriteEventWaitAndTheWriteEventMakesTheNodeInline)
{
    ASSERT_EQ(Node->OfflineStatus, cosOffline);
    EXPECT_TRUE(Node->SendMessage("early", 5));
    EXPECT_EQ(Node->SendQueue().Count(), 1u);
    // A disposable message is refused while the node is offline.
    EXPECT_FALSE(Node->SendDisposableMessage("stats", 5));
    EXPECT_TRUE(Log.Contains("GenIPS.SendD, Disposed, IP:"));
    EXPECT_EQ(Node->SendQueue().Count(), 1u);

    Node->Write(Node->EventSocket);
    EXPECT_EQ(Node->OfflineStatus, cosInline);
    TBytes payload;
    ASSERT_TRUE(Peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "early");

    // Inline now: a send goes out at once, and a write event changes nothing.
    EXPECT_TRUE(Node->SendDisposableMessage("later", 5));
    ASSERT_TRUE(Peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "later");
    Log.Clear();
    Node->Write(Node->EventSocket);
    EXPECT_TRUE(Log.Contains("GenIPS.Write, Error(InvalidState), IP:"));
}

// A peer that asks as soon as the answers queued before the first write
// event reach it is answered while that event still writes: the node never
// blocked, so the disposable part of the answer is not lost.
TEST_F(TConnectionNodeTest, DisposableSentWhileTheFirstWriteEventWritesIsKept)
{
    ASSERT_TRUE(Node->SendMessage("logon", 5));
    bool asked = false, confirmed = false, answered = false;
    // The writer logs each element it sent with the node's lock released.
    Server.SetOnDebugEvent([&](const std::string& line) {
        if (asked || line.find("GenIPS.Write, Sent") == std::string::npos) return;
        asked = true;
        confirmed = Node->SendMessage("confirm", 7);
        answered = Node->SendDisposableMessage("summary", 7);
    });
    Node->Write(Node->EventSocket);
    // The sink refers to this test's locals: the fixture's goes back.
    Server.SetOnDebugEvent([this](const std::string& line) { Log.Add(line); });
    ASSERT_TRUE(asked);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(answered);
    EXPECT_EQ(Node->OfflineStatus, cosInline);
    for (const char* expected : {"logon", "confirm", "summary"}) {
        TBytes payload;
        ASSERT_TRUE(Peer.RecvDwordFrame(payload)) << expected;
        EXPECT_EQ(payload, expected);
    }
}

TEST_F(TConnectionNodeTest, ClosingNodeRefusesSendsAndIgnoresEventsOfItsOldSocket)
{
    const int socket = Node->EventSocket;
    Node->CloseConnection();
    EXPECT_FALSE(Node->Connected);
    EXPECT_FALSE(Node->SendMessage("x", 1));
    EXPECT_TRUE(Log.Contains("GenIPS.SendM, Error(NotConnected), IP:"));
    // The peer sees the end of the stream; the node closes on its close event.
    EXPECT_TRUE(Peer.WaitClosed());
    Node->Close(socket);
    EXPECT_EQ(Node->SocketObject.Socket, TGenericIPSocket::InvalidSocket);
    EXPECT_EQ(Node->Owner, &Server.DisabledConnections);
    EXPECT_FALSE(Node->DisabledAt.IsZero());
    Log.Clear();
    Node->Read(socket);
    EXPECT_TRUE(Log.Contains("GenIPS.Read, INVALID_SOCKET, IP:"));
    Node = nullptr;  // the server frees it with its disabled list
}

// --- Cutting ----------------------------------------------------------------

TEST_F(TConnectionNodeTest, CutsTwoWholeFramesAndKeepsTheStartOfTheThird)
{
    const TBytes third = DwordFrame("third");
    Feed(DwordFrame("first") + DwordFrame("") + third.substr(0, 2));
    EXPECT_EQ(Messages, (std::vector<TBytes>{"first", ""}));
    EXPECT_TRUE(Node->ReceivePending());
    Feed(third.substr(2));
    EXPECT_EQ(Messages, (std::vector<TBytes>{"first", "", "third"}));
    EXPECT_FALSE(Node->ReceivePending());
    EXPECT_EQ(Node->ReceiveBuffered(), 0u);
}

TEST_F(TConnectionNodeTest, CompletesOneFrameOverManyReads)
{
    TBytes payload(3000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    const TBytes frame = DwordFrame(payload) + DwordFrame("next");
    for (size_t at = 0; at < frame.size(); at += 500) Feed(frame.substr(at, 500));
    EXPECT_EQ(Messages, (std::vector<TBytes>{payload, "next"}));
}

TEST_F(TConnectionNodeTest, WaitsForTheLargestFrameAndDropsALongerOne)
{
    Feed(DwordPrefix(10485760) + "abc");
    EXPECT_TRUE(Node->ReceivePending());
    EXPECT_EQ(Node->ReceiveBuffered(), 7u);

    TearDown();
    SetUp();
    Feed(DwordPrefix(10485761) + "abc");
    EXPECT_FALSE(Node->ReceivePending());
    EXPECT_EQ(Node->ReceiveBuffered(), 0u);
    EXPECT_TRUE(Log.Contains("GenIPS.URM, Error(ExceededMaxPacketSize[10485761]), IP:"));
    // The connection stays; the next bytes start a new message.
    Feed(DwordFrame("after"));
    EXPECT_EQ(Messages, (std::vector<TBytes>{"after"}));
}

TEST_F(TConnectionNodeTest, TracesEachCuttingStepByName)
{
    const TBytes second = DwordFrame("second"), third = DwordFrame("third");
    struct TStep {
        TBytes Bytes;
        const char* Line;
    };
    const TStep steps[] = {
        {DwordFrame("first") + second.substr(0, 2), "GenIPS.URM, Concatinated, IP:"},
        {DwordFrame("first") + second.substr(0, 2), "GenIPS.ERMS.mftData, Error(PacketSizeTooSmall[2])"},
        {second.substr(2, 5), "GenIPS.ORM, Offline, IP:"},
        {second.substr(7) + third.substr(0, 2), "GenIPS.ORM, Overflow, IP:"},
        {third.substr(2) + DwordPrefix(10) + "abc", "GenIPS.URM, Offline, IP:"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i != 1) Feed(steps[i].Bytes);  // the second line comes of the first read
        EXPECT_TRUE(Log.Contains(steps[i].Line)) << steps[i].Line;
    }
    EXPECT_EQ(Messages, (std::vector<TBytes>{"first", "second", "third"}));

    TearDown();
    SetUp();
    SetFraming(mftCHAR, 4);
    Feed("0003abc");
    EXPECT_TRUE(Log.Contains("GenIPS.ERMS PacketString = 0003"));
    Feed("00x1");
    EXPECT_TRUE(Log.Contains("GenIPS.ERMS, Error(PacketSizeConversionFailed[0x30307831])"));
}

TEST_F(TConnectionNodeTest, WithoutFramingEveryReceiveIsOneMessage)
{
    SetFraming(mftNone, 4);
    Feed(DwordFrame("a") + DwordFrame("b"));
    Feed("raw");
    EXPECT_EQ(Messages, (std::vector<TBytes>{DwordFrame("a") + DwordFrame("b"), "raw"}));
}

TEST_F(TConnectionNodeTest, CutsDecimalPrefixes)
{
    SetFraming(mftCHAR, 4);
    Feed("0003abc0000000");
    Feed("2xy");
    EXPECT_EQ(Messages, (std::vector<TBytes>{"abc", "", "xy"}));
    Node->OfflineStatus = cosInline;
    ASSERT_TRUE(Node->SendMessage("hello", 5));
    TBytes sent;
    ASSERT_TRUE(Peer.RecvExact(9, sent));
    EXPECT_EQ(sent, "0005hello");
    // A length with more digits than the prefix holds is refused, not cut.
    EXPECT_FALSE(Node->SendMessage(TBytes(10000, 'x').data(), 10000));
    EXPECT_TRUE(Node->SendQueue().IsEmpty());
}

TEST_F(TConnectionNodeTest, DropsAnUnreadableDecimalPrefixAtOnce)
{
    SetFraming(mftCHAR, 4);
    Feed("00x4abcdef");
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(Node->ReceivePending());
    EXPECT_EQ(Node->ReceiveBuffered(), 0u);
    EXPECT_TRUE(Log.Contains("GenIPS.URM, Error(PacketDropped[10]), IP:"));
    // The next read starts a new message.
    Feed("0002hi");
    EXPECT_EQ(Messages, (std::vector<TBytes>{"hi"}));
}

TEST_F(TConnectionNodeTest, MessagesOfAClosingNodeAreDroppedByTheReadThread)
{
    Peer.SendAll(DwordFrame("one") + DwordFrame("two"));
    ASSERT_TRUE(WaitReadable(Node->EventSocket, 14));
    Node->Read(Node->EventSocket);
    EXPECT_EQ(Node->ReadQueue().Count(), 2u);
    Node->CloseConnection();
    Window.RunPending(Server);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Node->ReadQueue().Count(), 0u);
    EXPECT_TRUE(Log.Contains("GenIPS.API_READMESSAGE, Error(NotConnected), IP:"));
}

}  // namespace
}  // namespace common
