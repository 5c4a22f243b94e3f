// The catalogue of client records: sizes, names and the length rules.
#include "common/protocol/ClientRecordCatalogue.h"

#include "common/protocol/ClientRecords.h"
#include "common/protocol/TICDUsrTxtMsg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace common;

// Checks the table as a whole first, then samples of each length rule, then types that must be
// absent.
TEST(ClientRecordCatalogue, HoldsEveryTypeOnceWithItsSizeAndName)
{
    const auto all = ClientRecordCatalogue();
    EXPECT_EQ(all.size(), 166u);
    // A strict rise from entry to entry proves both that the table is sorted by type and that no
    // type occurs twice.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Type, all[i].Type);
    // Size has a meaning for Fixed rows alone; the others carry 0 as a filler. Names are not
    // unique: 622 and 618 share one, so the type is the key.
    struct Case {
        uint16_t Type;
        TRecordLengthRule Rule;
        uint16_t Size;
        const char* Name;
    } cases[] = {
        {3, TRecordLengthRule::Fixed, 136, "ClientLogonEvent"},
        {19, TRecordLengthRule::Fixed, 44, "ServerPing"},
        {58, TRecordLengthRule::Fixed, 8032, "AmendContactInfo"},
        {256, TRecordLengthRule::Fixed, 8, "KeepAlive"},
        {523, TRecordLengthRule::Fixed, 12, "WebCallOutcome"},
        {606, TRecordLengthRule::Fixed, 20, "ClientQueueEmergencyStatusEvent"},
        {622, TRecordLengthRule::Rest, 0, "ICDDeleteExtSourceRuleDetails"},
        {618, TRecordLengthRule::Fixed, 84, "ICDDeleteExtSourceRuleDetails"},
        {26, TRecordLengthRule::UserMessage, 0, "UserMessageEvent"},
        {513, TRecordLengthRule::CallMake, 0, "CallMakeRequest"},
        {629, TRecordLengthRule::Rest, 0, "SynchContactRecord"},
    };
    for (const Case& c : cases) {
        const TClientRecordInfo* info = FindClientRecord(c.Type);
        ASSERT_NE(info, nullptr) << c.Type;
        EXPECT_EQ(info->Rule, c.Rule) << c.Type;
        // For the other rules the length comes from the message, so the table's Size is not
        // compared.
        if (c.Rule == TRecordLengthRule::Fixed) {
            EXPECT_EQ(info->Size, c.Size) << c.Type;
        }
        EXPECT_STREQ(info->Name, c.Name);
    }
    // Gaps between known types, a neighbour of the keep-alive (257), and 65535, the top of the
    // 16-bit range. Type 700 serves again below as the unknown type.
    for (uint16_t unknown : {1, 2, 7, 33, 122, 184, 257, 600 + 3, 700, 65535}) EXPECT_EQ(FindClientRecord(unknown), nullptr) << unknown;
}

namespace {

// Builds a header with invoke id 1 and pads it with zeros to the given size. The size must be at
// least the 8 header bytes, or resize would cut the header itself.
std::string Record(uint16_t type, uint16_t subCode, size_t size)
{
    std::string out;
    AppendRecordHeader(out, {type, subCode, 1});
    out.resize(size, '\0');
    return out;
}

// The cast keeps the bit pattern, so -9 goes out as 0xFFFFFFF7 and a reader that takes the field
// as signed gets -9 again.
void PutInt32(std::string& record, size_t offset, int32_t value) { PutUInt32(record, offset, static_cast<uint32_t>(value)); }

struct MeasureCase {
    const char* Name;
    std::string Bytes;
    // Short means that the bytes end before the record's fixed part is complete; BadLength means
    // that a length inside the record does not fit.
    TRecordDecode Expected;
    // How far a walk moves to reach the next record. Compared for Ok results alone.
    size_t Step;
};

// Each length rule gets a fitting message and, where the rule can fail, one that is cut short or
// carries a wrong length.
std::vector<MeasureCase> MeasureCases()
{
    std::vector<MeasureCase> cases;
    // Type 12 is 20 bytes, so the other 10 of the 30 are left for the next record.
    cases.push_back({"fixed", Record(12, 0, 30), TRecordDecode::Ok, 20});
    cases.push_back({"fixed cut short", Record(12, 0, 19), TRecordDecode::Short, 0});
    cases.push_back({"rest", Record(60, 0, 30), TRecordDecode::Ok, 30});
    // Type 94 has a 72-byte head that ends in the data length at offset 68. A length of 5 gives 72
    // + 5 = 77, which fits in the 80 bytes.
    std::string packet = Record(94, 0, 80);
    PutInt32(packet, 68, 5);
    cases.push_back({"data packet", packet, TRecordDecode::Ok, 77});
    // 72 + 9 = 81 is one byte more than the message holds.
    PutInt32(packet, 68, 9);
    cases.push_back({"data packet past the message", packet, TRecordDecode::BadLength, 0});
    // A negative length counts as no data, which leaves the 72-byte head alone.
    PutInt32(packet, 68, -9);
    cases.push_back({"data packet negative", packet, TRecordDecode::Ok, 72});
    std::string codes = Record(240, 0, 30);
    // The length at offset 20 closes a 24-byte head, and 24 + 6 = 30 ends exactly at the end of
    // the message.
    PutInt32(codes, 20, 6);
    cases.push_back({"completion codes", codes, TRecordDecode::Ok, 30});
    std::string version = Record(241, 1, 20);
    PutUInt16(version, 8, 9);
    cases.push_back({"module version past the message", version, TRecordDecode::BadLength, 0});
    std::string ex = Record(515, 0, 20);
    // The 16-bit length 8 follows a 12-byte fixed part: 12 + 8 = 20. With 11 bytes the fixed part
    // itself is incomplete, so the case after it is Short and not BadLength.
    PutUInt16(ex, 8, 8);
    cases.push_back({"extended call make", ex, TRecordDecode::Ok, 20});
    cases.push_back({"extended call make short", Record(515, 0, 11), TRecordDecode::Short, 0});
    std::string make = Record(513, 0, 50);
    // This field is a total that includes the record's own fields, so a small value is as wrong as
    // a large one: 12 is refused although 50 bytes are there.
    PutInt32(make, 8, 12);
    cases.push_back({"call make total below its fields", make, TRecordDecode::BadLength, 0});
    // Sub code 2 marks an event and not a request, so no component image is looked for.
    std::string user = Record(26, 2, 40);
    cases.push_back({"user message not a request takes the rest", user, TRecordDecode::Ok, 40});
    // The request head is 32 bytes, and the component image that follows has to tell its own
    // length.
    std::string request = Record(26, 0, 32);
    TICDUsrTxtMsg message;
    message.Text = "hello";
    std::vector<uint8_t> image;
    WriteComponentImage(message, image);
    request.append(image.begin(), image.end());
    // Taken before the tail is added, so the case proves that the step ends with the image and
    // leaves "more" unread.
    const size_t requestSize = request.size();
    cases.push_back({"user message by its image", request + "more", TRecordDecode::Ok, requestSize});
    cases.push_back({"user message image cut", request.substr(0, requestSize - 1), TRecordDecode::BadLength, 0});
    return cases;
}

}  // namespace

