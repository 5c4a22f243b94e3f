// The queue emergency request and the queue message requests
// (TQueueMessageAdministration). Both change a live queue under the routing lock,
// which the routing thread reads the queue under, and then the queue's own
// lock; the service indication is refreshed after the locks are released,
// since it tells the router's listeners.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/QueueMessageTimetable.h"
#include "Server/Source/configadmin/TConfigAdministrationQueueMessages.h"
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

// Serves three client requests on a queue that is already running: one switches its emergency
// flag, the other two add and delete a voice message or script. The two message requests share one
// set of checks, which decodes the record and finds both the queue and a record with the same
// values. They then write the database row, and after that bring the configuration's message list
// and the live queue into line. A message record's VoiceMessageItem points at an entry that the
// timetable or the script queue owns, and this link is how a delete finds what to take out of the
// live queue.
constexpr size_t EmergencySize = 20;
// The interval is the last field read, four bytes at offset 84, which ends at 88.
constexpr size_t QueueMessageSize = 88;
// The family: a queue's messages, under the queue's write right, keyed by the
// request (queue, message, type and interval), announced to every client as
// the system's (ICDCTE_QUEUEMESSAGE).
const TRecordFamily QueueMessageFamily{"Queue_Messages", "QUE", 0, 46, ICDIT_SYSTEM};

// The four values of a queue message request, which also find its record,
// with their trace fields.
struct TQueueMessageRequest {
    // The trace fields are built from the members, because the moved-from parameters no longer
    // hold the text. Type 2 with interval 30 gives "MT:2" and "PI:30".
    TQueueMessageRequest(std::string queueRef, std::string messageRef, int32_t type, int32_t interval)
        : QueueRef(std::move(queueRef)), MessageRef(std::move(messageRef)), Type(type), Interval(interval),
          TypeCode(QueueMessageTypeToCode(type)), QUR("QUR:" + QueueRef), MUR("MUR:" + MessageRef),
          MT("MT:" + std::to_string(type)), PI("PI:" + std::to_string(interval))
    {
    }
    // Members are initialised in declaration order, so these two must stay declared above the
    // trace fields made from them.
    std::string QueueRef, MessageRef;
    int32_t Type, Interval;
    std::string TypeCode;  // empty for a type out of range
    std::string QUR, MUR, MT, PI;
};

// Holds a live queue's own lock for a scope.
using TQueueGuard = TLockHold<TBaseQueue>;

}  // namespace

