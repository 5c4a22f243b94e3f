// TRouterNotifications: what happens to a call at an agent's device: queue
// calls followed through their life at the agent (AgentCallNE), the agent's
// own calls (AgentCallInfoNE) and the calls of a monitored device
// (DeviceCallNE).
#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/notifications/NotificationText.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/notifications/ClientLoginState.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"

namespace server {

using common::TDateTime;
using namespace notifications;

namespace {

using TMembershipCounters = TRealtimeQueueAgentHandlingItem::TCounters;

// The link code of a queue kind that delivers to devices, by link type.
std::string AgentLinkCode(TQueueType type, int32_t linkType)
{
    // The link type matters only for ICD and console queues; the other kinds have one code each. A
    // pair with no code gives an empty string, and AgentCallByQueueType writes that as the item's
    // DeviceKind as it stands.
    switch (type) {
    case qtICD:
        switch (linkType) {
        case 3: return "ILICD";
        case 11: return "ILINT";
        case 13: return "ILEML";
        case 14: return "ILCDQ";
        default: return {};
        }
    case qtConsole:
        return linkType == 9 ? "ILCON" : linkType == 15 ? "ILAPQ" : std::string();
    case qtService: return "ILSRV";
    case qtOutbound: return "ILOUT";
    case qtAgent: return "ILADD";
    default: return {};
    }
}

// The target is the number of calls that ought to meet the limit and may be a fraction. Three
// calls against a target of 4.0 give 75. It is a divisor, so callers test that it is above zero
// first.
int32_t Percent(int32_t count, double target) { return static_cast<int32_t>(std::lround(count / target * 100.0)); }

// Average_Wait_Time holds the sum of the waits and Average_Wait_Total their number; the average
// itself is not stored. Waits of 10 and 30 seconds leave a sum of 40, a number of 2 and a longest
// wait of 30. Changes counters, so call it under the realtime lock.
void AddWait(TRealtimeDeliveryItem::TCounters& c, int32_t wait)
{
    c.Last_Wait = wait;
    c.Longest_Wait_Call = std::max(c.Longest_Wait_Call, wait);
    ++c.Average_Wait_Total;
    c.Average_Wait_Time += wait;
}

}  // namespace

// Call this under the realtime lock and only after Answered_Calls has been raised for the call
// being counted, since the percentage targets are worked out from it. The thresholds come from the
// queue even when the record passed in is the system's.
void TRouterNotifications::ServiceLevel(TRealtimeDeliveryItem& r, const TICDQueueDetails& q, int32_t absolute,
                                        int32_t relative)
{
    auto& c = r.Counters;
    // The agreed time itself still meets the service level: with a limit of 20, a wait of 20 is no
    // breach and 21 is. The GOS limits below include their own value in the same way.
    if (q.SLA_AGR_ANS_Time < relative) ++c.Calls_Breached_SLA;
    if (q.GOS1_AGR_ANS_Time >= absolute) ++c.Abs_Calls_Ans_GOS1;
    if (q.GOS1_AGR_ANS_Time >= relative) ++c.Rel_Calls_Ans_GOS1;
    if (q.GOS2_AGR_ANS_Time >= absolute) ++c.Abs_Calls_Ans_GOS2;
    if (q.GOS2_AGR_ANS_Time >= relative) ++c.Rel_Calls_Ans_GOS2;
    // The target is the agreed share of the answered calls. With 80 percent agreed and 10 calls
    // answered it is 8, so 6 calls within the limit show as 75 percent. With no answered calls or
    // an agreed share of zero there is no target, and the stored percentages keep their values.
    const double gos1 = q.GOS1_AGR_Percent_Calls / 100.0 * c.Answered_Calls;
    if (gos1 > 0) {
        c.Abs_Calls_Ans_GOS1_Percent = Percent(c.Abs_Calls_Ans_GOS1, gos1);
        c.Rel_Calls_Ans_GOS1_Percent = Percent(c.Rel_Calls_Ans_GOS1, gos1);
    }
    const double gos2 = q.GOS2_AGR_Percent_Calls / 100.0 * c.Answered_Calls;
    if (gos2 > 0) {
        // More calls can meet the limit than the target asks for: 10 calls against a target of 8
        // come to 125 percent, which is stored as 100.
        c.Abs_Calls_Ans_GOS2_Percent = std::min(100, Percent(c.Abs_Calls_Ans_GOS2, gos2));
        c.Rel_Calls_Ans_GOS2_Percent = std::min(100, Percent(c.Rel_Calls_Ans_GOS2, gos2));
    }
}

// One agent call event on its way through AgentCallNE: the arguments, what
// the first steps find (the queue, the agent's client W, the header, the
// item) and what later steps read (the item still to be written, the link
// reference, the membership statistics).
struct TRouterNotifications::TAgentCall {
    // Takes over the event's arguments only; AgentCallNE fills in the queue, its type and the
    // client straight afterwards. The object lives on the handler's stack for one event and owns
    // nothing but the item.
    TAgentCall(TQueueAgentDeviceInstance* m, TDateTime t, int32_t c, int32_t k, int32_t e, TICDCallInformation* i,
               bool message)
        : membership(m), time(t), cause(c), expiryKind(k), event(e), info(i), messageCall(message)
    {
    }

    // AgentCallNE has checked that the membership, its queue and the call information are not null
    // before this is built, so the steps use them without testing again. The membership's client
    // and device may still be null.
    TQueueAgentDeviceInstance* membership;
    TDateTime time;
    int32_t cause;
    int32_t expiryKind;
    int32_t event;
    TICDCallInformation* info;
    bool messageCall;

    TBaseQueue* queue = nullptr;
    TQueueType type = qtRouter;
    // The agent's client: the membership's client while it is also the
    // device's current client, otherwise none.
    TICDClientConn* w = nullptr;
    // Null when there is no client W, and also when that client has no agent, so test it
    // separately from w.
    TICDAgentDetails* wAgent = nullptr;
    // Borrowed, not owned. AgentCallClose removes the header, so nothing may follow this pointer
    // once that step has run.
    TICDCallHeaderLog* header = nullptr;
    std::unique_ptr<TICDCallItemLog> item;
    // False means the event leaves no history row and the item is thrown away. It does not hold
    // back the record to the client: AgentCallSend never looks at it.
    bool write = true;
    // Stays empty when the queue has no details. DeliveryQueueCall then leaves the header's
    // delivery queue unset instead of storing an empty reference.
    std::string linkReference;
    // Filled by AgentCallByQueueType and possibly null, so each step that counts on the membership
    // tests it first.
    TRealtimeQueueAgentHandlingItem* mstats = nullptr;

