/*
 * Checks the service port's encoders and decoders against each other and against bytes written out
 * by hand. Most tests encode a record, look at its size or bytes, and decode it into a fresh
 * structure for comparison. The records share a 12-byte header with length, type, sub-kind and
 * invoke id, which the local Header function reads back. Other tests shorten or alter encoded
 * bytes to see what the decoders refuse and what they keep.
 */
#include "common/protocol/ServicePortRecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/protocol/tests/HexPicture.h"

using namespace common;

namespace {

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. A failed decode is reported, and the test goes on.
TServicePortHeader Header(const TServicePortBytes& b)
{
    TServicePortHeader h;
    EXPECT_TRUE(DecodeServicePortHeader(b.data(), b.size(), h));
    return h;
}

// The integers set here all differ, and so do the texts. If just one of encoder and decoder
// swapped two such fields, the comparison after the round trip would fail. The flags are all true
// and would not show a swap among themselves.
TServiceConfigurationFields SampleConfiguration()
{
    TServiceConfigurationFields f;
    f.CTLinkProperties = -7;
    f.CTDriverName = "QUARN CTI; TAPI 2.x Driver Interface";
    f.CTUserName = "ctuser";
    f.CTUserPassword = "scrambled";
    f.ServerName = "pbx-host";
    f.ServerPortNo = 2001;
    f.VoiceServerName = "voice";
    f.VoiceServerPortNo = 7000;
    f.ServicePortNo = 11859;
    f.ClientInstallationPath = "C:\\Clients\\";
    f.AutomaticServerStart = true;
    f.AutomaticServerRestartDelay = 5000;
    f.InternalCallArrivalDelay = 100;
    f.ExternalCallArrivalDelay = 200;
    f.CallArrivalMode = 2;
    f.ReallocationTransferMode = 0;
    f.VoiceDeviceOverflow = true;
    f.LoggingFileName = "trace.log";
    f.RouterProcess = true;
    f.CalendarProcess = true;
    f.LoggingNoOfFiles = 9;
    f.LoggingLinesPerFile = 10000;
    f.ServiceLoggingFileName = "svc.log";
    f.CalendarServerName = "calendar";
    f.CalendarServerPortNo = 8080;
    f.CalendarConnectionInterval = 30;
    return f;
}

}  // namespace

TEST(ServicePortRecords, FixedRepliesHaveTheirLayout)
{
    struct Case {
        TServicePortBytes Bytes;
        size_t Size;
        uint16_t Type, SubKind;
    };
    // The length in the header counts the header too, so it must equal the size of the whole
    // record. The server status row has sub-kind 2 because its status value travels there.
    const Case cases[] = {
        {EncodeConfirmation(77), 16, etConfirmation, 1},
        {EncodeFailure(77, efcNotAvailable), 16, etFailure, 1},
        {EncodeServerStatus({2, 5, 46000.5}), ServerStatusRecordSize, etServerStatus, 2},
        {EncodeCustomStatistics(77, {true, false, true, true, 12}), CustomStatisticsRecordSize, etCustomStatistics, 0},
        {EncodeHeaderOnly(etStartServer, 0, 77), 12, etStartServer, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.Bytes.size(), c.Size);
        const auto h = Header(c.Bytes);
        EXPECT_EQ(h.Length, static_cast<int32_t>(c.Size));
        EXPECT_EQ(h.EventType, c.Type);
        EXPECT_EQ(h.SubKind, c.SubKind);
    }
    uint16_t code = 0;
    const auto failure = EncodeFailure(9, efcRegistryWriteFailed);
    ASSERT_TRUE(DecodeFailure(failure.data(), failure.size(), code));
    EXPECT_EQ(code, efcRegistryWriteFailed);
    // The failure code follows the 12-byte header, low byte first.
    EXPECT_EQ(failure[12], 4);
}

