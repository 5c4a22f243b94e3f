// TRouterNotifications: the call history: headers (Call_Details_001), the
// rows of a call's events handed to the update journal, category changes,
// the contact's extension and the completion rows (Call_Details_004).
#include <memory>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/notifications/NotificationText.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"

namespace server {

using common::TDateTime;
using namespace notifications;

// --- live headers --------------------------------------------------------------------

TICDCallHeaderLog* TRouterNotifications::Header(TICDCallInformation* info)
{
    // Calls and headers live apart, so the raw link in `info` is proved before use: the pointer
    // must still be in `live_` and its identifier must equal the call's CallApplicationID. A link
    // that fails either test is cleared here as a side effect, so later lookups on the same `info`
    // stop at the null test.
    if (info == nullptr || info->HeaderLog == nullptr) return nullptr;
    TICDCallHeaderLog* header = info->HeaderLog;
    {
        // RemoveHeader erases from `live_` under this same lock before the header is freed, and
        // the membership test runs first, so a stale pointer is compared by address but not
        // dereferenced.
        std::scoped_lock guard(liveLock_);
        // A copy of the call information (a device keeps one for the wrap-up)
        // may still link a header that was finished and freed since: such a
        // link, or one to a newer header at the same address, is dropped.
        if (live_.count(header) != 0 && header->CallIdentifier == info->CallApplicationID) return header;
    }
    info->HeaderLog = nullptr;
    return nullptr;
}

// Calling this twice for one call is harmless, because a link that Header still accepts is
// returned unchanged. Otherwise a new header is built, tied to `info`, entered in `live_` and
// handed to CallsInProgress. The raw pointer returned is borrowed and stays good until
// RemoveHeader.
TICDCallHeaderLog* TRouterNotifications::DBCallUpdateCreate(TICDCallInformation* info, TDateTime time)
{
    if (info == nullptr) return nullptr;
    if (TICDCallHeaderLog* existing = Header(info)) return existing;
    auto header = std::make_unique<TICDCallHeaderLog>();
    TDBUpdateTransactionIndexes& indexes = *thread_.StaticDetails->TransactionIndexes;
    header->CallIdentifier = indexes.NextCallIdentifier(router_.Now());
    header->UpdateType = dbInsert;
    header->SetInterfaceID(info->InterfaceID);
    // The call identifier is drawn with the history on or off, since tracing and the link check
    // need it, but a record number is spent only when the history is on.
    if (HistoryOn()) header->RecordNo = indexes.NextCallDetails001Index();
    header->SetStartDateTime(time);
    if (info->StartEventCode != 0) {
        // Code 32 gives StartKind 2 and another nonzero code, say 7, gives 3. Zero means no start
        // event was noted, and both fields keep their defaults.
        header->StartKind = info->StartEventCode == 32 ? 2 : 3;
        header->StartEventCode = info->StartEventCode;
    }
    // Header compares exactly this pair, so the identifier and the link must be set together. With
    // one of them missing, the next lookup would drop the link and a second header would be
    // created for the call.
    info->CallApplicationID = header->CallIdentifier;
    info->HeaderLog = header.get();
    // Taken before the move below, after which `header` is empty.
    TICDCallHeaderLog* raw = header.get();
    {
        std::scoped_lock guard(liveLock_);
        live_.insert(raw);
    }
    thread_.RealtimeDetails->CallsInProgress->AddLog(std::move(header));
    if (Tracing())
        Trace({"DBCallUpdate.Create", "CI:" + std::to_string(info->CallIdentifier), raw->CallIdentifier,
               "CLI:" + info->CallCLI, "DDI:" + info->CallDDI});
    return raw;
}

// May be called again as more becomes known about the call: the texts are filled only while unset,
// so an earlier value wins, while Internal, the interface and a changed resource group follow the
// latest call information.
void TRouterNotifications::DBCallUpdateFill(TICDCallHeaderLog* header, TICDCallInformation* info)
{
    if (header == nullptr || info == nullptr) return;
    if (Unset(header->Call_Type)) header->SetCallType(info->CallType ? "I" : "O");
    // The trunk is taken only when CallOrigin is false. CallTrunk is preferred and CallPort is the
    // fallback; with both empty the trunk stays unset and a later call can still supply it.
    if (!info->CallOrigin && Unset(header->Trunk)) {
        if (!info->CallTrunk.empty())
            header->SetTrunk(info->CallTrunk);
        else if (!info->CallPort.empty())
            header->SetTrunk(info->CallPort);
    }
    if (Unset(header->CLI)) header->SetCLI(info->CallCLI);
    if (Unset(header->DDI)) header->SetDDI(info->CallDDI);
    if (header->CLI_Unique_Ref.empty()) header->SetCLIUniqueRef(info->CLIUniqueRef);
    if (header->DDI_Unique_Ref.empty()) header->SetDDIUniqueRef(info->DDIUniqueRef);
    header->Internal = info->CallOrigin;
    header->SetInterfaceID(info->InterfaceID);
    if (info->CallResourceGroup != header->Resource_Group_Unique) header->SetResourceGroupUnique(info->CallResourceGroup);
}

// Works out the closing queue references and the stage times. It neither journals nor frees the
// header: CloseHeader and ShutdownDBCallObject hand their row over afterwards, so that the journal
// receives the header with these values in place.
void TRouterNotifications::DBCallUpdateFinish(TICDCallHeaderLog* header, TDateTime time)
{
    if (header == nullptr) return;
    header->SetEndDateTime(time);
    if (TBaseQueue* queue = header->CurrentQueue) {
        header->SetFinalQueueUniqueRef(queue->QueueRef);
        // A queue of this kind supplies its link as source and arrival, but only where routing has
        // not already set them.
        if (queue->KindCode == 2 && queue->Details != nullptr) {
            const std::string link = queue->Details->Queue_Unique_Link.str();
            if (Unset(header->Source_Queue_Unique_Ref)) header->SetSourceQueueUniqueRef(link);
            if (Unset(header->Arrival_Queue_Unique_ref)) header->SetArrivalQueueUniqueRef(link);
        }
    }
    // Must follow the block above, because the delivery queue falls back on the arrival queue that
    // may just have been filled in.
    if (Unset(header->Delivery_Queue_Unique_Ref)) {
        if (Unset(header->Arrival_Queue_Unique_ref)) {
            // Written empty rather than left without a value.
            header->Delivery_Queue_Unique_Ref.clear();
            header->Columns.SetColumn("Delivery_Queue_Unique_Ref", "''");
        } else {
            header->SetDeliveryQueueUniqueRef(header->Arrival_Queue_Unique_ref);
        }
    }
    // Alerting is measured from the delivery, failing that from the start of alerting, failing
    // that from the start of the call.
    const TDateTime base = IsSet(header->DeliveryTime)       ? header->DeliveryTime
                           : IsSet(header->AlertingStartTime) ? header->AlertingStartTime
                                                              : header->Start_Date_time;
    const bool connected = IsSet(header->ConnectedStartTime);
    // A call that was not connected alerts until the closing time. The minimum of 1 means that
    // even an answer within the same second counts as one second.
    const int32_t alerting = std::max(1, WholeSecondsBetween(connected ? header->ConnectedStartTime : time, base));
    // Talking ends at the disconnect, or at the closing time if none was noted. It is at least 1
    // for a connected call and 0 for one that was not connected.
    const int32_t talking =
        connected ? std::max(1, WholeSecondsBetween(IsSet(header->DisconnectTime) ? header->DisconnectTime : time,
                                               header->ConnectedStartTime))
                  : 0;
    // Wrap-up stops where completion starts, so the two stages do not overlap. Unlike alerting and
    // talking they have no minimum and may be 0.
    const int32_t wrapup =
        IsSet(header->WrapupStartTime)
            ? WholeSecondsBetween(IsSet(header->CompletionStartTime) ? header->CompletionStartTime : time,
                             header->WrapupStartTime)
            : 0;
    const int32_t completion = IsSet(header->CompletionStartTime) ? WholeSecondsBetween(time, header->CompletionStartTime) : 0;
    header->SetAlertingTime(alerting);
    header->SetConnectedTime(talking);
    header->SetWrapupTime(wrapup);
    header->SetCompletionTime(completion);
    // The duration is the sum of the stages, not end minus start. Delivered at 10:00:00, connected
    // at :05, disconnected and in wrap-up at 10:01:05, completion from 10:01:15 and closed at
    // 10:01:20 gives 5 + 60 + 10 + 5 = 80. A call answered and dropped within one second counts 2,
    // from the two minimums.
    header->SetCallDuration(alerting + talking + wrapup + completion);
    if (Tracing())
        Trace({"DBCallUpdate.Finish", header->CallIdentifier, "CLI:" + header->CLI, "DDI:" + header->DDI,
               "CC:" + header->Completion_Code, "SQN:" + header->Source_Queue_Unique_Ref,
               "DQN:" + header->Delivery_Queue_Unique_Ref, "AT:" + std::to_string(alerting),
               "CT:" + std::to_string(talking), "WT:" + std::to_string(wrapup), "CmpT:" + std::to_string(completion),
               "Duration:" + std::to_string(header->Call_Duration)});
}

// Ends one header and goes on with a new one for the same call, returning the new one. `oldHeader`
// and `info` must not be null. The old header is marked but not freed: it stays in `live_` and in
// CallsInProgress, and its stage times are not worked out here.
TICDCallHeaderLog* TRouterNotifications::DBCallUpdateChangeCategory(TICDCallHeaderLog* oldHeader,
                                                                     const TICDCallItemLog& routingItem,
                                                                     TDateTime time, TBaseQueue* queue,
                                                                     TICDCallInformation* info)
{
    // Makes ShutdownDBCallObject pass over the old header, which would otherwise get a TERM row as
    // well.
    oldHeader->Finished = true;
    oldHeader->SetDisconnectTime(time);
    oldHeader->SetCompletionCode("RCOMP");
    // Without this DBCallUpdateCreate would find the old header still linked and valid and return
    // it instead of a new one.
    info->HeaderLog = nullptr;
    TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
    DBCallUpdateFill(header, info);
    header->CurrentQueue = queue;
    header->QueueEntryTime = time;
    header->CallState = 1;
    header->SetAlertingStartTime(time);
    // The caller was already connected under the old header, so talking time in DBCallUpdateFinish
    // is counted from that same moment.
    header->SetConnectedStartTime(oldHeader->ConnectedStartTime);
    // For an ILADD row the routed device is an agent, so its reference is stored as the agent too;
    // other kinds are treated as a queue.
    if (routingItem.DeviceKind.str() == "ILADD") {
        header->CallCategory = 2;
        header->SetCallCategoryCode("ICDA");
        header->SetAgentUniqueRef(routingItem.Device.str());
    } else {
        header->CallCategory = 1;
        header->SetCallCategoryCode("ICDQ");
    }
    header->SetFilterItemUniqueRef(oldHeader->Filter_Item_Unique_Ref);
    // With source and arrival set from the routed device, DBCallUpdateFinish will not replace them
    // by the current queue's link.
    header->SetSourceQueueUniqueRef(routingItem.Device.str());
    header->SetArrivalQueueUniqueRef(routingItem.Device.str());
    if (HistoryOn()) {
        auto alert = NewItem(time, info);
        alert->CallEvent = "ALERT";
        alert->DeviceKind = "ILNON";
        // Numbered before the routing row, so the new call's rows read in order: ALERT first, then
        // the routing event.
        NumberItem(alert, header, false);
        Journal(std::move(alert), header, false);
        // The routing row belongs to the old header, so a copy is changed. NumberItem gives it the
        // new call's identifier, item number and record number in place of the copied ones.
        auto copy = std::make_unique<TICDCallItemLog>(routingItem);
        copy->CallIdentifier = header->CallIdentifier;
        copy->EventTime = time;
        copy->CLI = info->CallCLI;
        copy->DDI = info->CallDDI;
        NumberItem(copy, header, false);
        Journal(std::move(copy), header, false);
    }
    return header;
}

// Turns the contact named in the call's data packets into that contact's extension and stores it
// as analysis code 1. Each missing piece (call, header, packets, label, contact) is traced and
// leaves the header untouched; exceptions are logged and go no further.
void TRouterNotifications::UAC(TICDCallInformation* info)
{
    try {
        if (info == nullptr) {
            Trace({"UAC.Error(NoCall)"});
            return;
        }
        const std::string ci = "CI:" + std::to_string(info->CallIdentifier);
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) {
            if (Tracing())
                Trace({"UAC.Error(NoDBCall)", ci});
            return;
        }
        if (!info->DataPackets) {
            if (Tracing())
                Trace({"UAC.Error(NoData)", ci});
            return;
        }
        const TICDCallDataPacketItem* packet = nullptr;
        // The loop ends at the first matching label, so later packets with the same label are
        // ignored.
        for (int i = 0; i < info->DataPackets->Count() && packet == nullptr; ++i) {
            const TICDCallDataPacketItem* p = info->DataPackets->Items(i);
            if (p != nullptr && p->Label == "ECO_ContactID") packet = p;
        }
        if (packet == nullptr) {
            if (Tracing())
                Trace({"UAC.Error(NoLabel)", ci});
            return;
        }
        TExtensionDirectory* directory = thread_.StaticDetails ? thread_.StaticDetails->ExtensionDirectory.get() : nullptr;
        std::string extension;
        bool found = false;
        if (directory != nullptr) {
            // The extension is copied while the directory is locked, because the node may not be
            // used once the lock is released.
            TLockHold directoryHold(*directory);
            if (TExtensionDirectoryNode* node = directory->FindByContact(packet->Data, false)) {
                extension = node->Extension;
                found = true;
            }
        }
        // A missing directory ends here too and is traced like an unknown contact.
        if (!found) {
            if (Tracing())
                Trace({"UAC.Error(NoContact)", ci, "CUR:" + packet->Data});
            return;
        }
        header->SetAnalysisCode1(extension);
        if (Tracing())
            Trace({"UAC", ci, "SCID:" + std::to_string(info->InterfaceID), header->CallIdentifier, "CUR:" + packet->Data,
                   "Ext:" + extension});
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"UAC", "Exception", message, "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string())});
        WriteRunErrorLog("1059", "3", message, "");
    }
}

