// The configuration administration handlers of the running server, bound to
// the request dispatcher's rows, the sessions' queue set-up and the main
// service thread's trace and configuration.
#pragma once

#include <memory>

namespace server {

class TClientSessions;
class TDeviceBroadcasts;
class TICDSystemStartup;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;

// The returned object owns the handlers; free it before the dispatcher, the
// sessions and the thread's configuration. Null when the thread has no
// configuration or connection list yet.
std::shared_ptr<void> WireConfigAdministration(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                                               TRequestDispatcher& dispatcher, TClientSessions& sessions);

// The administration's seams to what the start-up makes beside it: the
// device broadcasts (the general audience's queue and not-ready reason
// records, the queues' agent counts), the CT link (monitoring, the shutdown
// pass) and the voice handling (ports). Bound when the device broadcasts
// are made; `broadcasts` nullptr clears the broadcasts' seams again. Nothing
// happens before the administration exists.
void BindConfigAdministrationPeers(TICDSystemStartup& startup, TDeviceBroadcasts* broadcasts);

}  // namespace server