// Every record the server writes, byte for byte as the port states it:
// header {length, type, sub-kind, invoke}, then the body by offset.
TEST(ServicePortRecords, RecordsHaveTheirExactBytes)
{
    TCustomStatisticsRecord custom{true, false, true, true, 0x0102};
    // Lengths come first and include everything. The text value "ab" takes 12 header bytes, 4 for
    // the confirmation, 4 for the value kind, 2 characters and a zero: 23, or 0x17. An empty text
    // is written as two zero bytes, giving 22 and not 21. In the server status the 2 is the
    // sub-kind, the 5 is at 12 and the double 1.5 at 16. Text records carry a length word and no
    // terminator: 16 + 2 = 18, or 0x12, for "ok".
    struct Case {
        const char* What;
        TServicePortBytes Bytes;
        const char* Expected;
    } cases[] = {
        {"confirmation", EncodeConfirmation(0x0A0B), "10000000 0100 0100 0b0a0000 0000 0000"},
        {"failure", EncodeFailure(9, efcRegistryWriteFailed), "10000000 0200 0100 09000000 0400 0000"},
        {"value: text", EncodeConfirmationValue(3, {rvkText, "ab", 0, false}),
         "17000000 0100 0100 03000000 0000 0000 00000000 6162 00"},
        {"value: empty text", EncodeConfirmationValue(3, {rvkText, "", 0, false}),
         "16000000 0100 0100 03000000 0000 0000 00000000 00 00"},
        {"value: integer", EncodeConfirmationValue(3, {rvkInteger, "", -2, false}),
         "18000000 0100 0100 03000000 0000 0000 01000000 feffffff"},
        {"value: yes", EncodeConfirmationValue(3, {rvkYesNo, "", 0, true}),
         "15000000 0100 0100 03000000 0000 0000 02000000 01"},
        {"server status", EncodeServerStatus({2, 5, 1.5}),
         "20000000 0700 0200 00000000 0500 0000 000000000000f83f 00000000 00000000"},
        {"information text", EncodeTextRecord(etInformationText, 4, "ok"), "12000000 0400 0000 04000000 02000000 6f6b"},
        {"version", EncodeTextRecord(etVersionInfo, 6, ""), "10000000 0f00 0000 06000000 00000000"},
        {"custom statistics", EncodeCustomStatistics(8, custom),
         "18000000 0a00 0000 08000000 00000000 01 00 01 01 02010000"},
        {"configuration request", EncodeHeaderOnly(etRegistry, rskConfigurationRead, 2), "0c000000 0300 0300 02000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Bytes, Hex(c.Expected)) << c.What;

    // The registry request: key at 12 (65 bytes), value name at 77 (49
    // bytes), value kind at 126, a written integer at 128.
    const auto request = EncodeRegistryRequest(rskWrite, 1, "\\K", "V", {rvkInteger, "", 7, false});
    // 0x84 is 132: the fixed 128 bytes and the 4 of the integer.
    TServicePortBytes expected = Hex("84000000 0300 0200 01000000");
    // Fills everything behind the header with zeros. The comparison therefore also proves that the
    // unused parts of the key and name fields are zero.
    expected.resize(RegistryRequestSize + 4, 0);
    expected[12] = '\\';
    expected[13] = 'K';
    expected[77] = 'V';
    expected[126] = rvkInteger;
    expected[128] = 7;
    EXPECT_EQ(request, expected);
}

TEST(ServicePortRecords, RepliesRoundTrip)
{
    // 46123.25 has an exact binary form, so the double can be compared for equality after the
    // trip.
    TServerStatusRecord status{3, 2, 46123.25}, back;
    auto b = EncodeServerStatus(status);
    ASSERT_TRUE(DecodeServerStatus(b.data(), b.size(), back));
    EXPECT_EQ(back.Status, 3);
    EXPECT_EQ(back.Reason, 2);
    EXPECT_EQ(back.NextStart, 46123.25);
    // The encoder takes no invoke id for a server status, and the header carries 0.
    EXPECT_EQ(Header(b).InvokeId, 0u);

    TCustomStatisticsRecord stats{true, true, false, true, -3}, statsBack;
    b = EncodeCustomStatistics(5, stats);
    ASSERT_TRUE(DecodeCustomStatistics(b.data(), b.size(), statsBack));
    EXPECT_TRUE(statsBack.CTLinkActive && statsBack.ConfigDatabaseActive && statsBack.ClientServerActive);
    EXPECT_FALSE(statsBack.LoggingDatabaseActive);
    EXPECT_EQ(statsBack.ActiveCalls, -3);

    std::string text;
    b = EncodeTextRecord(etVersionInfo, 8, "1.0.0.0 (SR2)");
    ASSERT_TRUE(DecodeTextRecord(b.data(), b.size(), text));
    EXPECT_EQ(text, "1.0.0.0 (SR2)");
    // The 13 characters follow the 12-byte header and the 4-byte length word.
    EXPECT_EQ(Header(b).Length, 16 + 13);
}

TEST(ServicePortRecords, ConfirmationWithValueOfEachKind)
{
    struct Case {
        TRegistryValue Value;
        size_t Size;
    };
    TRegistryValue text{rvkText, "abc", 0, false}, empty{rvkText, "", 0, false}, number{rvkInteger, "", -5, false},
        yes{rvkYesNo, "", 0, true};
    // The value starts at 20. "abc" with its zero gives 24, an integer 24 and a yes/no byte 21.
    // The empty text gives 22, as it is written with two zero bytes.
    const Case cases[] = {{text, 24}, {empty, 22}, {number, 24}, {yes, 21}};
    for (const auto& c : cases) {
        const auto b = EncodeConfirmationValue(3, c.Value);
        ASSERT_EQ(b.size(), c.Size);
        TRegistryValue back;
        ASSERT_TRUE(DecodeConfirmationValue(b.data(), b.size(), back));
        EXPECT_EQ(back.Kind, c.Value.Kind);
        // All three members are compared whatever the kind, so the decoder must leave the two that
        // the kind does not use empty, 0 or false.
        EXPECT_EQ(back.Text, c.Value.Text);
        EXPECT_EQ(back.Integer, c.Value.Integer);
        EXPECT_EQ(back.YesNo, c.Value.YesNo);
    }
}

TEST(ServicePortRecords, RegistryRequestRoundTripAndLimits)
{
    TRegistryValue value{rvkText, "hello", 0, false};
    const std::string longKey(100, 'k');
    auto b = EncodeRegistryRequest(rskWrite, 4, longKey, "Name", value);
    // The 128 fixed bytes, the 5 characters of "hello" and a zero.
    EXPECT_EQ(b.size(), RegistryRequestSize + 6);
    TRegistryRequest r;
    ASSERT_EQ(DecodeRegistryRequest(b.data(), b.size(), r), TRegistryDecodeResult::Ok);
    // The key field has 65 bytes, one of them for the zero, so a key of 100 characters is cut to
    // 64 without an error. The value name behind it must stay intact.
    EXPECT_EQ(r.Key, std::string(64, 'k'));
    EXPECT_EQ(r.ValueName, "Name");
    EXPECT_EQ(r.Value.Text, "hello");

    // A write of 128 bytes has an empty text; a read ignores what follows.
    b = EncodeRegistryRequest(rskRead, 4, "\\Software", "V", {rvkInteger, "", 0, false});
    // A read request carries the wanted kind but no value, so it ends with the fixed part.
    ASSERT_EQ(b.size(), RegistryRequestSize);
    ASSERT_EQ(DecodeRegistryRequest(b.data(), b.size(), r), TRegistryDecodeResult::Ok);
    EXPECT_EQ(r.Value.Kind, rvkInteger);

    // Short records, short values and bad kinds are refused.
    EXPECT_EQ(DecodeRegistryRequest(b.data(), 127, r), TRegistryDecodeResult::TooShort);
    b = EncodeRegistryRequest(rskWrite, 4, "\\K", "V", {rvkInteger, "", 7, false});
    // The integer needs all of bytes 128 to 131; with three of them the write is refused.
    EXPECT_EQ(DecodeRegistryRequest(b.data(), b.size() - 1, r), TRegistryDecodeResult::TooShort);
    // The low byte of the kind is at 126. Kinds 0 to 2 are text, integer and yes/no, so 3 is the
    // first one outside the range.
    b[126] = 3;
    EXPECT_EQ(DecodeRegistryRequest(b.data(), b.size(), r), TRegistryDecodeResult::BadValueKind);
}

TEST(ServicePortRecords, ConfigurationRecordRoundTrip)
{
    const auto fields = SampleConfiguration();
    const auto b = EncodeConfigurationRecord(rskConfigurationRead, 11, fields);
    EXPECT_EQ(Header(b).Length, static_cast<int32_t>(b.size()));
    TServiceConfigurationFields back;
    int read = 0;
    ASSERT_TRUE(DecodeConfigurationRecord(b.data(), b.size(), back, &read));
    // The count covers all fields in the record, also those SampleConfiguration leaves at their
    // defaults; it sets 26 of them. A field added to the record changes this number and the
    // expected one must follow.
    EXPECT_EQ(read, 40);
    EXPECT_EQ(back, fields);
}

TEST(ServicePortRecords, ShortConfigurationRecordKeepsTheFieldsReadSoFar)
{
    auto fields = SampleConfiguration();
    const auto b = EncodeConfigurationRecord(rskConfigurationWrite, 11, fields);
    // Cut inside the "Server Name" text: four fields read.
    const size_t cut = 12 + 4 + (4 + fields.CTDriverName.size()) + (4 + 6) + (4 + 9) + 6;
    TServiceConfigurationFields back;
    // Preset so that an untouched field can be told from one read as empty.
    back.ServerName = "before";
    int read = 0;
    // The last 6 bytes of the cut are the length word of "pbx-host" and two of its 8 characters.
    // The decoder returns false, but the four fields before it are already stored, so a caller
    // that ignores the result works with a partly filled structure.
    EXPECT_FALSE(DecodeConfigurationRecord(b.data(), cut, back, &read));
    EXPECT_EQ(read, 4);
    EXPECT_EQ(back.CTUserPassword, "scrambled");
    EXPECT_EQ(back.ServerName, "before");
    // A counted text of negative length reads as empty; a 16-bit port keeps the
    // high half of its field.
    auto negative = b;
    // The 12-byte header and the 4 bytes of CTLinkProperties come first.
    const size_t driverLength = 16;
    const int32_t minus = -4;
    std::memcpy(negative.data() + driverLength, &minus, 4);
    TServiceConfigurationFields wide;
    wide.ServerPortNo = 0x10000;
    // The name's characters are still in the record after its length was made negative. They are
    // then taken for the fields that follow, so the decode as a whole fails although the driver
    // name itself reads as empty.
    EXPECT_FALSE(DecodeConfigurationRecord(negative.data(), negative.size(), wide));
    EXPECT_TRUE(wide.CTDriverName.empty());
}

TEST(ServicePortRecords, StatisticsQueueKindsAndSummary)
{
    TStatisticsRecord s;
    s.ClientConnections = 4;
    s.Queues = {
        {TStatisticsQueueType::ICD, 2, "QUE1", 3, 1, 1, true},       // kind 1
        {TStatisticsQueueType::ICD, 14, "QUE2", 2, 0, 0, true},      // kind 5
        {TStatisticsQueueType::ICD, 2, "QUE3", 4, 0, 0, false},      // flagged
        {TStatisticsQueueType::Console, 15, "QUE4", 1, 2, 2, true},  // kind 1
        {TStatisticsQueueType::Console, 9, "QUE5", 5, 1, 0, true},   // kind 5
        {TStatisticsQueueType::Script, 0, "QUE6", 7, 8, 9, true},    // script
    };
    const auto b = EncodeStatistics(1, s);
    std::vector<TStatisticsQueueEntry> entries;
    TStatisticsSummary sum;
    ASSERT_TRUE(DecodeStatistics(b.data(), b.size(), entries, sum));
    ASSERT_EQ(entries.size(), 6u);
    // The kind comes from the queue type together with the number beside it: 2 and 14 give 1 and 5
    // for an ICD queue, 15 and 9 give 1 and 5 for a console queue. A script queue is kind 3.
    const int32_t kinds[] = {1, 5, 1, 1, 5, 3};
    // The flag is set where the queue's last member is false, here QUE3 alone.
    const int32_t flags[] = {0, 0, 1, 0, 0, 0};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Kind, kinds[i]) << i;
        EXPECT_EQ(entries[i].Flag, flags[i]) << i;
    }
    // None of the 7, 8 and 9 given for the script queue reaches this value.
    EXPECT_EQ(entries[5].ValueC, 0);
    EXPECT_EQ(sum.Kind1Queues, 2);
    // QUE1 with 3 and QUE4 with 1. QUE3 also has kind 1, but a flagged queue is counted in the
    // flagged figures alone, so its 4 calls are not added here.
    EXPECT_EQ(sum.Kind1Calls, 4);
    EXPECT_EQ(sum.Kind5Queues, 2);
    EXPECT_EQ(sum.Kind5Calls, 7);
    EXPECT_EQ(sum.FlaggedQueues, 1);
    EXPECT_EQ(sum.FlaggedCalls, 4);
    EXPECT_EQ(sum.ScriptQueues, 1);

    // No queues: the entry list is the single -1.
    const auto empty = EncodeStatistics(1, {});
    // The same list and summary are passed again; the six entries of the first decode must be gone
    // afterwards.
    ASSERT_TRUE(DecodeStatistics(empty.data(), empty.size(), entries, sum));
    EXPECT_TRUE(entries.empty());
    // Adds up to 173 bytes: 12 for the header, 96 and 8 for integers, 5 for the single-byte flags,
    // 4 for the closing -1 and 48 for the last twelve integers.
    EXPECT_EQ(empty.size(), 12u + 24 * 4 + 5 + 2 * 4 + 4 + 12 * 4);
}

