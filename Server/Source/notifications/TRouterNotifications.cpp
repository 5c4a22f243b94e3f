// TRouterNotifications: binding, the shared helpers of the handlers, and the
// small handlers (queue call information, queued call change, queue status,
// call information, call information change, client response, gateway
// response, CT server status).
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/notifications/ClientLoginState.h"

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/notifications/NotificationText.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "common/ExceptionText.h"
#include "common/model/ClientTypes.h"

namespace server {

using common::TDateTime;
using namespace notifications;

namespace {

// The router's call media of the call items it makes for message replies.
bool IsMessageMedia(int32_t media) { return media == mptData; }

// Puts a queue's name and description in place of the call's last queue for
// the time of one record's build; the call's own are back afterwards, also
// when the build fails.
class TQueueNameSwap {
public:
    // The call's own strings are moved into the members, and the queue's are copied in. The object
    // keeps a reference to the call information, which must outlive it.
    TQueueNameSwap(TICDCallInformation& info, const TBaseQueue& queue)
        : info_(info), name_(std::move(info.CallDestinationUnique)), description_(std::move(info.CallDestinationData))
    {
        info_.CallDestinationUnique = queue.QueueRef;
        info_.CallDestinationData = queue.QueueName;
    }
    // Whatever was written to the two fields during the swap is lost here, as the saved strings
    // replace it.
    ~TQueueNameSwap()
    {
        info_.CallDestinationUnique = std::move(name_);
        info_.CallDestinationData = std::move(description_);
    }
    // A copy would run the destructor twice on one call, and the second run would put back strings
    // already moved away.
    TQueueNameSwap(const TQueueNameSwap&) = delete;
    TQueueNameSwap& operator=(const TQueueNameSwap&) = delete;

private:
    TICDCallInformation& info_;
    std::string name_;
    std::string description_;
};

}  // namespace

// Keeps references and subscribes to nothing; events arrive once Bind has run. The thread, router
// and server must outlive this object.
TRouterNotifications::TRouterNotifications(TICDMainServiceThread& thread, TICDEnvironment& router,
                                           TICDServer& server)
    : thread_(thread), router_(router), server_(server)
{
}

TRouterNotifications::~TRouterNotifications() = default;

// Gives each listed send that is still empty a default, then takes over the router's events. A
// send set beforehand is kept, so replacements have to be in place before this call. The router's
// hooks are overwritten without a check and capture this object, so Unbind must run before it is
// destroyed while the router can still raise events.
void TRouterNotifications::Bind()
{
    TICDServer* s = &server_;
    if (!Sends.AgentCallInfoStream)
        Sends.AgentCallInfoStream = [s](TICDClientConn* c, std::string& r) { s->SendAgentCallInfoStream(c, r); };
    if (!Sends.AgentCallInfo)
        Sends.AgentCallInfo = [s](TICDClientConn* c, uint16_t code, int32_t category, uint16_t origin,
                                  TICDCallInformation* info, int32_t value, int32_t number, int32_t extra) {
            s->SendAgentCallInfo(c, code, category, origin, info, value, number, extra);
        };
    if (!Sends.Tappers)
        Sends.Tappers = [s](TGenericPointerList<TICDClientConn>& list, const std::string& r) {
            s->SendTappingBroadcast(list, r.data(), static_cast<uint32_t>(r.size()));
        };
    if (!Sends.ToClient)
        Sends.ToClient = [s](TICDClientConn* c, const std::string& r) {
            s->SendToClient(c, r.data(), static_cast<uint32_t>(r.size()));
        };
    if (!Sends.Confirm) Sends.Confirm = [s](TICDClientConn* c, int32_t invoke) { s->ConfirmRequest(c, invoke); };
    if (!Sends.Fail)
        Sends.Fail = [s](TICDClientConn* c, int32_t invoke, uint16_t code) { s->FailRequest(c, invoke, code); };
    if (!Sends.ConfirmWithData)
        Sends.ConfirmWithData = [s](TICDClientConn* c, int32_t invoke, std::string_view text) {
            s->ConfirmRequestText(c, invoke, text);
        };
    if (!Sends.AgentState)
        Sends.AgentState = [s](TICDClientConn* c, uint16_t state, uint16_t flag) { s->SendAgentStatus(c, state, flag); };
    if (!Sends.ServiceStatus) {
        TICDMainServiceThread* t = &thread_;
        // The hook is looked up when the status is sent, not when it is bound, so one installed on
        // the thread after Bind is still reached.
        Sends.ServiceStatus = [t](const std::string& service, int32_t status) {
            common::FireEvent(t->Hooks.BroadcastServiceStatus, service, status);
        };
    }

    TICDEnvironment& r = router_;
    // The router's argument order differs from the handlers' here and in several hooks below. Many
    // neighbouring arguments are int32_t, so a swapped pair would compile without complaint; match
    // them by name when changing either side.
    r.OnAgentCallInfoEvent = [this](TDeviceQueueItem* device, int32_t event, TICDCallInformation* info, int32_t cause,
                                    int32_t value, TDateTime time) { AgentCallInfoNE(device, event, time, cause, value, info); };
    r.OnQueueRoutedEvent = [this](TICDEnvironment*, TBaseQueue* queue, TICDCallInformation* info, int32_t reason,
                                  TDateTime time) { RQNE(queue, time, reason, info); };
    r.OnDeviceRoutedEvent = [this](TICDEnvironment*, const std::string& device, TICDCallInformation* info,
                                   int32_t reason, TDateTime time) { RDNE(device, time, reason, info); };
    r.OnAgentStatusEvent = [this](TICDEnvironment*, int32_t kind, int32_t status, TDeviceQueueItem* device,
                                  TDateTime time) { RANE(kind, time, device, status); };
    r.OnCallStateEvent = [this](TICDEnvironment*, int32_t media, TICDCallInformation* info, int32_t state,
                                TDateTime time) { CSNE(IsMessageMedia(media), time, state, info); };
    // The router passes ace, kind, number, while the handler takes number, kind, ace. The media is
    // reduced to whether the call item stands for a message.
    r.OnAgentCallStateEvent = [this](TICDEnvironment*, TQueueAgentDeviceInstance* membership, int32_t media,
                                     TICDCallInformation* info, int32_t ace, int32_t kind, int32_t number,
                                     TDateTime time) {
        AgentCallNE(membership, time, number, kind, ace, info, IsMessageMedia(media));
    };
    // The router names the transferring device first and the destination's
    // device after the destination call; a destination that had answered
    // makes a consultation transfer.
    r.OnCallTransferEvent = [this](TICDCallInformation* source, TICDCallInformation* primary,
                                   TICDCallInformation* secondary, TDeviceQueueItem* controlling,
                                   TICDCallInformation* destination, TDeviceQueueItem* destinationDevice,
                                   bool answered, TDateTime time) {
        RCTNE(source, primary, time, answered ? 1 : 0, destinationDevice, destination, controlling, secondary);
    };
    r.OnCallRedirectionEvent = [this](TICDCallInformation* source, TICDCallInformation* oldCall,
                                      TDeviceQueueItem* destination, TICDCallInformation* newCall,
                                      TDeviceQueueItem* controlling, int32_t cause, TDateTime time) {
        RCRNE(source, oldCall, time, cause, destination, newCall, controlling);
    };
    r.OnClientResponseEvent = [this](TICDClientConn* client, int32_t code, int32_t transaction,
                                     const std::string* data, TDateTime) {
        ClientResponseNE(client, code, data, transaction);
    };
    // The router raises the data byte, the kind and then the reference
    // number (an application queue's offer number).
    r.OnCallInfoEvent = [this](TICDClientConn* client, TBaseQueue* queue, TICDCallInformation* info, int32_t data,
                               int32_t kind, int32_t reference, TDateTime time) {
        CallInfoNE(client, queue, time, reference, data, kind, info);
    };
    r.OnCTServerStatusEvent = [this](bool up, int32_t kind) { CTServerStatusNE(up, kind); };
    r.OnCallInfoChangeEvent = [this](TICDEnvironment*, TDeviceQueueItem* device, TICDCallInformation* info,
                                     TDateTime time) { CallInfoChangeNE(device, time, info); };
    r.OnCallInfoChangeExEvent = [this](TICDEnvironment*, TDeviceQueueItem* device, TICDCallInformation* info,
                                       int32_t cause, TDateTime time) { CallInfoChangeNEEx(device, time, cause, info); };
    r.OnQueueCallChangeEvent = [this](TBaseQueue* queue, TICDCallInformation* info, int32_t data, int32_t cause,
                                      TDateTime time) { QCCNERouter(queue, info, data, cause, time); };
    // The first number of the event is dropped, and the handler's last argument is fixed at 0.
    r.OnDeviceCallEvent = [this](TDeviceQueueItem* device, TICDCallInformation* info, int32_t, int32_t cause,
                                 int32_t event, TDateTime time) { DeviceCallNE(device, info, time, cause, event, 0); };
    r.OnCompletionEvent = [this](int32_t type, int32_t, TQueueAgentDeviceInstance* membership, void* request) {
        // The event carries neither a call nor a time. The call is the one the membership's device
        // holds at this moment, null when there is no membership or device, and the time comes
        // from the router's clock.
        TICDCallInformation* info =
            membership != nullptr && membership->Device != nullptr ? membership->Device->CallInformation.get() : nullptr;
        CompletionNE(type, router_.Now(), request, membership, info, membership ? membership->Queue : nullptr);
    };
    r.OnRouteGatewayEvent = [this](TICDCallInformation* info, void* outcome) {
        // The pointer is not an address but carries the outcome number itself. It is narrowed back
        // by way of intptr_t and must not be dereferenced.
        RGNE(info, static_cast<int32_t>(reinterpret_cast<intptr_t>(outcome)));
    };
    r.OnQueueStatusEvent = [this](TICDQueueDetails* details) { RQSSNE(details); };
    r.StoreQueueServiceStatus = [this](TBaseQueue* queue, const TQueueServiceStatus& status) {
        // The three fields change together under the realtime lock, so a reader holding that lock
        // does not see a new indicator beside an old destination. A queue without a delivery item
        // is skipped.
        Count([&] {
            if (TRealtimeDeliveryItem* item = QueueStats(queue)) {
                item->Service_Ind = status.Indicator;
                item->OOS_Redirection_Type = status.RedirectionType;
                item->OOS_Redirection_Dest = status.Destination.str();
            }
        });
    };
}

// Clears the router hooks that Bind set, so the router no longer calls into this object. The sends
// stay as they are, and a later Bind keeps them. A hook added to Bind needs its line here too, or
// it would go on pointing at this object.
void TRouterNotifications::Unbind()
{
    TICDEnvironment& r = router_;
    r.OnAgentCallInfoEvent = nullptr;
    r.OnQueueRoutedEvent = nullptr;
    r.OnDeviceRoutedEvent = nullptr;
    r.OnAgentStatusEvent = nullptr;
    r.OnCallStateEvent = nullptr;
    r.OnAgentCallStateEvent = nullptr;
    r.OnCallTransferEvent = nullptr;
    r.OnCallRedirectionEvent = nullptr;
    r.OnClientResponseEvent = nullptr;
    r.OnCallInfoEvent = nullptr;
    r.OnCTServerStatusEvent = nullptr;
    r.OnCallInfoChangeEvent = nullptr;
    r.OnCallInfoChangeExEvent = nullptr;
    r.OnQueueCallChangeEvent = nullptr;
    r.OnDeviceCallEvent = nullptr;
    r.OnCompletionEvent = nullptr;
    r.OnRouteGatewayEvent = nullptr;
    r.OnQueueStatusEvent = nullptr;
    r.StoreQueueServiceStatus = nullptr;
}

// --- shared helpers -------------------------------------------------------------

bool TRouterNotifications::HistoryOn() const { return thread_.DatabaseUpdates.load() && Databases() != nullptr; }

TICDDatabases* TRouterNotifications::Databases() const { return thread_.Databases.get(); }

// Relaxed order is enough because the flag just decides whether a trace line is written and no
// other data is published through it. Handlers test it first to avoid building strings for
// nothing.
bool TRouterNotifications::Tracing() const { return thread_.MainTrace.load(std::memory_order_relaxed); }

void TRouterNotifications::Trace(std::initializer_list<std::string_view> fields) { thread_.TraceFields(fields); }

// Called from the handlers' catch blocks: the message goes to the trace and, with its codes, to
// the run error log. The information argument names what the handler was working on, such as a
// queue, a device number or an event kind.
void TRouterNotifications::Failed(const char* tag, const std::string& message, const char* code,
                                  const std::string& subCode, const std::string& information)
{
    try {
        Trace({tag, "Exception", message});
        WriteRunErrorLog(code, subCode, message, information);
    } catch (...) {
        // The report of a failure must not fail its handler.
    }
}

// Builds the whole description as one trace field. A zero CallType prints as Outbound and a zero
// CallOrigin as External.
std::string TRouterNotifications::CallInfoLine(TICDCallInformation* info, int32_t event)
{
    if (info == nullptr) return "CI:Nil";
    return "CI:" + std::to_string(info->CallIdentifier) + ", Event:" + std::to_string(event) +
           (info->CallType ? ", Inbound" : ", Outbound") + (info->CallOrigin ? ", Internal" : ", External") +
           ", Gateway:" + info->CallPort + ", Trunk:" + info->CallTrunk + ", Filter:" + info->CallFilterUnique +
           ", FilterTag:" + info->CallRoutingTag + ", CLI:" + info->CallCLI + ", CUnique:" + info->CLIUniqueRef +
           ", CTag:" + info->CallCLITag + ", CRefData:" + info->CallCLIRefData + ", DDI:" + info->CallDDI +
           ", DUnique:" + info->DDIUniqueRef + ", DTag:" + info->CallDDITag;
}

// Searches the delivery lists one after another and compares queue pointers, not names; the first
// match wins. It takes no lock itself, so call it inside Count, as the service status hook does.
// Null means there are no statistics for the queue, and callers must test for it.
TRealtimeDeliveryItem* TRouterNotifications::QueueStats(TBaseQueue* queue) const
{
    if (queue == nullptr || !thread_.RealtimeDetails) return nullptr;
    for (const auto& list : thread_.RealtimeDetails->DeliveryLists) {
        if (!list) continue;
        for (int i = 0; i < list->Count(); ++i) {
            TRealtimeDeliveryItem* item = list->Items(i);
            if (item != nullptr && item->Queue == queue) return item;
        }
    }
    return nullptr;
}

TRealtimeDeliveryItem* TRouterNotifications::SystemStats() const
{
    return thread_.RealtimeDetails ? thread_.RealtimeDetails->SystemDelivery.get() : nullptr;
}

TRealtimeHandlingItem* TRouterNotifications::AgentStats(TICDAgentDetails* agent)
{
    return agent != nullptr ? agent->HandlingItem : nullptr;
}

// Keeps CurrentOfAgents on each call equal to the number of agents pointing at it through
// CurrentCall. If an agent moves from a call counted 2 to one counted 0, both end at 1. Assigning
// CurrentCall directly would upset the counts. A null call just releases the old one.
void TRouterNotifications::SetCurrentCall(TRealtimeHandlingItem& agent, TICDCallHeaderLog* call)
{
    // Without this return the counts would still balance, but the call's count would dip for a
    // moment while the agent stays on it.
    if (agent.CurrentCall == call) return;
    if (agent.CurrentCall != nullptr) --agent.CurrentCall->CurrentOfAgents;
    agent.CurrentCall = call;
    if (call != nullptr) ++call->CurrentOfAgents;
}

TRealtimeQueueAgentHandlingItem* TRouterNotifications::MembershipStats(TQueueAgentDeviceInstance* membership)
{
    // The cast is not checked at run time: the membership's RealtimeItem has to be a queue agent
    // handling item or null.
    return membership != nullptr ? static_cast<TRealtimeQueueAgentHandlingItem*>(membership->RealtimeItem) : nullptr;
}

// Runs a change of the statistics while the realtime lock is held. Without realtime details the
// change is not run at all, so it must contain nothing but counting. The lock is held throughout,
// so keep the change short and take no lock in it that ranks earlier.
void TRouterNotifications::Count(const std::function<void()>& change)
{
    TICDRealtimeDetails* realtime = thread_.RealtimeDetails.get();
    if (realtime == nullptr) return;
    {
        TLockHold realtimeHold(*realtime);
        change();
    }
}

// Finds the agent by the queue's reference, as a personal queue carries its agent's reference. The
// agent counts if its PersonalQueue is this queue or not set yet; if it points to a different
// queue, the result is null.
TICDAgentDetails* TRouterNotifications::AgentOfQueue(TBaseQueue* queue) const
{
    if (queue == nullptr || !thread_.StaticDetails || !thread_.StaticDetails->AgentList) return nullptr;
    TICDAgentDetails* agent = thread_.StaticDetails->AgentList->FindAgent(queue->QueueRef);
    return agent != nullptr && (agent->PersonalQueue == queue || agent->PersonalQueue == nullptr) ? agent : nullptr;
}

bool TRouterNotifications::BuildRecord(std::string& record, const std::string& queueName, uint16_t code,
                                       int32_t category, uint16_t origin, TICDCallInformation* info, int32_t value,
                                       int32_t number, int32_t extra)
{
    // Cleared first, so a string used before does not leave old bytes in the new record. The
    // handlers send the record just when the result is true.
    record.clear();
    return server_.BuildAgentCallInfo(record, queueName, code, category, origin, info, value, number, extra);
}

// Sends one finished record to the connections that follow a queue: first the tappers, then the
// agents or operators chosen by queue type. The queue must not be null. A null shown call sends
// the record but leaves the operators' notes of waiting calls untouched.
void TRouterNotifications::RouteToQueue(TBaseQueue* queue, std::string& record, const char* enumerateTag,
                                        int32_t kind, const TICDCallInformation* shown, bool waiting)
{
    // This stands before the EnumerateCalls test, so tappers get the record even when the queue's
    // own members are not told of its calls. Agent queues are left out.
    if (queue->QueueType != qtAgent && queue->Details != nullptr && queue->Details->TappingConnections.Count() > 0)
        common::FireEvent(Sends.Tappers, queue->Details->TappingConnections, std::as_const(record));
    if (!queue->EnumerateCalls) return;
    if (Tracing())
        Trace({enumerateTag, "QNT:" + std::to_string(kind)});
    auto sendTo = [&](TICDClientConn* client) {
        if (client != nullptr) common::FireEvent(Sends.AgentCallInfoStream, client, record);
    };
    switch (queue->QueueType) {
    case qtICD:
        if (auto* icd = dynamic_cast<TICDQueue*>(queue)) {
            {
                // The lock keeps nodes from being linked in or out during the walk. It is also
                // held while the record is handed to each client.
                TLockHold agentsHold(icd->Agents);
                for (TQueueAgentDeviceNode* node = icd->Agents.FirstNode(); node != nullptr; node = node->NextNode())
                    sendTo(node->Client);
            }
        }
        break;
    case qtAgent:
        // A personal queue has one receiver, the agent's own connection, and an agent without one
        // is passed over in sendTo.
        if (TICDAgentDetails* agent = AgentOfQueue(queue)) sendTo(agent->Connection);
        break;
    case qtConsole:
    case qtService:
    case qtOutbound: {
        // A service queue's held calls reach the operators who serve it as a
        // console queue's do. What an operator has been told is waiting is
        // kept until the router sends it the queue's waiting calls.
        if (TQueueConsoleDeviceList* operators = OperatorListOf(queue)) {
            TLockHold operatorsHold(*operators);
            for (int32_t i = 0; i < operators->Count(); ++i) {
                TQueueAgentDeviceNode* node = operators->Items(i);
                if (node == nullptr) continue;
                sendTo(node->Client);
                // The note is made under the same lock as the send, so what is recorded for an
                // operator agrees with what was sent. QCI passes waiting as true for a queued call
                // and false for one that finished or is being offered.
                if (shown != nullptr && node->Client != nullptr) node->NoteCallShown(shown->CallIdentifier, waiting);
            }
        }
        break;
    }
    default: break;
    }
}

// --- QCI ------------------------------------------------------------------------

void TRouterNotifications::QCI(TBaseQueue* queue, TICDCallInformation* info, int32_t kind, TDateTime time)
{
    try {
        // Holding queues are not reported to anyone, here or in QCCNERouter.
        if (queue == nullptr || info == nullptr || queue->QueueType == qtHolding) return;
        TICDCallHeaderLog* header = Header(info);
        std::string record;
        bool built = false;
        switch (kind) {
        case qcnQueued: {
            if (Tracing())
                Trace({"QCI.Router", "QNT:qcnQueued(QUEUED)", queue->QueueRef});
            // Seconds since the call entered the queue, or 0 when the call has no header. Entry at
            // 12:00:00 and an event at 12:00:42 give 42.
            const int32_t waited = header != nullptr ? WholeSecondsBetween(time, header->QueueEntryTime) : 0;
            built = BuildRecord(record, queue->QueueRef, 8, 1, static_cast<uint16_t>(header ? header->StartKind : 1),
                                info, waited, -1, header ? header->StartEventCode : 0);
            break;
        }
        case qcnFinished: {
            if (Tracing())
                Trace({"QCI.Router", "QNT:qcnFinished(FINISH)", queue->QueueRef});
            // The record names the queue the call finished in, whatever queue
            // the call has moved on to since.
            TQueueNameSwap swap(*info, *queue);
            built = BuildRecord(record, queue->QueueRef, 6, 1, 1, info, 0, -1, 2147483647);
            break;
        }
        case qcnOffering:
            if (Tracing())
                Trace({"QCI.Router", "QNT:qcnOffering(FINISH)", queue->QueueRef});
            // Clients get the same kind of record as for a finished call, since an offered call
            // stops waiting. The names are not swapped here, so the record carries the destination
            // the call holds at present.
            built = BuildRecord(record, queue->QueueRef, 6, 1, 1, info, 0, -1, 2147483647);
            break;
        default: break;
        }
        // An unknown kind leaves built false and sends nothing. The last argument tells the
        // operators' notes whether the call now waits or has gone.
        if (built) RouteToQueue(queue, record, "QCI.Router.EnumerateCalls", kind, info, kind == qcnQueued);
    } catch (...) {
        Failed("QCI.Router", common::CurrentExceptionText(), "1078", "0", std::to_string(kind));
    }
}

// Tells a queue's followers that the data of a call waiting there has changed. The header supplies
// the category, start kind and event code of the record, so a call without one is ignored.
void TRouterNotifications::QCCNERouter(TBaseQueue* queue, TICDCallInformation* info, int32_t data, int32_t cause,
                                       TDateTime)
{
    try {
        if (queue == nullptr || info == nullptr || queue->QueueType == qtHolding) return;
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) return;
        // Zero means no new data and keeps the stored code. With 5 stored, data 0 sends 5 again,
        // while data 9 stores and sends 9, and later records of this call that read the header
        // carry 9 as well.
        if (data != 0) header->StartEventCode = data;
        if (Tracing())
            Trace({"QCCNE.Router", "CI:" + std::to_string(info->CallIdentifier), "INFORMATION", "QN:" + queue->QueueRef,
                   "QD:" + queue->QueueName, "CLI:" + info->CallCLI, "DDI:" + info->CallDDI,
                   "Data:" + std::to_string(data), "Cause:" + std::to_string(cause)});
        std::string record;
        bool built = false;
        {
            // The inner block ends the swap as soon as the record is built, so the call has its
            // own destination back before anything is sent.
            TQueueNameSwap swap(*info, *queue);
            built = BuildRecord(record, queue->QueueRef, 7, header->CallCategory,
                                static_cast<uint16_t>(header->StartKind), info, 0, cause, header->StartEventCode);
        }
        if (built) RouteToQueue(queue, record, "QCCNE.Router.EnumerateCalls", qcnQueued);
    } catch (...) {
        Failed("QueuedCallChangeNE", common::CurrentExceptionText(), "1090", "0",
               queue != nullptr ? queue->QueueRef : std::string());
    }
}

