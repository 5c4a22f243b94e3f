/*
 * Pins down the voice record codec byte by byte. Expected requests are laid out by hand from
 * literal offsets, so a change to the codec's layout table shows up as a difference instead of
 * passing unnoticed in a round trip. Replies and events are encoded, read back and compared, and
 * frames are then damaged on purpose to see where the walk stops and what reason it gives. The
 * small builders for bytes, integers and replies are shared by the tests, which need no socket and
 * no order among themselves.
 */
#include "Server/Source/telephony/voice/VoiceRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Starts from zeros and copies each text to its offset, so whatever is not named is expected to be
// zero. No terminator is added, and a part must fit within size because the writes are not
// bounds-checked.
std::vector<uint8_t> Bytes(std::initializer_list<std::pair<size_t, std::string>> parts, size_t size)
{
    std::vector<uint8_t> out(size, 0);
    for (const auto& [offset, text] : parts)
        for (size_t i = 0; i < text.size(); ++i) out[offset + i] = static_cast<uint8_t>(text[i]);
    return out;
}

// Gives the integer as a four-character string, so that it can be joined with others: Le(3) is the
// bytes 03 00 00 00. The string is made with its length, as the zeros would end a plain literal.
std::string Le(int32_t v)
{
    std::string s(4, '\0');
    PutVoiceInt32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

// Golden bytes of every request: header, fields at their offsets, zeros elsewhere.
struct TRequestCase {
    // Name only labels the case in a failure message.
    const char* Name;
    TVoiceRecord Record;
    std::vector<uint8_t> Expected;
};

// Builds each request together with its expected bytes. The type leads the header, and h supplies
// the other eight bytes: the invoke identifier, then sub-code 0 for a request.
std::vector<TRequestCase> RequestCases()
{
    const int32_t id = 0x70000001;
    const std::string h = Le(id) + Le(0);
    // Every case starts from a fresh record, so no field of the case before it can leak into the
    // next.
    auto rec = [&](int32_t type) {
        TVoiceRecord r;
        r.Type = type;
        r.Invoke = id;
        return r;
    };
    std::vector<TRequestCase> cases;
    TVoiceRecord r = rec(vrRegister);
    r.Name = "Quarn Server";
    cases.push_back({"Register", r, Bytes({{0, Le(1) + h}, {12, "Quarn Server"}}, 64)});
    cases.push_back({"Unregister", rec(vrUnregister), Bytes({{0, Le(2) + h}}, 12)});
    cases.push_back({"PortAllocation", rec(vrPortAllocation), Bytes({{0, Le(3) + h}}, 12)});
    for (const auto& [type, name] : std::vector<std::pair<int32_t, const char*>>{
             {vrPortFree, "PortFree"}, {vrStopMessage, "StopMessage"}, {vrStopScript, "StopScript"},
             {vrPortAnswer, "PortAnswer"}}) {
        r = rec(type);
        r.Port = "4001";
        // 12 header bytes and a 44-byte port field make the 56 bytes.
        cases.push_back({name, r, Bytes({{0, Le(type) + h}, {12, "4001"}}, 56)});
    }
    for (const auto& [type, name] :
         std::vector<std::pair<int32_t, const char*>>{{vrAssignPort, "AssignPort"}, {vrUnassignPort, "UnassignPort"}}) {
        r = rec(type);
        r.Device = "2100";
        cases.push_back({name, r, Bytes({{0, Le(type) + h}, {12, "2100"}}, 56)});
    }
    r = rec(vrPlayMessage);
    r.Port = "4001";
    r.Message = "IQP01";
    r.Value = 6;
    // The port is only 41 bytes wide here, so the message starts at 12 + 41 = 53. Its 10 bytes end
    // at 63, one zero byte follows, and the value sits at 64, which makes 68 in all.
    cases.push_back({"PlayMessage", r, Bytes({{0, Le(14) + h}, {12, "4001"}, {53, "IQP01"}, {64, Le(6)}}, 68)});
    r = rec(vrPlayScript);
    r.Port = "4001";
    r.Script = "SCR1";
    cases.push_back({"PlayScript", r, Bytes({{0, Le(21) + h}, {12, "4001"}, {53, "SCR1"}}, 64)});
    return cases;
}

// Reads each request in both directions: the server side takes it, while the client side must call
// the same bytes unknown.
TEST(VoiceRecords, EachRequestHasItsGoldenBytesAndReadsBack)
{
    for (const TRequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = EncodeVoiceRecord(c.Record);
        EXPECT_EQ(bytes, c.Expected);
        TVoiceRecord back;
        size_t size = 0;
        ASSERT_EQ(ReadVoiceRecord(bytes.data(), bytes.size(), vdToServer, back, size), vrdRecord);
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(back.Invoke, c.Record.Invoke);
        EXPECT_EQ(back.Port, c.Record.Port);
        EXPECT_EQ(back.Device, c.Record.Device);
        EXPECT_EQ(back.Name, c.Record.Name);
        // A request is not a record the client takes.
        EXPECT_EQ(ReadVoiceRecord(bytes.data(), bytes.size(), vdToClient, back, size), vrdUnknown);
    }
}

TEST(VoiceRecords, TextsAreCutToWidthMinusOneOnACharacterBoundary)
{
    TVoiceRecord r;
    r.Type = vrPlayMessage;
    r.Port = std::string(60, 'p');
    r.Message = "12345678\xC3\xA9";  // 10 bytes; 9 fit, the last character would be split
    const std::vector<uint8_t> bytes = EncodeVoiceRecord(r);
    // Offset 52 is the last byte of the port field, so 40 of the 60 characters remain.
    EXPECT_EQ(bytes[12 + 40], 0);  // terminator of the 41-byte port
    TVoiceRecord back;
    size_t size = 0;
    ASSERT_EQ(ReadVoiceRecord(bytes.data(), bytes.size(), vdToServer, back, size), vrdRecord);
    EXPECT_EQ(back.Port, std::string(40, 'p'));
    // Keeping 9 bytes would leave 0xC3 without its second byte, so the cut moves back to the 8
    // bytes before the character.
    EXPECT_EQ(back.Message, "12345678");
}

// Covers the two record types that carry data of their own length, plus one of fixed size, then
// checks the fixed sizes in the table.
TEST(VoiceRecords, EveryReplyAndEventRoundTrips)
{
    TVoiceRecord stop;
    stop.Type = vrScriptStopped;
    stop.Sub = vscEvent;
    stop.Invoke = 7;
    stop.Port = "4001";
    stop.Script = "SCR1";
    stop.OutCome = 3;
    stop.NoPackets = 2;
    stop.Destination = "Q100";
    // The second pair has an empty value, which is still stored as a lone terminator.
    stop.Data = EncodeScriptPairs({{"Account", "123"}, {"Pin", ""}});
    TVoiceRecord sent;
    sent.Type = vrScriptSent;
    sent.Sub = vscEvent;
    sent.Script = "SCR1";
    sent.Description = "Welcome";
    sent.Directory = "/scripts";
    // The empty line in the middle must survive as "", since dropping it would change the number
    // of lines.
    sent.Lines = {"one", "", "three"};
    TVoiceRecord service;
    service.Type = vrPortService;
    service.Sub = vscEvent;
    service.Device = "2100";
    service.Flag = "Y";
    for (const TVoiceRecord& r : {stop, sent, service}) {
        SCOPED_TRACE(r.Type);
        const std::vector<uint8_t> bytes = EncodeVoiceRecord(r);
        TVoiceRecord back;
        size_t size = 0;
        ASSERT_EQ(ReadVoiceRecord(bytes.data(), bytes.size(), vdToClient, back, size), vrdRecord);
        // The size read must include the record's own data, as the walk uses it to find the next
        // record.
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(back.Port, r.Port);
        EXPECT_EQ(back.Script, r.Script);
        EXPECT_EQ(back.OutCome, r.OutCome);
        EXPECT_EQ(back.Destination, r.Destination);
        EXPECT_EQ(back.Data, r.Data);
        EXPECT_EQ(back.Lines, r.Lines);
        EXPECT_EQ(back.Device, r.Device);
        EXPECT_EQ(back.Flag, r.Flag);
    }
    // Fixed sizes of the table's rows.
    for (const auto& [type, size] : std::vector<std::pair<int32_t, size_t>>{
             {0, 48}, {100, 12}, {101, 56}, {102, 16}, {103, 16}, {104, 16}, {105, 76}, {106, 64}, {109, 64},
             {110, 100}, {111, 64}, {112, 64}, {113, 64}, {115, 16}, {116, 24}, {117, 268}, {118, 64}, {119, 120},
             {120, 24}, {121, 56}, {122, 24}, {123, 24}, {124, 24}, {125, 68}, {126, 340}, {150, 56}})
        EXPECT_EQ(VoiceRecordFixedSize(type), size) << type;
    // 114 is a gap between two known types, and an unknown type has size 0.
    EXPECT_EQ(VoiceRecordFixedSize(114), 0u);
}

TEST(VoiceRecords, ScriptStoppedFieldsSitAtTheirOffsets)
{
    TVoiceRecord r;
    r.Type = vrScriptStopped;
    r.Sub = vscEvent;
    r.OutCome = 6;
    r.NoPackets = 1;
    r.Destination = "2000";
    r.Data = EncodeScriptPairs({{"A", "B"}});
    const std::vector<uint8_t> b = EncodeVoiceRecord(r);
    // The fixed part is 120 bytes and the pair adds "A", zero, "B", zero: 124. This is an ASSERT
    // because the lines below index up to byte 123.
    ASSERT_EQ(b.size(), 124u);
    EXPECT_EQ(GetVoiceInt32(&b[64]), 6);
    EXPECT_EQ(GetVoiceInt32(&b[68]), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[72]), 4), "2000");
    // The byte length of the pairs, 4, closes the fixed part; it is separate from the pair count
    // at 68.
    EXPECT_EQ(GetVoiceInt32(&b[116]), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[120]), 4), std::string("A\0B\0", 4));
}