// --- rows ------------------------------------------------------------------------------

std::unique_ptr<TICDCallItemLog> TRouterNotifications::NewItem(TDateTime time, TICDCallInformation* info) const
{
    // The row has no identifier or numbers yet; NumberItem must run before it is journaled. With a
    // null `info` the caller fills in CLI and DDI itself, as ShutdownDBCallObject does from the
    // header.
    auto item = std::make_unique<TICDCallItemLog>();
    item->EventTime = time;
    if (info != nullptr) {
        item->CLI = info->CallCLI;
        item->DDI = info->CallDDI;
    }
    return item;
}

// Takes the pointer by reference because it may free the row: with the history off or no header,
// `item` comes back empty. Callers must not use the row afterwards without regard to that, and can
// pass the empty pointer on to Journal, which makes the same two tests.
void TRouterNotifications::NumberItem(std::unique_ptr<TICDCallItemLog>& item, TICDCallHeaderLog* header,
                                      bool agentRow)
{
    if (!item) return;
    if (!HistoryOn() || header == nullptr) {
        item.reset();
        return;
    }
    // Reached only for a row that is to be kept, so dropped rows use up no item or record numbers.
    TDBUpdateTransactionIndexes& indexes = *thread_.StaticDetails->TransactionIndexes;
    item->CallIdentifier = header->CallIdentifier;
    item->ItemNo = header->NextItemNo();
    item->CallRecordNo = indexes.NextCallDetails002Index();
    // An agent row appears in the call's history and in the agent's, so it carries a record number
    // for each.
    if (agentRow) item->AgentRecordNo = indexes.NextAgentDetails001Index();
}

