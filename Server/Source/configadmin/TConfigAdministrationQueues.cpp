// The queue service status request (TQueueAdministration) and the reason code
// post of the shared frame.
#include <atomic>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationQueueDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

constexpr size_t QueueServiceStatusSize = 64;

// The service destination of the queue classes that can be taken out of
// service; nullptr for the others.
TRouteDestination* ServiceDestination(TBaseQueue* queue)
{
    if (auto* q = dynamic_cast<TICDQueue*>(queue)) return &q->OutOfServiceDestination;
    if (auto* q = dynamic_cast<TScriptQueue*>(queue)) return &q->OutOfServiceDestination;
    if (auto* q = dynamic_cast<TApplicationQueue*>(queue)) return &q->OutOfServiceDestination;
    if (auto* q = dynamic_cast<TConsoleQueue*>(queue)) return &q->OutOfServiceDestination;
    if (auto* q = dynamic_cast<TServiceQueue*>(queue)) return &q->OutOfServiceDestination;
    return nullptr;
}

}  // namespace

void TQueueAdministration::ClientRemoteQueueServiceStatusEvent(TICDClientConn* connection, int32_t invokeId,
                                                                std::string_view record)
{
    static constexpr const char* tag = "ClientRemoteQueueServiceStatusEvent";
    RunHandler(tag, "1025", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, QueueServiceStatusSize);
        const std::string reference = Text(local, 8, 10);
        const uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(local[18]) |
                                                    (static_cast<uint8_t>(local[19]) << 8));
        const std::string text = Text(local, 20, 41);
        TraceRequest(tag, connection, {"QUR:" + reference, "RT:" + std::to_string(type)});
        TICDQueueDetails* queue =
            reference.empty() || !configuration_.QueueList ? nullptr : configuration_.QueueList->FindQueue(reference);
        if (queue == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Live state only: reading the queue is enough.
        if (!CanRead(connection, "QUE", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TBaseQueue* live = queue->RoutingQueue;
        TRouteDestination* service = ServiceDestination(live);
        if (service == nullptr || Router == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TRouteDestination destination;
        std::atomic<int32_t> linkStep{190000};
        const uint8_t result =
            LinkRouteProperties({*Router, &linkStep, [this](std::initializer_list<std::string_view> f) { Trace(f); }},
                                live, &destination, DestinationKindCode(type), text);
        if (result != lrrAccepted && result != lrrUnregisteredDevice)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONDESTINATION);
        {
            // Read by the routing passes and the business-hours evaluation
            // under the routing lock: changed under it, then the queue's.
            TRoutingChange change(Router);
            std::scoped_lock queueLock(live->Mutex());
            destination.CopyTo(*service);
        }
        // The queue's service status follows the redirection at once (its
        // realtime record and the clients showing it).
        TQueueServiceStatus status;
        live->UpdateServiceStatus(status);
        Confirm(connection, invokeId);
    });
}

void TConfigAdministrationFrame::ICDPostANRDetails(const TICDReasonCodeDetails& reason, uint16_t dataState)
{
    WalkConnections("ICDPostANRDetails", "1015", "0", [&](TICDClientConn* connection) {
        // The connection's lock after the list's: the socket side and the
        // logon change these under it.
        if (connection == nullptr || !connection->TakesEvents() || connection->AgentUnderLock() == nullptr) return;
        if (!common::IsAgentOrOperator(connection->ClientType)) return;
        server_.SendANRDetails(connection, reason.Reason_Unique_ref.str(), reason.Reason_Description.str(),
                               reason.Reason_Type.str(), dataState);
    });
}

}  // namespace server
