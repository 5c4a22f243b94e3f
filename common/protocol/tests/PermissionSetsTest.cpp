// The community and permission record sets 213 to 219 (length with the
// 16-byte head, then the row count; one-byte flags travel with length 1)
// and the server information record 20.
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace common;

namespace {

// A text as it travels in a row: one length byte, then the characters, so "Sales" becomes 05 and
// five letters. It holds for up to 255 bytes.
std::string Short(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// The expected 16-byte head of a set: type, sub code 2, invoke id, length and row count. The
// caller must pass a length that already includes these 16 bytes.
std::string Head(uint16_t type, uint32_t invoke, uint32_t length, uint32_t rows)
{
    std::string h(16, '\0');
    PutUInt16(h, 0, type);
    PutUInt16(h, 2, 2);
    PutUInt32(h, 4, invoke);
    PutUInt32(h, 8, length);
    PutUInt32(h, 12, rows);
    return h;
}

}  // namespace

// Takes each layout through writer and reader with two equal rows, then with none.
TEST(PermissionSets, EachSetHasItsRowLayout)
{
    struct TCase {
        uint16_t Type;
        std::vector<std::string> Row;
    };
    const TCase cases[] = {
        {213, {"CDU000001", "Sales", "Y", "RES000001"}},
        {214, {"CDU000001", "QUE", "Y", "N"}},
        {215, {"CIT000001", "CDU000001", "QUE", "N", "Y", "QUE000001"}},
        {216, {"AGT.Quarn.Option.Sup", "AGT", "Supervise", "N", "Y", "Y"}},
        {217, {"PGU000001", "Operators", "CDU000001", "N"}},
        {218, {"PGI000001", "PGU000001", "AGT.Quarn.Option.Sup", "Y", "N", "Y", "N"}},
        {219, {"PGI000001", "QUE000001"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        const TRecordSetLayout* layout = RecordSetLayout(c.Type);
        ASSERT_NE(layout, nullptr);
        // Must hold before rows are added, since each value belongs to the field at its position.
        ASSERT_EQ(layout->Fields.size(), c.Row.size());
        std::string out;
        TRecordSetWriter writer(out, *layout, 42);
        std::string rowBytes;
        for (int n = 0; n < 2; ++n) {
            ASSERT_TRUE(writer.AddRow(TSetRow(c.Row.begin(), c.Row.end())));
            for (const std::string& v : c.Row) rowBytes += Short(v);
        }
        // The head is compared only after Finish, when the number and size of the rows are
        // settled.
        writer.Finish(true);
        // For type 219 a row has 10 + 10 bytes, so two rows give a length of 16 + 40 = 56.
        const std::string expected = Head(c.Type, 42, static_cast<uint32_t>(16 + rowBytes.size()), 2) + rowBytes;
        EXPECT_EQ(out, expected);

        TRecordSet set;
        size_t consumed = 0;
        // The set ends where its length says, and consumed tells the caller where the next record
        // starts.
        ASSERT_TRUE(DecodeRecordSet(out + "tail", set, consumed));
        EXPECT_EQ(consumed, out.size());
        ASSERT_EQ(set.Rows.size(), 2u);
        EXPECT_EQ(std::get<std::string>(set.Rows[1].back()), c.Row.back());

        // Empty: the head alone, length 16, count 0.
        std::string empty;
        TRecordSetWriter none(empty, *layout, 43);
        none.Finish(true);
        EXPECT_EQ(empty, Head(c.Type, 43, 16, 0));
        ASSERT_TRUE(DecodeRecordSet(empty, set, consumed));
        EXPECT_TRUE(set.Rows.empty());
        // A length that counts one byte more than given is refused.
        std::string lying = out;
        // Claims one byte more than the string holds, as happens when a set has not fully arrived.
        PutUInt32(lying, 8, static_cast<uint32_t>(out.size() + 1));
        EXPECT_FALSE(DecodeRecordSet(lying, set, consumed));
    }
}

TEST(PermissionSets, TextOver255BytesIsCutOnACharacterBoundary)
{
    std::string name(253, 'a');
    name += "\xc3\xa9\xc3\xa9";  // a two-byte character would straddle byte 255
    std::string out;
    TRecordSetWriter writer(out, *RecordSetLayout(cfrCommunitySet), 1);
    ASSERT_TRUE(writer.AddRow({std::string("CDU000001"), name, std::string("Y"), std::string()}));
    writer.Finish(true);
    TRecordSet set;
    size_t consumed = 0;
    ASSERT_TRUE(DecodeRecordSet(out, set, consumed));
    // What remains is 253 letters and the first two-byte character, 255 bytes together; the second
    // is dropped whole, never split.
    EXPECT_EQ(std::get<std::string>(set.Rows[0][1]), std::string(253, 'a') + "\xc3\xa9");
}

TEST(ServerInformationRecord, HeaderAndImageReadBack)
{
    TICDServerInformation info;
    info.ServerVersion = "5.2";
    info.CTUserName = "ctuser";
    info.CTUserPassword = "scrambled";
    std::string out;
    AppendServerInformationRecord(out, {srtServerInformation, rscData, 31}, info);
    // The head is 8 bytes here, without the row count of the sets: type 20, sub code 2, invoke id
    // 31, each low byte first.
    EXPECT_EQ(out.substr(0, 8), std::string("\x14\0\x02\0\x1f\0\0\0", 8));
    TICDServerInformation read;
    TRecordHeader header;
    size_t consumed = 0;
    ASSERT_TRUE(DecodeServerInformationRecord(out + "x", header, read, consumed));
    EXPECT_EQ(consumed, out.size());
    EXPECT_EQ(header.InvokeId, 31u);
    EXPECT_EQ(read.ServerVersion, "5.2");
    EXPECT_EQ(read.CTUserPassword, "scrambled");
    TICDServerInformation broken;
    // Two bytes short must be refused; a fresh object is used so that the values read above cannot
    // hide anything.
    EXPECT_FALSE(DecodeServerInformationRecord(out.substr(0, out.size() - 2), header, broken, consumed));
}
