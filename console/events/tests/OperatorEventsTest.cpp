// The agent events of a session fed whole messages (no socket), as the main
// window's sink sends them on: the dispatch by type and sub-type, the
// snapshot brackets into the runtime events scheduler, and configuration
// records into the download's lists.
#include "console/events/OperatorEvents.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/QueueRecords.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ServerRecords.h"
#include "console/link/TPermissions.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/DeviceCallSnapshotRecord.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TInternalDevice.h"
#include "console/model/testing/FakeRuntime.h"
#include "console/model/testing/FakeEventRoutines.h"
#include "console/model/testing/ModelFixture.h"

namespace console {
namespace {

// Builds a message that is nothing but a record header, with no body. The tests use it for the
// bracket markers: 61 and 62 around configuration records, 80 and 81 around snapshots. The invoke
// number ties a bracket to the records sent inside it.
std::string Marker(uint16_t type, uint32_t invoke)
{
    std::string out;
    common::AppendRecordHeader(out, {type, common::rscData, invoke});
    return out;
}

// The record gets one empty string for each field of the layout before the reference is written,
// so its field count matches the layout whatever its length. Writing to index 0 relies on the
// layout having at least one field.
std::string SpeedDial(const std::string& reference, uint32_t invoke)
{
    const auto* layout = common::DataRecordLayout(common::cdrSpeedDial);
    common::TDataRecord r{{common::cdrSpeedDial, common::rscData, invoke}, {}};
    for (size_t i = 0; i < layout->Fields.size(); ++i) r.Fields.emplace_back(std::string());
    r.Fields[0] = reference;
    std::string out;
    common::AppendDataRecord(out, r);
    return out;
}

// Wires a real agent to the real event routines. Bytes given to ClientReceiveEvent make the agent
// raise OnICDAgentEvent, the handler passes the type to OperatorEvent, and that picks a routine,
// which works on the scheduler, the download or the model in ctx_. Tests that need a different end
// of this path replace the handler on the agent.
class OperatorEventsTest : public testing::ModelFixture {
protected:
    // The order follows the dependencies: the base prepares ctx_, the download takes a raw pointer
    // to the scheduler, and the routines are built from references to the agent, the scheduler and
    // the download, so these must exist first.
    void SetUp() override
    {
        ModelFixture::SetUp();
        agent = std::make_unique<TICDAgent>();
        events = std::make_unique<TRuntimeEventsThread>(ctx_);
        download = std::make_unique<TLogonDownload>(ctx_, link, events.get(), TDownloadServices{});
        routines = std::make_unique<TEventRoutines>(ctx_, *agent, *events, *download);
        // Routines that TEventRoutines does not carry out itself are passed on to this fake, where
        // a test can read their names.
        routines->Later = &later;
        routines->Host = &host;
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        // Records the number of a device when a refresh is raised for it, so a test can tell a
        // changed snapshot from a repeated one.
        ctx_.InternalDevices->OnRefresh = [this](TInternalDevice& d) { refreshed.push_back(d.Number); };
        // The handler reads the routines member at the time of the event, not when it is
        // installed. The sender argument is not needed, since the fixture has one agent.
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            OperatorEvent(ctx_, *agent, *routines, type);
        };
    }
    // Takes things down from the source of events backwards: with the agent gone nothing can call
    // the routines, the routines go before the download and scheduler they refer to, and the
    // download goes before the scheduler whose raw pointer it was given. The base comes last
    // because these objects were built on ctx_.
    void TearDown() override
    {
        agent.reset();
        routines.reset();
        download.reset();
        events.reset();
        ModelFixture::TearDown();
    }

