// The whole system start-up against the simulated PBX: SQLite databases in a
// fresh program folder, the real driver wrapper loading the driver from the
// program folder, ctisimd holding the devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/TTSAPI.h"
#include "common/protocol/Security.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevices =
    "user name=CTSUSER password=pw%201\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n";

TEST(TSystemStartupSim, StartsAgainstThePBXMonitorsItsDevicesAndStopsCleanly)
{
    ctisim::TCtiSimDaemon daemon(CTISIMD_PATH, kDevices);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    ::setenv("CTISIM_SOCKET", daemon.SocketPath().c_str(), 1);
    const std::string folder = daemon.Folder() + "/program/";
    fs::create_directories(folder);
    fs::copy_file(KTTAPI2X_PATH, folder + "libkttapi2x.so");
    ::setenv("BRENVO_HOME", folder.c_str(), 1);

    auto thread = std::make_unique<TICDMainServiceThread>(
        nullptr, true, [](TICDMainServiceThread&, uint8_t, int32_t) {}, TMainServiceHooks{}, true,
        folder + "registry.reg");
    TSystemStartupOptions options;
    options.CreateTTSAPI = [folder] { return std::make_unique<TTSAPI>(folder); };
    options.WriteRecoveryFlag = [](const std::string&) { return true; };
    TICDSystemStartup startup(std::move(options));

    TICDCfgDetails& cfg = *thread->StaticDetails->CfgDetails;
    cfg.CTDriverName = std::string(TTSAPI::kDriver2xName);
    cfg.CTUserName = "CTSUSER";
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
    thread->Databases = std::move(databases);

    startup.CreateRouter(*thread);
    startup.CreateClientProtocolServer(*thread);
    startup.InitializeICDSystem(*thread);

    for (const TICDEventLogEntry& e : thread->ReportEntries()) ADD_FAILURE() << e.Code << " " << e.Description;
    EXPECT_FALSE(thread->Terminated());
    EXPECT_TRUE(startup.Server()->IsListening());
    TICDEnvironment& router = *startup.Router();
    EXPECT_TRUE(router.CTLinkUp.load());
    // Every device of the PBX ends up monitored.
    for (int i = 0; i < 400 && router.MonitoredDeviceCount.load() < 4; ++i) ::usleep(10000);
    EXPECT_EQ(router.MonitoredDeviceCount.load(), 4);

    ctisim::TCtiSimClient control;
    ASSERT_TRUE(control.Connect(daemon.SocketPath(), error)) << error;
    const std::string before = control.State();
    for (const char* monitor : {"monitor=2000:", "monitor=2001:", "monitor=2002:", "monitor=9000:"})
        EXPECT_NE(before.find(monitor), std::string::npos) << before;

    startup.ShutdownComponents(*thread);
    EXPECT_EQ(startup.Router(), nullptr);
    EXPECT_EQ(startup.Server(), nullptr);
    const std::string after = control.State();
    EXPECT_EQ(after.find("monitor="), std::string::npos) << after;
    thread->Databases->DisconnectDatabases(false);
    ::unsetenv("BRENVO_HOME");
}

}  // namespace
}  // namespace server
