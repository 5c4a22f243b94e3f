// The paging library's events and the replies that end transactions: status,
// confirmation, failure, phone status, move and reply, and the replies the
// server makes itself (retract, close, fail-over, a failed send).
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/RedirectionCompletion.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TInlineEventQueueList.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/platform/paging/PagingEventRecord.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace paging;

namespace {

// This cause goes with the queue-call and call-info change events raised below, and into
// CallInstanceData on both sides of a phone call. GenerateXMLReply and the PagingReply handlers
// share it, so a failed send and a real reply reach the event handlers with the same cause.
constexpr int32_t kPhoneMessageCause = 27;

// The reply's packets. `group` after the receiver (a call at a phone, a
// reply without call) or before the lines (a call in a queue).
void WriteReplyPackets(TICDCallInformation& info, const common::TPagingEventRecord& e, const TMessageTransaction& t,
                       bool groupAfterReceiver)
{
    // The packets are written under first argument 0, the same one used later to set or find the
    // Console_ packets. XML_ReplyExtn falls back to the transaction's DestinationExtension when
    // the reply names none, so a reply whose extension has been cleared shows the number the
    // message was sent to.
    TICDCallDataPacketList& p = info.Packets();
    auto set = [&p](const char* label, const std::string& data) { p.SetPacket(0, label, data); };
    set("XML_TransactionRef", "");
    set("XML_OriginalSender", e.From);
    set("XML_ReplyType", e.ReplyType);
    set("XML_ReplyText", e.Text);
    set("XML_ReplyExtn", e.ReplyExtension.empty() ? t.DestinationExtension : e.ReplyExtension);
    set("XML_SenderName", t.SenderName);
    set("XML_SenderExtn", t.SenderExtension);
    set("XML_ReasonText", t.MessageText);
    set("XML_ReceiverExtn", t.ReceiverExtension);
    // This test and its opposite further down are exclusive, so the group is written exactly once;
    // the flag changes its position and nothing else.
    if (groupAfterReceiver) set("XML_ReceiverGroup", t.DestinationGroup);
    set("XML_Urgent", t.Urgent ? "Y" : "N");
    set("XML_Display", t.DisplaySummary);
    if (!groupAfterReceiver) set("XML_ReceiverGroup", t.DestinationGroup);
    set("XML_MsgLine1", t.Lines[0]);
    set("XML_MsgLine2", t.Lines[1]);
    set("XML_MsgLine3", t.Lines[2]);
    set("XML_MsgLine4", t.Lines[3]);
    set("XML_ItemUnique", t.ItemReference);
    set("XML_Priority", std::to_string(t.Priority));
    set("XML_Timeout", std::to_string(t.Timeout));
    set("XML_ClientData", t.ClientData);
}

// A transaction built from a request that has none (a failed send).
TMessageTransaction TransactionFromRequest(const TMessageEventRequest& r)
{
    // The result is a temporary that feeds WriteReplyPackets. It is not entered in
    // xmlTransactions_, and its reference, phone, queue and call index text are left at their
    // defaults, so it must not be passed to code that looks transactions up.
    TMessageTransaction t;
    t.SenderName = r.SenderName;
    t.SenderExtension = r.SenderExtension;
    t.MessageText = r.MessageText;
    // The request has one destination extension, which fills both the receiver and the
    // destination. Both fields are needed because WriteReplyPackets reads the first for
    // XML_ReceiverExtn and the second as the fallback for XML_ReplyExtn.
    t.ReceiverExtension = r.DestinationExtension;
    t.DestinationExtension = r.DestinationExtension;
    t.DestinationGroup = r.DestinationGroup;
    t.Urgent = r.Urgent;
    t.DisplaySummary = r.DisplaySummary;
    t.Lines = r.Lines;
    t.ItemReference = r.ItemReference;
    t.Priority = r.Priority;
    t.Timeout = r.Timeout;
    t.ClientData = r.ClientData;
    t.UserReference = r.SenderUserReference;
    return t;
}

}  // namespace

