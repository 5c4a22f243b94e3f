/*
 * Feeds blocks of bytes to a TReceiveReassembler and checks which messages come out, what stays
 * buffered and what is logged. TReassemblerProbe owns the reassembler and records its two
 * callbacks, so a case calls Receive and then compares the lists. A table covers frames split and
 * joined at chosen points; the single cases cover the size limit, log wording, exceptions, and
 * Reset or Receive called from inside the message handler. A last case cuts random streams at
 * random points. State carries over from one Receive to the next within a probe, so the order of
 * the reads matters.
 */
#include "common/TReceiveReassembler.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace common {
namespace {

using TBytes = std::string;

// Builds the frame with AppendMsgData, so these cases also depend on the writer being right. "ab"
// becomes 02 00 00 00 'a' 'b', six bytes.
TBytes DwordFrame(const TBytes& Payload)
{
    std::vector<std::uint8_t> stream;
    AppendMsgData({mftDWORD, 4}, Payload.data(), static_cast<std::uint32_t>(Payload.size()), stream);
    return TBytes(stream.begin(), stream.end());
}

// A bare length with no payload behind it, low byte first, so a case can announce a huge message
// without building one. 0x80000000 becomes 00 00 00 80.
TBytes DwordPrefix(std::uint32_t Size)
{
    const char bytes[4] = {static_cast<char>(Size), static_cast<char>(Size >> 8), static_cast<char>(Size >> 16),
                           static_cast<char>(Size >> 24)};
    return TBytes(bytes, 4);
}

// A reassembler whose messages and log lines are recorded.
struct TReassemblerProbe {
    // Both callbacks capture this, so a probe must not be copied or moved: the copy's reassembler
    // would still record into the old object. The peer is set here because its address and port
    // appear in the expected log lines.
    explicit TReassemblerProbe(TMessageFormat Format, TFramingLogStyle Style = flsGenericClient)
        : Reassembler(Format, Style)
    {
        Reassembler.SetPeer("10.1.2.3", 3001);
        Reassembler.OnReceiveEvent = [this](const std::uint8_t* buffer, std::uint32_t size) {
            Messages.emplace_back(reinterpret_cast<const char*>(buffer), size);
            // Runs after the message is stored, so a handler can count Messages including the
            // current one, and a handler that throws still leaves its message recorded.
            if (AfterEach) AfterEach(Messages.back());
        };
        Reassembler.OnDebugEvent = [this](const std::string& text) { Log.push_back(text); };
    }
    void Receive(const TBytes& Block) { Reassembler.Receive(Block.data(), Block.size()); }

