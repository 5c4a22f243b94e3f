// Device monitoring on behalf of other threads, the busy-lamp walk, the CT
// link's events in the router and the clients' call queries.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// The CT link's monitoring seams, recording what they were asked and when.
struct TMonitoringFixture : TRoutingFixture {
    struct TRequest {
        std::string Device;
        int Value;  // the class for MonitorDevice, the privilege for a start
        double AtMs;
    };
    // Each seam only records its call and returns 0. The lambdas capture this, so the fixture must
    // not be copied or moved.
    TMonitoringFixture()
    {
        Initialize();
        Env->Seams.MonitorDevice = [this](TDeviceQueueItem* d, uint8_t c) {
            monitored.push_back({d->Number(), c, Clock.Now().Value * common::MSecsPerDay});
            return 0;
        };
        Env->Seams.MonitorStartDevice = [this](TDeviceQueueItem* d, uint8_t privilege) {
            started.push_back({d->Number(), privilege, 0});
            return 0;
        };
        Env->Seams.DemonitorDevice = [this](TDeviceQueueItem* d) {
            stopped.push_back(d->Number());
            return 0;
        };
    }
    // Posts one event and runs one pass, so the effect can be checked on return. The number goes
    // into Value; events that need a call or Data are built by the tests themselves.
    void Post(TTimerEventType kind, TDeviceQueueItem* device, TEventRequestType rt, int64_t value = 0)
    {
        auto e = Env->NewEvent(kind);
        e->Device = device;
        e->RequestType = rt;
        e->Value.Number = value;
        Env->PostEvent(std::move(e));
        Pass();
    }
    // Searches for a part of a line in the whole trace so far. Nothing is cleared here, so a check
    // that a text is absent has to come before the step that writes it.
    bool Traced(const std::string& text) const
    {
        const auto lines = Handlers.Trace();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::vector<std::string> MonitoredNumbers() const
    {
        std::vector<std::string> out;
        for (const TRequest& r : monitored) out.push_back(r.Device);
        return out;
    }
    std::vector<TRequest> monitored, started;
    std::vector<std::string> stopped;
};

// After a CT login every device the driver knows becomes a device; the
// classed ones, the user devices and (only with full CT logging) the
// unclassed ones are monitored; then the flag is set.
TEST(DeviceMonitoring, EveryDeviceAfterACTLogin)
{
    for (bool fullLogging : {false, true}) {
        SCOPED_TRACE(fullLogging);
        TMonitoringFixture f;
        f.Details.CfgDetails->FullCTLoggingMode = fullLogging;
        // 2001 is known to the driver alone and gets no device from the test, so finding it after
        // the event shows that the event created it.
        f.Driver->SetDeviceList({"2000", "2001", "2002"});
        f.Device("2000")->DeviceClass = dcGateway;
        f.Device("2002")->DeviceKinds = dtUser;
        f.Device("1999")->DeviceClass = dcAgent;  // configured, unknown to the driver
        EXPECT_FALSE(f.Env->DevicesMonitored.load());
        f.Post(teDeviceMonitoring, nullptr, rtSystem);
        ASSERT_NE(f.Env->DeviceList().FindDevice("2001"), nullptr);
        // The order is by number, not by creation: 1999 was created after 2000 and 2002 but comes
        // first. 2001 has neither a class nor the user kind and shows up only with full logging.
        EXPECT_EQ(f.MonitoredNumbers(), fullLogging ? (std::vector<std::string>{"1999", "2000", "2001", "2002"})
                                                    : (std::vector<std::string>{"1999", "2000", "2002"}));
        EXPECT_EQ(f.monitored[1].Value, dcGateway);
        EXPECT_TRUE(f.Env->DevicesMonitored.load());
    }
}

TEST(DeviceMonitoring, OneDeviceByTheRequestType)
{
    TMonitoringFixture f;
    TICDCfgDetails& cfg = *f.Details.CfgDetails;
    TDeviceQueueItem* d = f.Device("2001");
    d->DeviceClass = dcVoice;
    // From a client: the privilege of the class the poster named.
    struct TCase { uint8_t Class; uint8_t* Setting; };
    // Each round sets all four privileges to 1 and then the expected one to 0, so a recorded 0 can
    // come from that setting alone. dcTrunk takes the default setting.
    for (TCase c : {TCase{dcAgent, &cfg.AgentDevicePrivilege}, TCase{dcGateway, &cfg.GatewayDevicePrivilege},
                    TCase{dcVoice, &cfg.VoiceDevicePrivilege}, TCase{dcTrunk, &cfg.DefaultDevicePrivilege}}) {
        cfg.AgentDevicePrivilege = cfg.GatewayDevicePrivilege = cfg.VoiceDevicePrivilege = cfg.DefaultDevicePrivilege = 1;
        *c.Setting = 0;
        // The device itself is dcVoice throughout, so the agent, gateway and trunk rounds show
        // that the class in the event decides, not the device's.
        f.Post(teDeviceMonitoring, d, rtInterface, c.Class);
        ASSERT_FALSE(f.started.empty());
        EXPECT_EQ(f.started.back().Value, 0) << int(c.Class);
    }
    EXPECT_EQ(f.started.size(), 4u);
    // From the system: by the device's own class.
    f.Post(teDeviceMonitoring, d, rtSystem);
    ASSERT_EQ(f.monitored.size(), 1u);
    EXPECT_EQ(f.monitored[0].Value, dcVoice);
    f.Post(teDeviceMonitoring, d, rtNone);
    EXPECT_EQ(f.monitored.size() + f.started.size(), 5u);

    // A stop is carried out for a client's request; the same event from the system leaves the
    // monitoring alone.
    f.Post(teStopDeviceMonitoring, d, rtSystem);
    EXPECT_TRUE(f.stopped.empty());
    f.Post(teStopDeviceMonitoring, d, rtInterface);
    EXPECT_EQ(f.stopped, std::vector<std::string>{"2001"});
}

// Broadcast entries for the devices, one reference each (a client's).
struct TBLFList {
    explicit TBLFList(TRoutingFixture& f, std::initializer_list<const char*> numbers, bool withDevices = true)
    {
        for (const char* n : numbers) list.AddDeviceRef(n)->Device = withDevices ? f.Device(n) : nullptr;
    }
    // Gives 0 for an entry that is gone, so a freed entry and a count of zero read the same.
    int Refs(const char* n) { return list.Items(list.IndexOf(n)) ? list.Items(list.IndexOf(n))->RefCount : 0; }
    TDeviceBroadcastList list;
};

// The list travels as a plain address in Data.Number, so the event does not own it and the list
// must outlive the walk. No pass is run here: the caller can read the clock first or post several
// events for one pass.
void PostBLF(TRoutingFixture& f, void* list)
{
    auto e = f.Env->NewEvent(teMonitorBLFDevices);
    e->RequestType = rtSystem;
    e->Data.Number = reinterpret_cast<intptr_t>(list);
    f.Env->PostEvent(std::move(e));
}

// With three entries the requests fall at 0, 5 and 10 ms, the first in the pass that takes the
// event and the later ones through timer events.
TEST(DeviceMonitoring, BusyLampDevicesOneEvery5ms)
{
    TMonitoringFixture f;
    TBLFList blf(f, {"3001", "3002", "3003"});
    PostBLF(f, &blf.list);
    const double t0 = f.Clock.Now().Value * common::MSecsPerDay;
    f.Pass();
    ASSERT_EQ(f.monitored.size(), 1u);
    // The walk holds every entry from its first monitor request to its last:
    // a client leaving meanwhile does not free an entry still to be visited.
    EXPECT_EQ(blf.Refs("3003"), 2);
    // The client's release takes 3003 from 2 references to 1, so the walk's own reference is what
    // keeps the entry until its turn.
    blf.list.ReleaseDeviceRef("3003");
    for (int step = 0; step < 3; ++step) {
        f.Clock.AdvanceMs(5);
        f.Pass();  // due: relayed to the FIFO
        f.Pass();
    }
    EXPECT_EQ(f.MonitoredNumbers(), (std::vector<std::string>{"3001", "3002", "3003"}));
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(f.monitored[i].AtMs - t0, 5.0 * static_cast<double>(i), 0.01) << i;
    EXPECT_TRUE(f.Traced("\"No More BLF Device Left to be Monitored\",\"CurrentIndex:3\",\"BLFDevicesCount:3\""));
    EXPECT_EQ(blf.Refs("3001"), 1);
    EXPECT_EQ(blf.Refs("3003"), 0) << "released by its client during the walk: freed at its end";
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
}

// The first entry already lacks a device, so the walk ends at index 0 of 2 without going on to
// 3002, and no extra reference or timer event stays behind.
TEST(DeviceMonitoring, BusyLampWalkEndsAtAnEntryWithoutDevice)
{
    TMonitoringFixture f;
    TBLFList blf(f, {"3001", "3002"}, false);
    PostBLF(f, &blf.list);
    f.Pass();
    EXPECT_TRUE(f.monitored.empty());
    EXPECT_TRUE(f.Traced("\"No More BLF Device Left to be Monitored\",\"CurrentIndex:0\",\"BLFDevicesCount:2\""));
    EXPECT_EQ(blf.Refs("3001"), 1);
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());

