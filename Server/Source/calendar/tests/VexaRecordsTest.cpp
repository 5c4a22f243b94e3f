/*
 * Checks the encoding and reading of Vexa records from both ends. Records are filled in by hand,
 * turned into bytes and then compared with literal bytes, read back one at a time, or joined into
 * a payload that is walked as the client side reads it. The walk cases pin two things together:
 * how many records reach the callback and which result ended the walk. The last test covers the
 * key made from a mail address.
 */
#include "Server/Source/calendar/TVexaClient.h"
#include "Server/Source/calendar/VexaRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace server::calendar {
namespace {

// Copies out each record the walk hands over, in order, and passes `stop` on so that a test can
// ask why the walk ended.
std::vector<TVexaRecord> Walk(const std::vector<uint8_t>& payload, TVexaRead* stop = nullptr)
{
    std::vector<TVexaRecord> out;
    WalkVexaFrame(payload.data(), payload.size(), vdToClient, [&](const TVexaRecord& r) { out.push_back(r); }, stop);
    return out;
}

// A profile record with fixed texts, so that a test can build the same record twice and compare
// whole profiles; the reference alone varies.
TVexaRecord Profile(const std::string& ref)
{
    TVexaRecord r;
    r.Type = VEXA_PROFILE_INFO;
    r.Sub = vscData;
    r.Invoke = 7;
    r.Profile = {ref, "Ann Baker", "ann@example.com", "EXAMPLE", "D1", "ann", true};
    return r;
}

TEST(VexaRecordsTest, RegistrationAndConfigurationRequestsHaveTheirGoldenBytes)
{
    TVexaRecord reg;
    reg.Type = VEXA_REGISTER;
    reg.Invoke = 0x70000001;
    reg.ClientName = "CT Server";
    reg.ApplicationName = "Quarn Connect CT Server";  // 23 characters: cut to 20
    reg.RegisterValue = 2;
    reg.RegisterFlag = 1;
    const std::vector<uint8_t> b = EncodeVexaRecord(reg);
    // All 84 bytes start at zero, so the comparison also pins the padding behind each text and the
    // bytes no field sets.
    std::vector<uint8_t> golden(84, 0);
    // Numbers lie low byte first: FD 01 is type 0x01FD, and 01 00 00 70 is the invoke 0x70000001.
    const uint8_t head[] = {0xFD, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x70};
    std::memcpy(golden.data(), head, 8);
    std::memcpy(golden.data() + 8, "CT Server", 9);
    // The first text field takes 21 bytes from offset 8, which puts the second at 29.
    std::memcpy(golden.data() + 29, "Quarn Connect CT Ser", 20);  // byte 49 stays the terminator
    golden[80] = 2;
    golden[82] = 1;
    EXPECT_EQ(b, golden);

    TVexaRecord cfg;
    cfg.Type = VEXA_CONFIG_REQUEST;
    cfg.Invoke = 0x70000002;
    cfg.RequestCode = VEXA_CFG_MEETINGS;
    cfg.RecordCount = 9999;
    std::vector<uint8_t> g2(40, 0);
    // 5B 02 at offset 8 is the request code, 0x025B or 603.
    const uint8_t h2[] = {0xF4, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x70, 0x5B, 0x02, 0x00, 0x00};
    std::memcpy(g2.data(), h2, sizeof h2);
    // 9999 is 0x270F, so 0F comes before 27.
    g2[36] = 0x0F;
    g2[37] = 0x27;
    EXPECT_EQ(EncodeVexaRecord(cfg), g2);

    // The server side reads both back.
    TVexaRecord back;
    size_t size = 0;
    ASSERT_EQ(ReadVexaRecord(b.data(), b.size(), vdToServer, back, size), vrdRecord);
    EXPECT_EQ(size, 84u);
    EXPECT_EQ(back.ApplicationName, "Quarn Connect CT Ser");
}

TEST(VexaRecordsTest, EveryDataRecordSurvivesItsLayout)
{
    TVexaRecord m;
    m.Type = VEXA_MEETING_UPDATE;
    m.Sub = vscData;
    // Both times are exact binary fractions (.375 and .5), so the comparison after the round trip
    // needs no tolerance.
    m.Meeting = {"M1", "Room 1", "Plan", 2, 46035.375, 46035.5, 1, 1, 77, "weekly", "extra"};
    TVexaRecord l;
    l.Type = VEXA_PROFILE_MEETING_INFO;
    l.Sub = vscData;
    l.Link = {"M1", "P1", 'Y', 3, "2001", 1};
    TVexaRecord f;
    f.Type = VEXA_FAILURE;
    f.Sub = vscReply;
    f.Invoke = 9;
    f.Reason = VEXAEC_INVALIDREFERENCE;
    std::vector<uint8_t> payload;
    for (const TVexaRecord& r : {Profile("P1"), m, l, f}) ASSERT_TRUE(AppendVexaRecord(payload, r));
    EXPECT_EQ(payload.size(), 400u + 1080u + 96u + 12u);
    // Set to a value the walk should not leave, so that vrdRecord below shows the walk wrote it.
    TVexaRead stop = vrdUnknown;
    const auto got = Walk(payload, &stop);
    EXPECT_EQ(stop, vrdRecord);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].Profile, Profile("P1").Profile);
    EXPECT_EQ(got[1].Meeting, m.Meeting);
    EXPECT_EQ(got[2].Link, l.Link);
    EXPECT_EQ(got[3].Reason, VEXAEC_INVALIDREFERENCE);
    EXPECT_EQ(got[3].Invoke, 9);
}

