// The hunt, park and voice-mail devices and the page messages of the
// download; their deletions and the calendar's through the record changes;
// a contact's profile following its e-mail and its meeting picture; and the
// header sections' widths as the operator resizes them.
#include "console/events/DeviceLoading.h"
#include "console/events/HeaderSections.h"
#include "console/events/IPCallEvents.h"
#include "console/events/RecordChanges.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/link/TICDAgent.h"
#include "console/model/TContactList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/FakeRuntime.h"
#include "console/model/testing/ModelFixture.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/protocol/ServerItemRecords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace console {
namespace {

using testing::TFakeScreen;

std::unique_ptr<TDownloadRecord> HuntRecord(const std::string& ref, const std::string& number, int type,
                                            const std::string& group)
{
    TConfigFixedRow row;
    row.Layout = common::ServerFixedRecordLayout(common::sfrHuntDevice);
    row.Record.Fields = {ref, number, std::to_string(type), group, "", "", ""};
    return std::make_unique<TDownloadCopy<TConfigFixedRow>>(std::move(row));
}

std::unique_ptr<TDownloadRecord> ItemRecord(uint16_t type, const std::map<std::string, common::TSetValue>& values)
{
    TConfigItemRow row;
    row.Layout = common::ItemRecordLayout(type);
    row.Record.Header.RecordType = type;
    for (const auto& field : row.Layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end())
            row.Record.Fields.push_back(at->second);
        else if (field.Kind == common::TItemFieldKind::Int32)
            row.Record.Fields.emplace_back(int64_t{0});
        else
            row.Record.Fields.emplace_back(std::string());
    }
    return std::make_unique<TDownloadCopy<TConfigItemRow>>(std::move(row));
}

std::unique_ptr<TDownloadRecord> MessageRecord(const std::string& ref, const std::string& type, int sequence,
                                               const std::string& name, const std::string& open = "Y")
{
    return ItemRecord(common::sirMessageGroup, {{"Message_Group_Unique", ref},
                                                {"Message_Type", type},
                                                {"Display_Seq", int64_t{sequence}},
                                                {"Display_Name", name},
                                                {"Message_Timeout", int64_t{30}},
                                                {"Display_Auto_Open", open}});
}

std::unique_ptr<TDownloadRecord> ItemOfMessage(const std::string& message, const std::string& ref, int sequence,
                                               const std::string& name, const std::string& freeText = "Y")
{
    return ItemRecord(common::sirMessageGroupItem, {{"Message_Group_Unique", message},
                                                    {"Message_Item_Unique", ref},
                                                    {"Display_Seq", int64_t{sequence}},
                                                    {"Message_Priority", int64_t{3}},
                                                    {"Display_Name", name},
                                                    {"Default_Content", "Please call " + name},
                                                    {"Allow_FFT", freeText}});
}

THeaderSections Header(std::vector<int> widths)
{
    THeaderSections h;
    for (int w : widths) h.Sections.push_back({w, 0, 10000});
    return h;
}

std::vector<int> Widths(const THeaderSections& h)
{
    std::vector<int> widths;
    for (const auto& s : h.Sections) widths.push_back(s.Width);
    return widths;
}

class TNoDownloadLink : public IDownloadLink {
public:
    bool LoggedIn() const override { return true; }
    int32_t ICDGetConfigurationInfo(int32_t, int32_t, const std::string&, int32_t& invokeId) override
    {
        invokeId = ++sent;
        return 0;
    }
    int32_t sent = 0;
};

class DeviceLoadingTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        for (const char* number : {"7001", "7002"}) ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>(number));
        ctx_.G_Operator_Registry->AllowCallParking = true;
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
        loader = std::make_unique<TDeviceLoader>(ctx_, devices, *lists);
        loader->SliceRecords = 2;
        loader->RefreshParkDevicesListbox = [this] { ++refreshes; };
        loader->RemoveParkDeviceLine = [this](const TParkDevice* park) { lineRemoved.push_back(park->DeviceRef); };
    }
    void TearDown() override
    {
        loader.reset();
        lists.reset();
        ModelFixture::TearDown();
    }

    // Runs a job to its end, a slice at a time (records from the last).
    int Run(bool (TDeviceLoader::*handler)(TRuntimeEventItem&), std::vector<std::unique_ptr<TDownloadRecord>> records)
    {
        auto list = std::make_unique<TDownloadList>();
        for (auto& r : records) list->Records.push_back(std::move(r));
        TRuntimeEventItem item;
        item.EventObject = std::move(list);
        int slices = 1;
        while ((loader.get()->*handler)(item)) ++slices;
        return slices;
    }
    std::vector<std::string> GroupNumbers(const std::string& group)
    {
        std::vector<std::string> numbers;
        const auto at = devices.ResourceGroups.find(group);
        if (at == devices.ResourceGroups.end()) return numbers;
        for (int i = 0; i < at->second->ParkDevices.Count(); ++i) numbers.emplace_back(at->second->ParkDevices.GetKey(i));
        return numbers;
    }
    TParkDevice* Park(const std::string& number)
    {
        const int at = lists->CallParkDevices.IndexOf(number);
        return at < 0 ? nullptr : lists->CallParkDevices.GetObject(at);
    }

    TFakeScreen screen;
    TPlainCallListBox queued{"CallList"};
    TPlainCallListBox current{"CurrentCallList"};
    TPlainCallListBox held{"HoldQueueList"};
    std::unique_ptr<TCallLists> lists;
    TDeviceLists devices;
    std::unique_ptr<TDeviceLoader> loader;
    int refreshes = 0;
    std::vector<std::string> lineRemoved;
};

// Hunt devices by number (the first record kept), park devices only for
// known internal devices, filed in their resource group and moved to
// another; voice-mail devices marked (made when unknown); other types
// ignored; the park list on screen refreshed once at the end.
TEST_F(DeviceLoadingTest, HuntParkAndVoiceMailDevices)
{
    std::vector<std::unique_ptr<TDownloadRecord>> records;
    // Taken from the last record to the first.
    records.push_back(HuntRecord("D6", "7002", 6, "RG1"));
    records.push_back(HuntRecord("D5", "7001", 6, "RG2"));   // moved on to RG2 (read after RG1)
    records.push_back(HuntRecord("D4", "7001", 6, "RG1"));
    records.push_back(HuntRecord("D3", "7999", 6, "RG1"));   // no such internal device
    records.push_back(HuntRecord("D7", "8100", 7, "RG9"));   // voice mail, unknown device
    records.push_back(HuntRecord("D8", "3000", 4, ""));      // not a type here
    records.push_back(HuntRecord("D2", "5000", 5, ""));      // a later duplicate: dropped
    records.push_back(HuntRecord("D1", "5000", 5, ""));
    EXPECT_EQ(Run(&TDeviceLoader::ProcessHuntDevices, std::move(records)), 4);
    EXPECT_EQ(refreshes, 1);

    ASSERT_EQ(devices.HuntDevices.size(), 1u);
    EXPECT_EQ(devices.HuntDevices.at("5000")->DeviceRef, "D1");
    EXPECT_TRUE(devices.IsHuntDevice("5000"));
    EXPECT_FALSE(devices.IsHuntDevice("3000"));

    EXPECT_EQ(Park("7999"), nullptr);
    TParkDevice* first = Park("7001");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->DeviceRef, "D5");
    ASSERT_NE(first->Device, nullptr);
    EXPECT_EQ(first->Device->ParkDevice, first);
    EXPECT_EQ(first->Device->ResourceGroupRef, "RG2");
    EXPECT_EQ(GroupNumbers("RG1"), std::vector<std::string>{"7002"});
    EXPECT_EQ(GroupNumbers("RG2"), std::vector<std::string>{"7001"});
    EXPECT_TRUE(lists->GP_IsParkDevice("7002"));

    TInternalDevice* voicemail = ctx_.InternalDevices->Find("8100");
    ASSERT_NE(voicemail, nullptr);
    EXPECT_TRUE(voicemail->Voicemail);
    EXPECT_EQ(voicemail->ResourceGroupRef, "RG9");
    EXPECT_EQ(ctx_.InternalDevices->Find("3000"), nullptr);

    // The deletions of the server: a service device leaves the hunt list; a
    // park device leaves its group, its line and its internal device.
    TNoDownloadLink link;
    TRuntimeEventsThread events(ctx_);
    TLogonDownload download(ctx_, link, &events, {});
    TRecordChanges changes(ctx_, link, download);
    changes.Devices = loader.get();
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_HUNTDEVICE, 3, "D1", "srvce", ""});
    EXPECT_FALSE(devices.IsHuntDevice("5000"));
    // Without call parking a park device's deletion does nothing.
    ctx_.G_Operator_Registry->AllowCallParking = false;
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_HUNTDEVICE, 3, "D5", "PARK", ""});
    EXPECT_NE(Park("7001"), nullptr);
    ctx_.G_Operator_Registry->AllowCallParking = true;
    TInternalDevice* device = first->Device;
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_HUNTDEVICE, 3, "D5", "PARK", ""});
    EXPECT_EQ(Park("7001"), nullptr);
    EXPECT_EQ(device->ParkDevice, nullptr);
    EXPECT_TRUE(GroupNumbers("RG2").empty());
    EXPECT_EQ(lineRemoved, std::vector<std::string>{"D5"});
    EXPECT_EQ(link.sent, 0);
    // An amendment asks the server again.
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_HUNTDEVICE, 2, "D6", "PARK", ""});
    EXPECT_EQ(link.sent, 1);
}

