/*
 * Wires a real request dispatcher between a server and the client sessions: requests the server
 * raises go to the dispatcher, which the sessions are bound to, and logons it defers are counted
 * instead of run. A test runs such a logon by hand through RunDeferred.
 */
#include "Server/Source/sessions/tests/DispatcherHarness.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server::sessiontests {

TDispatcherHarness::TDispatcherHarness(TICDServer& server, TClientSessions& sessions)
    : dispatcher_(std::make_unique<TRequestDispatcher>(server)), deferred_(std::make_shared<int>(0))
{
    // The handler keeps this plain pointer, so the server must raise no request once the harness
    // is gone.
    TRequestDispatcher* d = dispatcher_.get();
    server.OnRequestEvent = [d](uint16_t request, TICDClientConn* c, const TRequestData& data, int32_t invoke) {
        d->CRNEvt(request, c, data, invoke);
    };
    sessions.Bind(*dispatcher_);
    auto count = deferred_;
    dispatcher_->AddRuntimeEvent = [count](TRuntimeLoginEvent) { ++*count; };
}

// Defined here because the unique_ptr needs the dispatcher's full type to delete it.
TDispatcherHarness::~TDispatcherHarness() = default;

int TDispatcherHarness::Deferred() const { return *deferred_; }

void TDispatcherHarness::RunDeferred(TClientSessions& sessions, TICDClientConn* connection, int32_t invokeId,
                                     const char* loginName, const char* extension, const char* mac,
                                     const char* password)
{
    auto* login = new TLogin;
    login->ClientType = 4;
    login->Password = password;
    login->LoginName = loginName;
    login->MACAddress = mac;
    login->Extension = extension;
    login->ExtensionPhoneType = 1;
    sessions.ProcessDeferredLogin(login, connection, invokeId);
}

}  // namespace server::sessiontests
