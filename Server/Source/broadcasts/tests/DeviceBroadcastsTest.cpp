/*
 * Drives the server's device broadcasts through a test fixture and compares the records sent, or
 * the call and device data changed, with expected values. Events enter by direct calls, through
 * FireEvent on the routing environment, or from a call tracker or link bound to the broadcasts
 * object. What goes out is noted in the fixture's list of sends, which the tests read back by
 * kind, target and record bytes. Tapping lists decide who receives streamed events, so a client is
 * put in a list before a send to it is expected. The last test replaces the noted sends with real
 * ones over a loopback connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/core/tests/MainThreadTestSupport.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;

// Decodes a single record and requires it to use up all the bytes, so a send with a second record
// or trailing bytes behind the first fails here. The checks do not stop the test; the record is
// returned as far as it was filled.
common::TCTEventRecord Decode(const std::string& bytes)
{
    common::TCTEventRecord r;
    size_t consumed = 0;
    std::string error;
    EXPECT_TRUE(common::DecodeCTEventRecord(bytes, r, consumed, error)) << error;
    EXPECT_EQ(consumed, bytes.size());
    return r;
}

// ---- CT event streaming ----

TEST(CTEventStreaming, EachEventGoesToTheListItsKindAndDeviceName)
{
    TBroadcastFixture f;
    TDeviceQueueItem* device = f.Routing.Device("2001");
    TICDClientConn* target = f.Client(ctOther);
    // The lists are compared by address only, to tell which one a send was meant for.
    const void* deviceList = &device->TappingClients;
    const void* linkList = &f.Broadcasts.CTLinkTappingClients;
    struct Case {
        const char* Name;
        std::function<void()> Raise;
        const char* Kind;
        // Null marks the case that goes to one client; the client is then compared instead of the
        // list.
        const void* List;
        uint16_t SubCode;
        // The name inside the record is checked apart from the list: the global event with a
        // device goes to the link's tappers yet still names 2001, and the event given the text
        // 3000 also names its device, 2001.
        std::string Device;
    } cases[] = {
        {"environment without a device", [&] { f.Broadcasts.CTEnvironmentNE(false, "", 0, 10, 0, 2, nullptr); },
         "tappers", linkList, common::ctsEnvironment, ""},
        {"environment, global, with a device", [&] { f.Broadcasts.CTEnvironmentNE(true, "", 1, 100, 0, 4, device); },
         "tappers", linkList, common::ctsEnvironment, "2001"},
        {"environment of a device", [&] { f.Broadcasts.CTEnvironmentNE(false, "3000", 1, 6, 32, 4, device); },
         "tappers", deviceList, common::ctsEnvironment, "2001"},
        {"call event", [&] { f.Broadcasts.CTCallNE(device, "", 3, 0, 2, 1, "2001", "2002", nullptr, 0, 1, 102); },
         "tappers", deviceList, common::ctsCall, "2001"},
        {"media event of a device", [&] { f.Broadcasts.CTMediaNE(device, '5', 0, 1, 7, 3); }, "tappers", deviceList,
         common::ctsMedia, "2001"},
        {"media event without a device", [&] { f.Broadcasts.CTMediaNE(nullptr, '5', 0, 1, 7, 3); }, "tappers",
         linkList, common::ctsMedia, ""},
        {"environment to a target",
         [&] { f.Broadcasts.CTEnvironmentStreaming(true, "", 0, 10, 0, 2, nullptr, target); }, "client", nullptr,
         common::ctsEnvironment, ""},
    };
    // Nobody taps yet: nothing is sent.
    f.Broadcasts.CTCallNE(device, "", 3, 0, 2, 1, "", "", nullptr, 0, 1, 102);
    EXPECT_TRUE(f.Sent().empty());

    // The client is in both lists, so a send to the wrong one shows up as a wrong address and not
    // as silence.
    device->TappingClients.AddPointer(target);
    f.Broadcasts.CTLinkTappingClients.AddPointer(target);
    for (const Case& c : cases) {
        // Sends pile up in the fixture, so each case starts from an empty list to make the count
        // of one mean its own send.
        f.ClearSent();
        c.Raise();
        const std::vector<TSent> sent = f.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.Name;
        EXPECT_EQ(sent[0].Kind, c.Kind) << c.Name;
        EXPECT_EQ(sent[0].List, c.List) << c.Name;
        if (c.List == nullptr) {
            EXPECT_EQ(sent[0].Client, target) << c.Name;
        }
        const common::TCTEventRecord r = Decode(sent[0].Record);
        EXPECT_EQ(r.SubCode, c.SubCode) << c.Name;
        // Each kind of record has its own body, so the sub-code has to choose which one holds the
        // device name.
        const std::string& named = r.SubCode == common::ctsEnvironment ? r.Environment.Device
                                   : r.SubCode == common::ctsCall     ? r.Call.Device
                                                                      : r.Media.Device;
        EXPECT_EQ(named, c.Device) << c.Name;
    }
    f.Broadcasts.CTEnvironmentNE(false, "", 0, 10, 0, 2, nullptr);
    EXPECT_EQ(f.Main.Thread.DebugStep.load(), 73999);  // the handler's closing step
}

TEST(CTEventStreaming, CallEventCarriesTheCallInformationsNumbersAndCutsLongTexts)
{
    TBroadcastFixture f;
    TDeviceQueueItem* device = f.Routing.Device("2001");
    TICDClientConn* tapper = f.Client(ctOther);
    device->TappingClients.AddPointer(tapper);
    TICDCallInformation info;
    // The call information and the event both carry numbers, and they differ on purpose: the
    // event's CLI and DDI must come out as Caller and Callee, while CallCLI from the call
    // information must come out as CLI.
    info.CallIdentifier = 77;
    info.CallCLI = "01632960001";
    info.CallDDI = "2000";
    info.CallTrunk = "T9";
    info.CallLastSystemQueue = "Q1";
    info.CLIUniqueRef = "CLI000001";
    info.DDIUniqueRef = "DDI000001";
    // Raised as the router raises it: values 1 (DEVT code) and 102 (process type).
    TCTCallEventValues v;
    v.Media = 1;
    // At 300 characters this is longer than the caller text a record carries; the first 255 are
    // expected back.
    v.CLI = std::string(300, '9');
    v.DDI = "2001";
    v.Value1 = 1;
    v.Value2 = 102;
    v.CallReference = 555;
    v.IFCID = 44;
    // Goes through the environment's hook and not a direct call, so the binding of the hook to the
    // broadcasts object is tested as well.
    common::FireEvent(f.Routing.Env->OnCTCallEvent, f.Routing.Env.get(), device, &info, v);

    const std::vector<TSent> sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const common::TCTEventRecord r = Decode(sent[0].Record);
    EXPECT_EQ(r.InvokeId, 101u);
    // The length counts the body alone, without the 12 bytes of header in front of it.
    EXPECT_EQ(r.BodyLength, sent[0].Record.size() - 12);
    EXPECT_EQ(r.Call.ProcessType, 102);
    EXPECT_EQ(r.Call.Event, 1);
    EXPECT_EQ(r.Call.CallInstance, 77u);
    // The event's CallReference of 555 becomes the primary call id and its IFCID of 44 the
    // secondary one.
    EXPECT_EQ(r.Call.PrimaryCallId, 555u);
    EXPECT_EQ(r.Call.SecondaryCallId, 44u);
    EXPECT_EQ(r.Call.Caller, std::string(255, '9'));
    EXPECT_EQ(r.Call.Callee, "2001");
    EXPECT_EQ(r.Call.CLI, "01632960001");
    EXPECT_EQ(r.Call.Trunk, "T9");
    EXPECT_EQ(r.Call.LastQueue, "Q1");
    EXPECT_EQ(r.Call.CLIUniqueRef, "CLI000001");
    EXPECT_EQ(r.Call.DDIUniqueRef, "DDI000001");
}

// The call tracker's line, feature and media events of a tapped device
// become records as the tracker raises them in the running server: the
// record's instigating device, state, cause, parties and event, the call
// item's identifiers and media, the device's side of the call information.
TEST(CTEventStreaming, TheCallTrackersEventsOfATappedDeviceBecomeRecordsWithTheirFields)
{
    TBroadcastFixture f;
    TDeviceQueueItem* device = f.Routing.Device("2001");
    TICDCTCallTracker tracker(*f.Routing.Env);
    f.Broadcasts.BindCallTracker(tracker);
    // Copies at most size - 1 characters and relies on the event structures being zeroed with {}
    // for the closing zero byte.
    auto text = [](char* field, size_t size, const char* value) { std::strncpy(field, value, size - 1); };
    TTAPILineEvent ring{};
    ring.ProcessType = PEVT_NORMAL_STATE;
    ring.Event = DEVT_RINGINGIN;
    text(ring.Device, sizeof ring.Device, "2001");
    ring.CallID = 12;
    ring.PCID = 34;
    ring.SCID = 56;
    text(ring.Caller, sizeof ring.Caller, "9000");
    text(ring.Callee, sizeof ring.Callee, "2001");
    text(ring.CLI, sizeof ring.CLI, "01632960001");
    text(ring.DDI, sizeof ring.DDI, "2001");
    text(ring.IDevice, sizeof ring.IDevice, "2000");
    ring.State = 3;
    ring.Cause = 22;

    // Untapped: the tracker follows the call and raises nothing.
    tracker.CTDeviceEvent(ring);
    EXPECT_TRUE(f.Sent().empty());
    TICDClientConn* tapper = f.Client(ctOther);
    device->TappingClients.AddPointer(tapper);
    // A cause other than the first event's 22 shows that the record was made from this event and
    // not from the untapped one.
    ring.Cause = 28;
    tracker.CTDeviceEvent(ring);
    std::vector<TSent> sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].List, &device->TappingClients);
    // The call is looked up by the event's CallID of 12.
    TICDCallItem* call = f.Routing.Env->CallList().FindCall(12);
    ASSERT_NE(call, nullptr);
    common::TCTCallRecord expected;
    expected.ProcessType = PEVT_NORMAL_STATE;
    expected.Event = DEVT_RINGINGIN;
    expected.Device = "2001";
    // This number and the trunk belong to the tracker's call item, so they are read from it, while
    // PCID 34 and SCID 56 of the event are expected as the primary and secondary call ids.
    expected.CallInstance = static_cast<uint32_t>(call->InboundInfo->CallIdentifier);
    expected.CLI = "01632960001";
    expected.DDI = "2001";
    expected.Cause = 28;
    expected.PrimaryCallId = 34;
    expected.SecondaryCallId = 56;
    expected.Caller = "9000";
    expected.Callee = "2001";
    expected.Trunk = call->InboundInfo->CallTrunk;
    expected.InstigatingDevice = "2000";
    expected.State = 3;
    EXPECT_EQ(Decode(sent[0].Record).Call, expected);

    // A feature: system type 4, the feature code as sub-type, the cause as
    // event, the forwarding destination; a digit: the media values.
    TTAPILineEvent forward{};
    forward.ProcessType = PEVT_FEATURE_STATE;
    forward.Event = DEVT_FORWARDING;
    text(forward.Device, sizeof forward.Device, "2001");
    // For a feature this field holds the forwarding destination, so 3000 comes back as
    // Destination; in the ringing event the same field came back as InstigatingDevice.
    text(forward.IDevice, sizeof forward.IDevice, "3000");
    forward.State = 1;
    forward.Cause = 7;
    TTAPIMediaEvent digit{};
    digit.MediaEvent = 201;
    // The same call as the ringing event, so the media event belongs to a call the tracker already
    // follows.
    digit.CallID = 12;
    text(digit.Device, sizeof digit.Device, "2001");
    digit.Value = 9;
    digit.Value2 = 8;
    digit.Digit = '5';
    f.ClearSent();
    tracker.CTDeviceEvent(forward);
    tracker.CTMediaEvent(digit);
    sent = f.Sent();
    ASSERT_EQ(sent.size(), 2u);
    const common::TCTEnvironmentRecord e = Decode(sent[0].Record).Environment;
    // Joined into one text so that a single failure shows all six values: system type 4, sub-type
    // 32, event 7 from Cause, state 1, then device and destination.
    EXPECT_EQ(std::to_string(e.SystemType) + "/" + std::to_string(e.SystemSubType) + "/" +
                  std::to_string(e.SystemEvent) + "/" + std::to_string(e.State) + "/" + e.Device + "/" +
                  e.Destination,
              "4/32/7/1/2001/3000");
    const common::TCTMediaRecord m = Decode(sent[1].Record).Media;
    EXPECT_EQ(m.MediaEvent, 201u);
    EXPECT_EQ(m.Device, "2001");
    EXPECT_EQ(m.CallId, 12u);
    EXPECT_EQ(m.Value, 9u);
    EXPECT_EQ(m.Value2, 8u);
    EXPECT_EQ(m.Digit, static_cast<uint32_t>('5'));

    // The on-hook ends the call; the tracker keeps the call's identifiers.
    TTAPILineEvent hangUp = ring;
    hangUp.Event = DEVT_ONHOOK;
    // With both ids zeroed in the event, the 34 expected below can only come from what the tracker
    // kept from the ringing event.
    hangUp.PCID = 0;
    hangUp.SCID = 0;
    f.ClearSent();
    tracker.CTDeviceEvent(hangUp);
    sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Decode(sent[0].Record).Call.PrimaryCallId, 34u);
    // Unbinding must empty all six handlers, since one left set would still lead from the tracker
    // to the broadcasts object.
    TDeviceBroadcasts::UnbindCallTracker(tracker);
    EXPECT_FALSE(tracker.CTCallNE || tracker.CTEnvironmentNE || tracker.CTMediaNE || tracker.DeviceFeatureNE ||
                 tracker.CINE || tracker.DeviceCCNE);
    device->TappingClients.RemovePointer(tapper);
    f.Routing.Pass();
}

TEST(CTEventStreaming, TheCTLinksEnvironmentNoticeReachesTheLinkTappers)
{
    TBroadcastFixture f;
    TICDCTLink link(*f.Routing.Env);
    // A second broadcasts object is needed because the link is handed over on construction. It
    // borrows the fixture's Sends, so f.Sent() still shows what it sends.
    TDeviceBroadcasts withLink(f.Main.Thread, *f.Routing.Env, f.Server, &link);
    withLink.Sends = f.Broadcasts.Sends;
    withLink.Bind();
    // The link's answer follows the tapping list of the bound object: false while the list is
    // empty, true once a client is added.
    EXPECT_FALSE(link.HasGlobalCTSubscribers());
    TICDClientConn* tapper = f.Client(ctOther);
    withLink.CTLinkTappingClients.AddPointer(tapper);
    EXPECT_TRUE(link.HasGlobalCTSubscribers());
    // The notice's class is the system type and its code the system event.
    TCTEnvironmentNotice notice;
    notice.Global = true;
    // Three different values make a mix-up visible: Status 5 must arrive as State, Code 10 as
    // SystemEvent and Class 2 as SystemType.
    notice.Status = 5;
    notice.Code = 10;
    notice.Class = 2;
    link.CTEnvironmentNE(notice);
    const std::vector<TSent> sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].List, &withLink.CTLinkTappingClients);
    const common::TCTEventRecord r = Decode(sent[0].Record);
    EXPECT_EQ(r.Environment.SystemType, 2);
    EXPECT_EQ(r.Environment.SystemEvent, 10);
    EXPECT_EQ(r.Environment.State, 5);
    // This object is destroyed before the fixture, so its handlers come off first; otherwise the
    // longer-lived environment could still call into it.
    withLink.Unbind();
    f.Broadcasts.Bind();  // the router's events back to the fixture's object
}

// ---- the router's device broadcast hooks ----

TEST(DeviceBroadcastHooks, WatchedChangedCallsAndMessagesOnlyForAnEntry)
{
    TBroadcastFixture f;
    TDeviceQueueItem* device = f.Routing.Device("2001");
    // Starts as true so that the handler has to write false itself; a hook that did nothing would
    // fail the check.
    bool watched = true;
    common::FireEvent(f.Routing.Env->OnDeviceMonitoredQuery, device, watched);
    EXPECT_FALSE(watched);
    f.Broadcasts.DeviceCCNE(device, 5);  // no entry: nothing changes, nothing fails
    f.Broadcasts.DeviceMCNE(device, "M1");

    // The list of watched devices is changed under its lock, and the entry and the device are
    // fully linked to each other before the lock is released.
    f.Watched().Lock();
    TDeviceBroadcastItem* item = f.Watched().AddDeviceRef("2001");
    item->Device = device;
    item->DeviceBackLink = &device->BroadcastItem;
    device->BroadcastItem = item;
    f.Watched().Unlock();
    common::FireEvent(f.Routing.Env->OnDeviceMonitoredQuery, device, watched);
    EXPECT_TRUE(watched);
    common::FireEvent(f.Routing.Env->OnDeviceCCEvent, device, 5);
    common::FireEvent(f.Routing.Env->OnDeviceMCEvent, static_cast<void*>(device), std::string("M1"));
    // Exactly one value in each list also shows that the two earlier calls, made before there was
    // an entry, left nothing behind to be delivered later.
    EXPECT_EQ(item->ClearedCalls, std::vector<int32_t>{5});
    EXPECT_EQ(item->RemovedMessages, std::vector<std::string>{"M1"});

    // An entry that is still linked but has no references left counts as not watched.
    item->RefCount = 0;
    EXPECT_FALSE(f.Broadcasts.DeviceWatchedNE(device));
    EXPECT_TRUE(f.Errors.empty());
}

// ---- caller look-up ----

TEST(CallerLookup, NumberTablesAgentNamesAndContacts)
{
    TBroadcastFixture f;
    TICDStaticDetails& statics = *f.Main.Thread.StaticDetails;
    auto cli = std::make_unique<TICDCLINumber>();
    cli->Unique_Ref_No = "CLI000001";
    cli->CLI_Stripped_No = "01632960001";
    cli->CLI_Tag = "Head office";
    cli->CLI_Ref_Data = "VIP";
    ASSERT_TRUE(statics.CLINumbers->AddNumber(cli));
    // This number is also the extension of an agent device added below, which makes it possible to
    // see whether the table or the agent's name wins.
    auto both = std::make_unique<TICDCLINumber>();
    both->Unique_Ref_No = "CLI000002";
    both->CLI_Stripped_No = "2001";
    both->CLI_Tag = "Reception";
    ASSERT_TRUE(statics.CLINumbers->AddNumber(both));
    auto ddi = std::make_unique<TICDDDINumber>();
    ddi->Unique_Ref_No = "DDI000001";
    ddi->DDI_Stripped_No = "2000";
    ddi->DDI_Tag = "Sales line";
    ASSERT_TRUE(statics.DDINumbers->AddNumber(ddi));
    f.AgentDevice("2001", "Ann Agent");  // also in the CLI table
    f.AgentDevice("2002", "Bo Agent");
    ASSERT_EQ(f.Main.Thread.Databases->StaticConnection.load() != nullptr, true);
    // One contact holds three numbers in three columns: an extension, a mobile and a business
    // number. Each is used by one of the cases below, so the look-up has to search all of these
    // columns.
    TServerDatabases::Exec(*f.Main.Thread.Databases->StaticConnection.load(),
                           "insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, "
                           "Company_Name, Extension, Mobile, Business_1) values ('CON000001','Cy','Do','Acme',"
                           "'2002','01632960001','0201111')");

    struct Case {
        const char* Name;
        // Numbers are given as they might be dialled and compared in stripped form: "01632
        // 960-001" becomes 01632960001, which matches both the CLI table and the contact's mobile.
        std::string CLI, DDI;
        bool Inbound, Internal;
        // An empty reference beside a filled tag marks the agent fallback, which supplies a name
        // only. An empty Contact means that no data packets are expected. In the second case the
        // DDI 2002 is the contact's extension, yet no contact is expected, because the call is
        // inbound and its CLI 2001 belongs to none.
        std::string CLITag, CLIRef, CLIRefData, DDITag, DDIRef, Contact;
    } cases[] = {
        {"blanks and hyphens dropped", "01632 960-001", "20 00", true, false, "Head office", "CLI000001", "VIP",
         "Sales line", "DDI000001", "CON000001"},
        {"the table before the agent fallback", "2001", "2002", true, true, "Reception", "CLI000002", "", "Bo Agent",
         "", ""},
        {"agent fallback; contact by extension", "2002", "9999", true, true, "Bo Agent", "", "", "", "", "CON000001"},
        {"outbound by the DDI", "2002", "0201111", false, false, "Bo Agent", "", "", "", "", "CON000001"},
        {"a letter keeps the number whole and matches nothing", "2002' OR '1'='1", "x' OR 1=1 --", true, false, "",
         "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // A new object for each case, since the handler writes its tags, references and packets
        // into the call information and they would otherwise carry over.
        TICDCallInformation info;
        info.CallIdentifier = 9;
        info.CallCLI = c.CLI;
        info.CallDDI = c.DDI;
        info.CallType = c.Inbound;
        info.CallOrigin = c.Internal;
        f.DriverLineEvent(c.CLI, c.DDI);
        common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
        EXPECT_EQ(info.CallCLITag, c.CLITag) << c.Name;
        EXPECT_EQ(info.CLIUniqueRef, c.CLIRef) << c.Name;
        EXPECT_EQ(info.CallCLIRefData, c.CLIRefData) << c.Name;
        EXPECT_EQ(info.CallDDITag, c.DDITag) << c.Name;
        EXPECT_EQ(info.DDIUniqueRef, c.DDIRef) << c.Name;
        if (c.Contact.empty()) {
            // Nothing found may show as no packet list at all or as an empty one; both are
            // accepted.
            EXPECT_TRUE(info.DataPackets == nullptr || info.DataPackets->Count() == 0) << c.Name;
            continue;
        }
        ASSERT_NE(info.DataPackets, nullptr) << c.Name;
        // A missing packet is turned into a text of its own, so it fails the comparison with a
        // readable message and no null pointer is followed.
        auto packet = [&](const char* label) {
            TICDCallDataPacketItem* p = info.DataPackets->FindPacket(0, label);
            return p != nullptr ? p->Data : std::string("(none)");
        };
        EXPECT_EQ(packet(PacketLabelContactID), c.Contact) << c.Name;
        EXPECT_EQ(packet(PacketLabelFirstName), "Cy") << c.Name;
        EXPECT_EQ(packet(PacketLabelLastName), "Do") << c.Name;
        EXPECT_EQ(packet(PacketLabelCompany), "Acme") << c.Name;
    }
    // The hostile text changed nothing in the table.
    EXPECT_EQ(TServerDatabases::Rows(*f.Main.Thread.Databases->StaticConnection.load(),
                                     "select count(*) from Contact_Summary_Details"),
              std::vector<std::string>{"1"});
    EXPECT_TRUE(f.Errors.empty());
}

// ---- device information records ----

TEST(DeviceInformation, ParkDevicesShareOneInvokeAndGoOnlyToLoggedInAgentsAndOperators)
{
    TBroadcastFixture f;
    TICDClientConn* op = f.Client(ctOperator);
    // These three must get nothing from the feature change below: a client of another type, an
    // agent that is logged out, and a logged-in agent that takes no events.
    f.Client(ctSupervisor);
    f.Client(ctAgent, clfLoggedOut);
    f.Client(ctAgent, clfLoggedIn, false);
    TDeviceDistributionList& pool = f.Routing.Env->ResourcePool().Pool(TResourcePool::Park);

    f.Broadcasts.EnumerateParkDevices(op);
    EXPECT_TRUE(f.Sent().empty());  // an empty pool sends nothing

    TDeviceQueueItem* p1 = f.Routing.Device("7001");
    TDeviceQueueItem* p2 = f.Routing.Device("7002");
    p1->DeviceKinds = p2->DeviceKinds = dtPark;
    // Only the second device gets a camp-on count and the monitor flag, so its record can be told
    // from the first one's by its state word.
    p2->CamponCount = 2;
    p2->MonitorInd = true;
    pool.AddDevice(p1);
    pool.AddDevice(p2);
    f.Broadcasts.EnumerateParkDevices(op);
    std::vector<TSent> sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Both devices travel in one message as two records of 188 bytes, one directly after the
    // other.
    ASSERT_EQ(sent[0].Record.size(), 2u * 188);
    for (int i = 0; i < 2; ++i) {
        const std::string_view r = std::string_view(sent[0].Record).substr(188u * i, 188);
        EXPECT_EQ(common::GetUInt16(r, 0), 93);
        EXPECT_EQ(common::GetUInt16(r, 2), 2);
        EXPECT_EQ(common::GetUInt32(r, 4), common::GetUInt32(sent[0].Record, 4));  // one invoke for the message
        EXPECT_EQ(common::GetUInt16(r, 8), 3);     // no configuration record
    }
    // The second record begins at byte 188. The word at offset 62 in it holds device state, here
    // for a camp-on count of 2 with the monitor flag set.
    EXPECT_EQ(common::GetUInt16(std::string_view(sent[0].Record).substr(188), 62), 0x0201);

    // A feature change of a park device: one record to each logged-in
    // agent or operator that takes events (only the operator here).
    f.ClearSent();
    common::FireEvent(f.Routing.Env->OnDeviceFeatureEvent, p1);
    sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Client, op);
    // The text is read up to its first zero byte, so the padding after the device number does not
    // enter the comparison.
    EXPECT_EQ(std::string(sent[0].Record.data() + 20), "7001");
}

TEST(DeviceInformation, AgentFeatureChangeGoesToItsClientTappersAndTheGeneralBroadcast)
{
    TBroadcastFixture f;
    TDeviceQueueItem* device = f.AgentDevice("2001", "Ann Agent");
    device->DND = true;
    TICDClientConn* tapper = f.Client(ctSupervisor);
    // The agent's own client and this tapper are separate receivers, so the test can tell the send
    // to the client from the send to the agent's tapping list.
    device->LogonClient->Agent->TappingConnections.AddPointer(tapper);
    f.Watched().Lock();
    TDeviceBroadcastItem* item = f.Watched().AddDeviceRef("2001");
    // With the entry linked to the device, the feature change has somewhere to be counted;
    // InformationChanged is expected to go up to 1.
    device->BroadcastItem = item;
    item->DeviceBackLink = &device->BroadcastItem;
    f.Watched().Unlock();

    f.Broadcasts.DeviceFeatureNE(device, common::Now());
    EXPECT_EQ(item->InformationChanged, 1);
    const std::vector<TSent> sent = f.Sent();
    // One change makes three sends, and their order is checked too: the agent's client, the
    // agent's tappers, then the general broadcast.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Kind, "client");
    EXPECT_EQ(sent[0].Client, device->LogonClient);
    EXPECT_EQ(sent[1].Kind, "tappers");
    EXPECT_EQ(sent[1].List, &device->LogonClient->Agent->TappingConnections);
    EXPECT_EQ(sent[2].Kind, "general");
    EXPECT_EQ(common::GetUInt16(sent[0].Record, 62) & 4, 4);  // do not disturb

    // A client that is not logged in gets nothing.
    f.ClearSent();
    device->LogonClient->LoginState = clfLoggedOut;
    // Calls the send to one client directly, so an empty result shows that the login state is
    // checked there and not only by the callers.
    f.Broadcasts.PostDeviceFeatureInformation(device->LogonClient, device);
    EXPECT_TRUE(f.Sent().empty());
}

// ---- removal of a client's taps ----

TEST(TapRemoval, TheThreeWalksLeaveTheClientInNoTappingList)
{
    TBroadcastFixture f;
    TICDClientConn* c = f.Client(ctSupervisor);
    TDeviceQueueItem* d1 = f.Routing.Device("2001");
    TDeviceQueueItem* d2 = f.Routing.Device("2002");
    TICDAgentDetails* a1 = f.Agent("AGT000001", "Ann");
    TICDAgentDetails* a2 = f.Agent("AGT000002", "Bo");
    auto queue = std::make_unique<TICDQueueDetails>();
    queue->Queue_Unique_Ref = "QUE000001";
    queue->Queue_Name = "Sales";
    // The plain pointer is taken before the move below, after which the unique_ptr is empty.
    TICDQueueDetails* q = queue.get();
    f.Main.Thread.StaticDetails->QueueList->AddQueue(std::move(queue));

    // A tap is recorded on both sides: the client in the device's list, and the device in the
    // client's TappedObjects under its number. Removal has to clear both, or one side would keep a
    // pointer to the other.
    for (TDeviceQueueItem* d : {d1, d2}) {
        d->TappingClients.AddPointer(c);
        c->TappedObjects.AddOrReplaceObject(d->Number(), d);
    }
    f.Broadcasts.CTLinkTappingClients.AddPointer(c);
    // A tap on the link has no device number, so it is filed under a fixed key with the
    // environment as its object.
    c->TappedObjects.AddOrReplaceObject(CTLinkTapKey, f.Routing.Env.get());
    a1->TappingConnections.AddPointer(c);
    c->TappedObjects.AddOrReplaceObject("AGT000001", a1);
    c->TappedObjects.AddOrReplaceObject("AGT000002", a2);  // one side only: traced, the walk goes on
    q->TappingConnections.AddPointer(c);
    c->TappedObjects.AddOrReplaceObject("QUE000001", q);

    // False is the expected result of all three walks, including the agents' walk that meets the
    // one-sided tap.
    EXPECT_FALSE(f.Broadcasts.RemoveAllTappedDeviceLinksFromClient(c));
    // Six objects were tapped: two devices, the link, two agents and a queue. The device walk
    // takes the first three, the link's included.
    EXPECT_EQ(c->TappedObjects.Count(), 3);  // agents and queue stay for their walks
    EXPECT_EQ(d1->TappingClients.Count() + d2->TappingClients.Count() + f.Broadcasts.CTLinkTappingClients.Count(), 0);
    EXPECT_FALSE(f.Broadcasts.RemoveAllTappedAgentLinksFromClient(c));
    // Both agents are gone, even the one whose own list never held the client, and only the queue
    // remains.
    EXPECT_EQ(c->TappedObjects.Count(), 1);
    EXPECT_EQ(a1->TappingConnections.Count(), 0);
    EXPECT_FALSE(f.Broadcasts.RemoveAllTappedQueueLinksFromClient(c));
    EXPECT_EQ(c->TappedObjects.Count(), 0);
    EXPECT_EQ(q->TappingConnections.Count(), 0);

    // The walk may trace other lines as well, so the whole list is searched for the one that names
    // the second agent.
    bool traced = false;
    for (const std::string& t : f.Traces)
        traced |= t.find("\"Error\",\"AUR:AGT000002\",\"AT:AGT\"") != std::string::npos;
    EXPECT_TRUE(traced);
}

// ---- over loopback ----

TEST(CTEventStreamingLoopback, ATappingClientReceivesTheCallEventsInOrder)
{
    TBroadcastFixture f;
    TICDServer& server = f.Server;
    server.Listener().SetListenAddress("127.0.0.1");
    server.Configuration = f.Main.Thread.StaticDetails.get();
    server.RealtimeDetails = f.Main.Thread.RealtimeDetails.get();
    // Set in the connect handler and read by the waiting test, which may be on different threads,
    // so both sides take the lock.
    TICDClientConn* made = nullptr;
    std::mutex lock;
    server.OnConnectEvent = [&](TICDServer&, common::TConnectionNode* node, TICDClientConn*& connection) {
        std::scoped_lock g(lock);
        // The client list takes ownership of the connection; the plain pointer returned is what
        // the server and the test go on using.
        connection = f.Clients().Add(std::make_unique<TICDClientConn>(node));
        connection->Connected = true;
        // The client never logs on in this test, so its state and type are set by hand.
        connection->LoginState = clfLoggedIn;
        connection->ClientType = ctOther;
        made = connection;
    };
    // The real server's sends.
    f.Broadcasts.Sends = {};
    f.Broadcasts.Bind();
    // Port 0 lets the system pick a free port; the client asks the listener for the one chosen.
    ASSERT_TRUE(server.Listen(0));

    TTestClient client;
    ASSERT_TRUE(client.Connect(server.Listener().HostPort()));
    TICDClientConn* connection = nullptr;
    // The connection is polled for, since Connect can return on the client's side before the
    // server has run its connect handler.
    ASSERT_TRUE(server::testsupport::WaitFor([&] {
        server.MakeIdleClients();  // the client has sent nothing yet
        std::scoped_lock g(lock);
        connection = made;
        return connection != nullptr;
    }));
    ASSERT_TRUE(server::testsupport::WaitLinked(server, connection));

    TDeviceQueueItem* device = f.Routing.Device("2001");
    device->TappingClients.AddPointer(connection);
    TICDCallInformation info;
    info.CallIdentifier = 12;
    // The order 2, 3, 1 is neither rising nor falling, so events that arrived sorted or reversed
    // would not match.
    for (int event : {2, 3, 1}) {  // ringing, connected, on-hook
        TCTCallEventValues v;
        v.Value1 = event;
        v.Value2 = 0;
        common::FireEvent(f.Routing.Env->OnCTCallEvent, f.Routing.Env.get(), device, &info, v);
    }
    std::vector<int> events;
    std::string pending;
    // Messages and records need not line up. Bytes left after a decoded record stay in pending,
    // and another message is read only when fewer than the 12 bytes of a header remain, so three
    // records in one message are handled as well as three messages.
    while (events.size() < 3) {
        if (pending.size() < 12) {
            const std::optional<std::string> message = client.NextMessage();
            // Ends the test when no message comes, where the loop would otherwise wait for a third
            // event for ever.
            ASSERT_TRUE(message.has_value());
            pending += *message;
            continue;
        }
        common::TCTEventRecord r;
        size_t consumed = 0;
        std::string error;
        ASSERT_TRUE(common::DecodeCTEventRecord(pending, r, consumed, error)) << error;
        EXPECT_EQ(r.Call.Device, "2001");
        EXPECT_EQ(r.Call.CallInstance, 12u);
        events.push_back(r.Call.Event);
        pending.erase(0, consumed);
    }
    EXPECT_EQ(events, (std::vector<int>{2, 3, 1}));
    // The device's list holds a plain pointer to the connection, so it is taken out before the
    // server stops.
    device->TappingClients.RemovePointer(connection);
    server.StopListening();
}

}  // namespace
}  // namespace server::testing
