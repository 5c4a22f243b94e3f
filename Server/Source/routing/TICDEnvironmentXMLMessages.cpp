// XML message requests and transactions: the FIFO handler of the requests,
// the sends, the attachment of a transaction to its phones, cancel, retract
// and refresh.
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {


std::string YN(bool value) { return value ? "Y" : "N"; }

// A request may carry no sender phone. The empty string lets the trace lines below be built
// without a null check at each use.
std::string Number(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }

}  // namespace

// Hands out a borrowed pointer: xmlTransactions_ keeps ownership, so the pointer is good only
// until the entry is destroyed or moved out of the map. An unknown reference gives null.
TMessageTransaction* TICDEnvironment::FindXMLTransaction(const std::string& reference) const
{
    const auto it = xmlTransactions_.find(reference);
    return it == xmlTransactions_.end() ? nullptr : it->second.get();
}

// Gives a transaction's client its answer at most once. A transaction without a client, or one
// already answered, is passed over, so the ending paths can call this without checking first.
// withReference chooses the response that also carries the transaction's reference back to the
// client.
void TICDEnvironment::AnswerTransaction(TMessageTransaction& transaction, int32_t code, bool withReference)
{
    if (!transaction.Client || transaction.Answered) return;
    // Marked before the post, so that an exception out of the post cannot lead to a second answer
    // when the transaction is destroyed later.
    transaction.Answered = true;
    if (withReference)
        PostClientDataResponse(transaction.Client, code, transaction.Reference,
                               static_cast<int32_t>(transaction.InvokeId), Now());
    else
        PostClientResponse(transaction.Client, code, static_cast<int32_t>(transaction.InvokeId), Now());
}

// Ends a filed transaction in a fixed order: answer the client, detach the phones, then free the
// object. A reference that is not filed is ignored, and the sends rely on that when they clear the
// way for a new entry. The argument may be the transaction's own Reference string, because it is
// not read after the erase.
void TICDEnvironment::DestroyXMLTransaction(const std::string& reference)
{
    const auto it = xmlTransactions_.find(reference);
    if (it == xmlTransactions_.end()) return;
    // A send never confirmed still owes its client the one answer (and gives
    // back the connection's use taken when it was posted).
    AnswerTransaction(*it->second, common::ICDEC_INVALIDREFERENCE, false);
    // The phones were given a raw pointer to this object, so they have to let go of it before the
    // erase frees it.
    ReleaseXMLDevices(it->second.get());
    xmlTransactions_.erase(it);
}

// ---- sends

namespace {

// Copies into a new transaction what must outlive the request, which goes away with its event.
// Callers finish changing the request (texts, summary, priority) before they call this, since
// later changes to it are not seen here.
std::unique_ptr<TMessageTransaction> TransactionOf(const TMessageEventRequest& r, const std::string& reference)
{
    auto t = std::make_unique<TMessageTransaction>();
    // Kind 0 marks a message a client asked for, and SendXMLQueuedMessage uses 1 for its offers.
    // ReleaseXMLDevices fires its device event for kind 0 only.
    t->Kind = 0;
    t->Reference = reference;
    // For a moment both the request and the transaction name the client. The caller clears the
    // request's pointer straight after, so that only one of them answers.
    t->Client = r.Client;
    t->InvokeId = static_cast<uint32_t>(r.TransactionNumber);
    t->Device = r.SenderDevice;
    t->DestinationExtension = r.DestinationExtension;
    t->SenderName = r.SenderName;
    t->SenderExtension = r.SenderExtension;
    t->MessageText = r.MessageText;
    t->ItemReference = r.ItemReference;
    t->UserReference = r.SenderUserReference;
    t->DisplaySummary = r.DisplaySummary;
    t->Lines = r.Lines;
    t->Urgent = r.Urgent;
    t->ReceiverExtension = r.DestinationExtension;
    t->DestinationGroup = r.DestinationGroup;
    t->Priority = r.Priority;
    t->Timeout = r.Timeout;
    t->ClientData = r.ClientData;
    return t;
}

}  // namespace

