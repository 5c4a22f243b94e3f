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
#include <utility>
#include <vector>

#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/core/startup/CalendarWiring.h"
#include "common/platform/TDateTime.h"

namespace common {
class IClock;
}

namespace common {
class ITTSAPI;
}  // namespace common

namespace server {

using common::ITTSAPI;
class TICDAgentForwarding;
class TICDCTCallTracker;
class TICDConfigurationLoad;
class TICDCTLink;
class TICDCTRecovery;
class TExtensionDirectory;
class TExtensionDirectoryNode;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDQueueDetails;
class TGatewayTransactionObject;
class TICDServer;
class TClientRequests;
class TClientSessionsWiring;
class TConfigAdministration;
class TRouterVoiceAdapter;
class TVoiceServerHandlers;

struct TSystemStartupOptions {
    // The CT driver wrapper of the router; unset: the real one.
    std::function<std::unique_ptr<ITTSAPI>()> CreateTTSAPI;
    // The router's clock; nullptr: the process clock.
    common::IClock* Clock = nullptr;
    // Waits the milliseconds unless the thread is told to stop first; true
    // when it was told to stop. Left unset, the start binds its own wait in
    // 100 ms slices (TICDSystemStartup::WaitInSlices); the start-up tests set
    // it to move their own clock instead of sleeping.
    std::function<bool(TICDMainServiceThread& thread, int32_t ms)> WaitOrStop;
    // The registry's "Recovery Control Flag" writer; unset: the registry.
    std::function<bool(const std::string& value)> WriteRecoveryFlag;
    // Every option above, for the start-up check: each may stay empty, the
    // program then taking its own part.
    TSeamMembers Members() const
    {
        return {
            BRENVO_OPTIONAL_SEAM(CreateTTSAPI, "the real CT driver wrapper"),
            BRENVO_OPTIONAL_SEAM(Clock, "the process clock"),
            BRENVO_OPTIONAL_SEAM(WaitOrStop, "the start binds its wait in 100 ms slices"),
            BRENVO_OPTIONAL_SEAM(WriteRecoveryFlag, "the registry"),
        };
    }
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
    void WaitForCTServerLogonSteps(TICDMainServiceThread& thread);
    // Router queues from the configuration; the router is locked by the caller.
    void ActivateRouterConfiguration(TICDMainServiceThread& thread);
    void PostRuntimeEvents(TICDMainServiceThread& thread);
    // The default resource group and resource access group, created and
    // stored when the configuration has none.
    void Resources(TICDMainServiceThread& thread);
    // Each configured system device's class and kind on the router's device
    // and its place in the device pools (own file).
    void ResourceDevices(TICDMainServiceThread& thread);
    void ShutdownComponents(TICDMainServiceThread& thread);
    void CloseHistories(TICDMainServiceThread& thread);
    void WriteRecoveryControlFlag(TICDMainServiceThread& thread);

    // --- the start-up check (its own file)
    // The hooks and seams the running server needs that nobody bound, as
    // "Owner.Member", leaving out the known gaps.
    std::vector<std::string> UnboundSeams(const TMainServiceHooks& hooks) const;
    // The members not bound today that the server still lacks, as
    // "Owner.Member" with the reason; reported at each start, not refused.
    static const std::vector<std::pair<std::string, std::string>>& KnownSeamGaps();
    // The last start-up step: every unbound needed member gets its own line
    // (trace, error file, standard error) and the thread is told to stop,
    // so that it shuts down what the start-up made.
    void CheckSeams(TICDMainServiceThread& thread);
    // The router notifications' sends (the router notifications wiring
    // fills it; unset: they were never made).
    std::function<TSeamMembers()> RouterNotificationSends;
    // Closes the history of every open call and logged-on agent once the
    // routing thread has stopped (the router notifications wiring fills it).
    std::function<void()> ShutdownDBObjects;

    // Sets the reason text and adds the report entry. A failed connect's
    // own reason (the driver's SQLSTATE and message) stands in place of an
    // unknown error code's text, or after a known one.
    static void DatabaseErrorText(TICDMainServiceThread& thread, const std::string& code,
                                  const std::string& description, std::string& reason, int32_t error,
                                  const std::string& connectError = "");

    // The extension directory's change and request events, attached at the
    // messaging devices step (the presence wiring fills them).
    std::function<void(TExtensionDirectory& directory, bool deleted, const std::string& extension,
                       TExtensionDirectoryNode* entry)>
        DirectoryChangeEvent;
    std::function<void(TExtensionDirectory& directory, TExtensionDirectoryNode* entry)> DirectoryRequestEvent;
    // Whether the presence manager runs (the presence wiring fills it; unset: no).
    std::function<bool()> PresenceRunning;

