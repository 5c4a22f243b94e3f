#include "Server/Source/core/startup/TClientSessionsWiring.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/sessions/TEnvironmentSessionRouter.h"

namespace server {

TClientSessionsWiring::TClientSessionsWiring(TICDMainServiceThread& thread, TICDServer& server,
                                             TICDEnvironment& router, TICDCTLink* ctLink)
    : dispatcher_(std::make_unique<TRequestDispatcher>(server)),
      router_(std::make_unique<TEnvironmentSessionRouter>(router, ctLink)),
      sessions_(std::make_unique<TClientSessions>(thread, server, *router_))
{
    TRequestDispatcher* dispatcher = dispatcher_.get();
    server.OnRequestEvent = [dispatcher](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                         int32_t invokeId) { dispatcher->CRNEvt(request, connection, data, invokeId); };
    server.OnKeepAliveEvent = [dispatcher](TICDClientConn* connection, int32_t invokeId, std::string_view record) {
        dispatcher->KeepAliveNotifyEvent(connection, invokeId, record);
    };
    sessions_->Bind(*dispatcher_);
    // Connections deleted while in use are freed later on this (the
    // application) thread's loop.
    sessions_->Attach();
}

TClientSessionsWiring::~TClientSessionsWiring()
{
    // A logon the throttle holds runs into the sessions: none may run once
    // they go.
    dispatcher_->Throttle.Stop();
}

}  // namespace server