// Sends a message that may be about a call. It finds the call, fills in text, summary and
// priority, and passes the page to the library. On success the transaction is filed and takes over
// the duty to answer the client; on failure the request is answered here. A FAIL reply is
// generated when the service is not running or the library refuses, but not when the call index is
// unknown.
void TICDEnvironment::SendXMLMessage(TMessageEventRequest& r)
{
    // A progress mark, raised as the method advances, that the catch block reports. A reported
    // 1200, for example, means the failure came while the text was composed or during the library
    // call, before its result was looked at.
    DebugStep.store(1000);
    const std::string tn = "TN:" + std::to_string(r.TransactionNumber);
    const std::string ci = "CI:" + std::to_string(r.CallIndex);
    std::unique_ptr<TMessageTransaction> transaction;
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>SendXMLMessage," + TraceFields({"Queue.Error(ICDEC_SERVERNOTACTIVE)", tn}));
            AnswerRequest(r, common::ICDEC_SERVERNOTACTIVE);
            GenerateXMLReply("FAIL", r);
            return;
        }
        DebugStep.store(1100);
        TICDCallItem* call = nullptr;
        std::string callIndexText, queueName;
        // A request with a queue looks for its call there and must find it, even for index 0.
        // Without a queue, a nonzero index is looked up among the sender phone's connections, and
        // index 0 means the message is about no call.
        if (r.Queue) {
            call = r.Queue->FindCallByIndex(r.CallIndex);
            if (!call) {
                XMLTrace("XML>SendXMLMessage," + TraceFields({"Queue.Error(ICDEC_INVALIDCALLID)", tn, ci}));
                AnswerRequest(r, common::ICDEC_INVALIDCALLID);
                return;
            }
            if (call->HasPendingEvents()) queueEngine_->ActionAutomaticStop(call);
            queueName = r.Queue->QueueName;
        } else if (r.CallIndex != 0) {
            // A nonzero index without a sender phone has nowhere to be looked up, so it ends as an
            // invalid call id as well.
            call = r.SenderDevice ? r.SenderDevice->Connections->FindCallByIndex(r.CallIndex) : nullptr;
            if (!call) {
                XMLTrace("XML>SendXMLMessage," +
                         TraceFields({"Device.Error(ICDEC_INVALIDCALLID)", tn, ci, Number(r.SenderDevice)}));
                AnswerRequest(r, common::ICDEC_INVALIDCALLID);
                return;
            }
        }
        if (call) {
            callIndexText = std::to_string(r.CallIndex);
            // The caller's number has to be in CallText before the summary is composed from it
            // further down.
            r.CallText = call->InboundInfo->CallCLI;
            // A priority of -1 means the sender chose none, so the call's own priority is used. A
            // priority the sender did give is kept.
            if (r.Priority == -1) r.Priority = call->InboundInfo->CallPriority;
        }
        DebugStep.store(1200);
        r.MessageText = ComposeMessageText(r.Lines);
        r.DisplaySummary = ComposeMessageSummary(r.Lines, r.CallText);
        // Reached with -1 when there is no call, or when the call's priority is itself -1. This
        // must follow the call lookup, otherwise the call's priority would no longer be taken.
        if (r.Priority == -1) r.Priority = 0xFFFFF;
        const int32_t word = MessagePriorityWord(r.Priority, r.Urgent);
        std::string reference;
        // Without a paging object the result is -1, which then takes the same error path as a
        // refusal by the library: mapped, traced and answered. Only 0 counts as sent, and only
        // then is reference used.
        const int32_t result = paging_ ? paging_->TPGSendXMLMessage(r.SenderName, r.SenderExtension, r.MessageText,
                                                                   callIndexText, r.DestinationExtension,
                                                                   r.DestinationGroup, queueName, r.DisplaySummary,
                                                                   r.Urgent, word, r.Timeout, reference)
                                       : -1;
        DebugStep.store(1300);
        if (result == 0) {
            XMLTrace("XML>SendXMLMessage.TPGSendXMLMessage," +
                     TraceFields({tn, ci, Number(r.SenderDevice), "TR=" + reference,
                                  "P:" + std::to_string(r.Priority) + "," + std::to_string(word), "D:" + r.DisplaySummary,
                                  "T:" + std::to_string(r.Timeout), "U:" + YN(r.Urgent)}));
            transaction = TransactionOf(r, reference);
            r.Client = nullptr;  // the transaction answers from here on
            transaction->CallIndexText = callIndexText;
            transaction->Queue = r.Queue;
            // Taken before the move below empties the unique_ptr. The object itself does not move,
            // so the pointer stays good once the map owns it.
            TMessageTransaction* t = transaction.get();
            // Filed first: a reference the list holds already (the library
            // repeating itself) ends the older transaction, never leaks it.
            DestroyXMLTransaction(reference);
            xmlTransactions_[reference] = std::move(transaction);
            // Comes after filing because the phones keep a raw pointer to the transaction, which
            // must have its lasting owner by then.
            SetupXMLDevice(t, r.DestinationExtension, r.DestinationGroup);
            // Links the call to its page: CancelXMLMessage starts from the call and finds the
            // transaction through this reference.
            if (call) call->TransactionRef = reference;
            return;
        }
        // The client sees the mapped error code, while the trace also records the library's raw
        // result.
        const int32_t error = MapPagingResult(result);
        XMLTrace(std::string("XML>SendXMLMessage.TPGSendXMLMessage.Error(") + common::ICDErrorCodeName(error) + ")," +
                 TraceFields({tn, ci, Number(r.SenderDevice), RtcField(result)}));
        AnswerRequest(r, error);
        GenerateXMLReply("FAIL", r);
    } catch (...) {
        ReportException("XML.Send", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>SendXMLMessage," + TraceFields({"Exception", common::CurrentExceptionText()}));
        AnswerRequest(r, common::ICDEC_UNKNOWN);  // only when no answer went and no transaction took it
    }
}

