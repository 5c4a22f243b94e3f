// The TCP client and its recording-link build over real loopback
// connections, driven by a message loop on the test thread.
#include "common/TGenericIPClient.h"
#include "common/TRecordingIPClient.h"
#include "common/platform/TMessageLoop.h"

#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace testsupport;

// A client (of either build) with every event recorded, and the loop of
// the test thread that runs its events.
class TClientProbe {
public:
    // The flag selects the build and the length prefix that goes with it: a binary DWORD for the
    // plain client, four decimal digits for the recording one. The handlers capture this, so a
    // probe must stay at its address while the client lives.
    explicit TClientProbe(bool Recording = false)
    {
        if (Recording) {
            Client = std::make_unique<TRecordingIPClient>();
            // The format is set before any connection is made, and it has to agree with what
            // CharFrame writes on the peer's side.
            Client->SetReadMessageFormatType(mftCHAR);
            Client->SetWriteMessageFormatType(mftCHAR);
            Client->SetReadMessageFormatSize(4);
            Client->SetWriteMessageFormatSize(4);
        } else {
            Client = std::make_unique<TGenericIPClient>();
            Client->SetReadMessageFormatType(mftDWORD);
            Client->SetWriteMessageFormatType(mftDWORD);
        }
        Client->OnConnInfoEvent = [this](TGenericIPClient*, TConnInfo info) { Infos.push_back(info); };
        Client->OnSocketErrorEvent = [this](TGenericIPClient*, TErrorEvent kind) { Errors.push_back(kind); };
        Client->OnReceiveEvent = [this](TGenericIPClient*, const void* buffer, uint32_t size) {
            // The bytes are copied by length, so a message may contain zero bytes and can be
            // compared long after the event has returned.
            Messages.emplace_back(static_cast<const char*>(buffer), size);
        };
        Client->OnDebugEvent = [this](TGenericIPClient*, const std::string& line) { Log.Add(line); };
    }

    // The qualified name is needed, since the plain one would find this member again and recurse.
    bool PumpUntil(const std::function<bool()>& Condition) { return testsupport::PumpUntil(Loop, Condition); }

    // Connects to Listener and returns the accepted end.
    bool ConnectTo(TLoopbackListener& Listener, TLoopbackPeer& Peer)
    {
        // Earlier connections stay in Infos, so a reconnect has to wait for one more ciConnected
        // than before, not for the first.
        const size_t before = Count(ciConnected);
        // A result of 0 means only that the attempt has started. The connection itself is reported
        // through the loop, which is why the function pumps at the end.
        if (Client->Connect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", Listener.Port()) != 0) return false;
        const int accepted = Listener.AcceptFd();
        if (accepted < 0) return false;
        Peer.Adopt(accepted);
        return PumpUntil([&] { return Count(ciConnected) > before; });
    }

    size_t Count(TConnInfo Info) const { return static_cast<size_t>(std::count(Infos.begin(), Infos.end(), Info)); }

    TMessageLoop Loop;
    TLogLines Log;
    std::vector<TConnInfo> Infos;
    std::vector<TErrorEvent> Errors;
    std::vector<TBytes> Messages;
    // Declared last and so destroyed first: anything the client reports while going away still
    // finds the loop, the log and the vectors alive.
    std::unique_ptr<TGenericIPClient> Client;
};

TBytes CharFrame(const TBytes& Payload)
{
    char prefix[8];
    // The count covers the payload without the prefix, padded to four digits: "three" becomes
    // "0005three". Above 9999 the number would grow a fifth digit and the frame would no longer be
    // readable.
    std::snprintf(prefix, sizeof prefix, "%04zu", Payload.size());
    return TBytes(prefix) + Payload;
}

TEST(TGenericIPClient, ConnectGivesItsResultCodesAndTheAddressFields)
{
    TClientProbe probe;
    TLoopbackListener listener;
    EXPECT_EQ(probe.Client->Connect(0, "", listener.Port()), TGenericIPClient::ResultNoAddress);
    // The top-level name invalid is reserved and never resolves, so this needs no particular
    // network setup.
    EXPECT_EQ(probe.Client->Connect(0, "no-such-host.invalid", listener.Port()), TGenericIPClient::ResultNotResolved);
    EXPECT_FALSE(probe.Client->IsActive());

    EXPECT_EQ(probe.Client->Connect(0, "localhost", listener.Port()), TGenericIPClient::ResultOk);
    // The client counts as active from the moment the attempt starts, before the loop has reported
    // a connection.
    EXPECT_TRUE(probe.Client->IsActive());
    // One property keeps the name as it was passed, the other gives the address it resolved to.
    EXPECT_EQ(probe.Client->MachineAddress(), "localhost");
    EXPECT_EQ(probe.Client->MachineIPAddress(), "127.0.0.1");
    EXPECT_EQ(probe.Client->MachinePort(), listener.Port());
    // Active: a second connect changes nothing.
    EXPECT_EQ(probe.Client->Connect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", 1), TGenericIPClient::ResultOk);
    // The call above asked for port 1. The old port shows that the second request was ignored
    // although it returned ResultOk.
    EXPECT_EQ(probe.Client->MachinePort(), listener.Port());
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Connect, Out, Result:AlreadyActive"));
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Connect, Property, ReadMessageFormatType:mftDWORD"));
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(ciConnected) == 1; }));
    EXPECT_EQ(probe.Client->ConnectionState(), ciConnected);
}