    // Stands in for the server connection of the download. It reports a logon but sends nothing: a
    // request returns 1 and leaves its output argument untouched, so the records in these tests
    // come from the tests themselves.
    struct TLink : IDownloadLink {
        bool LoggedIn() const override { return true; }
        int32_t ICDGetConfigurationInfo(int32_t, int32_t, const std::string&, int32_t&) override { return 1; }
    } link;
    // The fakes are declared before the routines that point at them, and members are destroyed in
    // reverse order, so the fakes outlive their user even without TearDown.
    testing::TFakeEventRoutines later;
    testing::TFakeRuntimeHost host;
    std::vector<std::string> refreshed;
    std::unique_ptr<TRuntimeEventsThread> events;
    std::unique_ptr<TLogonDownload> download;
    std::unique_ptr<TEventRoutines> routines;
    std::unique_ptr<TICDAgent> agent;
};

TEST_F(OperatorEventsTest, EachAgentEventReachesItsRoutine)
{
    testing::TFakeEventRoutines fake;
    // Replaces the fixture's handler so that the dispatch ends in a recording fake and the calls
    // can be compared by name and order.
    agent->OnICDAgentEvent = [&](const void*, int32_t type) { OperatorEvent(ctx_, *agent, fake, type); };
    std::string message;
    common::AppendConfirmation(message, 1);
    common::AppendFailure(message, 2, 14);
    // Types 61, the speed dial and 62 go to three different configuration routines, while 80, 81
    // and 79 share the broadcast routine and are told apart further on.
    message += Marker(61, 3) + SpeedDial("SPD000001", 3) + Marker(62, 3) + Marker(80, 4) + Marker(81, 4) +
               Marker(79, 5);
    common::AppendKeepAlive(message, common::rscReply, 6);
    // Nine records arrive in one call. The agent has to split them and raise one event for each,
    // in the order they were appended.
    agent->ClientReceiveEvent(message);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"EVT_Process_Confirmation", "EVT_Process_Failure",
                                        "EVT_Process_ConfigurationStart", "EVT_Process_Configuration",
                                        "EVT_Process_ConfigurationEnd", "EVT_Process_Broadcast",
                                        "EVT_Process_Broadcast", "EVT_Process_Broadcast", "KeepAliveReply"}));
    // Types without a routine are ignored; a routine's exception is caught.
    OperatorEvent(ctx_, *agent, fake, 9);
    OperatorEvent(ctx_, *agent, fake, 300);
    // The count is still the nine from the message above, so types 9 and 300 reached no routine.
    EXPECT_EQ(fake.calls.size(), 9u);
    // The console's set hands the routines it does not own on.
    agent->OnICDAgentEvent = [this](const void*, int32_t type) { OperatorEvent(ctx_, *agent, *routines, type); };
    std::string answers;
    common::AppendConfirmation(answers, 7);
    common::AppendFailure(answers, 8, 14);
    agent->ClientReceiveEvent(answers);
    EXPECT_EQ(later.calls, (std::vector<std::string>{"EVT_Process_Confirmation", "EVT_Process_Failure"}));
}

TEST_F(OperatorEventsTest, SnapShotsOfABracketBecomeOneJob)
{
    common::TDeviceCallSnapshot snapshot;
    snapshot.Header = {92, common::rscData, 4};
    snapshot.DeviceReference = "2001";
    snapshot.DeviceKind = 3;
    // Two calls under one device. The first value of a call (41) comes back as Value, the second
    // (5) as CallState and the first text as Text1.
    snapshot.Calls = {{41, 5, 1, 2, 0, "caller", "called"}, {42, 3, 2, 1, 0, "", ""}};
    // In the message entry the fourth value, 7, comes back as Priority, and the 1 after it as
    // Urgent.
    snapshot.Messages = {{"MSG1", 2, 5, 7, 1, "text 1", "text 2"}};
    std::string bytes;
    common::AppendDeviceCallSnapshot(bytes, snapshot);
    // Outside a bracket the snapshots are dropped.
    agent->ClientReceiveEvent(bytes);
    EXPECT_EQ(events->EventList().Count(), 0u);
    // The same bytes that were dropped before are now taken, because the markers 80 and 81
    // surround them. The job appears in the scheduler once for the whole bracket, not once for
    // each snapshot.
    agent->ClientReceiveEvent(Marker(80, 4) + bytes + Marker(81, 4));
    ASSERT_EQ(events->EventList().Count(), 1u);
    // The largest possible time makes a job due whatever time it was scheduled for, so the test
    // need not move the clock. The popped job owns its event object, and the raw pointers below
    // are valid while it lives.
    auto job = events->EventList().PopDueEvent(UINT64_MAX);
    EXPECT_EQ(job->EventType, retCallDeviceSnapShot);
    auto* transaction = dynamic_cast<TSnapShotTransaction*>(job->EventObject.get());
    ASSERT_NE(transaction, nullptr);
    // One device record unfolds into a snapshot for each call and each message: two calls plus one
    // message make three. The calls come first, which puts the message at index 2.
    ASSERT_EQ(transaction->SnapShots.size(), 3u);
    auto* call = dynamic_cast<TCallDeviceSnapShot*>(transaction->SnapShots[0].get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->DeviceNumber(), "2001");
    EXPECT_EQ(call->Value, 41);
    EXPECT_EQ(call->CallState, 5);
    EXPECT_EQ(call->Text1, "caller");
    auto* message = dynamic_cast<TMessageDeviceSnapShot*>(transaction->SnapShots[2].get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->MessageText, "MSG1");
    EXPECT_EQ(message->Priority, 7);
    EXPECT_TRUE(message->Urgent);
    // Priority 7 gives a key that starts with a padded 07, so keys compared as text keep the
    // numeric order of one- and two-digit priorities.
    EXPECT_EQ(message->GetSortKey(), "0700");
    EXPECT_TRUE(message->CanReclaim() == false);  // positive first value, not yet reclaimable
    message->ReclaimAllowed = true;
    EXPECT_TRUE(message->CanReclaim());

    // A keep-alive reply resets the missed count.
    ctx_.G_Operator_Registry->IPRetryDelayMilliseconds = 10;
    struct TLinkUp : IRuntimeLink {
        bool Connected() const override { return true; }
        bool LoggedIn() const override { return true; }
        // The comma expression first stores 1 in id and then returns 0. The reply sent further
        // down carries the same 1.
        int32_t KeepAliveRequest(int32_t& id) override { return id = 1, 0; }
        int32_t NewConnectionRequest(int32_t, const std::string&, uint16_t) override { return 1; }
    } up;
    events->SetLink(&up);
    // The order counts here: the link is set, the check is scheduled, the clock moves by the 10 ms
    // of the retry delay so that the check falls due, Pass runs it and Pump delivers what was
    // posted. After that one request is waiting for its reply.
    events->AddCheckIPEvent();
    clock_.AdvanceMs(10);
    events->Pass();
    Pump();
    EXPECT_EQ(events->UnansweredKeepAlives(), 1);
    std::string reply;
    // The reply goes through the agent like any other message, so this also covers the way from
    // the dispatch to the scheduler's counter.
    common::AppendKeepAlive(reply, common::rscReply, 1);
    agent->ClientReceiveEvent(reply);
    EXPECT_EQ(events->UnansweredKeepAlives(), 0);
}

