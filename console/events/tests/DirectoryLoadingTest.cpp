/*
 * Feeds hand-made download lists to the directory loader and checks the directory that results.
 * Download() holds a fill function for each job of a small directory, and Run() wraps one filled
 * list in an event item and calls the matching handler until it reports no more work. The loader
 * takes a list from its back, so where a reference occurs twice the earlier record is applied
 * last. Jobs build on one another: group numbers need their contacts and groups, and calendar
 * links need their profiles and meetings. The DownloadFieldTest cases read single records and need
 * no loader.
 */
#include "console/events/DirectoryLoading.h"
#include "console/link/TICDAgent.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"

#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerFixedRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace console {
namespace {

using Fields = std::vector<std::string>;

// Builds a set row as the download would hold it. The values are positional in the layout of the
// type and may be fewer than its columns, which some tests use to get a short row.
std::unique_ptr<TDownloadRecord> SetRecord(uint16_t type, common::TSetRow values)
{
    TConfigSetRow row;
    row.Layout = common::RecordSetLayout(type);
    row.Values = std::move(values);
    return std::make_unique<TDownloadCopy<TConfigSetRow>>(std::move(row));
}

// The counterpart of SetRecord for fixed rows, where each field is a text, so a flag such as the
// busy lamp is given as Y or N.
std::unique_ptr<TDownloadRecord> FixedRecord(uint16_t type, Fields fields)
{
    TConfigFixedRow row;
    row.Layout = common::FixedRecordLayout(type);
    row.Record.Fields = std::move(fields);
    return std::make_unique<TDownloadCopy<TConfigFixedRow>>(std::move(row));
}

// Records the contacts a pane is told to repaint.
class TRecordingView : public IDirectoryView {
public:
    // The tests look at repaints of single contacts, so the other two notifications are ignored.
    void RowsMoved(int, int, int) override {}
    void ContactChanged(const std::string& contactRef) override { contacts.push_back(contactRef); }
    void CountChanged() override {}
    std::vector<std::string> contacts;
};

// An item record (presence or contact status) of the given texts, numbers
// and date-times, by column.
std::unique_ptr<TDownloadRecord> ItemRecord(uint16_t type, const std::map<std::string, common::TSetValue>& values)
{
    TConfigItemRow row;
    row.Layout = common::ItemRecordLayout(type);
    row.Record.Header.RecordType = type;
    // Walks the layout rather than the given values, so that the fields stay in column order and
    // none is left out. A column without a value gets an empty text or a zero, by its kind; a name
    // the layout does not have is passed over silently.
    for (const auto& field : row.Layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end()) {
            row.Record.Fields.push_back(at->second);
        } else if (field.Kind == common::TItemFieldKind::ShortText) {
            row.Record.Fields.emplace_back(std::string());
        } else {
            row.Record.Fields.emplace_back(int64_t{0});
        }
    }
    return std::make_unique<TDownloadCopy<TConfigItemRow>>(std::move(row));
}