// The variant of SendXMLMessage for a page about no call: there is no call lookup, the queue name
// passed on is empty, and no call receives the reference. Filing, the hand-over of the client and
// the failure replies follow the same order as there.
void TICDEnvironment::SendXMLMessageFFT(TMessageEventRequest& r)
{
    DebugStep.store(1000);
    const std::string tn = "TN:" + std::to_string(r.TransactionNumber);
    r.CallIndex = 0;  // a free-form page is about no call: a failure's reply is a service-queue item
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>SendXMLMessageFFT.Error(ICDEC_SERVERNOTACTIVE)\"," + TraceFields({tn}));
            AnswerRequest(r, common::ICDEC_SERVERNOTACTIVE);
            GenerateXMLReply("FAIL", r);
            return;
        }
        // Emptied so that no caller text left in the request finds its way into the summary
        // composed below.
        r.CallText.clear();
        r.MessageText = ComposeMessageText(r.Lines);
        r.DisplaySummary = ComposeMessageSummary(r.Lines, r.CallText);
        // The transaction keeps -1; the word takes the value the call-less
        // send uses, so the not-urgent flag is not lost.
        const int32_t word = MessagePriorityWord(r.Priority == -1 ? 0xFFFFF : r.Priority, r.Urgent);
        std::string reference;
        const int32_t result = paging_ ? paging_->TPGSendXMLStandardMessage(
                                             r.SenderName, r.SenderExtension, r.MessageText, r.DestinationExtension,
                                             r.DestinationGroup, "", r.DisplaySummary, r.Urgent, word, r.Timeout, reference)
                                       : -1;
        if (result == 0) {
            XMLTrace("XML>SendXMLMessageFFT.TPGSendXMLStandardMessage," +
                     TraceFields({tn, Number(r.SenderDevice), "TR=" + reference,
                                  "P:" + std::to_string(r.Priority) + "," + std::to_string(word), "D:" + r.DisplaySummary,
                                  "T:" + std::to_string(r.Timeout), "U:" + YN(r.Urgent)}));
            auto transaction = TransactionOf(r, reference);
            // Must come after TransactionOf has copied the pointer, or the transaction would have
            // no client to answer.
            r.Client = nullptr;  // the transaction answers from here on
            TMessageTransaction* t = transaction.get();
            DestroyXMLTransaction(reference);
            xmlTransactions_[reference] = std::move(transaction);
            SetupXMLDevice(t, r.DestinationExtension, r.DestinationGroup);
            return;
        }
        const int32_t error = MapPagingResult(result);
        XMLTrace(std::string("XML>SendXMLMessageFFT.TPGSendXMLStandardMessage.Error(") + common::ICDErrorCodeName(error) +
                 ")," + TraceFields({tn, Number(r.SenderDevice), RtcField(result)}));
        AnswerRequest(r, error);
        GenerateXMLReply("FAIL", r);
    } catch (...) {
        ReportException("XML.SendFFT", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>SendXMLMessageFFT," + TraceFields({"Exception", common::CurrentExceptionText()}));
        AnswerRequest(r, common::ICDEC_UNKNOWN);
    }
}

