// The configuration record decoders (fixed records, the counted sets of
// forms A and B, the one-item records of form C, the database details and
// the calendar sets) fed whole messages without a socket, and the
// configuration requests as the server reads them. Records come from the
// shared encoders the server writes them with.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/QueueEmergencyRequest.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "console/link/testing/TFakeServer.h"

using namespace common;
using namespace std::chrono_literals;
using console::TICDAgent;

namespace {

// Feeds hand-built binary messages straight into the agent's ClientReceiveEvent and checks which
// events come out, in what order and with which values. The handlers installed in the constructor
// copy the agent's properties into parallel vectors while an event is current, and a test can hang
// its own hook behind them. Most messages end with a known speed dial record, whose kind 45 shows
// that the walk found the next record even after a damaged one. One test instead drives requests
// over a loopback socket to a scripted server, and there the message loop must be pumped for
// anything to arrive.
class TICDAgentConfigRecords : public ::testing::Test {
protected:
    TICDAgentConfigRecords()
    {
        // Kind and invoke identifier are copied here because the properties describe only the
        // record being raised and the next one overwrites them. The hook runs last, so an event
        // whose hook throws has already been recorded; the failure tests count on that.
        agent.OnICDAgentEvent = [this](const void*, int32_t event) {
            events.push_back(event);
            kinds.push_back(agent.Properties().EventType);
            invokes.push_back(agent.Properties().InvokeIdentifier);
            if (onEvent) onEvent();
        };
        // Error and debug texts go into the same list, so one search over it covers whatever the
        // agent reports on either sink.
        agent.OnErrorEvent = [this](const std::string& text) { lines.push_back(text); };
        agent.SetOnDebugEvent([this](const std::string& text) { lines.push_back(text); });
    }

    // Empties the three event vectors together so that their indexes keep matching. The collected
    // lines and the hook are left alone: a test that needs those reset does it itself.
    void Clear()
    {
        events.clear();
        kinds.clear();
        invokes.clear();
    }

    // Pumped only by the test that talks to the server; the other tests call the decoder directly
    // and get their events before the call returns.
    TMessageLoop loop;
    // Parallel vectors with one entry per event: the event number, the EventType and the invoke
    // identifier at the same index belong together.
    std::vector<int32_t> events, kinds, invokes;
    std::vector<std::string> lines;
    // Optional extra step for each event, empty by default. It runs inside the agent's callback,
    // so it can read the current row or throw into the decoder.
    std::function<void()> onEvent;
    // Last: freed first, while what its handlers write to still lives.
    TICDAgent agent;
};

// A data record of the type with every field empty or zero, the first set
// to `first`.
std::string DataRecord(uint16_t type, const std::string& first, uint16_t subCode = rscData, uint32_t invoke = 9)
{
    // The pointer is used unchecked, so the type must be one that has a data record layout.
    const TDataRecordLayout* layout = DataRecordLayout(type);
    TDataRecord r;
    r.Header = {type, subCode, invoke};
    // Each value must have the variant type its field kind calls for: a string for texts and
    // flags, a double for Float64 and a 64-bit integer for the rest. A flag gets "N" rather than
    // an empty text.
    for (const auto& f : layout->Fields) {
        if (f.Kind == TDataFieldKind::Text || f.Kind == TDataFieldKind::Flag)
            r.Fields.emplace_back(std::string(f.Kind == TDataFieldKind::Flag ? "N" : ""));
        else if (f.Kind == TDataFieldKind::Float64)
            r.Fields.emplace_back(0.0);
        else
            r.Fields.emplace_back(int64_t{0});
    }
    // Assigning a string replaces whatever the loop put there, so this suits layouts whose first
    // field is a text, such as the unique references tested here.
    r.Fields[0] = first;
    std::string out;
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(AppendDataRecord(out, r));
    return out;
}

// A row of the layout: texts "t<row>.<column>", codes 'Y', numbers the row.
TSetRow SetRow(const TRecordSetLayout& layout, int row)
{
    // Builds the row in column order, with the variant type each kind needs. Row 2 of a set
    // therefore has "t2.0" in a first text column, which lets a test tell which row was decoded
    // last.
    TSetRow values;
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        const auto kind = layout.Fields[i].Kind;
        if (kind == TSetFieldKind::ShortText || kind == TSetFieldKind::LongText)
            values.emplace_back("t" + std::to_string(row) + "." + std::to_string(i));
        else if (kind == TSetFieldKind::Code)
            values.emplace_back(int64_t{'Y'});
        else
            values.emplace_back(int64_t{row});
    }
    return values;
}