    TDeviceBroadcastList empty;
    // Both events are handled in the one pass, and an empty list and a null one leave different
    // trace lines.
    PostBLF(f, &empty);
    PostBLF(f, nullptr);
    f.Pass();
    EXPECT_TRUE(f.Traced("\"No BLF Devices\""));
    EXPECT_TRUE(f.Traced("\"Exception(Devices List is Nil)\""));
}

TEST(CTLinkEvents, LostLinkClearsALiveCallOnly)
{
    TMonitoringFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* call = f.Call(33);
    // A purged call is not cleared, so after the first post the driver has seen nothing but the
    // login.
    call->Purge = true;
    auto post = [&] {
        auto e = f.Env->NewEvent(teLostLinkEvent);
        e->Call = call;
        e->Device = d;
        e->Data.Number = DEVT_RINGINGOUT;
        f.Env->PostEvent(std::move(e));
        f.Pass();
    };
    post();
    EXPECT_EQ(f.Driver->Calls().size(), 1u);  // the login only
    call->Purge = false;
    // The scripted 901 becomes the result of the ClearCall and leaves one request pending; a
    // result of 0, as in the deferred deflect below, leaves none.
    f.Driver->ScriptResults({901});
    post();
    EXPECT_EQ(f.Driver->Calls().back(), "ClearCall(33,2001)");
    EXPECT_EQ(f.Env->CTRequests().Count(), 1u);  // the router's own request, pending
    EXPECT_TRUE(f.Handlers.Answers().empty());
}

