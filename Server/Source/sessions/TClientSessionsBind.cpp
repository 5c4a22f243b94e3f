// The bindings to the client protocol server, the request dispatcher and
// the main service thread's hooks, and the deferred logon.
#include "Server/Source/sessions/TClientSessions.h"

#include <algorithm>
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "common/protocol/ClientRecords.h"

namespace server {

void TClientSessions::Bind(TRequestDispatcher& dispatcher)
{
    server_.OnConnectEvent = [this](TICDServer&, common::TConnectionNode* node, TICDClientConn*& connection) {
        ClientConnectEvent(node, connection);
    };
    server_.OnDisconnectEvent = [this](TICDServer&, TICDClientConn* connection) { ClientDisconnectEvent(connection); };
    dispatcher.DeviceRegistered = [this](const std::string& extension) { return router_.DeviceRegistered(extension); };
    dispatcher.LockLogonLogout = [this] { LogonLock().lock(); };
    dispatcher.UnlockLogonLogout = [this] { LogonLock().unlock(); };
    dispatcher.AddRuntimeEvent = [this](TRuntimeLoginEvent event) {
        AddDeferredLogon(event.Login.release(), event.Connection, event.InvokeId, event.Due);
    };
    dispatcher.SetHandler(common::crtClientLogon, [this](TICDClientConn* connection, int32_t invokeId,
                                                         const TRequestData& data) {
        common::TClientLogonRecord logon;
        if (!common::DecodeClientLogon(data.Record, logon)) return;
        std::string name = logon.LoginName;
        ClientLogonEvent(connection, invokeId, ICDIT_USER, name, logon.Password, logon.RemoteProcessing,
                         logon.Extension, logon.MACAddress, logon.ExtensionPhoneType, false);
    });
    dispatcher.SetHandler(common::crtClientLogout,
                          [this](TICDClientConn* connection, int32_t invokeId, const TRequestData&) {
                              ClientLogoutEvent(connection, invokeId, ICDIT_USER);
                          });
}

void TClientSessions::InstallHooks(TMainServiceHooks& hooks)
{
    hooks.ClientLogoutCompletion = [this](void* connection, int32_t value, common::TDateTime due) {
        ClientLogoutCompletion(static_cast<TICDClientConn*>(connection), static_cast<uint16_t>(value), due);
    };
    hooks.AutomaticAgentLogon = [this] { AutomaticAgentLogon(); };
    hooks.ProcessDeferredLogin = [this](void* request, void* connection, int32_t invokeId) {
        ProcessDeferredLogin(static_cast<TLogin*>(request), static_cast<TICDClientConn*>(connection), invokeId);
    };
}

void TClientSessions::ProcessDeferredLogin(TLogin* login, TICDClientConn* connection, int32_t invokeId)
{
    std::unique_ptr<TLogin> owned(login);
    if (owned == nullptr || connection == nullptr) return;
    std::string mac = owned->MACAddress;
    const std::vector<TDeviceLine> lines =
        Seams.GetLinesByDN ? Seams.GetLinesByDN(owned->Extension) : std::vector<TDeviceLine>();
    if (!mac.empty()) {
        // The MAC address given must be one of the number's devices.
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const TDeviceLine& l) { return l.DeviceName == mac; });
        if (!found) mac.clear();
    } else if (lines.size() == 1) {
        mac = lines.front().DeviceName;
    }
    if (lines.size() > 1) SendMacAddressesInfo(owned->Extension, lines, connection);
    if (lines.size() == 1) SetDVNDirNoInfo(owned->Extension, lines.front().DeviceName, connection, &lines);
    std::scoped_lock logon(LogonLock());
    std::string name = owned->LoginName;
    ClientLogonEvent(connection, invokeId, ICDIT_USER, name, owned->Password, owned->RemoteProcessing,
                     owned->Extension, mac, owned->ExtensionPhoneType, true);
}

}  // namespace server
