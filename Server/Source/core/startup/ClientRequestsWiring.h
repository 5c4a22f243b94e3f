// The client requests other than logon and logout (agent state, calls, call
// control, packets, messages, data calls, remote agent control): their rows
// in the sessions' request dispatcher, the gateway transaction store of the
// start-up, and the remote logon and logout through the sessions.
#pragma once

#include <memory>

namespace server {

class TClientSessions;
class TGatewayTransactionObject;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;

// The returned object owns the handlers; free it before the dispatcher, the
// sessions, the store and the router.
std::shared_ptr<void> WireClientRequests(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                                         TRequestDispatcher& dispatcher, TClientSessions& sessions,
                                         TGatewayTransactionObject* store);

}  // namespace server