// Every figure around the queue entries reads back from its own place.
TEST(ServicePortRecords, StatisticsFiguresRoundTrip)
{
    TStatisticsRecord s;
    int32_t next = 1;
    // Gives the 17 figures the values 1 to 17, so that a figure read from its neighbour's place
    // shows up as a wrong number. A new figure has to be added here and to both lists below.
    for (int32_t* field : {&s.RoutingTimerEvents, &s.PostedRoutingEvents, &s.JournalEntries, &s.ClientConnections,
                           &s.OpenCallHistory, &s.TelephonyCalls, &s.DataCalls, &s.VoiceEvents, &s.RuntimeEvents,
                           &s.OutstandingCTRequests, &s.LoggedOnICDAgents, &s.LoggedOnOtherAgents,
                           &s.AvailableAgentDevices, &s.AvailableOperatorDevices, &s.SystemWaitingCalls,
                           &s.SystemActiveCalls, &s.VoicePortsInUse})
        *field = next++;
    // Three of the five flags are set and the two between them stay false, so a flag read one
    // place off is noticed.
    s.CTLinkActive = s.LoggingDatabaseActive = s.VoiceClientConnected = true;
    s.Queues = {{TStatisticsQueueType::ICD, 3, "QUE1", 2, 1, 1, true}};
    const auto b = EncodeStatistics(1, s);
    std::vector<TStatisticsQueueEntry> entries;
    TStatisticsSummary sum;
    TStatisticsRecord back;
    // The last argument is optional. Without it, as in the test before, the decoder returns the
    // entries and the summary alone.
    ASSERT_TRUE(DecodeStatistics(b.data(), b.size(), entries, sum, &back));
    EXPECT_EQ(entries.size(), 1u);
    const std::vector<int32_t> sent = {s.RoutingTimerEvents, s.PostedRoutingEvents, s.JournalEntries,
                                       s.ClientConnections, s.OpenCallHistory, s.TelephonyCalls, s.DataCalls,
                                       s.VoiceEvents, s.RuntimeEvents, s.OutstandingCTRequests, s.LoggedOnICDAgents,
                                       s.LoggedOnOtherAgents, s.AvailableAgentDevices, s.AvailableOperatorDevices,
                                       s.SystemWaitingCalls, s.SystemActiveCalls, s.VoicePortsInUse};
    const std::vector<int32_t> read = {back.RoutingTimerEvents, back.PostedRoutingEvents, back.JournalEntries,
                                       back.ClientConnections, back.OpenCallHistory, back.TelephonyCalls,
                                       back.DataCalls, back.VoiceEvents, back.RuntimeEvents,
                                       back.OutstandingCTRequests, back.LoggedOnICDAgents, back.LoggedOnOtherAgents,
                                       back.AvailableAgentDevices, back.AvailableOperatorDevices,
                                       back.SystemWaitingCalls, back.SystemActiveCalls, back.VoicePortsInUse};
    EXPECT_EQ(read, sent);
    EXPECT_TRUE(back.CTLinkActive);
    EXPECT_FALSE(back.ConfigDatabaseActive);
    EXPECT_TRUE(back.LoggingDatabaseActive);
    EXPECT_FALSE(back.ClientServerActive);
    EXPECT_TRUE(back.VoiceClientConnected);
}