// --- queue status -----------------------------------------------------------------

void TRouterNotifications::RQSSNE(TICDQueueDetails* details)
{
    // Copied ahead of the try block so that the catch block can still name the queue in its
    // report.
    const std::string name = details != nullptr ? details->Queue_Unique_Ref.str() : std::string();
    const std::string description = details != nullptr ? details->Queue_Name.str() : std::string();
    try {
        if (Tracing())
            Trace({"RQSSNE", "RouterEvent", "QN:" + name, "QD:" + description});
        if (details == nullptr || !thread_.RealtimeDetails || !thread_.RealtimeDetails->ClientConnections) return;
        std::string record;
        // The record is the same for each receiver, so it is built once, before the client list is
        // locked. An empty record means there is nothing to send.
        server_.BuildQueueDetails(details, 2, 1, record);
        if (record.empty()) return;
        TICDClientConnList& clients = *thread_.RealtimeDetails->ClientConnections;
        {
            // Held for the whole loop so that connections cannot join or leave the list while it
            // is walked by index.
            TLockHold clientsHold(clients);
            for (int i = 0; i < clients.Count(); ++i) {
                TICDClientConn* c = clients.Items(i);
                if (c == nullptr || !c->TakesEvents()) continue;
                // Other client types, such as wall boards, do not get this record.
                if (!common::IsAgentOrOperator(c->ClientType)) continue;
                common::FireEvent(Sends.ToClient, c, std::as_const(record));
            }
        }
    } catch (...) {
        Failed("QSSNE", common::CurrentExceptionText(), "1062", "1", name + "," + description);
    }
}

