// The queue handlers (TQueueAdministration): a queue's settings by the
// kind of queue, its display thresholds, and its overflows.
#include <array>
#include <optional>

#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/configadmin/QueueAnswerDelay.h"
#include "Server/Source/configadmin/QueueCompletionGroups.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationQueueDetails.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Each size is the length a request is brought to by FixedRecord before its fields are read at
// fixed offsets, so it must reach past the last byte read. In record 41 the last group name ends
// at byte 128 of 132.
constexpr size_t QueueDetailsSize = 132;
// The last byte read is the warning flag at 33; bytes 34 and 35 are not read.
constexpr size_t QueueThresholdSize = 36;
// The overflow data is four bytes at 88, so it ends exactly at the record's last byte, 91. Amend
// and delete share this layout, though a delete reads only the queue reference and the overflow
// type.
constexpr size_t QueueOverflowSize = 92;
// The families: a queue's settings, its display thresholds and its
// overflows, all checked against the queue's "QUE" rights and announced to
// every client as the system's; none draws a key.
const TRecordFamily QueueFamily{"Queues", "QUE", 0, ICDCTE_QUEUE, ICDIT_SYSTEM};
const TRecordFamily ThresholdFamily{"Queue_Thresholds", "QUE", 0, ICDCTE_QUEUETHRESHOLD, ICDIT_SYSTEM};
const TRecordFamily OverflowFamily{"Queue_Overflows", "QUE", 0, ICDCTE_QUEUEOVERFLOW, ICDIT_SYSTEM};

// A flag byte counts as set for any value but zero, so 1 and 255 both give "Y".
const char* Flag(char byte) { return byte != 0 ? "Y" : "N"; }
// Only the exact text "Y" is yes; "N", "y" and an empty text are no.
bool Yes(const std::string& flag) { return flag == "Y"; }

// Reads two bytes, low byte first: 0x02 then 0x01 gives 0x0102, 258. The casts to uint8_t keep a
// byte above 127 from being sign-extended into the high bits where char is signed. The caller must
// have sized the record to at least offset + 2 bytes.
uint16_t UInt16(const std::string& record, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(record[offset]) |
                                 (static_cast<uint8_t>(record[offset + 1]) << 8));
}

// What an amendment may change, by the kind of queue.
enum class TQueueKindRow { ICD, Script, Call, Application, Console, Service, None };

// Groups the stored type codes by which settings an amendment touches. The comparison is exact, so
// a code not listed gives None, which AmendQueueDetails refuses before it writes anything.
TQueueKindRow KindRow(const std::string& type)
{
    if (type == "ACDQ" || type == "INTRQ" || type == "CONDQ" || type == "EMAIL") return TQueueKindRow::ICD;
    if (type == "AUTO" || type == "IVRQ") return TQueueKindRow::Script;
    if (type == "CALLQ") return TQueueKindRow::Call;
    if (type == "APPQ") return TQueueKindRow::Application;
    if (type == "CNSLQ" || type == "PICKQ") return TQueueKindRow::Console;
    if (type == "SRVQ") return TQueueKindRow::Service;
    return TQueueKindRow::None;
}

// Names the router class a live queue must report for its row. AmendQueueDetails compares this
// with the live queue's QueueType before it changes any live field, and it has already refused
// None by then.
TQueueType RouterClass(TQueueKindRow row)
{
    switch (row) {
    case TQueueKindRow::ICD: return qtICD;
    case TQueueKindRow::Script: return qtScript;
    case TQueueKindRow::Call: return qtRouter;
    case TQueueKindRow::Application: return qtApplication;
    case TQueueKindRow::Console: return qtConsole;
    case TQueueKindRow::Service: return qtService;
    case TQueueKindRow::None: break;
    }
    return qtOutbound;  // never asked for
}

// Record 41 as sent, the negative timers (but the park recall) taken as 0.
struct TQueueDetailsRequest {
    // The flags are held as "Y" or "N" texts, the form in which they go to the database statement
    // and the queue record; Yes turns them back into a bool for the live queue.
    std::string Reference, Name;
    uint16_t Distribution = 0;
    std::string Priority, WrapupFlag, AutoUnavailable, CompletionFlag;
    int32_t WrapupTime = 0, Hold = 0, Campon = 0, Transfer = 0, Park = 0, AnswerDelay = 0;
    int32_t CompletionTimeout = 0, CompletionLevel = 0;
    std::array<std::string, 3> Required, Groups;