TEST(VexaRecordsTest, TextsStopAtTheirWidth)
{
    // 40 characters against a limit of 20; the field runs from byte 8 to byte 28.
    TVexaRecord r = Profile(std::string(40, 'R'));
    std::vector<uint8_t> b = EncodeVexaRecord(r);
    EXPECT_EQ(b[8 + 20], 0);  // a 21-byte field holds 20 characters
    // A field with no terminator (a peer that fills it) is read to its width.
    std::memset(b.data() + 8, 'X', 21);
    TVexaRecord back;
    size_t size = 0;
    ASSERT_EQ(ReadVexaRecord(b.data(), b.size(), vdToClient, back, size), vrdRecord);
    EXPECT_EQ(back.Profile.ProfileRef, std::string(21, 'X'));
    EXPECT_EQ(back.Profile.ProfileName, "Ann Baker");
}

// One payload with the number of records the walk must deliver and the result it must stop with.
struct TFrameCase {
    const char* Name;
    std::vector<uint8_t> Payload;
    size_t Records;
    TVexaRead Stop;
};

TEST(VexaRecordsTest, FramesWalkInOrderAndEndSafelyAtBadRecords)
{
    TVexaRecord confirm;
    confirm.Type = VEXA_CONFIRMATION;
    confirm.Sub = vscReply;
    TVexaRecord keep;
    keep.Type = VEXA_KEEP_ALIVE;
    const auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto p = EncodeVexaRecord(Profile("P1"));
    std::vector<uint8_t> unknown(16, 0);
    PutVexaU16(unknown.data(), 999);
    // The first 20 bytes of a 400-byte record: the header is whole, the body is not.
    std::vector<uint8_t> short553(p.begin(), p.begin() + 20);
    TVexaRecord cfg;
    cfg.Type = VEXA_SERVICE_CONFIGURATION;
    cfg.Sub = vscData;
    cfg.ConfigLength = 20;
    auto lying = EncodeVexaRecord(cfg);
    // The record's length field lies at offset 8; 5000 reaches past the end of any payload built
    // here.
    PutVexaI32(lying.data() + 8, 5000);
    auto tiny = EncodeVexaRecord(cfg);
    PutVexaI32(tiny.data() + 8, 8);  // below the minimum of 12
    auto wrongSub = p;
    wrongSub[2] = vscReply;  // a data record with sub-code 1 is skipped by its size
    const std::vector<TFrameCase> cases = {
        {"505 then 553", cat({EncodeVexaRecord(confirm), p}), 2, vrdRecord},
        {"503 then 553 at offset 8", cat({EncodeVexaRecord(keep), p}), 2, vrdRecord},
        {"511 with data is skipped by its length", cat({EncodeVexaRecord(cfg), p}), 2, vrdRecord},
        {"wrong sub-code skipped", cat({wrongSub, p}), 1, vrdRecord},
        {"unknown type ends the walk", cat({p, unknown, p}), 1, vrdUnknown},
        {"short record ends the walk", cat({p, short553}), 1, vrdMalformed},
        {"511 lying about its length", cat({p, lying, p}), 1, vrdMalformed},
        {"511 below 12 bytes", cat({tiny, p}), 0, vrdMalformed},
        {"header cut", std::vector<uint8_t>(5, 0), 0, vrdMalformed},
    };
    for (const TFrameCase& c : cases) {
        TVexaRead stop = vrdRecord;
        EXPECT_EQ(Walk(c.Payload, &stop).size(), c.Records) << c.Name;
        EXPECT_EQ(stop, c.Stop) << c.Name;
    }
}

TEST(VexaRecordsTest, MailboxKeysAreLowerCaseAndTrimmed)
{
    EXPECT_EQ(MailboxKey("  Carl.Dunn@Example.COM \t"), "carl.dunn@example.com");
    EXPECT_EQ(MailboxKey("   "), "");
}

}  // namespace
}  // namespace server::calendar