TEST_F(OperatorEventsTest, ConfigurationRecordsReachTheDownloadsLists)
{
    // Marks request 77 as the open one for speed dials. The markers and records below carry the
    // same number, which is how they are matched to this kind of configuration.
    ctx_.G_InvokeIDs.Configuration[ICDCTR_SPEEDDIALS] = 77;
    agent->ClientReceiveEvent(Marker(61, 77) + SpeedDial("SPD000001", 77) + SpeedDial("SPD000002", 77) +
                              Marker(62, 77));
    // The kind is complete (fewer records than a block): the list went on.
    EXPECT_EQ(ctx_.G_InvokeIDs.Configuration[ICDCTR_SPEEDDIALS], 0u);
    // The finished list is handed over as a scheduler event, so it is looked for there and not in
    // the download.
    auto job = events->EventList().PopDueEvent(UINT64_MAX);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->EventType, retSpeedDials);
    auto* list = dynamic_cast<TDownloadList*>(job->EventObject.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Records.size(), 2u);
    // Index 1 holds the second dial sent, so the list keeps the order of arrival. The cast checks
    // that the record was stored as a copy of a configuration row.
    auto* copy = dynamic_cast<TDownloadCopy<TConfigDataRow>*>(list->Records[1].get());
    ASSERT_NE(copy, nullptr);
    // SpeedDial writes the reference to field 0. Reading it back by column name shows that the
    // layout travelled with the copy.
    EXPECT_EQ(copy->Value.Text("Speed_Dials_Unique_Ref"), "SPD000002");
}

