/*
 * Checks the DirSync port messages in both directions: encoders against hex pictures, decoders
 * against what was encoded, and the two walkers that split a frame into messages. A message opens
 * with 12 bytes: a four-byte size, a two-byte type, a two-byte subtype and a four-byte event
 * number, low byte first. The walkers go from one message to the next and hand each to a callback.
 * Bad input is made by overwriting bytes of an encoded message at offsets worked out from this
 * layout.
 */
#include "common/protocol/DirSyncPortRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "common/protocol/tests/HexPicture.h"

using namespace common;

TEST(DirSyncPortRecords, RecordsHaveTheirExactBytes)
{
    // Few fields are set, each to a value of its own, so one written in the wrong place shows in
    // the picture. 0x01020304 in the last count has to come out as 04030201 at the very end.
    TRealtimeGlobalStatisEvent summary;
    summary.StaticDBStatus = 1;
    summary.PrimaryMSIState = 3;
    summary.ActivityCounters[0] = 2;
    summary.ActivityCounters[8] = -1;
    summary.ActiveSources = 4;
    summary.ActiveSynchSources = 5;
    summary.ListCounts[4] = 0x01020304;
    TAdminSourceStats stats{"S1", {}};
    stats.Counters[1] = 7;

    // Confirmation and failure carry size 0 although they are 12 bytes long; the other pictures
    // begin with their full size, as in 12000000 = 18 for the header, a four-byte length and AB.
    // Text lengths differ by message: property texts and report lines use four bytes, while the
    // source lists and source statistics use one. The summary holds no text, so its size is fixed:
    // 12 + 1 + 1 + 4 + 9 * 4 + 2 * 4 + 5 * 4 = 82, or 0x52.
    struct Case {
        const char* What;
        TDirSyncBytes Bytes;
        const char* Expected;
    } cases[] = {
        {"log-on", EncodeRegisterRequest(REGISTER_LOGON, 5, "AB"), "12000000 0400 0100 05000000 02000000 4142"},
        {"log-off", EncodeRegisterRequest(REGISTER_LOGOFF, 6, ""), "10000000 0400 0200 06000000 00000000"},
        {"report request", EncodeDebugInfoRequest(3, 9, -2, "x"),
         "15000000 0500 0300 09000000 feffffff 01000000 78"},
        {"property write", EncodePropertyRequest(PROPERTY_WRITE, 0x0102, "D", "", "N", "vv"),
         "20000000 0600 0200 02010000 01000000 44 00000000 01000000 4e 02000000 7676"},
        {"realtime request", EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_VERSIONINFO, 8),
         "0c000000 0700 0300 08000000"},
        {"confirmation", EncodeAdminConfirmation(-1), "00000000 0100 0000 ffffffff"},
        {"failure", EncodeAdminFailure(12, afcInProgress), "00000000 0200 0900 0c000000"},
        {"log-on info", EncodeAdminLogonInfo({REGISTER_LOGOFF, 3, true, 0x0201}),
         "0f000000 0400 0200 03000000 01 0102"},
        {"property value", EncodePropertyValue({"K", "S", "N", ""}),
         "1f000000 0600 0000 00000000 01000000 4b 01000000 53 01000000 4e 00000000"},
        {"report lines", EncodeReportLines({"ab", ""}), "1a000000 0500 0000 00000000 02000000 02000000 6162 00000000"},
        {"no report lines", EncodeReportLines({}), "10000000 0500 0000 00000000 00000000"},
        {"summary", EncodeRealtimeSummary(4, summary),
         "52000000 0700 0100 04000000 01 00 03000000"
         " 02000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 ffffffff"
         " 04000000 05000000 00000000 00000000 00000000 00000000 04030201"},
        {"source statistics", EncodeSourceStats(2, {stats}),
         "37000000 0700 0200 02000000 01000000 02 5331"
         " 00000000 07000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"version", EncodeVersionInfo(1, "1.0"), "13000000 0700 0300 01000000 03000000 312e30"},
        {"source headers", EncodeSourceHeaderList(7, {{"R", "D", "", "Y"}}),
         "17000000 0800 0300 07000000 01000000 0152 0144 00 0159"},
        {"source properties", EncodeSourcePropertyList(7, {{"R", "P", "v"}}),
         "16000000 0800 0400 07000000 01000000 0152 0150 0176"},
        {"no source properties", EncodeSourcePropertyList(7, {}), "10000000 0800 0400 07000000 00000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Bytes, Hex(c.Expected)) << c.What;
    EXPECT_EQ(EncodeRealtimeSummary(0, {}).size(), AdminSummarySize);
}

TEST(DirSyncPortRecords, RepliesRoundTrip)
{
    const TServerPropertyEvent value{"CT Connection", "Primary", "Server Name", "h\xc3\xa9st"};
    TServerPropertyEvent valueBack;
    const auto v = EncodePropertyValue(value);
    ASSERT_TRUE(DecodePropertyValue(v.data(), v.size(), valueBack));
    EXPECT_EQ(valueBack, value);

    TRealtimeGlobalStatisEvent summary;
    summary.DynamicDBStatus = 1;
    summary.PrimaryMSIState = 4;
    summary.ActivityCounters = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    summary.ActiveSources = 10;
    summary.ListCounts = {11, 12, 13, 14, 15};
    TRealtimeGlobalStatisEvent summaryBack;
    const auto s = EncodeRealtimeSummary(9, summary);
    ASSERT_TRUE(DecodeRealtimeSummary(s.data(), s.size(), summaryBack));
    EXPECT_EQ(summaryBack, summary);
    EXPECT_FALSE(DecodeRealtimeSummary(s.data(), s.size() - 1, summaryBack));

    // A name past 255 bytes is cut on a character boundary.
    std::vector<TAdminSourceStats> stats{{"ADMSOURCE", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                         {std::string(254, 'a') + "\xc3\xa9", {}}};
    std::vector<TAdminSourceStats> statsBack;
    const auto st = EncodeSourceStats(3, stats);
    ASSERT_TRUE(DecodeSourceStats(st.data(), st.size(), statsBack));
    // 254 letters and a two-byte character are 256 bytes, one more than a length byte can say. The
    // character is dropped whole, so the expected name is changed to the 254 letters before
    // comparing.
    stats[1].Name = std::string(254, 'a');
    EXPECT_EQ(statsBack, stats);

    const std::vector<TAdminSourceHeader> headers{{"A", "Alpha", "R", "Y"}, {"B", "", "W", "N"}};
    std::vector<TAdminSourceHeader> headersBack;
    const auto hd = EncodeSourceHeaderList(1, headers);
    ASSERT_TRUE(DecodeSourceHeaderList(hd.data(), hd.size(), headersBack));
    EXPECT_EQ(headersBack, headers);

    // The empty middle line has to survive as a line of its own.
    const std::vector<std::string> lines{"one", "", "three"};
    std::vector<std::string> linesBack;
    const auto rl = EncodeReportLines(lines);
    ASSERT_TRUE(DecodeReportLines(rl.data(), rl.size(), linesBack));
    EXPECT_EQ(linesBack, lines);

    TAdminLogonInfo info{REGISTER_LOGOFF, 77, false, 1}, infoBack;
    const auto li = EncodeAdminLogonInfo(info);
    ASSERT_TRUE(DecodeAdminLogonInfo(li.data(), li.size(), infoBack));
    EXPECT_EQ(infoBack, info);

    std::string version;
    const auto vi = EncodeVersionInfo(2, "2.1 (beta)");
    ASSERT_TRUE(DecodeVersionInfo(vi.data(), vi.size(), version));
    EXPECT_EQ(version, "2.1 (beta)");
}

TEST(DirSyncPortRecords, RequestsDecodeAndStopAtATextPastTheirEnd)
{
    TSystemPropertyRequest p;
    auto bytes = EncodePropertyRequest(PROPERTY_READ, 4, "Defaults", "", "Server Port No.", "");
    ASSERT_TRUE(DecodePropertyRequest(bytes.data(), bytes.size(), p));
    EXPECT_EQ(p.Header.EventNumber, 4);
    EXPECT_EQ(p.PropertyType, "Defaults");
    EXPECT_EQ(p.PropertyName, "Server Port No.");

    // The name's length claims more than the record holds: the record ends.
    bytes = EncodePropertyRequest(PROPERTY_WRITE, 4, "Defaults", "", "N", "V");
    // The index is 28: 12 header bytes, 4 for the length of Defaults, its 8 letters, and 4 for the
    // length of the empty text after it. 0x7f makes the name 127 bytes long where 6 bytes are
    // left.
    bytes[12 + 4 + 8 + 4] = 0x7f;  // the length of PropertyName
    EXPECT_FALSE(DecodePropertyRequest(bytes.data(), bytes.size(), p));
    // The type was read before the bad length and is kept. p still held the name from the first
    // request, so the empty name below shows that the decoder clears old texts even when it
    // returns false.
    EXPECT_EQ(p.PropertyType, "Defaults");
    EXPECT_TRUE(p.PropertyName.empty());
    EXPECT_TRUE(p.PropertyValue.empty());

    // A negative length is an empty text.
    bytes = EncodeRegisterRequest(REGISTER_LOGON, 1, "");
    // The length follows the 12-byte header. Four ff bytes are -1; taken as unsigned they would
    // claim over four billion bytes.
    bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xff;
    TRegisterRequest r;
    ASSERT_TRUE(DecodeRegisterRequest(bytes.data(), bytes.size(), r));
    EXPECT_TRUE(r.AppName.empty());
    // Exactly 12 bytes: no name field.
    EXPECT_FALSE(DecodeRegisterRequest(bytes.data(), 12, r));

    TDebugInfoRequest d;
    bytes = EncodeDebugInfoRequest(1, 2, 3, "  some data \t");
    ASSERT_TRUE(DecodeDebugInfoRequest(bytes.data(), bytes.size(), d));
    EXPECT_EQ(d.DebugSubType, 3);
    // Spaces and tabs at both ends are trimmed in decoding while the inner space stays, so such a
    // text does not come back as it was sent.
    EXPECT_EQ(d.DebugData, "some data");

    // A list count larger than its record can hold is refused, not reserved.
    auto list = EncodeReportLines({"a"});
    list[12] = list[13] = list[14] = 0xff;
    // With 0x7f on top the count is 0x7fffffff, the largest positive value, so a test for negative
    // counts would not catch it. Reserving for it would ask for over two billion strings.
    list[15] = 0x7f;
    std::vector<std::string> lines;
    EXPECT_FALSE(DecodeReportLines(list.data(), list.size(), lines));
}

TEST(DirSyncPortRecords, RequestWalkStepsPerTypeAndEndsOnBadRecords)
{
    auto cat = [](std::initializer_list<TDirSyncBytes> parts) {
        TDirSyncBytes all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The message is taken by value, so the caller's copy keeps its size. The first four bytes,
    // EventSize, are replaced and the rest stays.
    auto withSize = [](TDirSyncBytes b, int32_t size) {
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
        return b;
    };
    // Each message below has its own event number, so the numbers alone tell which ones reached
    // the callback.
    const auto keepAlive = EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 1);
    const auto logon = EncodeRegisterRequest(REGISTER_LOGON, 2, AdminApplicationName);
    // Realtime and configuration requests are 12 bytes whatever EventSize says.
    const auto realtime0 = withSize(EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 3), 0);
    const auto config = withSize(EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEHEADER, 4), 999);
    const auto unknown = EncodeAdminHeaderOnly(42, 0, 5);
    // Used as a step, a size of 0 would keep the walk on the same message without end.
    const auto zeroSize = withSize(EncodeRegisterRequest(REGISTER_LOGON, 6, "x"), 0);
    const auto pastEnd = withSize(EncodePropertyRequest(PROPERTY_READ, 7, "a", "", "b", ""), 500);

    // Numbers lists the messages handed out before the walk ended. Those in front of a bad one are
    // still delivered; the bad one and whatever follows are not. For log-on, zero size, keep-alive
    // only 2 is seen, since without a usable size the next start is unknown. Two bytes left over
    // are less than a header and end as ShortRecord, while an empty frame counts as Complete.
    struct Case {
        const char* What;
        TDirSyncBytes Frame;
        std::vector<int32_t> Numbers;
        TAdminWalkEnd End;
    } cases[] = {
        {"keep-alive then log-on", cat({keepAlive, logon}), {1, 2}, TAdminWalkEnd::Complete},
        {"header-only records", cat({realtime0, config, keepAlive}), {3, 4, 1}, TAdminWalkEnd::Complete},
        {"unknown type drops the rest", cat({keepAlive, unknown, logon}), {1}, TAdminWalkEnd::UnknownType},
        {"EventSize 0 ends the walk", cat({logon, zeroSize, keepAlive}), {2}, TAdminWalkEnd::BadSize},
        {"EventSize past the frame", cat({keepAlive, pastEnd}), {1}, TAdminWalkEnd::BadSize},
        {"a message and 2 bytes", cat({keepAlive, TDirSyncBytes{1, 2}}), {1}, TAdminWalkEnd::ShortRecord},
        {"empty frame", {}, {}, TAdminWalkEnd::Complete},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> seen;
        const auto end = WalkAdminRequestFrame(c.Frame.data(), c.Frame.size(),
                                               [&](const TAdminEventHeader& h, const uint8_t*, size_t n) {
                                                   EXPECT_GE(n, AdminHeaderSize);
                                                   seen.push_back(h.EventNumber);
                                                   return true;
                                               });
        EXPECT_EQ(seen, c.Numbers) << c.What;
        EXPECT_EQ(end, c.End) << c.What;
    }
}

TEST(DirSyncPortRecords, ReplyWalkSplitsATransferFrame)
{
    TDirSyncBytes frame;
    // The frame is 12 + 12 + 16 + 15 + 12 = 67 bytes. The confirmation in front states size 0, so
    // the walker cannot step by that field and still has to hand it out as 12 bytes.
    for (const auto& part : {EncodeAdminConfirmation(3), EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_TRANSFERSTART, 3),
                             EncodeSourcePropertyList(3, {}), EncodeAdminLogonInfo({}),
                             EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_TRANSFEREND, 3)})
        frame.insert(frame.end(), part.begin(), part.end());
    std::vector<size_t> sizes;
    EXPECT_TRUE(WalkAdminReplyFrame(frame.data(), frame.size(),
                                    [&](const TAdminEventHeader&, const uint8_t*, size_t n) { sizes.push_back(n); }));
    EXPECT_EQ(sizes, (std::vector<size_t>{12, 12, 16, 15, 12}));
    // One byte less leaves 11 bytes for the closing message, not enough for a header, so the walk
    // has to report failure.
    EXPECT_FALSE(WalkAdminReplyFrame(frame.data(), frame.size() - 1,
                                     [](const TAdminEventHeader&, const uint8_t*, size_t) {}));
}