// The operator's internal call dialled to a hunt device is marked as such
// (by the list the download filled); one to another number is not.
TEST_F(DeviceLoadingTest, ACallDialledToAHuntDeviceIsMarked)
{
    std::vector<std::unique_ptr<TDownloadRecord>> records;
    records.push_back(HuntRecord("D1", "5000", 5, ""));
    Run(&TDeviceLoader::ProcessHuntDevices, std::move(records));
    TICDAgent agent;
    TIPCallEvents events(ctx_, agent);
    events.Devices = &devices;
    agent.OnICDAgentEvent = [&](const void*, int32_t type) {
        if (type == aeCall) events.GP_ProcessIPCallEvent();
    };
    common::TAgentLogonRecord logon;
    logon.AgentReference = "OP1";
    std::string bytes;
    common::AppendAgentLogonRecord(bytes, logon);
    agent.ClientReceiveEvent(bytes);
    const auto dial = [&](int32_t id, const std::string& ddi) {
        common::TICDAgentCallData call;
        call.CallIdentifier = id;
        call.CallDDI = ddi;
        call.CallType = false;   // outgoing
        call.CallOrigin = true;  // internal
        call.CallInstigationData = "OP1";
        std::vector<uint8_t> image;
        common::WriteComponentImage(call, image);
        const std::string body(image.begin(), image.end());
        common::TCallInformationHead head;
        head.Category = 4;
        head.Status = 10;
        head.Instance = 1;
        head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
        std::string out;
        common::AppendCallInformationHead(out, head);
        agent.ClientReceiveEvent(out + body);
        return ctx_.CallMatchingList.FindCall(id, true);
    };
    const TCallObject* hunt = dial(101, "5000");
    ASSERT_NE(hunt, nullptr);
    EXPECT_TRUE(hunt->DDIIsHuntDevice);
    const TCallObject* other = dial(102, "5001");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->DDIIsHuntDevice);
    ctx_.CallMatchingList.ClearAll();
}