    // The item code, as both its event and its agent event.
    void Code(const char* c)
    {
        item->CallEvent = c;
        item->AgentEvent = c;
    }
};

// Remembers how far the event has come. When something throws, the handler's catch block reads the
// last number stored here and reports it, so a step number must be set before the work it stands
// for.
void TRouterNotifications::Step(int32_t n) { thread_.DebugStep = n; }

// The order of the steps matters. The header and item come first, then the queue kind's step sets
// the state, category and codes that the send reads, and only then is the item numbered and
// journaled. Closing comes last because it removes the header that the steps before it use.
void TRouterNotifications::AgentCallNE(TQueueAgentDeviceInstance* membership, TDateTime time, int32_t cause,
                                       int32_t expiryKind, int32_t event, TICDCallInformation* info, bool messageCall)
{
    try {
        Step(200000);
        // An event without a membership, queue or call is dropped without a trace or an error
        // record.
        if (membership == nullptr || membership->Queue == nullptr || info == nullptr) return;
        TAgentCall a(membership, time, cause, expiryKind, event, info, messageCall);
        a.queue = membership->Queue;
        a.type = a.queue->QueueType;
        TDeviceQueueItem* device = membership->Device;
        // If another client has logged on at the device since, the event must not be credited to
        // the membership's old client. With no W the call's state and the queue's statistics still
        // move on, but the item carries no agent details and no record is sent.
        a.w = membership->Client != nullptr && device != nullptr && device->LogonClient == membership->Client
                  ? membership->Client
                  : nullptr;
        a.wAgent = a.w != nullptr ? a.w->Agent : nullptr;
        AgentCallTrace(a);
        AgentCallStart(a);
        // Has to run before the send, which puts the header's CallCategory into the record; for a
        // new call that category is set in here.
        AgentCallByQueueType(a);

        Step(239000);
        DBCallUpdateFill(a.header, info);

        Step(240000);
        AgentCallSend(a);

        // An expiry puts the call back in the queue (except kind 2).
        Step(245000);
        if (event == aceCallExpired && expiryKind != 2) QCI(a.queue, info, qcnQueued, time);

        Step(247000);
        // The item may be empty after either branch, because NumberItem frees it when history is
        // off. Later steps must not read it as if it were there.
        if (a.write)
            NumberItem(a.item, a.header, true);
        else
            a.item.reset();
        Step(249000);

        // An expired offer closes the history only when the header is already marked finished.
        // Otherwise the header stays, and the next offer of the same call goes on with it.
        if (event == aceCallFinish || (event == aceCallExpired && a.header->Finished))
            AgentCallClose(a);
        else
            Journal(std::move(a.item), a.header, true);
        // The membership's changed counters go out with the next realtime
        // statistics pass (its changed flag stays set until then).
        Step(299999);
    } catch (...) {
        // The text must be taken inside the catch block, while the exception is still the current
        // one. Nothing is thrown on to the router.
        const std::string message = common::CurrentExceptionText();
        const int32_t at = thread_.DebugStep.load();
        Trace({"AgentCallNotifyEvent", "Exception", message, "DC=" + std::to_string(at)});
        WriteRunErrorLog("1057", std::to_string(at), message, std::to_string(event));
    }
}

// The event and the call information as they came.
void TRouterNotifications::AgentCallTrace(const TAgentCall& a)
{
    if (Tracing())
        Trace({"AgentCallNE", "RouterEvent", "agentCallState", QueueTypeText(a.type), AgentCallEventText(a.event),
               "QN:" + a.queue->QueueRef, "QD:" + a.queue->QueueName, "CI:" + std::to_string(a.info->CallIdentifier),
               a.membership->GetDeviceNumber(), std::to_string(a.expiryKind), a.info->CallCLI, a.info->CallDDI});
    if (Tracing())
        Trace({"AgentCallNE", "CallInfo", CallInfoLine(a.info, a.event), "Cause:" + std::to_string(a.cause)});
}

// The call's header, and the item with the agent's client's details.
void TRouterNotifications::AgentCallStart(TAgentCall& a)
{
    Step(201000);
    // Runs for every event, not just the first of a call: the later steps test what earlier events
    // left in the header, such as CallState, AgentCopy and OfferTime.
    a.header = DBCallUpdateCreate(a.info, a.time);
    // StartKind goes out as the origin of the client records, so a message call has to be marked
    // here, before AgentCallSend.
    if (a.messageCall) a.header->StartKind = 4;
    Step(204000);
    a.item = NewItem(a.time, a.info);
    if (TICDClientConn* w = a.w) {
        if (a.wAgent != nullptr) a.item->Agent_Unique_Ref = a.wAgent->Agent_Unique_Ref.str();
        // The client's fields are taken in one go and then copied to the item, so that they belong
        // to the same moment.
        const TICDClientConn::THistoryFields client = w->HistoryFieldsUnderLock();
        a.item->AgentCategory = client.AgentCategory;
        a.item->Extension = client.Extension;
        a.item->IPAddress = client.IPAddress;
        a.item->Session_ID = client.SessionID;
        // A plain link to the client; the item does not own it.
        a.item->Connection = w;
    }
}

// The link code, the agent's current call, then the event by queue kind;
// a queue kind that does not deliver to agents writes no item.
void TRouterNotifications::AgentCallByQueueType(TAgentCall& a)
{
    Step(205000);
    const TQueueType type = a.type;
    // These are the same five kinds that AgentLinkCode has codes for. A new delivering kind has to
    // be added in both places, and in the branch at the end of this method if it needs handling of
    // its own.
    const bool delivers = type == qtICD || type == qtAgent || type == qtConsole || type == qtService || type == qtOutbound;
    // The queue's reference exists only in its details. Without them the item says "ILNON", names
    // no device, and linkReference stays empty for the later steps.
    if (a.queue->Details != nullptr) {
        a.linkReference = a.queue->Details->Queue_Unique_Ref.str();
        a.item->DeviceKind = AgentLinkCode(type, a.queue->KindCode);
        a.item->Device = a.linkReference;
    } else {
        a.item->DeviceKind = "ILNON";
    }
    // The agent whose current call this is.
    TICDAgentDetails* current = type == qtAgent ? AgentOfQueue(a.queue) : a.wAgent;
    // In an agent's own queue the current call belongs to the queue's owner, who is found through
    // the queue even when there is no client W. For the other kinds it is the agent of W.
    if (delivers) {
        Count([&] {
            if (TRealtimeHandlingItem* s = AgentStats(current)) {
                // Every event other than an end makes this the agent's current call. An end clears
                // it only while it still is this one: if call B has taken over from call A, the
                // finish of A leaves B in place.
                if (a.event != aceCallFinish && a.event != aceCallExpired)
                    SetCurrentCall(*s, a.header);
                else if (s->CurrentCall == a.header)
                    SetCurrentCall(*s, nullptr);
            }
        });
    }
    // Looked up before the branches because the expiry, first connection and closing steps all
    // count on it.
    a.mstats = MembershipStats(a.membership);

    // Queue kinds outside the delivering ones only lose their history row here. AgentCallNE still
    // fills the header and tries the send for them.
    if (type == qtAgent)
        AgentQueueCall(a);
    else if (delivers)
        DeliveryQueueCall(a);
    else
        a.write = false;
}

// A call in the agent's own queue.
void TRouterNotifications::AgentQueueCall(TAgentCall& a)
{
    Step(224000);
    TICDCallHeaderLog* header = a.header;
    // Only a call without a category gets one. A call that an ICD queue categorised earlier keeps
    // it when it reaches an agent's own queue, and the closing statistics then follow that first
    // category.
    if (Unset(header->Call_Category_Code)) {
        header->CallCategory = 2;
        header->SetCallCategoryCode("ICDA");
    }
    // Replaces what AgentCallByQueueType set, so the code is "ILADD" even when the queue has no
    // details.
    a.item->DeviceKind = "ILADD";
    // Notes the first agent the call comes to. This is provisional: the connected case below
    // overwrites it with the agent who took the call.
    if (Unset(header->Agent_Unique_Ref)) {
        header->SetAgentUniqueRef(a.item->Agent_Unique_Ref.str());
        header->SetAgentCategory(a.item->AgentCategory.str());
    }
    switch (a.event) {
    case aceCallExpired:
        // State 1 means the call is with no agent any more, so the agent copy is emptied along
        // with it. DeviceCallNE later turns the state into the record code for a queue call.
        header->CallState = 1;
        header->AgentCopy.clear();
        a.Code("DCONN");
        if (!Unset(header->Agent_Unique_Ref)) header->SetAgentCategory(a.item->AgentCategory.str());
        AgentCallExpired(a);
        break;
    case aceCallDelivered:
        header->CallState = 3;
        header->AgentCopy = a.item->Agent_Unique_Ref.str();
        a.Code("ALERT");
        // Tells the queue's followers that the call is being offered. The expiry counterpart,
        // putting it back as queued, is done in AgentCallNE after the send.
        QCI(a.queue, a.info, qcnOffering, a.time);
        break;
    case aceCallConnected:
        Step(226000);
        // States 4 and 5 are connected and held. A call going from 3 to 4, to 5 and back to 4 is
        // counted on the first step only, because the return from hold finds 5 here. The test must
        // therefore come before CallState is set.
        if (header->CallState != 4 && header->CallState != 5) AgentCallFirstConnection(a, false, false);
        header->CallState = 4;
        a.Code("CONN");
        // A completion code or delivery queue set earlier in the call's life is kept; only gaps
        // are filled.
        if (Unset(header->Completion_Code)) header->SetCompletionCode("ACOMP");
        if (Unset(header->Delivery_Queue_Unique_Ref)) header->SetDeliveryQueueUniqueRef(a.queue->QueueRef);
        // Set without a test, unlike the delivering queues' connected case: the agent who answers
        // in this queue replaces the one noted before.
        header->SetAgentUniqueRef(a.item->Agent_Unique_Ref.str());
        header->SetAgentCategory(a.item->AgentCategory.str());
        break;
    case aceCallHeld:
        header->CallState = 5;
        a.Code("HELD");
        break;
    case aceCallFinish:
        header->CallState = 7;
        a.Code("DCONN");
        break;
    // Other events leave no row and do not change the state, yet the client may still be told.
    // Work-not-ready, for example, has a record code in AgentCallSend.
    default: a.write = false; break;
    }
}

// A call delivered by an ICD, console, service or outbound queue.
void TRouterNotifications::DeliveryQueueCall(TAgentCall& a)
{
    Step(206000);
    TICDCallHeaderLog* header = a.header;
    // As in the agent's own queue, a category already on the header wins. Category 1 sends the
    // call to the queue part of the closing statistics, 2 to the agent part.
    if (Unset(header->Call_Category_Code)) {
        header->CallCategory = 1;
        header->SetCallCategoryCode("ICDQ");
    }
    const bool service = a.type == qtService;
    const bool outbound = a.type == qtOutbound;
    switch (a.event) {
    case aceCallExpired:
        Step(208000);
        // The time an unanswered offer took also counts as offer time: offered at 10:00:00 and
        // expired at 10:00:15 adds 15 seconds. Without an offer time on the header nothing is
        // added.
        Count([&] {
            TRealtimeHandlingItem* s = AgentStats(a.wAgent);
            if (s != nullptr && IsSet(header->OfferTime))
                s->Counters.Offer_Call_Time += WholeSecondsBetween(a.time, header->OfferTime);
        });
        header->CallState = 1;
        header->AgentCopy.clear();
        a.Code("ACWDN");
        AgentCallExpired(a);
        break;
    case aceCallDelivered:
        Step(206060);
        // An outbound call does not count as offered on delivery: state, agent and offer time are
        // left for the accepted event below. The client still gets its record for the delivery.
        if (outbound) {
            a.write = false;
            break;
        }
        header->CallState = 3;
        header->AgentCopy = a.item->Agent_Unique_Ref.str();
        // Start of the offer. The first connection and the expiry both measure the agent's offer
        // time from here.
        header->OfferTime = a.time;
        a.Code("ACOFF");
        QCI(a.queue, a.info, qcnOffering, a.time);
        break;
    case aceCallAccepted:
        Step(206070);
        header->CallState = 3;
        // For the other kinds the offer began at delivery, and setting the time again here would
        // cut the offer short. Only an outbound call starts its offer with the acceptance.
        if (outbound) {
            header->AgentCopy = a.item->Agent_Unique_Ref.str();
            header->OfferTime = a.time;
        }
        a.Code("ACAPT");
        break;
    case aceCallConnected:
        Step(206080);
        // Must look at the state before it becomes 4 below, or no connection would ever count as
        // the first. All of these kinds have wait figures for the queue; the system's wait and
        // answered figures are kept for ICD queues alone.
        if (header->CallState != 4 && header->CallState != 5) AgentCallFirstConnection(a, true, a.type == qtICD);
        Step(206310);
        header->CallState = 4;
        a.Code("CONN");
        if (Unset(header->Completion_Code)) header->SetCompletionCode("ACOMP");
        // The reference is the one from the queue's details; when there are none, the header stays
        // open for a later queue to fill.
        if (Unset(header->Delivery_Queue_Unique_Ref) && !a.linkReference.empty())
            header->SetDeliveryQueueUniqueRef(a.linkReference);
        // The first agent recorded stays on the header when the call moves to another agent
        // through a delivering queue. The item still names the agent of the present event.
        if (Unset(header->Agent_Unique_Ref)) {
            header->SetAgentUniqueRef(a.item->Agent_Unique_Ref.str());
            header->SetAgentCategory(a.item->AgentCategory.str());
        }
        break;
    case aceCallHeld:
        Step(211000);
        header->CallState = 5;
        a.Code("HELD");
        break;
    case aceCallWorkNotReady:
        Step(209000);
        // Service queues keep no wrap-up or completion phase in the history. The state and times
        // on the header stay as they were, so only the record to the client shows the event.
        if (service) {
            a.write = false;
            break;
        }
        header->CallState = 6;
        header->SetWrapupStartTime(a.time);
        a.Code("AWNR");
        break;
    case aceCallCompletion:
        Step(210000);
        if (service) {
            a.write = false;
            break;
        }
        // Completion shares state 6 with work-not-ready. Whoever reads only the state, as
        // DeviceCallNE does, cannot tell the two apart; the item code and the separate start times
        // can.
        header->CallState = 6;
        header->SetCompletionStartTime(a.time);
        a.Code("ACMP");
        break;
    case aceCallFinish:
        Step(207000);
        // State only; the closing itself is done by AgentCallClose once the client has been told
        // and the item numbered.
        header->CallState = 7;
        a.Code("ACFIN");
        break;
    case aceCallAlerting:
        if (a.type != qtICD) header->CallState = 4;
        a.write = false;
        break;
    default: a.write = false; break;
    }
}

// An expired offer: the reason by expiry kind, and kind 1 counts as an
// expired call of the membership.
void TRouterNotifications::AgentCallExpired(TAgentCall& a)
{
    std::string c, r;
    // When the expiry kind has no reason codes the item's reason fields are left untouched.
    if (ExpiryReasonCodes(a.expiryKind, c, r)) {
        a.item->ReasonType = c;
        a.item->ReasonUniqueRef = r;
    }
    // Other expiry kinds get their reason on the item but do not count against the membership.
    if (a.expiryKind != 1 || a.mstats == nullptr) return;
    Count([&] {
        ++a.mstats->Counters.Total_Expired_Calls;
        // Without the flag the realtime statistics pass would have no sign that this membership's
        // counters are to be sent.
        a.mstats->Changed = true;
    });
}

// The first connection of the call at the agent: offer, wait and alerting
// figures, the connected start, the service level of an ICD queue and the
// agent's skill level. Queues other than ICD and agent queues count only
// the system's waiting and active calls (systemWaits false); the agent's own
// queue has no wait figures (waitFigures false).
void TRouterNotifications::AgentCallFirstConnection(TAgentCall& a, bool waitFigures, bool systemWaits)
{
    TICDCallHeaderLog* header = a.header;
    const TDateTime time = a.time;
    const bool outbound = a.type == qtOutbound;
    TRealtimeQueueAgentHandlingItem* mstats = a.mstats;
    // All the counters move within one hold of the realtime lock. A broadcast therefore cannot see
    // the call gone from the waiting calls but not yet among the active ones.
    Count([&] {
        // A call never offered has no offer time: nothing to add.
        if (TRealtimeHandlingItem* s = AgentStats(a.wAgent); s != nullptr && a.type != qtAgent && IsSet(header->OfferTime))
            s->Counters.Offer_Call_Time += WholeSecondsBetween(time, header->OfferTime);
        // Measured from the entry into the queue, so time the call spent before that is not in the
        // queue's figures.
        const int32_t wait = WholeSecondsBetween(time, header->QueueEntryTime);
        if (TRealtimeDeliveryItem* q = QueueStats(a.queue)) {
            auto& c = q->Counters;
            // The call passes from waiting to active: 5 waiting and 2 active become 4 and 3. The
            // matching decrease of the active calls is in AgentCallClosingStatistics, so the two
            // must stay in step.
            --c.Waiting_Calls;
            ++c.Active_Calls;
            ++c.Answered_Calls;
            if (waitFigures) {
                AddWait(c, wait);
                ++c.Average_Answer_Connect_Total;
                c.Average_Answer_Connect_Time += wait;
            }
        }
        if (TRealtimeDeliveryItem* s = SystemStats()) {
            auto& c = s->Counters;
            --c.Waiting_Calls;
            ++c.Active_Calls;
            if (systemWaits) {
                // The system's wait runs from the start of the call, not from the queue entry. A
                // call that starts at 10:00:00, enters the queue at 10:00:20 and is answered at
                // 10:00:50 waited 30 seconds for the queue and 50 for the system.
                const int32_t systemWait = WholeSecondsBetween(time, header->Start_Date_time);
                ++c.Answered_Calls;
                AddWait(c, systemWait);
                ++c.Average_Answer_Connect_Total;
                c.Average_Answer_Connect_Time += systemWait;
            }
        }
        if (mstats != nullptr) {
            TMembershipCounters& m = mstats->Counters;
            const int32_t alerting = WholeSecondsBetween(time, header->AlertingStartTime);
            // Outbound calls have their own set of membership counters. The closing statistics
            // choose the set by the same queue type, so that the active calls raised here are
            // lowered in the same place.
            if (outbound) {
                ++m.Total_Out_Active_Calls;
                ++m.Total_Out_Alerting_Calls;
                m.Total_Out_Alerting_Time += alerting;
                m.Longest_Out_Alerting_Time = std::max(m.Longest_Out_Alerting_Time, wait);
            } else {
                ++m.Total_In_Active_Calls;
                ++m.Total_In_Alerting_Calls;
                m.Total_In_Alerting_Time += alerting;
                m.Longest_In_Alerting_Time = std::max(m.Longest_In_Alerting_Time, wait);
            }
            mstats->Changed = true;
        }
    });
    // The service level is measured up to this time, so it has to be set before the next line.
    header->SetConnectedStartTime(time);
    // Comes after the block above has ended for two reasons: it takes the realtime lock itself,
    // and it needs Answered_Calls with this call already included.
    if (a.type == qtICD && a.queue->Details != nullptr) AgentCallServiceLevel(a);
    // The value -1 stands for no level yet. Once set, the level of the first agent to connect
    // stays on the header.
    if (header->AgentSkillLevel == -1) header->SetAgentSkillLevel(a.membership->GetSkillLevel());
}

// The service level of a first connection to an ICD queue, on the queue's
// statistics (traced) and then on the system's.
void TRouterNotifications::AgentCallServiceLevel(TAgentCall& a)
{
    TICDCallHeaderLog* header = a.header;
    TBaseQueue* queue = a.queue;
    // The absolute time starts at the delivery time when the header has one, the relative time at
    // the queue entry. With entry at 10:00:00, delivery at 10:00:20 and connection at 10:00:32
    // they are 12 and 32 seconds. Without a delivery time both are the same.
    const int32_t absolute = WholeSecondsBetween(header->ConnectedStartTime, IsSet(header->DeliveryTime)
                                                                                 ? header->DeliveryTime
                                                                                 : header->QueueEntryTime);
    const int32_t relative = WholeSecondsBetween(header->ConnectedStartTime, header->QueueEntryTime);
    // Put together under the lock so that the figures belong to one moment, and traced after the
    // lock is released. It stays empty when the queue has no statistics record, and then nothing
    // is traced.
    std::string line;
    Count([&] {
        if (TRealtimeDeliveryItem* q = QueueStats(queue)) {
            ServiceLevel(*q, *queue->Details, absolute, relative);
            const auto& c = q->Counters;
            auto pair = [&](const char* label, int32_t v) {
                // Each label and value is set off from the one before by a space, with none at the
                // start: "Absolute_Call_Time:" 12 "Relative_Call_Time:" 32.
                line += std::string(line.empty() ? "" : " ") + "\"" + label + "\" " + std::to_string(v);
            };
            pair("Absolute_Call_Time:", absolute);
            pair("Relative_Call_Time:", relative);
            pair("Calls_Breached_SLA:", c.Calls_Breached_SLA);
            pair("Abs_Calls_Ans_GOS1:", c.Abs_Calls_Ans_GOS1);
            pair("Rel_Calls_Ans_GOS1:", c.Rel_Calls_Ans_GOS1);
            pair("Abs_Calls_Ans_GOS2:", c.Abs_Calls_Ans_GOS2);
            pair("Rel_Calls_Ans_GOS2:", c.Rel_Calls_Ans_GOS2);
            pair("Abs_Calls_Ans_GOS1_Percent:", c.Abs_Calls_Ans_GOS1_Percent);
            pair("Rel_Calls_Ans_GOS1_Percent:", c.Rel_Calls_Ans_GOS1_Percent);
            pair("Abs_Calls_Ans_GOS2_Percent:", c.Abs_Calls_Ans_GOS2_Percent);
            pair("Rel_Calls_Ans_GOS2_Percent:", c.Rel_Calls_Ans_GOS2_Percent);
        }
        // The system has no limits of its own here: the call is judged by the limits of the queue
        // that delivered it, while the percentages use the system's own answered calls.
        if (TRealtimeDeliveryItem* s = SystemStats()) ServiceLevel(*s, *queue->Details, absolute, relative);
    });
    if (!line.empty()) Trace({"AgentCallNE", "CallInfo", "ICDQueue.RealtimeDelivery," + line});
}

// The type-17 record of the event to the agent's logged-in client, and to
// the queue's tappers.
void TRouterNotifications::AgentCallSend(TAgentCall& a)
{
    TICDClientConn* w = a.w;
    // The check covers the tappers too: without a logged-in client at the agent's device the
    // queue's tapping list gets no record of the event either.
    if (w == nullptr || LoginStateOf(w) == clfLoggedOut) return;
    // Set before the record is built from the call information, and emptied when W has no agent so
    // that an earlier agent's reference does not stay behind.
    a.info->DestinationAgentRef = a.wAgent != nullptr ? a.wAgent->Agent_Unique_Ref.str() : std::string();
    const int32_t sinceQueued = WholeSecondsBetween(a.time, a.header->QueueEntryTime);
    // Remains -1 for an event that has no record, which skips the send below. What value means
    // depends on the code: seconds since the queue entry for an offer, the wrap-up or completion
    // time allowed by the membership, otherwise 0.
    int32_t sendCode = -1;
    int32_t value = 0;
    switch (a.event) {
    case aceCallExpired: sendCode = 5; break;
    case aceCallDelivered: sendCode = 1; value = sinceQueued; break;
    case aceCallAccepted:
        // Acceptance is reported for message calls only; for other calls the event passes without
        // a record.
        if (a.messageCall) {
            sendCode = 9;
            value = sinceQueued;
        }
        break;
    case aceCallConnected: sendCode = 2; value = a.membership->WrapUpTime; break;
    case aceCallHeld: sendCode = 3; break;
    case aceCallWorkNotReady: sendCode = 4; break;
    case aceCallCompletion: sendCode = 13; value = a.membership->CompletionTime; break;
    case aceCallFinish: sendCode = 6; break;
    // Uses the same code as a delivery, but value stays 0 instead of carrying the seconds since
    // the queue entry.
    case aceCallAlerting: sendCode = 1; break;
    default: break;
    }
    TBaseQueue* queue = a.queue;
    std::string record;
    if (sendCode > 0 && BuildRecord(record, queue->QueueRef, static_cast<uint16_t>(sendCode), a.header->CallCategory,
                                     static_cast<uint16_t>(a.header->StartKind), a.info, value, a.cause, a.expiryKind)) {
        Step(243000);
        // The tappers come first because the agent's send takes the record by a changeable
        // reference, while theirs is constant. Calls in an agent's own queue are not sent to the
        // queue's tapping list.
        if (a.type != qtAgent && queue->Details != nullptr && queue->Details->TappingConnections.Count() > 0)
            common::FireEvent(Sends.Tappers, queue->Details->TappingConnections, std::as_const(record));
        common::FireEvent(Sends.AgentCallInfoStream, w, record);
    }
}

// The call's end at the agent (finished, or expired with its header
// finished): the header finished and journaled, the closing statistics,
// then the header goes.
void TRouterNotifications::AgentCallClose(TAgentCall& a)
{
    TICDCallHeaderLog* header = a.header;
    Step(250000);
    // Comes before the journal and before the times are read, so that both work with the finished
    // header.
    DBCallUpdateFinish(header, a.time);
    Journal(std::move(a.item), header, true);
    Step(260000);
    const int32_t connected = header->Connected_Time;
    const int32_t wrap = header->Wrapup_Time;
    const int32_t completion = header->Completion_Time;
    // The statistics still read the header's category, so this must happen before RemoveHeader.
    // The client has already been sent its record, which keeps sends out of the realtime lock.
    Count([&] { AgentCallClosingStatistics(a, connected, wrap, completion); });
    Step(267000);
    if (Tracing())
        Trace({"AgentCallNE", "RouterEvent", "agentCallState", "CallComplete",
               "CI:" + std::to_string(a.info->CallIdentifier), header->CallIdentifier});
    // Last use of the header. The caller must not touch a.header after this; AgentCallNE only sets
    // its final step number.
    RemoveHeader(header, a.info);
    Step(267700);
}

// The closing statistics (under the realtime lock): an expired call leaves
// the waiting calls; a finished call counts its connected, wrap-up and
// completion times by category.
void TRouterNotifications::AgentCallClosingStatistics(TAgentCall& a, int32_t c, int32_t wrap, int32_t p)
{
    TBaseQueue* queue = a.queue;
    TRealtimeQueueAgentHandlingItem* mstats = a.mstats;
    // Reached for an expiry, where the call ends without having been active: it leaves the waiting
    // calls and has no connected time to count.
    if (a.event != aceCallFinish) {
        if (TRealtimeDeliveryItem* q = QueueStats(queue)) --q->Counters.Waiting_Calls;
        if (TRealtimeDeliveryItem* s = SystemStats()) --s->Counters.Waiting_Calls;
        return;
    }
    // Works on agent, queue and system counters alike. Average_Connect_Time is a sum: calls of 30
    // and 50 seconds leave a total of 2, a time of 80 and a longest call of 50.
    auto connect = [c](auto& k) {
        k.Longest_Connect_Call = std::max(k.Longest_Connect_Call, c);
        ++k.Average_Connect_Total;
        k.Average_Connect_Time += c;
    };
    // Decided by the header's category, not by the type of the present queue, so a call is counted
    // under the kind it was first given.
    if (a.header->CallCategory == 2) {
        if (TRealtimeHandlingItem* s = AgentStats(AgentOfQueue(queue))) {
            s->Counters.ICD_Agent_Inbound_Time += c;
            ++s->Counters.ICD_Agent_Inbound_Calls;
            connect(s->Counters);
        }
        if (TRealtimeDeliveryItem* q = QueueStats(queue)) {
            --q->Counters.Active_Calls;
            connect(q->Counters);
        }
        // Only the active calls go down for the system. Its connect figures leave out calls in
        // agents' own queues, just as its answered and wait figures do at the first connection.
        if (TRealtimeDeliveryItem* s = SystemStats()) --s->Counters.Active_Calls;
        if (mstats != nullptr) {
            TMembershipCounters& m = mstats->Counters;
            --m.Total_In_Active_Calls;
            ++m.Total_In_Answer_Calls;
            m.Total_In_Answer_Time += c;
            m.Longest_In_Connect_Time = std::max(m.Longest_In_Connect_Time, c);
            mstats->Changed = true;
        }
        return;
    }
    if (TRealtimeHandlingItem* s = AgentStats(a.wAgent)) {
        s->Counters.Work_Not_Ready_Time += wrap;
        s->Counters.Work_Ready_Time += p;
        s->Counters.ICD_Queue_Inbound_Time += c;
        ++s->Counters.ICD_Queue_Inbound_Calls;
        connect(s->Counters);
    }
    // The queue and the system get exactly the same changes; either may have no record and is then
    // passed over.
    for (TRealtimeDeliveryItem* r : {QueueStats(queue), SystemStats()}) {
        if (r == nullptr) continue;
        auto& k = r->Counters;
        --k.Active_Calls;
        connect(k);
        // Raised for every finished call, even with a wrap-up of 0, so the average is over all
        // these calls and not only those that had a wrap-up. The completion figures below work the
        // same way.
        ++k.Average_Wrapup_Total;
        k.Average_Wrapup_Time += wrap;
        ++k.Average_Completion_Total;
        k.Average_Completion_Time += p;
    }
    if (mstats != nullptr) {
        TMembershipCounters& m = mstats->Counters;
        // Must match the outbound test in AgentCallFirstConnection; otherwise one set's active
        // calls would only grow and the other's fall below zero.
        if (a.type == qtOutbound) {
            --m.Total_Out_Active_Calls;
            ++m.Total_Out_Answer_Calls;
            m.Total_Out_Answer_Time += c;
            m.Longest_Out_Connect_Time = std::max(m.Longest_Out_Connect_Time, c);
            m.Out_Total_Work_Not_Ready_Time += wrap;
            ++m.Out_Work_Not_Ready_Calls;
            m.Total_Out_Work_Ready_Time += p;
            ++m.Total_Out_Work_Ready_Calls;
        } else {
            --m.Total_In_Active_Calls;
            ++m.Total_In_Answer_Calls;
            m.Total_In_Answer_Time += c;
            m.Longest_In_Connect_Time = std::max(m.Longest_In_Connect_Time, c);
            m.Total_In_Work_Not_Ready_Time += wrap;
            ++m.Total_In_Work_Not_Ready_States;
            m.Total_In_Work_Ready_Time += p;
            ++m.Total_In_Work_Ready_Calls;
        }
        mstats->Changed = true;
    }
}

// Follows a call that is the agent's own, outside the queue steps of AgentCallNE. The event first
// updates the header and the item, then the client is told, and at the end a finished header is
// journaled, counted and removed. Events without a history code can still send a record.
void TRouterNotifications::AgentCallInfoNE(TDeviceQueueItem* device, int32_t deviceEvent, TDateTime time,
                                           int32_t cause, int32_t extra, TICDCallInformation* info)
{
    // Taken outside the try block because the catch block puts it into the error record.
    const std::string number = device != nullptr ? device->Number() : std::string();
    try {
        if (info == nullptr) return;
        TICDClientConn* w = device != nullptr ? device->LogonClient : nullptr;
        TICDAgentDetails* wAgent = w != nullptr ? w->Agent : nullptr;
        if (Tracing())
            Trace({"AgentCallInfoNE", "CallInfo",
                   "Device:" + number + ", CI:" + std::to_string(info->CallIdentifier) + ", Event:" +
                       std::to_string(deviceEvent),
                   CallInfoLine(info, deviceEvent)});
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        DBCallUpdateFill(header, info);
        // Category 3 is an inbound call and 4 an outbound one, set afresh on each event from the
        // call's direction. The category code and the agent below are written only while they are
        // unset.
        header->CallCategory = info->CallType ? 3 : 4;
        if (Unset(header->Call_Category_Code)) header->SetCallCategoryCode("NONI");
        if (Unset(header->Agent_Unique_Ref) && w != nullptr) {
            header->SetAgentUniqueRef(wAgent != nullptr ? wAgent->Agent_Unique_Ref.str() : std::string());
            header->SetAgentCategory(w->AgentCategory.str());
            header->AgentCopy = header->Agent_Unique_Ref;
        }
        auto item = NewItem(time, info);
        // The agent on the header may have been recorded by an earlier event at another device,
        // whereas the client details below are those of the client logged on here now.
        if (!Unset(header->Agent_Unique_Ref)) item->Agent_Unique_Ref = header->Agent_Unique_Ref;
        if (w != nullptr) {
            item->Extension = w->Extension;
            item->IPAddress = w->IPAddress;
            item->Session_ID = w->SessionID;
            item->AgentCategory = w->AgentCategory;
            item->Connection = w;
        }
        item->DeviceKind = "ILNON";
        Count([&] {
            if (TRealtimeHandlingItem* a = AgentStats(wAgent)) {
                // Event 1 is the disconnect and clears the current call only if it is this one. An
                // inbound alert, event 3, does not push aside a call the agent already has; every
                // other event makes this call the current one.
                if (deviceEvent == 1) {
                    if (a->CurrentCall == header) SetCurrentCall(*a, nullptr);
                } else if (deviceEvent != 3 || a->CurrentCall == nullptr) {
                    SetCurrentCall(*a, header);
                }
            }
        });
        // Only events that get a code below leave a history row.
        bool write = false;
        auto code = [&](const char* c) {
            item->CallEvent = c;
            item->AgentEvent = c;
            write = true;
        };
        switch (deviceEvent) {
        case 1:
            code("DCONN");
            // Overrides what code() has just set: a call still in state 0 has neither alerted nor
            // connected here, so its disconnect writes no row. The header is closed all the same.
            write = header->CallState != 0;
            header->Finished = true;
            header->SetDisconnectTime(time);
            if (cause == 5) header->SetCallType("W");
            // The disconnect leaves CallState alone, so it still shows how far the call came:
            // connected or held counts as completed, anything less as abandoned. A code given
            // earlier stays.
            if (Unset(header->Completion_Code))
                header->SetCompletionCode(header->CallState == 4 || header->CallState == 5 ? "ACOMP" : "ABAND");
            break;
        case 3:
        case 4:
            code("ALERT");
            // Only the first alert sets the state and the start time. A repeated alert writes its
            // row but does not restart the alerting time, and one after the connection does not
            // set the state back.
            if (header->CallState == 0) {
                header->CallState = 1;
                header->SetAlertingStartTime(time);
            }
            break;
        case 5:
            // Kept from the first connection, so a call that comes back from hold does not lose
            // the connected time before it.
            if (!IsSet(header->ConnectedStartTime)) header->SetConnectedStartTime(time);
            header->CallState = 4;
            code("CONN");
            break;
        case 10:
            header->CallState = 5;
            code("HELD");
            break;
        default: break;
        }
        // Done while the header is still there, since the record takes its category, start kind
        // and start event code from it; a disconnect removes the header further down.
        if (w != nullptr && LoginStateOf(w) != clfLoggedOut) {
            int32_t sendCode = -1;
            int32_t sendExtra = 0;
            int32_t category = header->CallCategory;
            int inbound = -1;  // the direction shown for this record only
            switch (deviceEvent) {
            case 1: sendCode = 6; break;
            case 2: sendCode = 10; break;
            // An alert states its own direction: event 3 is shown as inbound and event 4 as
            // outbound, whatever the call information says at that moment.
            case 3: sendCode = 1; sendExtra = header->StartEventCode; category = 3; inbound = 1; break;
            case 4: sendCode = 1; sendExtra = header->StartEventCode; category = 4; inbound = 0; break;
            case 5: sendCode = 2; sendExtra = extra; break;
            case 10: sendCode = 3; sendExtra = extra; break;
            case 11: sendCode = 12; sendExtra = cause; break;
            case 12: sendCode = 14; sendExtra = 12; break;
            case 13: sendCode = 11; sendExtra = 13; break;
            case 14: sendCode = 15; sendExtra = cause; break;
            default: break;
            }
            if (sendCode > 0) {
                // The call information is shared, so its direction is changed only around the send
                // and then put back. The statistics of a finished call below read CallType again
                // and need the real one.
                const bool direction = info->CallType;
                if (inbound >= 0) info->CallType = inbound == 1;
                common::FireEvent(Sends.AgentCallInfo, w, static_cast<uint16_t>(sendCode), category,
                                  static_cast<uint16_t>(header->StartKind), info, 0, cause, sendExtra);
                info->CallType = direction;
            }
        }
        if (write)
            NumberItem(item, header, true);
        else
            item.reset();
        // Tests the header rather than the event, so a header already marked finished is closed
        // here too. The order is finish, journal, count, remove, since each step reads what the
        // one before left.
        if (header->Finished) {
            DBCallUpdateFinish(header, time);
            if (item) Journal(std::move(item), header, true);
            const int32_t connected = header->Connected_Time;
            // A call without connected seconds adds neither to the time nor to the number of
            // calls, so unanswered calls stay out of these figures.
            if (connected > 0) {
                const bool in = info->CallType;
                Count([&] {
                    if (TRealtimeHandlingItem* a = AgentStats(wAgent)) {
                        if (in) {
                            a->Counters.Non_ICD_Inbound_Time += connected;
                            ++a->Counters.Non_ICD_Inbound_Calls;
                        } else {
                            a->Counters.Non_ICD_Outbound_Time += connected;
                            ++a->Counters.Non_ICD_Outbound_Calls;
                        }
                    }
                });
            }
            if (Tracing())
                Trace({"AgentCallInfoNE", "RouterEvent", "callState", "CallComplete",
                       "CI:" + std::to_string(info->CallIdentifier), header->CallIdentifier});
            RemoveHeader(header, info);
        } else if (item) {
            Journal(std::move(item), header, true);
        }
    } catch (...) {
        Failed("AgentCallInfoNotifyEvent", common::CurrentExceptionText(), "1063", "0",
               number + "," + std::to_string(deviceEvent));
    }
}

// Gives a call without a history its header and one row, and tells the client at the device what
// is happening. It changes no state on a header that already exists and counts no statistics; the
// monitor value is only traced.
void TRouterNotifications::DeviceCallNE(TDeviceQueueItem* device, TICDCallInformation* info, TDateTime time,
                                        int32_t cause, int32_t deviceEvent, int32_t monitor)
{
    try {
        const std::string number = device != nullptr ? device->Number() : std::string();
        if (Tracing())
            Trace({"DeviceCallNE", "RouterEvent", "E:" + std::to_string(deviceEvent), "Cause:" + std::to_string(cause),
                   "D:" + number, "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string("Nil")),
                   "M:" + std::to_string(monitor)});
        // Tested after the trace, so an event without a call still shows there, with "Nil" in
        // place of its number.
        if (info == nullptr) return;
        TICDClientConn* client = device != nullptr ? device->LogonClient : nullptr;
        // Looks the header up instead of creating it straight away, to tell a new call from a
        // known one. A known call gets no second opening row from the monitored device.
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) {
            header = DBCallUpdateCreate(info, time);
            DBCallUpdateFill(header, info);
            header->CallCategory = info->CallType ? 3 : 4;
            if (Unset(header->Call_Category_Code)) header->SetCallCategoryCode("NONI");
            if (Unset(header->Agent_Unique_Ref) && client != nullptr) {
                header->SetAgentUniqueRef(client->Agent != nullptr ? client->Agent->Agent_Unique_Ref.str() : std::string());
                header->SetAgentCategory(client->AgentCategory.str());
                header->AgentCopy = header->Agent_Unique_Ref;
            }
            // Saves building an item that NumberItem would free at once with history off. The
            // header is made either way, because the send below needs it.
            if (HistoryOn()) {
                auto item = NewItem(time, info);
                item->DeviceKind = "ILNON";
                if (!Unset(header->Agent_Unique_Ref)) item->Agent_Unique_Ref = header->Agent_Unique_Ref;
                if (client != nullptr) {
                    item->Extension = client->Extension;
                    item->IPAddress = client->IPAddress;
                    item->Session_ID = client->SessionID;
                    item->AgentCategory = client->AgentCategory;
                    item->Connection = client;
                }
                NumberItem(item, header, true);
                Journal(std::move(item), header, true);
            }
        }
        if (client == nullptr || LoginStateOf(client) == clfLoggedOut) return;
        int32_t sendCode = -1;
        int32_t value = 0;
        int32_t sendNumber = cause;
        int32_t extra = 0;
        // For the agent's own calls the device event picks the record code. For a queue call the
        // state on the header does, as AgentCallNE last set it: a held call in state 5 sends code
        // 3 whatever the device event was.
        if (header->CallCategory == 3 || header->CallCategory == 4) {
            switch (deviceEvent) {
            case 1: sendCode = 6; break;
            case 2: sendCode = 10; break;
            case 3:
            case 4: sendCode = 1; break;
            case 5: sendCode = 2; break;
            case 10: sendCode = 3; break;
            case 11: sendCode = 12; break;
            case 12:
            case 13: sendCode = 11; break;
            case 14: sendCode = 15; break;
            default: break;
            }
        } else {
            switch (header->CallState) {
            case 1: sendCode = 5; break;
            case 3: sendCode = 1; break;
            case 4:
                sendCode = 2;
                // The device is not null here because the client was read from it. Without an
                // agent instance the wrap-up time is sent as 0.
                value = device->AgentInstance ? device->AgentInstance->WrapUpTime : 0;
                sendNumber = 0;
                // A connected queue call carries the cause in the extra field and sends 0 as the
                // number; the other codes send the cause as the number.
                extra = cause;
                break;
            case 5: sendCode = 3; break;
            case 6: sendCode = 4; break;
            case 7: sendCode = 6; break;
            default: break;
            }
        }
        // Events and states without a code leave sendCode at -1, and the client hears nothing.
        if (sendCode > 0)
            common::FireEvent(Sends.AgentCallInfo, client, static_cast<uint16_t>(sendCode), header->CallCategory,
                              static_cast<uint16_t>(header->StartKind), info, value, sendNumber, extra);
    } catch (...) {
        Failed("DeviceCallNE", common::CurrentExceptionText(), "????", "0", std::to_string(deviceEvent));
    }
}

}  // namespace server