// Resolves the queue to three pointers (flag, out of service destination, emergency destination),
// so that one set of checks serves both queue classes that have them. Each refusal leaves the flag
// as it was.
void TQueueMessageAdministration::ClientQueueEmergencyStatusEvent(TICDClientConn* connection, int32_t invokeId,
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
        // Tested after the trace, so an empty record still leaves its line there.
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TICDQueueDetails* queue = reference.empty() ? nullptr : configuration_.QueueList->FindQueue(reference);
        if (queue == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Operators switch emergencies from their consoles: the read right is enough.
        if (!CanRead(connection, "QUE", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // This may be null for a queue with no live counterpart. Both casts then give null, and
        // the request ends in the same refusal as a queue of another class.
        TBaseQueue* live = queue->RoutingQueue;
        uint8_t* emergency = nullptr;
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
        // Carries the outcome out of the locked block, so that the client is answered after both
        // locks are released.
        uint16_t refusal = 0;
        {
            // Checked and set in one hold of the locks, so that no other
            // change of the queue slips in between.
            TRoutingChange hold(Router);
            // Declared after the routing hold, so it is taken second and released first. Keep this
            // order wherever both locks are needed.
            TQueueGuard guard(*live);
            // The order decides which code the client sees: a configured out of service
            // destination refuses the request before the flag is looked at. The flag is compared
            // as a raw byte, so with 1 stored, a request of 1 is refused as already assigned while
            // 2 goes on to the next test.
            if (outOfService->IsConfigured())
                refusal = common::ICDEC_NOPRIVILEGE;
            else if (*emergency == indicator)
                refusal = common::ICDEC_ALREADYASSIGNED;
            else if (!destination->IsConfigured())
                refusal = common::ICDEC_INVALIDOVERFLOWDESTINATION;
            else
                *emergency = indicator;  // as sent: 2 is on as 1 is
        }
        if (refusal != 0) return Fail(connection, invokeId, refusal);
        TQueueServiceStatus status;
        live->UpdateServiceStatus(status);
        Confirm(connection, invokeId);
    });
}

// Both handlers report under one error code, and the sub-code tells them apart: "0" for adding,
// "1" for deleting. The step is read when the callback runs, not when the request starts, so a
// step of 7 at that moment gives "DC=7".
void TQueueMessageAdministration::RunQueueMessageRequest(const TChangeCall& call, const char* subCode,
                                                   const std::function<void()>& body)
{
    // These handlers set no step of their own: an exception's line shows the
    // main service thread's step as it stands.
    RunGuarded(call.Tag, "1113", subCode, call.Connection, call.InvokeId, body,
               [this]() -> std::optional<std::string> { return "DC=" + std::to_string(debugStep_); });
}

// On true, the queue has a live counterpart of one of the three accepted types, which is why the
// handlers dereference it without a test of their own. A null match is no failure here: adding
// requires it and deleting refuses it. On false, the output pointers must not be used, since the
// queue may already be set.
bool TQueueMessageAdministration::QueueMessageChecks(const TChangeCall& call, std::string_view record, std::string& local,
                                               TICDQueueDetails*& queue, TICDQueueMessageDetails*& match)
{
    local = FixedRecord(record, QueueMessageSize);
    // The queue reference takes bytes 8 to 17, the message reference 18 to 27 and the type starts
    // at 28. The description lies between the type and the interval and is read by the add handler
    // alone.
    const TQueueMessageRequest q(Text(local, 8, 10), Text(local, 18, 10), Int32(local, 28), Int32(local, 84));
    TraceRequest(call.Tag, call.Connection, {q.QUR, q.MUR, q.MT, q.PI});
    // Returns false so that each check below can refuse and leave in one statement.
    const auto refuse = [&](uint16_t code, const char* stage, std::string_view field) {
        RefuseTraced(call, code, stage, {field});
        return false;
    };
    if (record.empty()) {
        RefuseClientLine(call, common::ICDEC_UNKNOWN, "NULL.Error(ICDEC_UNKNOWN)", {});
        return false;
    }
    if (q.QueueRef.empty())
        return refuse(common::ICDEC_INVALIDQUEUEREFERENCE, "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", q.QUR);
    if (q.MessageRef.empty())
        return refuse(common::ICDEC_QUEUMESSAGEREFERENCE, "NULL.Error(ICDEC_QUEUMESSAGEREFERENCE)", q.MUR);
    // An empty code marks a type out of range. Stopping here keeps such a type away from the cast
    // to the live entry's message type.
    if (q.TypeCode.empty()) return refuse(common::ICDEC_QUEUMESSAGETYPE, "INVALID.Error(ICDEC_QUEUMESSAGETYPE)", q.MT);
    queue = configuration_.QueueList->FindQueue(q.QueueRef);
    if (queue == nullptr)
        return refuse(common::ICDEC_INVALIDQUEUEREFERENCE, "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", q.QUR);
    if (!MayWrite(call, q.QueueRef)) return false;
    TBaseQueue* live = queue->RoutingQueue;
    // A queue can be configured without a live counterpart, and there would then be no timetable
    // or script to change.
    if (live == nullptr)
        return refuse(common::ICDEC_INVALIDQUEUEREFERENCE, "BaseQueue.Error(ICDEC_INVALIDQUEUEREFERENCE)", q.QUR);
    if (live->QueueType != qtICD && live->QueueType != qtScript && live->QueueType != qtConsole)
        return refuse(common::ICDEC_NOPRIVILEGE, "InvalidQueueType.Error(ICDEC_NOPRIVILEGE)", q.QUR);
    // The interval is part of the key: the same message and type at intervals 30 and 60 are two
    // separate records.
    match = queue->Messages.FindMessage(q.QueueRef, q.MessageRef, q.TypeCode, q.Interval);
    return true;
}

// The row is inserted first, and a failed write returns before anything in memory has changed. The
// record then joins the queue's list, and last the live entry is made and linked to it.
void TQueueMessageAdministration::AmendQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendQueueMessage", connection, invokeId, QueueMessageFamily};
    RunQueueMessageRequest(call, "0", [&] {
        std::string local;
        TICDQueueDetails* queue = nullptr;
        TICDQueueMessageDetails* match = nullptr;
        if (!QueueMessageChecks(call, record, local, queue, match)) return;
        const TQueueMessageRequest q(Text(local, 8, 10), Text(local, 18, 10), Int32(local, 28), Int32(local, 84));
        // A message is added or deleted, never changed.
        if (match != nullptr)
            return RefuseTraced(call, common::ICDEC_NOPRIVILEGE, "UpdateQueueMessage(ICDEC_NOPRIVILEGE)",
                                {q.QUR, q.MUR, q.MT, q.PI});
        Trace({call.Tag, "NewQueueMessage", q.QUR, q.MUR, q.MT, q.PI});
        // The field spans 51 bytes from offset 32, of which at most 50 characters are kept.
        const std::string description = Text(local, 32, 51).substr(0, 50);
        // Used for both the inserted row and the record kept in memory, so the two hold the same
        // values.
        const auto fill = [&](TICDQueueMessagesUpdates& s) {
            s.Queue_Unique_Ref = q.QueueRef;
            s.Message_Unique_Ref = q.MessageRef;
            s.Message_Type = q.TypeCode;
            s.Message_Description = description;
            s.Play_Interval = q.Interval;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDQueueMessagesUpdates>(dbInsert, fill))) return;
        // The null first argument means there is no existing record to amend. The new one is
        // handed to the callback, which gives it to the queue's list, and the reference is used
        // below to set its link.
        TICDQueueMessageDetails& message = KeepAmend<TICDQueueMessagesUpdates, TICDQueueMessageDetails>(
            nullptr, fill,
            [&](std::unique_ptr<TICDQueueMessageDetails> added) { queue->Messages.AddPointer(std::move(added)); });

        TBaseQueue* live = queue->RoutingQueue;
        auto entry = std::make_unique<TVoiceMessageItem>();
        // Request types count from 1 and the live enumeration from 0, so type 1 becomes value 0.
        entry->MessageType = static_cast<TVoiceMessageType>(q.Type - 1);
        // An interval of 30 is stored as 30000, and a negative interval keeps its sign.
        entry->MessageTime = q.Interval * 1000;
        entry->Message = q.MessageRef;
        {
            TRoutingChange hold(Router);
            TQueueGuard guard(*live);
            bool* hasMessages = nullptr;
            // A null result means the queue keeps no timetable and falls to the script branch.
            // Otherwise hasMessages points to the queue's own flag, which has to follow the list's
            // count.
            if (TVoiceMessageList* timetable = TimetableOf(live, hasMessages)) {
                entry->StopFlag = live->QueueType == qtICD;
                // The link is taken before the move on the next line, which leaves the local
                // pointer empty.
                message.VoiceMessageItem = entry.get();
                timetable->AddMessage(std::move(entry));
                *hasMessages = timetable->Count() > 0;
                // Done in the same hold as the insertion, so the routing thread does not meet the
                // new list with the old gaps.
                RecomputeGaps(*timetable);
            } else if (auto* script = dynamic_cast<TScriptQueue*>(live)) {
                // The earlier message's record keeps no link to the script
                // it loses, so that its delete cannot free the new one.
                if (script->ScriptMessage) {
                    // Keeps the list from changing during the walk by index. This lock is taken
                    // inside the routing and queue locks, so code holding it must not go on to ask
                    // for those.
                    queue->Messages.Lock();
                    for (int n = 0; n < queue->Messages.Count(); ++n) {
                        TICDQueueMessageDetails* other = queue->Messages.GetPointerAt(n);
                        // A link left behind would dangle once the old script is freed, and a
                        // later entry allocated at the same address would compare equal to it in
                        // DeleteQueueMessage.
                        if (other != nullptr && other->VoiceMessageItem == script->ScriptMessage.get())
                            other->VoiceMessageItem = nullptr;
                    }
                    queue->Messages.Unlock();
                }
                entry->StopFlag = false;
                // The offset drops the sign that MessageTime keeps: an interval of -30 gives a
                // time of -30000 and an offset of 30000.
                entry->Offset = std::abs(entry->MessageTime);
                message.VoiceMessageItem = entry.get();
                // This assignment frees the earlier script, so the links to it must be cleared
                // before this point.
                script->ScriptMessage = std::move(entry);
                script->HasScriptMessage = true;
            }
        }
        AnswerChange(call, q.QueueRef, q.QueueRef, q.MessageRef, ICDDS_ADD);
    });
}

