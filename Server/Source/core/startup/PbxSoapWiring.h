// The start-up's wiring of the PBX SOAP client (TZelkHooks): started by the
// system initialisation after the configuration load, from the configuration's external-source
// connection properties; asked by the deferred logon for the device lines of
// a number; freed by the thread's StopZelk step.
#pragma once

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

class TICDSystemStartup;

// Fills the start-up's StartPbxSoap step and the thread's StopZelk and
// connection property hooks; `startup` must outlive the hooks.
void InstallPbxSoap(TICDSystemStartup& startup, TMainServiceHooks& hooks);

}  // namespace server