// Takes ownership of the row; when it returns early, the row is freed with the parameter.
// `agentRows` should match the value given to NumberItem, since the agent path relies on the agent
// record number drawn there.
void TRouterNotifications::Journal(std::unique_ptr<TICDCallItemLog> item, TICDCallHeaderLog* header, bool agentRows)
{
    if (header == nullptr || !HistoryOn()) return;
    if (agentRows)
        Databases()->PACLUpdate(std::move(item), *header);
    else
        Databases()->PCILUpdate(std::move(item), *header);
}

// The header must not be used after this returns. The order matters: the call's link goes first,
// then the entry in `live_`, then the agents' references, and the list entry last.
void TRouterNotifications::RemoveHeader(TICDCallHeaderLog* header, TICDCallInformation* info)
{
    if (header == nullptr) return;
    if (info != nullptr && info->HeaderLog == header) info->HeaderLog = nullptr;
    {
        std::scoped_lock guard(liveLock_);
        live_.erase(header);
    }
    Count([&] {
        // No agent keeps the freed header as its current call (none looked
        // for when no agent took it as one).
        TRealtimeHandlingList* agents = thread_.RealtimeDetails->HandlingList.get();
        // CurrentOfAgents is tested on each pass, so the scan ends as soon as no agent refers to
        // the header, and a count of zero skips it altogether.
        for (int i = 0; agents != nullptr && header->CurrentOfAgents > 0 && i < agents->Count(); ++i)
            if (TRealtimeHandlingItem* a = agents->Items(i); a != nullptr && a->CurrentCall == header)
                SetCurrentCall(*a, nullptr);
    });
    // Comes last because the steps above still read the header.
    thread_.RealtimeDetails->CallsInProgress->RemoveLog(header);
}