TEST(TGenericIPClient, ExchangesFramesBothWaysHoweverTheyArrive)
{
    TClientProbe probe;
    TLoopbackListener listener;
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    EXPECT_EQ(probe.Client->MachineAddress(), "127.0.0.1");
    EXPECT_EQ(probe.Client->MachineIPAddress(), "127.0.0.1");

    ASSERT_TRUE(probe.Client->Send("hello", 5));
    // An empty payload still makes a frame, a prefix of zero with nothing behind it, and the peer
    // must receive it as a message of its own.
    ASSERT_TRUE(probe.Client->Send("", 0));
    TBytes payload;
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "hello");
    ASSERT_TRUE(peer.RecvDwordFrame(payload));
    EXPECT_EQ(payload, "");

    std::vector<TBytes> expected;
    // TCP keeps no write boundaries. Twenty frames in one write check that a single read is split
    // into several messages.
    TBytes burst;
    for (int i = 0; i < 20; ++i) {
        expected.push_back("reply " + std::to_string(i));
        burst += DwordFrame(expected.back());
    }
    peer.SendAll(burst);  // many frames per write
    const TBytes big(40000, 'b');
    expected.push_back(big);
    const TBytes bigFrame = DwordFrame(big);
    // The frame has 40004 bytes with its prefix, so it leaves in 41 writes, 40 of 999 bytes and
    // one of 44, and has to be put together again.
    for (size_t at = 0; at < bigFrame.size(); at += 999) peer.SendAll(bigFrame.substr(at, 999));  // one frame, many writes
    // Waiting for at least the expected number lets a surplus message reach the comparison instead
    // of ending as a timeout.
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Messages.size() >= expected.size(); }));
    EXPECT_EQ(probe.Messages, expected);
}

TEST(TGenericIPClient, DisconnectIsReportedOnceAndASecondCallFails)
{
    TClientProbe probe;
    TLoopbackListener listener;
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    EXPECT_EQ(probe.Client->Disconnect(), TGenericIPClient::ResultOk);
    // No pumping is needed here: on the loop's own thread the event has been delivered by the time
    // Disconnect returns.
    EXPECT_EQ(probe.Infos, (std::vector<TConnInfo>{ciConnected, ciDisconnected}));
    EXPECT_EQ(probe.Client->Disconnect(), TGenericIPClient::ResultNotConnected);
    EXPECT_FALSE(probe.Client->IsActive());
    EXPECT_EQ(probe.Client->MachineAddress(), "");
    EXPECT_FALSE(probe.Client->Send("x", 1));
    // The log line still names the last peer, although the address properties are already empty.
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Send, Error, IP:127.0.0.1:" + std::to_string(listener.Port()) +
                                   ", Error:NotConnected"));
    EXPECT_TRUE(peer.WaitClosed());
}

// The ways a peer can go away: in an orderly manner between frames, in an orderly manner inside a
// frame, or by a reset.
enum TLoss { lossPeerCloses, lossPeerClosesMidFrame, lossPeerResets };

class TGenericIPClientLoss : public ::testing::TestWithParam<TLoss> {};

