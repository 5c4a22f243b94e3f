// The start-up's wiring of the PBX SOAP client (TZelkHooks): started at the
// end of the system initialisation, from the configuration's external-source
// connection properties; asked by the deferred logon for the device lines of
// a number; freed by the thread's StopZelk step.
#pragma once

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

class TICDSystemStartup;

// Wraps the system initialisation hook of `hooks` (already filled by
// `startup`) and fills StopZelk; `startup` must outlive the hooks.
void InstallPbxSoap(TICDSystemStartup& startup, TMainServiceHooks& hooks);

}  // namespace server