// Imitates a reply from the paging library and runs it through MessageServiceEvent before
// returning, so the server's own endings follow the same path as a phone's reply. PagingReply
// takes the transaction out of the list and it is destroyed on the way back, unless it is an offer
// (Kind 1) answered with something other than "FAIL". Callers must therefore not use t after this
// call.
void TICDEnvironment::CreateXMLReply(const std::string& replyType, TMessageTransaction* t)
{
    if (!t) return;
    XMLTrace("XML>CreateXMLReply, RT=" + replyType + ", TR=" + t->Reference);
    common::TPagingEventRecord e;
    e.EventType = common::petReply;
    e.Reference = t->Reference;
    e.From = t->SenderExtension;
    e.To = t->ReceiverExtension;
    e.ReplyType = replyType;
    // The call index travels as text and PagingReply parses it back to a number. An empty text
    // stands for a message without a call.
    e.CallIndex = t->CallIndexText;
    MessageServiceEvent(e);
}

// Builds a data item that stands in the service queue like a call, for replies that have no call
// of their own. The packets callback fills the item's information before the item enters the call
// list or the queue, so the events raised here already carry the reply.
void TICDEnvironment::ReplyItemInServiceQueue(const std::string& callingNumber, const std::string& calledNumber,
                                              int32_t priority, const std::string& userReference,
                                              const std::function<void(TICDCallInformation&)>& packets)
{
    // The service queue: where items that are not PBX calls wait.
    TBaseQueue* queue = QueueList().FirstQueue();
    while (queue && queue->QueueType != qtService) queue = queue->NextQueue();
    // Without a service queue the reply is traced and dropped before an item is created or an
    // index assigned.
    if (!queue) {
        XMLTrace("XML>Reply, Error(NoServiceQueue)," + TraceFields({callingNumber}));
        return;
    }
    // The unique_ptr owns the item while it is being filled, so an exception from the packets
    // callback destroys it. Ownership is given up at release(), just before the item is added to
    // the call list.
    auto call = std::make_unique<TICDCallItem>(*this);
    const int32_t index = AssignCallIndex(call.get());
    TICDCallList::SetCallID(call.get(), index);
    call->CallMedia = mptData;
    TICDCallInformation& info = *call->InboundInfo;
    info.CallCLI = callingNumber;
    info.CallDDI = calledNumber;
    info.CallOrigin = true;
    info.CallPriority = priority;
    // The user at the sending phone, or the user who sent the page, is the
    // one the item is for: that console shows the item as its own. (Not the
    // item's agent: the service queue would delete an item whose agent is
    // none of its operators.)
    if (TDeviceQueueItem* sender = DeviceList().FindDevice(calledNumber.c_str());
        sender && sender->DeviceClass == dcAgent && sender->LogonClient && sender->LogonClient->Agent)
        info.CallInstigationData = sender->LogonClient->Agent->Agent_Unique_Ref.str();
    packets(info);
    // A user reference from the message wins over the agent found through the sending phone, so
    // that lookup only matters when the reference is empty. This runs after the packets callback,
    // so the callback cannot override it.
    if (!userReference.empty()) info.CallInstigationData = userReference;
    call->RouteAssigned = true;
    call->RouteProcess = rpNone;
    call->CallType = rctQueueCall;
    call->Queue = queue;
    TICDCallItem* raw = call.release();
    CallList().AddItem(raw);
    const common::TDateTime now = Now();
    // The state event goes out before the destination fields are filled and before the item is in
    // the queue. The routed event further down follows once both are done, so the order of these
    // steps decides what each handler can see.
    common::FireEvent(OnCallStateEvent, this, static_cast<int32_t>(raw->CallMedia), &info, 1, now);
    info.CallDestinationUnique = queue->QueueRef;
    info.CallDestinationData = queue->QueueName;
    raw->Distribution.Clear();
    {
        // The lock covers just the append. The queue events are raised after it is released, so
        // their handlers do not run under this hold of the queue's mutex.
        std::scoped_lock guard(queue->Mutex());
        queue->Calls.push_back(raw);
    }
    raw->QueuedTime = now;
    // The item is marked as awaiting allocation only after it is in the queue and has its queued
    // time; until then RouteProcess is rpNone.
    raw->RouteProcess = rpAwaitingAllocation;
    common::FireEvent(OnQueueRoutedEvent, this, queue, &info, 0, now);
    if (queue->EnumerateCalls) common::FireEvent(OnQueueCallChangeEvent, queue, &info, 0, kPhoneMessageCause, now);
}

