// Monitoring operations, the link decisions without a gateway, the shutdown
// of the engine's calls and the user-defined forwarding test, against a
// recording driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "Server/Source/telephony/ctlink/tests/TLinkOnFake.h"
#include "Server/Source/telephony/ctlink/tests/TrackerOnFake.h"

namespace server {
namespace {

using testing::TLinkOnFake;

TEST(TCTLinkMonitoring, StartAndStopByPrivilege)
{
    TLinkOnFake t;
    t.f.Details.CfgDetails->AgentDevicePrivilege = 0;
    TDeviceQueueItem* d = t.f.Device("2001");
    d->DeviceMAC = "SEP01";
    // The results are handed out in order, one for each driver call: 0 for the first start and -13
    // for the second. Calls that end before the driver use none up.
    t.f.Driver->ScriptResults({0, -13});

    // The configured privilege 0 is traced as MT_MONITOR and reaches the driver as 1; privilege 1
    // below becomes MT_CONTROL and reaches it as 2.
    EXPECT_EQ(t.link->MonitorDevice(d, dcAgent), 0);
    EXPECT_EQ(d->MonitorType, MT_MONITOR);
    EXPECT_TRUE(t.Traced("CT>\"MonitorDevice\",\"MonitorStartDevice(Request)\",\"2001\",\"MonitorStartDevice('2001','SEP01',MT_MONITOR)\""));
    EXPECT_TRUE(t.Traced("\"MonitorStartDevice() = SUCCESS\""));
    EXPECT_EQ(t.link->MonitorStartDevice(d, 1), -13);
    // The type changes although the driver refused, so it tells what was last requested, not that
    // the device is monitored; that is MonitorInd's part.
    EXPECT_EQ(d->MonitorType, MT_CONTROL);
    EXPECT_TRUE(t.Traced("\"MonitorStartDevice() = FAILURE(-13)\""));
    EXPECT_EQ(t.link->MonitorStartDevice(d, 2), 0) << "no such privilege: nothing is called";

    EXPECT_EQ(t.link->MonitorStopDevice(d), 0) << "not monitored: the driver is not asked";
    // No monitor event is played in this test, so the flag is set by hand to get past the check
    // that stopped the call above.
    d->MonitorInd = true;
    EXPECT_EQ(t.link->MonitorDevice(d, dcAgent), 0) << "already monitored";
    t.f.Driver->ScriptResults({-17});
    EXPECT_EQ(t.link->MonitorStopDevice(d), -17);
    EXPECT_TRUE(t.Traced("\"MonitorStopDevice((-17)) = FAILURE\""));
    EXPECT_EQ(t.link->MonitorDevice(nullptr, dcAgent), -1);
    EXPECT_EQ(t.link->MonitorStopDevice(nullptr), -1);
    // The exact list also proves that the unknown privilege, the two needless requests and the two
    // null devices never reached the driver, although some of them returned 0.
    EXPECT_EQ(t.DriverCallsAfterLogin(),
              (std::vector<std::string>{"StartMonitor(2001,1)", "StartMonitor(2001,2)", "StopMonitor(2001)"}));
}

TEST(TCTLinkMonitoring, RequestEntryPointsOnlyPostEvents)
{
    TLinkOnFake t;
    TDeviceQueueItem* d = t.f.Device("2002");
    EXPECT_EQ(t.link->RuntimeMonitorDevice(d, dcVoice, true), 0);
    EXPECT_EQ(t.f.Env->OfflineEvents().Count(), 1);
    EXPECT_TRUE(t.DriverCallsAfterLogin().empty());
    // The privilege need only be in place before the pass, because the driver is called when the
    // posted event is handled, not when the request is made. Privilege 0 gives the 1 in the
    // expected call.
    t.f.Details.CfgDetails->VoiceDevicePrivilege = 0;
    t.f.Pass();
    EXPECT_EQ(t.DriverCallsAfterLogin(), std::vector<std::string>{"StartMonitor(2002,1)"});

    d->MonitorInd = true;
    // A result of 0 does not mean that monitoring was requested: for a device already monitored
    // only the trace tells that the request was turned down.
    EXPECT_EQ(t.link->RuntimeMonitorDevice(d, dcVoice, false), 0);
    EXPECT_TRUE(t.Traced("\"TIEnv.RuntimeMonitorDevice\",\"Error(InvalidState)\",\"rtInterface\",\"2002\",\"DT:3\""));
    EXPECT_EQ(t.link->RuntimeMonitorDevice(nullptr, dcVoice, false), -1);

    EXPECT_EQ(t.link->RuntimeStopMonitorDevice(d), 0);
    EXPECT_TRUE(t.Traced("\"MonInd:Y\",\"AcqInd:N\"")) << "only an acquired device is stopped";
    // Monitoring alone was not enough for a stop; with both flags set the same request now gets as
    // far as the driver.
    d->AcqInd = true;
    EXPECT_EQ(t.link->RuntimeStopMonitorDevice(d), 0);
    t.f.Pass();  // the timer loop relays the stop to the FIFO
    t.f.Pass();
    EXPECT_EQ(t.DriverCallsAfterLogin().back(), "StopMonitor(2002)");

    t.link->RMDevice(d);
    EXPECT_TRUE(t.Traced("\"TIEnv.RMDevice\",\"Already\",\"2002\""));
    // A null list is caught and traced inside the call, so the caller sees no exception.
    t.link->RMBLFDevices(nullptr);
    EXPECT_TRUE(t.Traced("\"TIEnv.RMBLFDevices\",\"Exception(Devices List is Nil)\""));
}

// Without a device the monitoring event walks the driver's device list: new
// numbers become devices, and the classed ones, the users and (with full CT
// logging) the unclassed ones are monitored.
TEST(TCTLinkMonitoring, MonitoringEveryDeviceOfTheDriversList)
{
    for (bool fullLogging : {false, true}) {
        SCOPED_TRACE(fullLogging);
        TLinkOnFake t;
        t.f.Details.CfgDetails->FullCTLoggingMode = fullLogging;
        t.f.Details.CfgDetails->GatewayDevicePrivilege = 0;  // gateways monitored only
        t.f.Driver->SetDeviceList({"2000", "2001", "2002", "2003"});
        t.f.Device("2000")->DeviceClass = dcGateway;
        t.f.Device("2003")->DeviceKinds = dtUser;
        // The event is posted without a device, which selects the walk over the whole list.
        auto event = t.f.Env->NewEvent(teDeviceMonitoring);
        event->RequestType = rtSystem;
        t.f.Env->PostEvent(std::move(event));
        t.f.Pass();
        ASSERT_NE(t.f.Env->DeviceList().FindDevice("2002"), nullptr);
        const auto calls = t.DriverCallsAfterLogin();
        // 2001 and 2002 have neither a class nor a user kind here, so they are monitored only with
        // full logging. The gateway's privilege 0 shows as 1, the others are requested with 2.
        // 2002 becomes a device in both rounds, even when it is not monitored.
        const std::vector<std::string> expected =
            fullLogging ? std::vector<std::string>{"StartMonitor(2000,1)", "StartMonitor(2001,2)", "StartMonitor(2002,2)",
                                                   "StartMonitor(2003,2)"}
                        : std::vector<std::string>{"StartMonitor(2000,1)", "StartMonitor(2003,2)"};
        EXPECT_EQ(calls, expected);
        EXPECT_TRUE(t.f.Env->DevicesMonitored.load());
    }
}

TEST(TCTLinkMonitoring, LinkDecisionsWithoutUsableGateways)
{
    TLinkOnFake t;
    // From a confirmed login (2) this check neither fails the link nor raises a status event; it
    // only traces.
    t.f.Env->CTLinkStatus.store(2);
    t.link->CTLAShutdownDP(false);
    EXPECT_TRUE(t.Traced("\"TIEnv.CTLAShutdownDP\",\"Error(Already)\",\"LinkStatus:2\""));
    EXPECT_TRUE(t.f.Handlers.ServerStatus().empty());

    // The periodic check: a gateway monitored and in service keeps the link
    // active though not routable; without one the link fails.
    TDeviceQueueItem* g = t.f.Device("2000");
    // The device is put into the gateway pool, then given the two flags that the periodic check
    // needs to find.
    t.f.Env->ResourcePool().Pool(TResourcePool::Gateway).AddDevice(g);
    g->MonitorInd = true;
    g->ServiceInd = true;
    t.link->CTLIShutdownDP(true);
    EXPECT_EQ(t.f.Env->CTLinkStatus.load(), 4);
    EXPECT_TRUE(t.Traced("\"Shutdown.Disabled\",\"gctlsActive\""));
    // The status is put back to 2 with the same usable gateway, so that the shutdown request alone
    // makes the difference.
    t.f.Env->ShutdownUnderWay.store(true);
    t.f.Env->CTLinkStatus.store(2);
    t.link->CTLIShutdownDP(true);
    EXPECT_EQ(t.f.Env->CTLinkStatus.load(), 2) << "never raised to 4 while shutdown is requested";
    t.f.Env->ShutdownUnderWay.store(false);
    // The gateway is still in service here, so losing its monitoring is enough to fail the link.
    g->MonitorInd = false;
    t.link->CTLIShutdownDP(true);
    EXPECT_EQ(t.f.Env->CTLinkStatus.load(), 3);
    EXPECT_FALSE(t.f.Env->CTLinkUp.load());
    EXPECT_EQ(t.f.Handlers.ServerStatus().back(), (std::pair<bool, int32_t>{false, 1}));

    // A shutdown event that names a device fails the link only when the
    // device is out of service.
    for (bool inService : {true, false}) {
        g->ServiceInd = inService;
        // The handler's list keeps growing over the test, so each round compares with its own
        // starting size: in service adds nothing, out of service adds one. The device is
        // unmonitored in both rounds, so only its service state decides.
        const size_t before = t.f.Handlers.ServerStatus().size();
        auto event = t.f.Env->NewEvent(teShutdown);
        event->Device = g;
        t.f.Env->PostTimerEvent(std::move(event));
        t.f.Pass();
        EXPECT_EQ(t.f.Handlers.ServerStatus().size(), before + (inService ? 0 : 1));
    }
}

TEST(TCTLinkMonitoring, ShutdownClearsTheEnginesCallsByKind)
{
    TLinkOnFake t;
    std::vector<std::pair<int32_t, int32_t>> cleared;  // call id, kind
    // The seam is replaced by a recorder, so this test checks which calls are chosen and with
    // which kind, not how they are cleared.
    t.link->ClearCTCall = [&](TICDCallItem* call, int32_t kind) { cleared.emplace_back(call->CallID, kind); };
    TICDCallItem* redirected = t.f.Call(1);
    redirected->RedirectionAssignment = raeCall;
    redirected->RedirectionPrimaryDevice = t.f.Device("2001");
    TICDCallItem* completing = t.f.Call(2);
    completing->RedirectionAssignment = raeCall;
    completing->RedirectionPrimaryDevice = t.f.Device("2001");
    // A redirection being completed no longer counts as one. The call is then judged by its type,
    // so call 2 gets kind 3 of an agent enquiry instead of the 1 that call 1 gets.
    completing->RouteProcess = rpRedirectionCompletion;
    completing->CallType = rctAgentEnquiryCall;
    t.f.Call(3)->CallType = rctVoiceEnquiryCall;
    // An ordinary agent call is left alone by the shutdown and so is missing from the expected
    // list.
    t.f.Call(4)->CallType = rctAgentCall;
    t.f.Env->Seams.ShutdownCTCalls();
    EXPECT_EQ(cleared, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 3}, {3, 4}}));
}

