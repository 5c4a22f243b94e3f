// TClientRequests: a supervisor's (or an application's) control of other
// agents' sessions: remote logon and logout, ready, not ready and a queue's
// status. Each runs the agent's own handler on the agent's connection
// without an invoke and answers the requester with its result.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {


std::string Address(TICDClientConn* connection) { return "IPA:" + connection->IPAddress.str(); }
std::string PortField(TICDClientConn* connection) { return "IPP:" + std::to_string(connection->Port); }

bool IsAgentOrOperator(const TICDClientConn* c) { return common::IsAgentOrOperator(c->ClientType); }

// Reads the login state under the connection's lock. The result describes that moment only: the
// state can change once the lock is released, unless the caller keeps a wider lock such as
// LogonLogoutLock.
bool LoggedIn(TICDClientConn* c)
{
    TLockHold cHold(*c);
    const bool in = c->LoginState == clfLoggedIn;
    cHold.Release();
    return in;
}

// The hold lasts until the function returns, so the write is covered. It is the counterpart of
// LoggedIn, and a caller must not already rely on holding the same state steady between the two
// calls.
void SetLoginState(TICDClientConn* c, TICDClientLoginState state)
{
    TLockHold cHold(*c);
    c->LoginState = state;
}

}  // namespace

// Finds the agent a remote request is about. A reference takes precedence: if one is given but
// unknown, the result is null and the login name is not tried. Callers whose record has no login
// name pass byName as false, so an empty reference finds nobody.
TICDAgentDetails* TClientRequests::FindRemoteAgent(const std::string& reference, const std::string& loginName,
                                                   bool byName)
{
    TICDStaticDetails* config = thread_.StaticDetails.get();
    if (config == nullptr || !config->AgentList) return nullptr;
    if (!reference.empty()) return config->AgentList->FindAgent(reference);
    if (!byName || loginName.empty()) return nullptr;
    std::string upper = loginName;
    // The name is put in upper case for the search, so "anna" and "Anna" both look for "ANNA". The
    // unsigned char parameter matters: toupper is undefined for the negative values a plain char
    // can have.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return config->AgentList->FindAgentByLoginName(upper);
}

