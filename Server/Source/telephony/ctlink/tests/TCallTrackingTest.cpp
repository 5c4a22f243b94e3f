// Call and connection tracking of line events, information changes, device
// features, IVR digits and the failed-device tidy-up, played through the
// routing thread's CT loop on the recording driver; the FIFO is read after
// the CT events and before any dispatch.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/telephony/ctlink/tests/TrackerOnFake.h"

namespace server {
namespace {

using testing::Line;
using testing::SetText;
using testing::TPosted;
using testing::TTrackerOnFake;

// Returns null when the call list has no such call; the tests rely on this to show that a call was
// never made or has already been removed.
TICDCallItem* CallOf(TTrackerOnFake& t, int32_t id) { return t.f.Env->CallList().FindCall(id); }

// Each row gets a fresh rig. Its earlier events are played and drained first, then one last event
// is played and what that event alone posted is compared, before any dispatch runs.
TEST(CallTracking, EventSequences)
{
    struct TCase {
        const char* name;
        // Builds the devices and plays the events before the one checked.
        std::function<void(TTrackerOnFake&)> before;
        TTAPILineEvent last;
        // Compared as a whole, so both the order and the number of events matter; an empty list
        // means the last event must post nothing.
        std::vector<TTimerEventType> posted;  // by the last event
        // May be null when the posted events say enough; the loop tests it before calling.
        std::function<void(TTrackerOnFake&)> check;
    };
    const std::vector<TCase> cases = {
        {"duplicate connected: only the cause changes, agent information still posted",
         [](TTrackerOnFake& t) {
             t.Dev("2001", dcAgent);
             // The first connect has cause 22 and the checked one cause 5, so state and device are
             // equal and only the cause can show that the repeat was taken in.
             t.Play({Line(DEVT_RINGINGIN, 10, "2001"), Line(DEVT_CONNECTED, 10, "2001", 22)});
             TICDCallItem* c = CallOf(t, 10);
             c->CallType = rctAgentCall;
             // The call is made an agent call and given to 2001 by hand, because no routing runs
             // here to assign it.
             c->AgentDevice = TQueueAgentDeviceInstance::Create();
             c->AgentDevice->Device = t.f.Device("2001");
         },
         Line(DEVT_CONNECTED, 10, "2001", 5),
         {teAgentCallInfoEvent, teAgentInfoEvent},
         [](TTrackerOnFake& t) {
             EXPECT_TRUE(t.Traced("deDuplicateCTEvent"));
             TICDConnectionItem* c = t.f.Device("2001")->Connections->FindByCallId(10);
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->State, DEVT_CONNECTED);
             EXPECT_EQ(c->Cause, 5);
         }},
        {"stray on-hook creates the call and removes it at once",
         [](TTrackerOnFake& t) { t.Dev("2001", dcAgent); },
         Line(DEVT_ONHOOK, 77, "2001"),
         {teDeleteCall},
         [](TTrackerOnFake& t) {
             // Call 77 is unknown before this event. It is gone from the call list while its
             // teDeleteCall is still waiting in the FIFO, so removal from the list does not depend
             // on the dispatch.
             EXPECT_EQ(CallOf(t, 77), nullptr);
             EXPECT_TRUE(t.Traced("\"deDuplicateCTEvent\",\"DEVT_ONHOOK\""));
         }},
        {"trunk rule the first time only",
         [](TTrackerOnFake& t) {
             t.Dev("9001", dcTrunk);
             t.Dev("9002", dcTrunk);
             // The same call rings at two trunks in turn. The first, 9001, fills the trunk on both
             // the inbound and the outbound side, and the ring at 9002 must not overwrite either.
             t.Play({Line(DEVT_RINGINGIN, 20, "9001")});
         },
         Line(DEVT_RINGINGIN, 20, "9002"),
         {},
         [](TTrackerOnFake& t) {
             TICDCallItem* c = CallOf(t, 20);
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->InboundInfo->CallTrunk, "9001");
             EXPECT_EQ(c->OutboundInfo->CallTrunk, "9001");
             EXPECT_FALSE(c->InboundInfo->CallOrigin);
         }},
        {"Call Connect Wrapup keeps a later time",
         [](TTrackerOnFake& t) {
             // With 5000 ms configured, call 30 already holds now + 10000 and keeps it, while call
             // 31 has no later time set and gets now + 5000.
             t.f.Details.CfgDetails->CallConnectWrapup = 5000;
             t.Dev("2001", dcUnknown);
             t.Play({Line(DEVT_RINGINGIN, 30, "2001")});
             CallOf(t, 30)->CallWrapup = common::IncMilliSeconds(t.f.Env->Now(), 10000);
             t.Play({Line(DEVT_RINGINGIN, 31, "2001")});
         },
         Line(DEVT_CONNECTED, 30, "2001"),
         {},
         [](TTrackerOnFake& t) {
             // The comparisons below are exact, so Now() has to give the same time from the set-up
             // to the end of the row.
             const common::TDateTime now = t.f.Env->Now();
             EXPECT_EQ(CallOf(t, 30)->CallWrapup, common::IncMilliSeconds(now, 10000));
             // Played here and not in the set-up, so that call 31 connects after the posted events
             // of call 30 have been compared.
             t.Play({Line(DEVT_CONNECTED, 31, "2001")});
             EXPECT_EQ(CallOf(t, 31)->CallWrapup, common::IncMilliSeconds(now, 5000));
         }},
        {"a locked-out connection changes state only",
         [](TTrackerOnFake& t) {
             TDeviceQueueItem* g = t.Dev("8000", dcGateway);
             t.Play({Line(DEVT_CONNECTED, 40, "8000")});
             TICDCallItem* c = CallOf(t, 40);
             c->CallType = rctQueueCall;
             c->Device = g;
             // The call is a queue call at its route device, as in the next row, where an event
             // posts teCallEvent. Under the lockout nothing may be posted, yet the connection
             // still moves to on hold.
             g->Connections->FindByCallId(40)->DetectionState = EC_LOCKOUT;
         },
         Line(DEVT_ONHOLD, 40, "8000"),
         {},
         [](TTrackerOnFake& t) { EXPECT_EQ(t.f.Device("8000")->Connections->FindByCallId(40)->State, DEVT_ONHOLD); }},
        {"a queued call's events at its route device go to its queue",
         [](TTrackerOnFake& t) {
             TDeviceQueueItem* g = t.Dev("8000", dcGateway);
             t.Play({Line(DEVT_RINGINGIN, 50, "8000")});
             CallOf(t, 50)->CallType = rctQueueCall;
             // Call type and device together make 8000 the route device of a queued call; the
             // connect there is then posted as teCallEvent.
             CallOf(t, 50)->Device = g;
         },
         Line(DEVT_CONNECTED, 50, "8000"),
         {teCallEvent},
         nullptr},
        {"a device outside the monitored list is ignored",
         [](TTrackerOnFake&) {},
         Line(DEVT_RINGINGIN, 60, "5555"),
         {},
         [](TTrackerOnFake& t) { EXPECT_EQ(CallOf(t, 60), nullptr); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTrackerOnFake t;
        c.before(t);
        std::vector<std::unique_ptr<TTimerEventQueueItem>> earlier;
        // Empties the FIFO, so that Kinds() below sees only what the last event posts. The items
        // are owned by this vector until they are handed back.
        t.Posted(&earlier);
        t.Play({c.last});
        EXPECT_EQ(t.Kinds(), c.posted);
        if (c.check) c.check(t);
        // Handed back only after the checks, where they can no longer mix with the events under
        // test.
        for (auto& e : earlier) t.f.Env->PostEvent(std::move(e));
    }
}

// A gateway that carries several queued calls at once: the call it dials to
// an agent is paired with the queued call it was dialled from, the one the
// PBX names as its primary call; without one named, the queued call
// dialling the agent the call rings; failing both, the gateway's first call
// as before.
TEST(CallTracking, AGatewaysEnquiryPairsWithTheQueuedCallThatDialledIt)
{
    // PrimaryId goes into the PCID of the dialled call's events, with 0 for none named; Callee is
    // the agent it rings; PairedId is the queued call expected as its partner.
    struct TRow {
        int32_t PrimaryId;
        const char* Callee;
        int32_t PairedId;
    };
    // Examples: {12, ""} pairs with 12 although 11 came first; {0, "2002"} finds 12, which is
    // dialling 2002; {0, "2999"} matches no agent and falls back to 11; {11, "2002"} shows that
    // the named primary call wins over the callee.
    for (const TRow& row : std::vector<TRow>{
             {12, "", 12}, {11, "", 11}, {0, "", 11}, {0, "2002", 12}, {0, "2001", 11}, {0, "2999", 11}, {11, "2002", 11}}) {
        const auto [primaryId, callee, pairedId] = row;
        SCOPED_TRACE(std::to_string(primaryId) + " " + callee);
        TTrackerOnFake t;
        t.f.Details.CfgDetails->CallDeliveryMode = 2;  // port to agent
        t.Dev("2000", dcGateway);
        t.Dev("2001", dcAgent);
        t.Dev("2002", dcAgent);
        // Call 11 arrives before call 12, which makes 11 the gateway's first call and so the
        // fallback.
        t.Play({Line(DEVT_RINGINGIN, 11, "2000"), Line(DEVT_CONNECTED, 11, "2000"), Line(DEVT_RINGINGIN, 12, "2000"),
                Line(DEVT_CONNECTED, 12, "2000")});
        TDeviceQueueItem* gateway = t.f.Device("2000");
        for (int32_t id : {11, 12}) {
            TICDCallItem* c = CallOf(t, id);
            ASSERT_NE(c, nullptr);
            // Queued at the gateway, as the CT link files a call it takes over.
            TICDConnectionItem* at = gateway->Connections->FindByCallId(id);
            ASSERT_NE(at, nullptr);
            at->SystemCallObject = new TSystemCallObjectItem(at);
            gateway->SystemCalls->AddItem(at->SystemCallObject);
            // Set on the first pass only, so it stays call 11 while SystemCalls holds both.
            if (!gateway->SystemCall) gateway->SystemCall = c;
            c->CallType = rctQueueCall;
            c->RouteProcess = rpSystemAllocation;
            c->AgentAssign = aatActive;
            c->AgentDevice = TQueueAgentDeviceInstance::Create();
            // Call 11 dials 2001 and call 12 dials 2002. The rows that name a callee depend on
            // this mapping, and so does the final check of the agent device.
            c->AgentDevice->Device = t.f.Device(id == 11 ? "2001" : "2002");
            c->RouteStatus = rsEnquiryDial;  // both dialling their agents
        }
        TTAPILineEvent offHook = Line(DEVT_OFFHOOK, 13, "2000");
        TTAPILineEvent ringing = Line(DEVT_RINGINGOUT, 13, "2000");
        // Both events name the primary call, but the callee is put into the ringing event only.
        // Where PCID is 0, the agent rung is therefore given no earlier than the second event.
        offHook.PCID = ringing.PCID = primaryId;
        SetText(ringing.Callee, sizeof ringing.Callee, callee);
        t.Play({offHook, ringing});
        TICDCallItem* enquiry = CallOf(t, 13);
        ASSERT_NE(enquiry, nullptr);
        EXPECT_EQ(enquiry->CallType, rctAgentEnquiryCall);
        EXPECT_EQ(enquiry->RelatedCall, CallOf(t, pairedId));
        ASSERT_NE(enquiry->AgentDevice, nullptr);
        // The enquiry must also carry the agent of the call it was paired with, not just the link
        // to that call.
        EXPECT_EQ(enquiry->AgentDevice->Device, t.f.Device(pairedId == 11 ? "2001" : "2002"));
    }
}

TEST(CallTracking, OtherProcessTypesAreOnlyTraced)
{
    TTrackerOnFake t;
    t.Dev("2001", dcAgent);
    for (int32_t type : {PEVT_TRANSFERRED_STATE, PEVT_CONFERENCED_STATE, PEVT_DIVERTED_STATE}) {
        TTAPILineEvent e = Line(DEVT_RINGINGIN, 11, "2001");
        // Only the process type differs from a normal ring at a monitored device, which would
        // create call 11. That no call exists afterwards shows that the type is looked at before
        // the event code.
        e.ProcessType = type;
        t.Play({e});
        EXPECT_TRUE(t.Traced("PEVT_(" + std::to_string(type) + ")"));
    }
    EXPECT_EQ(CallOf(t, 11), nullptr);
    EXPECT_TRUE(t.Posted().empty());
}

// An inbound call at 2001 with numbers set, for the information changes.
TICDCallItem* InboundCall(TTrackerOnFake& t, int32_t id)
{
    t.Dev("2001", dcAgent);
    TTAPILineEvent ring = Line(DEVT_RINGINGIN, id, "2001");
    SetText(ring.CLI, sizeof ring.CLI, "01234567");
    // The caller T1 becomes the call's trunk, which the DDI case below builds on.
    SetText(ring.Caller, sizeof ring.Caller, "T1");
    ring.CallerKind = 4;
    t.Play({ring});
    std::vector<std::unique_ptr<TTimerEventQueueItem>> taken;
    // Takes the events of the ring out of the FIFO, so that later checks see only those of the
    // information change. They are destroyed on return and never dispatched.
    t.Posted(&taken);
    return CallOf(t, id);
}

// For this process type the event argument of Line carries a set of change bits instead of a line
// state, and bits may be combined. The device is fixed to 2001, where InboundCall puts its call.
TTAPILineEvent InfoChange(int32_t bits, int32_t id)
{
    TTAPILineEvent e = Line(bits, id, "2001");
    e.ProcessType = PEVT_INFORMATION_CHANGE;
    return e;
}

TEST(CallTracking, InformationChanges)
{
    {
        SCOPED_TRACE("bit 16 alone");
        TTrackerOnFake t;
        InboundCall(t, 12);
        t.Play({InfoChange(16, 12)});
        EXPECT_TRUE(t.Traced("PEVT_IC.Error(Set)"));
    }
    {
        SCOPED_TRACE("a DDI equal to the trunk is replaced before ringing out");
        TTrackerOnFake t;
        TICDCallItem* c = InboundCall(t, 12);
        EXPECT_EQ(c->InboundInfo->CallTrunk, "T1");
        // Set by hand to the same text as the trunk, which is the condition under which the new
        // DDI replaces the old one here.
        c->InboundInfo->CallDDI = "T1";
        TTAPILineEvent e = InfoChange(4, 12);
        SetText(e.DDI, sizeof e.DDI, "4455");
        t.Play({e});
        EXPECT_EQ(c->InboundInfo->CallDDI, "4455");
        EXPECT_EQ(c->OutboundInfo->CallDDI, "4455");
        // the connection has an agent information link: the agent hears of it
        EXPECT_EQ(t.Kinds(), std::vector<TTimerEventType>{teAgentCallInfoEvent});
    }
    {
        SCOPED_TRACE("primary identifier from PCID, secondary from SCID");
        TTrackerOnFake t;
        TICDCallItem* c = InboundCall(t, 12);
        // Two bits in one event, each with its own source: 4711 from PCID goes to the call
        // reference, and 9000 from SCID goes to both IFCID and the linked call identifier.
        TTAPILineEvent e = InfoChange(256 | 512, 12);
        e.PCID = 4711;
        e.SCID = 9000;
        t.Play({e});
        EXPECT_EQ(c->CallReference, 4711);
        EXPECT_EQ(c->IFCID, 9000);
        EXPECT_EQ(c->InboundInfo->LinkedCallIdentifier, 9000);
    }
    {
        SCOPED_TRACE("unknown connection");
        TTrackerOnFake t;
        InboundCall(t, 12);
        // Call 99 was never played, so there is no connection to update and the change ends in an
        // error trace.
        t.Play({InfoChange(8, 99)});
        EXPECT_TRUE(t.Traced("PEVT_IC.Error(Connection)"));
    }
}

TEST(CallTracking, FeatureStates)
{
    TTrackerOnFake t;
    TDeviceQueueItem* d = t.Dev("2001", dcAgent);
    d->Valid = true;
    d->MonitorInd = true;
    d->ServiceInd = true;
    // The device has to start out available, otherwise the later checks that do-not-disturb and
    // forwarding take this away would prove nothing.
    d->UpdateAvailable();
    ASSERT_TRUE(d->Available);
    int features = 0, tapped = 0;
    // The two counters separate a feature change that was applied from an event that was only
    // passed on to the environment hook.
    t.tracker->DeviceFeatureNE = [&](TDeviceQueueItem*, common::TDateTime) { ++features; };
    t.tracker->CTEnvironmentNE = [&](TDeviceQueueItem*, const std::string*, const TTAPILineEvent&) { ++tapped; };
    TICDClientConn* tapper = t.f.Client();
    d->TappingClients.AddPointer(tapper);
    // Feature events belong to the device and not to a call, hence the call identifier -1. In the
    // cases below state 1 switches a feature on and state 4 switches it off; dest is the
    // forwarding target.
    auto feature = [](int32_t event, int32_t cause, uint32_t state, const char* dest = "") {
        TTAPILineEvent e = Line(event, -1, "2001", cause);
        e.ProcessType = PEVT_FEATURE_STATE;
        e.State = state;
        SetText(e.IDevice, sizeof e.IDevice, dest);
        return e;
    };
    // The plain forward cause is not enough to set immediate forwarding. Both counters only grow,
    // so a sum of 0 means that neither hook was called.
    t.Play({feature(DEVT_FORWARDING, EC_CALL_FORWARD, 1, "3000")});
    EXPECT_EQ(features + tapped, 0);
    EXPECT_TRUE(d->FwdImmediate.str().empty());

    // Do-not-disturb with a cause other than EC_DO_NOT_DISTURB leaves the flag alone and reports
    // no feature change, but the event still reaches the environment hook.
    t.Play({feature(DEVT_DONOTDISTURB, EC_BUSY, 1)});
    EXPECT_FALSE(d->DND);
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(features, 0);

    t.Play({feature(DEVT_DONOTDISTURB, EC_DO_NOT_DISTURB, 1)});
    EXPECT_TRUE(d->DND);
    EXPECT_FALSE(d->Available);
    t.Play({feature(DEVT_DONOTDISTURB, EC_DO_NOT_DISTURB, 4)});
    EXPECT_TRUE(d->Available);

    t.Play({feature(DEVT_FORWARDING, EC_CALL_FORWARD_ALWAYS, 1, "3000")});
    EXPECT_EQ(d->FwdImmediate.str(), "3000");
    EXPECT_FALSE(d->Available);
    t.Play({feature(DEVT_FORWARDING, EC_CALL_FORWARD_ALWAYS, 4)});
    EXPECT_TRUE(d->FwdImmediate.str().empty());
    EXPECT_TRUE(d->Available);
    t.Play({feature(DEVT_MSGWAITINGIND, 0, 1)});
    EXPECT_TRUE(d->MessageWaitingInd);
    // Five applied changes: do-not-disturb on and off, forwarding on and off, and message waiting.
    // The two events with other causes do not count.
    EXPECT_EQ(features, 5);
    d->TappingClients.RemovePointer(tapper);
}

TEST(CallTracking, IVRDigits)
{
    auto setup = [](TTrackerOnFake& t) {
        t.Dev("8000", dcGateway);
        t.Play({Line(DEVT_CONNECTED, 70, "8000")});
        TICDCallItem* c = CallOf(t, 70);
        // Process, reason and status are set by hand to put the call into the middle of an IVR
        // redirection, the state in which the digits below are collected.
        c->RouteProcess = rpRedirectionCompletion;
        c->RedirectionReason = rsrIVR;
        c->RedirectionStatus = rseEnquiryDial;
        return c;
    };
    auto digit = [](char d, const char* device = "8000") {
        TTAPIMediaEvent e{};
        e.MediaEvent = MEVT_DIGIT_MON;
        e.CallID = 70;
        // The event is zeroed above and the copy stops one byte short, so the device name is
        // always terminated.
        std::strncpy(e.Device, device, sizeof e.Device - 1);
        e.Digit = d;
        return e;
    };
    {
        SCOPED_TRACE("1 2 # collects 12 and ends");
        TTrackerOnFake t;
        TICDCallItem* c = setup(t);
        int redirections = 0;
        // Replaces the real redirection step with a counter, so the collection is seen on its own.
        t.f.Env->Seams.ProcessCallRedirection = [&](TICDCallItem*) { ++redirections; };
        t.PlayMedia(digit('1'));
        EXPECT_EQ(c->CompletionEvents->Count(), 1u);  // the collection timer
        t.PlayMedia(digit('2'));
        EXPECT_EQ(c->CompletionEvents->Count(), 1u);  // reset, not doubled
        t.PlayMedia(digit('#'));
        EXPECT_EQ(c->RedirectionDestinationName.str(), "12");
        EXPECT_TRUE(c->CompletionEvents->IsEmpty());
        // The collection timer has to leave the environment's timer list as well as the call's own
        // list.
        EXPECT_EQ(t.f.Env->TimerEvents().Count(), 0u);
        // The end of the collection shows as rseEnquiryFailed even though 12 was collected, so
        // this status alone does not mean that the digits are missing.
        EXPECT_EQ(c->RedirectionStatus, rseEnquiryFailed);
        // Three keys give three redirections in total, whereas a # with nothing collected, in the
        // next case, gives none.
        EXPECT_EQ(redirections, 3);
    }
    {
        SCOPED_TRACE("# first does nothing");
        TTrackerOnFake t;
        TICDCallItem* c = setup(t);
        int redirections = 0;
        t.f.Env->Seams.ProcessCallRedirection = [&](TICDCallItem*) { ++redirections; };
        t.PlayMedia(digit('#'));
        EXPECT_EQ(redirections, 0);
        EXPECT_EQ(c->RedirectionStatus, rseEnquiryDial);
    }
    {
        SCOPED_TRACE("the 20th digit ends the collection");
        TTrackerOnFake t;
        TICDCallItem* c = setup(t);
        t.f.Env->Seams.ProcessCallRedirection = [](TICDCallItem*) {};
        // Nineteen digits are stored. The twentieth ends the collection without # and is itself
        // dropped: the name stays at nineteen fives and the 6 does not appear.
        for (int i = 0; i < 19; ++i) t.PlayMedia(digit('5'));
        EXPECT_EQ(c->RedirectionDestinationName.str(), std::string(19, '5'));
        t.PlayMedia(digit('6'));
        EXPECT_EQ(c->RedirectionDestinationName.str(), std::string(19, '5'));
        EXPECT_EQ(c->RedirectionStatus, rseEnquiryFailed);
    }
    {
        SCOPED_TRACE("a voice device is refused");
        TTrackerOnFake t;
        TICDCallItem* c = setup(t);
        t.Dev("8500", dcVoice);
        // Call 70 is connected at 8500 too, so the digit is refused for the class of the device
        // and not for want of a connection.
        t.Play({Line(DEVT_CONNECTED, 70, "8500")});
        t.PlayMedia(digit('1', "8500"));
        EXPECT_TRUE(t.Traced("Error(InvalidDeviceClass)"));
        EXPECT_TRUE(c->RedirectionDestinationName.str().empty());
    }
}

TEST(CallTracking, DeviceOutOfServiceTidiesItsCalls)
{
    TTrackerOnFake t;
    TDeviceQueueItem* d = t.Dev("2001", dcAgent);
    t.Dev("2002", dcAgent);
    // Call 80 exists at 2001 only, call 81 is held at 2001 but talking at 2002, and call 82 is at
    // 2001 and gets marked as purged below. Each must come out of the tidy-up differently.
    t.Play({Line(DEVT_CONNECTED, 80, "2001"), Line(DEVT_ONHOLD, 81, "2001"), Line(DEVT_CONNECTED, 81, "2002"),
            Line(DEVT_CONNECTED, 82, "2001")});
    // Drops what the set-up posted, so that the count of deletions at the end covers the tidy-up
    // alone.
    t.Posted(nullptr);
    // Call 81 was given to the agent at 2001; call 82 is already being purged.
    TICDCallItem* given = CallOf(t, 81);
    ASSERT_NE(given, nullptr);
    given->CallType = rctAgentCall;
    given->AgentDevice = TQueueAgentDeviceInstance::Create();
    given->AgentDevice->Device = d;
    TICDCallItem* purged = CallOf(t, 82);
    ASSERT_NE(purged, nullptr);
    purged->Purge = true;
    TTAPIEnvironmentEvent out{};
    out.Class = SEVT_DEVICE;
    out.Code = EEVT_OUTOFSERVICE;
    std::strncpy(out.Device, "2001", sizeof out.Device - 1);
    t.f.Env->CTSystemEventNotify(out);
    // The notification is handled when the routing thread's messages are pumped, so the checks
    // have to come after this call.
    t.f.Thread().PumpCTMessages();
    size_t hostRequests = 0;
    for (const std::string& call : t.f.Driver->Calls())
        if (call.find("HostRequestCall") != std::string::npos) ++hostRequests;
    EXPECT_EQ(hostRequests, 2u);  // none for the purged call
    ASSERT_EQ(d->Connections->Count(), 1);
    // The purged call keeps its connection, because the tidy-up passes over it.
    EXPECT_EQ(d->Connections->Item(0)->Call, purged);
    EXPECT_EQ(CallOf(t, 80), nullptr);                      // its only connection was here
    ASSERT_NE(CallOf(t, 81), nullptr);                      // still connected at 2002
    EXPECT_EQ(CallOf(t, 81)->Connections->Count(), 1);
    EXPECT_EQ(given->AgentDevice->Device, nullptr);  // no longer the agent's
    const auto posted = t.Posted();
    // One deletion, for call 80: call 81 lives on at 2002 and call 82 was left alone.
    EXPECT_EQ(std::count_if(posted.begin(), posted.end(), [](const TPosted& p) { return p.Kind == teDeleteCall; }), 1);
}

}  // namespace
}  // namespace server