    // Reads fixed offsets without checking the length, so the text must already be
    // QueueDetailsSize bytes long. Nothing is rejected here: AmendQueueDetails judges the values
    // afterwards.
    explicit TQueueDetailsRequest(const std::string& r)
    {
        // A text field ends at its first NUL or, when it has none, at its full width: find then
        // returns npos and substr keeps the whole field.
        const auto text = [&r](size_t offset, size_t width) {
            const std::string_view field = std::string_view(r).substr(offset, width);
            return std::string(field.substr(0, field.find('\0')));
        };
        // Builds the number from the highest byte down, so the record's first byte ends up lowest:
        // 05 00 00 00 gives 5, and FF FF FF FF gives -1. The bytes are gathered unsigned to keep
        // the shifts well defined.
        const auto int32 = [&r](size_t offset) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(r[offset + i]);
            return static_cast<int32_t>(v);
        };
        // A negative completion timeout also becomes 0 here, which still fails the check for at
        // least 1 on the kinds that need one. The wrap-up time and the completion level are kept
        // as sent.
        const auto atLeastZero = [](int32_t v) { return v < 0 ? 0 : v; };
        Reference = text(8, 10);
        Name = text(18, 32);
        Distribution = UInt16(r, 50);
        Priority = Flag(r[52]);
        WrapupFlag = Flag(r[53]);
        WrapupTime = int32(56);
        AutoUnavailable = Flag(r[60]);
        Hold = atLeastZero(int32(64));
        Campon = atLeastZero(int32(68));
        Transfer = atLeastZero(int32(72));
        Park = int32(76);
        AnswerDelay = atLeastZero(int32(80));
        CompletionFlag = Flag(r[84]);
        CompletionTimeout = atLeastZero(int32(88));
        CompletionLevel = int32(92);
        // Each completion group takes 11 bytes, a required flag and then a name of 10. For i = 1
        // the flag is at 107 and the name at 108 to 117; for i = 2 they are at 118 and 119 to 128.
        for (size_t i = 0; i < 3; ++i) {
            Required[i] = Flag(r[96 + 11 * i]);
            Groups[i] = text(97 + 11 * i, 10);
        }
    }
};

// The router's settings of a queue of the row, written under its lock.
void ApplyQueueDetails(TBaseQueue& live, TQueueKindRow row, const TQueueDetailsRequest& q,
                       const TICDStaticDetails& defaults)
{
    // The live queue has no separate on/off flag set here: a time that is switched off is passed
    // as 0. With a wrap-up time of 30 and the flag "N", the live queue gets 0 while the queue
    // record of an ICD row still stores 30 beside its "N".
    const int32_t wrapup = Yes(q.WrapupFlag) ? q.WrapupTime : 0;
    const int32_t completion = Yes(q.CompletionFlag) ? q.CompletionTimeout : 0;
    // Held to the end of the function, so whoever takes this lock sees the new settings together.
    // The caller must not already hold it unless the mutex is recursive.
    std::scoped_lock guard(live.Mutex());
    // The request's name can have 32 characters; the live queue takes the first 30, while the
    // database and the queue record get the whole name.
    live.QueueName = q.Name.substr(0, 30);
    // A call queue takes only the name from this request; its timers and answer delay must not be
    // touched.
    if (row == TQueueKindRow::Call) return;
    live.Hold_Recall_Timer = q.Hold;
    live.Campon_Recall_Timer = q.Campon;
    live.Transfer_Recall_Timer = q.Transfer;
    live.Park_Recall_Timer = q.Park;
    // Both the object's real class and the row must agree before agent settings are written. A
    // null cast simply falls through to the console test.
    if (auto* icd = dynamic_cast<TICDQueue*>(&live); icd != nullptr && row == TQueueKindRow::ICD) {
        {
            // The agent list has its own lock, taken inside the queue's. Other code that needs
            // both must take them in the same order, or the two could deadlock. The inner block
            // releases it as soon as the distribution type is set.
            std::scoped_lock list(icd->Agents.Mutex());
            icd->Agents.DistributionType =
                TQueueAgentDeviceList::DistributionFromConfiguration(q.Distribution == 2 ? "C" : "L", Yes(q.Priority));
        }
        // These are the defaults for agents on the queue: the two times are already 0 when
        // switched off, and the no-answer default follows the auto-unavailable flag.
        icd->DefAgentWrapUpTime = wrapup;
        icd->DefAgentCompletionTime = completion;
        icd->DefAgentNoAnswer = Yes(q.AutoUnavailable);
    } else if (auto* console = dynamic_cast<TConsoleQueue*>(&live); console != nullptr && row == TQueueKindRow::Console) {
        console->DefAgentWrapUpTime = wrapup;
        console->DefAgentCompletionTime = completion;
    }
    // Script and application queues keep their live answer delay, although the amended value is
    // still written to the database and to their queue record.
    if (row == TQueueKindRow::ICD || row == TQueueKindRow::Console || row == TQueueKindRow::Service)
        ApplyAnswerDelay(live, q.AnswerDelay, defaults);
}