// Through the production wiring, each kind of the engine's calls is cleared
// at its own device: a redirection at its redirection device, a system call
// at the port, a voice enquiry at its voice device.
TEST(TCTLinkMonitoring, TheWiredShutdownClearsTheEnginesCallsAtTheirDevices)
{
    testing::TTrackerOnFake t;
    TICDCTRecovery recovery(*t.f.Env);
    ConnectCallTracking(*t.f.Env, *t.link, *t.tracker, recovery);
    t.f.Details.CfgDetails->CallDeliveryMode = 2;  // port to agent: the system call is cleared at the port
    // The call stands at 8000 but is redirected to 2001; the expected request names 2001, which
    // shows that the redirection device is used and not the connection's.
    TICDCallItem* redirected = t.f.NewCall(1, rctQueueCall, DEVT_CONNECTED, t.f.Device("8000"));
    redirected->RedirectionAssignment = raeCall;
    redirected->RedirectionPrimaryDevice = t.f.Device("2001");
    t.f.NewCall(2, rctAgentEnquiryCall, DEVT_CONNECTED, t.f.Device("8001"));
    t.f.NewCall(3, rctVoiceEnquiryCall, DEVT_CONNECTED, t.f.Device("7001"));
    t.f.NewCall(4, rctAgentCall, DEVT_CONNECTED, t.f.Device("2002"));
    const size_t before = t.DriverCallsAfterLogin().size();
    t.f.Env->Seams.ShutdownCTCalls();
    auto requests = t.DriverCallsAfterLogin();
    // Requests made before the shutdown are cut off, leaving just those it caused. Call 4 at 2002
    // must not be among them.
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    EXPECT_EQ(requests, (std::vector<std::string>{"ClearCall(1,2001)", "ClearCall(2,8001)", "ClearCall(3,7001)"}));
    // The wiring is undone while the recovery still exists. Being declared after the fixture, it
    // is destroyed first, and the environment would otherwise outlive an object it was wired to.
    DisconnectCallTracking(*t.f.Env, *t.link);
}