TEST_F(OperatorEventsTest, DownloadItemsKeepAndKeyByTheirKind)
{
    // Presence and contact statuses are kept for the type "USER" only (any
    // case); a contact status's notes saying "USER" do not make it one.
    struct TCase {
        uint16_t type;
        const char* reference;
        const char* statusType;
        const char* notes;
        bool kept;
    };
    // The mixed case of "user" and "User" tests the comparison without regard to case. The last
    // row puts "USER" in the notes while the type is "SYS", so a check that read the wrong field
    // would keep it.
    const TCase cases[] = {
        {common::sirPresenceStatus, "PRS000004", "user", "", true},
        {common::sirPresenceStatus, "PRS000005", "SYSTEM", "", false},
        {common::sirContactStatus, "CST000004", "User", "", true},
        {common::sirContactStatus, "CST000005", "SYS", "USER", false},
    };
    for (const TCase& c : cases) {
        // Adds the reference to a failure message, since the cases share the same checks.
        SCOPED_TRACE(c.reference);
        const auto* layout = common::ItemRecordLayout(c.type);
        ASSERT_NE(layout, nullptr);
        common::TItemRecord r{{c.type, common::rscData, 1}, 0, {}};
        // Each field needs a value that suits its kind: numbers, bytes and times get a 64-bit
        // zero, everything else a string. The fields are found by name because the two layouts
        // need not place them alike.
        for (const auto& f : layout->Fields) {
            const std::string name = f.Name;
            if (f.Kind == common::TItemFieldKind::Int32 || f.Kind == common::TItemFieldKind::Byte ||
                f.Kind == common::TItemFieldKind::DateTime)
                r.Fields.emplace_back(int64_t{0});
            else if (name == "Presence_Status_Type")
                r.Fields.emplace_back(std::string(c.statusType));
            else if (name == "Status_Information")
                r.Fields.emplace_back(std::string(c.notes));
            else
                r.Fields.emplace_back(std::string());
        }
        // Comes after the loop because the loop gives field 0 a filler value. This field is
        // expected back as the item's key.
        r.Fields[0] = std::string(c.reference);
        std::string bytes;
        ASSERT_TRUE(common::AppendItemRecord(bytes, r));
        TDownloadItem item;
        // MakeDownloadItem reads the record the agent is holding, so it has to run inside the
        // event. The lambda refers to the item of this round and is replaced in the next.
        agent->OnICDAgentEvent = [&](const void*, int32_t) { MakeDownloadItem(*agent, item); };
        agent->ClientReceiveEvent(bytes);
        EXPECT_EQ(item.Kind, c.type == common::sirPresenceStatus ? 55 : 56);
        EXPECT_EQ(item.Key, c.reference);
        EXPECT_EQ(item.Keep, c.kept);
        // The copy is made for the rejected rows too, so Keep alone tells whether a record is
        // wanted.
        EXPECT_TRUE(item.Copy);
    }
}

