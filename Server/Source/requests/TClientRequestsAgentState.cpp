// TClientRequests: agent state requests (ready, not ready, end of wrap-up,
// end of a remote agent's after-call period) and the queue status change.
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// Turns a router result into both the client's answer and the request's return value, so the four
// agent state requests answer alike. Result 0 confirms and returns -1; 1 fails with
// ICDEC_INVALIDSTATE, 3 with ICDEC_ALREADY, and 2 or any other value with ICDEC_UNKNOWN, the code
// sent being the code returned. With alwaysAnswer the server is called directly, otherwise the
// answer goes through the IfAnswerable helpers.
int32_t TClientRequests::AnswerRouterResult(TICDClientConn* connection, int32_t invokeId, int32_t result,
                                            bool alwaysAnswer, bool& handedOn)
{
    // The router entry points: 0 posted; 1 wrong state; 2 no device; 3
    // already so (ready and not ready only).
    if (result == 0) {
        // Set before the confirmation goes out. The flag belongs to the caller, so if confirming
        // throws, the caller's catch block still reports the request as handed on.
        handedOn = true;
        TICDServer::MarkHandedOn();
        if (alwaysAnswer)
            server_.ConfirmRequest(connection, invokeId);
        else
            ConfirmIfAnswerable(connection, invokeId);
        return -1;
    }
    const uint16_t code = result == 1   ? common::ICDEC_INVALIDSTATE
                          : result == 3 ? common::ICDEC_ALREADY
                                        : common::ICDEC_UNKNOWN;
    if (alwaysAnswer)
        server_.FailRequest(connection, invokeId, code);
    else
        FailIfAnswerable(connection, invokeId, code);
    return code;
}

int32_t TClientRequests::ICDAgentReadyRequest(TICDClientConn* connection, int32_t invokeId)
{
    bool handedOn = false;
    try {
        // The router call is an argument and so completes before AnswerRouterResult begins. If it
        // throws, handedOn is still false when Raised gets it.
        return AnswerRouterResult(connection, invokeId, router_.AgentReady(connection->DeviceItem), false, handedOn);
    } catch (...) {
        Raised("ICDAgentReadyRequest", "1040", connection, invokeId, handedOn);
        return common::ICDEC_UNKNOWN;
    }
}

// Settles on a reason code before the router is asked. An empty reason fails; a configured code
// goes through as given; NORSNCODE, when it is not itself configured, becomes RSN000077; any other
// unknown code fails with ICDEC_INVALIDPARAM.
int32_t TClientRequests::ICDAgentNotReadyRequest(TICDClientConn* connection, int32_t invokeId,
                                                 const std::string& reason)
{
    bool handedOn = false;
    try {
        // Worked on as a copy, because the catch block reports the reason as the client sent it,
        // not the replacement.
        std::string reference = reason;
        if (reference.empty()) {
            FailIfAnswerable(connection, invokeId, common::ICDEC_INVALIDPARAM);
            return common::ICDEC_INVALIDPARAM;
        }
        TICDStaticDetails* config = thread_.StaticDetails.get();
        // Without static details or a reason code list no code counts as known, and then only
        // NORSNCODE gets past the next test.
        const bool known = config != nullptr && config->ReasonCodeList &&
                           config->ReasonCodeList->FindReasonCode(reference) != nullptr;
        if (!known) {
            // The clients' own "no reason" key stands for the system's.
            if (reference != "NORSNCODE") {
                FailIfAnswerable(connection, invokeId, common::ICDEC_INVALIDPARAM);
                return common::ICDEC_INVALIDPARAM;
            }
            reference = "RSN000077";
        }
        return AnswerRouterResult(connection, invokeId, router_.AgentNotReady(connection->DeviceItem, reference), false,
                                  handedOn);
    } catch (...) {
        Raised("ICDAgentNotReadyRequest", "1039", connection, invokeId, handedOn, reason);
        return common::ICDEC_UNKNOWN;
    }
}