// Turns the threshold type sent by the client into the queue's own field, so the caller can
// overwrite it through the pointer. The pointer belongs to the queue record and must not be
// deleted.
TQueueDisplayThreshold* Threshold(TICDQueueDetails& queue, uint16_t type)
{
    // The order is part of the protocol, since the type is used directly as an index from 0: type
    // 0 is Calls_Waiting_Limit and type 10 is Active_Long_Ring. Moving an entry would make clients
    // change the wrong threshold.
    TQueueDisplayThreshold* groups[] = {
        &queue.Calls_Waiting_Limit, &queue.Ring_Average_Wait, &queue.Ring_Longest_Wait, &queue.Current_Calls,
        &queue.Logged_In_Agents,    &queue.Free_Agents,       &queue.Average_Talk,      &queue.Longest_Talk,
        &queue.Answered_Calls,      &queue.Abandoned_Calls,   &queue.Active_Long_Ring};
    // Type 11 and above give nullptr, which the handler answers as an invalid threshold type. The
    // type is unsigned, so no lower bound is needed.
    return type < std::size(groups) ? groups[type] : nullptr;
}

// --- overflows ---

constexpr const char* OverflowCodes[] = {"OFMWL", "OFMQL", "OFNQA", "OFEMG", "OFNSA"};

// Accepts the type codes KindRow knows except "CALLQ": a call queue's overflow request is refused
// before anything is resolved or written.
bool TakesOverflows(const std::string& type)
{
    for (const char* code : {"ACDQ", "AUTO", "IVRQ", "APPQ", "CNSLQ", "INTRQ", "EMAIL", "CONDQ", "PICKQ", "SRVQ"})
        if (type == code) return true;
    return false;
}

// The queue's reference padded to 9 characters, then the overflow's code.
std::string OverflowIndex(const std::string& queue, const char* code)
{
    // The padding fixes where the code starts, so a key can be compared as a whole. "Q12" with
    // "OFNQA" gives "Q12", six spaces and "OFNQA", 14 characters in all. A longer reference is cut
    // to 9 characters first.
    std::string index = queue.substr(0, 9);
    index.resize(9, ' ');
    return index + code;
}

// The live destination a queue class holds for an overflow type (1 to 5),
// with the limit of types 1 and 2; nullptr when the class has none.
template <class TQueue>
TRouteDestination* CommonOverflow(TQueue& q, int32_t type, int32_t*& limit)
{
    // Only types 1 and 2 have a number on the live queue, so the others leave limit as the caller
    // set it. It must be null beforehand, because the handlers take a non-null limit as one to
    // write.
    switch (type) {
    case 1: limit = &q.OverflowDelay; return &q.MaxWaitDestination;
    case 2: limit = &q.MaxCallThreshold; return &q.MaxLimitDestination;
    case 3: return &q.NoAgentDestination;
    default: return nullptr;
    }
}

// Finds where an overflow type lives on the queue's real class. nullptr means there is no live
// destination to change, either because there is no queue or because its class has no such
// overflow: type 4 on a service queue, or types 4 and 5 on a script or application queue. The
// pointers lead into the live queue, so use them only under its lock.
TRouteDestination* OverflowDestination(TBaseQueue* live, int32_t type, int32_t*& limit)
{
    limit = nullptr;
    if (live == nullptr) return nullptr;
    // Types 4 and 5 are picked out before the shared helper because not all the classes have those
    // members; the template names only the ones they have in common.
    if (auto* q = dynamic_cast<TICDQueue*>(live)) {
        if (type == 4) return &q->EmergencyDestination;
        if (type == 5) return &q->NoServiceAgentDestination;
        return CommonOverflow(*q, type, limit);
    }
    if (auto* q = dynamic_cast<TConsoleQueue*>(live)) {
        if (type == 4) return &q->EmergencyDestination;
        if (type == 5) return &q->NoServiceAgentDestination;
        return CommonOverflow(*q, type, limit);
    }
    if (auto* q = dynamic_cast<TServiceQueue*>(live)) {
        if (type == 5) return &q->NoServiceAgentDestination;
        return CommonOverflow(*q, type, limit);
    }
    if (auto* q = dynamic_cast<TScriptQueue*>(live)) return CommonOverflow(*q, type, limit);
    if (auto* q = dynamic_cast<TApplicationQueue*>(live)) return CommonOverflow(*q, type, limit);
    return nullptr;
}