// Gives the sender a reply for a request that did not become a transaction. It chooses among the
// same three routes as PagingReply: a call in a queue, no call at all, or a call at a phone.
// Exceptions are reported and stop here, so the sending code does not see them.
void TICDEnvironment::GenerateXMLReply(const std::string& replyType, TMessageEventRequest& r)
{
    XMLTrace("XML>GenerateXMLReply, RT=" + replyType + ", CI:" + std::to_string(r.CallIndex));
    try {
        common::TPagingEventRecord e;
        e.ReplyType = replyType;
        e.From = r.SenderExtension;
        TMessageTransaction t = TransactionFromRequest(r);
        // The packets of a failed send: no reference, reply text or extension.
        auto packets = [&](TICDCallInformation& info, bool groupAfterReceiver) {
            // The event record has no reply extension, so WriteReplyPackets would put the
            // destination extension in XML_ReplyExtn. The packet is blanked afterwards because
            // nobody at that phone has replied.
            WriteReplyPackets(info, e, t, groupAfterReceiver);
            info.Packets().SetPacket(0, "XML_ReplyExtn", "");
        };
        const std::string tn = "TN:" + std::to_string(r.TransactionNumber);
        const std::string ci = "CI:" + std::to_string(r.CallIndex);
        // The queue is tested before the call index, so a request with a queue is looked up there
        // even when its index is 0; the service queue is used only when there is no queue.
        if (r.Queue) {
            TICDCallItem* call = r.Queue->FindCallByIndex(r.CallIndex);
            if (!call) {
                XMLTrace("XML>GenerateXMLReply, Queue.Error," + TraceFields({tn, ci}));
                return;
            }
            // "CLOSE" leaves the queued call exactly as it is: no packets, no park and no event.
            if (replyType == "CLOSE") return;
            packets(*call->InboundInfo, false);
            // Pending events are stopped before the call is parked, so that earlier automatic
            // steps do not act on it after the redirection. PagingQueueCallReply keeps the same
            // order.
            if (call->HasPendingEvents()) queueEngine_->ActionAutomaticStop(call);
            queueEngine_->AssignRedirectionCompletion(call, dctPark, "");
            if (r.Queue->EnumerateCalls)
                common::FireEvent(OnQueueCallChangeEvent, r.Queue, call->InboundInfo.get(), 0, kPhoneMessageCause, Now());
            return;
        }
        if (r.CallIndex == 0) {
            // The numbers are swapped on purpose: the item runs from the paged phone back to the
            // sender. If 201 pages 305 and the send fails, the calling number is 305 and the
            // called number is 201, and the lookup by called number then finds the agent at 201.
            ReplyItemInServiceQueue(r.DestinationExtension, r.SenderExtension, r.Priority, r.SenderUserReference,
                                    [&](TICDCallInformation& info) { packets(info, true); });
            return;
        }
        // A missing sender phone and a call no longer at that phone end the same way, with a trace
        // and no reply.
        TICDCallItem* call = r.SenderDevice ? r.SenderDevice->Connections->FindCallByIndex(r.CallIndex) : nullptr;
        if (!call) {
            XMLTrace("XML>GenerateXMLReply, Device.Error," +
                     TraceFields({tn, ci, r.SenderDevice ? r.SenderDevice->Number() : std::string()}));
            return;
        }
        packets(*call->InboundInfo, true);
        packets(*call->OutboundInfo, true);
        if (OnCallInfoChangeExEvent) {
            XMLTrace("XML>GenerateXMLReply, XML-RECALL, " +
                     TraceFields({"C:" + std::to_string(call->CallID), ci, r.SenderDevice->Number()}));
            // Both sides of the call received the packets, but the event carries the side that
            // belongs to the sender's phone: the outbound information when that phone is the
            // call's outbound device, otherwise the inbound.
            TICDCallInformation* side =
                call->OutboundDevice == r.SenderDevice ? call->OutboundInfo.get() : call->InboundInfo.get();
            common::FireEvent(OnCallInfoChangeExEvent, this, r.SenderDevice, side, kPhoneMessageCause, Now());
        }
    } catch (...) {
        ReportException("XML.GenerateXMLReply", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>GenerateXMLReply," + TraceFields({"Exception", common::CurrentExceptionText()}));
    }
}

// Single entry for events posted by the paging library and for replies the server makes through
// CreateXMLReply. It can be re-entered: PagingFailure runs inside it and sends a "FAIL" reply
// through it again. Exceptions end here, so a bad event does not reach the caller.
void TICDEnvironment::MessageServiceEvent(const common::TPagingEventRecord& e)
{
    DebugStep.store(10000);
    XMLTrace("XML>Reply, ET=" + std::to_string(e.EventType) + ", TR=" + e.Reference + ", OS=" + e.From +
             ", RT=" + e.ReplyType + ", RE=" + e.ReplyExtension + ", RD=" + e.ReplyData);
    // It is declared outside the try block so that the catch block can still reach the
    // transaction.
    std::unique_ptr<TMessageTransaction> taken;  // a reply's transaction, destroyed on every path
    try {
        switch (e.EventType) {
        case common::petStatus: PagingStatusEvent(e); return;
        case common::petConfirmation: PagingConfirmation(e); return;
        case common::petFailure: PagingFailure(e); return;
        case common::petDeviceStatus: PagingDeviceStatus(e); return;
        case common::petMove: PagingMove(e); return;
        case common::petReply: PagingReply(e, taken); return;
        default: return;
        }
    } catch (...) {
        const std::string text = "ET=" + std::to_string(e.EventType) + ", TR=" + e.Reference + ", OS=" + e.From +
                                 ", RT=" + e.ReplyType + ", RE=" + e.ReplyExtension;
        ReportException("8200", text);
        const std::string dots = "XML>" + TraceFields({"................................"});
        XMLTrace(dots);
        XMLTrace("XML>MRS," + TraceFields({"Exception", common::CurrentExceptionText(),
                                           "DebugCode=" + std::to_string(DebugStep.load())}));
        XMLTrace("XML>MRS,\"Exception\", " + text + ", DC=" + std::to_string(DebugStep.load()));
        XMLTrace(dots);
        // The pointer is still set when a reply broke off while holding its transaction, and its
        // phones must be released before it is destroyed. An offer already put back into the list
        // leaves the pointer null, so its phones keep their links.
        if (taken) ReleaseXMLDevices(taken.get());
    }
}

// The paging library's own status: its sub-code drives the status machine,
// with the loads and the fail-over it starts.
void TICDEnvironment::PagingStatusEvent(const common::TPagingEventRecord& e)
{
    // The status is read once, so the tests below compare with the state at the time the event
    // arrived, even after SetXMLStatus has changed it.
    const uint8_t status = PagingStatus.load();
    switch (e.SubCode) {
    case 1:
        if (status == mssInitializingREQ) SetXMLStatus(mssInitializing);
        break;
    case 2:
        // The loads run only on the first way up, from mssInitializing. The same sub-code arriving
        // in another state, such as mssRestarting, goes straight to mssRunning without loading
        // again.
        if (status == mssInitializing) {
            SetXMLStatus(mssConfigurationREQ);
            GetConfiguration();
            LoadDevices();
            LoadGroups();
            LoadReply();
        }
        SetXMLStatus(mssRunning);
        break;
    case 4:
        if (status == mssShutdownREQ) SetXMLStatus(mssShutdown);
        break;
    case 8:
        // Only a running service can restart. Open transactions are failed first, then the phones
        // are marked out of service.
        if (status == mssRunning) {
            SetXMLStatus(mssRestarting);
            Failover();
            FailoverDevices();
        } else {
            XMLTrace(std::string("XML>Reply.Status.Error(InvalidState), Current=") + MessageSystemStatusName(status) +
                     ", New=" + MessageSystemStatusName(mssShutdown));
        }
        break;
    case 16:
        // Accepted from whatever state the service is in. StartUP takes mssStopped as a valid
        // starting point, so the service can be started again after this.
        SetXMLStatus(mssStopped);
        Failover();
        FailoverDevices();
        break;
    default: {
        char hex[16];
        // The sub-code is traced in decimal and as eight hex digits; 32, for instance, appears as
        // 32 [0x00000020].
        std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(e.SubCode));
        XMLTrace("XML>Reply.Status.Error(UnknownState), State=" + std::to_string(e.SubCode) + " [0x" + hex + "]");
    }
    }
}