TEST_P(TGenericIPClientLoss, ReportsTheConnectionLost)
{
    TClientProbe probe;
    TLoopbackListener listener;
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    // This frame is complete before the connection goes, so it must be delivered in each of the
    // cases.
    peer.SendAll(DwordFrame("whole"));
    switch (GetParam()) {
    case lossPeerCloses: peer.Close(); break;
    case lossPeerClosesMidFrame:
        // The prefix announces 50 bytes and only 4 follow. The fragment must be dropped, not
        // handed over as a short message.
        peer.SendAll(DwordPrefix(50) + "part");
        peer.Close();
        break;
    case lossPeerResets:
        // A reset may discard data that has arrived but was not yet read, so the message has to be
        // in before the peer resets.
        ASSERT_TRUE(probe.PumpUntil([&] { return probe.Messages.size() == 1; }));
        peer.Reset();
        break;
    }
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(ciConnectionLost) == 1; }));
    EXPECT_EQ(probe.Infos, (std::vector<TConnInfo>{ciConnected, ciConnectionLost}));
    EXPECT_EQ(probe.Messages, std::vector<TBytes>{"whole"});
    EXPECT_FALSE(probe.Client->IsActive());
    // Only a reset counts as a socket error. An orderly close, even in the middle of a frame,
    // gives ciConnectionLost alone.
    if (GetParam() == lossPeerResets) EXPECT_EQ(probe.Errors, std::vector<TErrorEvent>{eeDisconnect});
    else EXPECT_TRUE(probe.Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, TGenericIPClientLoss,
                         ::testing::Values(lossPeerCloses, lossPeerClosesMidFrame, lossPeerResets));