// Offers a waiting call to one phone as a message. No client asked for it, so failures are only
// traced and nobody is answered. On success the trigger event keeps the reference in its Text, by
// which the offer can be taken back through CancelXMLObject.
void TICDEnvironment::SendXMLQueuedMessage(TTimerEventQueueItem* trigger)
{
    DebugStep.store(1000);
    if (!trigger || !trigger->Call || !trigger->Device) return;
    TICDCallItem* call = trigger->Call;
    TDeviceQueueItem* phone = trigger->Device;
    try {
        const std::string c = "C:" + std::to_string(call->CallID);
        const std::string ci = "CI:" + std::to_string(call->CallIndex());
        // Checks the same capability flag that SetupXMLDevice tests before attaching. Testing it
        // here keeps the library from sending an offer that no phone record would then hold.
        if (!XMLRunning() || !phone->MessageReplyFlags[0]) {
            XMLTrace(std::string("XML>SendXMLQueuedMessage.Error(") + (!XMLRunning() ? "NotActive" : "NoCapability") +
                     ")\"," + TraceFields({c, ci, phone->Number()}));
            return;
        }
        TICDCallInformation& info = *call->InboundInfo;
        // Gives null both when the call has no data packets at all and when the label is absent,
        // so each use below supplies its own fallback.
        auto packet = [&](const char* label) -> const TICDCallDataPacketItem* {
            return info.DataPackets ? info.DataPackets->FindPacket(0, label) : nullptr;
        };
        const TICDCallDataPacketItem* urgentPacket = packet("XML_Urgent");
        // Only the exact text "Y" counts as urgent; a lower-case "y" or a missing packet does not.
        const bool urgent = urgentPacket && urgentPacket->Data == "Y";
        const TICDCallDataPacketItem* display = packet("XML_Display");
        // The display packet wins whenever it is present, even if its text is empty. The caller's
        // number is used only when there is no such packet.
        std::string summary = display ? display->Data : info.CallCLI;
        if (urgent) summary = "URGENT - " + summary;
        const TICDCallDataPacketItem* priorityPacket = packet("XML_Priority");
        const int32_t priority = priorityPacket ? ParseWholeInt(priorityPacket->Data, 0) : 0;
        // One flag bit tells urgent from not urgent, and the priority sits above the lowest four
        // bits. Priority 5 adds 80, giving 0x4000050 when not urgent and 0x2000050 when urgent.
        // Priorities from 0 to 0x1FFFFF stay clear of both flag bits. The sum is done unsigned, so
        // an extreme value wraps instead of overflowing a signed integer.
        const int32_t word =
            static_cast<int32_t>((urgent ? 0x2000000u : 0x4000000u) + static_cast<uint32_t>(priority) * 16u);
        const std::string callIndexText = std::to_string(call->CallIndex());
        std::string reference;
        const int32_t result =
            paging_ ? paging_->TPGSendXMLQueuedCallMessage(summary, callIndexText, phone->Number(), word, reference) : -1;
        if (result != 0) {
            XMLTrace("XML>SendXMLQueuedMessage.TPGSendXMLQueuedCallMessage.Error(Request)\"," +
                     TraceFields({c, ci, phone->Number(), RtcField(result)}));
            return;
        }
        XMLTrace("XML>SendXMLQueuedMessage.TPGSendXMLQueuedCallMessage\"," +
                 TraceFields({c, ci, phone->Number(), "TR=" + reference, "P:" + std::to_string(word), "D:" + summary}));
        // Built by hand rather than by TransactionOf, because there is no client request to copy
        // from.
        auto t = std::make_unique<TMessageTransaction>();
        t->Kind = 1;
        t->Reference = reference;
        t->InvokeId = 0;
        t->CallIndexText = callIndexText;
        t->Queue = call->Queue;
        t->Device = phone;
        t->ReceiverExtension = phone->Number();
        t->Timeout = 0;
        // A borrowed pointer to the event that caused the offer. CancelXMLObject clears it when
        // that event is on its way out.
        t->Trigger = trigger;
        TMessageTransaction* raw = t.get();
        DestroyXMLTransaction(reference);
        xmlTransactions_[reference] = std::move(t);
        SetupXMLDevice(raw, phone->Number(), "");
        // Stopping the trigger clears the offer.
        trigger->Text = reference;
    } catch (...) {
        ReportException("XML.SendQueuedCall", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>SendXMLQueuedMessage," + TraceFields({"Exception", common::CurrentExceptionText(),
                                                            "DebugCode=" + std::to_string(DebugStep.load())}));
    }
}