// A message reached its phone: the transaction (which stays in the list) is
// confirmed once, and its client told.
void TICDEnvironment::PagingConfirmation(const common::TPagingEventRecord& e)
{
    TMessageTransaction* t = FindXMLTransaction(e.Reference);
    if (!t) return XMLTrace("XML>Confirmation, Error(NoTransaction), TR=" + e.Reference);
    if (t->Confirmed) return XMLTrace("XML>Confirmation, Error(Already), TR=" + e.Reference);
    // The flag is set before the client is answered, so a second confirmation or a late failure
    // for this reference is only traced.
    t->Confirmed = true;
    XMLTrace("XML>Confirmation, Received, TR=" + e.Reference);
    AnswerTransaction(*t, -1, true);
}

// A message failed: its client gets the mapped code once, and a "FAIL"
// reply ends the transaction.
void TICDEnvironment::PagingFailure(const common::TPagingEventRecord& e)
{
    const std::string tail = ", TR=" + e.Reference + ", EC=" + std::to_string(e.Code) + ", Error=" + e.Text;
    TMessageTransaction* t = FindXMLTransaction(e.Reference);
    if (!t) return XMLTrace("XML>Failure, Error(NoTransaction)" + tail);
    // A failure after the message was confirmed does not end the transaction; it stays in the list
    // and can still receive a reply.
    if (t->Confirmed) return XMLTrace("XML>Failure, Error(Already)" + tail);
    // Confirmed must be set before the "FAIL" reply is made. PagingReply answers an unconfirmed
    // transaction with success, so without this the client would get a success after its error
    // code.
    t->Confirmed = true;
    const int32_t code = MapPagingResult(e.Code);
    XMLTrace(std::string("XML>Failure, Error(") + std::to_string(code) + ")" + tail);
    AnswerTransaction(*t, code, false);
    // This has to be the last step, because the transaction no longer exists when the call
    // returns.
    CreateXMLReply("FAIL", t);
}