// Ends the wrap-up of the agent named by the reference, who need not be the agent on the
// requesting connection. The router is therefore given the named agent's device, and the answer is
// sent with alwaysAnswer set.
int32_t TClientRequests::ICDAgentWorkReadyRequest(TICDClientConn* connection, int32_t invokeId,
                                                  const std::string& agentReference)
{
    bool handedOn = false;
    try {
        TICDStaticDetails* config = thread_.StaticDetails.get();
        // An empty reference, missing static details, a missing agent list and an unknown agent
        // all end as nullptr, and so share one error code below.
        TICDAgentDetails* agent = (agentReference.empty() || config == nullptr || !config->AgentList)
                                      ? nullptr
                                      : config->AgentList->FindAgent(agentReference);
        uint16_t code = 0;
        // The order decides which error the client sees: permission is tested before the session,
        // so a client that may not act for the agent gets ICDEC_NOPERMISSION even when the agent
        // has no session. The session test must stay ahead of the router call, which goes through
        // agent->Connection without a test of its own.
        if (agent == nullptr)
            code = common::ICDEC_INVALIDREFERENCE;
        else if (!MayActForAgent(connection, agent))
            code = common::ICDEC_NOPERMISSION;
        else if (AgentSession(agentReference) == nullptr)
            code = common::ICDEC_INVALIDREFERENCE;
        if (code != 0) {
            server_.FailRequest(connection, invokeId, code);
            return code;
        }
        return AnswerRouterResult(connection, invokeId,
                                  router_.AgentWorkNotReadyComplete(agent->Connection->DeviceItem), true, handedOn);
    } catch (...) {
        Raised("ICDAgentWorkReadyRequest", "1041", connection, invokeId, handedOn);
        return common::ICDEC_UNKNOWN;
    }
}

// Works from the agent's session rather than the agent list. The session is looked up first
// because the permission check needs its Agent, so here a missing session is reported ahead of a
// missing permission, the reverse of ICDAgentWorkReadyRequest.
int32_t TClientRequests::AgentCompleteCall(TICDClientConn* connection, int32_t invokeId,
                                           const std::string& agentReference)
{
    bool handedOn = false;
    try {
        Trace({"AgentCompleteCall", "Information", "IPA:" + connection->IPAddress.str(),
               "IPP:" + std::to_string(connection->Port),
               agentReference.empty() ? std::string("AUR:Nil") : "AUR:" + agentReference});
        TICDClientConn* session = AgentSession(agentReference);
        if (session == nullptr) {
            server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            return common::ICDEC_INVALIDREFERENCE;
        }
        if (!MayActForAgent(connection, session->Agent)) {
            server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
            return common::ICDEC_NOPERMISSION;
        }
        return AnswerRouterResult(connection, invokeId, router_.AgentRemoteCallComplete(session->DeviceItem, rtInterface),
                                  true, handedOn);
    } catch (...) {
        // The error is reported under ICDAgentCompleteCall, not under this method's name, which
        // matters when searching the log.
        Raised("ICDAgentCompleteCall", "1038", connection, invokeId, handedOn);
        return common::ICDEC_UNKNOWN;
    }
}

