// ClientRequestsWiring: at start-up, the request dispatcher of the client
// protocol server with the rows of the client requests (agent state, call
// requests, call control) filled, bound to the server's request event. The
// returned object owns both; it must outlive the server's listening.
#pragma once

#include <memory>

namespace server {

class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;

std::shared_ptr<void> WireClientRequests(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router);

}  // namespace server