// A phone's capability and service state; a phone back in service gets its
// messages again (or its camp-on trigger dispatched).
void TICDEnvironment::PagingDeviceStatus(const common::TPagingEventRecord& e)
{
    TDeviceQueueItem* device = DeviceList().FindDevice(e.From.c_str());
    if (!device) {
        XMLTrace("XML>DeviceStatus, Error(NoDevice), \"" + e.From + "\", Capability=" + std::to_string(e.Code) +
                 ", Service=" + std::to_string(e.SubCode) + ", MAC=" + e.Text);
        return;
    }
    if (e.Code == 1) {
        // The earlier service flag is saved before it is overwritten, because the refresh below
        // depends on what the phone was before this report.
        const bool wasInService = device->MessageReplyFlags[1];
        device->MessageReplyFlags[0] = true;
        device->MessageReplyFlags[1] = e.SubCode == 1;
        if (!wasInService && device->ServiceInd) {
            // A phone with a trigger or waiting inline events is handed to the queue engine
            // instead of being refreshed here. Without either, it is refreshed only if it has
            // messages.
            if (!device->TriggerEvent && !(device->InlineEvents && device->InlineEvents->Count() > 0)) {
                if (device->Messages.Count() > 0) RefreshXMLMessageDP(device, 8);
            } else {
                queueEngine_->DeviceTriggerDP(device);
            }
        }
    } else {
        // A phone that cannot show messages loses both flags, so the service flag does not outlive
        // the capability. A report with Code 1 and SubCode 0 instead gives capability Y and
        // service N.
        device->MessageReplyFlags[0] = false;
        device->MessageReplyFlags[1] = false;
    }
    device->XMLPhone = device->MessageReplyFlags[0];
    XMLTrace("XML>DeviceStatus, Received, \"" + e.From + "\", Capability=" + (device->MessageReplyFlags[0] ? "Y" : "N") +
             ", Service=" + (device->MessageReplyFlags[1] ? "Y" : "N") + ", MAC=" + e.Text);
    common::FireEvent(OnDeviceFeatureEvent, device);
}

