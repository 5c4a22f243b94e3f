// Test support: a request dispatcher bound to a server and the sessions, its
// deferred logons counted rather than filed. Kept in its own file because
// the dispatcher's header and the main service thread's header each name
// the deferred logon's event.
#pragma once

#include <memory>

namespace server {
class TClientSessions;
class TICDServer;
class TRequestDispatcher;
}  // namespace server

namespace server::sessiontests {

class TDispatcherHarness {
public:
    TDispatcherHarness(TICDServer& server, TClientSessions& sessions);
    ~TDispatcherHarness();
    int Deferred() const;

private:
    std::unique_ptr<TRequestDispatcher> dispatcher_;
    std::shared_ptr<int> deferred_;
};

}  // namespace server::sessiontests
