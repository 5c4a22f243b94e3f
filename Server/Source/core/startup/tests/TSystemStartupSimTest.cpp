// The whole system start-up against the simulated PBX: SQLite databases in a
// fresh program folder, the real driver wrapper loading the driver from the
// program folder, ctisimd holding the devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>
#include <memory>
#include <string>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "common/platform/cti/ttapi.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "common/protocol/Security.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// The password is percent-encoded here, so pw%201 is "pw 1", the text the configuration below
// encodes for the login. The four device lines are also the count that AllMonitored waits for, so
// adding a device means changing that number too.
constexpr const char* kDevices =
    "user name=CTSUSER password=pw%201\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n";

// A started system: the program folder, the databases, the router logged
// on to ctisimd with every device monitored.
struct TStartedSystem {
    // The order matters: the daemon starts first because its folder and socket path feed the later
    // steps, and the environment variables, configuration and databases are in place before the
    // router is created. Failures throw, since googletest's fatal assertions cannot be used in a
    // constructor.
    TStartedSystem() : daemon(CTISIMD_PATH, kDevices)
    {
        std::string error;
        if (!daemon.Start(error)) throw std::runtime_error(error);
        ::setenv("CTISIM_SOCKET", daemon.SocketPath().c_str(), 1);
        // The trailing slash is needed because file names are appended to this string directly.
        const std::string folder = daemon.Folder() + "/program/";
        fs::create_directories(folder);
        fs::copy_file(KTTAPI2X_PATH, folder + "libkttapi2x.so");
        ::setenv("BRENVO_HOME", folder.c_str(), 1);

        thread = std::make_unique<TICDMainServiceThread>(
            nullptr, true, [](TICDMainServiceThread&, uint8_t, int32_t) {}, TMainServiceHooks{}, true,
            folder + "registry.reg");
        TSystemStartupOptions options;
        // The folder is captured by value, as the factory is kept in the startup object and can
        // run after this constructor's locals are gone.
        options.CreateTTSAPI = [folder] { return std::make_unique<TTSAPI>(folder); };
        // Reports success without writing anything, so no recovery flag is left behind by a test.
        options.WriteRecoveryFlag = [](const std::string&) { return true; };
        startup = std::make_unique<TICDSystemStartup>(std::move(options));

        TICDCfgDetails& cfg = *thread->StaticDetails->CfgDetails;
        cfg.CTDriverName = std::string(TTSAPI::kDriver2xName);
        cfg.CTUserName = "CTSUSER";
        // The configuration holds the password in encoded form, so the plain text must go through
        // EncodeText with the password key before it is stored.
        cfg.CTUserPassword = common::EncodeText("pw 1", common::kPasswordScrambleKey);
        cfg.FullCTLoggingMode = true;
        cfg.CTLinkTimeoutDelay = 20000;
        cfg.LoggingDatabaseStatus = 1;
        cfg.ServerPortNo = 0;  // any free port
        auto databases = std::make_unique<TICDDatabases>(thread.get());
        common::testing::FillSQLite(*databases->StaticDatabase, "config.db");
        common::testing::FillSQLite(*databases->DynamicDatabase, "logging.db");
        databases->StaticDatabase->Disabled = false;
        databases->DynamicDatabase->Disabled = false;
        // The databases are filled and enabled before the thread takes ownership, so the start-up
        // steps below find them ready.
        thread->Databases = std::move(databases);

        startup->CreateRouter(*thread);
        startup->CreateClientProtocolServer(*thread);
        startup->InitializeICDSystem(*thread);
        // A second, separate connection to the daemon, used to play the PBX side and read its
        // state. It does not depend on the router, so it still answers after the router has shut
        // down.
        if (!control.Connect(daemon.SocketPath(), error)) throw std::runtime_error(error);
    }
    ~TStartedSystem()
    {
        // A test may already have shut the components down, which leaves Router() null; the check
        // prevents a second shutdown. The databases are disconnected afterwards, once the
        // components are gone.
        if (startup->Router()) startup->ShutdownComponents(*thread);
        thread->Databases->DisconnectDatabases(false);
        ::unsetenv("BRENVO_HOME");
    }
    bool AllMonitored()
    {
        // Polls every 10 ms for up to 60 seconds. The counter is atomic and is read without the
        // routing lock.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             startup->Router()->MonitoredDeviceCount.load() < 4 && std::chrono::steady_clock::now() < until;)
            ::usleep(10000);
        // The count is read again after the loop, so a timeout gives false, and so would a count
        // above 4.
        return startup->Router()->MonitoredDeviceCount.load() == 4;
    }
    // Waits (the routing thread runs) until `done` holds under the routing lock.
    bool RouterSees(const std::function<bool(TICDEnvironment&)>& done)
    {
        TICDEnvironment& router = *startup->Router();
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
            {
                // The lock is taken anew for each try and released before the sleep, so the
                // routing thread can make progress between tries. Objects found by the predicate
                // should be used only inside it, as the routing thread may delete them once the
                // lock is free.
                std::scoped_lock guard(router.RouteThread()->RoutingLock());
                if (done(router)) return true;
            }
            ::usleep(10000);
        }
        // Reached after 120 seconds without success; the caller's EXPECT or ASSERT turns it into a
        // failure.
        return false;
    }
    bool Do(std::vector<std::string> words, int32_t* call = nullptr)
    {
        ctisim::TCtiSimClient::TReply reply = control.Command(words);
        // Succeeds on return code 0 and, when the caller wants the call id, only if the reply
        // carries one, which is written to *call.
        return reply.Rc == 0 && (!call || reply.Line.Int("call", *call, -1));
    }

    // Members are destroyed in reverse order: startup goes before the thread it worked on, and the
    // daemon goes last, after its clients.
    ctisim::TCtiSimDaemon daemon;
    ctisim::TCtiSimClient control;
    std::unique_ptr<TICDMainServiceThread> thread;
    std::unique_ptr<TICDSystemStartup> startup;
};