// --- call information of a queue -----------------------------------------------------

void TRouterNotifications::CallInfoNE(TICDClientConn* client, TBaseQueue* queue, TDateTime time, int32_t reference,
                                      int32_t data, int32_t kind, TICDCallInformation* info)
{
    try {
        if (queue == nullptr || info == nullptr) return;
        if (Tracing())
            Trace({"CallInfoNE", "CallState", QueueTypeText(queue->QueueType), std::to_string(kind),
                   "QN:" + queue->QueueRef, "QD:" + queue->QueueName, "CI:" + std::to_string(info->CallIdentifier),
                   std::to_string(reference), std::to_string(data), info->CallCLI, info->CallDDI});
        if (Tracing())
            Trace({"CallInfoNE", "CallInfo", CallInfoLine(info, kind)});
        // Comes after the traces, so an event with no client to receive it still shows up there.
        if (client == nullptr || !client->TakesEvents()) return;
        TICDCallHeaderLog* header = Header(info);
        const int32_t waited = header != nullptr ? WholeSecondsBetween(time, header->QueueEntryTime) : 0;
        switch (queue->QueueType) {
        case qtApplication:
            // For an application queue the router's reference number goes where the other records
            // carry the category, so the application can match the finish (code 2) to the offer
            // (code 1). A finish reports 0 seconds waited.
            if (kind == cetQueued)
                common::FireEvent(Sends.AgentCallInfo, client, uint16_t{1}, reference, uint16_t{1}, info, waited,
                                  -1, data);
            else if (kind == cetFinished)
                common::FireEvent(Sends.AgentCallInfo, client, uint16_t{2}, reference, uint16_t{1}, info, 0, -1,
                                  data);
            break;
        case qtConsole:
        case qtService:
            // Uses the same code and values as QCI does for a queued call, but goes to this one
            // client and not to the queue's followers. Other kinds send nothing for these queues.
            if (kind == cetQueued)
                common::FireEvent(Sends.AgentCallInfo, client, uint16_t{8}, 1,
                                  static_cast<uint16_t>(header ? header->StartKind : 1), info, waited, -1,
                                  header ? header->StartEventCode : 0);
            break;
        default: break;
        }
    } catch (...) {
        Failed("CallInfoNE", common::CurrentExceptionText(), "1071", "0", std::to_string(kind));
    }
}