// An item row carries a date-time as a 64-bit integer, so the double's bytes are copied unchanged
// instead of being converted. A cast would turn 46000.5 into 46000, and the status test expects
// the half day back.
int64_t DateTimeBits(double value)
{
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A property entry is a structure of its own and not a row of columns, which is why the
// DownloadFieldTest cases use this kind of record to show that a column look-up gives nothing.
std::unique_ptr<TDownloadRecord> PropertyRecord(std::string ref, std::string name, char keywordSearch = 'N')
{
    common::TContactPropertyEntry entry;
    entry.Reference = std::move(ref);
    entry.Name = std::move(name);
    entry.KeywordSearch = keywordSearch;
    return std::make_unique<TDownloadCopy<common::TContactPropertyEntry>>(std::move(entry));
}

// The items of one calendar set as the server sends it, decoded again and
// handed over one record each, as the download collects them.
template <class Item>
void CalendarSet(TDownloadList& list, uint16_t type, const std::vector<Item>& items)
{
    // The items go through the writer and the reader instead of straight into the list, so a test
    // also covers their encoding. The set has to be closed before it can be opened for reading.
    std::string wire;
    common::TCalendarSetWriter writer(wire, type, 7);
    for (const Item& item : items) common::AppendCalendarItem(writer.Entry(), item);
    writer.Close();
    common::TCalendarSetReader reader;
    // A set that cannot be opened leaves the list empty, and the mismatch then shows in the
    // caller's expectations.
    if (!reader.Open(wire)) return;
    Item item;
    while (reader.Next(item)) list.Records.push_back(std::make_unique<TDownloadCopy<Item>>(item));
}

// The name is derived from the reference, so a test can tell whose record it got: P1 becomes "Name
// of P1".
common::TCalendarProfileItem ProfileItem(std::string ref, std::string mailbox, uint8_t busy = 0)
{
    common::TCalendarProfileItem item;
    item.ProfileRef = std::move(ref);
    item.ProfileName = "Name of " + item.ProfileRef;
    item.EmailAddress = std::move(mailbox);
    item.BusyStatus = busy;
    return item;
}

// Times count days, so an end of start + 1.0 / 24 makes the meeting one hour long. The default
// busy type of 2 is read back as "Busy" in the calendar test.
common::TCalendarMeetingItem MeetingItem(std::string ref, double start, uint16_t busyType = 2)
{
    common::TCalendarMeetingItem item;
    item.MeetingRef = std::move(ref);
    item.Subject = "About " + item.MeetingRef;
    item.Location = "Room 1";
    item.BusyType = busyType;
    item.StartTime = start;
    item.EndTime = start + 1.0 / 24;
    item.IsRecurring = 1;
    item.RecurrencePattern = "Weekly";
    return item;
}

// The defaults are chosen to be recognisable after loading: R reads back as "Required", the
// forward type 3 as the link's Response, and the extra flag as Active.
common::TCalendarProfileMeetingItem LinkItem(std::string meeting, std::string profile, char type = 'R')
{
    common::TCalendarProfileMeetingItem item;
    item.MeetingRef = std::move(meeting);
    item.ProfileRef = std::move(profile);
    item.RequiredInd = static_cast<uint8_t>(type);
    item.ForwardType = 3;
    item.ForwardInfo = "accepted";
    item.ExtraFlag = 1;
    return item;
}

// Keeps a test directory with its devices and a loader working on it. Tests may add contacts and
// numbers through the fixture directly or have them come through Run().
class DirectoryLoadingTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        ASSERT_TRUE(SetCollationLocale("en_US"));
        // A directory without properties: they come with the download.
        fixture.dir->Properties.ClearAll();
        loader = std::make_unique<TDirectoryLoader>(ctx_, *fixture.dir);
        // Two records and one filing per slice make even the short lists here stop and resume. The
        // five property records, for example, need at least three calls, so the consistency check
        // in Run() sees half-loaded states.
        loader->SliceRecords = 2;
        loader->SliceFilings = 1;
    }

    // The records of each job kind, as the download hands them over.
    std::map<TRuntimeEventType, std::function<void(TDownloadList&)>> Download()
    {
        std::map<TRuntimeEventType, std::function<void(TDownloadList&)>> jobs;
        jobs[retContactPropertyDetails] = [](TDownloadList& l) {
            // Taken from the last: the first record is the duplicate.
            l.Records.push_back(PropertyRecord("P1", "DUPLICATE"));
            // Given in small letters but looked up later as FIRST_NAME. Being taken before the
            // duplicate, it is the one that keeps P1, and four properties result from five
            // records.
            l.Records.push_back(PropertyRecord("P1", "first_name"));
            l.Records.push_back(PropertyRecord("P2", "LAST_NAME"));
            l.Records.push_back(PropertyRecord("P3", "INTNL", 'Y'));
            l.Records.push_back(PropertyRecord("P4", "MOBLE"));
        };
        jobs[retContactDetails] = [](TDownloadList& l) {
            for (const char* ref : {"C1", "C2", "C3"}) {
                l.Records.push_back(SetRecord(common::cfrContactHeaderSet, {ref, "I", "", "", "", "", ""}));
            }
        };
        jobs[retContactItemDetails] = [](TDownloadList& l) {
            // The first name goes under property P1 and the last name under P2, so C1 ends up as
            // "Ann Lee". A job that handled just one of the two would leave the full name
            // incomplete.
            const std::pair<const char*, const char*> names[] = {{"C1", "Ann"}, {"C2", "Bob"}, {"C3", "Cy"}};
            for (const auto& [contact, name] : names) {
                l.Records.push_back(SetRecord(common::cfrContactItemSet,
                                              {std::string(contact) + "F", contact, "P1", name, int64_t{0}}));
                l.Records.push_back(SetRecord(common::cfrContactItemSet,
                                              {std::string(contact) + "L", contact, "P2", "Lee", int64_t{0}}));
            }
            // An item of a contact that did not come; it must leave nothing behind.
            l.Records.push_back(SetRecord(common::cfrContactItemSet, {"X", "C9", "P1", "Nobody", int64_t{0}}));
        };
        jobs[retContactNumbers] = [](TDownloadList& l) {
            // The third text is the number's type. Type 1 is filed as an extension in the internal
            // list, while type 3, the mobile M1, goes to the external list although its contact is
            // internal.
            const Fields numbers[] = {
                {"N1", "C1", "1", "4001"}, {"M1", "C1", "3", "07700"}, {"N2", "C2", "1", "4002"},
                {"N3", "C3", "1", "4003"}, {"N9", "C9", "1", "4009"},
            };
            for (const auto& n : numbers) {
                // The type column of a set row holds a number, so the text from the table is
                // converted before it goes in.
                l.Records.push_back(
                    SetRecord(common::cfrContactNumberSet, {n[0], n[1], int64_t{std::stoi(n[2])}, n[3], "LOCAL"}));
            }
        };
        jobs[retDirGroup] = [](TDownloadList& l) {
            // G1 becomes the default group by its name, in whatever case. G3 has the type PAGE and
            // must end up among the page groups, not in Groups.
            l.Records.push_back(FixedRecord(common::cfrDirGroup, {"G1", "default", "All", "", ""}));
            l.Records.push_back(FixedRecord(common::cfrDirGroup, {"G2", "Other", "", "", ""}));
            l.Records.push_back(FixedRecord(common::cfrDirGroup, {"G3", "Pagers", "", "PAGE", ""}));
        };
        jobs[retDirGroupNo] = [](TDownloadList& l) {
            // The third text is the busy lamp flag. GN4 names an unknown contact and GN5 an
            // unknown group, so three of the five stay; of those, GN1 alone has a lamp and lies in
            // a group given to this operator.
            const Fields numbers[] = {
                {"GN1", "G1", "Y", "C1"}, {"GN2", "G1", "N", "C2"}, {"GN3", "G2", "Y", "C3"},
                {"GN4", "G1", "Y", "C9"}, {"GN5", "G9", "Y", "C1"},
            };
            for (const auto& n : numbers) l.Records.push_back(FixedRecord(common::cfrDirGroupNumber, n));
        };
        jobs[retDirGroupAlloc] = [this](TDownloadList& l) {
            // The three allocations differ in who receives them: G1 goes to a call filter and to
            // this operator, G2 to another operator. A3 and A1 are kept and A2 is dropped.
            const std::string me = session_.clientRef;
            l.Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A3", "G1", "FILTR", "F00000001"}));
            l.Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A1", "G1", "CNSLA", me}));
            l.Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A2", "G2", "CNSLA", "SOMEONE"}));
        };
        return jobs;
    }

    // Runs one job from start to end without the events thread. The item owns the list across the
    // calls, because a handler that stops after a slice goes on with the same item next time.
    void Run(TRuntimeEventType type, const std::function<void(TDownloadList&)>& fill)
    {
        TRuntimeEventItem item;
        item.EventType = type;
        auto list = std::make_unique<TDownloadList>();
        fill(*list);
        item.EventObject = std::move(list);
        // Maps each job kind to the handler it needs. A kind missing from the table makes at()
        // throw, so a new job has to be added here before a test can run it.
        const std::map<TRuntimeEventType, bool (TDirectoryLoader::*)(TRuntimeEventItem&)> handlers = {
            {retContactPropertyDetails, &TDirectoryLoader::ProcessContactProperties},
            {retContactDetails, &TDirectoryLoader::ProcessContactDetails},
            {retContactNumbers, &TDirectoryLoader::ProcessContactNumbers},
            {retContactItemDetails, &TDirectoryLoader::ProcessContactItems},
            {retDirGroup, &TDirectoryLoader::ProcessDirGroup},
            {retDirGroupNo, &TDirectoryLoader::ProcessDirGroupNo},
            {retDirGroupAlloc, &TDirectoryLoader::ProcessDirGroupAlloc},
            {retDirRegionDetails, &TDirectoryLoader::ProcessDirRegions},
            {retContactInfo, &TDirectoryLoader::ProcessContactInfo},
            {retImportantNotes, &TDirectoryLoader::ProcessImportantNotes},
            {retPresenceStatus, &TDirectoryLoader::ProcessPresenceStatus},
            {retContactStatus, &TDirectoryLoader::ProcessContactStatus},
            {retExtSourceDetails, &TDirectoryLoader::ProcessExtSourceDetails},
            {retExtSourceMapping, &TDirectoryLoader::ProcessExtSourceMapping},
            {retExchangeProfiles, &TDirectoryLoader::ProcessExchangeProfiles},
            {retExchangeMeetings, &TDirectoryLoader::ProcessExchangeMeetings},
            {retExchangeProfileMeetings, &TDirectoryLoader::ProcessExchangeProfileMeetings},
        };
        const auto handler = handlers.at(type);
        std::vector<bool> bulk;
        loader->BulkChange = [&bulk](bool on) { bulk.push_back(on); };
        int slices = 0;
        // A handler returns true while work is left. The directory must be consistent after each
        // slice, since the main loop gets to use it in between, and the limit of 100 ends a job
        // that would not finish.
        for (bool more = true; more; ++slices) {
            more = (loader.get()->*handler)(item);
            ASSERT_TRUE(fixture.Consistent()) << RuntimeEventTypeName(type) << " slice " << slices;
            ASSERT_LT(slices, 100);
        }
        // Each slice is bracketed by the bulk-change hook.
        ASSERT_EQ(bulk.size(), size_t(2 * slices));
        // The hook must be called with true before a slice and false after it, so three slices
        // give six entries: true at the even places, false at the odd ones.
        for (size_t i = 0; i < bulk.size(); ++i) EXPECT_EQ(bulk[i], i % 2 == 0);
        // The hook captures the local vector, so it must not outlive this call.
        loader->BulkChange = nullptr;
    }

    // Collects the number references of a list as a set, so comparisons are about which lines are
    // filed and not about their order.
    static std::set<std::string> Refs(const TContactSortList& list)
    {
        std::set<std::string> refs;
        for (int i = 0; i < list.Main.Count(); ++i) refs.emplace(list.Main.GetKey(i));
        return refs;
    }

    testing::TDirectoryFixture fixture;
    // Declared after the fixture and therefore destroyed before it, because the loader works on
    // the fixture's directory.
    std::unique_ptr<TDirectoryLoader> loader;
};

