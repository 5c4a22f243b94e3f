// In-queue voice end to end: the demo PBX (ctisimd, with a voice port 4001
// created on it) and the simulated voice server (voicesimd offering 4001)
// beside the started system. The demo queue plays a standard message to its
// waiting calls; nobody is logged on, so a call from the gateway waits and
// is taken to the voice port.
//
// The test thread is the application thread: the voice client's socket
// lives on its loop, which the waits below pump.
#include "BrenvoTestPaths.h"
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "common/platform/TMessageLoop.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/voicesim/TVoiceSimDaemon.h"

namespace server::firstcall {
namespace {

std::vector<std::string> VoiceRows()
{
    return {
        "update Queue_Details set Voice_Call_Type = 'B' where Queue_Unique_Ref = 'QUE000101'",
        "insert into Queue_Messages (Queue_Unique_Ref, Message_Unique_Ref, Message_Type, Play_Interval) "
        "values ('QUE000101', 'MSG000101', 'MSTND', 0)",
    };
}

struct TVoiceDemo {
    TVoiceDemo()
        : system(
              [](TICDDatabases& d, const std::string& folder) {
                  common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
                  common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
              },
              VoiceRows())
    {
        std::string error;
        if (!voice.Start(error)) throw std::runtime_error(error);
    }
    ~TVoiceDemo()
    {
        if (system.thread->Hooks.ShutdownVoiceServerClient) {
            system.thread->Hooks.ShutdownVoiceServerClient(*system.thread);
            Pump([&] { return system.thread->VoiceState.load() == vcsStopped; });
        }
    }

    // Pumps the application loop until `done` holds (read under the
    // routing lock); false after about ten seconds.
    bool Pump(const std::function<bool()>& done)
    {
        TICDEnvironment& router = *system.startup->Router();
        for (int i = 0; i < 1000; ++i) {
            {
                std::scoped_lock guard(router.RouteThread()->RoutingLock());
                if (done()) return true;
            }
            loop.ProcessPending(10);
        }
        return false;
    }
    bool RouterSees(const std::function<bool(TICDEnvironment&)>& done)
    {
        TICDEnvironment& router = *system.startup->Router();
        return Pump([&] { return done(router); });
    }
    std::string PortState() { return voice.StateLines("port").at(0).Text("state"); }
    int32_t Requests(int32_t type)
    {
        for (const ctisim::TCtiSimLine& line : voice.StateLines("request")) {
            int32_t t = -1, count = 0;
            if (line.Int("type", t) && t == type && line.Int("count", count)) return count;
        }
        return 0;
    }

    // The demo queue's voice requests processed and not processed, as its
    // realtime statistics hold them.
    std::pair<int32_t, int32_t> QueueVoiceRequests()
    {
        TBaseQueue* queue = nullptr;
        RouterSees([&](TICDEnvironment& r) { return (queue = r.QueueList().FindQueue("QUE000101")) != nullptr; });
        TICDRealtimeDetails& realtime = *system.thread->RealtimeDetails;
        std::pair<int32_t, int32_t> counts{-1, -1};
        realtime.Lock();
        for (const auto& list : realtime.DeliveryLists)
            for (int i = 0; list && i < list->Count(); ++i)
                if (TRealtimeDeliveryItem* item = list->Items(i); item && queue && item->Queue == queue)
                    counts = {item->Counters.Voice_Requests_Processed, item->Counters.Voice_Requests_Not_Processed};
        realtime.Unlock();
        return counts;
    }

