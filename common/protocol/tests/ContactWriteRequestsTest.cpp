/*
 * Pins the contact write requests to their exact bytes and checks how the decoders treat long,
 * short and malformed records. Raw builds the expected record by hand from offsets, so the
 * encoders are compared with an independent picture and not just with their own decoders. The same
 * helper makes cut or partly filled input for decoding. The last test joins finished requests into
 * one synch record, whose decoder has to find where each request ends and gives back the whole
 * list or none of it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"

namespace common {
namespace {

// A record of `size` bytes with fields placed by hand at their offsets.
std::string Raw(uint16_t type, size_t size, std::initializer_list<std::pair<size_t, std::string>> fields)
{
    std::string r;
    AppendRecordHeader(r, {type, 0, 0x70000005});
    // The 8-byte header stays and the rest is filled with zeros. The offsets in fields count from
    // the start of the record, header included.
    r.resize(size, '\0');
    // Replacing as many bytes as are written keeps the size fixed, provided offset plus length
    // stays within size; beyond that the string would grow.
    for (const auto& [offset, bytes] : fields) r.replace(offset, bytes.size(), bytes);
    return r;
}

std::string Le32(int32_t v)
{
    std::string s(4, '\0');
    // Low byte first, shifted as unsigned so that negative values work too: 4 gives 04 00 00 00
    // and -1 gives four ff bytes.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// Each request as sent, byte for byte: the header, the fields at their
// offsets, every other byte zero.
TEST(ContactWriteRequests, GoldenBytes)
{
    const uint32_t id = 0x70000005;
    struct TCase {
        const char* Name;
        std::function<std::string()> Encode;
        std::string Expected;
    };
    // The offsets show the layout. In 54 the reference at 8 takes 10 bytes, yet the number sits at
    // 20 and not 18, with two zero bytes before it. In 58 the first text has 4001 bytes, from 28
    // up to 4029. The requests that carry one reference share an encoder, and the size follows
    // from the type in the header: 28 bytes for 173, 20 for the other four.
    const std::vector<TCase> cases = {
        {"54", [&] { std::string o; AppendContactDetailsRequest(o, {{54, 0, id}, "CON000001", 2, "AGT000003", "SRC000901", "uid=a,dc=x", "STAFF", "SRU000004"}); return o; },
         Raw(54, 316, {{8, "CON000001"}, {20, Le32(2)}, {24, "AGT000003"}, {34, "SRC000901"}, {44, "uid=a,dc=x"}, {300, "STAFF"}, {306, "SRU000004"}})},
        {"56", [&] { std::string o; AppendContactNumberRequest(o, {{56, 0, id}, "CNU000001", "CON000001", 3, "+44 20 7946 0000", "LDAP"}); return o; },
         Raw(56, 80, {{8, "CNU000001"}, {18, "CON000001"}, {28, Le32(3)}, {32, "+44 20 7946 0000"}, {73, "LDAP"}})},
        {"58", [&] { std::string o; AppendContactInfoRequest(o, {{58, 0, id}, "CIN000001", "CON000001", "away", "notes"}); return o; },
         Raw(58, 8032, {{8, "CIN000001"}, {18, "CON000001"}, {28, "away"}, {4029, "notes"}})},
        {"111", [&] { std::string o; AppendDirGroupNumberRequest(o, {{111, 0, id}, "DGN000001", "DGR000001", 'Y', "CON000001"}); return o; },
         Raw(111, 40, {{8, "DGN000001"}, {18, "DGR000001"}, {28, "Y"}, {29, "CON000001"}})},
        {"172", [&] { std::string o; AppendContactItemRequest(o, {{172, 0, id}, "CIT000001", "CON000001", "CPN000008", "a@b.example", 4}); return o; },
         Raw(172, 300, {{8, "CIT000001"}, {18, "CON000001"}, {28, "CPN000008"}, {38, "a@b.example"}, {296, Le32(4)}})},
        {"55", [&] { std::string o; AppendContactReferenceRequest(o, {{55, 0, id}, "CON000001"}); return o; }, Raw(55, 20, {{8, "CON000001"}})},
        {"57", [&] { std::string o; AppendContactReferenceRequest(o, {{57, 0, id}, "CNU000001"}); return o; }, Raw(57, 20, {{8, "CNU000001"}})},
        {"59", [&] { std::string o; AppendContactReferenceRequest(o, {{59, 0, id}, "CIN000001"}); return o; }, Raw(59, 20, {{8, "CIN000001"}})},
        {"112", [&] { std::string o; AppendContactReferenceRequest(o, {{112, 0, id}, "DGN000001"}); return o; }, Raw(112, 20, {{8, "DGN000001"}})},
        {"173", [&] { std::string o; AppendContactReferenceRequest(o, {{173, 0, id}, "CIT000001"}); return o; }, Raw(173, 28, {{8, "CIT000001"}})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Encode(), c.Expected);
    }
}

// Texts longer than their field are cut to the width less one, on a
// character boundary, and the field keeps its zero byte; the neighbour
// field is untouched. Decoding gives back what was written.
TEST(ContactWriteRequests, LongTextsAreCutAndReadBack)
{
    TContactDetailsRequest in;
    in.Contact_Unique_Ref = "CON0000012345";  // 13 characters into 9
    in.ContactType = 1;
    in.Source_Unique_ID = std::string(300, 'x');
    in.Contact_Category = "ABCDEFG";
    in.Rule_Unique_Ref = "SRU000001";
    std::string record;
    AppendContactDetailsRequest(record, in);
    ASSERT_EQ(record.size(), ContactDetailsRequestSize);
    // Byte 17 is the last of the reference at 8, and byte 299 the last of the 256-byte text at 44.
    // Without these zeros a full field would run into the next one when read as text.
    EXPECT_EQ(record[17], '\0');
    EXPECT_EQ(record[299], '\0');
    TContactDetailsRequest out;
    ASSERT_TRUE(DecodeContactDetailsRequest(record, out));
    EXPECT_EQ(out.Contact_Unique_Ref, "CON000001");
    EXPECT_EQ(out.Source_Unique_ID, std::string(255, 'x'));
    // The field covers 300 to 305, five letters and a zero, directly before the rule reference at
    // 306.
    EXPECT_EQ(out.Contact_Category, "ABCDE");
    EXPECT_EQ(out.Rule_Unique_Ref, "SRU000001");
    EXPECT_EQ(out.ContactType, 1);

    // A two-byte character that would straddle the end is left out whole.
    TContactItemRequest item;
    item.Property_Data = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes
    item.Property_Seq = -1;
    record.clear();
    AppendContactItemRequest(record, item);
    TContactItemRequest back;
    ASSERT_TRUE(DecodeContactItemRequest(record, back));
    EXPECT_EQ(back.Property_Data, std::string(254, 'a'));
    EXPECT_EQ(back.Property_Seq, -1);
}

TEST(ContactWriteRequests, ShortRecordsDecodeZeroFilledAndNoHeaderIsRefused)
{
    TContactNumberRequest number;
    EXPECT_FALSE(DecodeContactNumberRequest(std::string(7, '\0'), number));
    // 34 bytes end two into the number at 32, so 12 is left of 1234, and the field at 73 is
    // missing altogether.
    const std::string cut = Raw(56, 80, {{8, "CNU000001"}, {32, "1234"}}).substr(0, 34);
    ASSERT_TRUE(DecodeContactNumberRequest(cut, number));
    EXPECT_EQ(number.Number_Unique_Ref, "CNU000001");
    EXPECT_EQ(number.Device_Number, "12");
    EXPECT_EQ(number.DataSourceType, "");
    TDirGroupNumberRequest group;
    ASSERT_TRUE(DecodeDirGroupNumberRequest(Raw(111, 40, {{28, "N"}, {29, "CON000007"}}), group));
    EXPECT_EQ(group.BLF, 'N');
    EXPECT_EQ(group.Contact_Unique_Ref, "CON000007");
    TContactReferenceRequest reference;
    ASSERT_TRUE(DecodeContactReferenceRequest(Raw(173, 28, {{8, "CIT000009"}}), reference));
    // One struct serves several request types, so a reader has to look at RecordType to know what
    // kind of record Reference names.
    EXPECT_EQ(reference.Header.RecordType, 173);
    EXPECT_EQ(reference.Reference, "CIT000009");
}

// One contact's requests as one synch record: they come back whole and in
// order; a record whose count, a request's type or its length does not fit
// its bytes is refused with nothing taken from it.
TEST(ContactWriteRequests, SynchRecordsCarryWholeRequestsOrNothing)
{
    std::string header, number, member;
    AppendContactDetailsRequest(header, {{54, 0, 0}, "", 1, "", "SRC000901", "uid=a", "STAFF", ""});
    AppendContactNumberRequest(number, {{56, 0, 0}, "", "", 1, "2001", "LDAP"});
    AppendContactReferenceRequest(member, {{112, 0, 0}, "DGN000001"});
    std::string record;
    AppendSynchContactRecord(record, {cwrSynchContactRecord, 0, 42}, {header, number, member});
    // 12 is the 8-byte header and a four-byte count. Nothing is put between the requests, so the
    // decoder has to tell the length of each one from the request itself.
    ASSERT_EQ(record.size(), 12u + 316 + 80 + 20);
    TRecordHeader h;
    // A string_view owns no bytes, so the record has to outlive the views taken from it.
    std::vector<std::string_view> requests;
    ASSERT_TRUE(DecodeSynchContactRecord(record, h, requests));
    EXPECT_EQ(h, (TRecordHeader{cwrSynchContactRecord, 0, 42}));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], header);
    EXPECT_EQ(requests[1], number);
    EXPECT_EQ(requests[2], member);

    // At the first call requests still holds the three views of the good decode, so the empty
    // check shows that a refusal also clears earlier results.
    const auto refused = [&](std::string bad, const char* why) {
        EXPECT_FALSE(DecodeSynchContactRecord(bad, h, requests)) << why;
        EXPECT_TRUE(requests.empty()) << why;
    };
    refused(record.substr(0, 11), "shorter than its head");
    refused(record.substr(0, record.size() - 1), "the last request cut");
    refused(record + std::string(4, '\0'), "bytes after the last request");
    std::string counted = record;
    PutUInt32(counted, 8, 4);
    refused(counted, "more requests counted than sent");
    PutUInt32(counted, 8, static_cast<uint32_t>(MaxSynchContactRequests + 1));
    refused(counted, "too many requests");
    std::string foreign = record;
    PutUInt16(foreign, 12, 34);  // an agent record is no contact write
    refused(foreign, "a request of another kind");
}

}  // namespace
}  // namespace common
