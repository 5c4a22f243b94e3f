// The start-up tests' rig: a main service thread that is never started,
// whose steps each test runs on its own thread, with the databases on SQLite
// files of a fresh program folder and the router's CT driver played by the
// recording fake.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TRuntimeIndexes.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/testing/TRecordingTTSAPI.h"
#include "common/platform/TRegistry.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TempProgramFolder.h"

namespace server {
namespace startup_tests {

using testing::TRecordingTTSAPI;

// A free loopback port (closed again before the test listens on it).
inline uint16_t FreePort() { return common::testsupport::FreeLoopbackPort(); }

struct TStartupRig {
    common::testsupport::TTempProgramFolder Folder;
    std::unique_ptr<TICDMainServiceThread> Thread;
    std::unique_ptr<TICDSystemStartup> Startup;
    // Set on the routing thread when it makes its driver wrapper.
    std::atomic<TRecordingTTSAPI*> Api{nullptr};
    std::vector<int32_t> Waits;  // the pauses asked for
    int32_t StopAfterWaits = -1; // told to stop after this many pauses
    bool WaitFails = false;      // a pause raises (a failing wait of the start)
    std::vector<std::string> RecoveryWrites;
    bool RecoveryWriteFails = false;

    // The registry keeps a history counter, as an earlier run leaves it: the
    // start is not the installation's very first.
    void KeepHistoryCounter()
    {
        common::TRegistry registry((Folder.Path() / "registry.json").string());
        ASSERT_TRUE(registry.OpenKey(RuntimeIndexesKey, true));
        ASSERT_TRUE(registry.WriteInteger("Agent Details 001 Index", 1));
    }

    explicit TStartupRig(int32_t loginResult = 0, common::IMessageLoop* applicationLoop = nullptr)
    {
        Thread = std::make_unique<TICDMainServiceThread>(
            applicationLoop, true, [](TICDMainServiceThread&, uint8_t, int32_t) {}, TMainServiceHooks{},
            /*createSuspended=*/true, (Folder.Path() / "registry.json").string());
        TSystemStartupOptions options;
        options.CreateTTSAPI = [this, loginResult] {
            auto api = std::make_unique<TRecordingTTSAPI>();
            api->SetLoginResult(loginResult);
            Api = api.get();
            return api;
        };
        options.WaitOrStop = [this](TICDMainServiceThread& thread, int32_t ms) {
            Waits.push_back(ms);
            if (WaitFails) throw std::runtime_error("wait failed");
            if (StopAfterWaits >= 0 && static_cast<int32_t>(Waits.size()) >= StopAfterWaits) thread.Terminate();
            if (ms <= 100) ::usleep(static_cast<useconds_t>(ms) * 1000);
            return thread.Terminated();
        };
        options.WriteRecoveryFlag = [this](const std::string& value) {
            RecoveryWrites.push_back(value);
            return !RecoveryWriteFails;
        };
        Startup = std::make_unique<TICDSystemStartup>(std::move(options));
        TICDCfgDetails& cfg = Cfg();
        cfg.CTLinkTimeoutDelay = 300;
        cfg.ServerPortNo = FreePort();
        cfg.LoggingDatabaseStatus = 1;
        cfg.ConfigDatabaseStatus = 1;
        auto databases = std::make_unique<TICDDatabases>(Thread.get());
        common::testing::FillSQLite(*databases->StaticDatabase, "config.db");
        common::testing::FillSQLite(*databases->DynamicDatabase, "logging.db");
        databases->StaticDatabase->Disabled = false;
        databases->DynamicDatabase->Disabled = false;
        databases->StaticDetails = Thread->StaticDetails.get();
        Thread->Databases = std::move(databases);
    }
    ~TStartupRig()
    {
        Startup->ShutdownComponents(*Thread);
        if (Thread->Databases) Thread->Databases->DisconnectDatabases(false);
    }

    TICDCfgDetails& Cfg() { return *Thread->StaticDetails->CfgDetails; }

    // The report's codes; the rig's fresh configuration has no gateway
    // device, whose warning (WRN0012) is left out here and tested on its own.
    std::vector<std::string> Codes() const
    {
        std::vector<std::string> out;
        for (const TICDEventLogEntry& e : Thread->ReportEntries())
            if (e.Code != "WRN0012") out.push_back(e.Code);
        return out;
    }
    const TICDEventLogEntry* Entry(const std::string& code) const
    {
        static std::vector<TICDEventLogEntry> keep;
        keep = Thread->ReportEntries();
        for (const TICDEventLogEntry& e : keep)
            if (e.Code == code) return &e;
        return nullptr;
    }

    // Until the routing thread has made its driver wrapper and logged on
    // (the fake's lock orders what the thread did before with this thread).
    void WaitForLogin()
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             (Api.load() == nullptr || !Api.load()->IsLoggedIn()) && std::chrono::steady_clock::now() < until;)
            ::usleep(5000);
    }

    // The router and client protocol server steps, then the system start-up.
    // The start-up's order: router, client protocol server, then what the
    // test adds before the system starts (the recording interface, whose
    // thread may fire hooks the client server binds), then the system.
    void Start(bool playLogin = true, const std::function<void()>& beforeSystem = {})
    {
        Startup->CreateRouter(*Thread);
        Startup->CreateClientProtocolServer(*Thread);
        if (beforeSystem) beforeSystem();
        if (playLogin) {
            // The driver announces the logon once the routing thread logged in.
            WaitForLogin();
            if (TRecordingTTSAPI* api = Api.load()) api->SystemEvent(SEVT_LOGIN, EEVT_ON);
        }
        Startup->InitializeICDSystem(*Thread);
    }
};

// One queue record as the configuration load leaves it.
inline std::unique_ptr<TICDQueueDetails> Record(const std::string& ref, const std::string& type, int32_t priority,
                                                const std::string& inService = "Y",
                                                const std::string& distribution = "L")
{
    auto q = std::make_unique<TICDQueueDetails>();
    q->Queue_Unique_Ref = ref;
    q->Queue_Name = "Name " + ref;
    q->Queue_Type = type;
    q->Queue_Priority = priority;
    q->In_Service = inService;
    q->Distribution_Type = distribution;
    return q;
}

}  // namespace startup_tests
}  // namespace server