TEST(CTLinkEvents, MediaEventsActOnlyOnACompletedConsultation)
{
    TMonitoringFixture f;
    TICDCallItem* call = f.Call(33);
    TICDCallItem* enquiry = f.Call(34);
    enquiry->Related = true;
    call->RelatedCall = enquiry;
    call->RouteStatus = rsEnquiryDialing;  // the consultation is not connected
    // 299 is not a known code and is traced as invalid even though the consultation is not
    // connected. It is posted last, so its trace line also shows that the pass got through the
    // four before it.
    for (int64_t code : {201, 202, 203, 204, 299}) {
        auto e = f.Env->NewEvent(teMediaEvent);
        e->Call = call;
        e->EnquiryCall = enquiry;
        e->Data.Number = code;
        f.Env->PostEvent(std::move(e));
    }
    f.Pass();
    EXPECT_EQ(f.Driver->Calls().size(), 1u);
    EXPECT_FALSE(f.Traced("\"CSC\""));
    EXPECT_TRUE(f.Traced("\"teMediaEvent\",\"EventNotify\",\"Invalid EventType\",\"299\""));

    // Connected: the delivery is completed.
    call->RouteStatus = rsEnquiryConnected;
    // The second link makes the two calls point at each other; together with rsEnquiryConnected
    // this is the state in which code 202 completes the delivery of call 33.
    enquiry->RelatedCall = call;
    auto e = f.Env->NewEvent(teMediaEvent);
    e->Call = call;
    e->EnquiryCall = enquiry;
    e->Data.Number = 202;
    f.Env->PostEvent(std::move(e));
    f.Pass();
    EXPECT_TRUE(f.Traced("\"TIEnv\",\"CSC\",\"C:33\""));
}