TEST(TGenericIPClient, RefusedConnectGivesAConnectErrorOnly)
{
    TClientProbe probe;
    const uint16_t port = UnusedPort();
    // The refusal is not known yet when Connect returns, so the result is ResultOk and the failure
    // follows as an event.
    ASSERT_EQ(probe.Client->Connect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", port), TGenericIPClient::ResultOk);
    ASSERT_TRUE(probe.PumpUntil([&] { return !probe.Errors.empty(); }));
    EXPECT_EQ(probe.Errors, std::vector<TErrorEvent>{eeConnect});
    // Since the connection never came up, there is nothing to report as lost or disconnected,
    // though the state below reads ciDisconnected.
    EXPECT_TRUE(probe.Infos.empty());
    EXPECT_FALSE(probe.Client->IsActive());
    EXPECT_EQ(probe.Client->MachineIPAddress(), "");
    EXPECT_EQ(probe.Client->ConnectionState(), ciDisconnected);
    EXPECT_TRUE(probe.Log.Contains("GenIPC.SocketError, Notify(eeConnect), IP:127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(probe.Log.Contains("GenIPC.DisconnectEvent, Close.Socket, IP:127.0.0.1:" + std::to_string(port)));
    // The owner reconnects by itself.
    TLoopbackListener listener;
    // The same client is used again to show that a failed attempt leaves nothing behind that would
    // block the next one.
    TLoopbackPeer peer;
    EXPECT_TRUE(probe.ConnectTo(listener, peer));
}

// Frames of 9,999 bytes (the most four digits announce) until the socket
// blocks, some more from another thread while it does, then the peer reads
// everything: the stream arrives whole and in order and Offline clears.
void FillAndDrain(TClientProbe& Probe, bool Recording)
{
    TLoopbackListener listener(4096);
    TLoopbackPeer peer;
    ASSERT_TRUE(Probe.ConnectTo(listener, peer));
    // Each payload carries its own number: the first 8 bytes are replaced by exactly 8 digits, so
    // the length stays 9999. Sequence 27 starts with 10000027 and goes on with the letter b. A
    // lost, repeated or swapped frame is recognised at once.
    auto payload = [](int seq) {
        TBytes bytes(9999, static_cast<char>('a' + seq % 26));
        bytes.replace(0, 8, std::to_string(10000000 + seq));
        return bytes;
    };
    int sent = 0;
    // The limit, about 50 MB, ends the loop on a system whose socket never blocks. The assertion
    // after it then fails.
    while (!Probe.Client->Offline() && sent < 5000) {
        const TBytes bytes = payload(sent++);
        ASSERT_TRUE(Probe.Client->Send(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    ASSERT_TRUE(Probe.Client->Offline());
    // The thread reads sent by reference, which works because this thread changes it only after
    // the join. The peer is not reading and the loop is not running, so these frames can only be
    // queued, and Send must still return true.
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            const TBytes bytes = payload(sent + i);
            EXPECT_TRUE(Probe.Client->Send(bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
    });
    other.join();
    sent += 3;
    // Three frames came from the other thread, and the one that met the full socket is waiting as
    // well.
    EXPECT_GE(Probe.Client->OfflineCount(), 4u);

    // Reading and pumping must go on side by side: the client can write only as the peer makes
    // room, and it learns of that room through the loop of this thread. An assertion that fails in
    // here leaves only the lambda.
    std::thread reader([&] {
        for (int seq = 0; seq < sent; ++seq) {
            TBytes prefix, bytes;
            ASSERT_TRUE(peer.RecvExact(4, prefix));
            ASSERT_EQ(prefix, Recording ? "9999" : DwordPrefix(9999)) << seq;
            ASSERT_TRUE(peer.RecvExact(9999, bytes));
            ASSERT_EQ(bytes, payload(seq)) << seq;
        }
    });
    EXPECT_TRUE(Probe.PumpUntil([&] { return !Probe.Client->Offline(); }));
    // The reader uses peer, payload and sent by reference, so it has to finish before they go out
    // of scope.
    reader.join();
    EXPECT_EQ(Probe.Client->OfflineCount(), 0u);
}

TEST(TGenericIPClient, QueuesOnlyAfterAWouldBlockAndFlushesInOrder)
{
    TClientProbe probe;
    FillAndDrain(probe, false);
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Send, Error, IP:127.0.0.1:"));
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Write, cosInline, IP:127.0.0.1:"));
    // A flush closes with its Out line only when it emptied the queue; one
    // that stopped (the socket blocked again, nothing was queued) has none.
    bool emptied = false;
    size_t outs = 0;
    // Walks the log with one flag that an In line clears and a cosInline line sets. In, cosInline,
    // Out passes, while In followed directly by Out fails. Searching from position 0 only makes
    // rfind a test for the start of the line.
    for (const std::string& line : probe.Log.Lines()) {
        if (line.rfind("GenIPC.Write, In,", 0) == 0) emptied = false;
        if (line.rfind("GenIPC.Write, cosInline,", 0) == 0) emptied = true;
        if (line.rfind("GenIPC.Write, Out,", 0) == 0) {
            EXPECT_TRUE(emptied) << "a flush that left frames queued logged its Out line";
            ++outs;
        }
    }
    // Without this the walk would also pass on a log that contained no Out line at all.
    EXPECT_GE(outs, 1u);
    // The socket took frames in part on the way, and their rests followed.
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Send, winsock.SendBuf, WARNING(SizeMismatch)") ||
                probe.Log.Contains("GenIPC.Write, winsock.SendBuf, WARNING(SizeMismatch)"));
}

TEST(TGenericIPClient, QueuedFramesAreDroppedWhenTheConnectionIsLost)
{
    TClientProbe probe;
    TLoopbackListener listener(4096);
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    const TBytes bytes(60000, 'q');
    // At most 60 MB are offered. The result of Send does not matter here, as only the blocked
    // state is needed.
    for (int i = 0; i < 1000 && !probe.Client->Offline(); ++i) probe.Client->Send(bytes.data(), 60000);
    ASSERT_TRUE(probe.Client->Offline());
    peer.Reset();
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(ciConnectionLost) == 1; }));
    // Frames meant for the lost peer must not reach the next one, so both the queue and the
    // blocked state have to be cleared.
    EXPECT_EQ(probe.Client->OfflineCount(), 0u);
    EXPECT_FALSE(probe.Client->Offline());
}

TEST(TGenericIPClient, ANewConnectionStartsWithAnEmptyReassembler)
{
    TClientProbe probe;
    TLoopbackListener listener;
    TLoopbackPeer first;
    ASSERT_TRUE(probe.ConnectTo(listener, first));
    // Ten bytes are announced and three sent, so seven are outstanding. If they were still
    // expected on the next connection, the 4 prefix bytes and "fre" would be swallowed to complete
    // the old message.
    first.SendAll(DwordPrefix(10) + "cut");
    first.Close();
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(ciConnectionLost) == 1; }));

    TLoopbackPeer second;
    ASSERT_TRUE(probe.ConnectTo(listener, second));
    second.SendAll(DwordFrame("fresh"));
    ASSERT_TRUE(probe.PumpUntil([&] { return !probe.Messages.empty(); }));
    EXPECT_EQ(probe.Messages, std::vector<TBytes>{"fresh"});
}

