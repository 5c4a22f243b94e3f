// The deferred logon: a logon at a device the CTI driver does not know
// passes only when the PBX carries the logon's number on the device the
// client names (its MAC address field), or on exactly one device.
#include <algorithm>
#include <memory>
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace sessions;

bool TClientSessions::CredentialsRefused(TICDClientConn* connection, const std::string& loginName,
                                         const std::string& password)
{
    if (LoginStateOf(connection) == clfLoggedIn) return true;
    std::string name = loginName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    TICDAgentDetails* agent = thread_.StaticDetails->AgentList->FindAgentByLoginName(name);
    if (agent == nullptr) return true;
    return SecurityLevel() < kNoPasswordSecurityLevel && agent->Password.str() != password;
}

void TClientSessions::DeferLogon(TRuntimeLoginEvent event)
{
    TICDClientConn* connection = event.Connection;
    if (connection == nullptr || event.Login == nullptr) return;
    std::scoped_lock logon(LogonLock());
    const TLogin& l = *event.Login;
    // A wrong login name or password is refused now, as the ordinary logon
    // refuses it: nothing waits for the PBX on its behalf.
    if (CredentialsRefused(connection, l.LoginName, l.Password)) {
        std::string name = l.LoginName;
        const int32_t code = ClientLogonEvent(connection, event.InvokeId, ICDIT_USER, name, l.Password,
                                              l.RemoteProcessing, l.Extension, l.MACAddress, l.ExtensionPhoneType,
                                              true);
        if (deferredOutcome_) deferredOutcome_(connection, l.LoginName, code);
        return;
    }
    // Taken under the logon lock, as the disconnect's check of the uses is.
    connection->AddRef();
    try {
        AddDeferredLogon(event.Login.get(), connection, event.InvokeId, event.Due);
        event.Login.release();  // the runtime event owns it now
    } catch (...) {
        connection->Release();
        throw;
    }
}

void TClientSessions::ProcessDeferredLogin(TLogin* login, TICDClientConn* connection, int32_t invokeId)
{
    std::unique_ptr<TLogin> owned(login);
    if (connection == nullptr) return;
    // The use DeferLogon took: let go last, when the connection may be freed
    // (a client that disconnected while its logon waited).
    struct TUse {
        TICDClientConn* Connection;
        ~TUse() { Connection->Release(); }
    } use{connection};
    if (owned == nullptr) return;
    // Its outcome counts once decided, whichever way it ends (before the use
    // goes: the connection may go with it).
    int32_t outcome = common::ICDEC_UNKNOWN;
    struct TOutcome {
        TClientSessions& Sessions;
        TICDClientConn* Connection;
        const std::string& LoginName;
        const int32_t& Code;
        ~TOutcome()
        {
            if (Sessions.deferredOutcome_) Sessions.deferredOutcome_(Connection, LoginName, Code);
        }
    } counted{*this, connection, owned->LoginName, outcome};
    bool answered = false;
    try {
        const TLogin& l = *owned;
        Trace({"RuntimeEvent", "rteLogin", l.LoginName, l.Extension, l.MACAddress});
        if (!IsConnected(connection)) {
            Trace({"rteLogin", "Disconnected", "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection)});
            return;
        }
        std::string name = l.LoginName;
        // The PBX's devices go only to a client whose password holds: a
        // refused logon is answered as the ordinary logon answers it, and the
        // PBX is not asked.
        if (CredentialsRefused(connection, l.LoginName, l.Password)) {
            answered = true;  // the logon answers (once, also after an exception)
            std::scoped_lock logon(LogonLock());
            outcome = ClientLogonEvent(connection, invokeId, ICDIT_USER, name, l.Password, l.RemoteProcessing,
                                       l.Extension, l.MACAddress, l.ExtensionPhoneType, true);
            return;
        }
        const std::vector<TDeviceLine> lines =
            Seams.GetLinesByDN ? Seams.GetLinesByDN(l.Extension) : std::vector<TDeviceLine>();
        std::string mac = l.MACAddress;
        int32_t refusal = -1;
        const char* error = nullptr;
        if (!mac.empty()) {
            const bool found = std::any_of(lines.begin(), lines.end(), [&](const TDeviceLine& line) {
                return line.Extension == l.Extension && line.DeviceName == mac;
            });
            if (!found) refusal = common::ICDEC_INVALID_MAC_ADDRESS, error = "Error(ICDEC_INVALID_MAC_ADDRESS(2))";
        } else if (lines.size() == 1) {
            mac = lines.front().DeviceName;
        } else if (lines.size() > 1) {
            refusal = common::ICDEC_INVALID_MAC_ADDRESS, error = "Error(ICDEC_INVALID_MAC_ADDRESS)";
        } else {
            refusal = common::ICDEC_INVALIDEXTENSION, error = "Error(ICDEC_INVALIDEXTENSION)";
        }
        if (refusal >= 0) {
            Trace({"rteLogin", error, "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection),
                   "CLN:" + l.LoginName, "MAC:" + l.MACAddress});
            Refuse(connection, invokeId, refusal, answered);
            // The devices on the number, so that the client can offer the right one.
            if (refusal == common::ICDEC_INVALID_MAC_ADDRESS && !lines.empty() && invokeId != 0 &&
                IsConnected(connection))
                SendMacAddressesInfo(l.Extension, lines, connection);
            return;
        }
        std::scoped_lock logon(LogonLock());
        // Gone while the PBX was asked: nobody to log on.
        if (!IsConnected(connection)) {
            Trace({"rteLogin", "Disconnected", "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection)});
            return;
        }
        SetDVNDirNoInfo(l.Extension, mac, connection, &lines);
        answered = true;  // the logon answers (once, also after an exception)
        outcome = ClientLogonEvent(connection, invokeId, ICDIT_USER, name, l.Password, l.RemoteProcessing,
                                   l.Extension, mac, l.ExtensionPhoneType, true);
    } catch (...) {
        Trace({"RuntimeEvent", "rteLogin", "Exception", common::CurrentExceptionText()});
        Refuse(connection, invokeId, common::ICDEC_UNKNOWN, answered);
    }
}

}  // namespace server