// Tells whether the live queue is of a class that keeps overflow destinations. For any other,
// AmendQueueOverflow works without a live queue: the change still reaches the database and the
// queue record.
bool HoldsOverflows(const TBaseQueue* live)
{
    if (live == nullptr) return false;
    switch (live->QueueType) {
    case qtICD:
    case qtScript:
    case qtApplication:
    case qtConsole:
    case qtService: return true;
    default: return false;
    }
}

// Searches by the padded key that OverflowIndex builds, so each queue and overflow code pair is
// looked up the same way for amend and delete. The result is still owned by the queue's list and
// is nullptr when the overflow has not been configured.
TICDQueueOverflow* FindOverflow(TICDQueueDetails& queue, const std::string& index)
{
    for (const auto& overflow : queue.Overflows)
        if (overflow->Queue_Code_Idx.str() == index) return overflow.get();
    return nullptr;
}

}  // namespace

// Works from the outside in: the request is read and checked, then written to the database, then
// copied to the queue record and the live queue, and last answered and broadcast. A refusal or a
// failed write returns before memory is touched, so the record never runs ahead of the database.
void TQueueAdministration::AmendQueueDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendQueueDetails", connection, invokeId, QueueFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1017", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const TQueueDetailsRequest q(FixedRecord(record, QueueDetailsSize));
        TraceRequest(tag, connection, {"QUR:" + q.Reference});
        // An empty reference or a missing queue list takes the same path as an unknown queue, so
        // both are answered as an invalid reference.
        TICDQueueDetails* queue =
            q.Reference.empty() || !configuration_.QueueList ? nullptr : configuration_.QueueList->FindQueue(q.Reference);
        if (queue == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Rights are asked for this one queue, and only once it is known to exist. On a false
        // return the handler stops at once and sends nothing itself.
        if (!MayWrite(call, q.Reference)) return;
        if (q.Name.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUENAME);
        const TQueueKindRow row = KindRow(queue->Queue_Type.str());
        if (row == TQueueKindRow::None) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Other kinds ignore the distribution field, so a value such as 0 is refused only for the
        // ICD row. Past this check 1 means "L" and anything else can only be 2, "C".
        if (row == TQueueKindRow::ICD && q.Distribution != 1 && q.Distribution != 2)
            return Fail(connection, invokeId, common::ICDEC_INVALIDDISTRIBUTIONTYPE);
        if (row == TQueueKindRow::ICD || row == TQueueKindRow::Console) {
            // Checked whether or not the flags switch them on.
            if (q.WrapupTime < 1) return Fail(connection, invokeId, common::ICDEC_INVALIDWRAPUPTIME);
            if (q.CompletionTimeout < 1) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMPLETIONTIME);
        }
        // The live queue is used only when its class fits the stored type. Otherwise live is null
        // and the amendment changes the database and the queue record but no routing settings.
        TBaseQueue* live = queue->RoutingQueue != nullptr && queue->RoutingQueue->QueueType == RouterClass(row)
                               ? queue->RoutingQueue
                               : nullptr;

        auto statement = std::make_unique<TICDQueueDetailsUpdates>();
        // A shorthand for the statement while it is filled; it must not be used once the statement
        // has been moved into the write.
        TICDQueueDetailsUpdates& s = *statement;
        s.UpdateType = dbUpdate;
        s.Queue_Unique_Ref = q.Reference;
        s.Queue_Name = q.Name;
        // Only the fields that belong to the kind are assigned. A call queue gets its name and
        // priority, an ICD queue also its distribution and wrap-up, and every kind but the call
        // queue the timers and completion groups.
        if (row == TQueueKindRow::Call) s.Priority_Routing = q.Priority;
        if (row == TQueueKindRow::ICD) {
            s.Distribution_Type = q.Distribution == 1 ? "L" : "C";
            s.Priority_Routing = q.Priority;
            s.Wrapup_Ind = q.WrapupFlag;
            s.Wrapup_Time = q.WrapupTime;
            s.Auto_Unavailable_Ind = q.AutoUnavailable;
        }
        if (row != TQueueKindRow::Call) {
            s.Hold_Recall_Timer = q.Hold;
            s.Campon_Recall_Timer = q.Campon;
            s.Transfer_Recall_Timer = q.Transfer;
            s.Park_Recall_Timer = q.Park;
            s.Answer_Delay = q.AnswerDelay;
            s.Completion_Ind = q.CompletionFlag;
            s.Completion_Timeout = q.CompletionTimeout;
            s.Completion_Level = q.CompletionLevel;
            s.Completion_Required_1 = q.Required[0];
            s.Completion_Group_1 = q.Groups[0];
            s.Completion_Required_2 = q.Required[1];
            s.Completion_Group_2 = q.Groups[1];
            s.Completion_Required_3 = q.Required[2];
            s.Completion_Group_3 = q.Groups[2];
        }
        // Everything that can refuse the request stands above this line and every change to memory
        // below it; new checks belong above.
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;

        queue->Queue_Name = q.Name;
        // The call queue's priority flag is written above: memory keeps it too.
        if (row == TQueueKindRow::Call || row == TQueueKindRow::ICD) queue->Priority_Routing = q.Priority;
        if (row != TQueueKindRow::Call) {
            TFixedText<9>* stored[] = {&queue->Completion_Group_1, &queue->Completion_Group_2,
                                       &queue->Completion_Group_3};
            // Must run before the group fields are overwritten further down, because it reads the
            // old names from them. All old names are passed first and the new ones after: with A
            // and B stored and B and A sent, both old links are handled before either new one, so
            // a group that only changes place is not undone by a later step.
            for (TFixedText<9>* group : stored) ReassignQueueCompletionGroup(configuration_, *queue, group->str(), "");
            for (const std::string& group : q.Groups) ReassignQueueCompletionGroup(configuration_, *queue, "", group);
            if (row == TQueueKindRow::ICD) {
                queue->Distribution_Type = q.Distribution == 1 ? "L" : "C";
                queue->Wrapup_Ind = q.WrapupFlag;
                queue->Wrapup_Time = q.WrapupTime;
                queue->Auto_Unavailable_Ind = q.AutoUnavailable;
            }
            queue->Hold_Recall_Timer = q.Hold;
            queue->Campon_Recall_Timer = q.Campon;
            queue->Transfer_Recall_Timer = q.Transfer;
            queue->Park_Recall_Timer = q.Park;
            queue->Answer_Delay = q.AnswerDelay;
            queue->Completion_Ind = q.CompletionFlag;
            queue->Completion_Timeout = q.CompletionTimeout;
            queue->Completion_Level = q.CompletionLevel;
            queue->Completion_Required_1 = q.Required[0];
            queue->Completion_Group_1 = q.Groups[0];
            queue->Completion_Required_2 = q.Required[1];
            queue->Completion_Group_2 = q.Groups[1];
            queue->Completion_Required_3 = q.Required[2];
            queue->Completion_Group_3 = q.Groups[2];
        }
        // The routing thread reads the live queue's fields under the routing
        // lock (a new call copies its name): change them under it too.
        if (live != nullptr) ChangeSources([&] { ApplyQueueDetails(*live, row, q, configuration_); });

        // The client is answered before the change is broadcast, and both come after the live
        // queue has changed, so nobody is told of settings that are not yet in force.
        Online(connection, invokeId, q.Reference);
        BroadcastChange(QueueFamily, q.Reference, "", ICDDS_AMEND);
        // An optional hook: when none is set, the broadcast above is all that is sent.
        if (Seams.BroadcastQueueDetails) Seams.BroadcastQueueDetails(queue);
    });
}