// Only messages of type "REQ" are kept, in display order; a changed
// sequence moves a message; items file in display order within their
// message and an item of an unknown message is dropped.
TEST_F(DeviceLoadingTest, PageMessagesAndTheirItemsInDisplayOrder)
{
    const auto order = [this] {
        std::vector<std::string> names;
        for (int i = 0; i < devices.PageMessages.Order.Count(); ++i)
            names.push_back(devices.PageMessages.Order.GetObject(i)->DisplayName);
        return names;
    };
    std::vector<std::unique_ptr<TDownloadRecord>> records;
    records.push_back(MessageRecord("M3", "REQ", 2, "Third", "N"));
    records.push_back(MessageRecord("M2", "RPL", 1, "Reply"));
    records.push_back(MessageRecord("M1", "REQ", 5, "First"));
    Run(&TDeviceLoader::ProcessPageMessageHdrs, std::move(records));
    EXPECT_EQ(order(), (std::vector<std::string>{"Third", "First"}));
    TPageMessage* first = devices.FindPageMessage("M1");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->AutoOpen);
    EXPECT_EQ(first->Timeout, 30);
    EXPECT_EQ(devices.FindPageMessage("M2"), nullptr);
    ASSERT_NE(devices.FindPageMessage("M3"), nullptr);
    EXPECT_FALSE(devices.FindPageMessage("M3")->AutoOpen);

    // Re-sent with another sequence: moved, not doubled.
    records.clear();
    records.push_back(MessageRecord("M1", "REQ", 1, "First"));
    Run(&TDeviceLoader::ProcessPageMessageHdrs, std::move(records));
    EXPECT_EQ(order(), (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(devices.PageMessages.Count(), 2);

    records.clear();
    records.push_back(ItemOfMessage("M9", "I9", 1, "Lost"));
    records.push_back(ItemOfMessage("M1", "I2", 2, "Second", "N"));
    records.push_back(ItemOfMessage("M1", "I1", 7, "Seventh"));  // read second: moves I1 to 7
    records.push_back(ItemOfMessage("M1", "I1", 1, "One"));
    Run(&TDeviceLoader::ProcessPageMessageItms, std::move(records));
    ASSERT_EQ(first->Items.Order.Count(), 2);
    EXPECT_EQ(first->Items.Order.GetObject(0)->DisplayName, "Second");
    EXPECT_EQ(first->Items.Order.GetObject(1)->DisplayName, "Seventh");
    EXPECT_EQ(first->Items.Count(), 2);
    const TPageMessageItem* seventh = first->Items.Order.GetObject(1);
    EXPECT_TRUE(seventh->AllowFreeText);
    EXPECT_FALSE(first->Items.Order.GetObject(0)->AllowFreeText);
    EXPECT_EQ(seventh->Priority, 3);
    EXPECT_EQ(seventh->DefaultContent, "Please call Seventh");
    EXPECT_EQ(seventh->Message, first);
    devices.Clear();
    EXPECT_EQ(devices.PageMessages.Count(), 0);
}

// ---- the calendar's upkeep ----

class CalendarUpkeepTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        fixture.dir->CalendarShown = [this] { return shown; };
    }
    TDirectory& Dir() { return *fixture.dir; }
    TProfile* Profile(const std::string& ref, const std::string& mailbox)
    {
        auto profile = std::make_unique<TProfile>();
        profile->Ref = ref;
        profile->Mailbox = mailbox;
        return Dir().Calendar.AddProfile(std::move(profile));
    }
    TProfileMeeting* Meeting(TProfile* profile, const std::string& ref, double start)
    {
        TMeeting* meeting = Dir().Calendar.FindMeeting(ref);
        if (!meeting) {
            auto made = std::make_unique<TMeeting>();
            made->Ref = ref;
            made->Start = common::TDateTime(start);
            meeting = Dir().Calendar.AddMeeting(std::move(made));
        }
        auto pm = std::make_unique<TProfileMeeting>();
        pm->MeetingRef = ref;
        pm->ProfileRef = profile->Ref;
        pm->Profile = profile;
        pm->Meeting = meeting;
        TProfileMeeting* raw = Dir().Calendar.AddProfileMeeting(std::move(pm));
        AddOrdered(meeting->ProfileMeetings, raw);
        AddOrdered(profile->Meetings, raw);
        return raw;
    }

    testing::TDirectoryFixture fixture;
    bool shown = true;
};

// A contact's e-mail set or changed links it to the profile of that
// mailbox (internal contacts only), leaving the old one; its meeting
// picture shows busy or free while the calendar is shown.
TEST_F(CalendarUpkeepTest, TheProfileFollowsTheEMailAndTheMeetingPictureItsState)
{
    TProfile* ann = Profile("PR1", "ann@example.org");
    TProfile* bob = Profile("PR2", "Bob@Example.org");
    TContactDetails* details = fixture.Contact("C1", {{"LAST_NAME", "Abel"}});
    details->Repository->ContactType = 1;
    TCustomDisplayObject* line = fixture.Number("C1", "N1", 1, "2100");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetProfile(), nullptr);

    fixture.Item("C1", "EMAIL", " ANN@example.org ");
    EXPECT_EQ(line->GetProfile(), ann);
    EXPECT_EQ(ann->Contacts, std::vector<TContactRepository*>{details->Repository.get()});
    // No meetings yet: no picture.
    EXPECT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpNone);
    Meeting(ann, "M1", 46000.5);
    EXPECT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpFree);
    ann->Busy = true;
    EXPECT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpBusy);
    shown = false;  // logged off, or the calendar service down
    EXPECT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpNone);
    shown = true;

    fixture.Item("C1", "EMAIL", "bob@example.org");
    EXPECT_EQ(line->GetProfile(), bob);
    EXPECT_TRUE(ann->Contacts.empty());
    fixture.Item("C1", "EMAIL", "");
    EXPECT_EQ(line->GetProfile(), nullptr);
    EXPECT_TRUE(bob->Contacts.empty());

    // An external contact is never linked.
    TContactDetails* external = fixture.Contact("C2", {{"LAST_NAME", "Cole"}});
    external->Repository->ContactType = 2;
    fixture.Item("C2", "EMAIL", "bob@example.org");
    EXPECT_EQ(external->Repository->Profile, nullptr);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