// The normal end of a call: finish, journal, trace, remove. The row must already be numbered.
// Journaling comes after the finish so that the header has its final times, and the removal comes
// last because the trace still reads the identifier.
void TRouterNotifications::CloseHeader(TICDCallHeaderLog* header, TICDCallInformation* info,
                                       std::unique_ptr<TICDCallItemLog> item, TDateTime time, bool agentRows,
                                       const char* tag, const char* word)
{
    DBCallUpdateFinish(header, time);
    Journal(std::move(item), header, agentRows);
    if (Tracing())
        Trace({tag, "RouterEvent", word, "CallComplete", "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string()),
               header->CallIdentifier});
    RemoveHeader(header, info);
}

void TRouterNotifications::SendJournalLink(char linkType, TDateTime time, TICDCallInformation* call,
                                           TICDCallInformation* enquiry, TICDCallInformation* destination,
                                           int32_t enquiryInterface)
{
    if (!HistoryOn()) return;
    const TICDCfgDetails* cfg = thread_.StaticDetails->CfgDetails.get();
    // A set Call_Details_003 flag suppresses link rows; without configuration details the row is
    // written.
    if (cfg != nullptr && cfg->Call_Details_003) return;
    auto row = std::make_unique<TICDCallLinkDetailsUpdates>();
    row->UpdateType = dbInsert;
    // Drawn after both tests, so a suppressed row leaves no gap in the numbers.
    row->RecordNo = thread_.StaticDetails->TransactionIndexes->NextCallDetails003Index();
    row->Date_Time = time;
    row->Link_Type = std::string(1, linkType);
    row->Call_Type = "S";
    if (call != nullptr) {
        row->Call = call->CallApplicationID;
        row->Interface_ID = call->InterfaceID;
    }
    // Each of the three calls is optional, and a null one leaves its column at the default. The
    // enquiry's interface comes from its own parameter, so it is recorded even without an enquiry
    // call.
    if (enquiry != nullptr) row->Enquiry_Call = enquiry->CallApplicationID;
    if (destination != nullptr) row->Destination_Call = destination->CallApplicationID;
    row->Enquiry_Interface_ID = enquiryInterface;
    std::unique_ptr<TICDDatabaseUpdateItem> statement = std::move(row);
    Databases()->QueueDynamicUpdate(statement);  // a refused statement is freed with `statement`
}

