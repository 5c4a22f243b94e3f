// Router notification sequences played through the router's events: the
// history rows after the journal's replay into the logging database, the
// statistics and the records sent.
#include "CallSequenceTable.h"

namespace server::testing {
namespace {

// Runs the shared sequence table on SQLite, then covers three cases that need more than one call
// information object: transfer, redirection and a stale copy. Those tests raise the router's
// events directly or through the fixture's helpers and look at the live headers first. The
// transfer and redirection tests then replay the journal and read the link rows. Call references
// are taken from the call objects when the expected rows are built.
TEST(CallSequences, EachSequenceLeavesItsRowsStatisticsAndRecords) { PlayCallSequences(TDbKind::SQLite); }

// Transfers the same primary call twice to one destination, so the counters and info records come
// to two while each transfer leaves its own link row.
TEST(CallSequences, TransferLinksTheCallsAndTellsTheDestinationAgent)
{
    TNotificationFixture f;
    auto secondary = f.NewCall(2);
    auto destination = f.NewCall(3);
    f.Routed(f.Queue, 0);
    f.Routed(f.Queue, 0, 0, secondary.get());
    f.Routed(f.Queue, 0, 0, destination.get());
    TDeviceQueueItem* controlling = f.Routing.Device("2002");
    TICDClientConn* other = f.Routing.Client();
    TICDAgentDetails otherAgent;
    otherAgent.Agent_Unique_Ref = "AGT000002";
    // The list owns the item; the plain pointer is kept to read the counter later.
    TRealtimeHandlingItem* otherStats = f.Realtime->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
    otherAgent.HandlingItem = otherStats;
    // The transferred-out count reaches otherStats through this chain: device 2002, its logged-on
    // client, that client's agent and the agent's handling item.
    other->Agent = &otherAgent;
    controlling->LogonClient = other;
    controlling->DeviceClass = dcAgent;
    // The contact in the call's packet and its extension in the directory must both be set before
    // the transfer, which resolves them to 2099 in the header's Analysis_Code1.
    f.Info->Packets().SetPacket(1, "ECO_ContactID", "CON000001");
    f.Main.Thread.StaticDetails->ExtensionDirectory->SetContactExtension("CON000001", "2099");

    // As the engine raises it: the transferring device before the
    // destination call, the destination's device after it; first a blind
    // transfer whose enquiry call has no record at the device, then a
    // consultation transfer with one.
    common::FireEvent(f.Routing.Env->OnCallTransferEvent, f.Info.get(), f.Info.get(),
                      static_cast<TICDCallInformation*>(nullptr), controlling, destination.get(), f.Device, false,
                      f.At(30));
    common::FireEvent(f.Routing.Env->OnCallTransferEvent, f.Info.get(), f.Info.get(), secondary.get(), controlling,
                      destination.get(), f.Device, true, f.At(31));

    // No call has been disconnected, so all three headers are still live and can be read directly.
    EXPECT_EQ(f.Notifications->Header(secondary.get())->Completion_Code, "ATFR");
    EXPECT_EQ(f.Notifications->Header(destination.get())->StartKind, 2);
    EXPECT_EQ(f.Notifications->Header(f.Info.get())->Analysis_Code1, "2099");
    const auto info = f.Codes("info");
    EXPECT_EQ(info, (std::vector<int>{7, 7}));
    for (const TSentRecord& r : f.Sent()) {
        if (r.Kind == "info") {
            EXPECT_EQ(r.Head.Cause, 32);
        }
    }
    EXPECT_EQ(f.AgentCounters().Transfered_In_Calls, 2);
    EXPECT_EQ(f.Read([&] { return otherStats->Counters.Transfered_Out_Calls; }), 2);
    f.Replay();
    const std::string primary = f.Info->CallApplicationID;
    // The last column is the enquiry call's interface, 72 for the second call. The blind transfer
    // has no enquiry call, so its Enquiry_Call is empty and the column holds the destination's 73.
    EXPECT_EQ(f.Rows("select Link_Type, Call_Type, Call, Enquiry_Call, Destination_Call, Interface_ID, "
                     "Enquiry_Interface_ID from Call_Details_003 order by RecordNo"),
              (std::vector<std::string>{
                  "T|S|" + primary + "||" + destination->CallApplicationID + "|71|73",
                  "T|S|" + primary + "|" + secondary->CallApplicationID + "|" + destination->CallApplicationID +
                      "|71|72"}));
}

TEST(CallSequences, RedirectionToAnAgentMarksTheNewCallRedirected)
{
    TNotificationFixture f;
    // Never routed to a queue in this test, yet it must have a header once the redirection is
    // raised.
    auto fresh = f.NewCall(5);
    f.Routed(f.Queue, 0);
    common::FireEvent(f.Routing.Env->OnCallRedirectionEvent, f.Info.get(), f.Info.get(), f.Device, fresh.get(),
                      static_cast<TDeviceQueueItem*>(nullptr), 28, f.At(10));
    TICDCallHeaderLog* header = f.Notifications->Header(fresh.get());
    ASSERT_NE(header, nullptr);
    // A redirected call starts with kind 3, where a transfer's destination has 2, and keeps the
    // event's reason 28 as its start code.
    EXPECT_EQ(header->StartKind, 3);
    EXPECT_EQ(header->StartEventCode, 28);
    f.Replay();
    // As with a blind transfer, Enquiry_Call is empty while the interface column holds the new
    // call's 75.
    EXPECT_EQ(f.Rows("select Link_Type, Call, Enquiry_Call, Destination_Call, Enquiry_Interface_ID from Call_Details_003"),
              std::vector<std::string>{"R|" + f.Info->CallApplicationID + "||" + fresh->CallApplicationID + "|75"});
}

TEST(CallSequences, AStaleCopyOfACallsInformationNoLongerReachesItsFreedHeader)
{
    TNotificationFixture f;
    f.Routed(f.Queue, 0);
    TICDCallInformation copy;
    copy.CopyFrom(*f.Info);  // the device keeps such a copy for the wrap-up
    // Without a shared header the rest would prove nothing, so the test stops here if the copy did
    // not take the pointer.
    ASSERT_EQ(copy.HeaderLog, f.Info->HeaderLog);
    f.State(csAlerting, 0);
    f.State(csDisconnect, 5);
    ASSERT_EQ(f.CallsInProgress(), 0);
    // The disconnect cleared the original's pointer but the copy was not part of that event. The
    // lookup must give null for it, and afterwards the copy's own pointer must be null too.
    EXPECT_EQ(f.Notifications->Header(&copy), nullptr);
    EXPECT_EQ(copy.HeaderLog, nullptr);
}

}  // namespace
}  // namespace server::testing