// Encodes one counted set with the shared writer. With zero rows the result is still a record that
// the agent has to step over. The default invoke identifier 11 differs from the 9 of the data
// records and the 99 of the follower, so a mix-up shows.
std::string Set(uint16_t type, int rows, uint32_t invoke = 11)
{
    std::string out;
    TRecordSetWriter writer(out, *RecordSetLayout(type), invoke);
    for (int i = 0; i < rows; ++i) EXPECT_TRUE(writer.AddRow(SetRow(*RecordSetLayout(type), i)));
    writer.Finish(true);
    return out;
}

// A record that follows the one under test: proves the walk stepped over it.
std::string Follower()
{
    // Raised as event 17 with kind 45. If a decoder stepped by a wrong length, this record would
    // not be found and the 45 would be missing from the end of the list.
    return DataRecord(cdrSpeedDial, "AFTER", rscData, 99);
}

}  // namespace

// Sends each type three ways in one message: as a reply, which must stay silent, as data, which
// must raise its kind, and then the follower.
TEST_F(TICDAgentConfigRecords, FixedRecordsRaiseTheirKinds)
{
    // Pairs a record type with the EventType it must raise and the name of its first column, where
    // DataRecord puts the reference.
    struct TCase {
        uint16_t Type;
        int32_t Kind;
        const char* Column;
    };
    const TCase cases[] = {
        {63, 1, "Agent_Unique_Ref"},        {64, 2, "Agent_Unique_Ref"},     {65, 3, "Queue_Unique_Ref"},
        {66, 4, "Queue_Unique_Ref"},        {70, 8, "Agent_Unique_Ref"},     {130, 21, "Queue_Unique_Ref"},
        {189, 44, "Notes_Unique_Ref"},      {192, 45, "Speed_Dials_Unique_Ref"}, {230, 25, "Reason_Unique_ref"},
        {231, 26, "Completion_Unique_Ref"}, {232, 27, "Completion_Unique_Ref"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        Clear();
        // A record of another sub-code is stepped over without an event.
        agent.ClientReceiveEvent(DataRecord(c.Type, "NOT", rscReply) + DataRecord(c.Type, "REF000001") +
                                 Follower());
        // Fatal on purpose, since front() below needs at least one entry. For type 192 both kinds
        // are 45, and there the count of two is what shows that the reply was skipped.
        ASSERT_EQ(kinds, (std::vector<int32_t>{c.Kind, 45}));
        // The event number is 17 for each of these types; only EventType tells them apart.
        EXPECT_EQ(events, (std::vector<int32_t>{17, 17}));
        EXPECT_EQ(invokes.front(), 9);
        // Sent again alone: the follower is a data record too, so after the first message the
        // current row would be the follower's.
        agent.ClientReceiveEvent(DataRecord(c.Type, "REF000001"));
        EXPECT_EQ(agent.DataRow().Text(c.Column), "REF000001");
        // Compares addresses: the event object is the agent's own row, not a copy, so a handler
        // that wants to keep the values has to copy them.
        EXPECT_EQ(agent.Properties().EventObject, &agent.DataRow());
    }
}

TEST_F(TICDAgentConfigRecords, AgentAndDatabasePasswordsAreKeptPlainAndNeverLogged)
{
    // Thirteen characters long. The agent record carries only the first 12 and the database record
    // carries all of them, so the two expected values differ by the last character.
    const std::string secret = "Hunter2secret";
    // Agent details (63): the password field holds the scrambled text.
    const TDataRecordLayout* layout = DataRecordLayout(cdrAgentDetails);
    std::string agentRecord = DataRecord(cdrAgentDetails, "AGT1");
    // DataRecord left the password empty, so the scrambled text is written into the finished bytes
    // at the offset and width the layout gives for that column.
    for (const auto& f : layout->Fields)
        if (std::string_view(f.Name) == "Password")
            PutFixedText(agentRecord, f.Offset, f.Width, EncodeText(secret.substr(0, 12), kPasswordScrambleKey));
    agent.ClientReceiveEvent(agentRecord);
    ASSERT_EQ(kinds, std::vector<int32_t>{1});
    // The row holds the readable text, so the decoder has undone the scrambling before the event
    // is raised.
    EXPECT_EQ(agent.DataRow().Text("Password"), secret.substr(0, 12));

    // Database details (212): eight word texts, the seventh scrambled.
    TItemRecord db{{212, rscData, 5},
                   1,
                   {std::string("STATICDB"), std::string("dbsOpen"), std::string("db.example"),
                    std::string("QPSQL"), std::string("brenvo"), std::string("brenvo_user"),
                    EncodeText(secret, kPasswordScrambleKey), std::string("DSN1")}};
    std::string dbRecord;
    ASSERT_TRUE(AppendItemRecord(dbRecord, db));
    Clear();
    // The follower directly after a record of variable length checks that the step is taken from
    // the length in its head.
    agent.ClientReceiveEvent(dbRecord + Follower());
    ASSERT_EQ(kinds, (std::vector<int32_t>{62, 45}));
    agent.ClientReceiveEvent(dbRecord);
    EXPECT_EQ(agent.ItemRow().Text("Password"), secret);
    EXPECT_EQ(agent.ItemRow().Text("Database_Kind"), "STATICDB");
    EXPECT_EQ(agent.ItemRow().Text("ODBC_Data_Source_Name"), "DSN1");

    // A data length past the fields: the item is not raised, nothing read
    // past its record, the next record still decoded.
    std::string lying = dbRecord;
    // Offset 12 holds the data length. It is lowered by 3 and the same 3 bytes are cut off the
    // end, so the head still points exactly at the next record while the last text no longer fits.
    PutUInt32(lying, 12, GetUInt32(lying, 12) - 3);
    lying.resize(lying.size() - 3);
    Clear();
    agent.ClientReceiveEvent(lying + Follower());
    // No kind 62 at all: an item is raised whole or not at all, with no event for the fields that
    // could still be read.
    EXPECT_EQ(kinds, std::vector<int32_t>{45});

    // Nothing in this test empties the list, so it covers the good records and the damaged one.
    // The 12-character start is common to both passwords, so finding it would expose either.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(secret.substr(0, 12)), std::string::npos) << line;
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(TICDAgentConfigRecords, FormACountsAndLyingHeads)
{
    struct TCase {
        uint16_t Type;
        int32_t Kind;
    };
    // Four record types that share one shape: the count at offset 8, the record length at offset
    // 12 and the rows from offset 16.
    const TCase cases[] = {{170, 35}, {324, 58}, {325, 59}, {327, 61}};
    for (const auto& c : cases) {
        // Zero is included because an empty set must raise nothing and still be stepped over,
        // leaving just the follower's 45.
        for (int count : {0, 1, 3}) {
            SCOPED_TRACE(std::to_string(c.Type) + " count " + std::to_string(count));
            Clear();
            agent.ClientReceiveEvent(Set(c.Type, count) + Follower());
            std::vector<int32_t> expected(static_cast<size_t>(count), c.Kind);
            expected.push_back(45);
            EXPECT_EQ(kinds, expected);
            // Only the first entries are compared, because the last one belongs to the follower
            // with its identifier 99. For a count of zero both ranges are empty.
            EXPECT_EQ(std::vector<int32_t>(invokes.begin(), invokes.begin() + count),
                      std::vector<int32_t>(static_cast<size_t>(count), 11));
        }
        SCOPED_TRACE(c.Type);
        // Items in order: the last one raised is the last row.
        agent.ClientReceiveEvent(Set(c.Type, 3));
        // Rows are numbered from 0, so the third and last row has "t2.0" in its first column.
        EXPECT_EQ(agent.ContactRow().Text(RecordSetLayout(c.Type)->Fields[0].Name), "t2.0");

        // A count above the rows: the rows there are raised, the walk goes on.
        std::string more = Set(c.Type, 2);
        // The head now claims 5 rows while the record holds 2; the record length stays true, so
        // the decoder has to stop at the end of the record.
        PutUInt32(more, 8, 5);
        Clear();
        agent.ClientReceiveEvent(more + Follower());
        EXPECT_EQ(kinds, (std::vector<int32_t>{c.Kind, c.Kind, 45}));

        // A negative count raises nothing.
        std::string negative = Set(c.Type, 2);
        // All bits set reads as -1 in a signed 32-bit count. Taken as unsigned it would be over
        // four billion rows.
        PutUInt32(negative, 8, 0xFFFFFFFFu);
        Clear();
        agent.ClientReceiveEvent(negative + Follower());
        EXPECT_EQ(kinds, std::vector<int32_t>{45});

        // A length that cuts the second row: the first is raised, nothing
        // is read past the record and the walk steps by the head's length.
        std::string cut = Set(c.Type, 2);
        // Both rows have the same length, so this is the 16-byte head, one whole row and 2 bytes
        // of the second. With rows of 100 bytes the record has 216, and (16 + 216) / 2 + 2 gives
        // 118.
        const size_t shortLength = (16 + cut.size()) / 2 + 2;
        cut.resize(shortLength);
        // The length must be rewritten along with the cut, otherwise the walk would step into the
        // middle of the follower.
        PutUInt32(cut, 12, static_cast<uint32_t>(shortLength));
        Clear();
        agent.ClientReceiveEvent(cut + Follower());
        EXPECT_EQ(kinds, (std::vector<int32_t>{c.Kind, 45}));
    }
}

TEST_F(TICDAgentConfigRecords, FormBCountsAndLyingHeads)
{
    // Permission properties (216) are raised logged in or not.
    auto properties = [](int rows) {
        // Builds a form B set of permission properties with six texts per row; the last one is a
        // lower-case "y", which is checked further down.
        std::string out;
        TRecordSetWriter writer(out, *RecordSetLayout(cfrPermissionPropertySet), 13);
        for (int i = 0; i < rows; ++i)
            writer.AddRow({std::string("FEAT." + std::to_string(i)), std::string("CNSLA"), std::string("feature"),
                           std::string("Y"), std::string("N"), std::string("y")});
        writer.Finish(true);
        return out;
    };
    for (int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        Clear();
        agent.ClientReceiveEvent(properties(count) + Follower());
        // Kind 67 once per row. Nobody has logged on in this test, so these rows do not depend on
        // a session.
        std::vector<int32_t> expected(static_cast<size_t>(count), 67);
        expected.push_back(45);
        EXPECT_EQ(kinds, expected);
    }
    // A one-character flag "y" stays "y".
    agent.ClientReceiveEvent(properties(1));
    EXPECT_EQ(agent.ContactRow().Text("Boolean_Feature"), "y");
    // A count above the rows, and a negative one.
    std::string more = properties(2);
    // Form B keeps its count at offset 12, where form A keeps the record length; a patch at offset
    // 8 would change something else.
    PutUInt32(more, 12, 4);
    std::string negative = properties(2);
    // Reads as -2 when signed, so no row may be raised from this record although it holds two good
    // ones.
    PutUInt32(negative, 12, 0xFFFFFFFEu);
    Clear();
    // Both damaged records and a good one in a single message: two rows from the first, none from
    // the second, then the follower.
    agent.ClientReceiveEvent(more + negative + Follower());
    EXPECT_EQ(kinds, (std::vector<int32_t>{67, 67, 45}));
}

TEST_F(TICDAgentConfigRecords, ContactPropertiesAndDirectoryGroupContactsAndMacAddresses)
{
    std::string properties;
    // The second entry has an empty name, size 0 and a lower-case flag, to show that such an entry
    // neither ends the list nor gets normalised.
    AppendContactProperties(properties, 21,
                            {{"P1", "Mobile", 40, 'Y', 'N'}, {"P2", "", 0, 'y', 'Y'}, {"P3", "Notes", 255, 'N', 'N'}});
    std::vector<TContactPropertyEntry> seen;
    // Each entry is copied during its own event, because the accessor shows only the current one.
    // The follower fires the hook too, hence the check for kind 34.
    onEvent = [&] {
        if (agent.Properties().EventType == 34) seen.push_back(agent.ContactProperty());
    };
    agent.ClientReceiveEvent(properties + Follower());
    EXPECT_EQ(kinds, (std::vector<int32_t>{34, 34, 34, 45}));
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].Reference, "P2");
    EXPECT_EQ(seen[1].Name, "");
    EXPECT_EQ(seen[1].KeywordSearch, 'y');
    EXPECT_EQ(seen[2].Size, 255);
    // Removed so that the entries raised by the next messages are not added to the ones already
    // checked.
    onEvent = nullptr;

    // A count above the entries: those there are raised, the missing one is
    // reported, and the walk goes on; a negative count raises nothing.
    std::string lying = properties;
    // Four entries claimed, three present. All three are still raised before the missing fourth is
    // noticed.
    PutUInt32(lying, 8, 4);
    std::string negative = properties;
    PutUInt32(negative, 8, 0xFFFFFFFFu);
    Clear();
    // Clear does not touch the collected lines, and the report looked for below must come from the
    // next message.
    lines.clear();
    agent.ClientReceiveEvent(lying + negative + Follower());
    EXPECT_EQ(kinds, (std::vector<int32_t>{34, 34, 34, 45}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\"ContPropEvt:\",\"E:an entry runs past its record\""),
              lines.end());

    // 326 and 628: fixed layouts of the shared codecs.
    TFixedRecord group{{cfrDirGroupContactNumber, rscData, 3}, {}};
    // The record needs one text for each field of the layout; sizing it from the layout leaves all
    // but the first empty.
    group.Fields.resize(FixedRecordLayout(cfrDirGroupContactNumber)->Fields.size());
    group.Fields[0] = "GRP1";
    std::string groupBytes;
    ASSERT_TRUE(AppendFixedRecord(groupBytes, group));
    TFixedRecord mac{{sfrMacAddressInfo, rscData, 4},
                     {"SEP001122334455", "2001", "desk phone", "PT1", "partition", "CSS1", "search space", "2"}};
    std::string macBytes;
    ASSERT_TRUE(AppendServerFixedRecord(macBytes, mac));
    // Pins the length of the encoded record, since the fields are found by fixed offsets.
    ASSERT_EQ(macBytes.size(), 384u);
    Clear();
    // No follower is needed: the second record being raised shows that the first was stepped over.
    // It also comes last so that the row read below is its own.
    agent.ClientReceiveEvent(groupBytes + macBytes);
    EXPECT_EQ(kinds, (std::vector<int32_t>{60, 76}));
    EXPECT_EQ(agent.DirectoryRow().Text("MAC_Address"), "SEP001122334455");
    EXPECT_EQ(agent.DirectoryRow().Text("CSS_Description"), "search space");
    EXPECT_EQ(agent.DirectoryRow().Text("Line_Index"), "2");
}

