// TRouterNotifications: a call routed to a queue or a device, its own call
// states, an agent's status, transfers and redirections.
#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/core/TRuntimeTimerEventList.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/notifications/NotificationText.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/notifications/ClientLoginState.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/ExceptionText.h"
#include "common/protocol/AgentRecords.h"

namespace server {

using common::TDateTime;
using namespace notifications;

namespace {

using TCounters = TRealtimeDeliveryItem::TCounters;

// The redirection counter that a routing reason counts in the queue the
// call left (or, for device routing, the queue it is in); nullptr for none.
int32_t* RedirectCounter(TCounters& c, int32_t reason)
{
    // Several reasons share one counter, and 0, 13 to 16 and 18 have none, so a caller must test
    // for nullptr. RQNE and RDNE skip that test only where they have already limited the reason to
    // values listed here.
    switch (reason) {
    case 1:
    case 12: return &c.Redirected_Calls_A;
    case 2:
    case 11: return &c.Redirected_Calls_B;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9: return &c.Redirected_Calls_C;
    case 8:
    case 10: return &c.Redirected_Calls_D;
    case 17: return &c.OutOfServiceRedirects;
    default: return nullptr;
    }
}

// The redirection indicator of queue routing and of device routing.
const char* QueueRedirectedInd(int32_t reason)
{
    // Reasons 0, 16 and 18 give nullptr, which makes RQNE leave the header's redirection fields as
    // they are.
    if (reason >= 1 && reason <= 7) return "O";
    if (reason == 8) return "N";
    if (reason >= 9 && reason <= 12) return "F";
    if (reason >= 13 && reason <= 15) return "C";
    if (reason == 17) return "S";
    return nullptr;
}

// Differs from the queue version in two places: reasons 0 and 18 give "?" instead of nothing, and
// 17 gives "N" instead of "S". Reason 16 still gives nullptr.
const char* DeviceRedirectedInd(int32_t reason)
{
    if (reason == 0 || reason == 18) return "?";
    if (reason >= 1 && reason <= 7) return "O";
    if (reason == 8 || reason == 17) return "N";
    if (reason >= 9 && reason <= 12) return "F";
    if (reason >= 13 && reason <= 15) return "C";
    return nullptr;
}

// Adds one abandoned call to a set of counters. The averages are kept as a sum and a number of
// calls, so a wait of 30 seconds adds 30 to each sum and 1 to each total; the division is left to
// the reader of the counters. The wait goes into both the general average and the abandon average.
void AddAbandon(TCounters& c, int32_t wait)
{
    c.Last_Wait = wait;
    ++c.Abandoned_Calls;
    c.Longest_Wait_Call = std::max(c.Longest_Wait_Call, wait);
    ++c.Average_Wait_Total;
    c.Average_Wait_Time += wait;
    ++c.Average_Abandon_Wait_Total;
    c.Average_Abandon_Wait_Time += wait;
}

// Gives nullptr unless the device is of class dcAgent and has a client logged on. The Agent of
// that client is passed on untested, so callers check the result even for a device in use.
TICDAgentDetails* AgentAt(TDeviceQueueItem* device)
{
    if (device == nullptr || device->DeviceClass != dcAgent || device->LogonClient == nullptr) return nullptr;
    return device->LogonClient->Agent;
}

// Lets trace lines be built before the callers test the call for nullptr.
std::string CallText(TICDCallInformation* info)
{
    return info != nullptr ? std::to_string(info->CallIdentifier) : std::string("Nil");
}

}  // namespace

// --- queue routing --------------------------------------------------------------------

void TRouterNotifications::RQNE(TBaseQueue* queue, TDateTime time, int32_t reason, TICDCallInformation* info)
{
    // The numbers only mark progress: nothing in this method reads them back, and after an
    // exception DebugStep still holds the last stage that was reached.
    auto step = [this](int32_t n) { thread_.DebugStep = n; };
    try {
        step(1000);
        if (queue == nullptr || info == nullptr) return;
        bool withStatistics = false;
        // Statistics are looked up inside Count, here as in the other methods. The pointer is not
        // carried out of the block, only the fact that it was there, and the real counting below
        // looks it up again.
        Count([&] { withStatistics = QueueStats(queue) != nullptr; });
        if (Tracing()) {
            const std::string ci = "CI:" + std::to_string(info->CallIdentifier);
            if (withStatistics)
                Trace({"RQNE", "RouterEvent", "queueRouted", RouteReasonText(reason), "QN:" + queue->QueueRef,
                       "QD:" + queue->QueueName, "QDT:" + std::to_string(queue->KindCode), ci, info->CallPort,
                       info->CallCLI, info->CallDDI});
            else
                Trace({"RQNE", "RouterEvent", "queueRouted", RouteReasonText(reason), "RD=nil",
                       "QN:" + queue->QueueRef, "QD:" + queue->QueueName, "QDT:" + std::to_string(queue->KindCode),
                       ci, info->CallPort, info->CallCLI, info->CallDDI});
        }
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        // Must be read before CurrentQueue is overwritten further down. It is nullptr for a call
        // that enters its first queue, and both the counters and the final qcnFinished depend on
        // that.
        TBaseQueue* previous = header->CurrentQueue;
        step(2000);
        auto item = NewItem(time, info);
        item->CallEvent = "ROUTE";
        step(3000);
        std::string reasonCode, reasonReference;
        // For a reason without codes the item keeps its own reason fields and reasonCode is not
        // relied on to be filled.
        if (RouteReasonCodes(reason, reasonCode, reasonReference)) {
            item->ReasonType = reasonCode;
            item->ReasonUniqueRef = reasonReference;
        }
        Count([&] {
            TRealtimeDeliveryItem* before = QueueStats(previous);
            TRealtimeDeliveryItem* system = SystemStats();
            TRealtimeDeliveryItem* here = QueueStats(queue);
            // Reasons 0, 16 and 18 are not counted as redirections at all. Reasons 13 to 15 have
            // no counter in the queue that was left, yet still raise Redirected_Calls_In in the
            // new queue.
            if (reason != 0 && reason != 16 && reason != 18) {
                if (before != nullptr) {
                    if (int32_t* counter = RedirectCounter(before->Counters, reason)) ++*counter;
                    // RedirectCounter can be dereferenced without a test because 8 and 17 both
                    // have a counter. The system counts just these two reasons here, while RDNE
                    // counts 1 to 8 and 17.
                    if (system != nullptr && (reason == 8 || reason == 17))
                        ++*RedirectCounter(system->Counters, reason);
                }
                if (here != nullptr) ++here->Counters.Redirected_Calls_In;
            }
            step(19000);
            // The wait in the old queue runs from QueueEntryTime, which still holds the entry into
            // that queue because it is replaced only later. A call queued at 10:00:00 and moved on
            // at 10:00:25 adds 25 to Average_Wait_Time and 1 to Average_Wait_Total.
            if (before != nullptr) {
                auto& c = before->Counters;
                --c.Waiting_Calls;
                const int32_t wait = WholeSecondsBetween(time, header->QueueEntryTime);
                c.Last_Wait = wait;
                c.Longest_Wait_Call = std::max(c.Longest_Wait_Call, wait);
                ++c.Average_Wait_Total;
                c.Average_Wait_Time += wait;
            }
            step(20000);
            // The system gains a waiting call on the first queue entry alone; a move between
            // queues takes one from the old queue and adds one to the new, leaving the system
            // figure level. When both are the same queue, its own figure also ends where it began.
            if (previous == nullptr && system != nullptr) ++system->Counters.Waiting_Calls;
            if (here != nullptr) ++here->Counters.Waiting_Calls;
        });
        step(21000);
        // Filter and category are filled once and kept by later routings. A category set here
        // already fits the queue type, so the change of category further down concerns calls that
        // were classed by an earlier event.
        if (Unset(header->Filter_Item_Unique_Ref)) header->SetFilterItemUniqueRef(info->CallFilterUnique);
        if (Unset(header->Call_Category_Code)) {
            header->CallCategory = queue->QueueType == qtAgent ? 2 : 1;
            header->SetCallCategoryCode(queue->QueueType == qtAgent ? "ICDA" : "ICDQ");
        }
        step(22000);
        const int32_t link = queue->KindCode;
        // Kind 2 leaves no item in the journal, but the header, the counters and the queue
        // notifications are still brought up to date.
        bool write = link != 2;
        const std::string linkCode = QueueLinkCode(link);
        // Queues with Details are referred to by their unique reference, others by QueueRef. A
        // kind without a link code leaves both the device kind and the reference empty.
        const std::string linkReference =
            linkCode.empty() ? std::string()
                             : (queue->Details != nullptr ? queue->Details->Queue_Unique_Ref.str() : queue->QueueRef);
        item->DeviceKind = linkCode;
        item->Device = linkReference;
        // Kinds 6, 7, 8 and 10 count as a source but not as an arrival. A call that goes first to
        // kind 6 and then to kind 9 therefore gets its source from the first queue and its arrival
        // from the second, and neither changes after that.
        const bool source = link == 3 || link == 5 || (link >= 6 && link <= 15);
        const bool arrival = link == 3 || link == 5 || link == 9 || (link >= 11 && link <= 15);
        if (source && Unset(header->Source_Queue_Unique_Ref)) header->SetSourceQueueUniqueRef(linkReference);
        if (arrival && Unset(header->Arrival_Queue_Unique_ref)) header->SetArrivalQueueUniqueRef(linkReference);
        step(36000);
        // "D" means that no redirection has been recorded yet. None of the indicators replaces it
        // with another "D", so the first redirection stays on the header and later ones do not
        // overwrite it.
        if (queue->Details != nullptr && header->Redirected_Ind == "D") {
            if (const char* ind = QueueRedirectedInd(reason)) {
                header->SetRedirectedInd(ind);
                header->SetRedirectedType(reasonCode);
                header->SetRedirectedDeviceType("RQUE");
                header->SetRedirectedDevice(linkReference);
            }
        }
        step(38000);
        DBCallUpdateFill(header, info);
        step(39000);
        // A call that moves between an agent queue and another type has its category changed, and
        // the header returned for that may be a different one. From here on the queue, entry time
        // and delivery time go to live, while the item built above is still numbered and journaled
        // with header.
        TICDCallHeaderLog* live = header;
        if ((queue->QueueType == qtAgent && header->CallCategory != 2) ||
            (queue->QueueType != qtAgent && header->CallCategory != 1))
            live = DBCallUpdateChangeCategory(header, *item, time, queue, info);
        step(40000);
        if (write)
            NumberItem(item, header, false);
        else
            item.reset();
        step(41000);
        // The old queue is told that the call has finished before CurrentQueue changes and before
        // the new queue is told that it has arrived. With the order reversed, a call routed again
        // to the same queue would end as finished there.
        if (previous != nullptr) QCI(previous, info, qcnFinished, time);
        step(42000);
        live->CurrentQueue = queue;
        // Starts the wait that the next RQNE or an abandon in CSNE will measure, so it has to
        // follow the counting for the previous queue.
        live->QueueEntryTime = time;
        step(43000);
        QCI(queue, info, qcnQueued, time);
        // Router, script and holding queues do not count as delivery. The time is set once, at the
        // first queue of another type, and later moves keep it.
        if (queue->QueueType != qtRouter && queue->QueueType != qtScript && queue->QueueType != qtHolding &&
            !IsSet(live->DeliveryTime)) {
            if (Tracing())
                Trace({"Router.QueueNotifyEvent", "QN:" + queue->QueueRef, "QD:" + queue->QueueName, live->CallIdentifier,
                       "DlvTDS:" + common::FormatDateTime("yyyy-mm-dd hh:nn:ss", time)});
            live->DeliveryTime = time;
        }
        step(44000);
        // Tested on header and not on live, since it is header that owns the item just built. A
        // finished header is closed along with its last item; an unfinished one is journaled and
        // stays open.
        if (header->Finished) {
            CloseHeader(header, info, std::move(item), time, false, "RQNE", "callState");
            step(47000);
        } else {
            Journal(std::move(item), header, false);
        }
        step(48000);
    } catch (...) {
        // An exception ends here and is reported with the queue and the reason. Changes already
        // made to the header or the counters are not rolled back.
        Failed("RQNE", common::CurrentExceptionText(), "1062", "0",
               (queue ? queue->QueueRef + "," + queue->QueueName : std::string(",")) + "," + std::to_string(reason));
    }
}

// --- device routing ---------------------------------------------------------------------

void TRouterNotifications::RDNE(const std::string& device, TDateTime time, int32_t reason, TICDCallInformation* info)
{
    try {
        if (Tracing())
            Trace({"RDNE", "RouterEvent", "deviceRouted", RouteReasonText(reason), "CI:" + CallText(info), device,
                   info ? info->CallCLI : std::string(), info ? info->CallDDI : std::string()});
        if (info == nullptr) return;
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        auto item = NewItem(time, info);
        item->CallEvent = "ROUTE";
        item->DeviceKind = "ILDEV";
        item->Device = device;
        std::string reasonCode, reasonReference;
        if (RouteReasonCodes(reason, reasonCode, reasonReference)) {
            item->ReasonType = reasonCode;
            item->ReasonUniqueRef = reasonReference;
        }
        // Reason 16 leaves the completion code and the redirection fields alone. For the others,
        // RCOMP is set if no code exists, and that is what later stops CSNE from counting the
        // disconnect as an abandoned call.
        if (reason != 16) {
            if (Unset(header->Completion_Code)) header->SetCompletionCode("RCOMP");
            if (header->Redirected_Ind == "D") {
                if (const char* ind = DeviceRedirectedInd(reason)) {
                    header->SetRedirectedInd(ind);
                    // Reasons 0, 8, 17 and 18 get fixed type codes here; the rest use the code
                    // found by RouteReasonCodes. RQNE, in contrast, uses the code that was found
                    // for each reason.
                    header->SetRedirectedType(reason == 0    ? std::string("AUTO")
                                              : reason == 8  ? std::string("OOHRS")
                                              : reason == 17 ? std::string("OOSRV")
                                              : reason == 18 ? std::string("OTHER")
                                                             : reasonCode);
                    header->SetRedirectedDeviceType("RDEV");
                    header->SetRedirectedDevice(device);
                }
            }
        }
        Count([&] {
            // The call is not moved to another queue by device routing, so the redirection is
            // counted in the queue it is in at this moment.
            TRealtimeDeliveryItem* queue = QueueStats(header->CurrentQueue);
            TRealtimeDeliveryItem* system = SystemStats();
            if (queue != nullptr)
                if (int32_t* counter = RedirectCounter(queue->Counters, reason)) ++*counter;
            // Each reason let through here has a counter, so the result is dereferenced directly.
            // Reasons 9 to 12 do have one too, but are counted in the queue alone.
            const bool systemToo = (reason >= 1 && reason <= 8) || reason == 17;
            if (systemToo && system != nullptr) ++*RedirectCounter(system->Counters, reason);
        });
        // From call state 3 on, this method sends no qcnFinished. CSNE applies the same limit when
        // a call is abandoned.
        if (header->CurrentQueue != nullptr && header->CallState < 3)
            QCI(header->CurrentQueue, info, qcnFinished, time);
        DBCallUpdateFill(header, info);
        NumberItem(item, header, false);
        Journal(std::move(item), header, false);
    } catch (...) {
        Failed("RDNE", common::CurrentExceptionText(), "1061", "0", device + "," + std::to_string(reason));
    }
}

// --- call states --------------------------------------------------------------------------

void TRouterNotifications::CSNE(bool messageCall, TDateTime time, int32_t state, TICDCallInformation* info)
{
    try {
        if (Tracing())
            Trace({"CSNE", "RouterEvent", "callState", CallStateText(state), "CI:" + CallText(info),
                   common::FormatDateTime("hh:nn:ss.zzz", time), info ? info->CallCLI : std::string(),
                   info ? info->CallDDI : std::string()});
        if (info == nullptr) return;
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        if (messageCall) header->StartKind = 4;
        auto item = NewItem(time, info);
        item->DeviceKind = "ILNON";
        bool write = true;
        // Moves a call from state 0 to 1 and stamps the alerting time once. Connected and held use
        // it as well, so a call that skips the alerting event still gets a start time; a call
        // already past state 0 is left alone.
        auto alerting = [&] {
            if (header->CallState != 0) return;
            header->CallState = 1;
            header->SetAlertingStartTime(time);
        };
        TBaseQueue* queue = header->CurrentQueue;
        switch (state) {
        case csCreate: item->CallEvent = "CREAT"; break;
        case csAlerting:
            item->CallEvent = "ALERT";
            alerting();
            break;
        case csConnected:
            // Connecting changes the header but adds no item. While the call is in a script queue
            // the connected time is not set, so being answered by a script does not count as the
            // start of the connection.
            write = false;
            alerting();
            if (queue == nullptr || queue->QueueType != qtScript) header->SetConnectedStartTime(time);
            break;
        case csHeld:
            item->CallEvent = "PARK";
            alerting();
            break;
        case csDisconnect:
            header->Finished = true;
            header->SetDisconnectTime(time);
            item->CallEvent = "DCONN";
            // An empty completion code at disconnect means that nothing completed the call, so it
            // is abandoned. A call that RDNE marked RCOMP or RCTNE marked ATFR does not enter this
            // block.
            if (Unset(header->Completion_Code)) {
                header->SetCompletionCode("ABAND");
                Count([&] {
                    // The system measures from the start of the call, the queue from entry into
                    // it. A call started at 10:00:00, queued at 10:00:20 and dropped at 10:01:00
                    // counts as a wait of 60 seconds in the system and 40 in the queue. A call in
                    // an agent queue is left out of the system's abandons, though still counted in
                    // that queue.
                    if (queue == nullptr || queue->QueueType != qtAgent)
                        if (TRealtimeDeliveryItem* s = SystemStats())
                            AddAbandon(s->Counters, WholeSecondsBetween(time, header->Start_Date_time));
                    if (TRealtimeDeliveryItem* q = QueueStats(queue))
                        AddAbandon(q->Counters, WholeSecondsBetween(time, header->QueueEntryTime));
                });
                // RDNE sends this notification itself when it routes a waiting call, and the
                // completion code it sets there keeps such a call from being finished a second
                // time here.
                if (queue != nullptr && header->CallState < 3) QCI(queue, info, qcnFinished, time);
            }
            // Category 1 calls beyond state 3 and category 2 calls beyond state 1 get no DCONN
            // item from this method. The header still receives its disconnect time and Finished.
            if ((header->CallCategory == 1 && header->CallState > 3) ||
                (header->CallCategory == 2 && header->CallState > 1))
                write = false;
            break;
        default: write = false; break;
        }
        DBCallUpdateFill(header, info);
        if (write)
            NumberItem(item, header, false);
        else
            item.reset();
        // A call that ends in state 1 is closed at once. In other states the header is journaled
        // and kept by this method, with Finished set; RQNE, for one, closes a header that it finds
        // finished.
        if (state == csDisconnect && header->CallState == 1) {
            DBCallUpdateFinish(header, time);
            Count([&] {
                // The system counts a waiting call only once it entered a
                // queue: a call that never did leaves its count alone.
                if (queue == nullptr) return;
                // Undoes the increments made by RQNE, for the queue the call is in and for the
                // system.
                if (TRealtimeDeliveryItem* q = QueueStats(queue)) --q->Counters.Waiting_Calls;
                if (TRealtimeDeliveryItem* s = SystemStats()) --s->Counters.Waiting_Calls;
            });
            // The item is journaled and the trace written first, because both still use the header
            // that RemoveHeader takes away.
            Journal(std::move(item), header, false);
            if (Tracing())
                Trace({"CSNE", "RouterEvent", "callState", "CallComplete", "CI:" + CallText(info), header->CallIdentifier});
            RemoveHeader(header, info);
        } else {
            Journal(std::move(item), header, false);
        }
    } catch (...) {
        Failed("CSNE", common::CurrentExceptionText(), "1059", "0", std::to_string(state));
    }
}

// --- agent status ---------------------------------------------------------------------------

void TRouterNotifications::RANE(int32_t eventType, TDateTime time, TDeviceQueueItem* device, int32_t state)
{
    // Taken outside the try block so that the error report can still name the device.
    const std::string number = device != nullptr ? device->Number() : std::string();
    try {
        if (Tracing())
            Trace({"RANE", "RouterEvent", "agentStatus", EnumName(eventType, {"aetICD", "aetLocation"}),
                   EnumName(state, {"aeNotReady", "aeNull", "aeReady", "aeWorkNotReady", "aeWorkReady", "aeProcessing"}),
                   number});
        TICDClientConn* client = device != nullptr ? device->LogonClient : nullptr;
        if (client == nullptr) return;
        // The logout is not carried out here: a router event is added to the runtime list, due at
        // the time of the status change, with the client as its object. Both the location branch
        // and the ICD branch end a tidy-up this way.
        auto postLogout = [&](const char* tag) {
            if (Tracing())
                Trace({"RANE", "RouterEvent", tag, "Generate(rteRouter.retLogout)"});
            auto event = std::make_unique<TRuntimeTimerEventItem>(rteRouter);
            event->DueTime = time;
            event->SubType = retLogout;
            event->EventObject = client;
            thread_.RuntimeEvents().Add(std::move(event));
        };
        if (eventType == aetLocation) {
            // A logout in tidy-up needs both sides of the device to be down. If the ICD status is
            // already 0 when the location side reports 0 or 2, this event is the last one and
            // posts the logout; otherwise it is left to the ICD event below.
            if ((state == 0 || state == 2) && LoginStateOf(client) == clfLoggedOutTidyUp &&
                device->AgentICDStatus.load() == 0) {
                device->AgentDDIStatus.store(0);
                postLogout("AET:aetLocation");
            }
            return;
        }
        if (eventType != aetICD) return;
        TICDAgentDetails* agent = client->Agent;
        // The not-ready reason that the router holds for the device whose
        // status changed.
        std::string reasonReference;
        std::string reasonCode;
        if (state == aeNotReady) {
            // Kinds 1 and 3 stand for a log-off and kind 2 for no response, each with a fixed
            // reference. Kind 4 carries its own reference, whose code is looked up and cut to five
            // characters; if it is not found, the reference is kept and the code stays empty.
            // Other kinds leave both empty.
            uint8_t kind = 0;
            std::string heldReference;
            router_.GetNotReadyReason(kind, heldReference);
            switch (kind) {
            case 1:
            case 3: reasonReference = "RSN000042"; reasonCode = "LOGOF"; break;
            case 2: reasonReference = "RSN000041"; reasonCode = "NORES"; break;
            case 4:
                reasonReference = heldReference;
                if (thread_.StaticDetails && thread_.StaticDetails->ReasonCodeList)
                    if (TICDReasonCodeDetails* r = thread_.StaticDetails->ReasonCodeList->FindReasonCode(reasonReference))
                        reasonCode = r->Reason_Code.str().substr(0, 5);
                break;
            default: break;
            }
        }
        Count([&] {
            TRealtimeHandlingItem* a = AgentStats(agent);
            if (a == nullptr) return;
            if (a->Current_ICD_Status != state) {
                // The time belongs to the status being left, so it is added before the status and
                // its start are replaced below. An agent ready from 10:00:00 to 10:05:00 adds 300
                // to No_Activity_Time; time in statuses other than ready and not ready is not
                // added to either counter.
                const int32_t spent = WholeSecondsBetween(time, a->CurrentICDStatusTime);
                if (a->Current_ICD_Status == aeNotReady) a->Counters.Agent_Not_Ready_Time += spent;
                if (a->Current_ICD_Status == aeReady) a->Counters.No_Activity_Time += spent;
            }
            a->Current_ICD_Status = state;
            a->CurrentICDStatusTime = time;
            a->CurrentReasonRef = reasonReference;
        });
        // The record is built once and the same bytes go to all the tapping connections, and it is
        // skipped when there are none.
        if (agent != nullptr && agent->TappingConnections.Count() > 0) {
            common::TAgentStateRecord r;
            r.Header = {common::artAgentState, common::rscData, static_cast<uint32_t>(server_.NextInvokeId())};
            r.State = static_cast<uint16_t>(state);
            r.Instigator = 1;
            r.AgentReference = agent->Agent_Unique_Ref.str();
            std::string record;
            common::AppendAgentStateRecord(record, r);
            common::FireEvent(Sends.Tappers, agent->TappingConnections, std::as_const(record));
        }
        // aeNull and aeWorkReady are not reported to the client, although the statistics and the
        // tappers do receive them.
        if (client->TakesEvents() &&
            (state == aeNotReady || state == aeReady || state == aeWorkNotReady || state == aeProcessing))
            common::FireEvent(Sends.AgentState, client, static_cast<uint16_t>(state), uint16_t{1});
        // AgentReady still holds the previous value here, so colleagues hear of real changes only.
        // Both tests have to stay ahead of the history code below, which updates the flag.
        if (state == aeNotReady && client->AgentReady) common::FireEvent(Sends.ColleagueAvailable, client, false);
        if (state == aeReady && !client->AgentReady) common::FireEvent(Sends.ColleagueAvailable, client, true);
        if (HistoryOn()) {
            const char* event = nullptr;
            if (state == aeNotReady) {
                client->AgentReady = false;
                event = "ANRDY";
            } else if (state == aeReady) {
                // A repeated ready event writes no second ARDY row. Leaving early skips nothing
                // else, since the steps after the history concern the not-ready and work-not-ready
                // states.
                if (client->AgentReady) return;
                client->AgentReady = true;
                event = "ARDY";
                reasonCode.clear();
                reasonReference.clear();
            }
            if (event != nullptr) {
                auto row = std::make_unique<TICDCallItemLog>();
                row->AgentRecordNo = thread_.StaticDetails->TransactionIndexes->NextAgentDetails001Index();
                row->AgentEvent = event;
                if (agent != nullptr) row->Agent_Unique_Ref = agent->Agent_Unique_Ref.str();
                // The fields are fetched together in one call, so the row does not mix values from
                // before and after a change to the client.
                const TICDClientConn::THistoryFields fields = client->HistoryFieldsUnderLock();
                row->AgentCategory = fields.AgentCategory;
                row->EventTime = time;
                row->Extension = fields.Extension;
                row->IPAddress = fields.IPAddress;
                row->Session_ID = fields.SessionID;
                row->Connection = client;
                row->ReasonType = reasonCode;
                row->ReasonUniqueRef = reasonReference;
                Databases()->PAILUpdate(std::move(row));
            }
        } else if (state == aeNotReady) {
            // Without history the flag must still follow the status, because the
            // ColleagueAvailable tests on the next event compare against it.
            client->AgentReady = false;
        } else if (state == aeReady) {
            client->AgentReady = true;
        }
        if (state == aeNotReady && LoginStateOf(client) == clfLoggedOutTidyUp) {
            // A location status of 2 is turned into 0 in one atomic step, so a value stored by
            // another thread in the meantime is not overwritten. With 2 or 0 the logout is posted;
            // any other value means the location side is still busy, and its own event posts the
            // logout later.
            int32_t located = 2;
            device->AgentDDIStatus.compare_exchange_strong(located, 0);
            if (device->AgentDDIStatus.load() == 0) postLogout("AET:aetICD");
        } else if (state == aeWorkNotReady && LoginStateOf(client) == clfLoggedOutTidyUp) {
            // Work after the call has to end before the logout can go on, so the router is asked
            // to make the device not ready. The logout itself is posted only from the not-ready
            // branch above.
            router_.AgentNotReadySystem(device, 3);
        }
    } catch (...) {
        Failed("RANE", common::CurrentExceptionText(), "1060", "0", number + "," + std::to_string(state));
    }
}

// --- transfer and redirection -------------------------------------------------------------

void TRouterNotifications::RCTNE(TICDCallInformation* source, TICDCallInformation* primary, TDateTime time,
                                 int32_t transferType, TDeviceQueueItem* destinationDevice,
                                 TICDCallInformation* destination, TDeviceQueueItem* controllingDevice,
                                 TICDCallInformation* secondary)
{
    try {
        if (Tracing()) {
            Trace({"RCTNE", "RouterEvent", transferType == 0 ? "ttBlind" : "ttConsultation"});
            Trace({" >> Source CI:" + CallText(source)});
            Trace({" >> Primary CI:" + CallText(primary) +
                   (primary ? " [" + std::to_string(primary->InterfaceID) + "]" : std::string())});
            Trace({" >> Secondary CI:" + CallText(secondary)});
            Trace({" >> Destination CI:" + CallText(destination)});
            Trace({" >> Destination Device: " + (destinationDevice ? destinationDevice->Number() : std::string("Nil"))});
        }
        TICDAgentDetails* controllingAgent = AgentAt(controllingDevice);
        TICDAgentDetails* destinationAgent = AgentAt(destinationDevice);
        // The transfer counts for the agent who made it, and the enquiry call is marked ATFR if it
        // has a header. That code also keeps its disconnect from being counted as abandoned in
        // CSNE.
        if (controllingAgent != nullptr) {
            Count([&] {
                if (TRealtimeHandlingItem* a = AgentStats(controllingAgent)) ++a->Counters.Transfered_Out_Calls;
            });
            if (TICDCallHeaderLog* h = Header(secondary)) h->SetCompletionCode("ATFR");
        }
        // Only a header that already exists is marked; none is created here, unlike in RCRNE. The
        // start kind is set before the event is fired because the event carries it to the client.
        if (TICDCallHeaderLog* h = Header(destination)) {
            h->StartKind = 2;
            // destinationAgent is not nullptr only if AgentAt found a logged-on client, so
            // LogonClient can be read without testing the device again.
            TICDClientConn* client = destinationAgent != nullptr ? destinationDevice->LogonClient : nullptr;
            if (client != nullptr && LoginStateOf(client) != clfLoggedOut)
                common::FireEvent(Sends.AgentCallInfo, client, uint16_t{7}, h->CallCategory,
                                  static_cast<uint16_t>(h->StartKind), destination, 0, 32, 0);
        }
        // Independent of the header above: the incoming transfer is counted even when the
        // destination call has none, as long as both the call and the agent are known.
        if (destination != nullptr && destinationAgent != nullptr)
            Count([&] {
                if (TRealtimeHandlingItem* a = AgentStats(destinationAgent)) ++a->Counters.Transfered_In_Calls;
            });
        UAC(primary);
        // The enquiry's interface comes from the secondary call. If that is missing or has 0, as
        // can happen in a blind transfer, the destination's is used, and 0 remains if neither call
        // supplies one.
        int32_t enquiryInterface = secondary != nullptr ? secondary->InterfaceID : 0;
        if (enquiryInterface == 0 && destination != nullptr) enquiryInterface = destination->InterfaceID;
        SendJournalLink('T', time, primary, secondary, destination, enquiryInterface);
    } catch (...) {
        Failed("RCTNE", common::CurrentExceptionText(), "1058", "0", "");
    }
}

// Marks the new call as redirected and links it to the old one in the journal, without touching
// any counters. The redirection counters are raised in RQNE and RDNE instead.
void TRouterNotifications::RCRNE(TICDCallInformation* source, TICDCallInformation* oldCall, TDateTime time,
                                 int32_t cause, TDeviceQueueItem* destinationDevice, TICDCallInformation* newCall,
                                 TDeviceQueueItem* controllingDevice)
{
    try {
        if (Tracing()) {
            Trace({"RCRNE", "RouterEvent"});
            Trace({" >> Source CI:" + CallText(source)});
            Trace({" >> New CI:" + CallText(newCall)});
            Trace({" >> Old CI:" + CallText(oldCall)});
            Trace({" >> Controlling Device: " + (controllingDevice ? controllingDevice->Number() : std::string("Nil"))});
            Trace({" >> Destination Device: " + (destinationDevice ? destinationDevice->Number() : std::string("Nil"))});
            Trace({" >> Cause Code: " + CauseCodeText(cause)});
        }
        // The device class alone decides, so no agent has to be logged on, in contrast to AgentAt.
        // The header is created if needed, as the redirection may be the first event for the new
        // call.
        if (newCall != nullptr && destinationDevice != nullptr && destinationDevice->DeviceClass == dcAgent) {
            TICDCallHeaderLog* header = DBCallUpdateCreate(newCall, time);
            header->StartKind = 3;
            header->StartEventCode = cause;
        }
        // The link is sent even when the new call is not for an agent device. A redirection has no
        // enquiry call, so the secondary is nullptr and the new call supplies the interface, or 0
        // if there is no new call.
        SendJournalLink('R', time, oldCall, nullptr, newCall, newCall != nullptr ? newCall->InterfaceID : 0);
    } catch (...) {
        Failed("RCRNE", common::CurrentExceptionText(), "1091", "0", "");
    }
}

}  // namespace server
