/*
 * Compares device status and agent queue statistics records with hand-written bytes, then decodes
 * them and compares the result with the struct that went in. A device status record varies in
 * length: it states its length and entry counts up front, and its decoder reports the bytes
 * consumed and an error text. The queue statistics record has a fixed size, so its decoder needs
 * neither.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/protocol/DeviceStatusRecords.h"

namespace common {
namespace {

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(DeviceStatusRecords, RecordIsByteExactWithItsLengthsCountsAndEntries)
{
    TDeviceStatusRecord r;
    r.InvokeId = 5;
    r.Device = "2001";
    r.ConfigurationKind = 0;
    r.ConfigurationReference = "DEV01";
    r.Calls.push_back({.CallId = 7, .Cleared = true, .CLI = {}, .DDI = {}});  // cleared
    r.Calls.push_back({8, false, 2, 1, 2, 0, "0163", "2001"});    // live
    r.Messages.push_back({.Id = "M1", .Removed = true, .Text1 = {}, .Text2 = {}});  // removed
    std::string out;
    AppendDeviceStatusRecord(out, r);
    // A cleared call or removed message shrinks to its id and a byte 1, while a live call goes on
    // with four bytes and two length-prefixed texts. The length 59 at offset 8 counts the whole
    // record, header included.
    const std::string expected =
        Bytes({92, 0, 2, 0, 5, 0, 0, 0}) + Bytes({59, 0, 0, 0}) /* length */ + Bytes({2, 0, 0, 0}) /* calls */ +
        Bytes({1, 0, 0, 0}) /* messages, pad */ + Bytes({4, '2', '0', '0', '1', 0, 5, 'D', 'E', 'V', '0', '1'}) +
        Bytes({7, 0, 0, 0, 1}) + Bytes({8, 0, 0, 0, 2, 1, 2, 0, 4, '0', '1', '6', '3', 4, '2', '0', '0', '1'}) +
        Bytes({2, 'M', '1', 1});
    EXPECT_EQ(out, expected);
    ASSERT_EQ(out.size(), 59u);  // 23 + 4 + 5 + the entries' 27

    TDeviceStatusRecord back;
    size_t consumed = 0;
    std::string error;
    // The two extra bytes play the start of a following record: the decoder has to stop at the
    // stated length and leave them out of consumed.
    ASSERT_TRUE(DecodeDeviceStatusRecord(out + Bytes({81, 0}), back, consumed, error)) << error;
    EXPECT_EQ(consumed, out.size());
    EXPECT_EQ(back, r);

    std::string markers;
    AppendStreamMarker(markers, StreamBeginFullRecordType, 5);
    EXPECT_EQ(markers, Bytes({80, 0, 2, 0, 5, 0, 0, 0}));
}

TEST(DeviceStatusRecords, CurrentMessagesAndTheRefusals)
{
    TDeviceStatusRecord r;
    r.Device = "2002";
    r.Messages.push_back({"M2", false, -1, 9, 3, std::string(300, 't'), ""});
    std::string out;
    AppendDeviceStatusRecord(out, r);
    TDeviceStatusRecord back;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(DecodeDeviceStatusRecord(out, back, consumed, error)) << error;
    r.Messages[0].Text1.resize(255);
    EXPECT_EQ(back, r);

    std::string longer = out;
    // The 255-byte text makes the record longer than one byte can say, so this replaces just the
    // low byte of the length and claims one byte too many.
    longer[8] = static_cast<char>(out.size() + 1);  // claims more than given
    std::string shorter = out;
    shorter[12] = 1;  // one call entry more than the bytes hold
    // 19 bytes is one short of the fixed front: header 8, length 4, call count 4, message count
    // and padding 4.
    for (const std::string& bad : {out.substr(0, 19), longer, shorter}) {
        EXPECT_FALSE(DecodeDeviceStatusRecord(bad, back, consumed, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace common

#include "common/protocol/AgentQueueStatsRecord.h"

namespace common {
namespace {

TEST(AgentQueueStatsRecord, IsByteExact)
{
    TAgentQueueStatsRecord r;
    r.InvokeId = 3;
    r.Enabled = true;
    r.QueueReference = "QUE000001";
    r.AgentReference = "AGT000001";
    r.QueueActive = true;
    r.Number = 2;
    // Each counter gets its position plus one, so a swapped pair would show; the last one then
    // becomes -1 to check the sign.
    for (size_t i = 0; i < AgentQueueStatsCounterCount; ++i) r.Counters[i] = static_cast<int32_t>(i + 1);
    r.Counters[22] = -1;
    std::string out;
    AppendAgentQueueStatsRecord(out, r);
    // 36 bytes in front and 23 four-byte counters: 36 + 92 = 128, with the last counter at 36 + 22
    // * 4 = 124.
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out.substr(0, 36), std::string("\x5D\x02\x02\x00\x03\x00\x00\x00\x01QUE000001\0AGT000001\0\x01\0\0\x02\0\0\0",
                                             36));
    EXPECT_EQ(out.substr(36, 8), std::string("\x01\0\0\0\x02\0\0\0", 8));   // Total_In_Active_Calls, Total_In_Answer_Calls
    EXPECT_EQ(out.substr(124, 4), std::string("\xFF\xFF\xFF\xFF", 4));      // Total_Expired_Calls
    TAgentQueueStatsRecord back;
    ASSERT_TRUE(DecodeAgentQueueStatsRecord(out, back));
    EXPECT_EQ(back, r);
    EXPECT_FALSE(DecodeAgentQueueStatsRecord(out.substr(0, 127), back));
}

}  // namespace
}  // namespace common