// --- call information change -------------------------------------------------------

void TRouterNotifications::CallInfoChangeNE(TDeviceQueueItem* device, TDateTime, TICDCallInformation* info)
{
    // Read outside the try block so that the failure report can name the device; a missing device
    // gives an empty number.
    const std::string number = device != nullptr ? device->Number() : std::string();
    try {
        if (Tracing())
            Trace({"CallInfoChangeNE", "RouterEvent", number,
                   "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string("Nil")),
                   "CLI:" + (info ? info->CallCLI : std::string()), "DDI:" + (info ? info->CallDDI : std::string())});
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) return;
        bool changed = false;
        // An empty number does not erase a known one. With "201" in the header, an empty CLI or
        // "201" again changes nothing, while "202" replaces it and marks the header for the
        // history.
        if (!info->CallCLI.empty() && info->CallCLI != header->CLI) {
            header->SetCLI(info->CallCLI);
            changed = true;
        }
        if (!info->CallDDI.empty() && info->CallDDI != header->DDI) {
            header->SetDDI(info->CallDDI);
            changed = true;
        }
        TICDClientConn* client = device != nullptr ? device->LogonClient : nullptr;
        // The login state is read under the connection's lock, since logon and logout change it on
        // other threads. The client is told even when both numbers are unchanged, because other
        // call data may have changed.
        if (client != nullptr && LoginStateOf(client) != clfLoggedOut)
            common::FireEvent(Sends.AgentCallInfo, client, uint16_t{7}, header->CallCategory,
                              static_cast<uint16_t>(header->StartKind), info, 0, -1, header->StartEventCode);
        // Just a real change of CLI or DDI is journalled, so repeated events do not add history
        // work.
        if (HistoryOn() && changed) Journal(nullptr, header, false);
    } catch (...) {
        Failed("CallInfoChangeNotifyEvent", common::CurrentExceptionText(), "1082", "0", number);
    }
}

