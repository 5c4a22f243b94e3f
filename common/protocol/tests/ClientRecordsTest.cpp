// The shared client protocol records: answers, ping, logon, user message
// heads and fixed text fields, byte for byte.
#include "common/protocol/ClientRecords.h"

#include <gtest/gtest.h>

#include <string>

using namespace common;

namespace {

// Two digits for each byte, high half first, so an expected layout reads in the order of the bytes
// sent.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned on purpose: where char is signed, a byte such as 0xff would
    // become a negative index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(ClientRecords, AnswerRecordsHaveTheirExactLayouts)
{
    // The functions append to out, so it is cleared before each record.
    std::string out;
    // The invoke id shows the byte order: 0x01020304 goes out as 04 03 02 01, lowest byte first.
    AppendConfirmation(out, 0x01020304);
    EXPECT_EQ(Hex(out), "010001000403020100000000");
    out.clear();
    // An invoke id of -1 fills its four bytes with ff and must not disturb the code behind it.
    AppendFailure(out, -1, 12);
    EXPECT_EQ(Hex(out), "02000100ffffffff0c000000");  // code in bytes 8-9 only, 10-11 zero
    out.clear();
    AppendTextConfirmation(out, 7, "");
    EXPECT_EQ(Hex(out), "7a0001000700000001000000" "00000000");  // 16 bytes alone
    out.clear();
    // The text length is at offset 12 and the text follows without a closing zero, so two letters
    // make 16 + 2 bytes.
    AppendTextConfirmation(out, 7, "ok");
    EXPECT_EQ(Hex(out), "7a000100070000000100000002000000" "6f6b");
    out.clear();
    AppendOnlineConfirmation(out, 9, "AGT0000011234");  // only the first 9 characters travel
    EXPECT_EQ(out.size(), OnlineConfirmationSize);
    // Nine characters and a zero fill the ten-byte field. The explicit length 10 is needed because
    // a string built from the literal alone would end before that zero.
    EXPECT_EQ(out.substr(8, 10), std::string("AGT000001\0", 10));
    out.clear();
    // A keep-alive is the 8-byte header and nothing more: type 256, the reply sub code and the
    // invoke id.
    AppendKeepAlive(out, rscReply, 5);
    EXPECT_EQ(Hex(out), "0001010005000000");
}

// Three answers of different types lie end to end, and each decode reports how many bytes to skip
// to reach the next one.
TEST(ClientRecords, AnswersReadBackAndShortOnesAreRefused)
{
    std::string stream;
    AppendFailure(stream, 3, 14);
    AppendTextConfirmation(stream, 4, "text");
    AppendOnlineConfirmation(stream, 5, "QUE000001");
    size_t at = 0;
    TAnswerRecord record;
    size_t consumed = 0;
    ASSERT_TRUE(DecodeAnswerRecord(std::string_view(stream).substr(at), record, consumed));
    EXPECT_EQ(record.Code, 14);
    at += consumed;
    ASSERT_TRUE(DecodeAnswerRecord(std::string_view(stream).substr(at), record, consumed));
    EXPECT_EQ(record.Text, "text");
    // A 16-byte head and the four letters of "text".
    EXPECT_EQ(consumed, 20u);
    at += consumed;
    ASSERT_TRUE(DecodeAnswerRecord(std::string_view(stream).substr(at), record, consumed));
    EXPECT_EQ(record.Reference, "QUE000001");
    // The three steps add up to the whole stream, so no byte was skipped or counted twice.
    EXPECT_EQ(at + consumed, stream.size());
    // A text confirmation whose length runs past the bytes.
    std::string lying;
    AppendTextConfirmation(lying, 1, "abc");
    // The record still states a length of 3 with two bytes of text left; the decoder has to
    // compare the length with what is there.
    lying.pop_back();
    EXPECT_FALSE(DecodeAnswerRecord(lying, record, consumed));
    // One byte less than the header needs.
    EXPECT_FALSE(DecodeAnswerRecord(std::string(7, '\0'), record, consumed));
}

TEST(ClientRecords, FixedTextStopsAtItsZeroOrItsField)
{
    struct Case {
        std::string Bytes;
        size_t Width;
        std::string Expected;
    } cases[] = {
        {std::string("abc\0xyz", 7), 7, "abc"},
        {"abcdefg", 7, "abcdef"},     // no zero: the first N-1 bytes
        {"abcdefgHIJ", 7, "abcdef"},  // never past the field
        {"abc", 7, "abc"},            // field cut by the end of the record
        {"", 7, ""},
    };
    // The field starts at offset 0 in these cases, so Width alone decides where reading has to
    // stop.
    for (const Case& c : cases) EXPECT_EQ(GetFixedText(c.Bytes, 0, c.Width), c.Expected) << c.Bytes;
    // Filling the record with x first makes any write outside the field visible: the two bytes
    // before it and the five after it must stay x.
    std::string record(12, 'x');
    PutFixedText(record, 2, 5, "h\xC3\xA9llo");  // 4 bytes fit: "h", "é", "l"
    EXPECT_EQ(record, std::string("xxh\xC3\xA9l\0xxxxx", 12));
}

TEST(ClientRecords, ServerPingCarriesAddressAndPort)
{
    std::string out;
    // Fifteen characters is the longest dotted IPv4 text, so this checks the address field at its
    // fullest use.
    AppendServerPing(out, rscData, 0, "192.168.100.200", 1859);
    ASSERT_EQ(out.size(), ServerPingSize);
    TServerPing ping;
    ASSERT_TRUE(DecodeServerPing(out, ping));
    EXPECT_EQ(ping.Address, "192.168.100.200");
    EXPECT_EQ(ping.Port, 1859);
    EXPECT_EQ(ping.Header.SubCode, rscData);
    // The ping is 44 bytes, so this is one byte short.
    EXPECT_FALSE(DecodeServerPing(out.substr(0, 43), ping));
}

TEST(ClientRecords, LogonRecordRoundTrips)
{
    TClientLogonRecord logon;
    logon.InvokeId = 77;
    logon.ClientType = 4;
    logon.Password = "scrambled";
    logon.LoginName = "OPERATOR1";
    logon.MACAddress = "SEP001122334455";
    logon.RemoteProcessing = 2;
    logon.Extension = std::string(45, '7');  // cut to 40
    logon.ExtensionPhoneType = 3;
    std::string out;
    AppendClientLogon(out, logon);
    ASSERT_EQ(out.size(), ClientLogonSize);
    // Looks at the byte itself. A round trip alone would also pass if the writer and the reader
    // agreed on a wrong offset.
    EXPECT_EQ(static_cast<uint8_t>(out[88]), 2);
    TClientLogonRecord back;
    ASSERT_TRUE(DecodeClientLogon(out, back));
    EXPECT_EQ(back.ClientType, 4);
    EXPECT_EQ(back.Password, "scrambled");
    EXPECT_EQ(back.LoginName, "OPERATOR1");
    EXPECT_EQ(back.MACAddress, "SEP001122334455");
    EXPECT_EQ(back.Extension, std::string(40, '7'));
    EXPECT_EQ(back.ExtensionPhoneType, 3);
    // One byte short of the 136 a logon takes.
    EXPECT_FALSE(DecodeClientLogon(out.substr(0, 135), back));
}

// The request head and the event head share a record type but have different layouts, so each has
// its own pair of functions and its own size.
TEST(ClientRecords, UserMessageHeadsKeepTheirFields)
{
    TUserMessageRequestHead request;
    request.Header = {crtUserMessage, rscRequest, 12};
    request.RecipientReference = "QUE000003";
    // The two numbers, 2 and 9, differ so that swapped type fields would show.
    request.RecipientType = 2;
    request.MessageType = 9;
    request.SenderReference = "AGT000001";
    std::string out;
    AppendUserMessageRequestHead(out, request);
    ASSERT_EQ(out.size(), UserMessageRequestHeadSize);
    TUserMessageRequestHead back;
    ASSERT_TRUE(DecodeUserMessageRequestHead(out, back));
    EXPECT_EQ(back.RecipientReference, "QUE000003");
    EXPECT_EQ(back.RecipientType, 2);
    EXPECT_EQ(back.MessageType, 9);
    EXPECT_EQ(back.SenderReference, "AGT000001");

    TUserMessageEventHead event;
    // The data sub code marks the event, where the request above used the request sub code.
    event.Header = {crtUserMessage, rscData, 40};
    event.SenderReference = "AGT000002";
    event.MessageType = 5;
    out.clear();
    AppendUserMessageEventHead(out, event);
    ASSERT_EQ(out.size(), UserMessageEventHeadSize);
    // The sender comes first in an event, right behind the 8-byte header, with its zero at byte
    // 17; the message type follows at byte 18.
    EXPECT_EQ(out.substr(8, 10), std::string("AGT000002\0", 10));
    EXPECT_EQ(static_cast<uint8_t>(out[18]), 5);
    TUserMessageEventHead eventBack;
    ASSERT_TRUE(DecodeUserMessageEventHead(out, eventBack));
    EXPECT_EQ(eventBack.SenderReference, "AGT000002");
}
