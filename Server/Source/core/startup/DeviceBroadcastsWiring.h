// The start-up's wiring of the device-side client traffic (TDeviceBroadcasts):
// made and bound with the router's and CT link's events and the client
// sessions' device and tap seams just before the system initialisation;
// unbound and freed after the component shutdown.
#pragma once

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

class TICDSystemStartup;

// Wraps the system initialisation and component shutdown hooks of `hooks`
// (already filled by `startup`); `startup` must outlive the hooks.
void InstallDeviceBroadcasts(TICDSystemStartup& startup, TMainServiceHooks& hooks);

}  // namespace server