// Contact headers are kept without a category; one a directory source
// imported (its source and unique ID set) is kept as well.
TEST_F(OperatorEventsTest, ContactHeadersAreKeptWithoutACategory)
{
    struct TCase {
        const char* Name;
        const char* Category;
        const char* Source;
        const char* SourceId;
        bool Kept;
    } cases[] = {
        {"own contact", "", "", "", true},
        {"imported by a directory source", "", "SRC000905", "alice", true},
        {"with a category", "CAT", "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bytes;
        common::TRecordSetWriter set(bytes, *common::RecordSetLayout(common::cfrContactHeaderSet), 1);
        // The values follow the column order of the set: the reference comes first, the category
        // fourth, then the source and its ID. The category is the column that decides the expected
        // result.
        ASSERT_TRUE(set.AddRow({std::string("CON100001"), int64_t{1}, std::string(), std::string(c.Category),
                                std::string(c.Source), std::string(c.SourceId), std::string("RUL000905")}));
        // The set has to be finished before its bytes go to the agent, as the writer is still
        // working on them until then.
        set.Finish(true);
        TDownloadItem item;
        agent->OnICDAgentEvent = [&](const void*, int32_t) { MakeDownloadItem(*agent, item); };
        agent->ClientReceiveEvent(bytes);
        EXPECT_EQ(item.Kind, etContactDetails);
        EXPECT_EQ(item.Key, "CON100001");
        EXPECT_EQ(item.Keep, c.Kept);
    }
}

// The flags travel as decimal text. The low bits hold states and the bits from 8 up the number of
// camped-on calls: 0x03 | (2 << 8) is 515, sent as "515", and is read back as two calls. An empty
// number means no forward of that sort.
std::string DeviceSnapshot(const std::string& number, int flags, const std::string& immediate,
                           const std::string& busy = "", const std::string& noAnswer = "")
{
    common::TFixedRecord r{{common::sfrDeviceSnapshot, common::rscData, 1},
                           {"3", "", number, std::to_string(flags), immediate, busy, noAnswer}};
    std::string out;
    common::AppendServerFixedRecord(out, r);
    return out;
}

TEST_F(OperatorEventsTest, DeviceSnapshotsKeepDevicesAndTheirForwards)
{
    const int inService = 0x03;
    agent->ClientReceiveEvent(DeviceSnapshot("2001", inService | (2 << 8), "3000", "", "4000"));
    // The list starts empty, so the snapshot itself created the device.
    TInternalDevice* device = ctx_.InternalDevices->Find("2001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->CampedOnCalls, 2);
    EXPECT_EQ(device->GetImmediateForwardNumber(), "3000");
    EXPECT_EQ(device->GetNoAnswerForwardNumber(), "4000");
    // No snapshot was sent for 3000. Being named as a destination is enough to create a device,
    // because the link needs an object to point to and one that can list who forwards to it.
    TInternalDevice* first = ctx_.InternalDevices->Find("3000");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ForwardedFrom, std::vector<TInternalDevice*>{device});
    EXPECT_TRUE(refreshed.empty());
    // The same state refreshes nothing; a change refreshes the device.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", inService | (2 << 8), "3000", "", "4000"));
    EXPECT_TRUE(refreshed.empty());
    // A changed destination leaves the old one's list; an empty one clears
    // the link.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", inService | 0x04, "3001", "", ""));
    // Flags 0x07 add do-not-disturb and drop the camped-on count, and the forwards change as well,
    // yet the device is refreshed once for the whole snapshot.
    EXPECT_EQ(refreshed, std::vector<std::string>{"2001"});
    EXPECT_TRUE(device->DoNotDisturb);
    // Device 3000 stays in the list after the last forward to it is gone, so pointers to it remain
    // usable; its list of sources is what empties.
    EXPECT_TRUE(first->ForwardedFrom.empty());
    EXPECT_EQ(ctx_.InternalDevices->Find("3001")->ForwardedFrom, std::vector<TInternalDevice*>{device});
    // The link is a null pointer when no destination is set, and the former destination's list has
    // to be cleared along with it.
    EXPECT_EQ(device->NoAnswerForward, nullptr);
    EXPECT_TRUE(ctx_.InternalDevices->Find("4000")->ForwardedFrom.empty());
}

TEST_F(OperatorEventsTest, TheOperatorsOwnTelephone)
{
    ctx_.G_Operator_Registry->UserExt = "2001";
    // Out of service: the picture and one message.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x01, ""));
    // Flags 0x01 lack the bit 0x02 that the in-service snapshots carry, which is what makes the
    // telephone count as out of service.
    EXPECT_EQ(host.calls, std::vector<std::string>{"OOS shown"});
    window_.outOfServicePicture = true;
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x01, ""));
    EXPECT_EQ(host.calls, std::vector<std::string>{"OOS shown"});
    Pump();
    // The message is posted, so it is looked for after Pump. Two out-of-service snapshots have
    // arrived by now and there is still one prompt.
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_NE(prompts_.calls[0].find("Your extension 2001 is out of service."), std::string::npos);
    // Back in service, with forwarding set: the normal picture, the open
    // box closed, and the notice offered.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x03, "3000"));
    // The host is told at once, before Pump runs, while the prompts checked below follow
    // afterwards.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"OOS shown", "OOS hidden"}));
    Pump();
    EXPECT_NE(std::find(prompts_.calls.begin(), prompts_.calls.end(), "CloseOutOfService"), prompts_.calls.end());
    EXPECT_NE(std::find_if(prompts_.calls.begin(), prompts_.calls.end(),
                           [](const std::string& c) {
                               return c == "ChangedPhoneSettings Your phone has had call forwarding set.";
                           }),
              prompts_.calls.end());
    // Forwarding cleared while the dialog shows: it is closed; with it not
    // showing there is nothing to close.
    const auto closes = [&] {
        return std::count(prompts_.calls.begin(), prompts_.calls.end(), "CloseChangedPhoneSettings");
    };
    // The dialog flag is still false in the fake, so clearing the forward must not ask for a
    // close.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x03, ""));
    EXPECT_EQ(closes(), 0);
    prompts_.changedSettingsShowing = true;
    // This snapshot equals the previous one. The close therefore depends on the dialog showing
    // while no forward is set, not on a change of the device.
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x03, ""));
    EXPECT_EQ(closes(), 1);
    // Still forwarded while it shows: nothing closed, nothing shown again.
    prompts_.calls.clear();
    agent->ClientReceiveEvent(DeviceSnapshot("2001", 0x03, "3000"));
    Pump();
    EXPECT_EQ(closes(), 0);
    // Tests for the start of the text, so that "CloseChangedPhoneSettings" is not counted as a
    // dialog being shown.
    EXPECT_EQ(std::count_if(prompts_.calls.begin(), prompts_.calls.end(),
                            [](const std::string& c) { return c.rfind("ChangedPhoneSettings", 0) == 0; }),
              0);
}

// The item record takes its number fields as 64-bit integers, hence the widening of the state. A
// value other than 0 stands for a service that is up.
std::string ServiceStatus(const std::string& name, int up)
{
    common::TItemRecord r{{common::sirServiceStatus, common::rscData, 1},
                          0,
                          {name, int64_t{up}, int64_t{0}, std::string("instance")}};
    std::string out;
    common::AppendItemRecord(out, r);
    return out;
}