// Deleted at the server: a profile meeting (keyed meeting first), a
// meeting, a profile; the meetings window hears of each before it goes, and
// a contact loses its meeting picture with its profile's last meeting.
TEST_F(CalendarUpkeepTest, CalendarDeletionsReachTheCalendarAndTheMeetingsWindow)
{
    TProfile* ann = Profile("PR1", "ann@example.org");
    TContactDetails* details = fixture.Contact("C1", {{"LAST_NAME", "Abel"}});
    details->Repository->ContactType = 1;
    fixture.Item("C1", "EMAIL", "ANN@example.org");
    TCustomDisplayObject* line = fixture.Number("C1", "N1", 1, "2100");
    Meeting(ann, "M1", 46000.5);
    Meeting(ann, "M2", 46001.5);
    ASSERT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpFree);

    TNoDownloadLink link;
    TRuntimeEventsThread events(ctx_);
    TLogonDownload download(ctx_, link, &events, {});
    TRecordChanges changes(ctx_, link, download);
    changes.Directory = &Dir();
    std::vector<std::string> going;
    changes.ProfileGoing = [&](const TProfile* p) { going.push_back("profile " + p->Ref); };
    changes.MeetingGoing = [&](const TMeeting* m) { going.push_back("meeting " + m->Ref); };
    changes.ProfileMeetingGoing = [&](const TProfileMeeting* pm) { going.push_back("link " + pm->Key()); };

    // Unknown references change nothing.
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXCHPROFILE_MEETINGS, 3, "M1", "PR1", ""});  // the wrong way round
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXCHMEETINGS, 3, "M9", "", ""});
    EXPECT_TRUE(going.empty());
    EXPECT_EQ(Dir().Calendar.ProfileMeetingCount(), 2u);

    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXCHPROFILE_MEETINGS, 3, "PR1", "M1", ""});
    EXPECT_EQ(Dir().Calendar.ProfileMeetingCount(), 1u);
    EXPECT_EQ(ann->Meetings.size(), 1u);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXCHMEETINGS, 3, "M2", "", ""});
    EXPECT_EQ(Dir().Calendar.MeetingCount(), 1u);  // M1 stays, without profiles
    EXPECT_TRUE(ann->Meetings.empty());
    EXPECT_EQ(line->GetMeetingBitmap(), TCustomDisplayObject::mpNone);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXCHPROFILES, 3, "PR1", "", ""});
    EXPECT_EQ(Dir().Calendar.ProfileCount(), 0u);
    EXPECT_EQ(details->Repository->Profile, nullptr);
    EXPECT_EQ(going, (std::vector<std::string>{"link M1PR1", "meeting M2", "profile PR1"}));
    EXPECT_EQ(link.sent, 0);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

// ---- header sections ----

TEST(HeaderSections, MaximumsFollowTheRoomAndTheLastSectionFillsIt)
{
    THeaderSections h = Header({20, 100, 100, 100, 100});
    // Room 500: section i leaves 20 pixels for each one after it.
    EXPECT_TRUE(GP_SetupMaximumColumnSizes(500, h, true));
    EXPECT_EQ(h.Sections[1].MaxWidth, 500 + 20 - 20 - 100 + 16);
    EXPECT_EQ(h.Sections[3].MaxWidth, 500 + 60 - 220 - 100 + 16);
    EXPECT_EQ(h.Sections[4].MaxWidth, 500 - 320 - 4);
    EXPECT_EQ(Widths(h), (std::vector<int>{20, 100, 100, 100, 176}));
    EXPECT_FALSE(GP_SetupLastHeaderColWidth(500, h));  // nothing changed
    // Narrower: the maximums cut the widths down.
    GP_SetupMaximumColumnSizes(300, h, true);
    EXPECT_EQ(Widths(h), (std::vector<int>{20, 100, 100, 56, 20}));
    EXPECT_EQ(h.Sections[3].MaxWidth, 300 + 60 - 220 - 100 + 16);
}