// The variant with a cause. Unlike CallInfoChangeNE it neither copies the numbers into the header
// nor journals anything; the header serves just for the record's category and start kind.
void TRouterNotifications::CallInfoChangeNEEx(TDeviceQueueItem* device, TDateTime, int32_t cause,
                                              TICDCallInformation* info)
{
    const std::string number = device != nullptr ? device->Number() : std::string();
    try {
        if (Tracing())
            Trace({"CallInfoChangeNE-Ex", "RouterEvent", number,
                   "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string("Nil")),
                   "CLI:" + (info ? info->CallCLI : std::string()), "DDI:" + (info ? info->CallDDI : std::string()),
                   "Cause:" + std::to_string(cause)});
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) return;
        TICDClientConn* client = device != nullptr ? device->LogonClient : nullptr;
        if (client != nullptr && LoginStateOf(client) != clfLoggedOut)
            common::FireEvent(Sends.AgentCallInfo, client, uint16_t{7}, header->CallCategory,
                              static_cast<uint16_t>(header->StartKind), info, 0, cause, cause);
    } catch (...) {
        Failed("CallInfoChangeNotifyEventEx", common::CurrentExceptionText(), "1082", "1", number);
    }
}

// --- client response ---------------------------------------------------------------

void TRouterNotifications::ClientResponseNE(TICDClientConn* client, int32_t result, const std::string* data,
                                            int32_t invokeId)
{
    try {
        if (client != nullptr) {
            if (Tracing())
                Trace({"ClientResponseNE", "CallState", ClientTypeText(client->ClientType),
                       result == -1 ? std::string("CRR:Success") : "CRR:Failed(" + std::to_string(result) + ")",
                       "Invoke:", "TN:" + std::to_string(invokeId), "IMN:" + client->HostName.str(),
                       "IPA:" + client->IPAddress.str(), "IPP:" + std::to_string(client->Port),
                       "Data:" + (data ? *data : std::string())});
            // Tested after the trace, so an answer that cannot be delivered is still traced.
            if (client->TakesAnswers()) {
                // A result of -1 means success and anything else is the failure code, narrowed to
                // 16 bits for the client. Success without text, whether the pointer is null or the
                // string empty, becomes a plain confirmation.
                if (result != -1)
                    common::FireEvent(Sends.Fail, client, invokeId, static_cast<uint16_t>(result));
                else if (data == nullptr || data->empty())
                    common::FireEvent(Sends.Confirm, client, invokeId);
                else
                    common::FireEvent(Sends.ConfirmWithData, client, invokeId, std::string_view(*data));
            }
        }
    } catch (...) {
        Failed("ClientResponseNotifyEvent", common::CurrentExceptionText(), "1070", "0", std::to_string(result));
    }
    // The router handed the connection's use over with the response: it is
    // given back whatever was (or was not) sent.
    if (client != nullptr) client->Release();
}