// --- completion --------------------------------------------------------------------------

void TRouterNotifications::CompletionNE(int32_t type, TDateTime time, void* request,
                                        TQueueAgentDeviceInstance* membership, TICDCallInformation* info,
                                        TBaseQueue* queue)
{
    // Three sources are tried in order: the client's statements for a user-defined completion, the
    // provisional codes kept on the header, and rows built from the queue's settings. `step`
    // mirrors DebugStep so that the handler below can report how far this got.
    int32_t step = 5000;
    try {
        thread_.DebugStep = step;
        if (Tracing())
            Trace({"CompletionNE", "RouterEvent", queue ? QueueTypeText(queue->QueueType) : std::string("Nil"),
                   CompletionTypeText(type), "QN:" + (queue ? queue->QueueRef : std::string()),
                   "QD:" + (queue ? queue->QueueName : std::string()),
                   "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string()),
                   membership ? membership->GetDeviceNumber() : std::string(), info ? info->CallCLI : std::string(),
                   info ? info->CallDDI : std::string()});
        // Returns whether the request had statements, not whether they were stored: with no
        // database the list is dropped and the answer is still true. The list is moved out, so the
        // same request cannot be journaled twice.
        auto journalRequest = [&](TCompletionEventRequest* r) {
            if (r == nullptr || !r->Updates) return false;
            std::unique_ptr<TICDDatabaseUpdateList> list = std::move(r->Updates);
            if (TICDDatabases* db = Databases()) db->QueueDynamicUpdates(*list);  // the rest is freed with `list`
            return true;
        };
        // `request` is cast only for this type, so the caller must pass a TCompletionEventRequest
        // or null with it. For other types the pointer is not looked at.
        if (type == cctUserDefined) {
            thread_.DebugStep = step = 5300;
            // The statements the client prepared are journaled even while the
            // history is off.
            journalRequest(static_cast<TCompletionEventRequest*>(request));
            thread_.DebugStep = step = 5900;
            return;
        }
        thread_.DebugStep = step = 5400;
        if (!HistoryOn()) return;
        TICDCallHeaderLog* header = Header(info);
        thread_.DebugStep = step = 5410;
        // The client's provisional codes are used once, taken under the
        // header's lock (the read thread replaces them under it).
        std::shared_ptr<TCompletionEventRequest> pending;
        if (header != nullptr) {
            // The lock covers only the move; the journaling below works on the local pointer after
            // the lock is released.
            TLockHold headerHold(*header);
            pending = std::move(header->PendingRequest);
        }
        // Provisional codes without statements do not end the completion: control falls through to
        // the queue's default rows.
        if (pending != nullptr && journalRequest(pending.get())) {
            thread_.DebugStep = step = 5900;
            return;
        }
        thread_.DebugStep = step = 5420;
        if (header == nullptr || queue == nullptr || queue->Details == nullptr) return;
        const TICDQueueDetails& q = *queue->Details;
        const char* reason = type == cctLoggedOut ? "RSN000172" : type == cctExpired ? "RSN000173" : "RSN000171";
        const struct {
            const TFixedText<1>* Required;
            const TFixedText<9>* Group;
        } groups[] = {{&q.Completion_Required_1, &q.Completion_Group_1},
                      {&q.Completion_Required_2, &q.Completion_Group_2},
                      {&q.Completion_Required_3, &q.Completion_Group_3}};
        TICDDatabaseUpdateList list;
        // Groups count from 1 in the rows and steps but from 0 in the table. With required flags
        // Y, N, Y the loop passes steps 5431 to 5433, writes rows with Group_ID 1 and 3, and draws
        // two record numbers.
        for (int32_t g = 1; g <= 3; ++g) {
            thread_.DebugStep = step = 5430 + g;
            if (groups[g - 1].Required->str() != "Y") continue;
            auto row = std::make_unique<TICDCallCompletionDetailsUpdates>();
            row->UpdateType = dbInsert;
            row->RecordNo = thread_.StaticDetails->TransactionIndexes->NextCallDetails004Index();
            row->Date_Time = time;
            row->Call = header->CallIdentifier;
            row->Group_ID = g;
            row->Group_Unique_Ref = *groups[g - 1].Group;
            row->Reason_Unique_Ref = reason;
            row->Queue_Unique_Ref = q.Queue_Unique_Ref;
            row->Queue_Completion_Level = q.Completion_Level;
            row->Completion_Level = 0;
            list.AddUpdate(std::move(row));
        }
        thread_.DebugStep = step = 5470;
        // The rows are handed over as one list after the loop, so an exception while building a
        // later group leaves none of them journaled.
        if (list.Count() > 0) Databases()->QueueDynamicUpdates(list);
        thread_.DebugStep = step = 5900;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"CompletionNE", "Exception", "DC:" + std::to_string(step), message});
        // The last field joins type and step, so a failure in the second group ends in ":5432".
        WriteRunErrorLog("1057", "RCNE", message, std::to_string(type) + ":" + std::to_string(step));
    }
}

