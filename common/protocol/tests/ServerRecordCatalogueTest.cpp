// The server-to-client catalogue's length rules, the row-by-row set reader,
// the fixed-record reader and the text reply with a result.
#include "common/protocol/ServerRecordCatalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/DeviceCallSnapshotRecord.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TRecordSetReader.h"

using namespace common;

namespace {

// Builds a zero-filled record with the 8-byte head: type at 0, sub-code at 2 and a fixed 77 at 4.
// The size counts the head and must be at least 8, or the writes run past the string. A shorter
// record is made by cutting the result, as the "head missing" case does.
std::string Header(uint16_t type, uint16_t subCode = rscData, size_t size = 8)
{
    std::string record(size, '\0');
    PutUInt16(record, 0, type);
    PutUInt16(record, 2, subCode);
    PutUInt32(record, 4, 77);
    return record;
}

// Works on its own copy of the record, so calls can be nested inside a table row. The cast keeps
// the bit pattern of a negative value: -8 is stored as 0xFFFFFFF8 and reaches the measuring code
// as a negative length.
std::string WithInt(std::string record, size_t offset, int32_t value)
{
    PutUInt32(record, offset, static_cast<uint32_t>(value));
    return record;
}

// One row of the measuring test. Rest is what remains of a message from the record's first byte
// on, so it may hold more than the record itself. Step is compared for Ok rows alone; the 0 in the
// other rows is a filler.
struct TMeasureCase {
    const char* Name;
    std::string Rest;
    TRecordDecode Result;
    size_t Step;
};

}  // namespace

