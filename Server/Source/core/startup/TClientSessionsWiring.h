// TClientSessionsWiring: the request dispatcher and the client sessions of
// the running server, bound to its client protocol server, router and main
// service thread. Created by the start-up right after the client protocol
// server; freed after it.
#pragma once

#include <memory>

namespace server {

class TClientSessions;
class TEnvironmentSessionRouter;
class TICDCTLink;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;

class TClientSessionsWiring {
public:
    // Binds the server's connect, disconnect, request and keep-alive events,
    // the dispatcher's logon and logout rows and the thread's session hooks.
    TClientSessionsWiring(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                          TICDCTLink* ctLink);
    ~TClientSessionsWiring();

    // Other request handlers fill their rows here.
    TRequestDispatcher& Dispatcher() { return *dispatcher_; }
    TClientSessions& Sessions() { return *sessions_; }

private:
    std::unique_ptr<TRequestDispatcher> dispatcher_;
    std::unique_ptr<TEnvironmentSessionRouter> router_;
    std::unique_ptr<TClientSessions> sessions_;
};

}  // namespace server