// --- shutdown ---------------------------------------------------------------------------

void TRouterNotifications::ShutdownDBObjects()
{
    try {
        Trace({"ShutdownDBObjects", "Shutdown", "Start"});
        TICDRealtimeDetails* realtime = thread_.RealtimeDetails.get();
        if (realtime == nullptr) return;
        // The routing thread and the client protocol server have stopped, so
        // nothing else changes calls or agents. The realtime lock is not
        // taken around the lists: each list's own lock is enough.
        const TDateTime now = common::Now();
        Trace({"ShutdownDBObjects", "Shutdown", "Terminate Call Objects..."});
        if (TICDCallListLog* calls = realtime->CallsInProgress.get()) {
            {
                // The lock is kept for the whole walk because GetNext follows the list's own
                // links. ShutdownDBCallObject marks headers as finished but does not remove them,
                // so the walk is not disturbed.
                TLockHold callsHold(*calls);
                for (TICDCallHeaderLog* h = calls->First(); h != nullptr; h = h->GetNext())
                    ShutdownDBCallObject(h, now);
            }
        }
        Trace({"ShutdownDBObjects", "Shutdown", "Terminate Agent Objects..."});
        if (TICDClientConnList* connections = realtime->ClientConnections.get()) {
            {
                TLockHold connectionsHold(*connections);
                for (int i = 0; i < connections->Count(); ++i)
                    if (TICDClientConn* c = connections->Items(i)) ShutdownDBConnectionObject(c, now);
            }
        }
        Trace({"ShutdownDBObjects", "Shutdown", "Complete"});
    } catch (...) {
        // Failures in a single call or connection are caught in the methods below, so one bad
        // object does not stop the rest from being closed.
        Trace({"ShutdownDBObjects", "Shutdown", "Exception", common::CurrentExceptionText()});
    }
}