// A message moved from one phone to another.
void TICDEnvironment::PagingMove(const common::TPagingEventRecord& e)
{
    const std::string tail = ", TR=" + e.Reference + ", From=" + e.From + ", To=" + e.To;
    XMLTrace("XML>Move" + tail);
    TMessageTransaction* t = FindXMLTransaction(e.Reference);
    if (!t) return XMLTrace("XML>Move, Error(NoTransaction)" + tail);
    // The two halves of a move are independent. If the message is not recorded at the source
    // phone, the removal is skipped and the target still gets it; if the target is unknown, only
    // the removal takes place.
    if (const auto it = t->Devices.find(e.From); it != t->Devices.end()) {
        // The phone pointer is copied out because the map entry that holds it is erased two steps
        // later.
        TDeviceQueueItem* from = it->second;
        from->Messages.DeleteObject(t->Reference);
        t->Devices.erase(it);
        if (from->BroadcastItem && t->Confirmed) common::FireEvent(OnDeviceMCEvent, static_cast<void*>(from), t->Reference);
    }
    if (TDeviceQueueItem* to = DeviceList().FindDevice(e.To.c_str())) {
        // The link is kept on both ends, in the phone's Messages and in the transaction's Devices,
        // and both must change together. The map key is the phone's own number, which is what a
        // later move looks up as its source.
        to->Messages.AddOrReplaceObject(t->Reference, t);
        t->Devices[to->Number()] = to;
    }
}

// A reply: the transaction leaves the list into `taken` (the caller frees
// it, also when an exception interrupts), is confirmed when it was not yet,
// then the reply acts by the transaction's kind.
void TICDEnvironment::PagingReply(const common::TPagingEventRecord& e, std::unique_ptr<TMessageTransaction>& taken)
{
    const auto found = xmlTransactions_.find(e.Reference);
    if (found == xmlTransactions_.end()) {
        XMLTrace("XML>Reply, Error(NoTransaction), TR=" + e.Reference + ", OS=" + e.From + ", RT=" + e.ReplyType +
                 ", RE=" + e.ReplyExtension + ", RD=" + e.ReplyData + ", RT=" + e.Text);
        return;
    }
    // The transaction is moved out before its map entry is erased, since erasing would destroy it.
    // From here on, another event with the same reference finds no transaction.
    taken = std::move(found->second);
    xmlTransactions_.erase(found);
    TMessageTransaction& t = *taken;
    // A reply can overtake the confirmation, and it shows that the message arrived, so the client
    // gets its success answer now. Failure paths set Confirmed beforehand to keep out of this
    // branch.
    if (!t.Confirmed) {
        XMLTrace("XML>Reply, Confirmation.Outstanding, TR=" + t.Reference);
        AnswerTransaction(t, -1, true);
        t.Confirmed = true;
    }
    const int32_t callIndex = ParseWholeInt(e.CallIndex, 0);
    // Offers branch off before the phones are released, because most replies keep an offer alive
    // and its phone links must then survive.
    if (t.Kind == 1) return PagingOfferReply(e, taken, callIndex);

    ReleaseXMLDevices(&t);
    common::TPagingEventRecord reply = e;
    // A dismissal does not count as an answer from a particular extension. If a message to 305 is
    // dismissed with extension 400 in the record, the extension is cleared, and both the calling
    // number and XML_ReplyExtn become 305.
    if (reply.ReplyType == "DISMISS") reply.ReplyExtension.clear();
    // An empty call index text means the message was not about a call, so the reply becomes an
    // item of its own in the service queue. "CLOSE" ends such a message without an item.
    if (t.CallIndexText.empty()) {
        if (reply.ReplyType == "CLOSE") return;
        ReplyItemInServiceQueue(reply.ReplyExtension.empty() ? t.DestinationExtension : reply.ReplyExtension,
                                reply.From, t.Priority, t.UserReference,
                                [&](TICDCallInformation& info) { WriteReplyPackets(info, reply, t, true); });
        return;
    }
    if (t.Queue) return PagingQueueCallReply(reply, t, callIndex);
    if (t.Device) return PagingPhoneCallReply(reply, t, callIndex);
    XMLTrace("XML>Reply, Error(InvalidCall), TR=" + t.Reference + ", CI:" + e.CallIndex);
}

