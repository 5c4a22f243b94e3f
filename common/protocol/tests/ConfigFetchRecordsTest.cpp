/*
 * Checks the configuration fetch records, from single fixed records and record sets to whole
 * replies and the fetch request, against exact bytes and by decoding what was written. The Append
 * functions and TRecordSetWriter add to the end of the caller's string, so a test that reuses one
 * clears it or allows for the bytes in front. The decoders return false for input that does not
 * hold together; such input is made here by cutting or patching a good record.
 */
#include "common/protocol/ConfigFetchRecords.h"

#include <gtest/gtest.h>

namespace common {
namespace {

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Plain char may be signed: a byte above 0x7f would then turn negative and index in front of
    // the digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(ConfigFetchRecords, FixedRecordIsWrittenByOffsetAndReadBack)
{
    std::string out;
    ASSERT_TRUE(AppendFixedRecord(out, {{cfrDirGroupNumber, rscData, 0x01020304},
                                        {"DGN000001", "DGR000002", "yes", "CON000003"}}));
    // 8 header bytes, two 10-byte references, the flag at 28 and 11 bytes from 29 make 40.
    ASSERT_EQ(out.size(), 40u);
    EXPECT_EQ(Hex(out.substr(0, 8)), "7500020004030201");
    EXPECT_EQ(out.substr(8, 10), std::string("DGN000001\0", 10));
    EXPECT_EQ(out[28], 'N');  // only the text "Y" is Y
    EXPECT_EQ(out.substr(29, 11), std::string("CON000003\0\0", 11));
    TFixedRecord back;
    ASSERT_TRUE(DecodeFixedRecord(out, back));
    EXPECT_EQ(back.Fields, (std::vector<std::string>{"DGN000001", "DGR000002", "N", "CON000003"}));
}

TEST(ConfigFetchRecords, LongTextIsCutOnACharacterBoundary)
{
    std::string out;
    // 29 ASCII bytes and a two-byte character: the field holds 30 bytes at
    // most, so the character is left out whole.
    const std::string name = std::string(29, 'a') + "\xc3\xa9" + "zzz";
    ASSERT_TRUE(AppendFixedRecord(out, {{cfrDirGroup, rscData, 1}, {"DGR1", name, "", "Page", "L"}}));
    TFixedRecord back;
    ASSERT_TRUE(DecodeFixedRecord(out, back));
    EXPECT_EQ(back.Fields[1], std::string(29, 'a'));
    // The field starts at 18, after the header and a 10-byte first field. The 29 letters end at
    // 46, so byte 47 is the first zero after them.
    EXPECT_EQ(out[18 + 29], '\0');
}

TEST(ConfigFetchRecords, RecordSetWordsAndEmptySets)
{
    std::string out;
    {
        TRecordSetWriter w(out, *RecordSetLayout(cfrContactItemSet), 7);
        // With true an empty set is still written as a header and two words; with false, below,
        // the string stays as it was.
        w.Finish(true);
    }
    // 170 with no rows: first word 0 rows, second word 16 bytes.
    EXPECT_EQ(Hex(out), "aa00020007000000" "00000000" "10000000");
    std::string numbers = "x";
    {
        TRecordSetWriter w(numbers, *RecordSetLayout(cfrContactNumberSet), 7);
        w.Finish(false);
    }
    EXPECT_EQ(numbers, "x");  // an empty 77 set is not written
    {
        TRecordSetWriter w(numbers, *RecordSetLayout(cfrContactNumberSet), 7);
        ASSERT_TRUE(w.AddRow({std::string("N1"), std::string("C1"), int64_t(3), std::string("0791"), std::string("")}));
        // The refused row must leave nothing behind: the count below stays 1, and the length word
        // is 0x15 = 21, which is 8 for the two words and 13 for the first row.
        EXPECT_FALSE(w.AddRow({std::string("too few")}));
        w.Finish(false);
    }
    // 77: first word the length minus 8, second the rows.
    EXPECT_EQ(Hex(numbers.substr(1)), "4d00020007000000" "15000000" "01000000" "024e31" "024331" "03" "0430373931" "00");
}

TEST(ConfigFetchRecords, DecoderRefusesLengthsThatDisagreeWithTheBytes)
{
    std::string set;
    TRecordSetWriter w(set, *RecordSetLayout(cfrContactInfoSet), 1);
    // 300 characters are more than a one-byte length can say, so the length of this column has to
    // be wider.
    ASSERT_TRUE(w.AddRow({std::string("I1"), std::string("C1"), std::string(300, 'm'), std::string("i")}));
    w.Finish(false);
    std::string reply;
    AppendConfigStart(reply, 1);
    reply += set;
    AppendConfigEnd(reply, 1);
    std::vector<TConfigReplyRecord> records;
    ASSERT_TRUE(DecodeConfigReply(reply, records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(std::get<std::string>(std::get<TRecordSet>(records[1].Body).Rows[0][2]).size(), 300u);

    // Each non-empty proper prefix has to fail, whether the cut falls in the header, in the two
    // words or in the row.
    for (size_t cut = 1; cut < set.size(); ++cut) {
        std::vector<TConfigReplyRecord> part;
        EXPECT_FALSE(DecodeConfigReply(std::string_view(set).substr(0, cut), part)) << cut;
    }
    std::string lying = set;
    // Offset 12 is the second word after the 8-byte header, the row count in this layout. The
    // length word at 8 stays true, so the count alone disagrees with the bytes.
    PutUInt32(lying, 12, 2);  // two rows announced, one present
    TRecordSet out;
    size_t consumed = 0;
    EXPECT_FALSE(DecodeRecordSet(lying, out, consumed));
    std::string unknown;
    AppendRecordHeader(unknown, {999, rscData, 1});
    std::vector<TConfigReplyRecord> none;
    EXPECT_FALSE(DecodeConfigReply(unknown, none));
}


// The fetch request: three length-prefixed texts after the 16-byte head;
// texts whose lengths run past the record are not read.
TEST(ConfigFetchRequest, WritesAndReadsTheThreeTextsByTheirLengths)
{
    TConfigFetchRequest request;
    request.Header.InvokeId = 0x70000005;
    request.ConfigurationType = 65;
    request.MaxRecords = 1;
    request.Keys[0] = "COM000001";
    request.Keys[1] = "USR";
    std::string out;
    AppendConfigFetchRequest(out, request);
    ASSERT_EQ(out.size(), 16u + 10 + 4 + 1);
    EXPECT_EQ(GetUInt16(out, 0), 60);
    EXPECT_EQ(GetUInt32(out, 8), 65u);
    EXPECT_EQ(GetUInt32(out, 12), 1u);
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \x09 escape.
    EXPECT_EQ(out.substr(16, 10), std::string("\x09" "COM000001"));
    EXPECT_EQ(out.back(), '\0');  // an empty text is its length byte alone
    TConfigFetchRequest back;
    ASSERT_TRUE(DecodeConfigFetchRequest(out, back));
    EXPECT_EQ(back.Header.InvokeId, 0x70000005u);
    EXPECT_EQ(back.Keys[0], "COM000001");
    EXPECT_EQ(back.Keys[1], "USR");
    EXPECT_EQ(back.Keys[2], "");

    request.Keys[0] = std::string(300, 'k');  // cut to what one length byte says
    out.clear();
    AppendConfigFetchRequest(out, request);
    ASSERT_TRUE(DecodeConfigFetchRequest(out, back));
    EXPECT_EQ(back.Keys[0], std::string(255, 'k'));

    // 15 stops inside the head, 17 keeps the length byte 255 without its text, and the last cut
    // drops the length byte of the empty third text.
    for (size_t cut : {size_t{15}, size_t{17}, out.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(DecodeConfigFetchRequest(std::string_view(out).substr(0, cut), back));
    }
}

}  // namespace
}  // namespace common