// ---- phones

void TICDEnvironment::SetupXMLDevice(TMessageTransaction* t, const std::string& extension, const std::string& group)
{
    // Links both ways: the phone finds the message by its reference, and the transaction remembers
    // the phone so that ReleaseXMLDevices can undo the link. Both sides are keyed, so attaching
    // the same phone again replaces the entry instead of adding a second one.
    auto attach = [&](TDeviceQueueItem* device) {
        device->Messages.AddOrReplaceObject(t->Reference, t);
        t->Devices[device->Number()] = device;
    };
    // An extension takes precedence: once one is given, the group is not looked at, even if the
    // extension is unknown or its phone lacks the capability.
    if (!extension.empty()) {
        TDeviceQueueItem* device = DeviceList().FindDevice(extension.c_str());
        // An extension with no phone record leaves the transaction filed with no phone attached.
        // The page itself has already gone out by this point.
        if (!device) return;
        if (device->MessageReplyFlags[0]) {
            attach(device);
            XMLTrace("XML>SetupXMLDevice.Direct," + TraceFields({"TR=" + t->Reference, extension}));
        } else {
            XMLTrace("XML>SetupXMLDevice.Direct.Error(NoCapablity)," + TraceFields({"TR=" + t->Reference, extension}));
        }
        return;
    }
    if (group.empty()) return;
    const auto it = PagingGroups.find(group);
    if (it == PagingGroups.end()) {
        XMLTrace("XML>SetupXMLDevice.Group, Error(NoGroup)," + TraceFields({"TR:" + t->Reference, "MG:" + group}));
        return;
    }
    // Each number is added with a leading comma, so the trace label runs straight into the list:
    // phones 201 and 202 give "ADevs,201,202", and an empty list leaves just "ADevs".
    std::string attached, unattached;
    for (const auto& [number, device] : it->second) {
        if (!device) continue;  // not monitored: skipped
        if (device->MessageReplyFlags[0]) {
            attach(device);
            attached += "," + number;
        } else {
            unattached += "," + number;
        }
    }
    XMLTrace("XML>SetupXMLDevice.Group," +
             TraceFields({"TR=" + t->Reference, "MG:" + group, "ADevs" + attached, "UDevs" + unattached}));
}

// Undoes SetupXMLDevice for every attached phone. It must run while the transaction still exists,
// since it reads the reference from it, so callers do this just before they let the object go.
void TICDEnvironment::ReleaseXMLDevices(TMessageTransaction* t)
{
    if (!t) return;
    for (const auto& [number, device] : t->Devices) {
        device->Messages.DeleteObject(t->Reference);
        // The event goes out only for a confirmed client message on a phone that has a
        // BroadcastItem. It is fired after the entry is removed, so a handler that looks at the
        // phone's messages no longer finds this one.
        if (t->Kind == 0 && t->Confirmed && device->BroadcastItem)
            common::FireEvent(OnDeviceMCEvent, static_cast<void*>(device), t->Reference);
    }
    // With the list emptied, a second release of the same transaction does nothing.
    t->Devices.clear();
}

// ---- cancel, retract, refresh