// A reply to a queued-call offer: any reply but "FAIL" keeps the offer (back
// into the list) and "QUEUE" makes the call's camp-on trigger the phone's;
// "FAIL" unlinks the offer from the trigger and ends the offer.
void TICDEnvironment::PagingOfferReply(const common::TPagingEventRecord& e,
                                       std::unique_ptr<TMessageTransaction>& taken, int32_t callIndex)
{
    TMessageTransaction& t = *taken;
    const std::string ci = ", CI:" + e.CallIndex;
    TICDCallItem* call = t.Queue ? t.Queue->FindCallByIndex(callIndex) : nullptr;
    TDeviceQueueItem* phone = t.Device;
    if (e.ReplyType != "FAIL") {
        // The offer stays active: back into the list.
        TMessageTransaction* kept = taken.get();
        xmlTransactions_[kept->Reference] = std::move(taken);
        const std::string tr = "TR=" + kept->Reference;
        if (!kept->Queue) return XMLTrace("XML>Reply, mttQueued.Error(InvalidQueue), " + tr + ci);
        if (!call)
            return XMLTrace("XML>Reply, mttQueued.Error(InvalidCall), " + tr + ci + ", " + "QN:" + kept->Queue->QueueRef +
                            ", QD:" + kept->Queue->QueueName);
        if (call->Queue != kept->Queue) return XMLTrace("XML>Reply, mttQueued.Error(InvalidRouteQueue), " + tr);
        if (e.ReplyType != "QUEUE") return;
        TTimerEventQueueItem* trigger = call->TriggerEvent;
        if (!trigger) return XMLTrace("XML>Reply, mttQueued.Error(InvalidTrigger), " + tr);
        if (phone->TriggerEvent == trigger) return XMLTrace("XML>Reply, mttQueued.Error(Already), " + tr);
        // A phone's other trigger may be replaced only while it is still at rseInitial; once it
        // has moved on, the offer is not assigned.
        if (phone->TriggerEvent && phone->TriggerEvent->Data.Number != rseInitial)
            return XMLTrace("XML>Reply, mttQueued.Error(InvalidTriggerState), " + tr + ", TS:" +
                            StepName(phone->TriggerEvent->Data.Number));
        phone->TriggerEvent = trigger;
        XMLTrace("XML>Reply, mttQueued.Assigned, " + tr + ", " + StepName(trigger->Data.Number) + "->rseInitial");
        // The step is reset after the trace has shown the old one and before the phone is
        // dispatched, so DeviceTriggerDP starts with the trigger at rseInitial.
        trigger->Data.Number = rseInitial;
        queueEngine_->DeviceTriggerDP(phone);
        return;
    }
    if (call && call->TriggerEvent) {
        TTimerEventQueueItem* trigger = call->TriggerEvent;
        XMLTrace("XML>Reply, mttQueued.Recovery, TR=" + t.Reference + ", " + StepName(trigger->Data.Number));
        // The phone lets go of its trigger only if it is this call's; a different trigger it has
        // taken since stays in place.
        if (phone && phone->TriggerEvent == trigger) phone->TriggerEvent = nullptr;
        trigger->Text = "\t";
        if (phone) queueEngine_->DeviceTriggerDP(phone);
    }
    ReleaseXMLDevices(&t);
}

// A reply to a message about a call in a queue: the reply's packets on the
// call, then the hand-over the reply asks for ("NOW", "CAMPON", "VMAIL"),
// else the call is parked back in its queue.
void TICDEnvironment::PagingQueueCallReply(const common::TPagingEventRecord& reply, TMessageTransaction& t,
                                           int32_t callIndex)
{
    const std::string tr = "TR=" + t.Reference;
    TICDCallItem* call = t.Queue->FindCallByIndex(callIndex);
    if (!call)
        return XMLTrace("XML>Reply, Queue.Error(InvalidCall), " + tr + ", CI:" + reply.CallIndex + ", " +
                        "QN:" + t.Queue->QueueRef + ", QD:" + t.Queue->QueueName);
    // The call must still be in the queue the message was sent for and must still carry this
    // reference. A reply that comes after the call has moved on, or after a newer message replaced
    // this one, is only traced.
    if (call->Queue != t.Queue) return XMLTrace("XML>Reply, Queue.Error(InvalidQueue), " + tr);
    if (call->TransactionRef != reply.Reference) return XMLTrace("XML>Reply, Queue.Error(NoTransaction), " + tr);
    // Cleared before the "CLOSE" test, so even a closed message detaches from the call, while the
    // call keeps its place in the queue.
    call->TransactionRef.clear();
    if (reply.ReplyType == "CLOSE") return;
    WriteReplyPackets(*call->InboundInfo, reply, t, false);
    if (!t.UserReference.empty()) call->InboundInfo->CallInstigationData = t.UserReference;
    if (call->HasPendingEvents()) queueEngine_->ActionAutomaticStop(call);
    const std::string& to = reply.ReplyExtension;
    // Stays false for reply types without a hand-over and for redirections that are refused; both
    // then fall through to the park below.
    bool handed = false;
    if (reply.ReplyType == "NOW") {
        handed = queueEngine_->AssignRedirectionCompletion(call, dctParkAuto, to);
    } else if (reply.ReplyType == "CAMPON") {
        call->InboundInfo->Packets().SetPacket(0, "Console_CallReason", "Campon");
        call->InboundInfo->Packets().SetPacket(0, "Console_ServiceQCallCompleted", "");
        handed = queueEngine_->AssignRedirectionCompletion(call, dctCampon, to);
    } else if (reply.ReplyType == "VMAIL") {
        // A "VMAIL" reply needs the Console_VMPrefix packet on the call; without it no transfer is
        // tried and the call is parked. The prefix is copied so that the text stays valid whatever
        // the redirection does to the packets.
        if (const TICDCallDataPacketItem* prefix = call->InboundInfo->Packets().FindPacket(0, "Console_VMPrefix")) {
            const std::string text = prefix->Data;
            handed = queueEngine_->AssignRedirectionCompletionEx(call, dctTransfer, to, &text);
        }
    }
    if (handed) return;
    // If a "CAMPON" reply is refused, for example, the call is parked with no extension, and the
    // event carries the call's RedirectionErrorCode to the clients that list this queue.
    queueEngine_->AssignRedirectionCompletion(call, dctPark, "");
    if (t.Queue->EnumerateCalls)
        common::FireEvent(OnQueueCallChangeEvent, t.Queue, call->InboundInfo.get(), call->RedirectionErrorCode,
                          kPhoneMessageCause, Now());
}

