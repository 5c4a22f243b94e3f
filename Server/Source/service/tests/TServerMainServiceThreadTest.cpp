// The program's main service thread behind the service's interface: the real
// thread on a temporary program folder and registry file with the embedded
// databases.
#include "BrenvoTestPaths.h"
#include "Server/Source/service/TServerMainServiceThread.h"

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/Security.h"
#include "tools/voicesim/TVoiceSimDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace server::testing {
namespace {

TEST(DefaultPasswordWarnings, NameEachPasswordStillAtItsDefault)
{
    const std::string adminLine = "Warning: the administrator login \"ADMIN\" still has the default password; change it";
    const std::string serviceLine = "Warning: the \"Service Client Password\" is still the default; change it";
    TICDCfgDetails cfg;
    cfg.ServiceClientPassword = common::EncodeText("System", common::kPasswordScrambleKey);
    EXPECT_EQ(DefaultPasswordWarnings(cfg, true), (std::vector<std::string>{adminLine, serviceLine}));
    EXPECT_EQ(DefaultPasswordWarnings(cfg, false), (std::vector<std::string>{serviceLine}));
    cfg.ServiceClientPassword = common::EncodeText("Another-pw", common::kPasswordScrambleKey);
    EXPECT_EQ(DefaultPasswordWarnings(cfg, true), (std::vector<std::string>{adminLine}));
    EXPECT_TRUE(DefaultPasswordWarnings(cfg, false).empty());
}

class TServerMainServiceThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No PBX answers here: the CT logon fails, which must not stop the
        // server for its automatic restart under these tests.
        WriteText(folder_.Path() / "registry.reg",
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                  "\"Automatic Server Restart\"=\"NO\"\n");
        setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("BRENVO_HOME");
        unsetenv("BRENVO_REGISTRY");
    }

    TSystemStatusEvent Recorder()
    {
        return [this](IMainServiceThread*, int32_t state, int32_t reason) {
            std::scoped_lock lock(lock_);
            states_.emplace_back(state, reason);
            changed_.notify_all();
        };
    }
    // Waits (pumping the application loop, where the thread runs some of its
    // steps) until the state was reported.
    bool WaitForState(int32_t state)
    {
        return WaitUntil([&] {
            std::scoped_lock lock(lock_);
            for (const auto& s : states_)
                if (s.first == state) return true;
            return false;
        });
    }
    template <typename Condition>
    bool WaitUntil(Condition done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            loop_.ProcessPending(10);
        }
        return false;
    }
    std::vector<std::pair<int32_t, int32_t>> States()
    {
        std::scoped_lock lock(lock_);
        return states_;
    }

    TTempFolder folder_;
    common::TMessageLoop loop_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, int32_t>> states_;
};

TEST_F(TServerMainServiceThreadTest, LoadsTheConfigurationRunsAndStopsOnRequest)
{
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssRunning));
    ASSERT_NE(thread.CfgDetails(), nullptr);
    // The configuration start-up created the embedded databases.
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() / "config.db"));
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() / "logging.db"));
    // What the reports read of it.
    EXPECT_EQ(thread.SystemStatus(), ssRunning);
    EXPECT_NE(thread.StaticDetails(), nullptr);
    TServerStatusSnapshot status;
    thread.ReadServerStatus(status);
    ASSERT_EQ(status.Threads.size(), 3u);
    EXPECT_EQ(status.Threads[0].Name, "Main");
    EXPECT_TRUE(status.Threads[0].Present);
    EXPECT_NE(status.Threads[0].ThreadId, 0u);
    // The router's thread runs; no CTI driver answers here.
    EXPECT_EQ(status.Threads[1].Name, "Router");
    EXPECT_TRUE(status.Threads[1].Present);
    EXPECT_NE(status.Threads[1].ThreadId, 0u);
    EXPECT_FALSE(status.CTLoggedIn);
    // Without a calendar server name the calendar client exists and waits
    // (VexaUnknown), with no events thread.
    EXPECT_EQ(status.CalendarClientStatus, std::optional<uint8_t>(0));
    TCalendarClientSnapshot calendar;
    EXPECT_TRUE(thread.ReadCalendarClient(calendar));
    EXPECT_EQ(calendar.ProfilesCount, 0);
    // The routing thread's CT logon fails, on its own time, and the stop
    // then reports that failure as its reason (1). The
    // routing thread raises the failure under its routing lock right after
    // marking the link failed, so taking that lock once the mark is seen
    // orders the stop after it.
    TICDEnvironment* router = thread.Router();
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(WaitUntil([router] { return router->CTLinkStatus.load() == 3; }));
    { std::scoped_lock routing(router->RouteThread()->RoutingLock()); }
    thread.Terminate();
    std::thread waiter([&] { thread.WaitFor(); });
    ASSERT_TRUE(WaitForState(ssStopped));
    waiter.join();
    const std::vector<std::pair<int32_t, int32_t>> expected{{1, 0}, {2, 0}, {3, 0}, {4, 1}};
    EXPECT_EQ(States(), expected);
    EXPECT_EQ(thread.CfgDetails(), nullptr);
    EXPECT_EQ(thread.SystemStatus(), ssStopped);
    EXPECT_EQ(thread.StaticDetails(), nullptr);
}

