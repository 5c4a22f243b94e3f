/*
 * Makes the presence manager at the end of the system initialisation and connects it both ways.
 * Outward, its callbacks reach the trace, the databases, the router and the CT link; inward, the
 * thread's hooks and the start-up's directory events reach it through one shared holder. Those
 * hooks are installed before the manager exists and do nothing until the holder is filled, so a
 * start takes effect only after the initialisation.
 */
#include "Server/Source/core/startup/PresenceWiring.h"

#include <atomic>
#include <memory>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/presence/TPSCMProvider.h"
#include "Server/Source/presence/TPresenceManager.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {

void InstallPresence(TICDSystemStartup& startup, TMainServiceHooks& hooks)
{
    // Stored atomically: the configuration handlers reach it from the client
    // protocol's read thread.
    auto holder = std::make_shared<std::shared_ptr<TPresenceManager>>();
    // Hands out a counted reference, so the manager stays alive for the length of a hook's call;
    // null before the initialisation has made it.
    const auto manager = [holder] { return std::atomic_load(holder.get()); };
    hooks.InitializeSystem = [&startup, holder, initialise = hooks.InitializeSystem](TICDMainServiceThread& thread) {
        // The wrapped initialisation goes first, so that whatever it sets up is in place when the
        // configuration, the router and the CT link are read below.
        if (initialise) initialise(thread);
        // A repeated initialisation keeps the first manager. Without a configuration none is made,
        // and the hooks stay without effect.
        if (*holder || !thread.StaticDetails) return;
        auto presence = std::make_shared<TPresenceManager>(*thread.StaticDetails, startup.Router());
        presence->OnTrace = [&thread](const std::string& line) {
            if (thread.MainTrace.load()) thread.TraceMain(line);
        };
        presence->OnPresenceLog = [&thread](const std::string& line) { thread.WriteRuntimeLine(line); };
        presence->PostRuntimeEvent = [&thread](std::unique_ptr<TRuntimeTimerEventItem> item) {
            thread.RuntimeEvents().Add(std::move(item));
        };
        // The hook is looked up at call time, so one bound later still counts. It takes a number:
        // true goes out as 1, which the administration's handler turns back with `up != 0` and
        // sends to all clients.
        presence->BroadcastServiceStatus = [&thread](bool up) {
            if (thread.Hooks.BroadcastServiceStatus) thread.Hooks.BroadcastServiceStatus("PRESENCE", up ? 1 : 0);
        };
        // Read afresh on each call, so a change of the configuration or the closing of the runtime
        // log counts at once.
        presence->LogEnabled = [&thread] {
            const TICDCfgDetails* cfg = thread.StaticDetails->CfgDetails.get();
            return cfg != nullptr && cfg->PresenceManagement && thread.RuntimeLogOpen();
        };
        presence->LogLevel = [&thread] {
            const TICDCfgDetails* cfg = thread.StaticDetails->CfgDetails.get();
            return cfg != nullptr ? cfg->PresenceManagementLevel : 0;
        };
        // False also when there are no databases, so the caller can't take the row as written.
        presence->WriteContactStatus = [&thread](std::unique_ptr<TContactStatusUpdates> row) {
            return thread.Databases != nullptr && thread.Databases->OnlineStaticUpdate(*row);
        };
        // The key stays empty when there are no databases to allocate one.
        presence->NextContactStatusReference = [&thread] {
            std::string key;
            if (thread.Databases) thread.Databases->NextUniqueReference(32, key);
            return key;
        };
        presence->ContactStatusChanged = [&thread](const std::string& reference, const std::string& contact, uint16_t kind) {
            if (thread.Hooks.ContactStatusChanged) thread.Hooks.ContactStatusChanged(reference, contact, kind);
        };
        // The outside manager's library; none (or no object) stops the
        // manager at its start ("1108"); redirects still work.
        presence->CreateProvider = [&thread]() -> std::unique_ptr<IPresenceProvider> {
            std::string error;
            std::unique_ptr<TPSCMProvider> provider = TPSCMProvider::Load("", error);
            if (!provider && thread.MainTrace.load())
                thread.TraceFields({"PMS>StartPresenceManager.LoadLibrary", "Error", error});
            return provider;
        };
        // A new directory entry is filled from the configuration database;
        // the directory's lock is held, the connection's taken inside it.
        presence->FetchDirectoryEntry = [&thread](TExtensionDirectoryNode* entry) {
            if (thread.Databases == nullptr) return false;
            // The loader lives for this one call and takes the connection current at that moment,
            // so a reconnection is picked up by the next entry.
            TICDConfigurationLoad load;
            load.StaticConnection = thread.Databases->StaticConnection.load();
            // A lost connection is reported under the connection's lock, as
            // the key allocator reports it: the databases disconnect it and
            // their reconnection takes over.
            TICDDatabases* databases = thread.Databases.get();
            load.OnConnectionErrorGroup = [databases](int32_t database, common::TDBErrorGroup group) {
                databases->DBConnectionLostDP(database, group, false);
            };
            return load.FetchExtensionDirectoryNode(thread.StaticDetails.get(), entry);
        };
        // Without a router this callback stays unset.
        if (TICDEnvironment* router = startup.Router()) {
            presence->PostDeviceConfiguration = [router](const std::string& extension, bool create) {
                auto request = std::make_unique<TMessageEventRequest>();
                request->RequestType = mrtConfiguration;
                request->ConfigurationType = mctDevice;
                request->ItemReference = extension;
                // The create flag travels as Urgent; the request type and the extension are the
                // same for both cases.
                request->Urgent = create;
                auto event = router->NewEvent(teMessageRequest);
                // Ownership moves from the request to the event and then to the router, so neither
                // may be touched after its move.
                event->Value.Set(std::move(request));
                router->PostEvent(std::move(event));
            };
        }
        TICDCTLink* link = startup.CTLink();
        TICDEnvironment* router = startup.Router();
        // Both are needed: the callbacks belong to the link, but the lock that guards their
        // exchange is the router's.
        if (link != nullptr && router != nullptr) {
            presence->RuntimeAutoRedirect = [link](TDeviceQueueItem* device, bool on, const std::string& destination) {
                link->RuntimeAutoRedirect(device, on, destination);
            };
            // The routing thread asks it under the routing lock.
            router->LockRouter();
            // Holds the manager itself, not the holder, which is still empty here; the manager
            // therefore lives at least as long as the link keeps this callback.
            link->ExpectedForwardDestination = [presence](const TExtensionDirectoryNode& entry) {
                return presence->ExpectedRedirectDestination(entry);
            };
            router->UnlockRouter();
        }
        // Published last, so that a hook on another thread finds either no manager or one with its
        // callbacks set.
        std::atomic_store(holder.get(), presence);
    };
    hooks.StartPresenceManager = [manager](TICDMainServiceThread&) {
        if (auto m = manager()) m->StartPresenceManager();
    };
    hooks.ShutdownPresenceManager = [manager](TICDMainServiceThread&) {
        if (auto m = manager()) m->ShutdownPresenceManager();
    };
    // Directory changes raised before the manager is published are not kept for it.
    startup.DirectoryChangeEvent = [manager](TExtensionDirectory& directory, bool deleted, const std::string& extension,
                                            TExtensionDirectoryNode* entry) {
        if (auto m = manager()) m->ExtensionDirectoryChangeEvent(directory, deleted, extension, entry);
    };
    startup.DirectoryRequestEvent = [manager](TExtensionDirectory& directory, TExtensionDirectoryNode* entry) {
        if (auto m = manager()) m->ExtensionDirectoryRequestEvent(directory, entry);
    };
    // Having a manager is not enough: it must have reached pssRunning. The device broadcasts ask
    // this for a client's logon facts.
    startup.PresenceRunning = [manager] {
        auto m = manager();
        return m != nullptr && m->State() == pssRunning;
    };
    hooks.DispatchPresenceEvents = [manager] {
        if (auto m = manager()) m->Dispatch();
    };
    hooks.ProcessPresenceEvent = [manager](TPresenceEventRequest& request) {
        if (auto m = manager()) m->ProcessPresenceEvent(request);
    };
    // The kind crosses the hook as a plain byte, so callers must pass a value of
    // TPresenceRequestType.
    hooks.CreatePresenceEvent = [manager](uint8_t kind, const std::string& reference, bool deleted) {
        if (auto m = manager()) m->CreatePresenceEvent(static_cast<TPresenceRequestType>(kind), reference, deleted);
    };
    hooks.ProcessPresenceAutoRedirect = [manager](const std::string& reference, bool deleted) {
        if (auto m = manager()) m->ProcessPresenceAutoRedirect(reference, deleted);
    };
    // The configuration administration's seam of the same name ends here.
    hooks.ReapplyPresenceRedirects = [manager](const std::string& oldDestination) {
        if (auto m = manager()) m->ReapplyPresenceRedirects(oldDestination);
    };
}

}  // namespace server