// Joins records into a frame's payload, without the length prefix, as WalkVoiceFrame expects it.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TVoiceRecord Reply(int32_t type, int32_t invoke)
{
    TVoiceRecord r;
    r.Type = type;
    r.Sub = vscReply;
    r.Invoke = invoke;
    return r;
}

// An unknown type gives no size to skip by, so the walk cannot find the record after it and
// identifier 3 is never handed on.
TEST(VoiceRecords, WalkHandsOnEachRecordAndStopsAtAnUnknownType)
{
    std::vector<uint8_t> unknown(16, 0);
    PutVoiceInt32(unknown.data(), 999);
    const auto frame = Concat({EncodeVoiceRecord(Reply(100, 1)), EncodeVoiceRecord(Reply(102, 2)), unknown,
                               EncodeVoiceRecord(Reply(100, 3))});
    std::vector<int32_t> seen;
    TVoiceRead stop = vrdRecord;
    EXPECT_EQ(WalkVoiceFrame(frame.data(), frame.size(), vdToClient,
                             [&](const TVoiceRecord& r) { seen.push_back(r.Invoke); }, &stop),
              2u);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(stop, vrdUnknown);
}

// Each way a record can lie about its size ends the walk after the records before it.
TEST(VoiceRecords, WalkEndsAtARecordThatRunsPastTheFrame)
{
    TVoiceRecord stop;
    stop.Type = vrScriptStopped;
    stop.Sub = vscEvent;
    stop.NoPackets = 1;
    stop.Data = EncodeScriptPairs({{"L", "D"}});
    TVoiceRecord sent;
    sent.Type = vrScriptSent;
    sent.Sub = vscEvent;
    sent.Lines = {"abc"};
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Second;
    };
    std::vector<TCase> cases;
    // Takes the bytes by value, so each case damages its own copy and the good records stay usable
    // for the next.
    auto lying = [](std::vector<uint8_t> b, size_t at, int32_t v) {
        PutVoiceInt32(&b[at], v);
        return b;
    };
    const auto s = EncodeVoiceRecord(stop);
    const auto t = EncodeVoiceRecord(sent);
    cases.push_back({"pairs length past the frame", lying(s, 116, 1000)});
    // As an unsigned size, -1 would become a huge length, so it has to be refused as well.
    cases.push_back({"negative pairs length", lying(s, 116, -1)});
    cases.push_back({"lines length past the frame", lying(t, 332, 1000)});
    cases.push_back({"line count past the lines", lying(t, 336, 2)});
    // Offset 340 is the first byte after the fixed part: the length in front of the first line,
    // which really holds 3 bytes.
    cases.push_back({"line length past the lines", lying(t, 340, 50)});
    cases.push_back({"fixed part cut short", std::vector<uint8_t>(s.begin(), s.begin() + 60)});
    // Three bytes do not even hold the type.
    cases.push_back({"header cut short", std::vector<uint8_t>(s.begin(), s.begin() + 3)});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A good confirmation goes first, to show that records ahead of the damaged one are still
        // handed on.
        const auto frame = Concat({EncodeVoiceRecord(Reply(100, 1)), c.Second});
        int count = 0;
        TVoiceRead why = vrdRecord;
        EXPECT_EQ(WalkVoiceFrame(frame.data(), frame.size(), vdToClient, [&](const TVoiceRecord&) { ++count; }, &why),
                  1u);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(why, vrdMalformed);
    }
}