TEST(TCTLinkMonitoring, NotReadyReasonOfTheAgentStateDevice)
{
    TLinkOnFake t;
    // Both outputs start with values that cannot be the result, so that their resetting shows when
    // no status device is set.
    uint8_t kind = 9;
    std::string reference = "x";
    t.f.Env->GetNotReadyReason(kind, reference);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(reference, "");
    TDeviceQueueItem* d = t.f.Device("2001");
    d->NotReadyType = 2;
    d->NotReadyReason = "LUNCH";
    t.f.Env->LastStatusDevice = d;
    t.f.Env->GetNotReadyReason(kind, reference);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(reference, "LUNCH");
}

TEST(TCTLinkMonitoring, UserDefinedForwarding)
{
    TLinkOnFake t;
    TDeviceQueueItem* d = t.f.Device("2001");
    EXPECT_TRUE(t.link->IsUserDefinedForwarding(d, "5000")) << "no directory entry";
    EXPECT_TRUE(t.Traced("\"IsUserDefinedForwarding\",\"ExtensionDirNode:\",\"NIL\",\"Device:2001\""));

    auto node = std::make_unique<TExtensionDirectoryNode>("C1");
    node->Extension = "2001";
    // The directory takes over the node in the next line, so a plain pointer is kept to change the
    // entry afterwards.
    TExtensionDirectoryNode* entry = node.get();
    t.f.Details.ExtensionDirectory->AddNode(std::move(node), true);
    TContactStatus status;
    entry->ContactStatus = &status;
    EXPECT_TRUE(t.link->IsUserDefinedForwarding(d, "5000")) << "no presence status";
    TPresenceStatus presence;
    status.PresenceStatus = &presence;
    // The seam supplies the destination that automatic redirection would set. A forwarding to that
    // same 5000 is not the user's own, while 6000 differs and is. Without an entry or a presence
    // status there is nothing to compare, and the answer above was yes.
    t.link->ExpectedForwardDestination = [](const TExtensionDirectoryNode&) { return std::string("5000"); };
    EXPECT_FALSE(t.link->IsUserDefinedForwarding(d, "5000"));
    EXPECT_TRUE(t.link->IsUserDefinedForwarding(d, "6000"));
    EXPECT_TRUE(t.Traced("\"ForwardDest:6000\",\"AutoRedirectDest:5000\",\"Result:Y\""));
    // The status is a local object that goes away before the fixture and its directory, so the
    // entry must not keep pointing to it.
    entry->ContactStatus = nullptr;
}

}  // namespace
}  // namespace server