TEST(ServicePortRecords, TruncatedRepliesAreRefused)
{
    // One record for each of the five decoders below, with at least one byte of content where the
    // record holds a text.
    const TServicePortBytes records[] = {
        EncodeServerStatus({}), EncodeCustomStatistics(1, {}), EncodeTextRecord(etInformationText, 1, "line"),
        EncodeConfirmationValue(1, {rvkText, "x", 0, false}), EncodeFailure(1, 2)};
    for (const auto& r : records)
        for (size_t n = 0; n < r.size(); ++n) {
            TServerStatusRecord s;
            TCustomStatisticsRecord c;
            std::string t;
            TRegistryValue v;
            uint16_t code = 0;
            // Every decoder is tried on every shortened record, not just on its own kind. Size
            // alone cannot decide this: 20 bytes of the 32-byte server status are more than a
            // whole 16-byte failure record, and DecodeFailure must still refuse them. One decoder
            // returning true is enough to fail the check.
            EXPECT_FALSE(DecodeServerStatus(r.data(), n, s) || DecodeCustomStatistics(r.data(), n, c) ||
                         DecodeTextRecord(r.data(), n, t) || DecodeConfirmationValue(r.data(), n, v) ||
                         DecodeFailure(r.data(), n, code))
                << n;
        }
}
