// The client requests other than logon and logout (agent state, calls, call
// control, packets, messages, data calls, remote agent control): their rows
// in the sessions' request dispatcher, the gateway transaction store of the
// start-up, and the remote logon and logout through the sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace server {

class TClientRequests;
class TClientSessions;
class TICDClientConn;
class TGatewayTransactionObject;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;

// The returned object owns the handlers; free it before the dispatcher, the
// sessions, the store and the router. `calendarRequest` answers the calendar
// fetch kinds (empty: they fail).
std::shared_ptr<void> WireClientRequests(
    TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router, TRequestDispatcher& dispatcher,
    TClientSessions& sessions, TGatewayTransactionObject* store,
    std::function<void(TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart)> calendarRequest = {});
// The request handlers the returned object owns (nullptr for none).
TClientRequests* ClientRequestsOf(const std::shared_ptr<void>& wiring);

}  // namespace server
