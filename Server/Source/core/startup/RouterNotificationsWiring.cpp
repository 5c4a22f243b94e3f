#include "Server/Source/core/startup/RouterNotificationsWiring.h"

#include <memory>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/platform/FireEvent.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

void InstallRouterNotifications(TICDSystemStartup& startup, TMainServiceHooks& hooks)
{
    auto holder = std::make_shared<std::unique_ptr<TRouterNotifications>>();
    startup.RouterNotificationSends = [holder] { return *holder ? (*holder)->Sends.Members() : TSeamMembers{}; };
    startup.ShutdownDBObjects = [holder] {
        if (*holder) (*holder)->ShutdownDBObjects();
    };
    hooks.InitializeSystem = [&startup, holder, initialise = hooks.InitializeSystem](TICDMainServiceThread& thread) {
        if (startup.Router() != nullptr && startup.Server() != nullptr && !*holder) {
            *holder = std::make_unique<TRouterNotifications>(thread, *startup.Router(), *startup.Server());
            TRouterNotifications& notifications = **holder;
            // A data call's result completes its gateway transaction and
            // reaches the gateway client (RGNE holds the store's lock).
            notifications.GatewayTransactions = &startup.GatewayTransactions();
            notifications.Sends.GatewayResult = [&startup](TICDClientConn* gateway, const std::string& transactionId,
                                                           int32_t) {
                TClientRequests* requests = startup.ClientRequests();
                if (requests == nullptr) return;
                if (TGatewayTransactionItem* transaction = startup.GatewayTransactions().Transactions.Find(transactionId))
                    requests->SendGatewayTransaction(gateway, transaction);
            };
            // An agent's readiness reaches its colleagues.
            notifications.Sends.ColleagueAvailable = [&startup](TICDClientConn* client, bool available) {
                if (TClientSessionsWiring* sessions = startup.Sessions())
                    sessions->Sessions().ICDPostAgentColleagueAvailableInfo(client, available);
            };
            // The routing thread already runs and raises the router's events
            // (the CT link's login among them) under its routing lock: the
            // handlers are set under the same lock, without the start waiting
            // for a long pass of the thread.
            startup.BindUnderRoutingLock([&notifications, &router = *startup.Router()] {
                notifications.Bind();
                // A CT logon that failed before the handlers were bound is heard now.
                if (router.UnheardLogonFailure) {
                    router.UnheardLogonFailure = false;
                    common::FireEvent(router.OnCTServerStatusEvent, router.CTLinkUp.load(), 1);
                }
            });
        }
        if (initialise) initialise(thread);
    };
    hooks.ShutdownComponents = [holder, shutdown = hooks.ShutdownComponents](TICDMainServiceThread& thread) {
        // The router (and its CT link) stop and go inside the shutdown: no
        // notification can arrive once it returns.
        if (shutdown) shutdown(thread);
        holder->reset();
    };
}

}  // namespace server