TEST(CTLinkEvents, SettingsAndGatewayEvaluationGoToTheLink)
{
    TMonitoringFixture f;
    int settings = 0;
    std::vector<bool> evaluations;
    f.Env->Seams.SendEnvironmentSettings = [&] { ++settings; };
    f.Env->Seams.CTLIShutdownDP = [&](bool fromIteration) { evaluations.push_back(fromIteration); };
    f.Post(teCTEnvironmentSettings, nullptr, rtSystem);
    f.Env->GetSystemStatus();
    f.Pass();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(evaluations, std::vector<bool>{false});
}

TEST(CTLinkEvents, DeferredCallControlIssuesItsRequest)
{
    TMonitoringFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* call = f.Call(33);
    auto e = f.Env->NewEvent(teCallControl);
    e->Call = call;
    e->Device = d;
    e->Data.Number = cteTDeflectCall;
    e->Value.Set(std::make_unique<std::string>("4711"));
    f.Env->PostEvent(std::move(e));
    f.Pass();
    EXPECT_EQ(f.Driver->Calls().back(), "DeflectCall(33,4711)");
    EXPECT_TRUE(f.Traced("CT>\"ICallControl\",\"cteTDeflectCall\",\"TDeflectCall(Request)\",\"C:33\",\"CI:100000\",\"2001\",\"4711\",\"TDeflectCall(33,'4711')\""));
    EXPECT_TRUE(f.Traced("\"TDeflectCall() = 0\""));
    EXPECT_EQ(f.Env->CTRequests().Count(), 0u);
}

TEST(Queries, QueuedCallsGoToTheClientAtTheDevice)
{
    TMonitoringFixture f;
    TICDQueue* queue = f.Queue("Sales");
    TDeviceQueueItem* d = f.Device("2001");
    std::vector<int32_t> reported;
    f.Env->OnCallInfoEvent = [&](TICDClientConn*, TBaseQueue* q, TICDCallInformation* info, int32_t, int32_t, int32_t,
                                 common::TDateTime) {
        EXPECT_EQ(q, queue);
        reported.push_back(info->CallIdentifier);
    };
    // The calls get the indexes 100000 to 100004 in this order. Call 1 awaits allocation and call
    // 3 is offline, so 100000 and 100002 are reported; 2 is in system allocation, 4 is purged and
    // 5 has no route process.
    struct TWaiting { int32_t Id; TRouteProcess Process; bool Purge; };
    for (TWaiting w : {TWaiting{1, rpAwaitingAllocation, false}, TWaiting{2, rpSystemAllocation, false},
                       TWaiting{3, rpCallRouteOffline, false}, TWaiting{4, rpAwaitingAllocation, true},
                       TWaiting{5, rpNone, false}}) {
        TICDCallItem* c = f.Call(w.Id);
        c->RouteProcess = w.Process;
        c->Purge = w.Purge;
        queue->Calls.push_back(c);
    }
    f.Env->GetQueuedCalls(d, queue);
    f.Pass();
    EXPECT_TRUE(reported.empty());  // nobody logged on at the device
    // The client is looked up at the time of the query, so the same query that reported nothing
    // before now succeeds.
    d->LogonClient = f.Client();
    f.Env->GetQueuedCalls(d, queue);
    f.Pass();
    EXPECT_EQ(reported, (std::vector<int32_t>{100000, 100002}));
    // The queue holds bare pointers put in by the test, so they are taken out before the fixture
    // is torn down.
    queue->Calls.clear();
}

}  // namespace
}  // namespace server
