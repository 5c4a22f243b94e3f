// TClientRequests: wiring, traces, answers and the checks the handlers share.
#include "Server/Source/requests/TClientRequests.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/SocketHelpers.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

TClientRequests::TClientRequests(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router)
    : thread_(thread), server_(server), router_(router)
{
}

TClientRequests::~TClientRequests()
{
    // An exception that left a destructor would end the process, so whatever the locking or
    // releasing raises is dropped here.
    try {
        TICDClientConnList* list = thread_.RealtimeDetails ? thread_.RealtimeDetails->ClientConnections.get() : nullptr;
        if (list == nullptr) return;
        // Held for the whole walk, because the index and the count are good only while the list
        // does not change.
        TLockHold listHold(*list);
        for (int index = 0; index < list->Count(); ++index) {
            TICDClientConn* connection = list->Items(index);
            connection->DataCallState = 0;
            connection->PendingCall.reset();
            connection->PendingCallEx.reset();
        }
    } catch (...) {
    }
}

// ---- traces and errors

bool TClientRequests::Tracing() const { return OnTrace ? true : thread_.MainTrace.load(); }

void TClientRequests::Trace(std::initializer_list<std::string_view> fields)
{
    // Tested before the fields are joined, so a switched-off trace costs no text building. A set
    // OnTrace counts as switched on, whatever the thread's own switch says.
    if (!Tracing()) return;
    const std::string text = common::QuotedFields(fields);
    if (OnTrace)
        OnTrace(text);
    else
        thread_.TraceMain(text);
}

void TClientRequests::RunError(const std::string& code, const std::string& description,
                               const std::string& information, const char* subCode)
{
    if (OnRunError)
        OnRunError(code, subCode, description, information);
    else
        WriteRunErrorLog(code, subCode, description, information);
}

void TClientRequests::Raised(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                             bool handedOn, const std::string& extra)
{
    // Reads the exception being handled, so this method has to be called from within a catch
    // block.
    const std::string message = common::CurrentExceptionText();
    std::string information = common::LocalHostName();
    // The information grows by commas: host, then address and port if there is a connection, then
    // the extra text if it is not empty.
    if (connection != nullptr)
        information += "," + connection->IPAddress.str() + "," + std::to_string(connection->Port);
    if (!extra.empty()) information += "," + extra;
    RaisedAs(tag, code, "0", message, information, connection, invokeId, handedOn);
}

void TClientRequests::RaisedAs(const char* tag, const char* code, const char* subCode, const std::string& message,
                               const std::string& information, TICDClientConn* connection, int32_t invokeId,
                               bool handedOn)
{
    // Each step on its own: a trace that fails still leaves the record and
    // the answer.
    const auto quietly = [](const auto& step) {
        try {
            step();
        } catch (...) {
        }
    };
    quietly([&] { Trace({tag, "Exception", message}); });
    quietly([&] { RunError(code, message, information, subCode); });
    // The client still gets one answer, unless the router has the request.
    quietly([&] {
        // With handedOn true the router will answer, and a failure sent here would give the client
        // a second answer to the same invoke.
        if (!handedOn && connection != nullptr) server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
    });
    // Reached whatever happened above, since quietly keeps each step's exception in. It is set
    // even when the failure was sent here.
    TICDServer::MarkHandedOn();
}

void TClientRequests::FailIfAnswerable(TICDClientConn* connection, int32_t invokeId, uint16_t code)
{
    // An invoke of 0 asks for no answer and is tested first, so the connection is looked at only
    // for an invoke that can be answered.
    if (invokeId != 0 && connection->ConnectedUnderLock()) server_.FailRequest(connection, invokeId, code);
}

void TClientRequests::ConfirmIfAnswerable(TICDClientConn* connection, int32_t invokeId)
{
    if (invokeId != 0 && connection->ConnectedUnderLock()) server_.ConfirmRequest(connection, invokeId);
}

void TClientRequests::CountUse(TICDClientConn* connection)
{
    // Call this once for each posted request: the client response releases one use, so a second
    // count would leave the connection with a use that nothing gives back.
    connection->AddRef();
    TICDServer::MarkHandedOn();
}

// ---- lookups

TBaseQueue* TClientRequests::RouterQueueOf(TICDClientQueueItem* entry)
{
    // The queue's own RoutingQueue may be null as well, so callers need just one test for every
    // broken link.
    return (entry != nullptr && entry->Queue != nullptr) ? entry->Queue->RoutingQueue : nullptr;
}

TICDClientConn* TClientRequests::AgentSession(const std::string& agentReference)
{
    TICDStaticDetails* config = thread_.StaticDetails.get();
    if (agentReference.empty() || config == nullptr || !config->AgentList) return nullptr;
    TICDAgentDetails* agent = config->AgentList->FindAgent(agentReference);
    if (agent == nullptr) return nullptr;
    TICDClientConn* session = agent->Connection;
    // A connection of another client type is treated like no session at all.
    if (session == nullptr || !common::IsAgentOrOperator(session->ClientType)) return nullptr;
    return session;
}

TDeviceQueueItem* TClientRequests::FindMonitoredDevice(const std::string& number)
{
    // An empty number is answered here and never reaches the device list.
    if (number.empty()) return nullptr;
    return router_.DeviceList().FindDevice(number.c_str());
}

// ---- acting for others

bool TClientRequests::MayActForAgent(TICDClientConn* requester, TICDAgentDetails* agent)
{
    if (agent == nullptr || requester == nullptr) return true;
    // The agent's own session and the linked partner are settled first; the permission lookup is
    // needed only when neither matches.
    if (requester->Agent == agent) return true;
    // Held while it is read: its logout elsewhere may otherwise free it.
    if (const TClientConnUse partner = requester->PartnerUse(); partner && partner->AgentUnderLock() == agent)
        return true;
    // Both start as false, so a lookup that sets nothing refuses. The call reports two rights, but
    // the read right alone decides.
    bool read = false;
    bool write = false;
    server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(requester), "USR",
                                            agent->Agent_Unique_Ref.str(), read, write);
    return read;
}

// Settles the cases that need no agent, then leaves the rest to MayActForAgent, so both rules stay
// the same.
bool TClientRequests::MayActOnDevice(TICDClientConn* requester, TDeviceQueueItem* device)
{
    if (device == nullptr) return true;
    TICDClientConn* session = device->LogonClient;
    if (session == nullptr || session == requester) return true;
    // The partner is only compared by address and not read, so no use has to be taken on it as in
    // MayActForAgent.
    if (requester != nullptr && session == requester->PartnerConnection) return true;
    // A session without an agent passes a nullptr here, which MayActForAgent answers with true.
    return MayActForAgent(requester, session->Agent);
}

}  // namespace server