void TICDEnvironment::CancelXMLMessage(TICDCallItem* call)
{
    if (!call) return;
    DebugStep.store(1000);
    const std::string reference = call->TransactionRef;
    const std::string c = "C:" + std::to_string(call->CallID);
    const std::string ci = "CI:" + std::to_string(call->CallIndex());
    try {
        // Leaves everything as it was: the transaction stays filed and the call keeps its
        // reference.
        if (!XMLRunning()) {
            XMLTrace("XML>CancelXMLMessage.Error(ServerNotActive)," + TraceFields({c, ci, "TR:" + reference}));
            return;
        }
        const auto it = xmlTransactions_.find(reference);
        if (it == xmlTransactions_.end()) {
            XMLTrace("XML>CancelXMLMessage.Error(NoTransaction)," + TraceFields({c, ci, "TR:" + reference}));
            return;
        }
        // Taken out of the map before the library is called, so a lookup by this reference finds
        // nothing from here on. The local pointer keeps the object alive for the answer and the
        // release at the end.
        std::unique_ptr<TMessageTransaction> t = std::move(it->second);
        xmlTransactions_.erase(it);
        const int32_t result = paging_ ? paging_->TPGClearXMLPageMessage(reference, 0) : -1;
        // The result decides only the trace and whether the call forgets its reference. The
        // transaction ends in either case, because it has already left the map.
        if (result == 0) {
            XMLTrace("XML>CancelXMLMessage.TPGClearXMLPageMessage," + TraceFields({c, ci, "TR:" + reference}));
            call->TransactionRef.clear();
        } else {
            XMLTrace(std::string("XML>CancelXMLMessage.TPGClearXMLPageMessage.Error(") +
                     common::ICDErrorCodeName(MapPagingResult(result)) + ")," +
                     TraceFields({c, ci, "TR:" + reference, RtcField(result)}));
        }
        // The call went before the library confirmed the page: its sender
        // gets the one answer it waits for.
        AnswerTransaction(*t, common::ICDEC_INVALIDCALLID, false);
        // The last step before the local pointer frees the object that the phones still point to.
        ReleaseXMLDevices(t.get());
    } catch (...) {
        ReportException("XML.Cancel", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>CancelXMLMessage," + TraceFields({"Exception", common::CurrentExceptionText()}));
    }
}

// Takes back a message by reference alone when its trigger event goes away. Unlike
// CancelXMLMessage it has no call to update and posts no answer to a client.
void TICDEnvironment::CancelXMLObject(const std::string& reference)
{
    DebugStep.store(1000);
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>CancelXMLObject.Error(ServerNotActive)," + TraceFields({"TR=" + reference}));
            return;
        }
        const auto it = xmlTransactions_.find(reference);
        if (it == xmlTransactions_.end()) {
            XMLTrace("XML>CancelXMLObject.Error(NoTransaction)," + TraceFields({"TR=" + reference}));
            return;
        }
        std::unique_ptr<TMessageTransaction> t = std::move(it->second);
        xmlTransactions_.erase(it);
        t->Trigger = nullptr;  // the trigger is going
        const int32_t result = paging_ ? paging_->TPGClearXMLPageMessage(reference, 0) : -1;
        if (result == 0)
            XMLTrace("XML>CancelXMLObject.TPGClearXMLPageMessage," + TraceFields({"TR=" + reference}));
        else
            XMLTrace(std::string("XML>CancelXMLObject.TPGClearXMLPageMessage.Error(") +
                     common::ICDErrorCodeName(MapPagingResult(result)) + ")," + TraceFields({"TR=" + reference, RtcField(result)}));
        ReleaseXMLDevices(t.get());
    } catch (...) {
        ReportException("XML.Clear", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>CancelXMLObject," + TraceFields({"Exception", common::CurrentExceptionText()}));
    }
}

// Differs from CancelXMLTransaction in three ways, all chosen by the flag: the trace texts, the
// reply kind (RETRACT instead of CLOSE), and the user reference taken over from the request. The
// request may be null when no client is waiting.
void TICDEnvironment::RetractXMLTransaction(const std::string& reference, TMessageEventRequest* request)
{
    TakeBackXMLTransaction(true, reference, request);
}

void TICDEnvironment::CancelXMLTransaction(const std::string& reference, TMessageEventRequest* request)
{
    TakeBackXMLTransaction(false, reference, request);
}