TEST(TSystemStartupSim, StartsAgainstThePBXMonitorsItsDevicesAndStopsCleanly)
{
    TStartedSystem s;
    // The fresh configuration has no gateway device: only that warning.
    for (const TICDEventLogEntry& e : s.thread->ReportEntries())
        if (e.Code != "WRN0012") ADD_FAILURE() << e.Code << " " << e.Description;
    EXPECT_FALSE(s.thread->Terminated());
    EXPECT_TRUE(s.startup->Server()->IsListening());
    EXPECT_TRUE(s.startup->Router()->CTLinkUp.load());
    // Every device of the PBX ends up monitored.
    EXPECT_TRUE(s.AllMonitored());

    // Taken while the router still runs, as the counterpart to the state read after the shutdown.
    // The colon after each number in the patterns stops a longer number from matching.
    const std::string before = s.control.State();
    for (const char* monitor : {"monitor=2000:", "monitor=2001:", "monitor=2002:", "monitor=9000:"})
        EXPECT_NE(before.find(monitor), std::string::npos) << before;

    s.startup->ShutdownComponents(*s.thread);
    EXPECT_EQ(s.startup->Router(), nullptr);
    EXPECT_EQ(s.startup->Server(), nullptr);
    // The simulator itself is asked, so this proves the monitors were removed at the PBX and not
    // just forgotten by the router.
    const std::string after = s.control.State();
    EXPECT_EQ(after.find("monitor="), std::string::npos) << after;
}

TEST(TSystemStartupSim, LineEventsOfTheRunningSystemReachTheRouter)
{
    TStartedSystem s;
    ASSERT_TRUE(s.AllMonitored());
    ASSERT_NE(s.startup->CallTracker(), nullptr);

    // A trunk call rings at 2001: the running routing thread makes the call
    // and its connection at the device from the driver's line events.
    int32_t call = -1;
    // The id the daemon gives the call is the one the router files it under, so the lookups below
    // can use it directly.
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2001", "cli=01632960001"}, &call));
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
        // The pointers are tested first because the early tries may run before the call or its
        // connection exists.
        return c && d && d->Connections->FindByCallId(call) && c->InboundInfo->CallCLI == "01632960001";
    }));
    ASSERT_TRUE(s.Do({"answer", "call=" + std::to_string(call), "dev=2001"}));
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        // The device needs no null test here, as the previous step has already found 2001; the
        // connection is looked up afresh on each try.
        TICDConnectionItem* c = r.DeviceList().FindDevice("2001")->Connections->FindByCallId(call);
        return c && c->State == DEVT_CONNECTED;
    }));
    // The clear ends the connections, and the engine's deletion frees the call.
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(call), "dev=2001"}));
    // Call and connection are waited for separately, because the call being gone from the list
    // does not by itself show that the device has dropped its connection.
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) { return r.CallList().FindCall(call) == nullptr; }));
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        return r.DeviceList().FindDevice("2001")->Connections->FindByCallId(call) == nullptr;
    }));
}

TEST(TSystemStartupSim, DeviceFailureOfTheCTLinkReachesTheCallTracker)
{
    TStartedSystem s;
    ASSERT_TRUE(s.AllMonitored());
    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2001"}, &call));
    // Waits until the router knows the call. Without this the final check could pass simply
    // because the ring had not arrived yet.
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) { return r.CallList().FindCall(call) != nullptr; }));
    // The CT link's device failure runs the tracker's tidy-up.
    {
        TICDEnvironment& r = *s.startup->Router();
        // The event is raised from the test's thread, so it holds the routing lock to keep the
        // routing thread out; the block ends before RouterSees takes the lock again.
        std::scoped_lock guard(r.RouteThread()->RoutingLock());
        s.startup->CTLink()->DeviceFailureEvent(r.DeviceList().FindDevice("2001"));
    }
    // No clear was sent to the PBX, so the connection disappears because of the failure handling
    // and not because of a line event for a finished call.
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        return r.DeviceList().FindDevice("2001")->Connections->FindByCallId(call) == nullptr;
    }));
}

}  // namespace
}  // namespace server
