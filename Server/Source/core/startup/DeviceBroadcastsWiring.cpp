#include "Server/Source/core/startup/DeviceBroadcastsWiring.h"

#include <memory>

#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/CalendarWiring.h"
#include "Server/Source/core/startup/ConfigAdministrationWiring.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

namespace {

void FillSessionSeams(TSessionSeams& seams, TDeviceBroadcasts* b)
{
    seams.PostDeviceFeatureInformation = [b](TICDClientConn* c, TDeviceQueueItem* d) {
        b->PostDeviceFeatureInformation(c, d);
    };
    seams.EnumerateParkDevices = [b](TICDClientConn* c) { b->EnumerateParkDevices(c); };
    seams.RemoveAllTappedDeviceLinksFromClient = [b](TICDClientConn* c) { b->RemoveAllTappedDeviceLinksFromClient(c); };
    seams.RemoveAllTappedAgentLinksFromClient = [b](TICDClientConn* c) { b->RemoveAllTappedAgentLinksFromClient(c); };
    seams.RemoveAllTappedQueueLinksFromClient = [b](TICDClientConn* c) { b->RemoveAllTappedQueueLinksFromClient(c); };
    seams.UpdateRealtimeSubscriptions = [b](TICDClientConn* c) { b->UpdateRealtimeSubscriptions(c); };
    seams.BroadcastDP = [b](TICDClientConn* c, int32_t flags) { b->BroadcastDP(c, flags); };
    seams.SendBLFDeviceObject = [b](TICDClientConn* c) { b->SendBLFDeviceObject(c); };
    seams.SendRealtimeAgentQueueStats = [b](TRealtimeQueueAgentHandlingItem* i) { b->SendRealtimeAgentQueueStats(i); };
    seams.ServiceStatus = [b] { return b->ServiceStatusFacts(); };
}

void ClearSessionSeams(TSessionSeams& seams)
{
    seams.PostDeviceFeatureInformation = nullptr;
    seams.EnumerateParkDevices = nullptr;
    seams.RemoveAllTappedDeviceLinksFromClient = nullptr;
    seams.RemoveAllTappedAgentLinksFromClient = nullptr;
    seams.RemoveAllTappedQueueLinksFromClient = nullptr;
    seams.UpdateRealtimeSubscriptions = nullptr;
    seams.BroadcastDP = nullptr;
    seams.SendBLFDeviceObject = nullptr;
    seams.SendRealtimeAgentQueueStats = nullptr;
    seams.ServiceStatus = nullptr;
}

}  // namespace