TEST_F(TICDAgentConfigRecords, FormCSourceRecordsOneItemEach)
{
    struct TCase {
        uint16_t Type;
        int32_t Kind;
    };
    // One item per record and no count; the data length sits at offset 8.
    const TCase cases[] = {{606, 40}, {607, 41}, {623, 72}, {624, 73}, {625, 74}, {626, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const TItemRecordLayout* layout = ItemRecordLayout(c.Type);
        TItemRecord item{{c.Type, rscData, 31}, 0, {}};
        // Fills the fields by kind. The texts vary in length, so each field's place depends on the
        // one before it, and an empty first text checks that it does not swallow the second.
        for (size_t i = 0; i < layout->Fields.size(); ++i) {
            if (layout->Fields[i].Kind == TItemFieldKind::Int32)
                item.Fields.emplace_back(int64_t{7});
            else  // the first text empty: the next field follows at once
                item.Fields.emplace_back(i == 0 ? std::string() : "v" + std::to_string(i));
        }
        std::string bytes;
        ASSERT_TRUE(AppendSourceItemRecord(bytes, item));
        Clear();
        agent.ClientReceiveEvent(bytes + Follower());
        EXPECT_EQ(kinds, (std::vector<int32_t>{c.Kind, 45}));
        agent.ClientReceiveEvent(bytes);
        // The first column stays empty and the second reads "v1": the values have not moved up by
        // one.
        EXPECT_EQ(agent.ItemRow().Text(layout->Fields[0].Name), "");
        EXPECT_EQ(agent.ItemRow().Text(layout->Fields[1].Name), "v1");

        // A data length short of the fields: nothing raised, walk goes on.
        std::string cut = bytes;
        // One byte less in both the record and its data length, so the last field cannot be read
        // whole while the next record still starts where the head says.
        cut.resize(cut.size() - 1);
        PutUInt32(cut, 8, GetUInt32(cut, 8) - 1);
        Clear();
        agent.ClientReceiveEvent(cut + Follower());
        EXPECT_EQ(kinds, std::vector<int32_t>{45});
    }
}

TEST_F(TICDAgentConfigRecords, CalendarSets)
{
    const TCalendarProfileItem profile{"PR1", "Ann", "ann@example.org", "example.org", "D1", "ann", 1};
    // Quarters and halves are exact in binary, so the two times can be compared with plain
    // equality. The -3 shows that the sign survives.
    const TCalendarMeetingItem meeting{"M1", "Room 4", "Budget", 2, 45000.25, 45000.5, 0, 1, -3, "weekly"};
    const TCalendarProfileMeetingItem link{"M1", "PR1", 'R', 3, "forward to 2001", 1};
    // Encodes one calendar set holding the same item a given number of times, with invoke
    // identifier 17.
    auto set = [](uint16_t type, int count, auto item) {
        std::string out;
        TCalendarSetWriter writer(out, type, 17);
        for (int i = 0; i < count; ++i) AppendCalendarItem(writer.Entry(), item);
        writer.Close();
        // An empty set is written by hand: the 8-byte record header, then eight zero bytes. The
        // count at offset 8 stays 0 and the length at offset 12 becomes 16, the head alone.
        if (count == 0) {
            AppendRecordHeader(out, {type, rscData, 17});
            out.append(8, '\0');
            PutUInt32(out, 12, 16);
        }
        return out;
    };
    std::vector<TCalendarProfileItem> profiles;
    std::vector<TCalendarMeetingItem> meetings;
    std::vector<TCalendarProfileMeetingItem> links;
    // Each kind has its own accessor, which is valid for the item being raised, so the items are
    // copied one by one as they come.
    onEvent = [&] {
        switch (agent.Properties().EventType) {
        case 51: profiles.push_back(agent.CalendarProfile()); break;
        case 52: meetings.push_back(agent.CalendarMeeting()); break;
        case 53: links.push_back(agent.CalendarProfileMeeting()); break;
        default: break;
        }
    };
    for (int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        Clear();
        profiles.clear();
        meetings.clear();
        links.clear();
        // Types 199 and 202 both carry profiles and both raise kind 51, so the profiles are
        // expected twice.
        agent.ClientReceiveEvent(set(199, count, profile) + set(202, count, profile) + set(200, count, meeting) +
                                 set(201, count, link) + Follower());
        std::vector<int32_t> expected;
        // For a count of 3 this gives six times 51, three times 52 and three times 53, in the
        // order the sets were sent.
        for (int kind : {51, 51, 52, 53}) expected.insert(expected.end(), static_cast<size_t>(count), kind);
        expected.push_back(45);
        EXPECT_EQ(kinds, expected);
        EXPECT_EQ(profiles, std::vector<TCalendarProfileItem>(2 * static_cast<size_t>(count), profile));
        EXPECT_EQ(meetings, std::vector<TCalendarMeetingItem>(static_cast<size_t>(count), meeting));
        EXPECT_EQ(links, std::vector<TCalendarProfileMeetingItem>(static_cast<size_t>(count), link));
    }
    // A count above the items, and an item cut by the head's length.
    std::string more = set(200, 2, meeting);
    PutUInt32(more, 8, 3);
    std::string cut = set(201, 2, link);
    // Four bytes off the end damage only the second item, and the head's length is set to match.
    // The first item is still raised.
    cut.resize(cut.size() - 4);
    PutUInt32(cut, 12, static_cast<uint32_t>(cut.size()));
    Clear();
    agent.ClientReceiveEvent(more + cut + Follower());
    EXPECT_EQ(kinds, (std::vector<int32_t>{52, 52, 53, 45}));
}

TEST_F(TICDAgentConfigRecords, ConfigurationRequestsAsTheServerReadsThem)
{
    console::testing::TFakeServer server;
    // Answers the logon so that the agent reaches its logged-in state. The reply repeats the
    // request's invoke identifier. It runs on the server's thread and so captures nothing from the
    // test.
    server.OnRequest(crtClientLogon, [](const console::testing::TReceivedRecord& request) {
        TAgentLogonRecord record;
        record.Header = {artAgentLogon, rscData, request.Header.InvokeId};
        record.AgentReference = "AGT1";
        record.DeviceNumber = "2001";
        std::string out;
        AppendAgentLogonRecord(out, record);
        return std::vector<std::string>{out};
    });
    // Runs the message loop on the test's thread until the condition holds. After 60 seconds it
    // gives up and returns false, so a lost message fails the test instead of hanging it.
    auto pump = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.ProcessPending(20);
        }
        return true;
    };
    int32_t invoke = 0;
    // Not connected: the page requests say so, the others refuse.
    EXPECT_EQ(agent.SendXMLMessage({}, invoke), 2);
    EXPECT_EQ(agent.RecallXMLMessage("T1", invoke), 2);
    EXPECT_EQ(agent.ICDSetQueueEmergencyStatus("Q1", true, invoke), 1);
    // The refused calls have left the identifier at 0.
    EXPECT_EQ(invoke, 0);

    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(pump([&] { return agent.Properties().Connected; }));
    // Connected, logged out: page requests go, the logged-in ones do not.
    EXPECT_EQ(agent.ICDDeleteSpeedDials("SD1", invoke), 1);
    TXMLMessageRequest page;
    page.Lines = {"Call reception", "line 2", "", ""};
    page.DestinationExtension = "2005";
    page.Urgent = true;
    int32_t pageInvoke = 0, recallInvoke = 0;
    ASSERT_EQ(agent.SendXMLMessage(page, pageInvoke), 0);
    ASSERT_EQ(agent.RecallXMLMessage("TXN000001", recallInvoke), 0);

    ASSERT_EQ(agent.ConsoleAgentLogin("demo1", "pw", 1, "", "2001", 0, invoke), 0);
    ASSERT_TRUE(pump([&] { return agent.Properties().LoggedIn; }));
    int32_t amend = 0, remove = 0, emergency = 0, fac = 0, cmc = 0;
    // The empty first argument is the speed dial's own reference; it must arrive empty and not be
    // filled in.
    ASSERT_EQ(agent.ICDAmendSpeedDials("", "AGT1", "01632960123", "Bob", "Example Ltd", amend), 0);
    ASSERT_EQ(agent.ICDDeleteSpeedDials("SD0000001", remove), 0);
    ASSERT_EQ(agent.ICDSetQueueEmergencyStatus("QUEUE0001", true, emergency), 0);
    ASSERT_EQ(agent.DialFAC(44, "1234", fac), 0);
    ASSERT_EQ(agent.DialCMC(44, "987", cmc), 0);

    // NextRecordOf drops records of other types that came earlier, so the types must be asked for
    // in the order they were sent. On a timeout the result is empty and the caller's ASSERT stops
    // the test.
    auto next = [&](uint16_t type) {
        std::optional<console::testing::TReceivedRecord> record;
        pump([&] {
            // The wait is kept to 1 ms so that the message loop gets its turn between two looks at
            // the server.
            record = server.NextRecordOf(type, 1ms);
            return record.has_value();
        });
        return record;
    };
    auto sent = next(301);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Header.InvokeId, static_cast<uint32_t>(pageInvoke));
    EXPECT_EQ(sent->Bytes.size(), 1416u);
    EXPECT_EQ(GetFixedText(sent->Bytes, 32, 256), "Call reception");
    EXPECT_EQ(GetFixedText(sent->Bytes, 1056, 41), "2005");
    EXPECT_EQ(sent->Bytes[1148], 1);
    sent = next(304);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Header.InvokeId, static_cast<uint32_t>(recallInvoke));
    EXPECT_EQ(GetFixedText(sent->Bytes, 8, 10), "TXN000001");

    sent = next(190);
    ASSERT_TRUE(sent);
    TSpeedDialRequest speed;
    ASSERT_TRUE(DecodeSpeedDialRequest(sent->Bytes, speed));
    EXPECT_EQ(speed.InvokeId, static_cast<uint32_t>(amend));
    EXPECT_EQ(speed.Speed_Dials_Unique_Ref, "");
    EXPECT_EQ(speed.Agent_Unique_Ref, "AGT1");
    EXPECT_EQ(speed.Number, "01632960123");
    EXPECT_EQ(speed.Company_Name, "Example Ltd");
    sent = next(191);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Bytes.size(), 28u);
    EXPECT_EQ(GetFixedText(sent->Bytes, 8, 10), "SD0000001");
    // From the client, type 606 is the queue emergency request. The same number coming from the
    // server is an external source record, as in the form C test.
    sent = next(606);
    ASSERT_TRUE(sent);
    TQueueEmergencyRequest queue;
    ASSERT_TRUE(DecodeQueueEmergencyRequest(sent->Bytes, queue));
    EXPECT_EQ(queue, (TQueueEmergencyRequest{emergency, "QUEUE0001", 1}));
    // Both requests travel as type 223 and differ by the code at offset 52, 26 for DialFAC and 27
    // for DialCMC. The digit count at offset 72 is 4 for "1234" and 3 for "987".
    for (auto [code, digits, id] : {std::tuple{26, "1234", fac}, std::tuple{27, "987", cmc}}) {
        sent = next(223);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->Header.InvokeId, static_cast<uint32_t>(id));
        EXPECT_EQ(GetFixedText(sent->Bytes, 8, 41), "2001");
        EXPECT_EQ(static_cast<int32_t>(GetUInt32(sent->Bytes, 52)), code);
        EXPECT_EQ(static_cast<int32_t>(GetUInt32(sent->Bytes, 60)), 44);
        EXPECT_EQ(static_cast<int32_t>(GetUInt32(sent->Bytes, 72)), static_cast<int32_t>(std::string(digits).size()));
        EXPECT_EQ(GetFixedText(sent->Bytes, 76, 41), digits);
    }
}