// Works in the same order as adding: the row first, so that a failed write leaves record and live
// queue untouched, then the live entry, and the record last because the steps before it still read
// it.
void TQueueMessageAdministration::DeleteQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteQueueMessage", connection, invokeId, QueueMessageFamily};
    RunQueueMessageRequest(call, "1", [&] {
        std::string local;
        TICDQueueDetails* queue = nullptr;
        TICDQueueMessageDetails* match = nullptr;
        if (!QueueMessageChecks(call, record, local, queue, match)) return;
        const TQueueMessageRequest q(Text(local, 8, 10), Text(local, 18, 10), Int32(local, 28), Int32(local, 84));
        if (match == nullptr)
            return RefuseTraced(call, common::ICDEC_NORESOURCE, "InvalidQueueMessage(ICDEC_NORESOURCE)",
                                {q.QUR, q.MUR, q.MT, q.PI});
        const auto row = [&](TICDQueueMessagesUpdates& s) {
            s.Queue_Unique_Ref = q.QueueRef;
            s.Message_Unique_Ref = q.MessageRef;
            // Type and description come from the stored record, so the description in the request
            // plays no part in a delete.
            s.Message_Type = match->Message_Type.str();
            s.Message_Description = match->Message_Description.str();
            s.Play_Interval = q.Interval;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDQueueMessagesUpdates>(dbDelete, row))) return;

        TBaseQueue* live = queue->RoutingQueue;
        {
            TRoutingChange hold(Router);
            TQueueGuard guard(*live);
            // Read under the locks, because adding a script to the same queue may clear this link.
            // The cast is unchecked, so the field must hold nothing but a TVoiceMessageItem or
            // null.
            auto* entry = static_cast<TVoiceMessageItem*>(match->VoiceMessageItem);
            bool* hasMessages = nullptr;
            if (TVoiceMessageList* timetable = TimetableOf(live, hasMessages)) {
                // A record without a live entry removes nothing here, yet the flag and the gaps
                // are still brought in line with the list.
                if (entry != nullptr) timetable->DeleteMessage(entry);
                *hasMessages = timetable->Count() > 0;
                RecomputeGaps(*timetable);
            } else if (auto* script = dynamic_cast<TScriptQueue*>(live)) {
                // Only while the entry is still the queue's script.
                if (entry != nullptr && script->ScriptMessage.get() == entry) {
                    // A record whose script was since replaced has a null link, so deleting it
                    // leaves the newer script in place.
                    script->ScriptMessage.reset();
                    script->HasScriptMessage = false;
                }
            }
            // Cleared before the locks are released, so the record is not seen pointing at an
            // entry that has left the queue.
            match->VoiceMessageItem = nullptr;
        }
        // The row is gone, so the record leaves the list whether or not it
        // had a live entry.
        queue->Messages.RemovePointer(match);
        // Uses the request's own copies of the references, since the matched record has already
        // left the list.
        AnswerChange(call, q.QueueRef, q.QueueRef, q.MessageRef, ICDDS_DELETE);
    });
}

// The rows are bound to this object's address, so it must live as long as the dispatcher may call
// them.
void TQueueMessageAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 606, this, &TQueueMessageAdministration::ClientQueueEmergencyStatusEvent);
    Bind(dispatcher, 608, this, &TQueueMessageAdministration::AmendQueueMessage);
    Bind(dispatcher, 609, this, &TQueueMessageAdministration::DeleteQueueMessage);
}

}  // namespace server
