// The least service shell: runs one main service thread in the foreground on
// the calling thread (the program's main thread), which pumps the
// application loop the thread's steps are sent to. SIGTERM and SIGINT
// terminate the thread; the function returns once it has stopped.
//
// The status handler records each status and reports it as a line
// ("Server status is initialising", "active", "shutting down", "inactive")
// through `report`. Call before any other thread exists: SIGTERM and SIGINT
// are blocked for the process while it runs (and delivered to it through a
// signal descriptor), then restored.
#pragma once

#include <functional>
#include <string>

#include "Server/Source/core/TMainServiceHooks.h"

namespace server {

// "Server status is ..." for a status value.
std::string ServerStatusLine(uint8_t status);

// 0 after a stop, 1 when the signals or the loop could not be set up.
int RunMainServiceThreadInForeground(TMainServiceHooks hooks = {},
                                     const std::function<void(const std::string& line)>& report = {});

}  // namespace server