// --- gateway module response ---------------------------------------------------------

void TRouterNotifications::RGNE(TICDCallInformation* info, int32_t outcome)
{
    try {
        if (Tracing())
            Trace({"RGNE", "RouterEvent", "C:" + (info ? std::to_string(info->CallIdentifier) : std::string("Nil")),
                   "O:" + std::to_string(outcome)});
        if (info == nullptr || !info->DataPackets || GatewayTransactions == nullptr) return;
        const TICDCallDataPacketItem* packet = nullptr;
        // The loop stops at the first packet with this label; its data is the key under which the
        // gateway transaction was stored. A call without such a packet did not come from a gateway
        // request and is left alone.
        for (int i = 0; i < info->DataPackets->Count() && packet == nullptr; ++i) {
            const TICDCallDataPacketItem* p = info->DataPackets->Items(i);
            if (p != nullptr && p->Label == "GMOD_PrimaryData") packet = p;
        }
        if (packet == nullptr) return;
        {
            // The lock covers both the lookup and the use of the item, which could otherwise be
            // removed in between. It is still held while the result is sent.
            TLockHold gatewayTransactionsHold(*GatewayTransactions);
            if (TGatewayTransactionItem* t = GatewayTransactions->Transactions.Find(packet->Data)) {
                // The outcome is stored before the connection is tested, so it is kept with the
                // transaction even when no gateway is connected to hear it.
                t->Status = gtsCompleted;
                t->Outcome = outcome;
                if (GatewayTransactions->GatewayConnection != nullptr)
                    common::FireEvent(Sends.GatewayResult, GatewayTransactions->GatewayConnection, t->TransactionId,
                                      outcome);
            }
        }
    } catch (...) {
        // Swallowed without a record.
    }
}