// Flips the entry's status, then passes the new state on in turn to the router's node, the client,
// the history and the realtime statistics. A null entry is answered with ICDEC_UNKNOWN, yet the
// method returns 0.
int32_t TClientRequests::ICDClientQueueStatusChange(TICDClientConn* connection, int32_t invokeId,
                                                    TICDClientQueueItem* entry, uint16_t instigator)
{
    bool confirmed = false;
    try {
        if (entry == nullptr) {
            FailIfAnswerable(connection, invokeId, common::ICDEC_UNKNOWN);
            return 0;
        }
        // Confirmed before any work is done, so a later exception reaches Raised with confirmed
        // true and is not taken for an unanswered request.
        ConfirmIfAnswerable(connection, invokeId);
        confirmed = true;
        // active is the new state, read from the old status: status 0 gives active true and
        // becomes 1, while any other status gives active false and becomes 0.
        const bool active = entry->Status == 0;
        entry->Status = active ? 1 : 0;
        const std::string queueReference = entry->Queue != nullptr ? entry->Queue->Queue_Unique_Ref.str() : "";
        const std::string address = "IP:" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
        {
            // The router is held just for the node's change and released at the end of this block,
            // so the client message, the history and the realtime update do not keep it waiting.
            TRouterHold routerHold(router_);
            Trace({"QueueStatusChange.Router.Locked", address, "QUR:" + queueReference, active ? "QS:Y" : "QS:N"});
            if (entry->AgentNode != nullptr) entry->AgentNode->SetActive(active);
        }
        Trace({"QueueStatusChange.Router.Unlocked", address, "QUR:" + queueReference, active ? "QS:Y" : "QS:N"});
        if (connection->ConnectedUnderLock()) server_.SendQueueStatusChange(connection, entry, instigator, 2);
        if (thread_.DatabaseUpdates.load()) WriteQueueStatusHistory(connection, entry, active);
        SendQueueActive(entry->AgentNode, active);
        return -1;
    } catch (...) {
        Raised("ICDClientQueueStatusChange", "1042", connection, invokeId, confirmed);
        return common::ICDEC_UNKNOWN;
    }
}

void TClientRequests::SendQueueActive(TQueueAgentDeviceNode* node, bool active)
{
    // The node's realtime item is replaced, and its queue status read by the
    // realtime statistics' senders and reports, under the realtime lock.
    TICDRealtimeDetails* realtime = thread_.RealtimeDetails.get();
    if (node == nullptr || realtime == nullptr) return;
    {
        TLockHold realtimeHold(*realtime);
        // The cast is not checked at run time, so the node's RealtimeItem must really be a
        // TRealtimeQueueAgentHandlingItem. A node without one is skipped.
        if (auto* item = static_cast<TRealtimeQueueAgentHandlingItem*>(node->RealtimeItem)) {
            item->Queue_Active = active;
            // Called while the lock is still held, so the item cannot be replaced during the send.
            // The handler is optional.
            if (SendRealtimeAgentQueueStats) SendRealtimeAgentQueueStats(item);
        }
    }
}

// Builds one QSTAT entry for the agent on the connection. With no database object or no agent on
// the connection nothing is written and no error is raised.
void TClientRequests::WriteQueueStatusHistory(TICDClientConn* connection, TICDClientQueueItem* entry, bool joined)
{
    TICDDatabases* databases = thread_.Databases.get();
    if (databases == nullptr || connection->Agent == nullptr) return;
    auto log = std::make_unique<TICDCallItemLog>();
    TICDStaticDetails* config = thread_.StaticDetails.get();
    // Without transaction indexes the entry is still written, and AgentRecordNo keeps the value it
    // was constructed with.
    if (config != nullptr && config->TransactionIndexes)
        log->AgentRecordNo = config->TransactionIndexes->NextAgentDetails001Index();
    log->Agent_Unique_Ref = connection->Agent->Agent_Unique_Ref.str();
    log->AgentEvent = "QSTAT";
    log->EventTime = router_.Now();
    log->Device = connection->Extension.str();
    // ReasonType and ReasonUniqueRef must change together: joining writes GYES with RSN000006,
    // leaving writes GNO with RSN000007.
    log->ReasonType = joined ? "GYES" : "GNO";
    log->ReasonUniqueRef = joined ? "RSN000006" : "RSN000007";
    log->IPAddress = connection->IPAddress.str();
    log->Session_ID = connection->SessionID;
    (void)entry;
    // Ownership of the entry passes to the database object here, so log must not be used
    // afterwards.
    databases->PAILUpdate(std::move(log));
}

}  // namespace server