// Shared body of retract and cancel. Whoever sent the request gets an answer on every path, and a
// null request just skips that part. Unlike CancelXMLMessage and CancelXMLObject, it does not
// itself remove the transaction from the map or detach its phones.
void TICDEnvironment::TakeBackXMLTransaction(bool retract, const std::string& reference, TMessageEventRequest* request)
{
    const std::string head = retract ? "XML>RetractXMLTransaction" : "XML>CancelXMLTransaction";
    DebugStep.store(1000);
    const std::string tr = "TR:" + reference;
    const std::string tn = "TN:" + std::to_string(request ? request->TransactionNumber : 0);
    try {
        if (!XMLRunning()) {
            XMLTrace(head + ".Error(ServerNotActive)," + TraceFields({tr}));
            if (request) {
                if (retract)
                    XMLTrace(head + "," + TraceFields({"Error(ICDEC_SERVERNOTACTIVE)", tn, tr}));
                else
                    XMLTrace(head + ".Error(ICDEC_SERVERNOTACTIVE)," + TraceFields({tn, tr}));
                AnswerRequest(*request, common::ICDEC_SERVERNOTACTIVE);
            }
            return;
        }
        TMessageTransaction* t = FindXMLTransaction(reference);
        if (!t) {
            XMLTrace(head + ".Error(NoTransaction)," + TraceFields({tr}));
            if (request) {
                XMLTrace(head + ".Error(ICDEC_INVALIDREFERENCE)\"," + TraceFields({tn, tr}));
                AnswerRequest(*request, common::ICDEC_INVALIDREFERENCE);
            }
            return;
        }
        // Set before the reply is created from the transaction, so that the reply is built with
        // the retracting user's reference in place. A cancel keeps the one stored by the send.
        if (retract && request) t->UserReference = request->SenderUserReference;
        const int32_t result = paging_ ? paging_->TPGClearXMLPageMessage(reference, 0) : -1;
        if (result == 0) {
            XMLTrace(head + ".TPGClearXMLPageMessage," + TraceFields({tr}));
            if (request) {
                XMLTrace(head + "," + TraceFields({"CRRSUCCESS", tn, tr}));
                // Answered even when the message has no client of its own
                // (a queued-call offer): the asker waits for this answer.
                AnswerRequest(*request, -1);
            }
            CreateXMLReply(retract ? "RETRACT" : "CLOSE", t);
            return;
        }
        // On a refusal no reply is created and the transaction stays filed with its phones, so its
        // reference can still be found by a later request.
        const int32_t code = MapPagingResult(result);
        const std::string error = common::ICDErrorCodeName(code);
        XMLTrace(head + ".TPGClearXMLPageMessage.Error(" + error + ")," + TraceFields({tr, RtcField(result)}));
        if (request) {
            if (retract)
                XMLTrace(head + ".TPGClearXMLPageMessage.Error(" + error + ")," + TraceFields({tn, tr, RtcField(result)}));
            else
                // This line's own form: the error field has no closing quote.
                XMLTrace(head + ".TPGClearXMLPageMessage\",\"Error(" + error + ")," + TraceFields({tn, tr, RtcField(result)}));
            AnswerRequest(*request, code);
        }
    } catch (...) {
        ReportException(retract ? "XML.Retract" : "XML.Cancel", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace(head + "," +
                 TraceFields({"Exception", common::CurrentExceptionText(), "DebugCode=" + std::to_string(DebugStep.load())}));
        if (request) AnswerRequest(*request, common::ICDEC_UNKNOWN);
    }
}

// Asks for a refresh of a phone's messages, but delays it so that a burst of phone events leads to
// one refresh. It posts a teMessageRequest event of type mrtRefresh, and HandleMessageRequest
// passes that to the refresh routine. Event codes 2 and 12 do not ask for a refresh.
void TICDEnvironment::RefreshXMLMessageDP(TDeviceQueueItem* device, int32_t eventCode)
{
    if (!device || eventCode == 2 || eventCode == 12) return;
    const std::string fields = TraceFields({device->Number(), "MC:" + std::to_string(device->Messages.Count()),
                                            "ET:" + std::to_string(eventCode)});
    // A refresh is already on its way and will cover this event too, so nothing more is posted.
    if (device->MessageRefreshPending) {
        XMLTrace("XML>RefreshXMLMessageDP.Error(InProgress)," + fields);
        return;
    }
    // Checked before the pending flag is set, so a phone without messages is not left marked as
    // waiting.
    if (device->Messages.Count() == 0) {
        XMLTrace("XML>RefreshXMLMessageDP.Error(NoTransaction)," + fields);
        return;
    }
    device->MessageRefreshPending = true;
    XMLTrace("XML>RefreshXMLMessageDP.Generate(teMessageRequest)," + fields);
    auto request = std::make_unique<TMessageEventRequest>();
    request->RequestType = mrtRefresh;
    request->SenderDevice = device;
    auto event = NewEvent(teMessageRequest);
    // The event falls due 500 ms after its creation. If phone events arrive at 0, 100 and 300 ms,
    // the first one posts and the other two stop at the pending check.
    event->Expiry = common::IncMilliSeconds(event->Created, 500);
    // Travels with the event and comes back as the kind argument of RefreshXMLMessage: event code
    // 8 asks for kind 4, any other code for kind 1.
    event->Data.Number = eventCode == 8 ? 4 : 1;
    // The event now owns the request, so the local pointer must not be used after this.
    event->Value.Set(std::move(request));
    PostTimerEvent(std::move(event));
}

// The second half of the refresh, run when the delayed event falls due. It acts only if
// RefreshXMLMessageDP has marked the phone, so calling it directly on an unmarked phone just
// writes a trace line.
void TICDEnvironment::RefreshXMLMessage(TDeviceQueueItem* device, int32_t kind)
{
    if (!device) return;
    DebugStep.store(1000);
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>RefreshXMLMessage.Error(ServerNotActive)," + TraceFields({device->Number()}));
            return;
        }
        const std::string fields = TraceFields({device->Number(), "MC:" + std::to_string(device->Messages.Count())});
        if (!device->MessageRefreshPending) {
            XMLTrace("XML>RefreshXMLMessage.Error(NoProgress)," + fields);
            return;
        }
        // Cleared before the count check and the library call, so that whatever their outcome the
        // next phone event can schedule a new refresh.
        device->MessageRefreshPending = false;
        // The phone had messages when the refresh was scheduled, but they may have been released
        // during the wait.
        if (device->Messages.Count() == 0) {
            XMLTrace("XML>RefreshXMLMessage.Error(NoTransaction)," + fields);
            return;
        }
        const int32_t result = paging_ ? paging_->TPGRefreshXMLPageMessage(device->Number(), kind) : -1;
        if (result == 0)
            XMLTrace("XML>RefreshXMLMessage.TPGRefreshXMLPageMessage," +
                     TraceFields({device->Number(), "RT:" + std::to_string(kind)}));
        else
            XMLTrace(std::string("XML>RefreshXMLMessage.TPGRefreshXMLPageMessage.Error(") +
                     common::ICDErrorCodeName(MapPagingResult(result)) + ")," + TraceFields({device->Number(), RtcField(result)}));
    } catch (...) {
        ReportException("XML.Refresh", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>RefreshXMLMessage," + TraceFields({"Exception", common::CurrentExceptionText()}));
    }
}

