// The start-up's wiring of the presence manager (TPresenceManager): created
// at the end of the system initialisation, when the router and its CT link
// exist; started and stopped by the thread's presence steps; reached by the
// configuration handlers through the thread's presence hooks.
#pragma once

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

class TICDSystemStartup;

// Wraps the system initialisation hook of `hooks` (already filled by
// `startup`) and fills the presence steps and hooks; `startup` must outlive
// the hooks.
void InstallPresence(TICDSystemStartup& startup, TMainServiceHooks& hooks);

}  // namespace server
