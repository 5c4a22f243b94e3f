// TClientRequests: the voice server restart, the server information, the
// logging database's connection, a hot-desk agent's location and a system
// call request about an agent's device.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// Tags the connection's address and port for the trace lines, the port separately by PortField, so
// that the entries of one client can be picked out.
std::string Address(TICDClientConn* connection) { return "IPA:" + connection->IPAddress.str(); }
std::string PortField(TICDClientConn* connection) { return "IPP:" + std::to_string(connection->Port); }

}  // namespace

// Follows the connection to its permission group, the group to its community, and reads the
// community's Full_Access flag. A link that cannot be followed gives false, so access is refused
// when the configuration is absent or incomplete.
bool TClientRequests::HasFullAccess(TICDClientConn* connection)
{
    TICDStaticDetails* config = thread_.StaticDetails.get();
    if (config == nullptr || !config->PermissionGroupList || !config->CommunityDetailList) return false;
    TPermissionGroup* group = config->PermissionGroupList->FindGroup(server_.GetClientPermissionGroup(connection));
    if (group == nullptr) return false;
    TCommunityDetail* community = config->CommunityDetailList->FindCommunity(group->Community_Unique);
    // The comparison is exact: any value but an upper-case 'Y' gives no full access.
    return community != nullptr && community->Full_Access == 'Y';
}

// Takes no invoke identifier because the notification gets no answer; the error path passes 0 in
// its place.
void TClientRequests::VoiceServerNotification(TICDClientConn* connection)
{
    try {
        Trace({"VoiceServerNotification", "Request", Address(connection), PortField(connection)});
        // A stopped voice server client starts again (state 4 becomes 0),
        // one not started yet starts; a running one is left.
        const uint8_t voice = thread_.VoiceState.load();
        // The state is read once into a local, so both comparisons judge the same value even if
        // another thread changes it in between.
        if (voice == vcsStopped || voice == vcsNotStarted) thread_.RestartVoiceServerClient(true);
        TICDServer::MarkHandedOn();  // no answer, whatever the state
    } catch (...) {
        Raised("ICDVoiceServerNotification", "1006", connection, 0, true);
    }
}

// Answers in two steps under one invoke identifier: the confirmation first, then the information
// record with the logging database's size. While the main service is not running the request fails
// and no size is asked for.
void TClientRequests::ServerInformationNotification(TICDClientConn* connection, int32_t invokeId)
{
    try {
        Trace({"ServerInformationNotification", "Request", Address(connection), PortField(connection)});
        if (thread_.Status() != mssRunning)
            return server_.FailRequest(connection, invokeId, common::ICDEC_SERVERNOTACTIVE);
        server_.ConfirmRequest(connection, invokeId);
        // LoggingDatabaseSize is an optional callback; when none is set the size is reported as 0.
        const auto size = static_cast<uint64_t>(LoggingDatabaseSize ? LoggingDatabaseSize() : 0);
        // The 64-bit size travels as two 32-bit halves, low half first. A size of 5368709120 bytes
        // (5 GiB) goes out as 1073741824 and 1.
        server_.SendServerInformation(connection, invokeId, static_cast<uint32_t>(size & 0xFFFFFFFFU),
                                      static_cast<uint32_t>(size >> 32));
    } catch (...) {
        Raised("ICDServerInformationNotification", "1069", connection, invokeId, false);
    }
}

void TClientRequests::ICDSystemStatusRequest(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    try {
        // The fields read below end at byte 16: two 16-bit values at 8 and 10 and a 32-bit value
        // at 12. A shorter record is refused before any of them is read.
        if (record.size() < 16) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const uint16_t type = common::GetUInt16(record, 8);
        const uint16_t state = common::GetUInt16(record, 10);
        const int32_t data = static_cast<int32_t>(common::GetUInt32(record, 12));
        Trace({"ICDSystemStatusRequest", Address(connection), PortField(connection), "ST:" + std::to_string(type),
               "SS:" + std::to_string(state), "SD:" + std::to_string(data)});
        // Connecting or disconnecting the logging database is an
        // administrator's act: only a community with full access may.
        if (!HasFullAccess(connection)) return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        // Permission is tested before the values, so a client without full access gets the same
        // error whatever type or state it sends.
        if (type != 2) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
        if (state != 1 && state != 2) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDPARAM);
        TICDDatabases* databases = thread_.Databases.get();
        if (databases == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const bool connected = databases->LogDBConnected.load();
        // State 1 asks for a connection and 2 for a disconnection, and a request for what already
        // holds is refused. State 1 while connected compares true with true and fails, state 2
        // while disconnected compares false with false and fails; the other two pairs go on.
        if ((state == 1) == connected) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        // The confirmation follows only when NewState returns; an exception from it goes to Raised
        // instead.
        databases->NewState(state);
        server_.ConfirmRequest(connection, invokeId);
    } catch (...) {
        Raised("ICDSystemStatusRequest", "1097", connection, invokeId, false);
    }
}