    // Copies the registry values that the records to clients carry into the
    // client protocol server: at its creation and after an online change of
    // the registry.
    void FillServerSettings(TICDMainServiceThread& thread);

    TICDEnvironment* Router() const { return router_.get(); }
    // Runs `bind` once under the routing lock, as soon as the routing thread
    // is between two passes, without holding the start up behind a long pass
    // (after its CT login the routing thread asks the PBX to monitor every
    // device it knows in one pass): posted to the routing thread, and run by
    // the start itself when it marks the configuration loaded if the routing
    // thread has not run it by then. Needs the router.
    void BindUnderRoutingLock(std::function<void()> bind);
    TICDCTLink* CTLink() const { return ctLink_.get(); }
    TICDServer* Server() const { return server_.get(); }
    TClientSessionsWiring* Sessions() const { return sessions_.get(); }

    TICDCTCallTracker* CallTracker() const { return tracker_.get(); }
    TClientSessionsWiring* SessionsWiring() const { return sessions_.get(); }
    // The client request handlers (nullptr before the client protocol server
    // is made and after the shutdown).
    TClientRequests* ClientRequests() const;
    // The configuration administration handlers (nullptr before the client
    // protocol server is made and after the shutdown).
    TConfigAdministration* ConfigAdministration() const
    {
        return static_cast<TConfigAdministration*>(configAdministration_.get());
    }

    // --- the CT call tracking (its own file)
    // The call tracker and the request recovery, joined to the router and
    // its CT link; before the routing thread runs.
    void CreateCallTracking();
    // The three redirection filters from the configuration.
    void ApplyRedirectionFilters(TICDMainServiceThread& thread);
    // Once the routing thread has stopped, before the CT link goes.
    void ReleaseCallTracking();

    // --- the voice server handling (its own file)
    // The handling of the voice server client, with the router's voice
    // requests going to it; it fills the thread's voice hooks. Before the
    // routing thread runs. Without a voice server name the client stops at
    // its start and waits for a restart.
    void CreateVoiceHandling(TICDMainServiceThread& thread);
    // Before the router goes: the voice handling no longer reaches it.
    void DetachVoiceHandling(TICDMainServiceThread& thread);
    TVoiceServerHandlers* VoiceHandlers() const { return voiceHandlers_.get(); }
    // The calendar client's hooks and fetches (made by Install).
    TCalendarWiring* Calendar() const { return calendar_.get(); }

    // --- stores bound at start (their own file)
    // The gateway transactions left by the previous run, from the journal folder.
    void LoadGatewayTransactions(TICDMainServiceThread& thread);
    // Written back to the same folder at the stop.
    void SaveGatewayTransactions(TICDMainServiceThread& thread);
    // The router's five system voice messages from their registry identifiers.
    void CreateSystemVoiceMessages(TICDMainServiceThread& thread);
    // The realtime handling items of agents and operators and the delivery
    // items of the router's queues.
    void CreateStatisticsItems(TICDMainServiceThread& thread);
    // The busy-lamp devices: loaded, linked to the router's devices and
    // handed to the router for monitoring.
    void LoadBroadcastMonitors(TICDMainServiceThread& thread);
    TGatewayTransactionObject& GatewayTransactions() { return *gatewayTransactions_; }

    // --- the queues made after the queue kinds (their own files); the
    // router is locked by the caller
    // Call queues: each linked to its system queue, its filters filed.
    void ActivateCallQueues(TICDMainServiceThread& thread);
    void CreateHoldingQueue(TICDMainServiceThread& thread);
    // The personal queues of hot-desking agents and operators, with the
    // items of their two number filters.
    void CreateAgentQueues(TICDMainServiceThread& thread);
    // The voice location's filter, the default service queue and the main
    // device group from the static details.
    void ApplySystemFilter(TICDMainServiceThread& thread);
    // The internal number length bounds made consistent.
    void ApplyRouterSettings(TICDMainServiceThread& thread);
    // The in-queue message timetables and script messages of the queues.
    void CreateQueueMessages(TICDMainServiceThread& thread);
    // The queues' live breaks and their out-of-hours evaluation events.
    void ActivateBusinessHours(TICDMainServiceThread& thread);
    // The out-of-hours evaluation of a queue (the thread's hook): when to
    // evaluate again.
    common::TDateTime NextBusinessHoursPeriod(void* queue);
    // The directory's extensions linked to the router's monitored phones,
    // which are marked as messaging devices.
    void CreateMessagingDevices(TICDMainServiceThread& thread);
    // Set by the PBX SOAP wiring: starts its client (a step of the start-up).
    std::function<void(TICDMainServiceThread&)> StartPbxSoap;