// Changes one display threshold, chosen by the type in the record. The new values are collected in
// a local copy and replace the stored threshold in one assignment after the database has accepted
// them, so a refused request leaves it whole.
void TQueueAdministration::AmendQueueThreshold(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendQueueThreshold", connection, invokeId, ThresholdFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1016", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, QueueThresholdSize);
        const std::string reference = Text(local, 8, 10);
        const uint16_t type = UInt16(local, 18);
        TraceRequest(tag, connection, {"QUR:" + reference, "QTT:" + std::to_string(type)});
        TICDQueueDetails* queue =
            reference.empty() || !configuration_.QueueList ? nullptr : configuration_.QueueList->FindQueue(reference);
        if (queue == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayWrite(call, reference)) return;
        // Points into the queue record. Nothing is written through it until the database write has
        // succeeded.
        TQueueDisplayThreshold* stored = Threshold(*queue, type);
        if (stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDTHRESHHOLDTYPE);
        TQueueDisplayThreshold value;
        value.Threshold = Int32(local, 20);
        value.Font_Colour = Int32(local, 24);
        value.Back_Colour = Int32(local, 28);
        value.Flashing = local[32] != 0;
        value.Warning = local[33] != 0;
        // Zero is accepted for the level and both colours; one negative value refuses the whole
        // request.
        if (value.Threshold < 0 || value.Font_Colour < 0 || value.Back_Colour < 0)
            return Fail(connection, invokeId, common::ICDEC_INVALIDTHRESHHOLDLEVEL);

        auto statement = std::make_unique<TICDQueueThresholdUpdates>();
        statement->UpdateType = dbUpdate;
        statement->Queue_Unique_Ref = reference;
        statement->ThresholdType = type;
        statement->Threshold = value.Threshold;
        statement->FontColour = value.Font_Colour;
        statement->BackColour = value.Back_Colour;
        statement->Flashing = value.Flashing;
        statement->Warning = value.Warning;
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        *stored = value;
        Online(connection, invokeId, reference);
        BroadcastChange(ThresholdFamily, reference, "", ICDDS_AMEND);
    });
}