void InstallDeviceBroadcasts(TICDSystemStartup& startup, TMainServiceHooks& hooks)
{
    auto holder = std::make_shared<std::unique_ptr<TDeviceBroadcasts>>();
    hooks.InitializeSystem = [&startup, holder, initialise = hooks.InitializeSystem](TICDMainServiceThread& thread) {
        // The broadcast runs take the router's own routing lock.
        if (TICDEnvironment* router = startup.Router(); router != nullptr && router->RouteThread() != nullptr)
            thread.BindRoutingLock(&router->RouteThread()->RoutingLock());
        if (startup.Router() != nullptr && startup.Server() != nullptr && !*holder) {
            *holder =
                std::make_unique<TDeviceBroadcasts>(thread, *startup.Router(), *startup.Server(), startup.CTLink());
            // A device tap needs the user's read right on the device.
            if (thread.StaticDetails) {
                auto rights = std::make_shared<TCommunityAccessRights>(*startup.Server(), *thread.StaticDetails);
                rights->Router = startup.Router();
                rights->OnTrace = [&thread](const std::string& text) {
                    if (thread.MainTrace.load()) thread.TraceMain(text);
                };
                (*holder)->DevicePermission = [rights](const std::string& group, const std::string& number) {
                    bool read = false, write = false;
                    rights->GetCommunityDevicePermissions(group, number, read, write);
                    return read;
                };
            }
            // The logon's calendar and presence facts, read when a client
            // logs on (the presence manager is made after this object).
            if (TCalendarWiring* calendar = startup.Calendar(); calendar != nullptr)
                (*holder)->CalendarRunning = [calendar] { return calendar->Running(); };
            (*holder)->PresenceRunning = [&startup] { return startup.PresenceRunning && startup.PresenceRunning(); };
            (*holder)->InstallHooks(thread.Hooks);
            if (TClientSessionsWiring* sessions = startup.Sessions(); sessions != nullptr) {
                TClientSessions* s = &sessions->Sessions();
                FillSessionSeams(s->Seams, holder->get());
                (*holder)->LogoutLinkedClient = [s](TICDClientConn* c, uint16_t instigator) {
                    s->ClientLogoutEvent(c, 0, instigator);
                };
                (*holder)->PostGeneralInformation = [s](TICDClientConn* c) {
                    s->ICDPostActiveQueueInfo(c);
                    s->ICDPostNotReadyReasonCodes(c);
                    s->ICDPostAgentHotDeskingDetails(c);
                };
                (*holder)->BindRequests(sessions->Dispatcher());
            }
            // A queue status change (records 6 and 31) sends the agent's
            // statistics in that queue to the realtime statistics clients.
            if (TClientRequests* requests = startup.ClientRequests(); requests != nullptr) {
                TDeviceBroadcasts* b = holder->get();
                requests->SendRealtimeAgentQueueStats = [b](void* item) {
                    b->SendRealtimeAgentQueueStats(static_cast<TRealtimeQueueAgentHandlingItem*>(item));
                };
                requests->LoggingDatabaseSize = [b] { return b->LoggingDatabaseSize.load(); };
            }
            // The routing thread runs already and raises the router's, the
            // CT link's and the call tracker's events under its routing lock:
            // they are pointed here under the same lock, once the object is
            // whole. The start goes on meanwhile: the routing thread may be
            // in the pass that monitors every device after its CT login.
            startup.BindUnderRoutingLock([b = holder->get(), tracker = startup.CallTracker()] {
                b->Bind();
                if (tracker != nullptr) b->BindCallTracker(*tracker);
            });
        }
        BindConfigAdministrationPeers(startup, holder->get());
        if (initialise) initialise(thread);
    };
    hooks.ShutdownComponents = [&startup, holder, shutdown = hooks.ShutdownComponents](TICDMainServiceThread& thread) {
        // The router goes inside the shutdown: the broadcast runs (on this
        // thread) take its lock no more.
        thread.BindRoutingLock(nullptr);
        thread.Hooks.CTLinkTappers = nullptr;
        // The router, its CT link and the client protocol server stop inside
        // the shutdown: no event or request reaches this object afterwards.
        if (shutdown) shutdown(thread);
        // The tracker normally went with the router; one left behind (its
        // routing thread stopped) no longer calls this object.
        if (*holder && startup.CallTracker() != nullptr) TDeviceBroadcasts::UnbindCallTracker(*startup.CallTracker());
        if (*holder) {
            thread.Hooks.BroadcastDeviceStatusChanges = nullptr;
            thread.Hooks.ResetDeviceStatusInformation = nullptr;
            thread.Hooks.PrepareSystemStatusBroadcast = nullptr;
            thread.Hooks.SendStatusStatisticsBroadcast = nullptr;
            thread.Hooks.SendAgentWallboardBroadcast = nullptr;
            thread.Hooks.SendWallboardBroadcast = nullptr;
            thread.Hooks.SendFullStatisticsBroadcast = nullptr;
            thread.Hooks.SummaryRefresh = nullptr;
        }
        if (*holder && startup.Sessions() != nullptr) {
            ClearSessionSeams(startup.Sessions()->Sessions().Seams);
            TDeviceBroadcasts::UnbindRequests(startup.Sessions()->Dispatcher());
        }
        if (TClientRequests* requests = startup.ClientRequests(); *holder && requests != nullptr) {
            requests->SendRealtimeAgentQueueStats = nullptr;
            requests->LoggingDatabaseSize = nullptr;
        }
        BindConfigAdministrationPeers(startup, nullptr);
        holder->reset();
    };
}

}  // namespace server
