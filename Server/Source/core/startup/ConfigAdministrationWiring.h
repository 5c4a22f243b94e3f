// The configuration administration handlers of the running server, bound to
// the request dispatcher's rows, the sessions' queue set-up and the main
// service thread's trace and configuration.
#pragma once

#include <memory>

namespace server {

class TClientSessions;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;

// The returned object owns the handlers; free it before the dispatcher, the
// sessions and the thread's configuration. Null when the thread has no
// configuration or connection list yet.
std::shared_ptr<void> WireConfigAdministration(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                                               TRequestDispatcher& dispatcher, TClientSessions& sessions);

}  // namespace server