TEST(TGenericIPClient, DisconnectFromAnotherThreadRunsOnTheLoop)
{
    TClientProbe probe;
    TLoopbackListener listener;
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    // Written by the other thread and read only after the join, so it needs no lock.
    int32_t result = -1;
    std::thread other([&] { result = probe.Client->Disconnect(); });
    // The loop has to run before the join. Joining first would leave a Disconnect that waits for
    // the loop with nobody to run it.
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(ciDisconnected) == 1; }));
    other.join();
    EXPECT_EQ(result, TGenericIPClient::ResultOk);
}

// --- The recording-link build -------------------------------------------------

TEST(TRecordingIPClient, FramesWithFourDigitsAndDeliversEachFrame)
{
    TClientProbe probe(true);
    TLoopbackListener listener;
    TLoopbackPeer peer;
    ASSERT_TRUE(probe.ConnectTo(listener, peer));
    ASSERT_TRUE(probe.Client->Send("123456789", 9));
    TBytes sent;
    // 13 bytes are the 4 digits and the 9 of the payload.
    ASSERT_TRUE(peer.RecvExact(13, sent));
    EXPECT_EQ(sent, "0009123456789");

    peer.SendAll(CharFrame("one") + CharFrame("two") + CharFrame("three"));
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Messages.size() == 3; }));
    EXPECT_EQ(probe.Messages, (std::vector<TBytes>{"one", "two", "three"}));
    const std::string peerText = "IPA:127.0.0.1, IPP:" + std::to_string(listener.Port());
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Send, In, " + peerText + ", Sz:9"));
    // The 3 is the payload size without its prefix, as for "one" and "two".
    EXPECT_TRUE(probe.Log.Contains("GenIPC.ReceivedEvent, Notify([Ptr],3 ), " + peerText));
    // This build logs the format as a number, where the plain client writes the name mftDWORD.
    EXPECT_TRUE(probe.Log.Contains("GenIPC.Connect, Property, ReadMessageFormatType:2"));
    // A payload of 10,000 bytes does not fit four digits.
    EXPECT_FALSE(probe.Client->Send(TBytes(10000, 'x').data(), 10000));
}

TEST(TRecordingIPClient, ADisconnectAfterAConnectErrorLogsOnlyTheQuotedLine)
{
    TClientProbe probe(true);
    const uint16_t port = UnusedPort();
    ASSERT_EQ(probe.Client->Connect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", port), 0);
    ASSERT_TRUE(probe.PumpUntil([&] { return !probe.Errors.empty(); }));
    const std::string peerText = "IPA:127.0.0.1, IPP:" + std::to_string(port);
    EXPECT_TRUE(probe.Log.Contains("GenIPC.SocketError, Notify(3), " + peerText));
    // After a connect error the line appears in a quoted, comma-separated form. The check two
    // lines down makes sure that the plain form is not logged as well.
    EXPECT_TRUE(probe.Log.Contains("\"GenIPC.DisconnectEvent\",\"In\",\"IPA:127.0.0.1\",\"IPP:" + std::to_string(port) +
                                   "\",\"FCSSession:True\""));
    EXPECT_FALSE(probe.Log.Contains("GenIPC.DisconnectEvent, In, "));
    EXPECT_TRUE(probe.Infos.empty());
}

TEST(TRecordingIPClient, CompletesFramesTheSocketTakesOnlyInPart)
{
    TClientProbe probe(true);
    FillAndDrain(probe, true);
    // FillAndDrain has already compared the stream byte by byte. What is added here is that this
    // build logs no SizeMismatch warning, while the plain client is expected to.
    EXPECT_FALSE(probe.Log.Contains("SizeMismatch"));
}

}  // namespace
}  // namespace common
