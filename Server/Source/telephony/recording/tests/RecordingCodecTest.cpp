/*
 * Checks the recording link's text codec in both directions: commands are built, compared with
 * literal text and parsed back, and replies are parsed from a table and from BuildResponse. Exact
 * strings pin the wire format, so a change of separator or field order shows up here. The limits
 * are tested on both sides, the last accepted value and the first refused one. The tests share no
 * state beyond the Texts helper.
 */
#include "Server/Source/telephony/recording/RecordingCodec.h"

#include <gtest/gtest.h>

namespace server::recording {
namespace {

// Fills the texts from index 0 and leaves the rest as constructed. The index is not checked, so a
// list must not be longer than the array.
TDataAttachment Texts(std::initializer_list<const char*> texts)
{
    TDataAttachment a;
    int i = 0;
    for (const char* t : texts) a.Texts[i++] = t;
    return a;
}

TEST(RecordingCodec, BuildsTheRecordCommandWithSevenTexts)
{
    std::string command;
    ASSERT_TRUE(BuildRecordCommand(1, "2001", Texts({"a", "b", "c", "Ann Smith", "e", "", "g"}), command));
    EXPECT_EQ(command, "2 ExecRecord,1,2001,a:b:c:Ann Smith:e::g,");
    // The largest 32-bit sequence number must print as unsigned. Empty fields keep their
    // separators: seven empty texts still give six ":".
    ASSERT_TRUE(BuildRecordCommand(4294967295u, "", TDataAttachment{}, command));
    EXPECT_EQ(command, "2 ExecRecord,4294967295,,::::::,");
}

TEST(RecordingCodec, BlanksSeparatorsInTheDeviceAndTheTexts)
{
    std::string command;
    ASSERT_TRUE(BuildRecordCommand(2, "20:0,1", Texts({"x:y", "p,q", "", "", "", "", "end:,"}), command));
    // One blank replaces one separator, so "end:," becomes "end" and two blanks, and the length
    // stays the same.
    EXPECT_EQ(command, "2 ExecRecord,2,20 0 1,x y:p q:::::end  ,");
    TRecordCommand parsed;
    ASSERT_TRUE(ParseRecordCommand(command, parsed));
    EXPECT_EQ(parsed.Sequence, 2u);
    // Blanking is one way: parsing gives the blanked device, not the "20:0,1" that was passed in.
    EXPECT_EQ(parsed.Device, "20 0 1");
    EXPECT_EQ(parsed.Texts[0], "x y");
    EXPECT_EQ(parsed.Texts[6], "end  ");
}

TEST(RecordingCodec, RefusesACommandThatAFourDigitPrefixCannotFrame)
{
    const std::string head = "2 ExecRecord,1,2001,";
    // The head has 20 characters, so 27 are fixed and the first text takes up the rest of the
    // limit exactly.
    const size_t fixed = head.size() + 7;  // six ":" and the closing ","
    TDataAttachment a;
    a.Texts[0] = std::string(kMaxRecordMessageLength - fixed, 'x');
    std::string command = "untouched";
    ASSERT_TRUE(BuildRecordCommand(1, "2001", a, command));
    EXPECT_EQ(command.size(), kMaxRecordMessageLength);
    a.Texts[0] += 'x';
    // Set again because the successful build above overwrote it; the marker shows that a refused
    // build leaves the output alone.
    command = "untouched";
    EXPECT_FALSE(BuildRecordCommand(1, "2001", a, command));
    EXPECT_EQ(command, "untouched");
    // A length far past the limit must be refused as well, not just the first one over it.
    a.Texts[0] = std::string(100000, 'y');
    EXPECT_FALSE(BuildRecordCommand(1, "2001", a, command));
}

// One row of the reply table. With Valid false the remaining fields are placeholders that the test
// does not compare.
struct TReplyCase {
    const char* Text;
    bool Valid;
    bool Success;
    uint32_t Sequence;
    const char* Message;
};

class RecordingCodecReply : public ::testing::TestWithParam<TReplyCase> {};

TEST_P(RecordingCodecReply, ParsesOrRefuses)
{
    const TReplyCase& c = GetParam();
    TRecordReply reply;
    ASSERT_EQ(ParseResponse(c.Text, reply), c.Valid) << c.Text;
    // After a refusal the test expects nothing of the reply's contents.
    if (!c.Valid) return;
    EXPECT_EQ(reply.Success, c.Success);
    EXPECT_EQ(reply.Sequence, c.Sequence);
    EXPECT_EQ(reply.Message, c.Message);
}

// The two characters before the word may be anything ("xx" passes) but must be there:
// "SUCCESS:1:m:" is refused. Text after the closing ":" is ignored, and an empty message is valid.
// The sequence takes digits up to 4294967295; a sign, a blank or one more than that is refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, RecordingCodecReply,
    ::testing::Values(TReplyCase{"2 SUCCESS:7:RECORDING:", true, true, 7, "RECORDING"},
                      TReplyCase{"xxSUCCESS:7:a message:", true, true, 7, "a message"},
                      TReplyCase{"2 SUCCESS:7::", true, true, 7, ""},
                      TReplyCase{"2 SUCCESS:7:m:trailing", true, true, 7, "m"},
                      TReplyCase{"2 ERROR:7:EERR_CALL:", true, false, 7, "EERR_CALL"},
                      TReplyCase{"2 ERROR:7:EERR_DEVICE:", true, false, 7, "EERR_DEVICE"},
                      TReplyCase{"2 ERROR:12:EERR_UNKNOWN:", true, false, 12, "EERR_UNKNOWN"},
                      TReplyCase{"2 ERROR:12:EERR_MAPPING:", true, false, 12, "EERR_MAPPING"},
                      TReplyCase{"2 SUCCESS:4294967295:m:", true, true, 4294967295u, "m"},
                      TReplyCase{"2 SUCCESS:7:RECORDING", false, false, 0, ""},    // no closing ":"
                      TReplyCase{"2 SUCCESS::RECORDING:", false, false, 0, ""},    // no sequence
                      TReplyCase{"2 SUCCESS:x7:RECORDING:", false, false, 0, ""},  // not numeric
                      TReplyCase{"2 SUCCESS:-7:m:", false, false, 0, ""},
                      TReplyCase{"2 SUCCESS: 7:m:", false, false, 0, ""},
                      TReplyCase{"2 SUCCESS:4294967296:m:", false, false, 0, ""},  // beyond 32 bits
                      TReplyCase{"2 SUCCESS", false, false, 0, ""},                // no ":"
                      TReplyCase{"2 SUCC:1:m:", false, false, 0, ""},              // short
                      TReplyCase{"2 OK:1:m:", false, false, 0, ""},
                      TReplyCase{"SUCCESS:1:m:", false, false, 0, ""},
                      TReplyCase{"", false, false, 0, ""}));

TEST(RecordingCodec, BuildsRepliesThatParseBack)
{
    TRecordReply reply;
    ASSERT_TRUE(ParseResponse(BuildResponse(false, "9", "EERR_CALL"), reply));
    EXPECT_FALSE(reply.Success);
    EXPECT_EQ(reply.Sequence, 9u);
    EXPECT_EQ(reply.Message, "EERR_CALL");
    EXPECT_EQ(BuildResponse(true, "3", "OK"), "2 SUCCESS:3:OK:");
}

TEST(RecordingCodec, RefusesTextsThatAreNoRecordCommand)
{
    TRecordCommand c;
    // The texts fail for different reasons: nothing at all, missing fields, six texts, a sequence
    // that is not numeric, no closing ",", eight texts, and a leading 1 in place of 2.
    for (const char* text : {"", "2 ExecRecord,", "2 ExecRecord,1,2001,a:b:c:d:e:f,", "2 ExecRecord,x,2001,::::::,",
                             "2 ExecRecord,1,2001,::::::", "2 ExecRecord,1,2001,:::::::,", "1 ExecRecord,1,d,::::::,"})
        EXPECT_FALSE(ParseRecordCommand(text, c)) << text;
}

TEST(RecordingCodec, EscapesControlCharactersForTheLog)
{
    // A control byte becomes a backslash, "x" and two upper-case hex digits, 0x7F included. Bytes
    // above it pass unchanged, which keeps UTF-8 text readable.
    EXPECT_EQ(EscapeControlCharacters("a\r\nb\x7F\tc"), "a\\x0D\\x0Ab\\x7F\\x09c");
    EXPECT_EQ(EscapeControlCharacters("plain \xC3\xA9"), "plain \xC3\xA9");
}

}  // namespace
}  // namespace server::recording