// --- CT server status ----------------------------------------------------------------

void TRouterNotifications::CTServerStatusNE(bool status, int32_t kind)
{
    try {
        if (Tracing())
            Trace({"CTServerStatusNE", "RouterEvent", "CTServerStatus", status ? "1" : "0", std::to_string(kind)});
        // During an orderly stop the loss of the link is expected, so it must not set a stop
        // reason or tell the clients.
        if (thread_.Status() == mssStopping) return;
        int32_t none = kStopReasonNone;
        // The exchange succeeds just while no reason is set, so the first one stays: if 2 is
        // stored and kind 1 follows, the reason remains 2. A failed exchange overwrites the local
        // variable, which is why the reason is loaded afresh below.
        if (kind >= 1 && kind <= 3) thread_.StopReason.compare_exchange_strong(none, kind);
        const int32_t reason = thread_.StopReason.load();
        const bool restart = thread_.StaticDetails && thread_.StaticDetails->CfgDetails &&
                             thread_.StaticDetails->CfgDetails->AutomaticServerRestart;
        // The restart needs a stored reason and the configured automatic restart. The Terminated
        // test keeps further status events from logging and reporting the same shutdown again.
        if (reason != kStopReasonNone && restart && !thread_.Terminated()) {
            WriteRunErrorLog("0000", "0", "Server Shutdown\\Restarted", "CT Link Error");
            Trace({"CTServerStatusNE", "Server Shutdown\\Restarted", "CT Link Error"});
            // Reason 1 gets an entry in the initialisation report, and the router's flag picks the
            // more exact of the two texts. Reasons 2 and 3 end the server without an entry.
            if (reason == 1 && router_.NoGatewayOrPrequeueMonitored.load())
                thread_.AddReportEntry("ERR0042", "", "No Gateway or Prequeue devices monitored.");
            else if (reason == 1)
                thread_.AddReportEntry("ERR0001", "", "Unable to log onto CT driver.", "Error Reason",
                                       "Unable to register with CT driver.");
            thread_.Terminate();
            router_.ShutdownUnderWay.store(true);
            // The report is written after the entries above were added, so it contains them.
            // Clearing the flag keeps it from being written a second time.
            if (InitialisationReportFlag()) {
                thread_.WriteInitialisationReport();
                SetInitialisationReportFlag(false);
            }
        }
        // Kind 1 is not broadcast. For other kinds the clients are told the CTI status even when
        // the shutdown has just been started above.
        if (kind != 1) common::FireEvent(Sends.ServiceStatus, std::string("CTI"), status ? 1 : 0);
    } catch (...) {
        Failed("CTServerStatusNotifyEvent", common::CurrentExceptionText(), "1081", "0", status ? "True" : "False");
    }
}

}  // namespace server
