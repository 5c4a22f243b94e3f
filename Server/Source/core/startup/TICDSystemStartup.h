// TICDSystemStartup: the main service thread's system start-up and the
// shutdown of the components it made. It creates the router (the routing
// environment with its CT link attached before the routing thread runs) and
// the client protocol server, connects the databases, loads the
// configuration, waits for the CT server logon, turns the configuration into
// the router's queues, opens the client port and posts the runtime events;
// at the stop it frees the router before the client protocol server.
//
// Install() fills the thread's hooks; every step runs on the thread the hook
// names (main service thread unless said otherwise). The object must outlive
// the main service thread that uses its hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Server/Source/core/TMainServiceHooks.h"

namespace common {
class IClock;
}

namespace server {

class ITTSAPI;
class TICDCTLink;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDQueueDetails;
class TICDServer;
class TClientSessionsWiring;

struct TSystemStartupOptions {
    // The CT driver wrapper of the router; unset: the real one.
    std::function<std::unique_ptr<ITTSAPI>()> CreateTTSAPI;
    // The router's clock; nullptr: the process clock.
    common::IClock* Clock = nullptr;
    // Waits the milliseconds unless the thread is told to stop first; true
    // when it was told to stop. Unset: waits in 100 ms slices.
    std::function<bool(TICDMainServiceThread& thread, int32_t ms)> WaitOrStop;
    // The registry's "Recovery Control Flag" writer; unset: the registry.
    std::function<bool(const std::string& value)> WriteRecoveryFlag;
};

class TICDSystemStartup {
public:
    explicit TICDSystemStartup(TSystemStartupOptions options = {});
    ~TICDSystemStartup();
    TICDSystemStartup(const TICDSystemStartup&) = delete;
    TICDSystemStartup& operator=(const TICDSystemStartup&) = delete;

    // Fills the router, client protocol server, system initialisation,
    // component shutdown and recovery flag hooks.
    void Install(TMainServiceHooks& hooks);

    // --- the steps (each callable from tests) ---
    void CreateRouter(TICDMainServiceThread& thread);
    void CreateClientProtocolServer(TICDMainServiceThread& thread);
    void InitializeICDSystem(TICDMainServiceThread& thread);
    // The logging database connection with its journal; false when the
    // thread was told to stop before it connected. code: the last result.
    bool InitialiseOfflineUpdatesProcessing(TICDMainServiceThread& thread, int32_t& code);
    void WaitForCTServerLogon(TICDMainServiceThread& thread);
    // Router queues from the configuration; the router is locked by the caller.
    void ActivateRouterConfiguration(TICDMainServiceThread& thread);
    void PostRuntimeEvents(TICDMainServiceThread& thread);
    // The default resource group and resource access group, created and
    // stored when the configuration has none.
    void Resources(TICDMainServiceThread& thread);
    void ShutdownComponents(TICDMainServiceThread& thread);
    void WriteRecoveryControlFlag(TICDMainServiceThread& thread);

    // Sets the reason text and adds the report entry.
    static void DatabaseErrorText(TICDMainServiceThread& thread, const std::string& code,
                                  const std::string& description, std::string& reason, int32_t error);

    TICDEnvironment* Router() const { return router_.get(); }
    TICDCTLink* CTLink() const { return ctLink_.get(); }
    TICDServer* Server() const { return server_.get(); }
    TClientSessionsWiring* Sessions() const { return sessions_.get(); }

private:
    void CreateQueue(TICDMainServiceThread& thread, TICDQueueDetails& record);
    // The overflow destinations and thresholds of an activated queue.
    void LinkOverflows(TICDMainServiceThread& thread, TICDQueueDetails& record);
    bool Wait(TICDMainServiceThread& thread, int32_t ms);

    TSystemStartupOptions options_;
    std::unique_ptr<TICDEnvironment> router_;
    std::unique_ptr<TICDCTLink> ctLink_;
    std::unique_ptr<TICDServer> server_;
    std::unique_ptr<TClientSessionsWiring> sessions_;  // freed before the server
};

}  // namespace server