    common::TMessageLoop loop;  // before the system: its voice client binds to it
    TDemoSystem system;
    voicesim::TVoiceSimDaemon voice{VOICESIMD_PATH, {"4001"}};
};

// Brings the voice client up the way a running server does when its voice
// server is named after the start, then rings the gateway: the call waits
// in the demo queue, gets port 4001 from the voice server and hears its
// message there. Answers the PBX's call at the port, -1 on failure.
int32_t CallHearingItsMessage(TVoiceDemo& v)
{
    TDemoSystem& s = v.system;
    EXPECT_TRUE(s.AllMonitored());
    EXPECT_TRUE(s.Do({"create", "dev=4001", "kind=voiceport"})) << s.lastRc;

    // Started without a voice server name (the registry's default): the
    // client stops at once; once the name is set, a restart starts it.
    s.thread->Hooks.StartVoiceServerClient(*s.thread);
    EXPECT_TRUE(v.Pump([&] { return s.thread->VoiceState.load() == vcsStopped; }));
    s.thread->StaticDetails->CfgDetails->VoiceServerName = "127.0.0.1";
    s.thread->StaticDetails->CfgDetails->VoiceServerPortNo = v.voice.Port();
    s.thread->RestartVoiceServerClient();
    if (!v.Pump([&] { return s.thread->VoiceState.load() == vcsRunning; })) {
        ADD_FAILURE() << "the voice client does not run";
        return -1;
    }
    EXPECT_TRUE(s.startup->Router()->VoiceProcessingOn.load());
    // The router learns of port 4001 from its first grant, which mostly
    // comes before the port's monitoring has reported: the router then
    // refuses that grant and frees the port, and the call tries again after
    // the retry delay ("In Queue Message Fail Retry", as the start-up sets it).
    // The call goes to the port by deflection ("Voice Redirection Mode"
    // "Deflection", with the redirected cause in the "Alerting Redirection
    // Filter" so that the call tracking follows it): the simulated PBX keeps
    // the held call's identifier after a consultation transfer, which the
    // call tracking does not follow.
    EXPECT_TRUE(v.RouterSees([&s](TICDEnvironment& r) {
        auto* queue = dynamic_cast<TICDQueue*>(r.QueueList().FindQueue("QUE000101"));
        if (queue == nullptr) return false;
        queue->InQueueMessageFailRetry = true;
        queue->InQueueMessageFailRetryDelay = 200;
        TICDCfgDetails& cfg = *s.thread->StaticDetails->CfgDetails;
        cfg.VoiceRedirectionMode = 1;
        cfg.AlertingRedirectionFilter = 1 << 1;  // cause 28, redirected
        s.startup->CallTracker()->LoadFilters(cfg);
        return true;
    }));

    int32_t call = -1;
    EXPECT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=01632960005"}, &call));
    if (!v.RouterSees([](TICDEnvironment& r) {
            TDeviceQueueItem* port = r.DeviceList().FindDevice("4001");
            return port && port->VoiceState == vpsActive;
        })) {
        ADD_FAILURE() << s.control.State() << "\n" << s.Trace();
        return -1;
    }
    EXPECT_EQ(v.PortState(), "allocated");
    // One grant, or a refused one and then the grant; a refused port is freed.
    const int32_t allocations = v.Requests(3);
    EXPECT_TRUE(allocations == 1 || allocations == 2) << allocations;
    EXPECT_EQ(v.Requests(4), allocations - 1);
    EXPECT_EQ(v.Requests(14), 1);  // the message played
    const int32_t atPort = s.CallWith({"9000:connected", "4001:connected"});
    EXPECT_NE(atPort, -1) << s.control.State() << "\n" << s.Trace();
    return atPort;
}

TEST(VoiceEndToEnd, AQueuedCallHearsItsMessageAtAGrantedPortThatIsFreedAfterwards)
{
    TVoiceDemo v;
    TDemoSystem& s = v.system;
    const int32_t atPort = CallHearingItsMessage(v);
    ASSERT_NE(atPort, -1);

    // The caller hangs up while listening: the port goes back to the voice
    // server and is free again for the router.
    const int32_t allocations = v.Requests(3);
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(atPort), "dev=9000"})) << s.lastRc;
    EXPECT_TRUE(v.RouterSees([allocations](TICDEnvironment& r) {
        TDeviceQueueItem* port = r.DeviceList().FindDevice("4001");
        return port && port->VoiceState == vpsAvailable && port->PortUseCount == allocations &&
               r.CallList().First() == nullptr;
    })) << s.Trace();
    EXPECT_EQ(v.PortState(), "free");
    EXPECT_EQ(v.Requests(4), allocations);  // each allocation freed once
    // The grant the call used counts as a processed voice request; a grant
    // the router refused (the port not known yet) is taken back.
    EXPECT_EQ(v.QueueVoiceRequests(), std::make_pair(1, 0)) << allocations;
}

// The voice server drops the link while the call listens at its port: the
// client stops, the router hears the voice server is lost, and the stop it
// asks for ends at once, so the router takes the call back from the port;
// when the caller hangs up, the port is free again for the router.
TEST(VoiceEndToEnd, ALostVoiceLinkFailsTheListeningCallBackToTheRouter)
{
    TVoiceDemo v;
    TDemoSystem& s = v.system;
    const int32_t atPort = CallHearingItsMessage(v);
    ASSERT_NE(atPort, -1);
    TICDCallItem* call = nullptr;
    ASSERT_TRUE(v.RouterSees([&](TICDEnvironment& r) { return (call = r.CallList().FindCall(atPort)) != nullptr; }));

    ASSERT_EQ(v.voice.Command({"fault", "kind=close"}).Rc, 0);
    EXPECT_TRUE(v.Pump([&] { return s.thread->VoiceState.load() == vcsStopped; }));
    EXPECT_FALSE(s.startup->Router()->VoiceProcessingOn.load());
    EXPECT_TRUE(v.RouterSees([&](TICDEnvironment& r) {
        TDeviceQueueItem* port = r.DeviceList().FindDevice("4001");
        return port && port->VoiceState == vpsStopped && r.CallList().FindCall(atPort) == call &&
               call->VoiceAction != vatVoiceInteract;
    })) << s.Trace();

    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(atPort), "dev=9000"})) << s.lastRc;
    EXPECT_TRUE(v.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* port = r.DeviceList().FindDevice("4001");
        return port && port->VoiceState == vpsAvailable && r.CallList().First() == nullptr;
    })) << s.Trace();
}

}  // namespace
}  // namespace server::firstcall