    TReceiveReassembler Reassembler;
    std::vector<TBytes> Messages;
    std::vector<std::string> Log;
    // Runs inside the handler after each message is recorded.
    std::function<void(const TBytes& Message)> AfterEach;
};

// One read and what must have been delivered in all once it is cut.
struct TRead {
    // Delivered lists the messages since the start of the case, not those of this read alone.
    // Pending and Buffered describe the state left behind: bytes that wait for the rest of a
    // frame.
    TBytes Block;
    std::vector<TBytes> Delivered;
    bool Pending;
    std::size_t Buffered;
};

struct TStreamCase {
    const char* Name;
    TMessageFormat Format;
    std::vector<TRead> Reads;
};

void PrintTo(const TStreamCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ReassemblyTest : public testing::TestWithParam<TStreamCase> {};

TEST_P(ReassemblyTest, DeliversEachWholeMessageInOrder)
{
    const TStreamCase& c = GetParam();
    // One probe serves the whole case, so what a read leaves over is there for the next one.
    TReassemblerProbe probe(c.Format);
    for (std::size_t i = 0; i < c.Reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        probe.Receive(c.Reads[i].Block);
        EXPECT_EQ(probe.Messages, c.Reads[i].Delivered);
        EXPECT_EQ(probe.Reassembler.Pending(), c.Reads[i].Pending);
        EXPECT_EQ(probe.Reassembler.BufferedSize(), c.Reads[i].Buffered);
    }
}

// 15 bytes: a 4 byte prefix and 11 of text. The cuts below count from there, so substr(0, 6) holds
// the prefix and two letters.
const TBytes Hello = DwordFrame("hello world");

// Too few bytes for a prefix are kept, not dropped. A length above the limit, or digits that are
// no number, empties the whole buffer, good frames behind it included: "0002ok00x5hello0002no"
// delivers "ok" and loses "no", and the next read starts at a prefix again. The limit itself is
// accepted and waited for, leaving 4 + 10 = 14 bytes buffered. An empty read does nothing in a
// framed format, but with mftNone it delivers an empty message, since there a read is a message.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReassemblyTest,
    testing::Values(
        TStreamCase{"TwoFramesInOneRead", {mftDWORD, 4}, {{DwordFrame("ab") + DwordFrame("cde"), {"ab", "cde"}, false, 0}}},
        TStreamCase{"OneFrameOverThreeReads",
                    {mftDWORD, 4},
                    {{Hello.substr(0, 6), {}, true, 6},
                     {Hello.substr(6, 5), {}, true, 11},
                     {Hello.substr(11), {"hello world"}, false, 0}}},
        TStreamCase{"PrefixSplitTwoAndTwo",
                    {mftDWORD, 4},
                    {{DwordFrame("one") + DwordFrame("two").substr(0, 2), {"one"}, true, 2},
                     {DwordFrame("two").substr(2), {"one", "two"}, false, 0}}},
        TStreamCase{"FirstReadShorterThanPrefixIsKept",
                    {mftDWORD, 4},
                    {{Hello.substr(0, 1), {}, true, 1},
                     {Hello.substr(1, 2), {}, true, 3},
                     {Hello.substr(3), {"hello world"}, false, 0}}},
        TStreamCase{"CompletingReadLeavesPartOfNextPrefix",
                    {mftDWORD, 4},
                    {{Hello.substr(0, 5), {}, true, 5},
                     {Hello.substr(5) + DwordFrame("x").substr(0, 3), {"hello world"}, true, 3},
                     {DwordFrame("x").substr(3) + DwordFrame("yz"), {"hello world", "x", "yz"}, false, 0}}},
        TStreamCase{"CompletingReadCarriesMoreFrames",
                    {mftDWORD, 4},
                    {{Hello.substr(0, 9), {}, true, 9},
                     {Hello.substr(9) + DwordFrame("a") + DwordFrame("b") + DwordFrame("cd").substr(0, 5),
                      {"hello world", "a", "b"}, true, 5},
                     {"d", {"hello world", "a", "b", "cd"}, false, 0}}},
        TStreamCase{"ZeroLengthPayload", {mftDWORD, 4}, {{DwordFrame("") + DwordFrame(""), {"", ""}, false, 0}}},
        TStreamCase{"EmptyReadChangesNothing",
                    {mftDWORD, 4},
                    {{"", {}, false, 0}, {Hello.substr(0, 2), {}, true, 2}, {"", {}, true, 2}}},
        TStreamCase{"CharFrames",
                    {mftCHAR, 4},
                    {{"0003abc00", {"abc"}, true, 2}, {"02de0000", {"abc", "de", ""}, false, 0}}},
        TStreamCase{"NoneGivesOneMessagePerRead",
                    {mftNone, 4},
                    {{DwordFrame("ab") + DwordFrame("c"), {DwordFrame("ab") + DwordFrame("c")}, false, 0},
                     {"x", {DwordFrame("ab") + DwordFrame("c"), "x"}, false, 0},
                     {"", {DwordFrame("ab") + DwordFrame("c"), "x", ""}, false, 0}}},
        TStreamCase{"LimitIsWaitedFor",
                    {mftDWORD, 4},
                    {{DwordPrefix(MaxReceiveMessageSize) + "0123456789", {}, true, 14}}},
        TStreamCase{"AboveLimitDropsTheBufferAndNextReadStartsAFrame",
                    {mftDWORD, 4},
                    {{DwordFrame("a") + DwordPrefix(MaxReceiveMessageSize + 1) + "0123", {"a"}, false, 0},
                     {DwordFrame("b"), {"a", "b"}, false, 0}}},
        TStreamCase{"HighBitPrefixIsAboveLimit",
                    {mftDWORD, 4},
                    {{DwordPrefix(0x80000000u) + "0123", {}, false, 0}, {DwordFrame("b"), {"b"}, false, 0}}},
        TStreamCase{"AboveLimitFoundOnceSplitPrefixCompletes",
                    {mftDWORD, 4},
                    {{DwordPrefix(MaxReceiveMessageSize + 1).substr(0, 2), {}, true, 2},
                     {DwordPrefix(MaxReceiveMessageSize + 1).substr(2) + "0123" + DwordFrame("lost"), {}, false, 0},
                     {DwordFrame("b"), {"b"}, false, 0}}},
        TStreamCase{"CharNotANumberDropsTheBuffer",
                    {mftCHAR, 4},
                    {{"0002ok00x5hello0002no", {"ok"}, false, 0}, {"0002hi", {"ok", "hi"}, false, 0}}},
        TStreamCase{"CharNegativeLengthIsAboveLimit",
                    {mftCHAR, 4},
                    {{"-001abc", {}, false, 0}, {"0001z", {"z"}, false, 0}}},
        TStreamCase{"UnknownTypeReadsAsDword",
                    {static_cast<TMessageFormatType>(3), 4},
                    {{DwordFrame("ab"), {"ab"}, false, 0}}}),
    [](const testing::TestParamInfo<TStreamCase>& info) { return std::string(info.param.Name); });

TEST(TReceiveReassembler, WaitsForAFrameOfExactlyTheLimit)
{
    TReassemblerProbe probe({mftDWORD, 4});
    const TBytes payload(MaxReceiveMessageSize, 'p');
    const TBytes frame = DwordPrefix(MaxReceiveMessageSize) + payload;
    // The first read carries the prefix and 4092 payload bytes, the second 5000000 more, and the
    // third the rest of the 10485764 byte frame.
    probe.Receive(frame.substr(0, 4096));
    probe.Receive(frame.substr(4096, 5000000));
    EXPECT_TRUE(probe.Reassembler.Pending());
    // The length is known from the first read on and has to stay readable while the payload is
    // still arriving.
    EXPECT_EQ(probe.Reassembler.MsgSize(), MaxReceiveMessageSize);
    probe.Receive(frame.substr(5004096));
    // Stops here when nothing was delivered, as the next line would index an empty vector.
    ASSERT_EQ(probe.Messages.size(), 1u);
    EXPECT_EQ(probe.Messages[0], payload);
    EXPECT_FALSE(probe.Reassembler.Pending());
}

TEST(TReceiveReassembler, RefusesAFrameAboveTheLimitEvenWhenItArrivesWhole)
{
    TReassemblerProbe probe({mftDWORD, 4});
    // The frame is complete in this one read, so waiting for more data cannot be what holds it
    // back. The length is checked against the limit even when no more buffering is needed.
    probe.Receive(DwordPrefix(MaxReceiveMessageSize + 1) + TBytes(MaxReceiveMessageSize + 1, 'p'));
    EXPECT_TRUE(probe.Messages.empty());
    EXPECT_EQ(probe.Log, std::vector<std::string>{
                             "GenIPC.URM, Error, IP:10.1.2.3:3001, Error:ExceededMaxPacketSize(10485761)"});
}

TEST(TReceiveReassembler, LogsEachStepWithThePeer)
{
    TReassemblerProbe probe({mftDWORD, 4});
    probe.Receive(DwordFrame("ab") + DwordFrame("cde") + DwordFrame("f").substr(0, 2));
    probe.Receive(DwordFrame("f").substr(2) + DwordPrefix(MaxReceiveMessageSize + 1) + "xy");
    // "ab" and "cde" lie whole in the first read with more bytes behind them and log ReceivedER;
    // "f", joined from two reads, logs ReceivedEM. The two bytes of its prefix are reported as
    // PacketSizeTooSmall although they are kept, so that line does not mean lost data. The
    // oversized length after "f" is then logged with the peer.
    EXPECT_EQ(probe.Log, (std::vector<std::string>{
                             "GenIPC.ReceivedER, Notify([Ptr],2 ), IP:10.1.2.3:3001",
                             "GenIPC.ReceivedER, Notify([Ptr],3 ), IP:10.1.2.3:3001",
                             "GenIPC.ERMS.mftData, Error, Error:PacketSizeTooSmall(2)",
                             "GenIPC.ReceivedEM, Notify([Ptr],1 ), IP:10.1.2.3:3001",
                             "GenIPC.URM, Error, IP:10.1.2.3:3001, Error:ExceededMaxPacketSize(10485761)",
                         }));
}

TEST(TReceiveReassembler, LogsCharPrefixFaults)
{
    TReassemblerProbe probe({mftCHAR, 4});
    // Three digits of a four digit prefix: logged as too small, yet kept for the next read.
    probe.Receive("000");
    // Completes the prefix to "000x", bytes 30 30 30 78, which is no number. What gets dropped is
    // the whole buffer, 3 + 7 = 10 bytes, the number in the PacketDropped line.
    probe.Receive("x5hello");
    // Decodes from its first byte, which shows that the drop left nothing behind.
    probe.Receive("0002hi");
    EXPECT_EQ(probe.Log, (std::vector<std::string>{
                             "GenIPC.ERMS.mftChar, Error, Error:PacketSizeTooSmall(3)",
                             "GenIPC.ERMS, Error, Error:PacketSizeConversionFailed(0x30303078)",
                             "GenIPC.URM, Error, IP:10.1.2.3:3001, Error:PacketDropped(10)",
                             "GenIPC.ReceivedEM, Notify([Ptr],2 ), IP:10.1.2.3:3001",
                         }));
}

TEST(TReceiveReassembler, RecordingLinkNamesPeerAndDeliveryItsOwnWay)
{
    TReassemblerProbe probe({mftCHAR, 4}, flsRecordingClient);
    // Three frames in one read: 9 bytes, 1 byte, then a length of -001 that wraps to 4294967295
    // and exceeds the limit. This style logs ReceivedEvent for both deliveries and writes address
    // and port as separate fields.
    probe.Receive("0009recording0001x-001");
    EXPECT_EQ(probe.Messages, (std::vector<TBytes>{"recording", "x"}));
    EXPECT_EQ(probe.Log, (std::vector<std::string>{
                             "GenIPC.ReceivedEvent, Notify([Ptr],9 ), IPA:10.1.2.3, IPP:3001",
                             "GenIPC.ReceivedEvent, Notify([Ptr],1 ), IPA:10.1.2.3, IPP:3001",
                             "GenIPC.URM, Error, IPA:10.1.2.3, IPP:3001, Error:ExceededMaxPacketSize(4294967295)",
                         }));
}

TEST(TReceiveReassembler, NoneLogsTheReadDelivery)
{
    TReassemblerProbe probe({mftNone, 4});
    probe.Receive("abc");
    EXPECT_EQ(probe.Log, std::vector<std::string>{"GenIPC.Read, Notify([Ptr],3 ), IP:10.1.2.3:3001"});
}

// An exception from the message handler must not leave Receive, or the frames behind it in the
// block would be lost.
TEST(TReceiveReassembler, HandlerExceptionIsLoggedAndCuttingGoesOn)
{
    TReassemblerProbe probe({mftDWORD, 4});
    probe.AfterEach = [](const TBytes& message) {
        // Picks "boom" and "bang" by their length of 4 and lets "ok" through, so the case has a
        // failure with frames following and one at the end of the block.
        if (message.size() == 4) throw std::runtime_error("handler failed");
    };
    probe.Receive(DwordFrame("boom") + DwordFrame("ok") + DwordFrame("bang"));
    EXPECT_EQ(probe.Messages, (std::vector<TBytes>{"boom", "ok", "bang"}));
    // The exception line takes the place of the Notify line for that message. "bang" ends exactly
    // with the block and carries the ReceivedEM name, while the two before it carry ReceivedER.
    EXPECT_EQ(probe.Log, (std::vector<std::string>{
                             "GenIPC.ReceivedER, Exception, ErrorType:std::runtime_error, ErrorDesc:handler failed",
                             "GenIPC.ReceivedER, Notify([Ptr],2 ), IP:10.1.2.3:3001",
                             "GenIPC.ReceivedEM, Exception, ErrorType:std::runtime_error, ErrorDesc:handler failed",
                         }));
}

TEST(TReceiveReassembler, ResetStartsANewConnection)
{
    TReassemblerProbe probe({mftDWORD, 4});
    // Leaves Hello 8 bytes short. Without the Reset, the 9 byte "fresh" frame would be swallowed
    // as the missing payload.
    probe.Receive(Hello.substr(0, 7));
    ASSERT_TRUE(probe.Reassembler.Pending());
    probe.Reassembler.Reset();
    EXPECT_FALSE(probe.Reassembler.Pending());
    EXPECT_EQ(probe.Reassembler.BufferedSize(), 0u);
    probe.Receive(DwordFrame("fresh"));
    EXPECT_EQ(probe.Messages, std::vector<TBytes>{"fresh"});
}

TEST(TReceiveReassembler, ResetFromAHandlerDropsTheRestOfTheBlock)
{
    TReassemblerProbe probe({mftDWORD, 4});
    probe.AfterEach = [&](const TBytes& message) {
        // Calls Reset while Receive is still cutting the same block, so the loop inside Receive
        // has to notice that its buffer is gone.
        if (message == "close") probe.Reassembler.Reset();
    };
    // Starts with a partial frame so that the reset comes while a joined buffer is being cut, not
    // a block that came in one piece.
    probe.Receive(Hello.substr(0, 5));
    // "stale" and the two loose bytes sit behind "close" in the same block and belong to the
    // connection that was just reset, so they must not be delivered or kept.
    probe.Receive(Hello.substr(5) + DwordFrame("close") + DwordFrame("stale") + "xx");
    EXPECT_EQ(probe.Messages, (std::vector<TBytes>{"hello world", "close"}));
    EXPECT_FALSE(probe.Reassembler.Pending());
    EXPECT_EQ(probe.Reassembler.BufferedSize(), 0u);
    // The reset must not leave the reassembler stuck: a later block is cut as usual.
    probe.Receive(DwordFrame("next"));
    EXPECT_EQ(probe.Messages.back(), "next");
}

TEST(TReceiveReassembler, BlockReceivedFromAHandlerFollowsTheCurrentBlock)
{
    TReassemblerProbe probe({mftDWORD, 4});
    const TBytes nested = DwordFrame("c") + DwordFrame("d");
    probe.AfterEach = [&](const TBytes&) {
        // The size check limits the nested call to the first message. Without it, each delivery
        // would queue two more frames and the case would not end.
        if (probe.Messages.size() == 1) probe.Receive(nested);
    };
    probe.Receive(DwordFrame("a") + DwordFrame("b"));
    // The nested block arrives while "b" is still uncut. It has to wait its turn, because handling
    // it at once would give a, c, d, b and break the order of the stream.
    EXPECT_EQ(probe.Messages, (std::vector<TBytes>{"a", "b", "c", "d"}));
}

// Random frames cut at random points decode to the same messages as sent.
TEST(TReceiveReassembler, RandomCutsDecodeToTheSentMessages)
{
    const TMessageFormat formats[] = {{mftDWORD, 4}, {mftCHAR, 4}, {mftCHAR, 1}, {mftCHAR, 7}};
    // A fixed seed repeats the same run, so a failing round named by the trace can be run again.
    std::mt19937 random(20240611);
    for (const TMessageFormat& format : formats) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(MessageFormatTypeName(format.Type()) + "/" + std::to_string(format.Size()) + " round " +
                         std::to_string(round));
            // One digit can announce at most 9 bytes, and AppendMsgData would refuse more. 3000
            // fits the other formats.
            const std::uint32_t largest = format.Type() == mftCHAR && format.Size() == 1 ? 9 : 3000;
            std::vector<TBytes> sent;
            std::vector<std::uint8_t> stream;
            const int count = std::uniform_int_distribution<int>(1, 40)(random);
            for (int i = 0; i < count; ++i) {
                // About one frame in four has 0 to 2 bytes, so empty payloads and several frames
                // within one read come up often.
                const bool tiny = std::uniform_int_distribution<int>(0, 3)(random) == 0;
                const std::uint32_t size =
                    std::uniform_int_distribution<std::uint32_t>(0, tiny ? 2 : largest)(random);
                TBytes payload(size, '\0');
                // Any byte value may occur, so a payload can look like a prefix or hold zero
                // bytes. It must be skipped by length, not searched.
                for (char& ch : payload) ch = static_cast<char>(random());
                ASSERT_TRUE(AppendMsgData(format, payload.data(), size, stream));
                sent.push_back(std::move(payload));
            }
            TReassemblerProbe probe(format);
            std::size_t pos = 0;
            while (pos < stream.size()) {
                // About one read in four has 0 to 3 bytes, less than a four byte prefix, which
                // splits prefixes and mixes in empty reads. A zero step leaves pos where it is,
                // and a later step moves it on.
                const std::size_t step = std::uniform_int_distribution<std::size_t>(0, 3)(random) == 0
                                             ? std::uniform_int_distribution<std::size_t>(0, 3)(random)
                                             : std::uniform_int_distribution<std::size_t>(1, 5000)(random);
                const std::size_t size = std::min(step, stream.size() - pos);
                probe.Reassembler.Receive(stream.data() + pos, size);
                pos += size;
            }
            EXPECT_EQ(probe.Messages, sent);
            EXPECT_FALSE(probe.Reassembler.Pending());
            EXPECT_EQ(probe.Reassembler.BufferedSize(), 0u);
            // Lines about a short prefix are expected from such cuts, but a dropped packet would
            // mean that the reader lost its place.
            for (const std::string& line : probe.Log) EXPECT_EQ(line.find("Error:PacketDropped"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace common
