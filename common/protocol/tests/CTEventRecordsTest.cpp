/*
 * Pins the byte layout of the CT event records and the refusals of their decoder. Two small
 * records are compared with literal bytes, a call record is checked at chosen offsets and then
 * decoded and compared as a whole, and damaged copies of a good record must each fail with an
 * error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/protocol/CTEventRecords.h"

namespace common {
namespace {

// Takes ints so that characters and values above 127 can stand in one list, and keeps zero bytes,
// at which a plain string literal would end.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(CTEventRecords, EnvironmentAndMediaRecordsAreByteExact)
{
    std::string out;
    AppendCTEventRecord(out, 7, TCTEnvironmentRecord{4, 30, 0, "2001", 1, ""});
    // The 14 body bytes are six of numbers, five for the device with its length byte, and three
    // for the last number and the empty text.
    EXPECT_EQ(out, Bytes({0xE0, 0, 1, 0, 7, 0, 0, 0, 14, 0, 0, 0,  // header, body length 14
                          4, 0, 30, 0, 0, 0, 4, '2', '0', '0', '1', 1, 0, 0}));

    out.clear();
    AppendCTEventRecord(out, 0x01020304, TCTMediaRecord{3, "", 9, 5, 0, '7'});
    // The invoke id 0x01020304 appears as 4, 3, 2, 1, which fixes the little-endian order. The
    // body is five four-byte numbers and one length byte, 21 in all.
    EXPECT_EQ(out, Bytes({0xE0, 0, 4, 0, 4, 3, 2, 1, 21, 0, 0, 0,  // no device: length byte 0
                          3, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, '7', 0, 0, 0}));
}

TEST(CTEventRecords, CallRecordKeepsTheFieldOrderAndCutsLongTexts)
{
    TCTCallRecord call;
    call.ProcessType = 102;
    call.Event = 1;
    call.Device = "2001";
    call.CallInstance = 0x11223344;
    call.CallMedia = 2;
    call.CLI = std::string(300, 'c');
    call.DDI = "2000";
    call.Cause = 5;
    call.PrimaryCallId = 41;
    call.SecondaryCallId = 42;
    call.Caller = "01632960001";
    call.Callee = "2001";
    call.Trunk = "T1";
    call.InstigatingDevice = "";
    call.State = 3;
    call.LastQueue = "Q1";
    call.CLIUniqueRef = "CLI0001";
    call.DDIUniqueRef = "DDI0001";
    std::string out;
    AppendCTEventRecord(out, 9, call);

    // The first body bytes: P, E, device text, call instance, media, CLI cut to 255.
    EXPECT_EQ(out.substr(12, 12), Bytes({102, 1, 0, 4, '2', '0', '0', '1', 0x44, 0x33, 0x22, 0x11}));
    // The media byte is at 24: the 12-byte header plus 1 + 2 + 5 + 4 for the fields before it.
    EXPECT_EQ(static_cast<uint8_t>(out[24]), 2);
    EXPECT_EQ(static_cast<uint8_t>(out[25]), 255);
    EXPECT_EQ(out.substr(26, 255), std::string(255, 'c'));
    // One term per field in record order, each text counted with its length byte, so the cut CLI
    // is 255 + 1 and the empty device 1. The sum is 330, so the check of the length field needs
    // its second byte too.
    const size_t body = 1 + 2 + 5 + 4 + 1 + 256 + 5 + 4 + 4 + 4 + 12 + 5 + 3 + 1 + 4 + 3 + 8 + 8;
    ASSERT_EQ(out.size(), 12 + body);
    EXPECT_EQ(static_cast<uint8_t>(out[8]) | static_cast<uint8_t>(out[9]) << 8, static_cast<int>(body));

    TCTEventRecord decoded;
    size_t consumed = 0;
    std::string error;
    // The appended bytes show that decoding stops at the record's own end.
    ASSERT_TRUE(DecodeCTEventRecord(out + "tail", decoded, consumed, error)) << error;
    EXPECT_EQ(consumed, out.size());
    EXPECT_EQ(decoded.SubCode, ctsCall);
    EXPECT_EQ(decoded.InvokeId, 9u);
    // The encoder cut the CLI, so the original is cut likewise before the whole records are
    // compared.
    call.CLI.resize(255);
    EXPECT_EQ(decoded.Call, call);
}

TEST(CTEventRecords, DecodeRefusesBadRecords)
{
    std::string good;
    AppendCTEventRecord(good, 1, TCTEnvironmentRecord{2, 0, 10, "", 0, ""});
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"short header", good.substr(0, 11)},
        {"body past the end", good.substr(0, good.size() - 1)},
        {"other type", std::string("\x5D\x00", 2) + good.substr(2)},
        {"unknown sub-code", good.substr(0, 2) + std::string("\x03\x00", 2) + good.substr(4)},
        {"text past the body", [&] {
             // The device is empty, so its length byte is at 12 + 6 = 18 with only three body
             // bytes after it.
             std::string s = good;
             s[18] = 9;  // the device length byte claims more than the body holds
             return s;
         }()},
    };
    for (const Case& c : cases) {
        TCTEventRecord r;
        size_t consumed = 0;
        std::string error;
        EXPECT_FALSE(DecodeCTEventRecord(c.Bytes, r, consumed, error)) << c.Name;
        EXPECT_FALSE(error.empty()) << c.Name;
    }
}

}  // namespace
}  // namespace common
