// The bindings to the client protocol server, the request dispatcher and
// the main service thread's hooks.
#include "Server/Source/sessions/TClientSessions.h"

#include <algorithm>
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// Connects the session object to the server and the dispatcher through stored lambdas. They
// capture this, and deferredOutcome_ captures the dispatcher by reference, so each captured object
// must outlive the last call made through them. Connects, disconnects, logons and logouts then all
// end in methods of this class.
void TClientSessions::Bind(TRequestDispatcher& dispatcher)
{
    server_.OnConnectEvent = [this](TICDServer&, common::TConnectionNode* node, TICDClientConn*& connection) {
        ClientConnectEvent(node, connection);
    };
    server_.OnDisconnectEvent = [this](TICDServer&, TICDClientConn* connection) { ClientDisconnectEvent(connection); };
    dispatcher.DeviceRegistered = [this](const std::string& extension) { return router_.DeviceRegistered(extension); };
    // Lock and unlock are two separate calls with no guard object, so the dispatcher must pair
    // them itself, also when something throws in between.
    dispatcher.LockLogonLogout = [this] { LogonLock().lock(); };
    dispatcher.UnlockLogonLogout = [this] { LogonLock().unlock(); };
    dispatcher.AddRuntimeEvent = [this](TRuntimeLoginEvent event) { DeferLogon(std::move(event)); };
    dispatcher.SetLogonHandler([this](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
        common::TClientLogonRecord logon;
        // A record that does not decode ends here with ICDEC_UNKNOWN; ClientLogonEvent, which
        // answers the client, is not reached.
        if (!common::DecodeClientLogon(data.Record, logon)) return int32_t{common::ICDEC_UNKNOWN};
        // ClientLogonEvent upper-cases the name in place, so it gets a copy.
        std::string name = logon.LoginName;
        return ClientLogonEvent(connection, invokeId, ICDIT_USER, name, logon.Password, logon.RemoteProcessing,
                                logon.Extension, logon.MACAddress, logon.ExtensionPhoneType, false);
    });
    // A deferred logon's outcome counts in the dispatcher's throttle.
    deferredOutcome_ = [&dispatcher](TICDClientConn* connection, const std::string& loginName, int32_t code) {
        dispatcher.DeferredLogonOutcome(connection, loginName, code);
    };
    dispatcher.SetHandler(common::crtClientLogout,
                          [this](TICDClientConn* connection, int32_t invokeId, const TRequestData&) {
                              ClientLogoutEvent(connection, invokeId, ICDIT_USER);
                          });
}

void TClientSessions::InstallHooks(TMainServiceHooks& hooks)
{
    // The static_cast checks nothing: the hook's pointer must really be a TICDClientConn. The
    // value is cut to 16 bits, so 65537 would arrive as 1.
    hooks.ClientLogoutCompletion = [this](void* connection, int32_t value, common::TDateTime due) {
        ClientLogoutCompletion(static_cast<TICDClientConn*>(connection), static_cast<uint16_t>(value), due);
    };
    hooks.AutomaticAgentLogon = [this] { AutomaticAgentLogon(); };
    // The request must be a heap TLogin that nobody else frees, and the connection must carry the
    // use that DeferLogon took. ProcessDeferredLogin gives up both, so this may run once for each
    // deferred logon.
    hooks.ProcessDeferredLogin = [this](void* request, void* connection, int32_t invokeId) {
        ProcessDeferredLogin(static_cast<TLogin*>(request), static_cast<TICDClientConn*>(connection), invokeId);
    };
}

}  // namespace server