// Adds or amends one overflow of a queue; whether it is an add depends on whether the queue
// already has that type, not on the client. The destination is resolved before the write, so a
// destination that cannot be linked is never stored. After the write the queue record is updated,
// then the live queue, then the clients are told.
void TQueueAdministration::AmendQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendQueueOverflow", connection, invokeId, OverflowFamily};
    const char* const tag = call.Tag;
    // RunStepped gets the address of this counter, so it must be set on entering each stage: it
    // tells how far the request had come if something throws.
    int32_t step = 1000;
    RunStepped(tag, "10??", "0", connection, invokeId, &step, [&] {
        const std::string invoke = "TN:" + std::to_string(invokeId);
        const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : "");
        const std::string port = "IPP:" + std::to_string(connection ? connection->Port : 0);
        if (record.empty())
            return RefuseClientLine(call, common::ICDEC_UNKNOWN, "NULL.Error(ICDEC_UNKNOWN)", {});
        step = 1010;
        const std::string local = FixedRecord(record, QueueOverflowSize);
        const std::string reference = Text(local, 8, 10);
        const int32_t type = Int32(local, 20);
        const int32_t destinationType = Int32(local, 40);
        // The field is 41 bytes wide but at most 40 characters are kept.
        const std::string destination = Text(local, 44, 41).substr(0, 40);
        const int32_t data = Int32(local, 88);
        const std::string typeField = "OT:" + std::to_string(type);
        TraceRequest(tag, connection, {"QUR:" + reference, typeField});
        const std::string queueField = "QUR:" + reference;
        if (reference.empty())
            return RefuseClientLine(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                    "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", {queueField});
        step = 1020;
        TICDQueueDetails* queue = configuration_.QueueList ? configuration_.QueueList->FindQueue(reference) : nullptr;
        if (queue == nullptr)
            return RefuseClientLine(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                    "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", {queueField});
        step = 1030;
        if (!CanWrite(connection, "QUE", reference))
            return RefuseClientLine(call, common::ICDEC_NOPERMISSION, "Error(ICDEC_NOPERMISSION)", {queueField});
        const std::string name = "QN:" + queue->Queue_Name.str();
        const std::string queueType = "QT:" + queue->Queue_Type.str();
        // Used once the queue is known, so that each refusal can also trace its name and type. The
        // trace line is built only while tracing is on; the error goes to the client either way.
        const auto refuse = [&](const char* error, uint16_t code, std::initializer_list<std::string_view> more) {
            if (Tracing()) {
                std::string line = common::QuotedFields({tag, error, invoke, address, port, queueField, name, queueType});
                for (std::string_view field : more) line += "," + common::QuotedFields({field});
                common::FireEvent(OnTrace, line);
            }
            Fail(connection, invokeId, code);
        };
        step = 1100;
        // This check also guards the array below: types 1 to 5 become indexes 0 to 4, so type 3
        // gives "OFNQA".
        if (type < 1 || type > 5) return refuse("Error(ICDEC_INVALIDOVERFLOWTYPE)", common::ICDEC_INVALIDOVERFLOWTYPE, {typeField});
        const char* code = OverflowCodes[type - 1];
        TICDQueueOverflow* overflow = FindOverflow(*queue, OverflowIndex(reference, code));
        const std::string dataField = "Data:" + std::to_string(data);
        step = 1200;
        // For types 1 and 2 the data becomes a live limit. A wait of 0 is allowed, but a queue
        // limit must be at least 1. For types 3 to 5 the number is stored without a range check.
        if (type == 1 && data < 0)
            return refuse("MAXWAIT.Error(ICDEC_INVALIDOVERFLOWDATA)", common::ICDEC_INVALIDOVERFLOWDATA,
                          {typeField, dataField});
        if (type == 2 && data < 1)
            return refuse("QUEUELIMIT.Error(ICDEC_INVALIDOVERFLOWDATA)", common::ICDEC_INVALIDOVERFLOWDATA,
                          {typeField, dataField});
        step = 1300;
        if (!TakesOverflows(queue->Queue_Type.str()))
            return refuse("Error(ICDEC_UNKNOWN)", common::ICDEC_UNKNOWN, {typeField});
        TBaseQueue* live = HoldsOverflows(queue->RoutingQueue) ? queue->RoutingQueue : nullptr;

        step = 1400;
        const char* kind = DestinationKindCode(destinationType);
        // An unchanged destination is not linked again, so a client can change just the data. Kind
        // and destination must both match. When they do, resolved stays null, and the later steps
        // read that as "leave the destination alone".
        const bool sameDestination = overflow != nullptr && overflow->Overflow_Destination_Type.str() == kind &&
                                     overflow->Overflow_Destination.str() == destination;
        std::unique_ptr<TRouteDestination> resolved;
        if (!sameDestination) {
            resolved = std::make_unique<TRouteDestination>();
            // Starts as a failure, so that without a router a new destination is refused instead
            // of being stored unresolved.
            uint8_t result = lrrNoDestination;
            if (Router != nullptr) {
                // A step counter of the linking's own, copied into step only when the linking
                // throws.
                std::atomic<int32_t> linkStep{190000};
                try {
                    result = LinkRouteProperties(
                        {*Router, &linkStep, [this](std::initializer_list<std::string_view> f) { Trace(f); }}, live,
                        resolved.get(), kind, destination);
                } catch (...) {
                    // The exception trace reports the step the linking reached.
                    step = linkStep.load();
                    // Passed on once the step is saved, so the handler's runner still deals with
                    // the exception.
                    throw;
                }
            }
            // An unregistered device is accepted as a destination, so an overflow can be set up
            // for one that is not registered at the moment. Any other result refuses the request,
            // with the result code in the trace.
            if (result != lrrAccepted && result != lrrUnregisteredDevice)
                return refuse("Error(ICDEC_INVALIDOVERFLOWDESTINATION)", common::ICDEC_INVALIDOVERFLOWDESTINATION,
                              {"LRP:" + std::to_string(result)});
        }

        step = 1500;
        // Kept now because overflow is pointed at the new record further down; the broadcast still
        // has to tell an add from an amend.
        const bool isNew = overflow == nullptr;
        auto statement = std::make_unique<TICDQueueOverflowUpdates>();
        TICDQueueOverflowUpdates& s = *statement;
        s.UpdateType = overflow == nullptr ? dbInsert : dbUpdate;
        s.Queue_Code_Idx = overflow == nullptr ? OverflowIndex(reference, code) : overflow->Queue_Code_Idx.str();
        s.Queue_Unique_Ref = reference;
        s.Overflow_Type = code;
        s.Overflow_Data = data;
        // On an amend with the same destination these two fields are left unassigned, and the
        // statement carries only the key, the type and the data.
        if (resolved) {
            s.Overflow_Destination_Type = kind;
            s.Overflow_Destination = destination;
        }
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        // The queue record's new overflow is made before the write, so that
        // nothing after it can stop halfway.
        std::unique_ptr<TICDQueueOverflow> created;
        // Reserving the slot here means the later push_back needs no memory and cannot fail after
        // the database has changed. If the write is refused, created is freed on return and the
        // list has gained nothing but capacity.
        if (overflow == nullptr) {
            created = std::make_unique<TICDQueueOverflow>();
            created->Queue_Unique_Ref = reference;
            created->Overflow_Type = code;
            created->Queue_Code_Idx = OverflowIndex(reference, code);
            queue->Overflows.reserve(queue->Overflows.size() + 1);
        }
        step = 1600;
        if (!WriteConfiguration(tag, list))
            return RefuseClientLine(call, common::ICDEC_DATABASEUPDATEERROR, "Error(ICDEC_DATABASEUPDATEERROR)",
                                    {queueField, name, queueType});
        Trace({tag, "Updated", "OT:" + std::string(code), dataField, "ODT:" + std::string(kind), "ODest:" + destination});

        step = 1700;
        // The plain pointer is taken before the move, since created is empty afterwards. From then
        // on the queue's list owns the overflow, and the code below treats new and existing ones
        // alike.
        if (created) {
            overflow = created.get();
            queue->Overflows.push_back(std::move(created));
        }
        if (resolved) {
            overflow->Overflow_Destination_Type = kind;
            overflow->Overflow_Destination = destination;
        }
        overflow->Overflow_Data = data;

        step = 1800;
        if (live != nullptr) {
            // The routing change is opened first and the queue's lock taken inside it, the same
            // order as in DeleteQueueOverflow. Leaving the block releases them in reverse.
            TRoutingChange hold(Router);
            std::scoped_lock guard(live->Mutex());
            int32_t* limit = nullptr;
            // Destination and limit change separately: with an unchanged destination and type 1,
            // only OverflowDelay gets the new data. When the class has no place for the type, the
            // live queue stays as it is.
            if (TRouteDestination* target = OverflowDestination(live, type, limit)) {
                if (resolved) resolved->CopyTo(*target);
                if (limit != nullptr) *limit = data;
            }
        }
        step = 1900;
        Online(connection, invokeId, reference);
        BroadcastChange(OverflowFamily, reference, code, isNew ? ICDDS_ADD : ICDDS_AMEND);
        step = 9999;
    });
}

