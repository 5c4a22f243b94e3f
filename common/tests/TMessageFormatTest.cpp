/*
 * Pins down how a message length is written in front of a payload and how it is read back from a
 * received buffer. One table feeds AppendMsgData and compares the whole stream byte by byte; a
 * second feeds ExtractRcvMsgSz and compares the result, the sizes and the log lines. Both take a
 * TMessageFormat, whose type picks four binary bytes, decimal digits or no prefix. The exact log
 * text counts as behaviour here, so TLog collects the lines and a changed wording fails.
 */
#include "common/TMessageFormat.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace common {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& Text)
{
    return std::vector<std::uint8_t>(Text.begin(), Text.end());
}

struct TLog {
    std::vector<std::string> Lines;
    // The returned function holds a pointer to this TLog, so the log has to outlive it and stay at
    // the same address.
    TDebugEvent Event()
    {
        return [this](const std::string& text) { Lines.push_back(text); };
    }
};

TEST(TMessageFormatSettings, DefaultsAndIgnoredZeroSize)
{
    TMessageFormatSettings settings;
    EXPECT_EQ(settings.ReadMessageFormatType(), mftNone);
    EXPECT_EQ(settings.WriteMessageFormatType(), mftNone);
    EXPECT_EQ(settings.ReadMessageFormatSize(), 4u);
    EXPECT_EQ(settings.WriteMessageFormatSize(), 4u);

    settings.SetReadMessageFormatType(mftCHAR);
    settings.SetReadMessageFormatSize(6);
    // Zero must leave the earlier value in place. 6 is set first so that a fall back to the
    // default of 4 would show.
    settings.SetReadMessageFormatSize(0);
    settings.SetWriteMessageFormatType(mftDWORD);
    settings.SetWriteMessageFormatSize(0);
    EXPECT_EQ(settings.Read(), TMessageFormat(mftCHAR, 6));
    EXPECT_EQ(settings.Write(), TMessageFormat(mftDWORD, 4));
}

TEST(TMessageFormat, PrefixSizeByDirection)
{
    // An mftDWORD prefix is 4 bytes whatever the size says; an unknown type
    // reads as mftDWORD but writes as mftNone.
    EXPECT_EQ(TMessageFormat(mftDWORD, 9).ReadPrefixSize(), 4u);
    EXPECT_EQ(TMessageFormat(mftDWORD, 9).WritePrefixSize(), 4u);
    EXPECT_EQ(TMessageFormat(mftCHAR, 9).ReadPrefixSize(), 9u);
    EXPECT_EQ(TMessageFormat(mftCHAR, 9).WritePrefixSize(), 9u);
    EXPECT_EQ(TMessageFormat(mftNone, 9).ReadPrefixSize(), 0u);
    EXPECT_EQ(TMessageFormat(static_cast<TMessageFormatType>(7), 9).ReadPrefixSize(), 4u);
    EXPECT_EQ(TMessageFormat(static_cast<TMessageFormatType>(7), 9).WritePrefixSize(), 0u);
    EXPECT_EQ(MessageFormatTypeName(mftCHAR), "mftCHAR");
    EXPECT_EQ(MessageFormatTypeName(static_cast<TMessageFormatType>(7)), "7");
}

// One payload length and the prefix it must produce. Prefix is a std::string because binary
// prefixes contain zero bytes, where a plain C string would end.
struct TFrameCase {
    const char* Name;
    TMessageFormat Format;
    std::uint32_t PayloadSize;
    std::string Prefix;
};

void PrintTo(const TFrameCase& Case, std::ostream* Out) { *Out << Case.Name; }

class AppendMsgDataTest : public testing::TestWithParam<TFrameCase> {};

TEST_P(AppendMsgDataTest, WritesPrefixThenPayload)
{
    const TFrameCase& c = GetParam();
    const std::vector<std::uint8_t> payload(c.PayloadSize, 'x');
    // Starting with bytes already in the stream shows that the frame is appended and that nothing
    // before it is cleared.
    std::vector<std::uint8_t> stream = Bytes("kept");
    ASSERT_TRUE(AppendMsgData(c.Format, payload.data(), c.PayloadSize, stream));
    std::vector<std::uint8_t> expected = Bytes("kept" + c.Prefix);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(stream, expected);
}

// Digits are zero padded to the format's size, so 42 gives 0042 at width 4. The binary form puts
// the low byte first: 258 is 0x0102 and comes out as 02 01 00 00, four bytes even though the size
// says 2. The binary literals carry an explicit length of 4, without which the string would stop
// at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Frames, AppendMsgDataTest,
    testing::Values(TFrameCase{"Char4Width7", {mftCHAR, 4}, 7, "0007"},
                    TFrameCase{"Char4Width42", {mftCHAR, 4}, 42, "0042"},
                    TFrameCase{"Char4Largest", {mftCHAR, 4}, 9999, "9999"},
                    TFrameCase{"Char4Empty", {mftCHAR, 4}, 0, "0000"},
                    TFrameCase{"Char12", {mftCHAR, 12}, 42, "000000000042"},
                    TFrameCase{"Dword42", {mftDWORD, 4}, 42, std::string("\x2A\0\0\0", 4)},
                    TFrameCase{"DwordIgnoresSize", {mftDWORD, 2}, 258, std::string("\x02\x01\0\0", 4)},
                    TFrameCase{"DwordEmpty", {mftDWORD, 4}, 0, std::string(4, '\0')},
                    TFrameCase{"None", {mftNone, 4}, 5, ""},
                    TFrameCase{"UnknownTypeWritesNoPrefix", {static_cast<TMessageFormatType>(9), 4}, 5, ""}),
    [](const testing::TestParamInfo<TFrameCase>& info) { return std::string(info.param.Name); });