// Logs an agent on for the requester by creating a new connection object and running the normal
// logon handler on it. A ctOther requester can choose the client type and may get a supervisor or
// wallboard session linked as its partner. The session belongs to this method until the list takes
// it, so an earlier return frees it.
void TClientRequests::ClientRemoteLogonEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    try {
        // The password field ends at byte 126 and the processing flag is read by plain indexing,
        // so the length must be settled before any field is read.
        if (record.size() < 128) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const uint16_t requestedType = common::GetUInt16(record, 8);
        const std::string reference = common::GetFixedText(record, 10, 10);
        TRemoteLogon logon;
        logon.Extension = common::GetFixedText(record, 20, 41);
        logon.RemoteProcessing = static_cast<uint8_t>(record[61]);
        logon.PhoneType = common::GetUInt16(record, 62);
        const std::string loginName = common::GetFixedText(record, 64, 41);
        logon.Password = common::GetFixedText(record, 105, 21);
        Trace({"ClientRemoteLogonEvent", "Request", Address(connection), PortField(connection), "AUR:" + reference,
               "Ext:" + logon.Extension, "PType:" + std::to_string(logon.PhoneType)});
        auto session = std::make_unique<TICDClientConn>(nullptr);
        TICDAgentDetails* agent = FindRemoteAgent(reference, loginName, true);
        if (agent == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        const bool forParent = connection->ClientType == common::ctOther;
        // The type in the record counts only for a ctOther requester. For others the type comes
        // from the agent's configured login type, and the requested one is ignored.
        session->ClientType =
            forParent ? requestedType : static_cast<uint16_t>(CodeToClientType(agent->Login_Type.str()));
        // The configured name replaces the one in the record. The handler thus gets a name when
        // only a reference was sent, and the configured spelling when the agent was found by a
        // name in other case.
        logon.LoginName = agent->Login_Name.str();
        TICDClientConnList* list =
            thread_.RealtimeDetails ? thread_.RealtimeDetails->ClientConnections.get() : nullptr;
        // Both are needed to finish a logon, so they are tested before the handler runs. Otherwise
        // an agent could be logged on with no list to hold the session.
        if (!ClientLogonEvent || list == nullptr)
            return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        bool linked = false;
        bool permissions = false;
        TICDClientConn* added = nullptr;
        {
            // Held over the logon, the linking and the adding, so that a remote logout, which
            // takes the same lock, cannot run between these steps.
            std::scoped_lock lock(thread_.LogonLogoutLock);
            // The handler returns -1 for success; other values are error codes and go to the
            // requester as they are.
            const int32_t result = ClientLogonEvent(session.get(), invokeId, ICDIT_ADMINISTRATOR, logon);
            if (result != -1)
                return server_.FailRequest(connection, invokeId, static_cast<uint16_t>(result));
            const uint16_t type = session->ClientType;
            // A registered client's own service companion is no child: the
            // supervisor or wallboard it logs on takes the companion's place.
            const TClientConnUse partner = connection->PartnerUse();
            // The partner is held in use while its type is read. A requester that already has a
            // supervisor or wallboard as partner is not childless, so its link is kept and the new
            // session is added without one.
            const bool childless = !partner || partner->ClientType == common::ctService;
            if (forParent && (type == common::ctSupervisor || type == common::ctWallboard) && childless) {
                SetLoginState(session.get(), clfLoggedIn);
                // The link is set on both sides, and the remote logout clears both sides again.
                session->PartnerConnection = connection;
                connection->PartnerConnection = session.get();
                linked = true;
                if (session->Agent != nullptr) {
                    const std::string group = session->Agent->Permission_Unique.str();
                    server_.ICDSSendPermissionInfo(session->Agent->Agent_Unique_Ref.str(), group, true, true,
                                                   connection);
                    server_.PostClientPermissions(group, connection);
                }
                server_.SendAgentLogonRecord(connection, session->Agent, common::crtClientLogon, ICDIT_ADMINISTRATOR,
                                             false);
            }
            // Has to be worked out before the next line moves the session away. A ctOther
            // requester logging on a supervisor gets linked true and permissions false, as the
            // information was sent above. With a type that is not linked it gets permissions true,
            // and the sending waits until the lock is gone.
            permissions = forParent && !linked && session->Agent != nullptr;
            // Ownership passes to the list here. From now on session is empty, and only the
            // pointer returned by Add may be used; a null one means there is no session to
            // confirm.
            added = list->Add(std::move(session));
        }
        if (added == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        if (permissions) {
            const std::string group = added->Agent->Permission_Unique.str();
            server_.ICDSSendPermissionInfo(added->Agent->Agent_Unique_Ref.str(), group, false, true, connection);
            server_.PostClientPermissions(group, connection);
        }
        // The requester gets its answer before the router is told that the agent's device is
        // ready, so events from that step follow the confirmation.
        server_.ConfirmRequest(connection, invokeId);
        router_.AgentReady(added->DeviceItem);
    } catch (...) {
        Raised("ICDClientRemoteLogonEvent", "1031", connection, invokeId, false);
    }
}

// Ends another agent's session by running the logout handler on it. For a ctOther requester it
// also undoes what the remote logon set up: the permissions sent and, for a supervisor or
// wallboard, the login state and the partner link.
void TClientRequests::ClientRemoteLogoutEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    try {
        if (record.size() < 64) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string reference = common::GetFixedText(record, 10, 10);
        const std::string loginName = common::GetFixedText(record, 20, 41);
        Trace({"ClientRemoteLogoutEvent", "Request", Address(connection), PortField(connection), "AUR:" + reference});
        TICDAgentDetails* agent = FindRemoteAgent(reference, loginName, true);
        if (agent == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Both texts are taken before the logout and are still needed after the lock has been
        // released.
        const std::string agentReference = agent->Agent_Unique_Ref.str();
        const std::string group = agent->Permission_Unique.str();
        // Logging another agent out is acting for that agent.
        if (!MayActForAgent(connection, agent))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (!ClientLogoutEvent) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const bool forParent = connection->ClientType == common::ctOther;
        // Remembers that the permission record is still to be sent, so that it goes out after the
        // lock is released.
        bool otherType = false;
        {
            std::scoped_lock lock(thread_.LogonLogoutLock);
            TICDClientConnList* list =
                thread_.RealtimeDetails ? thread_.RealtimeDetails->ClientConnections.get() : nullptr;
            // A session without a socket may be freed by its own logout (on
            // the list's thread): held in use until this handler is done,
            // from the moment the list gives it.
            TClientConnUse use = list != nullptr ? list->FindByAgent(agent) : TClientConnUse();
            // When there is a connection list, it alone decides which session is meant. The
            // agent's own pointer is used only when there is no list, so a session missing from an
            // existing list counts as not logged in.
            TICDClientConn* session = list != nullptr ? use.get() : agent->Connection;
            // Tested inside the lock, so of two logouts for the same agent the second reads the
            // state only after the first has finished.
            if (session == nullptr || !LoggedIn(session))
                return server_.FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
            // Only the path without a list arrives here with an empty use. Adopt takes over the
            // count just added, so it is released once, when use goes out of scope. As use was
            // declared after lock, that happens while the lock is still held.
            if (!use) {
                session->AddRef();
                use = TClientConnUse::Adopt(session);
            }
            // The invoke of 0 makes the handler run without an answer of its own; the requester is
            // answered below with its own invokeId.
            ClientLogoutEvent(session, 0, ICDIT_ADMINISTRATOR);
            if (forParent &&
                (session->ClientType == common::ctSupervisor || session->ClientType == common::ctWallboard)) {
                SetLoginState(session, clfLoggedOut);
                server_.ICDSSendPermissionInfo(agentReference, group, false, false, connection);
                // The session is read after its logout here and below, which is possible only
                // because use still holds it.
                server_.SendAgentLogonRecord(connection, session->Agent, common::crtClientLogout, ICDIT_ADMINISTRATOR,
                                             false);
                // Each side is cleared only if it really points at the other. A requester linked
                // to a different session, such as its service companion, keeps that link.
                if (connection->PartnerConnection == session) connection->PartnerConnection = nullptr;
                if (session->PartnerConnection == connection) session->PartnerConnection = nullptr;
            } else {
                otherType = forParent;
            }
        }
        // The supervisor and wallboard branch has already sent this record, so the flag keeps it
        // from going out twice.
        if (otherType) server_.ICDSSendPermissionInfo(agentReference, group, false, false, connection);
        server_.ConfirmRequest(connection, invokeId);
    } catch (...) {
        Raised("ICDClientRemoteLogoutEvent", "1030", connection, invokeId, false);
    }
}

void TClientRequests::ClientRemoteAgentReadyEvent(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    RemoteReadiness(connection, invokeId, record, true);
}

void TClientRequests::ClientRemoteAgentNotReadyEvent(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    RemoteReadiness(connection, invokeId, record, false);
}

// Sets another agent ready or not ready by calling that agent's own request method and turning its
// result into an answer for the requester. The agent is found by reference only. Both variants
// need 28 bytes, though only not ready uses the ten bytes of text at offset 18.
void TClientRequests::RemoteReadiness(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                      bool ready)
{
    const char* tag = ready ? "ClientRemoteAgentReadyEvent" : "ClientRemoteAgentNotReadyEvent";
    try {
        if (record.size() < 28) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string reference = common::GetFixedText(record, 8, 10);
        Trace({tag, "Request", Address(connection), PortField(connection), "AUR:" + reference});
        TICDAgentDetails* agent = FindRemoteAgent(reference, {}, false);
        if (agent == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayActForAgent(connection, agent))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        TICDClientConn* session = agent->Connection;
        if (session == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
        // The client type is tested before the login state. A supervisor's session that is also
        // logged out is therefore answered with ICDEC_NOPRIVILEGE, not ICDEC_NOTLOGGEDIN.
        if (!IsAgentOrOperator(session)) return server_.FailRequest(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        if (!LoggedIn(session)) return server_.FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
        // Invoke 0 keeps the called method from answering on the agent's connection. A result of
        // -1 is success; another value is passed to the requester as the error code.
        const int32_t result = ready ? ICDAgentReadyRequest(session, 0)
                                     : ICDAgentNotReadyRequest(session, 0, common::GetFixedText(record, 18, 10));
        if (result == -1)
            server_.ConfirmRequest(connection, invokeId);
        else
            server_.FailRequest(connection, invokeId, static_cast<uint16_t>(result));
    } catch (...) {
        Raised(ready ? "ICDClientRemoteAgentReadyEvent" : "ICDClientRemoteAgentNotReadyEvent", ready ? "1029" : "1028",
               connection, invokeId, false);
    }
}

// Switches one queue of another agent's session on or off. The requester needs the right to act
// for the agent and, where the entry has a queue, the read right on that queue too.
void TClientRequests::ClientRemoteAgentQueueStatusChange(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    try {
        if (record.size() < 32) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string reference = common::GetFixedText(record, 8, 10);
        const std::string queueReference = common::GetFixedText(record, 18, 10);
        // Reduced to 0 or 1 so that it can be compared with the stored status below. A byte of 5
        // becomes 1.
        const uint8_t status = static_cast<uint8_t>(record[28]) != 0 ? 1 : 0;
        Trace({"ClientRemoteAgentQueueStatusChange", "Request", Address(connection), PortField(connection),
               "AUR:" + reference, "QUR:" + queueReference, status != 0 ? "Status:True" : "Status:False"});
        TICDAgentDetails* agent = FindRemoteAgent(reference, {}, false);
        if (agent == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TICDClientConn* session = agent->Connection;
        if (session == nullptr || !LoggedIn(session))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
        if (!IsAgentOrOperator(session)) return server_.FailRequest(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        // Searches the queues of the agent's session, not the requester's. A queue that exists but
        // is not in that session is refused with ICDEC_INVALIDQUEUEREFERENCE.
        TICDClientQueueItem* entry = session->MonitoredQueues.FindItem(queueReference);
        if (entry == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        bool allowed = MayActForAgent(connection, agent);
        // The queue's right is looked up only if the first right was granted, and then replaces
        // the result, so both must hold. An entry without a queue is decided by the first right
        // alone.
        if (allowed && entry->Queue != nullptr) {
            bool read = false;
            bool write = false;
            server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), "QUE",
                                                    entry->Queue->Queue_Unique_Ref.str(), read, write);
            allowed = read;
        }
        if (!allowed) return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        // The handler below is not told which status is wanted; it gets only the entry. This test
        // makes sure that a change is really due: a request for 1 on an entry that already has 1
        // stops here instead of reaching the handler.
        if (entry->Status == status) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        const int32_t result = ICDClientQueueStatusChange(session, 0, entry, ICDIT_ADMINISTRATOR);
        if (result == -1) {
            server_.ConfirmRequest(connection, invokeId);
            // Sent only after a successful change. The status is read from the entry again, so the
            // message carries what the handler left there and not what the request asked for.
            SendQueueActive(entry->AgentNode, entry->Status != 0);
        } else
            server_.FailRequest(connection, invokeId, static_cast<uint16_t>(result));
    } catch (...) {
        Raised("ICDClientRemoteAgentQueueStatusChange", "1027", connection, invokeId, false);
    }
}

}  // namespace server
