/*
 * Checks the statistics records both as bytes and as values. The tests append records to one
 * string, compare chosen slices with hand-written bytes, then decode them from the offsets where
 * they begin. Those offsets are sums of the earlier record sizes, so a changed record size moves
 * every later slice in the same test. Numbers are expected low byte first, and texts are expected
 * zero-padded in fields of fixed width.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/protocol/StatisticsRecords.h"

namespace common {
namespace {

// Built one byte at a time, so zero bytes stay in the result; a plain C string literal would end
// at the first of them.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(StatisticsRecords, QueueAndAgentStatusAreByteExact)
{
    std::string out;
    AppendQueueStatusRecord(out, {7, "QUE000001", 3, 2, 1, 4});
    // The explicit length 10 keeps the closing zero of the reference field: nine characters and
    // one zero.
    EXPECT_EQ(out, Bytes({82, 0, 2, 0, 7, 0, 0, 0}) + std::string("QUE000001\0", 10) +
                       Bytes({3, 0, 2, 0, 1, 0, 4, 0, 0, 0}));
    out.clear();
    AppendAgentStatusRecord(out, {7, std::string(50, 'n'), 11, "AGT000001"});
    // An ASSERT, because substr throws when its start lies beyond the end. The 68 bytes are 8 of
    // head, 41 of name, 3 up to offset 52, 4 for the value 11 and 12 for the reference.
    ASSERT_EQ(out.size(), 68u);
    EXPECT_EQ(out.substr(8, 41), std::string(40, 'n') + std::string(1, '\0'));  // the name cut to 40
    EXPECT_EQ(out.substr(52, 4), Bytes({11, 0, 0, 0}));
    EXPECT_EQ(out.substr(56, 12), std::string("AGT000001\0\0\0", 12));
}

TEST(StatisticsRecords, WallboardAndHandlingRecordsRoundTrip)
{
    TWallboardQueueRecord w{1, "QUE000001", 2, 30, 3, 4, 1, 10, 2, 45, 12, 20, 8, 90, 300};
    TAgentWallboardQueueRecord a{1, "QUE000001", 2, 2, 4, 1, 5, 80, 60};
    THandlingRecord h;
    h.InvokeId = 1;
    h.AgentReference = "AGT000001";
    h.InSession = 1;
    h.SessionSeconds = 3600;
    h.Name = "Ann";
    // Each counter gets its own value, so swapped or shifted counters would show.
    for (int i = 0; i < 16; ++i) h.Counters[static_cast<size_t>(i)] = i;
    h.DeviceState = 2;
    h.CurrentCall = "0123456789ABCDEF";
    h.ReasonReference = "RSN000042";
    std::string out;
    AppendWallboardQueueRecord(out, w);
    AppendAgentWallboardQueueRecord(out, a);
    AppendHandlingRecord(out, h);
    ASSERT_EQ(out.size(), 64u + 40 + 188);
    EXPECT_EQ(out.substr(64 + 20, 4), Bytes({2, 0, 0, 0}));  // type 90: abandoned at 20
    // The handling record starts at 64 + 40 = 104. Its first two counters, 0 and 1, take four
    // bytes each.
    EXPECT_EQ(out.substr(104 + 72, 8), Bytes({0, 0, 0, 0, 1, 0, 0, 0}));  // type 86: the counters at 72
    TWallboardQueueRecord w2;
    TAgentWallboardQueueRecord a2;
    THandlingRecord h2;
    // The decoder gets the whole buffer, so bytes after its own record must not disturb it.
    ASSERT_TRUE(DecodeWallboardQueueRecord(out, w2));
    ASSERT_TRUE(DecodeAgentWallboardQueueRecord(out.substr(64), a2));
    ASSERT_TRUE(DecodeHandlingRecord(out.substr(104), h2));
    EXPECT_EQ(w2, w);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(h2, h);
    EXPECT_FALSE(DecodeHandlingRecord(out.substr(104, 187), h2));
    // 228 bytes remain from offset 64, more than the 64 this record needs, so it is the type that
    // must cause the refusal.
    EXPECT_FALSE(DecodeWallboardQueueRecord(out.substr(64), w2));  // another type
}

TEST(StatisticsRecords, FullStatisticsRecordsAreByteExact)
{
    TCallRecord call;
    call.InvokeId = 4;
    call.CallIdentifier = "2026030210000001";
    call.Category = 1;
    call.CallType = 'I';
    call.Origin = 'E';
    call.State = 2;
    call.CLI = "01632960001";
    call.CallerReference = std::string(60, 'r');
    call.ResourceGroup = "RGP000001";
    TDeliveryRecord d;
    d.InvokeId = 4;
    d.ObjectType = 1;
    d.Reference = "QUE000001";
    d.Name = "Sales";
    d.AgentsLoggedIn = 3;
    // The values run from 100 to 123, so a value read back tells its index: 115 is Values[15] and
    // 123 is Values[23].
    for (size_t i = 0; i < d.Values.size(); ++i) d.Values[i] = static_cast<int32_t>(100 + i);
    std::string out;
    AppendCallRecord(out, call);
    AppendDeliveryRecord(out, d);
    AppendMonitorRecord(out, 4, 1, "MON000001", 1);
    AppendQueueAgentRecord(out, 4, "QUE000001", "AGT000001", 1, 5);
    AppendModuleRecord(out, 4, "MOD000001", 1);
    // The records start at 0, 348, 520, 544 and 580, the offsets used below.
    ASSERT_EQ(out.size(), 348u + 172 + 24 + 36 + 20);
    EXPECT_EQ(out.substr(32, 2), "IE");
    EXPECT_EQ(out.substr(152, 51), std::string(50, 'r') + std::string(1, '\0'));
    EXPECT_EQ(out.substr(348 + 74, 2), Bytes({3, 0}));
    EXPECT_EQ(out.substr(348 + 136, 4), Bytes({115, 0, 0, 0}));  // the current longest wait
    EXPECT_EQ(out.substr(348 + 168, 4), Bytes({123, 0, 0, 0}));  // the last percentage
    EXPECT_EQ(out.substr(520, 24), Bytes({88, 0, 2, 0, 4, 0, 0, 0, 1, 0}) + std::string("MON000001\0", 10) +
                                       Bytes({1, 0, 0, 0}));
    EXPECT_EQ(out.substr(544 + 28, 8), Bytes({1, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(out.substr(580), Bytes({136, 0, 2, 0, 4, 0, 0, 0}) + std::string("MOD000001\0", 10) + Bytes({1, 0}));
    TCallRecord call2;
    TDeliveryRecord d2;
    ASSERT_TRUE(DecodeCallRecord(out, call2));
    ASSERT_TRUE(DecodeDeliveryRecord(out.substr(348), d2));
    // The record carried only 50 of the 60 characters, so the expected value is cut before the
    // comparison.
    call.CallerReference.resize(50);
    EXPECT_EQ(call2, call);
    EXPECT_EQ(d2, d);
    TMonitorRecord monitor;
    TQueueAgentRecord queueAgent;
    TModuleRecord module;
    ASSERT_TRUE(DecodeMonitorRecord(out.substr(520), monitor));
    ASSERT_TRUE(DecodeQueueAgentRecord(out.substr(544), queueAgent));
    ASSERT_TRUE(DecodeModuleRecord(out.substr(580), module));
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(monitor, (TMonitorRecord{4, 1, "MON000001", 1}));
    EXPECT_EQ(queueAgent, (TQueueAgentRecord{4, "QUE000001", "AGT000001", 1, 5}));
    EXPECT_EQ(module, (TModuleRecord{4, "MOD000001", 1}));
    // One byte short, or another record's type, reads nothing.
    EXPECT_FALSE(DecodeMonitorRecord(out.substr(520, 23), monitor));
    // The 80 bytes from offset 520 would be enough for the 36 of this record, but they begin with
    // a monitor record.
    EXPECT_FALSE(DecodeQueueAgentRecord(out.substr(520), queueAgent));
    EXPECT_FALSE(DecodeModuleRecord(out.substr(580, 19), module));
}

}  // namespace
}  // namespace common