// A downloaded record's field is read by its column's whole name, from each
// kind of row (trimmed; a code given as its number); a name that only begins
// or only continues a column's, a column in another case and a record of no
// row give nothing.
TEST(DownloadFieldTest, ReadsEachKindOfRowByTheColumnsWholeName)
{
    // The reference has blanks around it to show the trimming, and the type is a number, 73, which
    // must come back as the text "73".
    const auto header = SetRecord(common::cfrContactHeaderSet, {" C1 ", int64_t{73}, "U1", "", "", "", ""});
    const auto group = FixedRecord(common::cfrDirGroup, {"G1", "Default", "", "", ""});
    const auto status = ItemRecord(common::sirContactStatus, {{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"}});
    const TDownloadCopy<common::TContactPropertyEntry> property(common::TContactPropertyEntry{});
    struct TCase {
        const TDownloadRecord* record;
        std::string_view column;
        const char* expected;
    };
    // Near misses stand beside the right names: a shorter one, a longer one, another case and an
    // empty one. The name with a zero byte is given its length explicitly, 18 characters, the zero
    // and 4 more making 23; without it the text would end at the zero and match.
    const TCase cases[] = {
        {header.get(), "Contact_Unique_Ref", "C1"},
        {header.get(), "Contact_Type", "73"},
        {header.get(), "User_Unique_Ref", "U1"},
        {header.get(), "Contact", ""},
        {header.get(), "Contact_Unique_Ref_", ""},
        {header.get(), "contact_unique_ref", ""},
        {header.get(), "", ""},
        // A zero byte inside the column's name ends no field name early.
        {header.get(), std::string_view("Contact_Unique_Ref\0Tail", 23), ""},
        {group.get(), "Directory_Group_Unique_Ref", "G1"},
        {group.get(), "Directory_Group_Name", "Default"},
        {group.get(), "Directory_Group", ""},
        {status.get(), "Contact_Status_Ref", "CS1"},
        {status.get(), "Contact_Unique_Ref", "C1"},
        {status.get(), "Contact_Unique", ""},
        {&property, "Contact_Unique_Ref", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DownloadField(*c.record, c.column), c.expected) << c.column;
        // With the column's place kept: found the first time, read from the
        // place the second.
        TColumnPlace place;
        // The second read goes through the place that the first one filled in. Columns that are
        // not found are read twice as well, because a kept miss must not turn into a hit.
        for (int read = 0; read < 2; ++read) EXPECT_EQ(DownloadField(*c.record, c.column, place), c.expected) << c.column;
    }
}

// A column's place kept from row to row answers as the look-up by name
// whatever layout the next row has: each column read with one place from
// rows of each kind in turn (a set row of either layout, one shorter than
// its layout, a fixed row, an item row, a record of no row), forwards and
// back, and by its name as a template argument.
TEST(DownloadFieldTest, AColumnsKeptPlaceAnswersAsItsNameInEveryRowsLayout)
{
    // Contact_Unique_Ref is the first value in a header row but the second in a number row. A
    // place kept from one and applied blindly to the other would return the wrong column.
    const auto header = SetRecord(common::cfrContactHeaderSet, {"C1", int64_t{1}, "U1", "", "", "", ""});
    const auto number = SetRecord(common::cfrContactNumberSet, {"N1", "C2", int64_t{5}, " 100 ", ""});
    // Has its first value and nothing more, so a column the layout knows can still lie beyond the
    // end of the row and must give an empty text.
    const auto shortNumber = SetRecord(common::cfrContactNumberSet, {"N2"});
    const auto group = FixedRecord(common::cfrDirGroup, {"G1", "Default", "", "", ""});
    const auto member = FixedRecord(common::cfrDirGroupNumber, {"NC1", "G1", "Y", "C3"});
    const auto status = ItemRecord(common::sirContactStatus, {{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C4"}});
    const TDownloadCopy<common::TContactPropertyEntry> property(common::TContactPropertyEntry{});
    const std::vector<const TDownloadRecord*> rows = {header.get(), number.get(), shortNumber.get(), group.get(),
                                                      member.get(), status.get(), &property};
    for (std::string_view column : {"Contact_Unique_Ref", "Number_Unique_Ref", "Device_Number", "Device_Type",
                                    "Directory_Group_Unique_Ref", "Contact_Status_Ref", "User_Unique_Ref", "BLF"}) {
        TColumnPlace place;
        // The first round goes forwards and the second back with the same place, so it is carried
        // over from each layout into both of its neighbours. The plain look-up by name is the
        // yardstick.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < rows.size(); ++i) {
                const TDownloadRecord& row = *rows[round == 0 ? i : rows.size() - 1 - i];
                EXPECT_EQ(DownloadField(row, column, place), DownloadField(row, column)) << column << " row " << i;
            }
        }
    }
    // One answer for each of the rows above, in order. The short number row, the directory group
    // and the property entry give nothing: the first ends too early, the others have no such
    // column.
    const std::vector<std::string> expected = {"C1", "C2", "", "", "C3", "C4", ""};
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(DownloadField<"Contact_Unique_Ref">(*rows[i]), expected[i]) << i;
    }
}

// A column read again and again is found in each row's own layout: at another
// place in another layout, not at all in a row shorter than its layout, and
// by the name its text holds now when the same text is rewritten.
TEST(DownloadFieldTest, AColumnReadAgainIsFoundByEachRowsLayoutAndItsTextsNameNow)
{
    const auto header = SetRecord(common::cfrContactHeaderSet, {"C1", int64_t{1}, "", "", "", "", ""});
    const auto number = SetRecord(common::cfrContactNumberSet, {"N1", "C2", int64_t{5}, " 100 ", ""});
    const auto shortNumber = SetRecord(common::cfrContactNumberSet, {"N2"});
    // One buffer holds one name after another, so the views share an address while the text
    // changes. A look-up that recognised a column by its address would answer with the column read
    // before.
    std::array<char, 32> text{};
    const auto column = [&text](std::string_view name) {
        std::copy(name.begin(), name.end(), text.begin());
        return std::string_view(text.data(), name.size());
    };
    // The second round starts with the buffer last used for Device_Typ and must still give the
    // first round's answers. That name differs from Device_Type in its length alone, as the final
    // e is still in the buffer.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(DownloadField(*header, column("Contact_Unique_Ref")), "C1");
        EXPECT_EQ(DownloadField(*number, column("Contact_Unique_Ref")), "C2");
        EXPECT_EQ(DownloadField(*shortNumber, column("Contact_Unique_Ref")), "");
        EXPECT_EQ(DownloadField(*number, column("Device_Number")), "100");
        EXPECT_EQ(DownloadField(*number, column("Device_Type")), "5");
        EXPECT_EQ(DownloadField(*number, column("Device_Typ")), "");
    }
}

// Group numbers whose references come falling (as a download's, taken from
// the back), rising, or mixed with ones known already each stand once under
// their reference with their record's group, contact and lamp, whichever
// way they came.
TEST_F(DirectoryLoadingTest, GroupNumbersInAnyOrderStandOnceUnderTheirReference)
{
    // Contacts C1 to C3 and the groups G1 and G2 have to exist first, or the group numbers below
    // would be dropped.
    auto jobs = Download();
    for (TRuntimeEventType type : {retContactPropertyDetails, retContactDetails, retDirGroup}) Run(type, jobs[type]);
    // Derives the whole record from n, so a repeated n is the same record. For n = 12 the
    // reference is GN112, the group G2 because 12 is even, and the contact C1 because 12 % 3 is 0.
    // Adding 100 keeps the references at three digits, so they sort as their numbers do.
    const auto record = [](int n, const char* blf) {
        const std::string ref = "GN" + std::to_string(100 + n);
        return FixedRecord(common::cfrDirGroupNumber, {ref, n % 2 ? "G1" : "G2", blf, "C" + std::to_string(1 + n % 3)});
    };
    const std::vector<std::vector<int>> orders = {
        {10, 11, 12, 13, 14},    // taken from the back: falling
        {9, 8, 7, 15, 16},       // rising, new before and after
        {12, 3, 20, 1, 9, 11},   // known and new in no order
    };
    // Collects each n once. The three orders hold 16 entries, but 12, 9 and 11 in the last one are
    // known already, so 13 group numbers should result.
    std::set<int> sent;
    for (const auto& order : orders) {
        Run(retDirGroupNo, [&](TDownloadList& l) {
            for (int n : order) l.Records.push_back(record(n, n % 4 ? "N" : "Y"));
        });
        sent.insert(order.begin(), order.end());
    }
    // Built from the sorted set with the same rules as the records: 12 gives GN112:G2:C1:BLF, with
    // the lamp because 12 divides by 4. The directory has to list its numbers in just this order.
    std::vector<std::string> expected;
    for (int n : sent) {
        expected.push_back("GN" + std::to_string(100 + n) + (n % 2 ? ":G1:C" : ":G2:C") + std::to_string(1 + n % 3) +
                           (n % 4 ? "" : ":BLF"));
    }
    std::vector<std::string> held;
    for (const auto& [ref, number] : fixture.dir->GroupNumbers) {
        held.push_back(ref + ":" + number->GroupRef + ":" + number->ContactRef + (number->BLF ? ":BLF" : ""));
    }
    EXPECT_EQ(held, expected);
    // Each group holds each of its numbers once.
    for (const char* group : {"G1", "G2"}) {
        const auto& members = fixture.dir->Groups.at(group)->Numbers;
        // A set drops repeated pointers, so equal sizes mean that no number was entered in its
        // group twice when its record came again.
        EXPECT_EQ(std::set<TDirectoryGroupNo*>(members.begin(), members.end()).size(), members.size()) << group;
    }
}

TEST_F(DirectoryLoadingTest, AnyOrderOfNumbersGroupsAndAllocationsFilesTheOperatorsContacts)
{
    // Properties and contacts come first in each order; names, numbers, groups and allocations
    // change places. In the second order the allocation comes before the group numbers and the
    // names arrive last, so lines filed earlier have to be brought up to date.
    const std::vector<std::vector<TRuntimeEventType>> orders = {
        {retContactPropertyDetails, retContactDetails, retContactItemDetails, retContactNumbers, retDirGroup,
         retDirGroupNo, retDirGroupAlloc},
        {retContactPropertyDetails, retContactDetails, retDirGroup, retDirGroupAlloc, retDirGroupNo,
         retContactNumbers, retContactItemDetails},
        {retContactPropertyDetails, retContactDetails, retDirGroup, retDirGroupNo, retDirGroupAlloc,
         retContactItemDetails, retContactNumbers},
    };
    for (size_t o = 0; o < orders.size(); ++o) {
        SCOPED_TRACE("order " + std::to_string(o));
        // One directory serves the three orders, so what the round before filed is removed first.
        // Otherwise the exact counts below could be met by leftovers.
        fixture.dir->Contacts->ClearAll();
        fixture.dir->Allocations.clear();
        fixture.dir->OperatorAllocations.clear();
        fixture.dir->GroupNumbers.clear();
        fixture.dir->Groups.clear();
        fixture.dir->CallFilters.clear();
        fixture.dir->Properties.ClearAll();
        int created = 0;
        // Counts the notices: one is expected for the whole property job, although its five
        // records take several slices.
        loader->PropertiesLoaded = [&created] { ++created; };
        // Each line filed is offered to the alternate-numbers pop-up, and
        // each busy lamp given asks for its device's refresh.
        std::set<std::string> offered, lamps;
        fixture.dir->AddAlternatesToScreen = [&offered](TContactRepository* r) { offered.insert(r->ContactRef); };
        fixture.dir->NewBLFDevice = [&lamps](const std::string& number) { lamps.insert(number); };
        auto jobs = Download();
        for (TRuntimeEventType type : orders[o]) Run(type, jobs.at(type));
        EXPECT_EQ(offered, (std::set<std::string>{"C1", "C2"}));
        // GN3 and GN4 carry the lamp flag too, but GN3 lies in a group given to another operator
        // and GN4 has no contact, so 4001 is the one device asked for.
        EXPECT_EQ(lamps, std::set<std::string>{"4001"});
        // Both hooks capture sets that live for one round of the loop, so they are taken off
        // before the sets go.
        fixture.dir->AddAlternatesToScreen = nullptr;
        fixture.dir->NewBLFDevice = nullptr;

        EXPECT_EQ(created, 1);
        EXPECT_EQ(fixture.dir->Properties.Count(), 4);
        EXPECT_EQ(fixture.dir->Properties.PropertyByName("FIRST_NAME")->Ref, "P1");
        EXPECT_EQ(fixture.dir->Contacts->Count(), 3);
        EXPECT_EQ(fixture.dir->Contacts->FindContact("C1")->Repository->ContactType, 1);
        // Group 1 is this operator's: C1 and C2, the extensions inside.
        EXPECT_EQ(Refs(fixture.dir->Internal), (std::set<std::string>{"N1", "N2"}));
        // C1's mobile. N3 is in neither list, because C3 belongs to G2 alone and that group is not
        // this operator's.
        EXPECT_EQ(Refs(fixture.dir->External), (std::set<std::string>{"M1"}));
        ASSERT_NE(fixture.dir->Properties.PropertyByName("FIRST_NAME"), nullptr);
        ASSERT_NE(fixture.dir->DefaultGroup, nullptr);
        EXPECT_EQ(fixture.dir->DefaultGroup->Ref, "G1");
        EXPECT_EQ(fixture.dir->Groups.count("G3"), 0u);          // a page group
        EXPECT_EQ(fixture.dir->GroupNumbers.size(), 3u);         // unknown contact or group dropped
        EXPECT_EQ(fixture.dir->Allocations.count("A2"), 0u);     // another operator's
        EXPECT_EQ(fixture.dir->Allocations.count("A3"), 1u);     // a call filter's, kept
        EXPECT_EQ(fixture.dir->OperatorAllocations.size(), 1u);
        // The call filter's own lists hold its group's contacts.
        const TCallFilter* filter = fixture.dir->FindCallFilter("F00000001");
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(fixture.dir->CallFilters.size(), 1u);
        EXPECT_EQ(Refs(filter->Internal), (std::set<std::string>{"N1", "N2"}));
        EXPECT_EQ(Refs(filter->External), (std::set<std::string>{"M1"}));
        // The filter receives the contacts of G1 through A3, independently of the operator's own
        // allocation A1, and so has C1 and C2 in lists of its own.
        EXPECT_EQ(filter->Contacts.size(), 2u);
        EXPECT_EQ(filter->Allocations.size(), 1u);
        // The busy lamp of the BLF group number's extension only.
        EXPECT_EQ(fixture.devices.Count(), 1u);
        ASSERT_NE(fixture.devices.Find("4001"), nullptr);
        // The device shows the contact's full name, whichever came first. In the second order the
        // numbers and lamps arrive before the name items, so the name has to reach what is already
        // there.
        EXPECT_EQ(fixture.devices.Find("4001")->DisplayName, "Ann Lee");
        TCustomDisplayObject* ann = fixture.dir->Contacts->FindContact("C1")->Repository->GetNumberOfType(1);
        ASSERT_NE(ann, nullptr);
        EXPECT_EQ(ann->GetFullName(), "Ann Lee");
        EXPECT_TRUE(ann->BLF);
        // The line must be found by its contact's first name and also by its own number as a
        // keyword. An index of -1 would mean it was filed without being indexed.
        EXPECT_GE(fixture.dir->Internal.NameIndex(KindFirstName).IndexOf("Ann"), 0);
        EXPECT_GE(fixture.dir->Internal.NameIndex(KindKeyword).IndexOf("4001"), 0);
    }
}

TEST_F(DirectoryLoadingTest, BoundJobsRunOnTheMainLoopInSlices)
{
    TRuntimeEventsThread events(ctx_);
    // Binding gives the events thread the loader's handlers, so here the jobs are started by the
    // thread's passes and not by Run().
    loader->Bind(events);
    auto jobs = Download();
    for (TRuntimeEventType type : {retContactPropertyDetails, retContactDetails, retContactItemDetails,
                                   retContactNumbers, retDirGroup, retDirGroupNo, retDirGroupAlloc}) {
        auto list = std::make_unique<TDownloadList>();
        jobs.at(type)(*list);
        // The list is handed over with the event; its kind decides which handler gets it.
        events.AddOfflineEvent(std::move(list), type, 0);
    }
    int passes = 0;
    // An empty list is not enough to stop, since the last job may still be between two slices.
    // Pass() and Pump() take turns, and the limit of 1000 ends the test should a job never finish.
    while ((events.EventList().Count() > 0 || events.JobRunning()) && passes < 1000) {
        events.Pass();
        Pump();
        ASSERT_TRUE(fixture.Consistent());
        ++passes;
    }
    EXPECT_EQ(Refs(fixture.dir->Internal), (std::set<std::string>{"N1", "N2"}));

    // A group number losing its busy lamp frees the device nothing else uses.
    Run(retDirGroupNo, [](TDownloadList& l) {
        l.Records.push_back(FixedRecord(common::cfrDirGroupNumber, {"GN1", "G1", "N", "C1"}));
    });
    EXPECT_EQ(fixture.devices.Count(), 0u);
    // The device has been freed, so the line must have let go of it; a pointer left here would
    // dangle.
    EXPECT_EQ(fixture.dir->Contacts->FindContact("C1")->Repository->GetNumberOfType(1)->Device, nullptr);
}

TEST_F(DirectoryLoadingTest, CalendarRecordsBecomeProfilesMeetingsAndLinksOnContacts)
{
    // Ann and Bob are internal; Cy has Ann's address but is external.
    fixture.Contact("C1")->Repository->EMail = "ANN@example.org";
    fixture.Contact("C2")->Repository->EMail = "bob@example.org";
    TContactRepository* cy = fixture.Contact("C3")->Repository.get();
    cy->EMail = "ann@example.org";
    cy->ContactType = 2;
    // A whole number of days, to which fractions add hours: + 0.25 is six hours later and - 1 the
    // day before.
    const double day = 46000;
    struct Case {
        const char* name;
        std::vector<common::TCalendarProfileItem> profiles;
        std::vector<common::TCalendarMeetingItem> meetings;
        std::vector<common::TCalendarProfileMeetingItem> links;
        // Per profile: reference, its contacts and its meetings by start.
        std::string expected;
        size_t linkCount;
    };
    // In the second calendar M1 starts at + 0.5 and M2 at + 0.25, so P1 lists M2 before M1
    // although M1 was linked first. P2 has M3 from the day before and then M1, which both profiles
    // share, making four links for three meetings.
    const Case cases[] = {
        {"empty sets", {}, {}, {}, "", 0},
        {"profiles without meetings",
         {ProfileItem("P1", "ann@example.org"), ProfileItem("P2", "nobody@example.org")},
         {},
         {},
         "P1[C1]: P2[]: ",
         0},
        {"meetings by start in each profile",
         {ProfileItem("P1", "ann@example.org", 1), ProfileItem("P2", "bob@example.org")},
         {MeetingItem("M1", day + 0.5), MeetingItem("M2", day + 0.25), MeetingItem("M3", day - 1)},
         {LinkItem("M1", "P1"), LinkItem("M2", "P1", 'O'), LinkItem("M3", "P2"), LinkItem("M1", "P2")},
         "P1[C1]:M2 M1 P2[C2]:M3 M1 ",
         4},
        {"links to an unknown profile or meeting are dropped",
         {ProfileItem("P1", "ann@example.org")},
         {MeetingItem("M1", day)},
         {LinkItem("M1", "P9"), LinkItem("M9", "P1"), LinkItem("M1", "P1")},
         "P1[C1]:M1 ",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.dir->Calendar.Clear();
        // Profiles, then meetings, then links: a link is dropped if either of its ends is unknown
        // when it is processed, so the last job relies on the first two.
        Run(retExchangeProfiles, [&](TDownloadList& l) { CalendarSet(l, common::calProfileDetails, c.profiles); });
        Run(retExchangeMeetings, [&](TDownloadList& l) { CalendarSet(l, common::calMeetings, c.meetings); });
        Run(retExchangeProfileMeetings,
            [&](TDownloadList& l) { CalendarSet(l, common::calProfileMeetings, c.links); });
        std::string shown;
        for (const auto& item : c.profiles) {
            const TProfile* profile = fixture.dir->Calendar.FindProfile(item.ProfileRef);
            ASSERT_NE(profile, nullptr);
            shown += profile->Ref + "[";
            for (const TContactRepository* contact : profile->Contacts) {
                shown += contact->ContactRef;
                // The link has to hold in both directions, as a contact points back to the profile
                // that lists it.
                EXPECT_EQ(contact->Profile, profile);
            }
            shown += "]:";
            for (size_t i = 0; i < profile->Meetings.size(); ++i)
                shown += (i ? " " : "") + profile->Meetings[i]->Meeting->Ref;
            shown += " ";
        }
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(fixture.dir->Calendar.ProfileMeetingCount(), c.linkCount);
        // Meetings count even when nothing links to them, so the number sent is expected and not
        // the number shown.
        EXPECT_EQ(fixture.dir->Calendar.MeetingCount(), c.meetings.size());
    }

    // The fields of the last case as the records carried them.
    const TProfile& ann = *fixture.dir->Calendar.FindByMailbox("Ann@Example.org");
    EXPECT_EQ(ann.Name, "Name of P1");
    const TMeeting& m1 = *fixture.dir->Calendar.FindMeeting("M1");
    EXPECT_EQ(m1.Subject, "About M1");
    EXPECT_EQ(m1.Start.Value, day);
    EXPECT_TRUE(m1.Recurring);
    EXPECT_EQ(m1.RecurrencePattern, "Weekly");
    EXPECT_EQ(m1.GetBusyStatusText(ctx_.Texts), "Busy");
    // A link is found by the meeting's reference followed by the profile's, here M1 and P1.
    const TProfileMeeting& link = *fixture.dir->Calendar.FindProfileMeeting("M1P1");
    EXPECT_EQ(link.GetAttendeeTypeText(ctx_.Texts), "Required");
    EXPECT_EQ(link.Response, 3);
    EXPECT_TRUE(link.Active);
}

TEST_F(DirectoryLoadingTest, CalendarChangesKeepLinksAndOrderRight)
{
    TContactRepository* ann = fixture.Contact("C1")->Repository.get();
    TContactRepository* bob = fixture.Contact("C2")->Repository.get();
    TContactRepository* cy = fixture.Contact("C3")->Repository.get();
    ann->EMail = "ann@example.org";
    bob->EMail = "bob@example.org";
    const double day = 46000;
    Run(retExchangeProfiles, [&](TDownloadList& l) {
        CalendarSet(l, common::calProfiles, std::vector{ProfileItem("P1", "ann@example.org")});
    });
    Run(retExchangeMeetings, [&](TDownloadList& l) {
        CalendarSet(l, common::calMeetings, std::vector{MeetingItem("M1", day), MeetingItem("M2", day + 0.5)});
    });
    Run(retExchangeProfileMeetings, [&](TDownloadList& l) {
        CalendarSet(l, common::calProfileMeetings, std::vector{LinkItem("M1", "P1"), LinkItem("M2", "P1")});
    });
    TCalendar& calendar = fixture.dir->Calendar;
    // This pointer is used up to the profile's deletion, so later records for P1 must change the
    // object in place and not replace it.
    TProfile* profile = calendar.FindProfile("P1");
    ASSERT_EQ(ann->Profile, profile);

    // A meeting moved past the other moves in the profile's list.
    Run(retExchangeMeetings, [&](TDownloadList& l) {
        CalendarSet(l, common::calMeetings, std::vector{MeetingItem("M1", day + 0.75)});
    });
    // M1 has gone from the start of the day to + 0.75 and now follows M2 at + 0.5. The links were
    // not sent again, so the change of time has to sort the profile's list by itself.
    ASSERT_EQ(profile->Meetings.size(), 2u);
    EXPECT_EQ(profile->Meetings[0]->Meeting->Ref, "M2");
    EXPECT_EQ(profile->Meetings[1]->Meeting->Ref, "M1");

    // Another mailbox: Ann lets go, Bob is linked; the old address finds
    // nothing.
    Run(retExchangeProfiles, [&](TDownloadList& l) {
        CalendarSet(l, common::calProfiles, std::vector{ProfileItem("P1", "BOB@example.org")});
    });
    EXPECT_EQ(ann->Profile, nullptr);
    EXPECT_EQ(bob->Profile, profile);
    // The look-up by mailbox must follow the change: the old address is taken out and the new one
    // entered, again without regard to case.
    EXPECT_EQ(calendar.FindByMailbox("ann@example.org"), nullptr);
    EXPECT_EQ(calendar.FindByMailbox("bob@example.org"), profile);

    // A freed meeting takes its links along; a contact going leaves its
    // profile; a freed profile's contacts lose it.
    calendar.DeleteMeeting("M2");
    ASSERT_EQ(profile->Meetings.size(), 1u);
    EXPECT_EQ(calendar.ProfileMeetingCount(), 1u);
    // The address is set directly on the contact, so the profile's record is sent once more to
    // have it matched. Cy joins Bob, which makes two contacts in one profile.
    cy->EMail = "bob@example.org";
    Run(retExchangeProfiles, [&](TDownloadList& l) {
        CalendarSet(l, common::calProfiles, std::vector{ProfileItem("P1", "bob@example.org")});
    });
    EXPECT_EQ(profile->Contacts.size(), 2u);
    // Removing the contact frees Bob's repository, so bob must not be used after this line; the
    // profile has to drop its pointer too.
    fixture.dir->Contacts->RemoveContact("C2");
    EXPECT_EQ(profile->Contacts.size(), 1u);
    EXPECT_EQ(cy->Profile, profile);
    calendar.DeleteProfile("P1");
    EXPECT_EQ(cy->Profile, nullptr);
    EXPECT_EQ(calendar.ProfileMeetingCount(), 0u);
    // Deleting the profile takes the link to M1 but not the meeting, which exists on its own.
    EXPECT_EQ(calendar.MeetingCount(), 1u);
}

TEST_F(DirectoryLoadingTest, PresenceStatusesInDisplayOrderAndContactStatusesOnTheirContacts)
{
    // No properties here: the names go straight to the repositories.
    fixture.Contact("C1")->Repository->LastName = "Lee";
    fixture.Contact("C2")->Repository->LastName = "Moss";
    fixture.Number("C1", "N1", 1, "4001", &fixture.dir->Internal);
    fixture.Number("C2", "N2", 1, "4002", &fixture.dir->Internal);
    const uint16_t presence = common::sirPresenceStatus;
    Run(retPresenceStatus, [&](TDownloadList& l) {
        // Taken from the last: "Away" comes in again with a new sequence.
        l.Records.push_back(ItemRecord(presence, {{"Presence_Status_Ref", "PS2"}, {"Display_Name", "Away"},
                                                  {"Display_Seq", int64_t{1}}}));
        l.Records.push_back(ItemRecord(presence, {{"Presence_Status_Ref", "PS3"}, {"Display_Name", "Lunch"},
                                                  {"Display_Seq", int64_t{2}}}));
        l.Records.push_back(ItemRecord(presence, {{"Presence_Status_Ref", "PS1"}, {"Display_Name", "Meeting"},
                                                  {"Display_Seq", int64_t{1}}, {"DND", "Y"}, {"Allow_FFT", "R"},
                                                  {"Expiry_Date", "O"}, {"Presence_Status_Type", "USER"}}));
        l.Records.push_back(ItemRecord(presence, {{"Presence_Status_Ref", "PS2"}, {"Display_Name", "Away"},
                                                  {"Display_Seq", int64_t{3}}}));
    });
    std::vector<std::string> order;
    for (const auto& status : fixture.dir->PresenceStatuses) order.push_back(status->Ref);
    // PS1 and PS2 both end with the sequence 1 and PS3 has 2. PS2 came first with 3 and would have
    // been last, so the repeated record must move it and not just change its number.
    EXPECT_EQ(order, (std::vector<std::string>{"PS1", "PS2", "PS3"}));
    const TOPRPresenceStatus* meeting = fixture.dir->FindPresenceStatus("PS1");
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(meeting->DND, "Y");
    // The notes setting is filled from the Allow_FFT column.
    EXPECT_EQ(meeting->Notes, "R");
    EXPECT_EQ(meeting->ExpiryDate, "O");
    EXPECT_EQ(meeting->Type, "USER");

    std::vector<std::string> changed;
    // The status is null when a contact has lost it, which the recorded text shows as a dash.
    loader->ContactStatusChanged = [&](const std::string& ref, const TOPRContactStatus* status) {
        changed.push_back(ref + " " + (status ? status->GetStatusText() : "-"));
    };
    const uint16_t contact = common::sirContactStatus;
    const double created = 46000.5;
    Run(retContactStatus, [&](TDownloadList& l) {
        // A second status for C1 is ignored; a status for an unknown contact
        // or of an unknown presence status still leaves nothing behind.
        l.Records.push_back(ItemRecord(contact, {{"Contact_Status_Ref", "CS9"}, {"Contact_Unique_Ref", "C1"},
                                                 {"Presence_Status_Ref", "PS2"}}));
        l.Records.push_back(ItemRecord(contact, {{"Contact_Status_Ref", "CS8"}, {"Contact_Unique_Ref", "C7"},
                                                 {"Presence_Status_Ref", "PS2"}}));
        l.Records.push_back(ItemRecord(contact, {{"Contact_Status_Ref", "CS2"}, {"Contact_Unique_Ref", "C2"},
                                                 {"Presence_Status_Ref", "PS9"}}));
        l.Records.push_back(ItemRecord(contact, {{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"},
                                                 {"Presence_Status_Ref", "PS1"}, {"Event_TDS", DateTimeBits(created)},
                                                 {"Status_Information", "Board room"}, {"DND", "y"},
                                                 {"Default_Contact_No", "4002"}}));
    });
    // CS1 is processed first, being the last record, and then CS2. CS2 names an unknown presence
    // status, so it is reported with an empty text; CS8 and CS9 cause no notice at all.
    EXPECT_EQ(changed, (std::vector<std::string>{"CS1 Meeting", "CS2 "}));
    const TContactRepository& ann = *fixture.dir->Contacts->FindContact("C1")->Repository;
    ASSERT_NE(ann.ContactStatus, nullptr);
    const TOPRContactStatus& status = *ann.ContactStatus;
    EXPECT_EQ(status.Ref, "CS1");
    EXPECT_EQ(status.Status, meeting);
    EXPECT_EQ(status.Created.Value, created);
    // No expiry was sent, so the column holds zero, which has to read as no date.
    EXPECT_TRUE(status.Expiry.IsZero());
    EXPECT_TRUE(status.DND);
    EXPECT_EQ(status.Information, "Board room");
    // The alternate number 4002 is looked up in the directory and belongs to Bob, whose last name
    // is Moss, so the name is shown with the number.
    EXPECT_EQ(status.GetAlternateText(), "Moss (4002)");
    EXPECT_EQ(meeting->Members, std::vector<TOPRContactStatus*>{ann.ContactStatus.get()});
    // The contact's numbers find it while it has a status.
    EXPECT_EQ(fixture.dir->StatusNumbers.FindContact("4001"), &ann);
    EXPECT_EQ(fixture.dir->StatusNumbers.FindContact("4003"), nullptr);

    // A later record of the same status moves it to another presence status.
    Run(retContactStatus, [&](TDownloadList& l) {
        l.Records.push_back(ItemRecord(contact, {{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"},
                                                 {"Presence_Status_Ref", "PS3"}}));
    });
    EXPECT_TRUE(meeting->Members.empty());
    EXPECT_EQ(fixture.dir->FindPresenceStatus("PS3")->Members.size(), 1u);
    // The later record has no alternate number and empties the old one: a status is replaced as a
    // whole, and missing columns do not keep their former values.
    EXPECT_EQ(ann.ContactStatus->GetAlternateText(), "");

    // The contact going takes its status and its numbers' index entries.
    fixture.dir->Contacts->RemoveContact("C1");
    // The presence status lists its members as plain pointers, so the status must leave that list
    // before it is freed with its contact.
    EXPECT_TRUE(fixture.dir->FindPresenceStatus("PS3")->Members.empty());
    EXPECT_EQ(fixture.dir->StatusNumbers.FindContact("4001"), nullptr);
    EXPECT_TRUE(fixture.Consistent());
}

// A status the server removed leaves its contact, which may then take a new
// one; a status still waiting for its database contact is forgotten, and a
// copy fetched before the removal but applied after it is not taken in.
TEST_F(DirectoryLoadingTest, ARemovedContactStatusLeavesItsContactWhichThenTakesANewOne)
{
    fixture.Contact("C1")->Repository->LastName = "Lee";
    fixture.Number("C1", "N1", 1, "4001", &fixture.dir->Internal);
    Run(retPresenceStatus, [](TDownloadList& l) {
        l.Records.push_back(ItemRecord(common::sirPresenceStatus, {{"Presence_Status_Ref", "PS1"},
                                                                   {"Display_Name", "Meeting"},
                                                                   {"Presence_Status_Type", "USER"}}));
    });
    const auto status = [](const char* ref, const char* contact) {
        return ItemRecord(common::sirContactStatus,
                          {{"Contact_Status_Ref", ref}, {"Contact_Unique_Ref", contact}, {"Presence_Status_Ref", "PS1"}});
    };
    // C9 is not in the directory: its status waits for the contact database.
    bool databaseUp = false;
    // While the database is not ready, a status of a contact missing from the directory is held
    // back instead of dropped, since the contact may still be found there.
    loader->DatabaseReady = [&] { return databaseUp; };
    loader->DatabaseContact = [](const std::string&) -> TContactRepository* { return nullptr; };
    Run(retContactStatus, [&](TDownloadList& l) {
        l.Records.push_back(status("CS1", "C1"));
        l.Records.push_back(status("CS9", "C9"));
    });
    const TContactRepository& lee = *fixture.dir->Contacts->FindContact("C1")->Repository;
    const TOPRPresenceStatus& meeting = *fixture.dir->FindPresenceStatus("PS1");
    ASSERT_NE(lee.ContactStatus, nullptr);
    ASSERT_EQ(loader->PendingDatabaseStatuses(), 1u);

    std::vector<std::string> changed;
    loader->ContactStatusChanged = [&](const std::string& ref, const TOPRContactStatus* s) {
        changed.push_back(ref + " " + (s ? s->Ref : "-"));
    };
    // Both references are compared: C1 has CS1, so a removal of CS7 must leave it alone.
    loader->RemoveContactStatus("CS7", "C1");  // not the status C1 holds
    EXPECT_EQ(lee.ContactStatus->Ref, "CS1");
    // Without the contact's reference the status is found on its contact.
    loader->RemoveContactStatus("CS1", "");
    EXPECT_EQ(lee.ContactStatus, nullptr);
    EXPECT_TRUE(meeting.Members.empty());
    EXPECT_EQ(fixture.dir->StatusNumbers.FindContact("4001"), nullptr);
    loader->RemoveContactStatus("CS1", "C1");  // already gone
    // One notice for four calls would be wrong, and so would none: neither the mismatch nor the
    // repeated removal reports a change, just the one that took the status away.
    EXPECT_EQ(changed, (std::vector<std::string>{"CS1 -"}));
    loader->RemoveContactStatus("CS9", "C9");
    EXPECT_EQ(loader->PendingDatabaseStatuses(), 0u);
    // Copies that were on their way: the removed status and one removed
    // before it ever came.
    loader->RemoveContactStatus("CS3", "C1");
    // Removed references are remembered, even one like CS3 that had not been seen before its
    // removal. Otherwise a copy fetched earlier would bring the status back.
    Run(retContactStatus, [&](TDownloadList& l) {
        l.Records.push_back(status("CS1", "C1"));
        l.Records.push_back(status("CS3", "C1"));
    });
    EXPECT_EQ(lee.ContactStatus, nullptr);

    // The bar is on the removed references and not on the contact, so a status with a new
    // reference is accepted.
    Run(retContactStatus, [&](TDownloadList& l) { l.Records.push_back(status("CS2", "C1")); });
    ASSERT_NE(lee.ContactStatus, nullptr);
    EXPECT_EQ(lee.ContactStatus->Ref, "CS2");
    EXPECT_EQ(fixture.dir->StatusNumbers.FindContact("4001"), &lee);
    EXPECT_TRUE(fixture.Consistent());
}

TEST_F(DirectoryLoadingTest, OutsideSourcesAndTheirMappingsDecideWhatIsReadOnly)
{
    Run(retExtSourceDetails, [](TDownloadList& l) {
        // Taken from the last record: a known source takes the texts of
        // the record before.
        l.Records.push_back(ItemRecord(606, {{"Source_Unique_Ref", "SRC1"}, {"Source_Data_Access", "W"}}));
        l.Records.push_back(ItemRecord(606, {{"Source_Unique_Ref", "SRC2"}, {"Source_Data_Access", "R"},
                                             {"Source_Description", "HR"}}));
        l.Records.push_back(ItemRecord(606, {{"Source_Unique_Ref", ""}, {"Source_Data_Access", "R"}}));
        l.Records.push_back(ItemRecord(606, {{"Source_Unique_Ref", "SRC2"}, {"Source_Data_Access", "W"}}));
    });
    // Four records leave two sources: the one without a reference is dropped, and SRC2 came twice.
    // Its first record in the list is the later one to be processed in reverse only for SRC1; for
    // SRC2 the record with "HR" and R access is applied last and wins.
    ASSERT_EQ(fixture.dir->ExternalSources.size(), 2u);
    EXPECT_EQ(fixture.dir->ExternalSources.at("SRC2")->Source_Description, "HR");
    Run(retExtSourceMapping, [](TDownloadList& l) {
        const auto mapping = [](const char* source, const char* ref, const char* property, const char* direction) {
            return ItemRecord(607, {{"Source_Unique_Ref", source}, {"Source_Mapping_Unique_Ref", ref},
                                    {"Destination_Property", property}, {"Direction_Type", direction}});
        };
        l.Records.push_back(mapping("SRC1", "M1", "Last_Name", "R"));  // a known mapping changes
        l.Records.push_back(mapping("SRC1", "M2", "MOBLE", "R"));
        l.Records.push_back(mapping("SRC9", "M3", "FIRST_NAME", "R"));  // unknown source: dropped
        l.Records.push_back(mapping("SRC1", "", "FIRST_NAME", "R"));    // no reference: dropped
        l.Records.push_back(mapping("SRC1", "M1", "LAST_NAME", "W"));
    });
    // M1 came twice and changed from W to R, and M2 is the other; the records with an unknown
    // source or without a reference add nothing.
    EXPECT_EQ(fixture.dir->ExternalSources.at("SRC1")->Mappings.Count(), 2);

    TContactRepository& ann = *fixture.Contact("C1")->Repository;
    struct TCase {
        const char* source;
        bool whole, lastName, mobile, firstName;
    } cases[] = {
        {"SRC1", false, true, true, false},
        {" SRC1 ", false, true, true, false},
        {"SRC2", true, false, false, false},  // read-only as a whole, no single property
        {"SRC9", false, false, false, false},
        {"", false, false, false, false},
    };
    // SRC1 is writable as a whole but read-only for the last name and the mobile, which M1 and M2
    // map with R. SRC2 is the reverse, and an unknown or empty source restricts nothing. The
    // reference is trimmed before the look-up.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.source);
        ann.SourceRef = c.source;
        EXPECT_EQ(ann.IsSourceReadOnly(), c.whole);
        EXPECT_EQ(ann.IsPropertyReadOnly("LAST_NAME"), c.lastName);
        EXPECT_EQ(ann.IsPropertyReadOnly(NumberTypePropertyName(3)), c.mobile);
        EXPECT_EQ(ann.IsPropertyReadOnly("FIRST_NAME"), c.firstName);
    }
}

TEST_F(DirectoryLoadingTest, ContactInformationAndImportantNoteKeywords)
{
    fixture.Contact("C1");
    fixture.Contact("C2");
    TRecordingView view;
    // The list keeps a plain pointer to a local object, so it is cleared at the end of the test.
    fixture.dir->Internal.View = &view;
    int repaints = 0;
    loader->NotesChanged = [&repaints] { ++repaints; };
    Run(retImportantNotes, [](TDownloadList& l) {
        for (const auto& [ref, keyword] : {std::pair{"K1", "vip"}, std::pair{"K2", "Do not disturb"}}) {
            TConfigDataRow row;
            row.Layout = common::DataRecordLayout(common::cdrNotesKeyword);
            row.Record.Fields = {std::string(ref), std::string(keyword), std::string("why")};
            l.Records.push_back(std::make_unique<TDownloadCopy<TConfigDataRow>>(std::move(row)));
        }
    });
    ASSERT_EQ(fixture.dir->ImportantNotes.size(), 2u);
    EXPECT_EQ(fixture.dir->ImportantNotes[0]->Keyword, "Do not disturb");  // taken from the last record
    // Two keywords came in one job, and the notice is given once for the job.
    EXPECT_EQ(repaints, 1);

    struct TCase {
        std::string absent, information;
        bool important;
    } cases[] = {
        {"", "A VIP caller", true},
        {"vip", "", true},                         // the whole text
        {"", "vips only", false},                  // inside a longer word
        {"", "the vipers; then vip\r\nnext", true},  // a later occurrence stands alone
        {"Please do not disturb", "", true},
        {"", "", false},
    };
    // A keyword counts when it stands as a word of its own, in any case and in either text. With
    // "the vipers; then vip" the first hit lies inside a longer word, so the search has to go on
    // to the second.
    for (const auto& c : cases) {
        EXPECT_EQ(fixture.dir->HasImportantNote({"I", c.absent, c.information}), c.important)
            << c.absent << "|" << c.information;
    }

    // A new record repaints its contact, a later one only when the
    // important-note match changes; an unknown contact's waits for it.
    const auto info = [](std::string ref, std::string contact, std::string absent, std::string text) {
        return SetRecord(common::cfrContactInfoSet, {std::move(ref), std::move(contact), std::move(absent),
                                                     std::move(text)});
    };
    Run(retContactInfo, [&](TDownloadList& l) {
        l.Records.push_back(info("I9", "C9", "", "orphan"));
        l.Records.push_back(info("I1", "C1", "Out", "Call back"));
    });
    const TContactRepository& c1 = *fixture.dir->Contacts->FindContact("C1")->Repository;
    ASSERT_NE(c1.Info, nullptr);
    EXPECT_EQ(c1.Info->InfoRef, "I1");
    EXPECT_EQ(c1.Info->AbsentMessage, "Out");
    EXPECT_EQ(view.contacts, std::vector<std::string>{"C1"});
    view.contacts.clear();
    Run(retContactInfo, [&](TDownloadList& l) { l.Records.push_back(info("I1", "C1", "Out", "Later")); });
    // The text changed from "Call back" to "Later", but neither holds a keyword, so the picture
    // stays the same and nothing is repainted. "VIP" below does change it.
    EXPECT_TRUE(view.contacts.empty());
    Run(retContactInfo, [&](TDownloadList& l) { l.Records.push_back(info("I1", "C1", "Out", "VIP")); });
    EXPECT_EQ(view.contacts, std::vector<std::string>{"C1"});
    EXPECT_EQ(fixture.dir->Contacts->FindContact("C2")->Repository->Info, nullptr);
    fixture.dir->Internal.View = nullptr;
}

// The logon download hands the information over before the contacts: each
// contact takes its own (the last record of it) when its details arrive, and
// its lines show the notes picture once filed. A contact that never comes
// leaves its information waiting until the clear-down forgets it.
TEST_F(DirectoryLoadingTest, InformationBeforeItsContactIsTakenWhenTheContactArrives)
{
    fixture.dir->Contacts->ClearAll();
    // The keyword is put in directly, without a job, so that the notes picture can be decided as
    // soon as the lines are filed.
    fixture.dir->ImportantNotes.push_back(std::make_unique<TImportantNoteKeyword>());
    fixture.dir->ImportantNotes.back()->Ref = "K1";
    fixture.dir->ImportantNotes.back()->Keyword = "monday";
    const auto info = [](std::string ref, std::string contact, std::string absent, std::string text) {
        return SetRecord(common::cfrContactInfoSet, {std::move(ref), std::move(contact), std::move(absent),
                                                     std::move(text)});
    };
    // Taken from the last record: C1's second record is applied last.
    Run(retContactInfo, [&](TDownloadList& l) {
        l.Records.push_back(info("I1", "C1", "Back on Monday", "Ask for Jane"));
        l.Records.push_back(info("I1", "C1", "Back on Friday", "first"));
        l.Records.push_back(info("I2", "C2", "", "Plain notes"));
        l.Records.push_back(info("I8", "", "", "no contact"));
        l.Records.push_back(info("I9", "C9", "", "never comes"));
    });
    // Five records leave three waiting: the two of C1 count once, the one without a contact is
    // dropped, and C2 and C9 have one each.
    EXPECT_EQ(loader->WaitingInformation(), 3u);

    auto jobs = Download();
    for (TRuntimeEventType type : {retContactPropertyDetails, retContactDetails, retContactItemDetails,
                                   retContactNumbers, retDirGroup, retDirGroupNo, retDirGroupAlloc})
        Run(type, jobs.at(type));
    EXPECT_EQ(loader->WaitingInformation(), 1u);  // C9's

    const TContactRepository& c1 = *fixture.dir->Contacts->FindContact("C1")->Repository;
    ASSERT_NE(c1.Info, nullptr);
    EXPECT_EQ(c1.Info->InfoRef, "I1");
    // C1's first record in the list was applied last and replaced "Back on Friday" while still
    // waiting.
    EXPECT_EQ(c1.Info->AbsentMessage, "Back on Monday");
    EXPECT_EQ(c1.Info->Information, "Ask for Jane");
    EXPECT_EQ(fixture.dir->Contacts->FindContact("C3")->Repository->Info, nullptr);
    // The lines in the operator's pane: C1's note is important, C2's not.
    const struct {
        const char* number;
        TCustomDisplayObject::TNotesPicture picture;
    } lines[] = {{"N1", TCustomDisplayObject::npImportantNotes}, {"N2", TCustomDisplayObject::npNotes}};
    for (const auto& line : lines) {
        // The list is keyed by the number's reference, so N1 stands for C1's extension and N2 for
        // C2's. "Back on Monday" holds the keyword and "Plain notes" does not.
        const int at = fixture.dir->Internal.Main.IndexOf(line.number);
        ASSERT_GE(at, 0) << line.number;
        EXPECT_EQ(fixture.dir->Internal.Main.GetObject(at)->GetNotesBitmap(), line.picture) << line.number;
    }

    // A later record of a held contact changes it in place.
    Run(retContactInfo, [&](TDownloadList& l) { l.Records.push_back(info("I1", "C1", "", "Ask for Jane")); });
    EXPECT_EQ(c1.Info->AbsentMessage, "");
    EXPECT_EQ(loader->WaitingInformation(), 1u);
    // The clear-down's call: without it C9's information would go on waiting and could be given to
    // a contact of the next download.
    loader->ForgetPendingFilings();
    EXPECT_EQ(loader->WaitingInformation(), 0u);
}

TEST_F(DirectoryLoadingTest, RegionsNameContactsAndPageGroupsTheirLocationsAndTheOperators)
{
    Run(retDirRegionDetails, [](TDownloadList& l) {
        for (const auto& [ref, name] : {std::pair{"R1", "North"}, std::pair{"R2", "South"}}) {
            // Built by hand because regions have their layout in another table than the one
            // FixedRecord looks in.
            TConfigFixedRow row;
            row.Layout = common::ServerFixedRecordLayout(common::sfrDirectoryRegion);
            row.Record.Fields = {ref, name};
            l.Records.push_back(std::make_unique<TDownloadCopy<TConfigFixedRow>>(std::move(row)));
        }
    });
    EXPECT_EQ(fixture.dir->RegionNames.at("R1"), "North");
    ASSERT_EQ(fixture.dir->PageLocations.size(), 2u);
    // A page group files in its location, and moves with it.
    Run(retDirGroup, [](TDownloadList& l) {
        l.Records.push_back(FixedRecord(common::cfrDirGroup, {"PG1", "Floor 2", "Second floor", "page", "R1"}));
    });
    ASSERT_EQ(fixture.dir->PageGroups.count("PG1"), 1u);
    // The pointer is kept over the next job. The operator's groups are compared with it at the
    // end, so the move to R2 has to keep the same object.
    TPageGroup* group = fixture.dir->PageGroups.at("PG1").get();
    EXPECT_EQ(group->Name, "Floor 2");
    EXPECT_EQ(group->Location, fixture.dir->PageLocations.at("R1").get());
    EXPECT_EQ(fixture.dir->Groups.count("PG1"), 0u);
    Run(retDirGroup, [](TDownloadList& l) {
        l.Records.push_back(FixedRecord(common::cfrDirGroup, {"PG1", "Floor 2", "Second floor", "PAGE", "R2"}));
    });
    // The group must leave its old location as well as join the new one; otherwise it would be
    // listed in both.
    EXPECT_EQ(fixture.dir->PageLocations.at("R1")->Groups.Count(), 0);
    EXPECT_EQ(fixture.dir->PageLocations.at("R2")->Groups.Count(), 1);
    // Given to this operator (not to another) it joins the operator's groups.
    const std::string me = session_.clientRef;
    Run(retDirGroupAlloc, [&](TDownloadList& l) {
        l.Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A8", "PG1", "CNSLA", "SOMEONE"}));
        l.Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A9", "PG1", "CNSLA", me}));
    });
    EXPECT_EQ(fixture.dir->OperatorPageGroups, std::vector<TPageGroup*>{group});
    // Allocations of page groups take effect through OperatorPageGroups and leave no entry here,
    // not even the one for this operator.
    EXPECT_TRUE(fixture.dir->Allocations.empty());
}

}  // namespace
}  // namespace console