// Closes one call with a TERM row and leaves the header in the list, marked as finished. A
// category outside 1 to 4 gets no row and is not marked.
void TRouterNotifications::ShutdownDBCallObject(TICDCallHeaderLog* header, TDateTime now)
{
    int step = 0;
    try {
        if (Tracing())
            Trace({"ShutdownDBCallObject", "Shutdown", header->CallIdentifier});
        if (header->Finished) return;  // already closed, waiting to be freed
        const int32_t category = header->CallCategory;
        if (category < 1 || category > 4) return;
        step = 1;
        // Categories 3 and 4 give an agent row in each case; 1 and 2 do so only when an agent
        // reference is set. The same value must go to NumberItem and Journal.
        const bool agentRow = category >= 3 || !Unset(header->Agent_Unique_Ref);
        auto item = NewItem(now, nullptr);
        // The agent's connection, held in use until the row is journalled: a
        // logout on another thread may otherwise free it meanwhile.
        TClientConnUse held;
        item->CLI = header->CLI;
        item->DDI = header->DDI;
        item->CallEvent = "TERM";
        item->AgentEvent = "TERM";
        if (agentRow) {
            step = 2;
            item->Agent_Unique_Ref = header->Agent_Unique_Ref;
            item->AgentCategory = header->Agent_Category;
            TICDAgentList* agents = thread_.StaticDetails ? thread_.StaticDetails->AgentList.get() : nullptr;
            TICDAgentDetails* agent = agents != nullptr && !Unset(header->Agent_Unique_Ref)
                                          ? agents->FindAgent(header->Agent_Unique_Ref)
                                          : nullptr;
            TICDClientConnList* connections = thread_.RealtimeDetails->ClientConnections.get();
            // With no agent or connection found, the row is still written, just without extension,
            // address and session.
            if (agent != nullptr && connections != nullptr) held = connections->FindByAgent(agent);
            if (TICDClientConn* w = held.get()) {
                const TICDClientConn::THistoryFields client = w->HistoryFieldsUnderLock();
                item->Extension = client.Extension;
                item->IPAddress = client.IPAddress;
                item->Session_ID = client.SessionID;
                item->Connection = w;
            }
        } else {
            // Without an agent the row states a server reason instead of the client's details.
            item->ReasonType = "SERVR";
            item->ReasonUniqueRef = "RSN000004";
        }
        step = 3;
        NumberItem(item, header, agentRow);  // frees the row with database updates off
        // Set before the finish, which traces the code, and before the header goes to the journal.
        header->SetCompletionCode("TERM");
        DBCallUpdateFinish(header, now);
        step = 4;
        Journal(std::move(item), header, agentRow);
        // Set last, so a call whose closing failed part-way is not marked as finished.
        header->Finished = true;
    } catch (...) {
        Trace({"ShutdownDBCallObject", "Shutdown", "Exception", "FDC:" + std::to_string(step),
               common::CurrentExceptionText()});
    }
}

