// The start-up's wiring of the router's notifications to their handlers
// (TRouterNotifications): made and bound once the router and the client
// protocol server exist, just before the system initialisation; freed after
// the component shutdown, when the router that raised them is gone.
#pragma once

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

class TICDSystemStartup;

// Wraps the system initialisation and component shutdown hooks of `hooks`
// (already filled by `startup`); `startup` must outlive the hooks.
void InstallRouterNotifications(TICDSystemStartup& startup, TMainServiceHooks& hooks);

}  // namespace server
