// Test support: a request dispatcher bound to a server and the sessions, its
// deferred logons counted rather than filed. Kept in its own file because
// the dispatcher's header and the main service thread's header each name
// the deferred logon's event.
#pragma once

#include <cstdint>
#include <memory>

namespace server {
class TClientSessions;
class TICDClientConn;
class TICDServer;
class TRequestDispatcher;
}  // namespace server

namespace server::sessiontests {

class TDispatcherHarness {
public:
    TDispatcherHarness(TICDServer& server, TClientSessions& sessions);
    ~TDispatcherHarness();
    int Deferred() const;
    // Runs a deferred logon of a console at the extension as the main
    // service thread's event would.
    static void RunDeferred(TClientSessions& sessions, TICDClientConn* connection, int32_t invokeId,
                            const char* loginName, const char* extension, const char* mac,
                            const char* password = "s3cr3tPW");

private:
    std::unique_ptr<TRequestDispatcher> dispatcher_;
    std::shared_ptr<int> deferred_;
};

}  // namespace server::sessiontests