TEST(ClientRecordCatalogue, MeasuresEachLengthRule)
{
    for (const MeasureCase& c : MeasureCases()) {
        TRecordHeader header;
        ASSERT_TRUE(DecodeRecordHeader(c.Bytes, header)) << c.Name;
        const TClientRecordInfo* info = FindClientRecord(header.RecordType);
        ASSERT_NE(info, nullptr) << c.Name;
        size_t step = 0;
        EXPECT_EQ(MeasureClientRecord(c.Bytes, *info, step), c.Expected) << c.Name;
        // On a failure there is no usable step, so just the result is compared.
        if (c.Expected == TRecordDecode::Ok) {
            EXPECT_EQ(step, c.Step) << c.Name;
        }
    }
}

// The password fields of every record that carries one are named, records
// are walked through a message, and the walk stops where the bytes run out
// before a type or a variable length is known.
TEST(ClientRecordCatalogue, NamesThePasswordFieldsOfTheRecordsThatCarryOne)
{
    using TRanges = std::vector<std::pair<size_t, size_t>>;
    // Returns the (offset, width) pairs of the password fields and sets known to the number of
    // leading bytes that the walk could account for.
    const auto secrets = [](const std::string& payload, size_t& known) {
        TRanges out;
        known = ClientRecordSecrets(payload, out);
        return out;
    };
    size_t known = 0;
    EXPECT_EQ(secrets(Record(3, 0, 136), known), (TRanges{{10, 21}}));
    EXPECT_EQ(known, 136u);
    // Two fields side by side: 8 + 21 = 29 is where the second one starts.
    EXPECT_EQ(secrets(Record(5, 0, 52), known), (TRanges{{8, 21}, {29, 21}}));
    EXPECT_EQ(secrets(Record(27, 0, 128), known), (TRanges{{105, 21}}));
    EXPECT_EQ(secrets(Record(34, 0, 496), known), (TRanges{{76, 21}}));
    EXPECT_EQ(secrets(Record(627, 0, 72), known), (TRanges{{49, 21}}));
    EXPECT_EQ(secrets(Record(12, 0, 20), known), TRanges{});
    EXPECT_EQ(known, 20u);
    // A keep-alive, then a logon: the logon's field is found behind it.
    EXPECT_EQ(secrets(Record(256, 0, 8) + Record(3, 0, 136), known), (TRanges{{18, 21}}));
    // 8 + 136 bytes are walked. The logon's own offset 10 became 18 because ranges count from the
    // start of the payload.
    EXPECT_EQ(known, 144u);
    // The start of a logon: its type is enough to place its field.
    EXPECT_EQ(secrets(Record(3, 0, 12), known), (TRanges{{10, 21}}));
    // The range runs to byte 31 while 12 bytes are present, so code that uses a range must clip it
    // to the bytes it has.
    EXPECT_EQ(known, 12u);
    // One byte of a type, and a variable record whose length is not there yet.
    EXPECT_EQ(secrets(Record(12, 0, 20) + "\x03", known), TRanges{});
    // The lone type byte is not counted, since what follows it cannot be known yet.
    EXPECT_EQ(known, 20u);
    EXPECT_EQ(secrets(Record(515, 0, 9), known), TRanges{});
    // The length of type 515 takes bytes 8 and 9, and here byte 9 is absent, so the whole record
    // stays unaccounted for.
    EXPECT_EQ(known, 0u);
    // An unknown type ends every walk: nothing after it is a record.
    EXPECT_EQ(secrets(Record(700, 0, 20) + Record(3, 0, 136), known), TRanges{});
    // The unknown record and the logon behind it both count as known, 20 + 136, yet no range is
    // reported for the logon.
    EXPECT_EQ(known, 156u);
}