TEST(ServerRecordCatalogue, EachLengthRuleIsCheckedBeforeItIsUsed)
{
    // Type 20 has no length word: its end is found by reading the component image that follows the
    // 8-byte head, so a real image has to be written here.
    std::string info = Header(20);
    TICDServerInformation component;
    component.ServerVersion = "1.2";
    std::vector<uint8_t> image;
    WriteComponentImage(component, image);
    info.append(image.begin(), image.end());
    const size_t infoSize = info.size();
    // These four bytes must stay outside the step, since a readable image ends the record at
    // infoSize. An unreadable image takes all that is left instead: 8 + 6 = 14 for the "TPF0xx"
    // row.
    info += "tail";

    // The step is the length word plus what the rule adds. The contact set adds 8: 22 gives 30,
    // the whole rest, while 23 gives 31 and is refused. The newer variable record adds 16 (10
    // gives 26), the client version 12 (8 gives 20), form B nothing. 0x7FFFFFFF plus 8 does not
    // fit a signed 32-bit integer, so a wrapped sum must not pass as a small step. The text reply
    // is lenient: length 5 would need 21 of 20 bytes, so it steps over its 16-byte head alone and
    // still reports Ok.
    const TMeasureCase cases[] = {
        {"fixed", Header(1, rscReply, 12) + "more", TRecordDecode::Ok, 12},
        {"fixed larger than the rest", Header(3, rscData, 100), TRecordDecode::Short, 0},
        {"call information", WithInt(Header(17, rscData, 60), 28, 52), TRecordDecode::Ok, 60},
        {"call information below its head", WithInt(Header(17, rscData, 60), 28, 20), TRecordDecode::BadLength, 0},
        {"contact set", WithInt(Header(76, rscData, 30), 8, 22), TRecordDecode::Ok, 30},
        {"contact set past the message", WithInt(Header(76, rscData, 30), 8, 23), TRecordDecode::BadLength, 0},
        {"contact set negative", WithInt(Header(76, rscData, 30), 8, -8), TRecordDecode::BadLength, 0},
        {"contact set overflowing", WithInt(Header(76, rscData, 30), 8, 0x7FFFFFFF), TRecordDecode::BadLength, 0},
        {"device call snapshot takes its whole length", WithInt(Header(92, rscData, 40), 8, 24), TRecordDecode::Ok,
         24},
        {"device call snapshot of length 0", WithInt(Header(92, rscData, 40), 8, 0), TRecordDecode::BadLength, 0},
        {"newer variable record", WithInt(Header(323, rscData, 40), 12, 10), TRecordDecode::Ok, 26},
        {"client version", WithInt(Header(241, rscReply, 20), 8, 8), TRecordDecode::Ok, 20},
        {"form B", WithInt(Header(213, rscData, 40), 8, 40), TRecordDecode::Ok, 40},
        {"form C", WithInt(Header(606, rscData, 40), 8, 4), TRecordDecode::Ok, 20},
        {"form A", WithInt(Header(170, rscData, 40), 12, 17), TRecordDecode::Ok, 17},
        {"text reply that fits", WithInt(Header(122, rscReply, 20), 12, 4), TRecordDecode::Ok, 20},
        {"text reply that does not fit", WithInt(Header(122, rscReply, 20), 12, 5), TRecordDecode::Ok, 16},
        {"record change takes the rest", Header(233, rscData, 30), TRecordDecode::Ok, 30},
        {"server information", info, TRecordDecode::Ok, infoSize},
        {"server information unreadable", Header(20) + "TPF0xx", TRecordDecode::Ok, 14},
        {"server information as a request", Header(20, rscRequest) + "abc", TRecordDecode::Ok, 11},
        {"head missing", Header(1).substr(0, 5), TRecordDecode::Short, 0},
        {"queue status", Header(82, rscData, 40), TRecordDecode::Ok, 28},
        {"call details cut short", Header(84, rscData, 347), TRecordDecode::Short, 0},
        {"module", Header(136, rscData, 20), TRecordDecode::Ok, 20},
        {"queue agent handling", Header(605, rscData, 130), TRecordDecode::Ok, 128},
        {"block marker", Header(128, rscData, 8), TRecordDecode::Ok, 8},
        {"second call information", WithInt(Header(96, rscData, 60), 28, 40), TRecordDecode::Ok, 48},
        {"CT link event", WithInt(Header(224, 2, 40), 8, 20), TRecordDecode::Ok, 32},
        {"CT link event past the message", WithInt(Header(224, 2, 40), 8, 29), TRecordDecode::BadLength, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The two added zero bytes keep the type readable even from a rest of less than two bytes.
        // The "head missing" row has 5 bytes, so its type is found and the refusal has to come
        // from the measuring itself.
        const auto* entry = FindServerRecord(GetUInt16(c.Rest + std::string(2, '\0'), 0));
        ASSERT_NE(entry, nullptr);
        size_t step = 0;
        EXPECT_EQ(MeasureServerRecord(c.Rest, *entry, step), c.Result);
        // A refused record has no usable step, so nothing is asked of the value left behind.
        if (c.Result == TRecordDecode::Ok) {
            EXPECT_EQ(step, c.Step);
        }
    }
    // A type without an entry gives a null pointer, which callers have to test before they
    // measure.
    EXPECT_EQ(FindServerRecord(5), nullptr);
    EXPECT_EQ(FindServerRecord(999), nullptr);
    const auto all = ServerRecordCatalogue();
    // Strictly less, not less or equal: the table must be sorted by type and hold no type twice. A
    // new entry has to go in at its sorted place.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Type, all[i].Type);
}

// Writes two good sets, then damages one number in each, so the reader meets a false row count
// first and a false text length second.
TEST(TRecordSetReader, RowsStandUntilOneRunsPastTheSet)
{
    std::string set;
    TRecordSetWriter writer(set, *RecordSetLayout(cfrContactNumberSet), 9);
    ASSERT_TRUE(writer.AddRow({std::string("N1"), std::string("C1"), int64_t{3}, std::string("100"), std::string("D")}));
    ASSERT_TRUE(writer.AddRow({std::string("N2"), std::string("C1"), int64_t{4}, std::string("200"), std::string("")}));
    writer.Finish(true);
    // Claim a third row that is not there.
    PutUInt32(set, 12, 3);

    TRecordSetReader reader;
    ASSERT_TRUE(reader.Open(set));
    // Rows() repeats the count claimed in the head, not the number of rows present. A loop has to
    // go by the result of Next, or it would ask for the missing third row.
    EXPECT_EQ(reader.Rows(), 3u);
    TSetRow row;
    ASSERT_TRUE(reader.Next(row));
    EXPECT_EQ(std::get<std::string>(row[0]), "N1");
    ASSERT_TRUE(reader.Next(row));
    EXPECT_EQ(std::get<std::string>(row[3]), "200");
    // Both written rows were delivered before this call. The third fails because the set has no
    // bytes left for it, and Overrun() records that the claim and the content disagree.
    EXPECT_FALSE(reader.Next(row));
    EXPECT_TRUE(reader.Overrun());

    // A long text whose length lies: the row ends the set, nothing allocated.
    std::string info;
    TRecordSetWriter infoWriter(info, *RecordSetLayout(cfrContactInfoSet), 9);
    ASSERT_TRUE(infoWriter.AddRow({std::string("I"), std::string("C"), std::string("away"), std::string("x")}));
    infoWriter.Finish(true);
    // Row data starts at 16. The texts "I" and "C" before this column take 2 bytes each, so its
    // length word is at 20. The claimed length is positive and close to the 32-bit limit, so it
    // must be compared with the bytes left before it is used.
    PutUInt32(info, 16 + 4, 0x7FFFFFF0);  // the length of "Absent_Message"
    ASSERT_TRUE(reader.Open(info));
    EXPECT_FALSE(reader.Next(row));
    EXPECT_TRUE(reader.Overrun());
}

// Compares the two readers of a fixed record on the same damaged bytes: DecodeFixedRecord refuses
// a text with no zero in its field, while ReadFixedRecordIn accepts it and cuts it.
TEST(ServerFixedRecords, ATextWithoutItsTerminatorGivesItsFirstBytes)
{
    TFixedRecord record;
    record.Header = {cfrDirGroup, rscData, 5};
    record.Fields = {"G1", "Group", "Desc", "T", "L"};
    std::string bytes;
    ASSERT_TRUE(AppendFixedRecord(bytes, record));
    // The name field covers bytes 18 to 48, 31 in all: room for 30 characters and the zero.
    // Filling all 31 leaves no terminator, and the tolerant reader returns the first 30. The
    // neighbours "G1" and "Desc" must come back unharmed, which shows that the read stops at the
    // field's edge.
    for (size_t i = 18; i < 49; ++i) bytes[i] = 'x';  // the name field, no zero
    TFixedRecord read;
    EXPECT_FALSE(DecodeFixedRecord(bytes, read));
    ASSERT_TRUE(ReadFixedRecordIn(bytes, *FixedRecordLayout(cfrDirGroup), read));
    EXPECT_EQ(read.Fields[0], "G1");
    EXPECT_EQ(read.Fields[1], std::string(30, 'x'));
    EXPECT_EQ(read.Fields[2], "Desc");
    // Tolerance covers the content of a text, not the size of the record: a record cut to 115
    // bytes is refused.
    EXPECT_FALSE(ReadFixedRecordIn(bytes.substr(0, 115), *FixedRecordLayout(cfrDirGroup), read));
}

TEST(ClientRecords, TextReplyCarriesResultAndErrorCode)
{
    std::string out;
    AppendTextReply(out, 0x01020304, 2, 59, "busy");
    // Numbers are little-endian: 0x7A is type 122, 04 03 02 01 is 0x01020304, 0x3B is 59, and the
    // word at 12 is the text length 4. "busy" is a separate literal because its b is a hex digit
    // and would be drawn into the \x00 before it. The explicit 20 is needed as the bytes contain
    // zeros.
    const std::string golden("\x7A\x00\x01\x00\x04\x03\x02\x01\x02\x00\x3B\x00\x04\x00\x00\x00" "busy", 20);
    EXPECT_EQ(out, golden);
    TAnswerRecord answer;
    size_t consumed = 0;
    ASSERT_TRUE(DecodeAnswerRecord(out, answer, consumed));
    EXPECT_EQ(answer.Code, 2);
    EXPECT_EQ(answer.ErrorCode, 59);
    EXPECT_EQ(answer.Text, "busy");
    // The 16-byte head plus the 4 characters of the text; the text has no terminator to count.
    EXPECT_EQ(consumed, 20u);
}

TEST(ServerFixedRecords, GoldenHuntDeviceAndRoundTripOfEveryLayout)
{
    TFixedRecord hunt;
    hunt.Header = {sfrHuntDevice, rscData, 0x11223344};
    // Fields are given as strings whatever their kind in the layout. The "3" is stored as a 32-bit
    // integer at 60, while the texts around it are stored as characters.
    hunt.Fields = {"DEV1", "Reception", "3", "RG1", "AG1", "sync", "part"};
    std::string out;
    ASSERT_TRUE(AppendServerFixedRecord(out, hunt));
    ASSERT_EQ(out.size(), 160u);
    EXPECT_EQ(out.substr(0, 8), std::string("\x4A\x00\x02\x00\x44\x33\x22\x11", 8));
    // The comparison includes the zero after the text, so a missing terminator would show. The
    // length 5 has to be passed, because a string built from the literal alone would end before
    // that zero.
    EXPECT_EQ(out.substr(8, 5), std::string("DEV1\0", 5));
    EXPECT_EQ(out.substr(18, 10), std::string("Reception\0", 10));
    EXPECT_EQ(out.substr(60, 4), std::string("\x03\x00\x00\x00", 4));
    EXPECT_EQ(out.substr(64, 4), std::string("RG1\0", 4));
    EXPECT_EQ(out.substr(74, 4), std::string("AG1\0", 4));
    EXPECT_EQ(out.substr(84, 5), std::string("sync\0", 5));
    EXPECT_EQ(out.substr(121, 5), std::string("part\0", 5));

    for (uint16_t type : {74, 90, 93, 101, 150, 151, 152, 153, 175}) {
        SCOPED_TRACE(type);
        const TFixedRecordLayout* layout = ServerFixedRecordLayout(type);
        ASSERT_NE(layout, nullptr);
        // The size is held in two places, the catalogue and the layout. If they differed, a
        // receiver would step to the wrong byte and misread the records that follow.
        EXPECT_EQ(FindServerRecord(type)->Size, layout->Size);
        TFixedRecord record;
        record.Header = {type, rscData, 7};
        // Each text is 5 characters longer than its field, so the writer has to cut it. A field of
        // width 10 is given 15 characters and must return 9, the last byte being kept for the
        // zero. The -5 checks that number fields keep their sign.
        for (const auto& f : layout->Fields)
            record.Fields.push_back(f.Kind == TFixedFieldKind::Text ? std::string(f.Width + 5, 'z') : "-5");
        std::string bytes;
        ASSERT_TRUE(AppendServerFixedRecord(bytes, record));
        TFixedRecord back;
        ASSERT_TRUE(ReadServerFixedRecord(bytes, back));
        ASSERT_EQ(back.Fields.size(), layout->Fields.size());
        for (size_t i = 0; i < back.Fields.size(); ++i) {
            const auto& f = layout->Fields[i];
            EXPECT_EQ(back.Fields[i], f.Kind == TFixedFieldKind::Text ? std::string(f.Width - 1u, 'z') : "-5");
        }
        // One byte less than the layout's size is enough for a refusal.
        EXPECT_FALSE(ReadServerFixedRecord(std::string_view(bytes).substr(0, layout->Size - 1), back));
    }
    // A cut lands on a character boundary.
    TFixedRecord region;
    region.Header = {sfrDirectoryRegion, rscData, 1};
    // The 39 letters and one two-byte UTF-8 character make 41 bytes. The expected text drops both
    // bytes of that character; keeping the first alone would leave invalid UTF-8.
    region.Fields = {"REG", std::string(39, 'a') + "\xC3\xA9"};
    std::string bytes;
    ASSERT_TRUE(AppendServerFixedRecord(bytes, region));
    TFixedRecord back;
    ASSERT_TRUE(ReadServerFixedRecord(bytes, back));
    EXPECT_EQ(back.Fields[1], std::string(39, 'a'));
}

TEST(ServerItemRecords, GoldenServiceStatusRoundTripsAndTextsPastTheRecord)
{
    TItemRecord status;
    status.Header = {sirServiceStatus, rscData, 2};
    status.Value = 0;
    status.Fields = {std::string("CTI"), int64_t{1}, int64_t{500}, std::string("up")};
    std::string out;
    ASSERT_TRUE(AppendItemRecord(out, status));
    // 43 01 is type 323, and the word at 12 counts the bytes after the 16-byte head: 4 for "CTI"
    // with its length byte, 1 for the byte field, 4 for 500 (F4 01 00 00) and 3 for "up", which
    // makes 12. The literals are split so that the C of "CTI" is not read as part of the escape
    // before it.
    const std::string golden("\x43\x01\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x0C\x00\x00\x00"
                             "\x03" "CTI" "\x01" "\xF4\x01\x00\x00" "\x02" "up",
                             28);
    EXPECT_EQ(out, golden);
    TItemRecord back;
    ASSERT_TRUE(ReadItemRecord(out, back));
    EXPECT_EQ(back.Fields, status.Fields);
    size_t step = 0;
    ASSERT_EQ(MeasureServerRecord(out, *FindServerRecord(323), step), TRecordDecode::Ok);
    // Ties the writer to the catalogue: length word 12 plus 16 must be the 28 bytes written.
    EXPECT_EQ(step, out.size());

    for (uint16_t type : {154, 310, 311, 316, 320}) {
        SCOPED_TRACE(type);
        const TItemRecordLayout* layout = ItemRecordLayout(type);
        ASSERT_NE(layout, nullptr);
        TItemRecord record;
        record.Header = {type, rscData, 3};
        // The values follow the layout, so a field added there is covered without a change here. A
        // text field carries its own name, which makes swapped texts visible. Wider numbers are -7
        // to test the sign, a byte is 7.
        for (const auto& f : layout->Fields) {
            const bool text = f.Kind == TItemFieldKind::ShortText || f.Kind == TItemFieldKind::WordText ||
                              f.Kind == TItemFieldKind::LongText;
            if (text) {
                record.Fields.emplace_back(std::string(f.Name));
            } else {
                record.Fields.emplace_back(int64_t{f.Kind == TItemFieldKind::Byte ? 7 : -7});
            }
        }
        std::string bytes;
        ASSERT_TRUE(AppendItemRecord(bytes, record));
        ASSERT_TRUE(ReadItemRecord(bytes, back));
        EXPECT_EQ(back.Fields, record.Fields);
        // Every cut inside the fields fails the record.
        for (size_t cut = ItemRecordHeadSize; cut < bytes.size(); ++cut)
            EXPECT_FALSE(ReadItemRecord(std::string_view(bytes).substr(0, cut), back)) << cut;
    }
    // A long text of a negative length is empty; one claiming more than the
    // record fails it.
    TItemRecord property;
    property.Header = {sirEnvironmentProperty, rscData, 1};
    property.Fields = {std::string("U"), std::string(""), std::string("D"), int64_t{1}, std::string(""),
                       std::string("")};
    std::string bytes;
    ASSERT_TRUE(AppendItemRecord(bytes, property));
    // "U" takes 5 bytes from offset 16, 4 for its length and 1 for the character, so the next
    // length word is at 21. 0xFFFFFFFF reads as -1. The text was empty before the change too, so
    // the fields behind it still line up and the record is accepted.
    PutUInt32(bytes, 16 + 4 + 1, 0xFFFFFFFF);
    ASSERT_TRUE(ReadItemRecord(bytes, back));
    EXPECT_EQ(std::get<std::string>(back.Fields[1]), "");
    PutUInt32(bytes, 16 + 4 + 1, 0x7FFFFFFF);
    EXPECT_FALSE(ReadItemRecord(bytes, back));
}

TEST(DeviceCallSnapshotRecord, GoldenBytesRoundTripAndAnItemPastTheRecord)
{
    TDeviceCallSnapshot s;
    s.Header = {DeviceCallSnapshotType, rscData, 1};
    s.DeviceReference = "D";
    s.DeviceKind = 3;
    s.OwnerReference = "";
    s.Calls = {{7, 1, 0, 0, 0, "", ""}};
    s.Messages = {{"M", 2, 1, 2, 3, "a", ""}};
    std::string out;
    AppendDeviceCallSnapshot(out, s);
    // The word at 8 is the length of the whole record, 0x2C = 44, followed by the counts of calls
    // and messages. Device fields fill bytes 20 to 23, the call 24 to 28 and the message 29 to 43.
    // The call's remaining members, zero or empty here, take no bytes, yet the call compares equal
    // after reading.
    const std::string golden("\x5C\x00\x02\x00\x01\x00\x00\x00" "\x2C\x00\x00\x00" "\x01\x00\x00\x00"
                             "\x01\x00\x00\x00"
                             "\x01" "D" "\x03" "\x00"
                             "\x07\x00\x00\x00" "\x01"
                             "\x01" "M" "\x02" "\x01\x00\x00\x00" "\x02\x00\x00\x00" "\x03" "\x01" "a" "\x00",
                             44);
    EXPECT_EQ(out, golden);
    size_t step = 0;
    ASSERT_EQ(MeasureServerRecord(out, *FindServerRecord(92), step), TRecordDecode::Ok);
    EXPECT_EQ(step, out.size());
    TDeviceCallSnapshot back;
    ASSERT_TRUE(ReadDeviceCallSnapshot(out, back));
    EXPECT_FALSE(back.Truncated);
    EXPECT_EQ(back.Calls, s.Calls);
    EXPECT_EQ(back.Messages, s.Messages);
    // Every cut after the device fields keeps the items before it.
    for (size_t cut = 24; cut < out.size(); ++cut) {
        ASSERT_TRUE(ReadDeviceCallSnapshot(std::string_view(out).substr(0, cut), back)) << cut;
        EXPECT_TRUE(back.Truncated);
        // The call ends with byte 28, so it survives from a cut of 29 on. The message needs all 44
        // bytes and is missing at every cut. The length word still says 44, so the reader has to
        // go by the bytes it is given.
        EXPECT_EQ(back.Calls.size(), cut >= 29 ? 1u : 0u) << cut;
        EXPECT_TRUE(back.Messages.empty());
    }
    // Byte 23 is the length of the empty owner reference. Without it the device fields are
    // incomplete, and the read fails instead of returning a truncated snapshot.
    EXPECT_FALSE(ReadDeviceCallSnapshot(std::string_view(out).substr(0, 23), back));
}

// A record type has one layout: two tables for one record let the writer
// and a reader drift apart field by field.
TEST(ServerRecordCatalogue, NoRecordHasTwoLayouts)
{
    for (uint16_t type = 1; type < 1000; ++type) {
        // Each comparison counts as 0 or 1, so the sum is the number of tables that know the type.
        // Types without a layout give 0 and pass.
        const int layouts = (DataRecordLayout(type) != nullptr) + (FixedRecordLayout(type) != nullptr) +
                            (ServerFixedRecordLayout(type) != nullptr);
        EXPECT_LE(layouts, 1) << type;
    }
}

// A receiver finds every record a fixed layout writes, stepped by the
// layout's size, and every single-item record by its length word.
TEST(ServerRecordCatalogue, KnowsEveryRecordTheServerWritesByLayout)
{
    for (uint16_t type = 1; type < 1000; ++type) {
        size_t size = 0;
        // A data layout is taken first. A fixed layout counts from type 60 on; below that the size
        // stays 0 and the type is skipped.
        if (const TDataRecordLayout* l = DataRecordLayout(type))
            size = l->Size;
        else if (const TFixedRecordLayout* f = FixedRecordLayout(type); f && f->RecordType >= 60)
            size = f->Size;
        if (size == 0 || (type >= 54 && type <= 58)) continue;  // 54 to 58: requests, not replies
        SCOPED_TRACE(type);
        const TServerRecordInfo* info = FindServerRecord(type);
        // Stops the test here when a type has a layout but no catalogue entry, so adding a layout
        // also means adding its entry.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Rule, TServerLengthRule::Fixed);
        EXPECT_EQ(info->Size, size);
    }
    for (uint16_t type : {154, 193, 196, 212, 310, 311, 316, 320, 323}) {
        SCOPED_TRACE(type);
        ASSERT_NE(ItemRecordLayout(type), nullptr);
        const TServerRecordInfo* info = FindServerRecord(type);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Rule, TServerLengthRule::Length);
        // The length word at 12 counts what follows the 16-byte head, the same sum as in the
        // service status record above: 12 + 16 = 28.
        EXPECT_EQ(info->LengthOffset, 12);
        EXPECT_EQ(info->Plus, 16);
    }
}