// The reports' routing lock is the router's own, and the components that
// the start-up joins to the system's initialisation exist while it runs
// (the device broadcasts with their CT link tappers among them).
TEST_F(TServerMainServiceThreadTest, ReportsReachTheRoutersLockAndTheCTLinkTappers)
{
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssRunning));
    TICDEnvironment* router = thread.Router();
    ASSERT_NE(router, nullptr);
    auto& routing = router->RouteThread()->RoutingLock();
    const auto takenElsewhere = [&routing] {
        bool taken = false;
        std::thread other([&] {
            taken = !routing.try_lock();
            if (!taken) routing.unlock();
        });
        other.join();
        return taken;
    };
    thread.LockRouter();
    EXPECT_TRUE(takenElsewhere());
    thread.UnlockRouter();
    // Free again once the routing thread's own pass (if one runs) is over.
    EXPECT_TRUE(WaitUntil([&] { return !takenElsewhere(); }));

    TGenericPointerList<TICDClientConn>* tappers = thread.CTLinkTappers();
    ASSERT_NE(tappers, nullptr);
    EXPECT_EQ(tappers->Count(), 0);
    TBroadcastCounts counts;
    counts.Status = -1;
    EXPECT_TRUE(thread.ReadBroadcastCounts(counts));
    EXPECT_EQ(counts.Status, 0);

    thread.Terminate();
    std::thread waiter([&] { thread.WaitFor(); });
    ASSERT_TRUE(WaitForState(ssStopped));
    waiter.join();
    EXPECT_EQ(thread.CTLinkTappers(), nullptr);
    EXPECT_FALSE(thread.ReadBroadcastCounts(counts));
}

TEST_F(TServerMainServiceThreadTest, StopsWithReasonFiveWhenTheConfigurationDatabaseCannotBeConnected)
{
    WriteText(folder_.Path() / "registry.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\r\n"
              "\"Driver\"=\"NoSuchDriver\"\r\n\"Server\"=\"\"\r\n\"Database\"=\"config.db\"\r\n");
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssStopped));
    thread.WaitFor();
    // A stop during start-up still passes through every state; the reason
    // tells the service that the configuration database failed.
    const std::vector<std::pair<int32_t, int32_t>> expected{{1, 0}, {2, 0}, {3, 0}, {4, 5}};
    EXPECT_EQ(States(), expected);
    EXPECT_EQ(thread.CfgDetails(), nullptr);
}

// Started without a voice server (none named in the registry), the server
// starts its voice client once an online registry change names one and asks
// for the restart: the client registers with the voice server.
// With the automatic restart (the default), a CT logon that fails stops the
// server with reason 1, whether the routing thread's logon failed before or
// after the main thread bound the link's status event.
TEST_F(TServerMainServiceThreadTest, AFailedCTLogonStopsTheServerForItsAutomaticRestart)
{
    std::filesystem::remove(folder_.Path() / "registry.reg");
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssStopped));
    thread.WaitFor();
    const std::vector<std::pair<int32_t, int32_t>> states = States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), std::make_pair(int32_t{ssStopped}, int32_t{1}));
}

TEST_F(TServerMainServiceThreadTest, ARestartAfterAVoiceServerIsNamedStartsTheVoiceClient)
{
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001"}};
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssRunning));
    const auto registered = [&] { return daemon.StateLines("session").at(0).Text("registered") == "1"; };
    loop_.ProcessPending(50);
    EXPECT_FALSE(registered());
    thread.CfgDetails()->VoiceServerName = "127.0.0.1";
    thread.CfgDetails()->VoiceServerPortNo = daemon.Port();
    thread.RestartVoiceServerClient();
    bool done = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(done = registered()) && std::chrono::steady_clock::now() < until;)
        loop_.ProcessPending(10);
    EXPECT_TRUE(done);
    thread.Terminate();
    std::thread waiter([&] { thread.WaitFor(); });
    ASSERT_TRUE(WaitForState(ssStopped));
    waiter.join();
}

// A voice server that answers the unregister late: the shutdown waits for
// the answer, so the voice client ends its session instead of dropping the
// link, and only then says that its wait is over.
TEST_F(TServerMainServiceThreadTest, TheShutdownWaitsForTheVoiceClientToStop)
{
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001"}};
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    const std::filesystem::path log = folder_.Path() / "run.log";
    char port[16];
    std::snprintf(port, sizeof port, "%08x", daemon.Port());
    std::ofstream(folder_.Path() / "registry.reg", std::ios::app)
        << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
           "\"Voice Server Name\"=\"127.0.0.1\"\n\"Voice Server Port No.\"=dword:"
        << port
        << "\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
           "\"Logging File Name\"=\""
        << log.string() << "\"\n\"Main Process\"=\"YES\"\n";
    TServerMainServiceThread thread(&loop_, Recorder());
    ASSERT_TRUE(WaitForState(ssRunning));
    ASSERT_TRUE(WaitUntil([&] { return daemon.StateLines("session").at(0).Text("registered") == "1"; }));
    ASSERT_EQ(daemon.Command({"fault", "kind=delay", "ms=3000"}).Rc, 0);
    thread.Terminate();
    std::thread waiter([&] { thread.WaitFor(); });
    ASSERT_TRUE(WaitForState(ssStopped));
    waiter.join();
    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        if (entry.path().filename().string().rfind("run", 0) == 0) trace += ReadText(entry.path());
    const size_t stopped = trace.find("\"VSR\",\"Uninitialize\",\"Success\"");
    const size_t waited = trace.find("\"VoiceServerClient\",\"ShutdownMonitor\",\"Success\"");
    const size_t router = trace.find("\"ICDRouter\",\"Shutdown\",\"Success\"");
    ASSERT_NE(stopped, std::string::npos) << trace;
    ASSERT_NE(waited, std::string::npos) << trace;
    EXPECT_LT(stopped, waited);
    EXPECT_LT(waited, router);
    EXPECT_EQ(trace.find("\"VSR\",\"Uninitialize\",\"DropLink\""), std::string::npos);
}

}  // namespace
}  // namespace server::testing