TEST_F(OperatorEventsTest, ServiceStatusesSetTheEnvironment)
{
    TLocalEnvironment environment(ctx_, agent.get());
    // The routines change the environment through this pointer, so it must be set before the first
    // status arrives.
    routines->Environment = &environment;
    int presenceDown = 0;
    environment.OnPresenceDown = [&] { ++presenceDown; };
    // The last status names "presence" in small letters and says down. Service names are compared
    // exactly, so it does not touch the PRESENCE state set before it, and the checks below still
    // find it up.
    agent->ClientReceiveEvent(ServiceStatus("EXCHANGE", 1) + ServiceStatus("PRESENCE", 1) +
                              ServiceStatus("RECORD", 1) + ServiceStatus("presence", 0));
    EXPECT_TRUE(environment.ExchangeServiceUp);
    EXPECT_TRUE(environment.PresenceServiceUp);
    EXPECT_TRUE(environment.RecordServiceUp);
    // Not logged on: nothing is available all the same.
    EXPECT_FALSE(environment.IsPresenceAvailable());
    // Going down once removes once; a repeated down state does nothing.
    agent->ClientReceiveEvent(ServiceStatus("PRESENCE", 0) + ServiceStatus("PRESENCE", 0));
    EXPECT_EQ(presenceDown, 1);
    // Without a logon every right is false and the actions are hidden.
    environment.LoadFeaturePermissions();
    // Rights are read again here with no permissions to ask, and the result is also pushed to the
    // window, which the next check reads.
    EXPECT_FALSE(environment.Preferences || environment.IntContactsCreate || environment.MeetingsAvailable);
    EXPECT_FALSE(window_.environment.LoggedOn || window_.environment.EmergencyVisibleAndEnabled);
}

TEST_F(OperatorEventsTest, FeatureRightsComeFromThePermissions)
{
    // Has to be installed before the message arrives, since the agent creates its permissions
    // through it while handling the records.
    agent->SetPermissionsFactory([this](const std::string& c, const std::string& g) {
        return std::make_unique<TPermissions>(agent.get(), c, g);
    });
    common::TAgentLogonRecord logon;
    logon.Header = {common::artAgentLogon, common::rscData, 1};
    common::TPermissionInformationRecord info;
    info.Header = {250, common::rscData, 1};
    // These two references link the records: the community set and the group set each have a row
    // with the matching key, and the rights rows name the group GRP1.
    info.CommunityReference = "COM1";
    info.PermissionReference = "GRP1";
    info.Take = 1;
    std::string message;
    common::AppendAgentLogonRecord(message, logon);
    common::AppendPermissionInformationRecord(message, info);
    // Appends a set with a single row to the shared message, so the order of the calls is the
    // order on the wire. All columns are passed as text.
    auto set = [&](uint16_t type, std::vector<std::string> row) {
        common::TRecordSetWriter w(message, *common::RecordSetLayout(type), 1);
        w.AddRow(common::TSetRow(row.begin(), row.end()));
        w.Finish(false);
    };
    set(213, {"COM1", "Operators", "N", ""});
    set(217, {"GRP1", "Group", "COM1", "N"});
    set(218, {"PGI1", "GRP1", "CNSLA.Quarn.Option.IntContacts", "Y", "N", "Y", "Y"});
    set(218, {"PGI2", "GRP1", "CNSLA.Quarn.Option.Emergency", "N", "N", "Y", "N"});
    agent->ClientReceiveEvent(message);
    ASSERT_TRUE(agent->Properties().LoggedIn);
    ASSERT_NE(agent->Permissions(), nullptr);
    // The environment is built after the logon and loads its rights while being constructed; no
    // separate call is needed before the checks.
    TLocalEnvironment environment(ctx_, agent.get());
    // No row above names meetings, so this does not come from a right of its own, unlike the
    // contacts and emergency values.
    EXPECT_TRUE(environment.MeetingsAvailable);
    // The rights-dependent actions follow.
    EXPECT_TRUE(window_.environment.LoggedOn);
    EXPECT_TRUE(window_.environment.EmergencyVisibleAndEnabled);
    EXPECT_TRUE(window_.environment.ViewMeetingsVisible);
    EXPECT_TRUE(environment.IntContactsCreate);
    // The rights row for internal contacts has the flags Y, N, Y, Y, and the single N is the
    // delete right.
    EXPECT_FALSE(environment.IntContactsDelete);
    EXPECT_TRUE(environment.IntContactsWrite);
    // The emergency row has just one Y among its four flags, and that is enough for the feature.
    EXPECT_TRUE(environment.Emergency);
    // Neither this feature nor external contacts has a row, and a missing row counts as no right.
    EXPECT_FALSE(environment.Preferences);
    EXPECT_FALSE(environment.ExtContactsCreate);
}

// The name is sent with spaces around it so that the tests can see it trimmed: " Queue QUE1 " has
// to arrive as "Queue QUE1". In the calls below a state of 1 adds, 2 updates and 3 removes a
// membership.
std::string Membership(const std::string& ref, uint8_t status, uint16_t state, uint16_t type)
{
    common::TQueueMembershipRecord r;
    r.QueueReference = ref;
    r.QueueName = " Queue " + ref + " ";
    r.Status = status;
    r.DataState = state;
    r.QueueType = type;
    std::string out;
    common::AppendQueueMembershipRecord(out, r);
    return out;
}