// Writes a log-off row for the agent and then one QSTAT row for each monitored queue whose status
// is not 0. Connections without a logged-in agent, or with the history off, are left alone.
void TRouterNotifications::ShutdownDBConnectionObject(TICDClientConn* connection, TDateTime now)
{
    int step = 0;
    try {
        if (Tracing())
            Trace({"ShutdownDBConnectionObject", "Shutdown", "SID:" + connection->SessionID,
                   "CLF:" + connection->ClientTypeText(), "CLF:" + connection->LoginStateText()});
        if (!connection->IsLoggedIn() || connection->Agent == nullptr || !HistoryOn()) return;
        TDBUpdateTransactionIndexes& indexes = *thread_.StaticDetails->TransactionIndexes;
        // The client fields are read once, so the log-off and queue rows show the same session
        // data.
        const TICDClientConn::THistoryFields client = connection->HistoryFieldsUnderLock();
        // Each call draws a fresh agent record number, so build a row only when it will be
        // journaled.
        const auto row = [&](const char* event, const char* reason, const char* reference) {
            auto log = std::make_unique<TICDCallItemLog>();
            log->AgentRecordNo = indexes.NextAgentDetails001Index();
            log->Agent_Unique_Ref = connection->Agent->Agent_Unique_Ref.str();
            log->AgentEvent = event;
            log->EventTime = now;
            log->Extension = client.Extension;
            log->IPAddress = client.IPAddress;
            log->Session_ID = client.SessionID;
            log->AgentCategory = client.AgentCategory;
            log->ReasonType = reason;
            log->ReasonUniqueRef = reference;
            log->Connection = connection;
            return log;
        };
        step = 1;
        Databases()->PAILUpdate(row("LOGOF", "SERVR", "RSN000004"));
        step = 2;
        TICDClientQueueList& queues = connection->MonitoredQueues;
        for (int i = 0; i < queues.Count(); ++i) {
            TICDClientQueueItem* entry = queues.GetObjectAt(i);
            if (entry == nullptr || entry->Status == 0) continue;
            auto log = row("QSTAT", "GNO", "RSN000007");
            // An entry without a queue still gets its row, with no device named.
            if (entry->Queue != nullptr) log->Device = entry->Queue->Queue_Unique_Ref.str();
            Databases()->PAILUpdate(std::move(log));
        }
    } catch (...) {
        Trace({"ShutdownDBConnectionObject", "Shutdown", "Exception", "FDC:" + std::to_string(step),
               common::CurrentExceptionText()});
    }
}

}  // namespace server