TEST(AppendMsgData, RefusesCharLengthThatNeedsMoreDigitsThanThePrefix)
{
    TLog log;
    const std::vector<std::uint8_t> payload(10000, 'x');
    std::vector<std::uint8_t> stream = Bytes("kept");
    // 10000 has five digits and the prefix has room for four. The call must fail and leave the
    // stream as it was, since half a frame would put a reader out of step.
    EXPECT_FALSE(AppendMsgData({mftCHAR, 4}, payload.data(), 10000, stream, log.Event()));
    EXPECT_EQ(stream, Bytes("kept"));
    EXPECT_EQ(log.Lines, std::vector<std::string>{
                             "GenIPC.AppendMsgData, Error, Error:PacketSizeTooLarge(10000), Digits:4"});

    // The same edge at one digit: 10 is refused, 9 is the largest length that fits.
    EXPECT_FALSE(AppendMsgData({mftCHAR, 1}, payload.data(), 10, stream, log.Event()));
    EXPECT_TRUE(AppendMsgData({mftCHAR, 1}, payload.data(), 9, stream, log.Event()));
}

struct TPrefixCase {
    const char* Name;
    TMessageFormat Format;
    std::string Buffer;
    std::size_t Offset;
    bool Result;
    // The two sizes are compared when Result is true; failing cases hold 0 as filler.
    std::uint32_t PrefixSize;
    std::uint32_t MsgSize;
    std::vector<std::string> Log;
};

void PrintTo(const TPrefixCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ExtractRcvMsgSzTest : public testing::TestWithParam<TPrefixCase> {};

TEST_P(ExtractRcvMsgSzTest, ReadsThePrefix)
{
    const TPrefixCase& c = GetParam();
    TLog log;
    // 77 is no expected value in the table, so an output that was not written shows up in the
    // comparison.
    std::uint32_t prefixSize = 77;
    std::uint32_t msgSize = 77;
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.Buffer.data());
    EXPECT_EQ(ExtractRcvMsgSz(c.Format, data, c.Buffer.size(), c.Offset, prefixSize, msgSize, log.Event()),
              c.Result);
    if (c.Result) {
        EXPECT_EQ(prefixSize, c.PrefixSize);
        EXPECT_EQ(msgSize, c.MsgSize);
    }
    // Compared on success too, because a prefix that is no number still returns true and reports
    // the failure through its log line alone.
    EXPECT_EQ(log.Lines, c.Log);
}

// A prefix that cannot be converted yields the buffer's length as message size: "00x5hello" gives
// 9, and the log shows the four prefix bytes in hex, 30 30 78 35. Leading blanks count as a
// failure, while a sign is accepted, so -001 wraps to 0xFFFFFFFF. 04294967296 is 2 to the power
// 32, one above the range, and falls back to 11. DwordAtOffset skips two bytes, then reads 01 02
// 03 04 low byte first as 0x04030201.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ExtractRcvMsgSzTest,
    testing::Values(
        TPrefixCase{"Dword", {mftDWORD, 4}, std::string("\x2A\0\0\0xyz", 7), 0, true, 4, 42, {}},
        TPrefixCase{"DwordAtOffset", {mftDWORD, 4}, std::string("ab\x01\x02\x03\x04", 6), 2, true, 4, 0x04030201, {}},
        TPrefixCase{"DwordHighBit", {mftDWORD, 4}, std::string("\0\0\0\x80", 4), 0, true, 4, 0x80000000u, {}},
        TPrefixCase{"DwordTooShort", {mftDWORD, 4}, std::string("\x2A\0", 2), 0, false, 0, 0,
                    {"GenIPC.ERMS.mftData, Error, Error:PacketSizeTooSmall(2)"}},
        TPrefixCase{"UnknownTypeReadsDword", {static_cast<TMessageFormatType>(5), 2}, std::string("\x05\0\0\0", 4), 0,
                    true, 4, 5, {}},
        TPrefixCase{"Char", {mftCHAR, 4}, "0042rest", 0, true, 4, 42, {}},
        TPrefixCase{"CharTooShort", {mftCHAR, 4}, "004", 0, false, 0, 0,
                    {"GenIPC.ERMS.mftChar, Error, Error:PacketSizeTooSmall(3)"}},
        TPrefixCase{"CharNotANumber", {mftCHAR, 4}, "00x5hello", 0, true, 4, 9,
                    {"GenIPC.ERMS, Error, Error:PacketSizeConversionFailed(0x30307835)"}},
        TPrefixCase{"CharBlank", {mftCHAR, 4}, "  42", 0, true, 4, 4,
                    {"GenIPC.ERMS, Error, Error:PacketSizeConversionFailed(0x20203432)"}},
        TPrefixCase{"CharSigned", {mftCHAR, 4}, "+042", 0, true, 4, 42, {}},
        TPrefixCase{"CharNegativeIsHuge", {mftCHAR, 4}, "-001", 0, true, 4, 0xFFFFFFFFu, {}},
        TPrefixCase{"CharBeyond32Bits", {mftCHAR, 11}, "04294967296", 0, true, 11, 11,
                    {"GenIPC.ERMS, Error, Error:PacketSizeConversionFailed(0x3034323934393637323936)"}}),
    [](const testing::TestParamInfo<TPrefixCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace common