TEST(HeaderSections, AResizedSectionSharesTheFreeWidth)
{
    struct TCase {
        const char* name;
        int section, width;
        std::vector<int> expected;
    };
    // Header 500 wide over sections 20 | 100 | 100 | 100 | 180.
    const TCase cases[] = {
        // The last one narrowed by 60: the middle three share it.
        {"last", 4, 120, {20, 120, 120, 120, 120}},
        // A middle one widened: the ones after it share what is left.
        {"middle", 2, 160, {20, 100, 160, 110, 110}},
        {"first text section", 1, 40, {20, 40, 146, 146, 148}},
        {"unchanged", 3, 100, {20, 100, 100, 100, 180}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        THeaderSections h = Header({20, 100, 100, 100, 180});
        const bool changed =
            GP_HeaderControlSectionTrack(500, 500, h, THeaderTrack::End, c.width, c.section);
        EXPECT_EQ(changed, c.width != 100 || c.section == 4);
        EXPECT_EQ(Widths(h), c.expected);
        EXPECT_EQ(h.Right(h.Count() - 1), 500);
    }
    // The leading section is never tracked; a begin on the last section
    // lets it reach the header's edge.
    THeaderSections h = Header({20, 100, 100, 100, 180});
    EXPECT_FALSE(GP_HeaderControlSectionTrack(500, 500, h, THeaderTrack::End, 50, 0));
    GP_HeaderControlSectionTrack(500, 500, h, THeaderTrack::Begin, 0, 4);
    EXPECT_EQ(h.Sections[4].MaxWidth, 180);
}

TEST_F(DeviceLoadingTest, HeaderWidthsGoToTheSettingsOfTheirList)
{
    TRegistryObject& settings = *ctx_.G_Operator_Registry;
    StoreHeaderWidths(settings, 6, Header({20, 11, 12, 13, 14}));
    EXPECT_EQ(settings.HeldForColumnWidth, 11);
    EXPECT_EQ(settings.HeldTimeColumnWidth, 12);
    EXPECT_EQ(settings.HeldCallFromColumnWidth, 13);
    EXPECT_EQ(settings.HeldStatusColumnWidth, 14);
    // A header without a section keeps that setting.
    const int company = settings.SpeedDialCompanyColumnWidth;
    StoreHeaderWidths(settings, 5, Header({20, 31, 32}));
    EXPECT_EQ(settings.SpeedDialPhoneNumberColumnWidth, 31);
    EXPECT_EQ(settings.SpeedDialNameColumnWidth, 32);
    EXPECT_EQ(settings.SpeedDialCompanyColumnWidth, company);
}

TEST(HeaderSections, TextBoxesAndTheCursor)
{
    // A long text in the first section starts 2 pixels in, else 4.
    EXPECT_EQ(HeaderSectionTextBox(0, "Queued", 0, 0, 99, 19, 0).Left, 2);
    EXPECT_EQ(HeaderSectionTextBox(0, "Q", 0, 0, 99, 19, 0).Left, 4);
    EXPECT_EQ(HeaderSectionTextBox(1, "Queued", 100, 0, 199, 19, 0).Left, 104);
    const TSectionTextBox plain = HeaderSectionTextBox(1, "x", 100, 0, 199, 19, 0);
    EXPECT_EQ(plain.Right, 197);
    EXPECT_EQ(plain.Top, 1);
    EXPECT_EQ(plain.PictureLeft, -1);
    const TSectionTextBox pictured = HeaderSectionTextBox(1, "x", 100, 0, 199, 19, 16);
    EXPECT_EQ(pictured.Right, 183);
    EXPECT_EQ(pictured.PictureLeft, 183);
    const THeaderSections h = Header({20, 100, 100});
    EXPECT_FALSE(HeaderDefaultCursorAt(h, 110));
    EXPECT_TRUE(HeaderDefaultCursorAt(h, 114));
}

}  // namespace
}  // namespace console