// ---- XML message requests

void TICDEnvironment::HandleMessageRequest(TTimerEventQueueItem& event)
{
    // The request goes with the event, whatever happens here.
    TMessageEventRequest* request = event.Value.Get<TMessageEventRequest>();
    // Runs before the null check below, so an event without a request still leaves a trace, with
    // an empty reference.
    if (RouterTraceOn())
        TraceRouter(TraceFields({"XML>teMessageRequest", "EventNotify", "CI:" + std::to_string(event.Data.Number),
                                 "TR:" + (request ? request->TransactionRef : std::string())}));
    if (!request) return;
    TXMLMessageRoutines& x = XMLMessages;
    // An unset routine is skipped without an error here. The client, if there is one, then gets
    // its answer from the check at the end.
    auto run = [&](const std::function<void(TMessageEventRequest&)>& routine) {
        if (routine) routine(*request);
    };
    switch (request->RequestType) {
        case mrtStartUp:
            if (x.XMLStartUp) x.XMLStartUp();
            break;
        case mrtSend: run(x.SendXMLMessage); break;
        case mrtSendFFT: run(x.SendXMLMessageFFT); break;
        case mrtRefresh:
            // For a refresh, the event's number holds the kind set by RefreshXMLMessageDP and not
            // a call index, although the trace above labels it CI.
            if (x.RefreshXMLMessage) x.RefreshXMLMessage(request->SenderDevice, static_cast<int32_t>(event.Data.Number));
            break;
        case mrtRetract:
            if (x.RetractXMLTransaction) x.RetractXMLTransaction(request->TransactionRef, *request);
            break;
        case mrtCancel:
            if (x.CancelXMLTransaction) x.CancelXMLTransaction(request->TransactionRef, *request);
            break;
        case mrtConfiguration:
            switch (request->ConfigurationType) {
                case mctDevice: run(x.UpdateXMLDevice); break;
                case mctReply: run(x.UpdateXMLReplyMessage); break;
                case mctGroup: run(x.UpdateXMLGroup); break;
                case mctGroupDevice: run(x.UpdateXMLGroupDevice); break;
                default: break;
            }
            break;
        // An unknown type runs no routine but still reaches the final check, so its client is not
        // left waiting.
        default: break;
    }
    // A client's request is answered once: one that no routine answered or
    // handed on (no routine set, an exception) gets its answer here, which
    // also gives back the connection's use its poster took.
    if (request->Client) AnswerRequest(*request, common::ICDEC_UNKNOWN);
}

}  // namespace server