// The reader must stop at the field's 44 bytes, which here are also the end of the record, and not
// search on for a zero.
TEST(VoiceRecords, ATextWithoutTerminatorStopsAtItsWidth)
{
    std::vector<uint8_t> b = EncodeVoiceRecord(Reply(vrPortAllocationConfirmation, 1));
    std::fill(b.begin() + 12, b.end(), 'x');  // 44 bytes, no terminator
    TVoiceRecord r;
    size_t size = 0;
    ASSERT_EQ(ReadVoiceRecord(b.data(), b.size(), vdToClient, r, size), vrdRecord);
    EXPECT_EQ(r.Port, std::string(44, 'x'));
}

TEST(VoiceRecords, ScriptPairsReadInOrderUntilNoWholePairIsLeft)
{
    // The tail has a whole label "d", but "tail" lacks its terminator, so it is not a pair. The
    // length 6 is given because the text contains a zero. The empty value of "b" is a whole pair
    // and does not end the reading.
    const std::string data = EncodeScriptPairs({{"a", "1"}, {"b", ""}, {"c", "3"}}) + std::string("d\0tail", 6);
    size_t pos = 0;
    std::string label, value;
    std::vector<std::string> got;
    while (NextScriptPair(data, pos, label, value)) got.push_back(label + "=" + value);
    EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=", "c=3"}));
}

TEST(VoiceRecords, PeerTextsLoseTheirControlCharacters)
{
    EXPECT_EQ(EscapePeerText("ok 4001"), "ok 4001");
    // Quotes pass unchanged. The backslash is doubled, so that a real one cannot be mistaken for
    // the start of an escape.
    EXPECT_EQ(EscapePeerText(std::string("a\r\n\"b\"\x01\\", 8)), "a\\r\\n\"b\"\\x01\\\\");
}

}  // namespace
}  // namespace server