    // --- contact integration and stored forwards (their own files), the
    // no-agents overflow device
    // An environment property of the configuration by section and name
    // (exact, case-sensitive), else the fallback.
    static std::string GetSystemDBProperty(TICDMainServiceThread& thread, const std::string& section,
                                           const std::string& name, const std::string& fallback);
    // Where callers' numbers are looked up; for the outside person database
    // its connection is filled from the configuration and opened.
    void ContactIntegration(TICDMainServiceThread& thread);
    // Every stored forward of each agent that has a personal queue, applied
    // to that queue; each refused one reported. The router is locked by the caller.
    void ApplyAgentForwardings(TICDMainServiceThread& thread);
    // The report entry of a forward refused with result 1 to 5.
    static void ReportAgentForwardingError(TICDMainServiceThread& thread, const TICDAgentForwarding& forward,
                                           uint8_t result);
    // The configured no-agents overflow device as the no-agents destination
    // of each ACD queue without a no-agents overflow of its own. The router
    // is locked by the caller.
    void LinkNoAgentsOverflows(TICDMainServiceThread& thread);

private:
    // The steps of InitializeICDSystem in their order. reason: the last
    // report entry's text; code: the last database result, which the later
    // steps report.
    void ConnectConfigurationDatabase(TICDMainServiceThread& thread, std::string& reason, int32_t& code);
    // false when the start stops here.
    bool ConnectLoggingDatabase(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                int32_t& code);
    void FetchConfiguration(TICDMainServiceThread& thread, TICDConfigurationLoad& load, bool loggingEnabled,
                            std::string& reason, int32_t& code);
    void MapConfigurationToLogging(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                   int32_t& code);
    void ActivateRouter(TICDMainServiceThread& thread);
    void StartLoggingAndCommunications(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                       int32_t code);
    void CreateQueue(TICDMainServiceThread& thread, TICDQueueDetails& record);
    // The overflow destinations and thresholds of an activated queue.
    void LinkOverflows(TICDMainServiceThread& thread, TICDQueueDetails& record);
    // A script queue's destination for calls its script fails to route.
    void LinkRouteErrorOverflow(TICDMainServiceThread& thread, TICDQueueDetails& record);
    // The queue's location ("QUEM") filter items into the router's call filters.
    void RegisterLocationFilter(TICDMainServiceThread& thread, TICDQueueDetails& record);
    bool Wait(TICDMainServiceThread& thread, int32_t ms);
    // The wait the program runs with: 100 ms sleeps, each after a look at
    // whether the thread was told to stop.
    static bool WaitInSlices(TICDMainServiceThread& thread, int32_t ms);
    // The bindings of BindUnderRoutingLock not run yet; the routing lock held.
    void RunRoutingBindings();
    static std::string GatewayTransactionFolder(TICDMainServiceThread& thread);

    TSystemStartupOptions options_;
    std::unique_ptr<TICDEnvironment> router_;
    std::unique_ptr<TICDCTLink> ctLink_;
    std::unique_ptr<TICDCTCallTracker> tracker_;
    std::unique_ptr<TICDCTRecovery> recovery_;
    // Not a seam: the program's own pending work, filled by the router
    // notifications' and the device broadcasts' wiring (BindUnderRoutingLock)
    // during InitializeSystem; each emptied by whichever thread runs it
    // first, under the routing lock.
    std::vector<std::shared_ptr<std::function<void()>>> routingBindings_;
    // The handling goes before the adapter it uses.
    std::unique_ptr<TRouterVoiceAdapter> voiceAdapter_;
    std::unique_ptr<TVoiceServerHandlers> voiceHandlers_;
    std::unique_ptr<TICDServer> server_;
    std::unique_ptr<TGatewayTransactionObject> gatewayTransactions_;
    // Freed before the server and the transaction store it uses.
    std::unique_ptr<TClientSessionsWiring> sessions_;
    // The other request handlers, in the sessions' dispatcher; freed before
    // the sessions and the router.
    std::shared_ptr<void> clientRequests_;
    // The calendar client's hooks and fetches (its own file).
    std::unique_ptr<TCalendarWiring> calendar_;
    std::shared_ptr<void> configAdministration_;
};

}  // namespace server
