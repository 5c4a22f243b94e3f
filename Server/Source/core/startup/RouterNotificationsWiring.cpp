#include "Server/Source/core/startup/RouterNotificationsWiring.h"

#include <memory>
#include <mutex>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"

namespace server {

void InstallRouterNotifications(TICDSystemStartup& startup, TMainServiceHooks& hooks)
{
    auto holder = std::make_shared<std::unique_ptr<TRouterNotifications>>();
    hooks.InitializeSystem = [&startup, holder, initialise = hooks.InitializeSystem](TICDMainServiceThread& thread) {
        if (startup.Router() != nullptr && startup.Server() != nullptr && !*holder) {
            // The routing thread already runs and raises the router's events
            // (the CT link's login among them) under its routing lock: the
            // handlers are set under the same lock.
            std::scoped_lock guard(startup.Router()->RouteThread()->RoutingLock());
            *holder = std::make_unique<TRouterNotifications>(thread, *startup.Router(), *startup.Server());
            (*holder)->Bind();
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