void TClientRequests::ICDGetAgentLocationInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    try {
        // The agent reference takes bytes 8 to 17 and the caller's number 18 to 59, hence the
        // minimum of 60.
        if (record.size() < 60) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string reference = common::GetFixedText(record, 8, 10);
        const std::string cli = common::GetFixedText(record, 18, 42).substr(0, 40);
        Trace({"ICDSystemStatusRequest", Address(connection), PortField(connection), "AUR:" + reference,
               "CLI:" + cli});
        TICDStaticDetails* config = thread_.StaticDetails.get();
        // An empty reference and an absent configuration both end as a null agent, so they get the
        // same answer as an unknown reference.
        TICDAgentDetails* agent = (reference.empty() || config == nullptr || !config->AgentList)
                                      ? nullptr
                                      : config->AgentList->FindAgent(reference);
        if (agent == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayActForAgent(connection, agent))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        // The personal agent queue answers where the caller would reach the
        // agent: a forward's destination, or the agent's own device when the
        // agent would take the call.
        TBaseQueue* personal = router_.QueueList().FindQueue(agent->Agent_Unique_Ref.str());
        // The type test is what makes the static_cast to TAgentQueue below valid; a queue of
        // another type under the agent's reference must not reach it.
        if (personal == nullptr || personal->QueueType != qtAgent)
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        int32_t kind = 0;
        std::string destination;
        static_cast<TAgentQueue*>(personal)->GetForwardDestination(cli, kind, destination);
        // Both outputs start empty and both must be filled: a kind without a destination, or the
        // reverse, is answered as an error.
        if (kind == 0 || destination.empty())
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONDESTINATION);
        server_.SendSystemStatus(connection, invokeId, kind, destination);
    } catch (...) {
        Raised("ICDGetAgentLocationInfo", "10??", connection, invokeId, false);
    }
}

// Finds the device by its number, checks the session logged on there and the requester's right to
// act on it, then passes the request to the router. Refusals are answered here; once the router
// has the request, its response carries the answer.
void TClientRequests::AssignCallState(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Tells the catch block whether the router had already been given the request when an
    // exception came.
    bool handedOn = false;
    try {
        if (record.size() < 64) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const int32_t callIndex = static_cast<int32_t>(common::GetUInt32(record, 8));
        const int32_t kind = static_cast<int32_t>(common::GetUInt32(record, 12));
        const int32_t reason = static_cast<int32_t>(common::GetUInt32(record, 16));
        // The field is 44 bytes wide, but at most 40 characters of the number are used.
        const std::string number = common::GetFixedText(record, 20, 44).substr(0, 40);
        Trace({"AssignCallState", "TN:" + std::to_string(invokeId), Address(connection), PortField(connection),
               "CI:" + std::to_string(callIndex), "CS:" + std::to_string(kind), "R:" + std::to_string(reason),
               number});
        TDeviceQueueItem* device = FindMonitoredDevice(number);
        if (device == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // This is the session logged on at the target device, which may be another client than the
        // requesting connection.
        TICDClientConn* session = device->LogonClient;
        if (session == nullptr || !common::IsAgentOrOperator(session->ClientType))
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayActOnDevice(connection, device))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        // The connection is counted as in use before the router gets its pointer, since the answer
        // comes through it later. The refusals above return without counting, so they have nothing
        // to release.
        CountUse(connection);
        // Set before the call, not after it, so that an exception thrown inside the router is also
        // reported as handed on.
        handedOn = true;
        // Only the low byte of the kind is passed: 258 would arrive as 2.
        router_.AgentSystemCallRequest(static_cast<uint8_t>(kind & 0xFF), device, reason, callIndex, invokeId, nullptr,
                                       connection);
    } catch (...) {
        Raised("AssignCallState", "10??", connection, invokeId, handedOn);
    }
}

}  // namespace server