// Removes one overflow of a queue, first from the database, then from the queue record, and last
// by switching off the live destination. Only the queue reference and the type are read from the
// record.
void TQueueAdministration::DeleteQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteQueueOverflow", connection, invokeId, OverflowFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "10??", connection, invokeId, [&] {
        const std::string invoke = "TN:" + std::to_string(invokeId);
        if (record.empty())
            return RefuseClientLine(call, common::ICDEC_UNKNOWN, "NULL.Error(ICDEC_UNKNOWN)", {});
        const std::string local = FixedRecord(record, QueueOverflowSize);
        const std::string reference = Text(local, 8, 10);
        const int32_t type = Int32(local, 20);
        const std::string typeField = "OT:" + std::to_string(type);
        const std::string queueField = "QUR:" + reference;
        TraceRequest(tag, connection, {invoke, queueField, typeField});
        if (reference.empty())
            return RefuseClientLine(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                    "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", {queueField});
        TICDQueueDetails* queue = configuration_.QueueList ? configuration_.QueueList->FindQueue(reference) : nullptr;
        if (queue == nullptr)
            return RefuseClientLine(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                    "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", {queueField});
        if (!CanWrite(connection, "QUE", reference))
            return RefuseClientLine(call, common::ICDEC_NOPERMISSION, "Error(ICDEC_NOPERMISSION)", {queueField});
        const std::string name = "QN:" + queue->Queue_Name.str();
        const std::string queueType = "QT:" + queue->Queue_Type.str();
        // Has to come before the code lookup, which indexes with type - 1. A bad type is answered
        // with ICDEC_INVALIDTYPE here, but with ICDEC_INVALIDOVERFLOWTYPE when amending.
        if (type < 1 || type > 5)
            return RefuseClientLine(call, common::ICDEC_INVALIDTYPE, "Error(ICDEC_INVALIDTYPE)",
                                    {queueField, name, queueType, typeField});
        const char* code = OverflowCodes[type - 1];
        const std::string index = OverflowIndex(reference, code);
        const std::string indexField = "Index:" + index;
        TICDQueueOverflow* overflow = FindOverflow(*queue, index);
        // Deleting an overflow that is not configured is an error, so a second delete of the same
        // one is refused and never reaches the database.
        if (overflow == nullptr)
            return RefuseClientLine(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)",
                                    {queueField, name, queueType, indexField});
        auto statement = std::make_unique<TICDQueueOverflowUpdates>();
        statement->UpdateType = dbDelete;
        statement->Queue_Code_Idx = index;
        if (!WriteConfiguration(tag, std::move(statement)))
            return RefuseClientLine(call, common::ICDEC_DATABASEUPDATEERROR, "Error(ICDEC_DATABASEUPDATEERROR)",
                                    {queueField, name, queueType});
        Trace({tag, "Updated", invoke, queueField, indexField});
        // Matches by address, so exactly the overflow found above goes. It is destroyed here and
        // the pointer must not be used again; the lines below need only the reference and the
        // code.
        std::erase_if(queue->Overflows, [overflow](const auto& o) { return o.get() == overflow; });
        if (TBaseQueue* live = queue->RoutingQueue) {
            // Lets no routing change or reader of the queue see the destination half switched. A
            // live queue of a class without this overflow gives a null target and is left alone.
            TRoutingChange hold(Router);
            std::scoped_lock guard(live->Mutex());
            int32_t* limit = nullptr;
            // The limits stay as they were.
            if (TRouteDestination* target = OverflowDestination(live, type, limit)) target->Kind = rdtNone;
        }
        // The answer and the broadcast name the queue by reference and the overflow by its code,
        // as for an add or an amend, so clients can match the deletion to the entry they hold.
        Online(connection, invokeId, reference);
        BroadcastChange(OverflowFamily, reference, code, ICDDS_DELETE);
    });
}

// Ties each record number to its handler on this object. The numbers are what clients send, so
// they must stay in step with the record layouts the handlers read: 41 the queue settings, 42 a
// threshold, 131 and 132 the shared overflow layout.
void TQueueAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 41, this, &TQueueAdministration::AmendQueueDetails);
    Bind(dispatcher, 42, this, &TQueueAdministration::AmendQueueThreshold);
    Bind(dispatcher, 131, this, &TQueueAdministration::AmendQueueOverflow);
    Bind(dispatcher, 132, this, &TQueueAdministration::DeleteQueueOverflow);
    Bind(dispatcher, 32, this, &TQueueAdministration::ClientRemoteQueueServiceStatusEvent);
}

}  // namespace server