// The state of the queue and the data state share one word in the record. The default data state 2
// keeps the entry, and 3 removes it.
std::string QueueInfo(const std::string& ref, const std::string& location, uint8_t state, uint16_t dataState = 2)
{
    common::TQueueRecord r;
    r.QueueReference = ref;
    r.QueueName = "Queue " + ref;
    r.QueueLocation = location;
    r.QueueType = 1;
    r.StateWord = common::QueueStateWord(0, dataState, state);
    std::string out;
    common::AppendQueueRecord(out, r);
    return out;
}

TEST_F(OperatorEventsTest, QueuesOfTheOperator)
{
    // Memberships of type 7 are kept in this list, apart from the console queues, so it has to
    // exist before one arrives.
    ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
    // An unknown console queue with status 2 is added logged out, and the
    // first line is selected.
    agent->ClientReceiveEvent(Membership("QUE1", 2, 1, 6));
    ASSERT_EQ(ctx_.Queues->IndexOfQueue("QUE1"), 0);
    // The pointer is used again after the next message: an update changes the object in place and
    // does not replace it.
    TQueueObject* q1 = ctx_.Queues->GetObject(0);
    EXPECT_EQ(q1->LoginStateText, "Logged Out");
    EXPECT_EQ(q1->Name, "Queue QUE1");
    EXPECT_EQ(window_.Count("SelectFirstQueueLine"), 1);
    // One message covers four outcomes: QUE1 is updated to logged in, QUE2 of type 11 joins the
    // console queues, SRV1 of type 7 goes to the service queues, and OTHER of type 4 is kept in
    // neither. That leaves two console queues and one service queue.
    agent->ClientReceiveEvent(Membership("QUE1", 1, 2, 6) + Membership("QUE2", 1, 1, 11) +
                              Membership("SRV1", 3, 1, 7) + Membership("OTHER", 1, 1, 4));
    EXPECT_EQ(q1->LoginStateText, "Logged In");
    EXPECT_EQ(ctx_.Queues->Count(), 2);
    // Still one: adding a second queue must not move the operator's selection back to the first
    // line.
    EXPECT_EQ(window_.Count("SelectFirstQueueLine"), 1);
    ASSERT_EQ(ctx_.ServiceQueues->Count(), 1);
    EXPECT_EQ(ctx_.ServiceQueues->GetObject(0)->StatusCode, 3);
    agent->ClientReceiveEvent(Membership("QUE2", 1, 3, 11) + Membership("SRV1", 1, 3, 7));
    EXPECT_EQ(ctx_.Queues->Count(), 1);
    EXPECT_EQ(ctx_.ServiceQueues->Count(), 0);

    // Queue information: none without a location; the all-queues entry
    // shows state 3 while every queue is in it.
    agent->ClientReceiveEvent(QueueInfo("QUE1", "", 3));
    EXPECT_EQ(ctx_.QueueLocations->Count(), 0);
    agent->ClientReceiveEvent(Membership("QUE3", 1, 1, 6) + QueueInfo("QUE1", "5001", 3));
    EXPECT_EQ(ctx_.QueueLocations->Count(), 1);
    // QUE1 is in state 3, but QUE3 is a member whose information has not come yet, so the queues
    // do not agree and the common state is -1.
    EXPECT_EQ(ctx_.Queues->AllQueues().State, -1);
    agent->ClientReceiveEvent(QueueInfo("QUE3", "5003", 3));
    EXPECT_EQ(ctx_.Queues->AllQueues().State, 3);
    agent->ClientReceiveEvent(QueueInfo("QUE1", "5001", 1));
    // One queue leaving state 3 is enough to take the common state back to -1.
    EXPECT_EQ(ctx_.Queues->AllQueues().State, -1);
    EXPECT_EQ(ctx_.QueueLocations->FindQueue("QUE1")->State, 1);
    EXPECT_EQ(ctx_.QueueLocations->Count(), 2);
    agent->ClientReceiveEvent(QueueInfo("QUE1", "5001", 1, 3));
    // Data state 3 took away the entry of QUE1, and the one for QUE3 remains.
    EXPECT_EQ(ctx_.QueueLocations->Count(), 1);
}

