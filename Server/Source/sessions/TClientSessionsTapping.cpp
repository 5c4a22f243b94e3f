// The logout of a connection that acts for another, and the logon notices to
// the clients that tap an agent.
//
// Locks: the logon and logout lock (recursive: the linked connection's
// logout enters it again), then a tapping list's lock; a connection's own
// lock is taken last and alone, and the client connection list's lock only
// after it is left (FinishLogout).
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"

namespace server {

using namespace sessions;

namespace {

constexpr uint16_t DeviceInformationRecord = 93;
constexpr uint16_t AgentLogonRecordType = 3;
constexpr uint16_t AgentLogoutRecordType = 4;

}  // namespace

void TClientSessions::LogoutOthers(TICDClientConn* connection, int32_t invokeId, uint16_t instigator)
{
    if (connection == nullptr) return;
    Trace({"LogoutOthers", "Information", "ctOther Logout", connection->IPAddress.str(), connection->HostName.str()});
    std::scoped_lock logon(LogonLock());
    try {
        // Held in use, taken while the list still holds it, so that its
        // logout cannot free it under us; its agent is read before that
        // logout lets go of it.
        if (const TClientConnUse linkedUse = connection->PartnerUse();
            linkedUse && (linkedUse->ClientType == ctSupervisor || linkedUse->ClientType == ctWallboard)) {
            TICDClientConn* linked = linkedUse.get();
            TICDAgentDetails* linkedAgent = linked->AgentUnderLock();
            ClientLogoutEvent(linked, 0, ICDIT_ADMINISTRATOR);
            SetLoginState(linked, clfLoggedOut);
            if (linkedAgent != nullptr && IsConnected(connection))
                server_.SendAgentLogonRecord(connection, linkedAgent, AgentLogoutRecordType, ICDIT_ADMINISTRATOR,
                                             false);
            linked->PartnerConnection = nullptr;
            connection->PartnerConnection = nullptr;
        }
        SetLoginState(connection, clfLoggedOutTidyUp);
        common::FireEvent(Seams.UpdateRealtimeSubscriptions, connection);
        common::FireEvent(Seams.BroadcastDP, connection, 0);
        const bool connected = IsConnected(connection);
        if (invokeId != 0 && connected) server_.ConfirmRequest(connection, invokeId);
        if (connected) server_.SendLogoutEvent(connection, instigator);
        TappedLinks(connection);
        // The state is set under the connection's lock; the list's lock is
        // taken only once that is left.
        FinishLogout(connection, true);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"LogoutOthers", "Exception", message});
        RunError("1187", "1", message, std::string());
    }
}

void TClientSessions::PostTappedAgentLoginInfo(TICDClientConn* connection)
{
    try {
        Trace({"PostTappedAgentLoginInfo", "Posting Tapped Agent Login Info"});
        TICDAgentDetails* agent = connection != nullptr ? connection->Agent : nullptr;
        if (agent == nullptr || agent->TappingConnections.Count() == 0) return;
        auto& tappers = agent->TappingConnections;
        {
            TLockHold tappersHold(tappers);
            for (int i = 0; i < tappers.Count(); ++i)
                if (TICDClientConn* tapper = tappers.GetPointerAt(i))
                    server_.SendAgentLogonRecord(tapper, agent, AgentLogonRecordType, ICDIT_SYSTEM, false);
        }
        // One block, sent once the list's lock is left (the broadcast takes it).
        std::string stream;
        if (TDeviceQueueItem* device = connection->DeviceItem) {
            std::string status;
            FillDeviceStatus(status, device);
            common::PutUInt16(status, 0, DeviceInformationRecord);
            common::PutUInt16(status, 2, common::rscData);
            common::PutUInt32(status, 4, static_cast<uint32_t>(server_.NextInvokeId()));
            stream += status;
            common::TAgentStateRecord state;
            state.Header.InvokeId = static_cast<uint32_t>(server_.NextInvokeId());
            state.State = static_cast<uint16_t>(device->AgentICDStatus.load());
            state.Instigator = ICDIT_SYSTEM;
            state.AgentReference = agent->Agent_Unique_Ref.str();
            common::AppendAgentStateRecord(stream, state);
        }
        TICDClientQueueList& queues = connection->MonitoredQueues;
        for (int i = 0; i < queues.Count(); ++i) {
            std::string membership;
            server_.BuildQueueStatusChange(queues.GetObjectAt(i), ICDIT_SYSTEM, 1, membership);
            stream += membership;
        }
        if (!stream.empty())
            server_.SendTappingBroadcast(tappers, stream.data(), static_cast<uint32_t>(stream.size()));
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"PostTappedAgentLoginInfo", "Exception", message});
        RunError("11384", "0", message, std::string());
    }
}

}  // namespace server