// A reply to a message about a call at a phone: the reply's packets on both
// sides of the call, "NOW" holds the replying user's own call, and the
// phone's side is told of the change.
void TICDEnvironment::PagingPhoneCallReply(const common::TPagingEventRecord& reply, TMessageTransaction& t,
                                           int32_t callIndex)
{
    const std::string tr = "TR=" + t.Reference;
    TDeviceQueueItem* device = t.Device;
    TICDCallItem* call = device->Connections->FindCallByIndex(callIndex);
    if (!call)
        return XMLTrace("XML>Reply, Device.Error(InvalidCall), " + tr + ", CI:" + reply.CallIndex + ", \"" +
                        device->Number() + "\"");
    // The same check as for queued calls: a call that now carries another message's reference
    // ignores this reply.
    if (call->TransactionRef != reply.Reference) return XMLTrace("XML>Reply, Call.Error(NoTransaction), " + tr);
    call->TransactionRef.clear();
    if (reply.ReplyType == "CLOSE") return;
    for (TICDCallInformation* info : {call->InboundInfo.get(), call->OutboundInfo.get()}) {
        WriteReplyPackets(*info, reply, t, true);
        info->CallInstanceData = kPhoneMessageCause;
        if (!t.UserReference.empty()) info->CallInstigationData = t.UserReference;
    }
    if (reply.ReplyType == "NOW") {
        TDeviceQueueItem* replier = DeviceList().FindDevice(reply.ReplyExtension.c_str());
        TICDConnectionItem* connection = replier ? replier->Connections->FindByState(5) : nullptr;
        // The hold is made only when the replying phone has such a connection with a call and the
        // telephony interface exists. Otherwise it is skipped and the reply still takes effect.
        if (connection && connection->Call && TTSAPI()) {
            const std::string c = "C:" + std::to_string(connection->Call->CallID);
            XMLTrace("CT>XML>Reply" + TraceFields({"dctParkAuto", "THoldCall(Request)", c}));
            // The result is only traced; a hold that fails does not stop the change event below.
            const int32_t result = TTSAPI()->HoldCall(connection->Call->CallID, replier->Number());
            XMLTrace(CTTraceFields({"CR", "dctParkAuto", "THoldCall(Response)", c, std::to_string(result)}));
        }
    }
    if (OnCallInfoChangeExEvent) {
        XMLTrace("XML>Reply, XML-RECALL, " +
                 TraceFields({"C:" + std::to_string(call->CallID), "CI:" + reply.CallIndex, device->Number()}));
        // The event goes to the transaction's phone with that phone's own side of the call, chosen
        // by whether it is the outbound device.
        TICDCallInformation* side = call->OutboundDevice == device ? call->OutboundInfo.get() : call->InboundInfo.get();
        common::FireEvent(OnCallInfoChangeExEvent, this, device, side, kPhoneMessageCause, Now());
    }
}

}  // namespace server