TEST_F(OperatorEventsTest, StatusReasonsColleaguesAndStatistics)
{
    auto status = [&](uint16_t state) {
        common::TAgentStateRecord r;
        r.State = state;
        std::string out;
        common::AppendAgentStateRecord(out, r);
        agent->ClientReceiveEvent(out);
    };
    // Pretends that both requests are waiting for an answer. The matching status is what clears
    // each number: 0 for not ready, 2 for ready.
    ctx_.G_InvokeIDs.NotReady = 5;
    ctx_.G_InvokeIDs.Ready = 6;
    status(0);
    EXPECT_EQ(ctx_.G_InvokeIDs.NotReady, 0u);
    EXPECT_TRUE(host.unavailableShowing);
    EXPECT_EQ(window_.calls.back(), "Status 1 " + ctx_.Texts.strOS_NOTREADY);
    status(3);
    status(5);
    // States 3 and 5 leave the not-ready text as the last thing the window was told.
    EXPECT_EQ(window_.calls.back(), "Status 1 " + ctx_.Texts.strOS_NOTREADY);
    status(2);
    EXPECT_EQ(ctx_.G_InvokeIDs.Ready, 0u);
    EXPECT_FALSE(host.unavailableShowing);
    EXPECT_EQ(window_.calls.back(), "Status 1 " + ctx_.Texts.strOS_READY);

    auto reason = [&](const std::string& ref, const std::string& text, uint16_t state) {
        common::TNotReadyReasonRecord r;
        r.ReasonReference = ref;
        r.Description = text;
        r.DataState = state;
        std::string out;
        common::AppendNotReadyReasonRecord(out, r);
        agent->ClientReceiveEvent(out);
    };
    reason("NRR1", "Lunch", 1);
    reason("NRR2", "Meeting", 1);
    reason("NRR1", "Long lunch", 2);
    reason("NRR2", "", 3);
    // Of the four records, two add, one renames NRR1 and one removes NRR2. One entry is left,
    // since the second NRR1 record changed the first and did not add another.
    ASSERT_EQ(ctx_.NotReadyReasons.Count(), 1);
    EXPECT_EQ(ctx_.NotReadyReasons.Items(0).Description, "Long lunch");

    auto colleague = [&](const std::string& ref, uint16_t state) {
        common::TColleagueRecord r;
        r.AgentReference = ref;
        r.FullName = " Bob ";
        r.DeviceNumber = "2005 ";
        r.Status = state;
        std::string out;
        common::AppendColleagueRecord(out, r);
        agent->ClientReceiveEvent(out);
    };
    colleague("AGT9", 2);  // unknown and gone: nothing
    EXPECT_TRUE(ctx_.Colleagues.empty());
    colleague("AGT9", 1);
    // Checked with count before the entry is read, because the index operator of a map would
    // create a missing entry and hide the failure.
    ASSERT_EQ(ctx_.Colleagues.count("AGT9"), 1u);
    EXPECT_EQ(ctx_.Colleagues["AGT9"].Name, "Bob");
    EXPECT_EQ(ctx_.Colleagues["AGT9"].Extension, "2005");
    colleague("AGT9", 2);
    EXPECT_TRUE(ctx_.Colleagues.empty());

    // Statistics only while they are viewed.
    struct TAllRights : IPermissions {
        // Grants reading and writing for whatever is asked, so that in the statistics checks the
        // viewing flag is the one thing that changes.
        void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& r, bool& w) const override
        {
            r = w = true;
        }
        void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}
    };
    agent->SetPermissions(std::make_unique<TAllRights>());
    // The figures are stored on the queue object, so the queue must be known before the wallboard
    // record arrives.
    agent->ClientReceiveEvent(Membership("QUE1", 1, 1, 6));
    // Of the text values after the reference, the second (7) is expected as abandoned calls, the
    // third (3) as logged-in operators and the fourth (2) as available ones.
    common::TFixedRecord wallboard{{common::sfrWallboardQueue, common::rscData, 1},
                                   {"QUE1", "4", "7", "3", "2", "0", "0", "0"}};
    std::string bytes;
    common::AppendServerFixedRecord(bytes, wallboard);
    window_.viewingStatistics = false;
    agent->ClientReceiveEvent(bytes);
    EXPECT_EQ(ctx_.Queues->GetObject(0)->CallsAbandoned, 0);
    window_.viewingStatistics = true;
    // The same bytes as before: the first delivery was dropped and not saved up, so the figures
    // appear once a record comes while statistics are viewed.
    agent->ClientReceiveEvent(bytes);
    EXPECT_EQ(ctx_.Queues->GetObject(0)->CallsAbandoned, 7);
    EXPECT_EQ(ctx_.Queues->GetObject(0)->LoggedInOperators, 3);
    EXPECT_EQ(ctx_.Queues->GetObject(0)->AvailableOperators, 2);
}

}  // namespace
}  // namespace console