// A handler that fails while a decoder raises its event is reported as that
// decoder reports its own failures: its name and the message on the debug
// sink, its tag and "E:" with the message as two fields on the error sink,
// or both; the database details write both lines to the debug sink.
TEST_F(TICDAgentConfigRecords, EachDecoderReportsAFailureOnItsOwnSinks)
{
    // These handlers replace the constructor's, so the two sinks can be compared separately. The
    // debug sink is filtered by the exception text because it may carry other lines; the error
    // sink is taken whole.
    std::vector<std::string> debug, errors;
    agent.OnErrorEvent = [&](const std::string& text) { errors.push_back(text); };
    agent.SetOnDebugEvent([&](const std::string& text) {
        if (text.find("boom") != std::string::npos) debug.push_back(text);
    });
    onEvent = [] { throw std::runtime_error("boom"); };

    std::string confirmation, online, hunt, database, source;
    AppendConfirmation(confirmation, 1);
    AppendOnlineConfirmation(online, 2, "AGENT0001X");
    TFixedRecord device{{sfrHuntDevice, rscData, 3}, {"D1", "2001", "5", "RG", "AG", "S", "P"}};
    ASSERT_TRUE(AppendServerFixedRecord(hunt, device));
    TItemRecord db{{212, rscData, 5}, 1, {}};
    for (int i = 0; i < 8; ++i) db.Fields.emplace_back(std::string("v"));
    ASSERT_TRUE(AppendItemRecord(database, db));
    TItemRecord details{{606, rscData, 6}, 0, {}};
    for (const auto& f : ItemRecordLayout(606)->Fields)
        details.Fields.emplace_back(f.Kind == TItemFieldKind::Int32 ? TSetValue(int64_t{1}) : TSetValue(std::string("v")));
    ASSERT_TRUE(AppendSourceItemRecord(source, details));

    // The two line shapes: name and message run together for debug, tag and "E:" message as
    // separate quoted fields for error.
    const auto debugLine = [](const char* name) { return "\"" + std::string(name) + "\"boom"; };
    const auto errorLine = [](const char* tag) { return "\"" + std::string(tag) + "\",\"E:boom\""; };
    struct TCase {
        const char* Name;
        std::string Record;
        std::vector<std::string> Debug, Errors;
    };
    const TCase cases[] = {
        {"confirmation", confirmation, {}, {errorLine("CFE:")}},
        {"online confirmation", online, {debugLine("IICDProcessOnlineConfirmationEvent:")}, {errorLine("OCE:")}},
        {"contact numbers", Set(cfrContactNumberSet, 1), {debugLine("IICDProcessContactNumbersEvent:")},
         {errorLine("CNE:")}},
        {"hunt device", hunt, {debugLine("ProcessHuntDevicesEvent:")}, {errorLine("HDE:")}},
        {"contact items", Set(170, 1), {debugLine("ContactItemRecordEvent:")}, {errorLine("ContItemEvt:")}},
        {"contact summary", Set(324, 1), {debugLine("ContactSummaryDetailsRecordEvent:")}, {}},
        {"completion codes", DataRecord(230, "C1"), {debugLine("CompletionCodesEvent:")}, {}},
        {"agent details", DataRecord(cdrAgentDetails, "A1"), {}, {errorLine("ICDAgentDetailsCE:")}},
        {"external source details", source, {debugLine("ExtSourceDetailsEvent:")}, {errorLine("ExtSourceDetailsEvent:")}},
        {"database details", database,
         {debugLine("IICDDatabaseDetailEvent:"), errorLine("IICDDatabaseDetailEvent:")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        debug.clear();
        errors.clear();
        agent.ClientReceiveEvent(c.Record);
        // An empty expected list is a check as well: it shows that the decoder stays silent on
        // that sink.
        EXPECT_EQ(debug, c.Debug);
        EXPECT_EQ(errors, c.Errors);
    }

    // A handler that fails on an item of a counted record skips the rest of
    // that record; the walk goes on with the next one.
    std::string properties;
    AppendContactProperties(properties, 21, {{"P1", "Mobile", 40, 'Y', 'N'}, {"P2", "Fax", 40, 'Y', 'N'}});
    const std::string counted[] = {Set(170, 3), Set(cfrContactNumberSet, 3), properties};
    for (const std::string& record : counted) {
        Clear();
        onEvent = [this] {
            // Throws for everything but the follower, so kind 45 can still be raised normally.
            if (agent.Properties().EventType != 45) throw std::runtime_error("boom");
        };
        agent.ClientReceiveEvent(record + Follower());
        // Two events although the records hold two or three items: the first item, recorded before
        // its hook threw, and the follower.
        ASSERT_EQ(kinds.size(), 2u);
        EXPECT_EQ(kinds[1], 45);
    }
}

// The record change takes the rest of the message: its references are read
// whatever follows them and whatever its sub-code; only a data record
// raises agent event 26.
TEST_F(TICDAgentConfigRecords, RecordChangeReferencesAndItsEvent)
{
    std::string change = EncodeRecordChange(RecordChangeOf("SPD000001", "AGT000001", "", 45, 2, 1));
    // The invoke identifier sits at offset 4 of the header and the sub-code at offset 2, which
    // lets one encoded record serve as both data and reply.
    PutUInt32(change, 4, 77);
    std::string reply = change;
    PutUInt16(reply, 2, rscReply);
    agent.ClientReceiveEvent(reply);
    EXPECT_TRUE(events.empty());
    // The references are taken over even from a reply, but the remaining values are not: EventType
    // does not become 45 and no event is raised.
    EXPECT_EQ(agent.Properties().EventUniqueRef, "SPD000001");
    EXPECT_EQ(agent.Properties().EventSecondaryUniqueRef, "AGT000001");
    EXPECT_NE(agent.Properties().EventType, 45);

    // Three stray bytes after the record must neither spoil it nor be taken for another one.
    agent.ClientReceiveEvent(change + std::string(3, '\0'));
    EXPECT_EQ(events, std::vector<int32_t>{26});
    EXPECT_EQ(agent.Properties().EventType, 45);
    EXPECT_EQ(agent.Properties().EventInstigator, 2);
    EXPECT_EQ(agent.Properties().EventDataState, 1);
    EXPECT_EQ(agent.Properties().InvokeIdentifier, 77);

    // References that run past the record raise nothing.
    Clear();
    // Twenty bytes leave 12 after the 8-byte header, too few for the two references.
    agent.ClientReceiveEvent(change.substr(0, 20));
    EXPECT_TRUE(events.empty());
}
