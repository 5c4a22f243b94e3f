// The queue emergency request and the queue message requests of
// TConfigAdministration. Both change a live queue under the routing lock,
// which the routing thread reads the queue under, and then the queue's own
// lock; the service indication is refreshed after the locks are released,
// since it tells the router's listeners.
#include <cstdlib>
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/QueueMessageTimetable.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TVoiceMessageList.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/QueueEmergencyRequest.h"

namespace server {

namespace {

constexpr size_t EmergencySize = 20;
constexpr size_t QueueMessageSize = 88;
constexpr uint16_t QueueMessageElement = 46;

const char* QueueMessageTypeCode(int32_t type)
{
    switch (type) {
    case 1: return "MSTND";
    case 2: return "MPOSQ";
    case 3: return "MESTA";
    case 4: return "SCRPT";
    default: return "";
    }
}

// Holds a live queue's own lock for a scope.
using TQueueGuard = TLockHold<TBaseQueue>;

}  // namespace

void TConfigAdministration::ClientQueueEmergencyStatusEvent(TICDClientConn* connection, int32_t invokeId,
                                                            std::string_view record)
{
    static constexpr const char* tag = "ClientQueueEmergencyStatusEvent";
    RunHandler(tag, "1110", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, EmergencySize);
        common::TQueueEmergencyRequest request;
        common::DecodeQueueEmergencyRequest(local, request);
        const std::string& reference = request.QueueReference;
        const uint8_t indicator = request.Indicator;
        TraceRequest(tag, connection, {"QUR:" + reference, std::string("EmgInd:") + (indicator != 0 ? "Yes" : "No")});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TICDQueueDetails* queue = reference.empty() ? nullptr : configuration_.QueueList->FindQueue(reference);
        if (queue == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Operators switch emergencies from their consoles: the read right is enough.
        if (!CanRead(connection, "QUE", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TBaseQueue* live = queue->RoutingQueue;
        bool* emergency = nullptr;
        const TRouteDestination* outOfService = nullptr;
        const TRouteDestination* destination = nullptr;
        if (auto* q = dynamic_cast<TICDQueue*>(live)) {
            emergency = &q->Emergency;
            outOfService = &q->OutOfServiceDestination;
            destination = &q->EmergencyDestination;
        } else if (auto* q = dynamic_cast<TConsoleQueue*>(live)) {
            emergency = &q->Emergency;
            outOfService = &q->OutOfServiceDestination;
            destination = &q->EmergencyDestination;
        }
        if (emergency == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        uint16_t refusal = 0;
        {
            // Checked and set in one hold of the locks, so that no other
            // change of the queue slips in between.
            TRoutingChange hold(Router);
            TQueueGuard guard(*live);
            if (outOfService->IsConfigured())
                refusal = common::ICDEC_NOPRIVILEGE;
            else if (static_cast<uint8_t>(*emergency) == indicator)
                refusal = common::ICDEC_ALREADYASSIGNED;
            else if (!destination->IsConfigured())
                refusal = common::ICDEC_INVALIDOVERFLOWDESTINATION;
            else
                *emergency = indicator != 0;
        }
        if (refusal != 0) return Fail(connection, invokeId, refusal);
        TQueueServiceStatus status;
        live->UpdateServiceStatus(status);
        Confirm(connection, invokeId);
    });
}

bool TConfigAdministration::QueueMessageChecks(const char* tag, TICDClientConn* connection, int32_t invokeId,
                                               std::string_view record, std::string& local, TICDQueueDetails*& queue,
                                               TICDQueueMessageDetails*& match)
{
    local = FixedRecord(record, QueueMessageSize);
    const std::string queueRef = Text(local, 8, 10);
    const std::string messageRef = Text(local, 18, 10);
    const int32_t type = Int32(local, 28);
    const int32_t interval = Int32(local, 84);
    const std::string qur = "QUR:" + queueRef, mur = "MUR:" + messageRef, mt = "MT:" + std::to_string(type),
                      pi = "PI:" + std::to_string(interval);
    TraceRequest(tag, connection, {qur, mur, mt, pi});
    if (record.empty()) {
        Trace({tag, "NULL.Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId)});
        Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        return false;
    }
    const auto refuse = [&](const char* error, std::string_view field, uint16_t code) {
        if (error != nullptr) Trace({tag, error, field});
        Fail(connection, invokeId, code);
        return false;
    };
    if (queueRef.empty()) return refuse("NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", qur, common::ICDEC_INVALIDQUEUEREFERENCE);
    if (messageRef.empty()) return refuse("NULL.Error(ICDEC_QUEUMESSAGEREFERENCE)", mur, common::ICDEC_QUEUMESSAGEREFERENCE);
    if (type < 1 || type > 4) return refuse("INVALID.Error(ICDEC_QUEUMESSAGETYPE)", mt, common::ICDEC_QUEUMESSAGETYPE);
    queue = configuration_.QueueList->FindQueue(queueRef);
    if (queue == nullptr)
        return refuse("Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", qur, common::ICDEC_INVALIDQUEUEREFERENCE);
    if (!CanWrite(connection, "QUE", queueRef)) return refuse(nullptr, {}, common::ICDEC_NOPERMISSION);
    TBaseQueue* live = queue->RoutingQueue;
    if (live == nullptr)
        return refuse("BaseQueue.Error(ICDEC_INVALIDQUEUEREFERENCE)", qur, common::ICDEC_INVALIDQUEUEREFERENCE);
    if (live->QueueType != qtICD && live->QueueType != qtScript && live->QueueType != qtConsole)
        return refuse("InvalidQueueType.Error(ICDEC_NOPRIVILEGE)", qur, common::ICDEC_NOPRIVILEGE);
    match = queue->Messages.FindMessage(queueRef, messageRef, QueueMessageTypeCode(type), interval);
    return true;
}

void TConfigAdministration::AmendQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendQueueMessage";
    RunHandler(tag, "1113", connection, invokeId, [&] {
        std::string local;
        TICDQueueDetails* queue = nullptr;
        TICDQueueMessageDetails* match = nullptr;
        if (!QueueMessageChecks(tag, connection, invokeId, record, local, queue, match)) return;
        const std::string queueRef = Text(local, 8, 10), messageRef = Text(local, 18, 10);
        const int32_t type = Int32(local, 28), interval = Int32(local, 84);
        const std::string fields[] = {"QUR:" + queueRef, "MUR:" + messageRef, "MT:" + std::to_string(type),
                                      "PI:" + std::to_string(interval)};
        if (match != nullptr) {
            Trace({tag, "UpdateQueueMessage(ICDEC_NOPRIVILEGE)", fields[0], fields[1], fields[2], fields[3]});
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        }
        Trace({tag, "NewQueueMessage", fields[0], fields[1], fields[2], fields[3]});
        const std::string description = Text(local, 32, 51).substr(0, 50);
        auto statement = std::make_unique<TICDQueueMessagesUpdates>();
        statement->UpdateType = dbInsert;
        statement->Queue_Unique_Ref = queueRef;
        statement->Message_Unique_Ref = messageRef;
        statement->Message_Type = QueueMessageTypeCode(type);
        statement->Message_Description = description;
        statement->Play_Interval = interval;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        auto created = std::make_unique<TICDQueueMessageDetails>();
        TICDQueueMessageDetails* message = created.get();
        message->Queue_Unique_Ref = queueRef;
        message->Message_Unique_Ref = messageRef;
        message->Message_Type = QueueMessageTypeCode(type);
        message->Message_Description = description;
        message->Play_Interval = interval;
        queue->Messages.AddPointer(std::move(created));

        TBaseQueue* live = queue->RoutingQueue;
        auto entry = std::make_unique<TVoiceMessageItem>();
        entry->MessageType = static_cast<TVoiceMessageType>(type - 1);
        entry->MessageTime = interval * 1000;
        entry->Message = messageRef;
        {
            TRoutingChange hold(Router);
            TQueueGuard guard(*live);
            bool* hasMessages = nullptr;
            if (TVoiceMessageList* timetable = TimetableOf(live, hasMessages)) {
                entry->StopFlag = live->QueueType == qtICD;
                message->VoiceMessageItem = entry.get();
                timetable->AddMessage(std::move(entry));
                *hasMessages = timetable->Count() > 0;
                RecomputeGaps(*timetable);
            } else if (auto* script = dynamic_cast<TScriptQueue*>(live)) {
                // The earlier message's record keeps no link to the script
                // it loses, so that its delete cannot free the new one.
                if (script->ScriptMessage) {
                    queue->Messages.Lock();
                    for (int n = 0; n < queue->Messages.Count(); ++n) {
                        TICDQueueMessageDetails* other = queue->Messages.GetPointerAt(n);
                        if (other != nullptr && other->VoiceMessageItem == script->ScriptMessage.get())
                            other->VoiceMessageItem = nullptr;
                    }
                    queue->Messages.Unlock();
                }
                entry->StopFlag = false;
                entry->Offset = std::abs(entry->MessageTime);
                message->VoiceMessageItem = entry.get();
                script->ScriptMessage = std::move(entry);
                script->HasScriptMessage = true;
            }
        }
        Online(connection, invokeId, queueRef);
        BroadcastRecordChange(queueRef, messageRef, QueueMessageElement, ICDIT_SYSTEM, ICDDS_ADD);
    });
}

void TConfigAdministration::DeleteQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteQueueMessage";
    RunHandler(tag, "1113", connection, invokeId, [&] {
        std::string local;
        TICDQueueDetails* queue = nullptr;
        TICDQueueMessageDetails* match = nullptr;
        if (!QueueMessageChecks(tag, connection, invokeId, record, local, queue, match)) return;
        const std::string queueRef = Text(local, 8, 10), messageRef = Text(local, 18, 10);
        const int32_t type = Int32(local, 28), interval = Int32(local, 84);
        const std::string fields[] = {"QUR:" + queueRef, "MUR:" + messageRef, "MT:" + std::to_string(type),
                                      "PI:" + std::to_string(interval)};
        if (match == nullptr) {
            Trace({tag, "InvalidQueueMessage(ICDEC_NORESOURCE)", fields[0], fields[1], fields[2], fields[3]});
            return Fail(connection, invokeId, common::ICDEC_NORESOURCE);
        }
        auto statement = std::make_unique<TICDQueueMessagesUpdates>();
        statement->UpdateType = dbDelete;
        statement->Queue_Unique_Ref = queueRef;
        statement->Message_Unique_Ref = messageRef;
        statement->Message_Type = match->Message_Type.str();
        statement->Message_Description = match->Message_Description.str();
        statement->Play_Interval = interval;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        TBaseQueue* live = queue->RoutingQueue;
        {
            TRoutingChange hold(Router);
            TQueueGuard guard(*live);
            auto* entry = static_cast<TVoiceMessageItem*>(match->VoiceMessageItem);
            bool* hasMessages = nullptr;
            if (TVoiceMessageList* timetable = TimetableOf(live, hasMessages)) {
                if (entry != nullptr) timetable->DeleteMessage(entry);
                *hasMessages = timetable->Count() > 0;
                RecomputeGaps(*timetable);
            } else if (auto* script = dynamic_cast<TScriptQueue*>(live)) {
                // Only while the entry is still the queue's script.
                if (entry != nullptr && script->ScriptMessage.get() == entry) {
                    script->ScriptMessage.reset();
                    script->HasScriptMessage = false;
                }
            }
            match->VoiceMessageItem = nullptr;
        }
        // The row is gone, so the record leaves the list whether or not it
        // had a live entry.
        queue->Messages.RemovePointer(match);
        Online(connection, invokeId, queueRef);
        BroadcastRecordChange(queueRef, messageRef, QueueMessageElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

}  // namespace server
