/*
 * Turns the server's call events into changes to call objects, transfer state and the screen.
 * GP_ProcessIPCallEvent finds or creates the call, copies the event's fields, reads its data
 * packets, decides on display and hands over to ProcessStatus; unless the call ended, UpdateScreen
 * then adds or refreshes its line. The order matters: packets set the reason the display decision
 * reads, and EndCall may free the call. G_TransferObj, the held call, and the LinkCall pointers
 * tie the two calls of a transfer together between events. Follow-up work goes out as window
 * messages or through optional callbacks, tested before use.
 */
#include "console/events/IPCallEvents.h"

#include "console/events/CallEventTrace.h"
#include "console/events/Salutation.h"
#include "console/model/TDeviceLists.h"

#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>

namespace console {

namespace {

// Accepts text that is a number to its last character: "12" gives 12, while "12x" gives -1 because
// stoi used two of three characters. Empty, non-numeric or out-of-range text makes stoi throw and
// gives -1 as well, so a caller that must tell a real "-1" apart has to look at the text.
int32_t PacketNumber(const std::string& data)
{
    try {
        size_t used = 0;
        const int32_t value = std::stoi(data, &used);
        return used == data.size() ? value : -1;
    } catch (const std::exception&) {
        return -1;
    }
}


// Values of an event's CallStatus. Statuses 4 and 13 have names in the trace but no constant here;
// ProcessStatus lets them fall to its default case, so they change the call's fields and line
// without further action.
constexpr int32_t kAlerting = 1, kConnected = 2, kHeld = 3, kExpire = 5, kFinish = 6, kInformation = 7,
                  kQueued = 8, kAccepted = 9, kOriginated = 10, kProceeding = 11, kFailed = 12, kDialing = 14,
                  kCallToneChange = 15;

// Values that a later event does not simply overwrite; CallDataAfterEvent decides when they give
// way after all.
bool KeptCallData(int32_t value)
{
    return value == 3 || value == 15 || value == 27 || value == 29 || value == 33;
}

// A call's data from the server's event: the causes that say most about the
// call stay, except that a call now connected is no longer busy or failed
// (a delivery that found the operator's phone busy, then put the call
// through, would read "Busy" while the operator talks); a recall stays one.
int32_t CallDataAfterEvent(int32_t kept, int32_t status, int32_t event)
{
    // With 3 kept, a connected event carrying 0 gives 0, while a held event carrying 0 leaves 3.
    // With 27 kept, both leave 27. A kept value outside the list, such as 1, is replaced by
    // whatever the event brings.
    if (!KeptCallData(kept)) return event;
    return status == kConnected && kept != 27 ? event : kept;
}

}  // namespace

TIPCallEvents::TIPCallEvents(TConsoleContext& ctx, TICDAgent& agent) : ctx_(ctx), agent_(agent) {}

void TIPCallEvents::Log(const std::string& fields)
{
    ctx_.WriteLog(Quoted("GP_ProcessIPCallEvent") + "," + fields);
}

void TIPCallEvents::Post(uint32_t message, intptr_t w, intptr_t l)
{
    if (ctx_.Window) ctx_.Window->PostMessage(message, w, l);
}

// Without settings the console assumes that the server controls the calls.
bool TIPCallEvents::ServerCallControl() const
{
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->ServerBasedCallControl;
}

std::string TIPCallEvents::ServiceQueueRef() const
{
    if (!ctx_.ServiceQueues || ctx_.ServiceQueues->Count() == 0) return {};
    return ctx_.ServiceQueues->GetObject(0)->Reference;
}

// Joins two calls in both directions. The former partner of a is let go first, or it would go on
// pointing at a call that now belongs to another pair. Neither argument may be null.
void TIPCallEvents::Link(TCallObject* a, TCallObject* b)
{
    if (a->LinkCall && a->LinkCall != b) a->LinkCall->LinkCall = nullptr;
    a->LinkCall = b;
    b->LinkCall = a;
}

// The driver side supplies just its id; the server side copies the agent's current event. Values
// an event may leave blank, such as CLI, DDI and the queue references, are overwritten only when
// present, so a sparse event does not erase them. Category, type, origin and filter are taken as
// they come. An exception is logged and leaves the fields copied so far in place.
void TIPCallEvents::GP_UpdateCallObject(TCallObject& call, bool ipSide, int32_t id)
{
    if (!ipSide) {
        call.CTCID = id;
        return;
    }
    call.IPCID = id;
    try {
        const TICDAgentProperties& p = agent_.Properties();
        call.CallCategory = p.CallCategory;
        call.CallType = p.CallType;
        call.SetPriority(p.CallPriority);
        call.CallOrigin = p.CallOrigin;
        call.RouteTag = p.CallRoutingTag;
        call.ResourceGroup = p.CallResourceGroup;
        // Takes the event's status, because call.CallStatus still holds the previous one here.
        call.CallData = CallDataAfterEvent(call.CallData, p.CallStatus, p.CallData);
        // -1 means no cause yet, so the first one sticks. ReadPackets later uses it to tell a busy
        // transfer, and StatusInformation to tell a failed page.
        if (call.FirstCallCause == -1) call.FirstCallCause = p.CallCause;
        if (!p.CallCLI.empty()) {
            // The contact found for the call is its caller's: a call that
            // another caller takes over (a transfer hands the consultation
            // call the caller's number) keeps none of the one before; the
            // event's packets bring the new caller's, if any.
            if (!call.CLI.empty() && call.CLI != p.CallCLI) {
                call.ContactID.clear();
                call.ContactFirstName.clear();
                call.ContactLastName.clear();
                call.ContactCompany.clear();
            }
            call.CLI = p.CallCLI;
        }
        if (!p.CallDestinationUnique.empty()) call.DeliveryQueueRef = p.CallDestinationUnique;
        if (!p.CallSourceUnique.empty()) call.ArrivalQueueRef = p.CallSourceUnique;
        if (!p.CallDDI.empty()) call.DDI = ReturnNumericOnlyString(ctx_, p.CallDDI, false, "");
        call.FilterRef = p.CallFilterUnique;
        // Only calls of origin 1 and type 2, internal and outbound in the trace's names, are
        // looked up. A call once recognised is not looked up again, and this method does not
        // withdraw the mark.
        if (call.CallOrigin == 1 && call.CallType == 2 && !call.DDIIsParkDevice && Lists)
            call.DDIIsParkDevice = Lists->GP_IsParkDevice(p.CallDDI);
        if (call.CallOrigin == 1 && call.CallType == 2 && !call.DDIIsHuntDevice && Devices)
            call.DDIIsHuntDevice = Devices->IsHuntDevice(Trim(p.CallDDI));
        // The colour is borrowed from the queue object, which keeps ownership. Once found it
        // stays, even if a later event names another source queue.
        if (!call.QueueColour && ctx_.Queues) {
            const int index = ctx_.Queues->IndexOf(p.CallSourceUnique);
            if (index >= 0) call.QueueColour = ctx_.Queues->GetObject(index)->Colour.get();
        }
        // An information event reports on a call without changing its state. Storing 7 would lose
        // the held status by which StatusConnected recognises a call coming back from hold.
        if (p.CallStatus != kInformation) call.CallStatus = p.CallStatus;
        call.CallInstance = p.CallInstance;
        // The first instigator stays with the call, whoever causes later events; the camp-on
        // display action compares it with the operator's own reference.
        if (!p.CallInstigationData.empty() && call.InstigationData.empty())
            call.InstigationData = p.CallInstigationData;
        call.QueuedTime = p.CallQueuedTime;
        // Starts from "unknown" on each event, so a call that is no longer an inbound queue call
        // does not keep an old type. StatusAlerting reads it before answering automatically.
        call.QueueLocationType = -1;
        // The queue's type is kept on the console's queue (as a queued call
        // takes it when it is filed).
        if (call.CallType == 1 && call.CallCategory == 1 && ctx_.Queues) {
            const int index = ctx_.Queues->IndexOf(call.DeliveryQueueRef);
            if (index >= 0) call.QueueLocationType = ctx_.Queues->GetObject(index)->QueueType;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("GP_UpdateCallObject") + "," + Quoted(e.what()));
    }
}

namespace {

// Each field brings its own leading comma, so fields can be chained after a tag: Field("CID:", 5)
// is a comma and the quoted text CID:5. The trace starts with a field, hence the substr(1) there.
std::string Field(const char* label, const std::string& value)
{
    return "," + Quoted(std::string(label) + value);
}

std::string Field(const char* label, int64_t value)
{
    return Field(label, std::to_string(value));
}

std::string CallStatusText(int32_t code)
{
    static const TCodeNames names{{1, "ICDAC_STATUS_ALERTING"},  {2, "ICDAC_STATUS_CONNECTED"},
                                  {3, "ICDAC_STATUS_HELD"},      {4, "ICDAC_STATUS_WRAPUP"},
                                  {5, "ICDAC_STATUS_EXPIRE"},    {6, "ICDAC_STATUS_FINISH"},
                                  {7, "ICDAC_STATUS_INFORMATION"}, {8, "ICDAC_STATUS_QUEUED"},
                                  {9, "ICDAC_STATUS_ACCEPTED"},  {10, "ICDAC_STATUS_ORIGINATED"},
                                  {11, "ICDAC_STATUS_PROCEEDING"}, {12, "ICDAC_STATUS_FAILED"},
                                  {13, "ICDAC_STATUS_COMPLETION"}, {14, "ICDAC_STATUS_DIALING"},
                                  {15, "ICDAC_STATUS_CALLTONE_CHANGE"}};
    return CodeName(names, code);
}

std::string CategoryText(int32_t code)
{
    static const TCodeNames names{{1, "ICD"}, {2, "DDI"}, {3, "INBOUND"}, {4, "OUTBOUND"}};
    return CodeName(names, code);
}

std::string TypeText(int32_t code)
{
    static const TCodeNames names{{1, "INBOUND"}, {2, "OUTBOUND"}};
    return CodeName(names, code);
}

std::string OriginText(int32_t code)
{
    static const TCodeNames names{{1, "INTERNAL"}, {2, "EXTERNAL"}};
    return CodeName(names, code);
}

std::string InstanceText(int32_t code)
{
    static const TCodeNames names{{1, "NEW"}, {2, "TRANSFER"}, {3, "REDIRECTION"}};
    return CodeName(names, code);
}

// Takes the call with that id off the service queue's list (not freed).
void TakeFromServiceQueue(TServiceQueueList& list, int32_t id)
{
    const int index = IndexOfIPCallID(list.Calls, id);
    if (index >= 0) list.Calls.erase(list.Calls.begin() + index);
}

}  // namespace

// Finds the call an event other than "queued" belongs to and reports in kind where it was, for the
// trace. The usual order is service queue, other queues, matching list. A finish with
// QCIFINISH_KEY searches only the queues; any other finish tries the matching list first and then
// the usual order. A call taken off the service queue's list here is still alive, and EndCall
// frees it.
TCallObject* TIPCallEvents::Match(const TICDAgentProperties& p, std::string& kind)
{
    TCallObject* call = nullptr;
    const int32_t id = p.CallIdentifier;
    TServiceQueueList* service = ctx_.ServiceQueues.get();
    auto inService = [&]() -> TCallObject* {
        if (!service) return nullptr;
        const int index = IndexOfIPCallID(service->Calls, id);
        return index < 0 ? nullptr : service->Calls[static_cast<size_t>(index)];
    };
    auto queued = [&]() -> TCallObject* { return ctx_.Queues ? ctx_.Queues->FindQueuedCall(id) : nullptr; };
    if (p.CallStatus == kFinish) {
        // A finished call can no longer be taken back, so the retrieve action must not ask for it.
        if (id == G_LastTransferredCallID) {
            Log(Quoted("Resetting last transferred call id") + Field("IPCallID:", id));
            G_LastTransferredCallID = -1;
        }
        if (p.CallData == QCIFINISH_KEY) {
            call = inService();
            if (!call) {
                kind = "ACD Queue Finish Call Match";
                call = queued();
            } else {
                kind = "Service Queue Finish Call Match";
                // Outbound calls (type 2) stay listed, and EndCall does not free them either.
                // GP_UpdateCallObject copies the event's type to the call before EndCall tests it,
                // so both places decide alike.
                if (p.CallType != 2) {
                    Log(Quoted("Delete finish call from service queue call list"));
                    TakeFromServiceQueue(*service, id);
                }
            }
            if (!call) {
                Log(Quoted("No queued call but queued call finish event"));
                return nullptr;
            }
        } else {
            kind = "Local Finish Call Match";
            call = ctx_.CallMatchingList.FindCall(id, true);
        }
    }
    if (!call) {
        call = inService();
        if (!call) {
            kind = "ACD Queue Call Match";
            call = queued();
        } else {
            kind = "Service Queue Call Match";
            // An expired call also ends in EndCall, so it leaves the list under the same rule as a
            // finished one.
            if (p.CallStatus == kExpire && p.CallType != 2) {
                Log(Quoted("Delete expired call from service queue call list"));
                TakeFromServiceQueue(*service, id);
            }
        }
        if (!call) {
            kind = "Local Call Match";
            call = ctx_.CallMatchingList.FindCall(id, true);
        }
    }
    return call;
}

// Drains the event's packets until the agent has no more and files each by its label. Order counts
// within the loop: a reason packet, for example, is read against the first cause set by
// GP_UpdateCallObject. Calls that this operator put on the service queue then go to EndOfPackets,
// provided at least one packet was read.
void TIPCallEvents::ReadPackets(TCallObject& call, const TICDAgentProperties& p)
{
    if (p.CallPackets < 1) return;
    int32_t kind = 0;
    std::string label, data;
    bool read = false;
    while (agent_.GetDataPacket(kind, label, data) == TICDAgent::Ok) {
        read = true;
        // Packets of another kind are skipped but still count as read, so they can lead to
        // EndOfPackets too.
        if (kind != 0) continue;
        Log(Quoted("CallData") + Field("CTCID:", call.CTCID) + Field("IPCID:", call.IPCID) +
            Field("DataLabel:", label) + Field("Data:", data));
        const bool has = !data.empty();
        // An empty packet leaves the field as it was. ECO_ContactID does not go through this
        // helper and is stored even when empty.
        auto set = [&](std::string& field) {
            if (has) field = data;
        };
        // Most packets are removed at the server once read (when the call's
        // state asks for it); the data added-by mark and a few others only
        // after they were taken, a few never.
        const bool clearAfter = label == "ECO_ContactID" || label == "Console_DataAddedBy" ||
                                label == "Revert Status" || label == "Console_ServiceQCallCompleted";
        // Labels in neither group, such as PARKED_BY, the ECI_ ones and Console_HeldNotes, are not
        // cleared at all.
        if (!clearAfter && ClearedDownOnRead(label) && ClearDownCallData) ClearDownCallData(&call, label);
        if (label == "Console_CallForExt") set(call.CallForExt);
        else if (label == "Console_ParkForHdrRef") set(call.ParkForHdrRef);
        else if (label == "Console_TransferToDisplayExt") set(call.XFerToDisplayNo);
        else if (label == "Console_TransferToDialledNumber") set(call.XFerToDialledNo);
        else if (label == "ECO_ContactID") call.OriginalCallForHdrRef = data;
        else if (label == "ECI_ContactID") set(call.ContactID);
        else if (label == "ECI_FirstName") set(call.ContactFirstName);
        else if (label == "ECI_LastName") set(call.ContactLastName);
        else if (label == "ECI_Company") set(call.ContactCompany);
        else if (label == "Console_DataAddedBy") set(call.DataAddedBy);
        else if (label == "PARKED_BY") {
            // Compared before the new value is stored, since afterwards the two would be equal. A
            // change reported by another operator's information event asks GP_ProcessIPCallEvent
            // to bring the park device up to date.
            if (data != call.ParkedBy && p.CallStatus == kInformation && p.ClientReference != p.CallInstigationData)
                parkUpkeep_ = true;
            set(call.ParkedBy);
        } else if (label == "Revert Status") set(call.RevertStatus);
        else if (label == "Console_CallForName") set(call.CallForName);
        else if (label == "Console_CallForEMail") set(call.CallForEMail);
        else if (label == "Console_ServiceQCallCompleted") call.ServiceQCompleted = true;
        else if (label == "Console_AutoCampon") {
            if (call.QueuedBy == p.ClientReference) {
                // Armed by an information event and disarmed by any other event carrying the
                // packet. AutomaticCampon needs the mark, so this packet has to be read before
                // Console_ServiceQCallCompleted.
                call.AutoCamponArmed = p.CallStatus == kInformation;
                if (const std::string queue = ServiceQueueRef(); call.AutoCamponArmed && !queue.empty()) {
                    Log(Quoted("Auto Campon"));
                    if (DeleteQueuedCallPacket) DeleteQueuedCallPacket(&call, label, queue);
                }
            }
        }
        else if (label == "Console_PageForExt" || label == "XML_ReceiverExtn") {
            // Two labels feed this field, and the first non-empty one wins.
            if (has && call.PageForExt.empty()) call.PageForExt = data;
        } else if (label == "Console_PageForGroup" || label == "XML_ReceiverGroup") {
            if (has && call.PageForGroup.empty()) {
                call.PageForGroup = data;
                // A call paged to a known group is named after the group.
                if (Directory) {
                    const auto group = Directory->PageGroups.find(data);
                    if (group != Directory->PageGroups.end() && group->second) call.CallForName = group->second->Name;
                }
            }
        } else if (label == "Console_CallReason") {
            if (has) {
                call.ServiceQReason = data;
                // A call that arrives as parked counts as a park device call even when its port
                // was not recognised as one.
                if (data == "Parked" && p.CallStatus == kQueued && !call.ParkDeviceCall) call.ParkDeviceCall = true;
            }
            // A renamed reason no longer equals "Transfer", so EndOfPackets neither completes such
            // a call nor remembers it as the last transferred one.
            if (call.FirstCallCause == 3 && call.ServiceQReason == "Transfer") call.ServiceQReason = "Transfer Busy";
        } else if (label == "Console_HeldNotes") set(call.HeldNotes);
        else
            ReadPagePacket(call, label, data);
        if (clearAfter && ClearDownCallData) ClearDownCallData(&call, label);
        // Runs after the completed mark was set and the packet cleared, because a camp-on takes
        // that mark back.
        if (label == "Console_ServiceQCallCompleted") AutomaticCampon(call, p);
    }
    if (read && call.ServiceQCall && call.QueuedBy == p.ClientReference) EndOfPackets(call, p);
}

// Sends one completion request for a call that needs it: a service queue exists, the reason is one
// of those listed, the instance is 2 (TRANSFER in the trace) and the call is not yet marked
// completed. The reason picks type and destination. A call with reason "Parked", for instance,
// goes out as type 4 with ParkForHdrRef as its destination.
void TIPCallEvents::EndOfPackets(TCallObject& call, const TICDAgentProperties& p)
{
    // The operator's own call back on the service queue: once the transfer
    // that put it there is over, the window completes what it was put there
    // for (transfer, camp-on, hold, park, page).
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    const std::string& reason = call.ServiceQReason;
    // Settled before the completion test, because CompleteOnReturn depends on it. A camp-on
    // already on screen gets false here and keeps its existing line.
    if ((p.CallStatus == kQueued || p.CallStatus == kInformation) && reason == "Campon")
        call.UserDisplayCampon = settings && settings->GetDisplayCampedOnCalls() && !call.OnScreen;
    const std::string serviceQueue = ServiceQueueRef();
    const bool completes = reason == "Transfer" || reason == "Parked" || reason == "Page" || reason == "AutoPark" ||
                           reason == "Campon" || (reason == "Held" && settings && settings->MusicOnHold);
    if (serviceQueue.empty() || !completes || p.CallInstance != 2 || call.ServiceQCompleted) return;
    ctx_.WriteLog(Quoted("ProcessIPCallEvent") + "," + Quoted("Add queue data to call"));
    // The mark goes to the server as well as to the object. When it comes back as a packet,
    // ReadPackets sets ServiceQCompleted from it, so later events do not complete the call a
    // second time.
    if (AddQueueData) AddQueueData(call.IPCID, "Console_ServiceQCallCompleted", serviceQueue, "");
    call.ServiceQCompleted = true;
    // Decides whether ProcessConfirmation takes the line off the held list. A camp-on the operator
    // wants to see keeps its line; the hold, park and page branches below switch the mark off.
    call.CompleteOnReturn = !(reason == "Campon" && call.UserDisplayCampon);
    auto info = std::make_unique<TCompleteCallInfo>();
    info->IPCallID = call.IPCID;
    info->QueueRef = serviceQueue;
    info->Destination = call.XFerToDialledNo;
    if (reason == "Campon") {
        info->CompletionType = 2;
    } else if (reason == "Held") {
        info->CompletionType = 3;
        info->Destination.clear();
        call.CompleteOnReturn = false;
    } else if (reason == "Parked" || reason == "Page") {
        info->CompletionType = 4;
        // A page shares type 4 with a park but names no destination. PageCall then makes
        // ProcessConfirmation send the message once the server has confirmed.
        info->Destination = reason == "Parked" ? call.ParkForHdrRef : std::string();
        call.CompleteOnReturn = false;
        if (reason == "Page") call.PageCall = true;
    } else if (reason == "AutoPark") {
        info->CompletionType = 5;
        info->Destination = call.PageForExt;
    } else {
        info->CompletionType = 1;
        // Only plain transfers are remembered, for the action that retrieves the last transferred
        // call.
        G_LastTransferredCallID = call.IPCID;
        Log(Quoted("Store off last transfered call ID") + Field("IPCallID:", call.IPCID));
    }
    Log(Quoted("WM_COMPLETECALL") + Field("CTCID:", call.CTCID) + Field("IPCID:", call.IPCID));
    // Without a window the request is not posted, and info is freed on return.
    if (ctx_.Window) PostCompleteCallInfo(*ctx_.Window, WM_COMPLETECALL, std::move(info));
}

// The labels must match exactly. The four that ReadPackets clears after use are listed here as
// well, but its clearAfter test keeps them from being cleared early.
bool TIPCallEvents::ClearedDownOnRead(const std::string& label)
{
    static const std::set<std::string, std::less<>> labels = {
        "Console_CallForExt", "Console_ParkForHdrRef", "Console_TransferToDisplayExt",
        "Console_TransferToDialledNumber", "ECO_ContactID", "Console_DataAddedBy", "Revert Status",
        "Console_CallForName", "Console_CallForEMail", "Console_AutoCampon", "Console_ServiceQCallCompleted",
        "Console_PageForExt", "XML_ReceiverExtn", "Console_PageForGroup", "XML_ReceiverGroup", "Console_PageMsg1",
        "Console_PageMsg2", "Console_PageMsg3", "Console_PageMsg4", "Console_PageClientData", "Console_PageMsgRef",
        "Console_PageMsgPriority", "Console_PageMsgTimeout", "XML_TransactionRef", "XML_Timeout", "XML_Priority",
        "XML_OriginalSender", "XML_SenderName", "XML_SenderExtn", "Console_PageError", "XML_ReplyType",
        "XML_ReplyText", "XML_ReasonText", "XML_ItemUnique", "XML_MsgLine1", "XML_MsgLine2", "XML_MsgLine3",
        "XML_MsgLine4", "XML_ClientData", "XML_ReplyExtn", "Console_CallReason"};
    return labels.contains(label);
}

void TIPCallEvents::AutomaticCampon(TCallObject& call, const TICDAgentProperties& p)
{
    // A busy recall of the operator's own call that it armed for camp-on:
    // the call is camped on once, and the service queue item says so.
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    if (!settings || !(settings->GetAutoCampon() || settings->GetAutoCamponReEstablish())) return;
    // AutoRetrieve excludes a call the operator has asked back, and AutoCamponDone limits the
    // camp-on to once per call. The event must also be an information event for an inbound call
    // with cause 3 whose stored data is 27.
    if (call.QueuedBy != p.ClientReference || call.AutoRetrieve || p.CallStatus != kInformation ||
        call.CallData != 27 || p.CallType != 1 || p.CallCause != 3 || !call.AutoCamponArmed || call.AutoCamponDone)
        return;
    Log(Quoted("Auto Campon"));
    if (const std::string queue = ServiceQueueRef(); !queue.empty()) {
        // At the server the completed mark goes and the reason becomes "Campon", matching what is
        // set on the object below.
        if (DeleteQueuedCallPacket) DeleteQueuedCallPacket(&call, "Console_ServiceQCallCompleted", queue);
        ctx_.WriteLog(Quoted("ProcessIPCallEvent") + "," + Quoted("Auto Campon") + "," + Quoted("Add queue data to call"));
        if (AddQueueData) AddQueueData(call.IPCID, "Console_CallReason", queue, "Campon");
    }
    // Reopens the call for EndOfPackets, which passes over completed calls. When it runs at the
    // end of the same packets with instance 2, it can now send a camp-on request of type 2.
    call.ServiceQCompleted = false;
    call.AutoCamponDone = true;
    call.ServiceQReason = "Campon";
}

// Sorts paging data into PageMessage, the page to be sent, and PageResponse, the answer or error
// that came back. Both must exist, since they are dereferenced before the label is looked at.
// Empty packets change nothing, and labels unknown here are dropped.
void TIPCallEvents::ReadPagePacket(TCallObject& call, const std::string& label, const std::string& data)
{
    if (data.empty()) return;
    TXMLMsgPage& page = *call.PageMessage;
    TXMLMsgResponse& reply = *call.PageResponse;
    const std::string urgent = ctx_.Texts.strURGENT_TEXT;
    if (label == "Console_PageMsg1") {
        page.Line1 = data;
        // A page is urgent when its first line, without surrounding spaces, is exactly the
        // configured urgent text.
        page.Urgent = Trim(data) == urgent;
    } else if (label == "Console_PageMsg2") page.Line2 = data;
    else if (label == "Console_PageMsg3") page.Line3 = data;
    else if (label == "Console_PageMsg4") page.Line4 = data;
    else if (label == "Console_PageClientData") page.ClientData = data;
    else if (label == "Console_PageMsgRef") page.MessageRef = data;
    else if (label == "Console_PageMsgPriority") page.Priority = PacketNumber(data);
    else if (label == "Console_PageMsgTimeout") page.Timeout = PacketNumber(data);
    else if (label == "XML_Timeout") reply.Timeout = PacketNumber(data);
    else if (label == "XML_Priority") reply.Priority = PacketNumber(data);
    else if (label == "XML_SenderName") reply.SenderName = data;
    else if (label == "XML_OriginalSender") reply.OriginalSender = data;
    else if (label == "XML_SenderExtn") reply.SenderExtn = data;
    else if (label == "XML_TransactionRef") {
        const int32_t number = PacketNumber(data);
        // PacketNumber gives -1 both for bad text and for a real "-1", so the text decides: "abc"
        // becomes 0, "-1" stays -1 and "42" stays 42.
        reply.ReplyItemId = number == -1 && data != "-1" ? 0 : number;  // 0 when not a number
    }
    else if (label == "Console_PageError") reply.PageError = true;
    else if (label == "XML_ReasonText") reply.ReasonText = data;
    else if (label == "XML_ReplyText") reply.ReplyText = data;
    else if (label == "XML_ItemUnique") reply.MessageRef = data;
    else if (label == "XML_ReplyType") {
        // Another answer is a new reply for the operator.
        if (reply.ReplyType != data) reply.Viewed = false;
        reply.ReplyType = data;
    } else if (label == "XML_MsgLine1") {
        reply.Line1 = data;
        reply.Urgent = Trim(data) == urgent;
    } else if (label == "XML_MsgLine2") reply.Line2 = data;
    else if (label == "XML_MsgLine3") reply.Line3 = data;
    else if (label == "XML_MsgLine4") reply.Line4 = data;
    else if (label == "XML_ClientData") reply.ClientData = data;
    else if (label == "XML_ReplyExtn") {
        reply.ReplyExtension = data;
        // The phone that replied becomes the transfer target unless one was already given.
        // ReadPackets may have named a group page after its group; if the lookup finds a name for
        // the target number, that name replaces the group's.
        if (call.XFerToDisplayNo.empty()) call.XFerToDisplayNo = data;
        if (call.XFerToDialledNo.empty()) call.XFerToDialledNo = data;
        if (call.CallForName.empty() || !call.PageForGroup.empty()) {
            if (std::string name = SummaryName(call.XFerToDisplayNo); !name.empty()) call.CallForName = std::move(name);
        }
    }
}

// Gives an empty string when there is no number, no lookup or no contact, so the caller can keep
// the name it has.
std::string TIPCallEvents::SummaryName(const std::string& number)
{
    TSummaryContactDetails summary;
    if (number.empty() || !PopulateSummaryContactDetails || !PopulateSummaryContactDetails(summary, number)) return {};
    return summary.DisplayName;
}

// Fills in what the packets left open, so it has to run after ReadPackets: a name that came with
// the call or its page group is not replaced.
void TIPCallEvents::NameTransferTarget(TCallObject& call)
{
    if (call.XFerToDisplayNo.empty() || !call.CallForName.empty() || !PopulateSummaryContactDetails) return;
    TSummaryContactDetails summary;
    if (!PopulateSummaryContactDetails(summary, call.XFerToDisplayNo)) return;
    call.CallForName = summary.DisplayName;
    call.CallForEMail = summary.EMail;
}

// Handles the event now in the agent's properties. Events that concern no call of this console
// return early, before anything is created for them or shown. Exceptions are logged and do not
// reach the caller.
void TIPCallEvents::GP_ProcessIPCallEvent()
{
    // Held until the method returns, callbacks included, so that two events cannot interleave
    // while they change the call lists and the transfer state.
    std::scoped_lock eventLock(ctx_.CriticalSections.CallEventLock);
    try {
        const TICDAgentProperties& p = agent_.Properties();
        const std::string own = p.ClientReference;
        // An unset extension leaves this empty, and fromOwnExtension then stays false; otherwise
        // an event with a blank CLI would look like one from the operator's own phone.
        const std::string userExt = ctx_.G_Operator_Registry ? Trim(ctx_.G_Operator_Registry->UserExt) : std::string();
        parkUpkeep_ = false;
        // No value means this event does not touch the dial box, whereas EndCall sets an empty
        // string. Both results are reset before the first possible return, so none is left over
        // from the event before.
        DialBoxText.reset();
        CurrentCallEnded = false;

        // Step 1, trace.
        Log(Field("CID:", p.CallIdentifier).substr(1) + Field("CallStatus:", CallStatusText(p.CallStatus)) +
            Field("CallCategory:", CategoryText(p.CallCategory)) + Field("CallType:", TypeText(p.CallType)) +
            Field("CallOrigin:", OriginText(p.CallOrigin)) + Field("CallInstance:", InstanceText(p.CallInstance)) +
            Field("CLI:", p.CallCLI) + Field("CLITag:", p.CallCLITag) + Field("CLIRefData:", p.CallCLIRefData) +
            Field("DDI:", p.CallDDI) + Field("DDITag:", p.CallDDITag) + Field("Trunk:", p.CallTrunk) +
            Field("SourceUnique:", p.CallSourceUnique) + Field("SourceData:", p.CallSourceData) +
            Field("DestUnique:", p.CallDestinationUnique) + Field("DestData:", p.CallDestinationData) +
            Field("FilterRef:", p.CallFilterUnique) + Field("RouteTag:", p.CallRoutingTag) +
            Field("InstigationData:", p.CallInstigationData) + Field("CallData:", p.CallData) +
            Field("CallPackets:", p.CallPackets) + Field("CallCause:", p.CallCause));

        // A call another operator made from the operator's own extension is
        // not this console's.
        const bool fromOwnExtension =
            p.CallInstigationData != own && !userExt.empty() && Trim(p.CallCLI) == userExt;

        TCallObject* call = nullptr;
        if (p.CallStatus == kQueued) {
            if (fromOwnExtension) return;
            // The pointer owns the call until a list has it, so the return on a refused queue
            // frees it. After release() the list side is responsible for it.
            auto made = std::make_unique<TCallObject>(ctx_.CallSequence);
            made->IPCID = p.CallIdentifier;
            made->DeliveryQueueRef = p.CallDestinationUnique;
            made->ArrivalQueueRef = p.CallSourceUnique;
            made->SetPriority(p.CallPriority);
            made->DisplayRequired = true;
            made->QueuedCall = true;
            made->QueuedBy = p.CallInstigationData;
            if (!p.CallPort.empty()) {
                // A port on the event triggers the park device update in step 8, which still
                // passes over calls that are not park device calls.
                made->ParkDeviceCall = Lists && Lists->GP_IsParkDevice(p.CallPort);
                parkUpkeep_ = true;
            }
            const std::string serviceRef = ServiceQueueRef();
            if (!serviceRef.empty() && p.CallDestinationUnique == serviceRef) {
                Log(Quoted("Adding call to service queue"));
                made->ServiceQCall = true;
                call = made.release();
                InsertCallByPriority(ctx_.ServiceQueues->Calls, call, ctx_.Texts.strURGENT_TEXT);
            } else {
                Log(Quoted("Adding IP call object to queue"));
                made->QueuedTime = p.CallQueuedTime;
                if (!ctx_.Queues || !ctx_.Queues->AddCallToQueue(p.CallDestinationUnique, made.get())) {
                    Log(Quoted("Unable to add IP call object to queue"));
                    return;
                }
                call = made.release();
            }
        } else {
            if (p.CallInstance == 4 && fromOwnExtension) return;
            std::string kind;
            call = Match(p, kind);
            if (!call && p.CallStatus == kFinish && p.CallData == QCIFINISH_KEY) return;
            // An ending or information event for an unknown queue call (category 1) stops here.
            // Going on would create a call object for something this console does not hold.
            if (!call && (p.CallStatus == kExpire || p.CallStatus == kFinish || p.CallStatus == kInformation) &&
                p.CallCategory == 1) {
                Log(Quoted("No queued call but queued call finish/expire/information event"));
                return;
            }
            // Without server control the telephone driver may have reported the call first. Such a
            // call has no server id yet; GP_UpdateCallObject gives it one, which joins the two
            // sides in one object.
            if (!call && !ServerCallControl()) {
                call = ctx_.CallMatchingList.FindDriverOnlyCall();
                if (call) {
                    kind = "IP->CT Match";
                    call->DisplayRequired = true;
                }
            }
            if (call) {
                Log(CallMatchingFoundFields(kind, *call, true));
            } else {
                Log(Quoted("Creating new IP call object"));
                call = new TCallObject(ctx_.CallSequence);
                call->OnScreen = false;
                // With server control the new call is shown straight away; otherwise it is kept in
                // the list without being required on screen.
                call->DisplayRequired = ServerCallControl();
                ctx_.CallMatchingList.AddCall(call);
            }
        }

        // Step 3.
        if (call->IPPurgeInd) return;
        // Taken before GP_UpdateCallObject overwrites it; StatusConnected needs it to see that a
        // call was on hold.
        const int32_t previous = call->CallStatus;
        GP_UpdateCallObject(*call, true, p.CallIdentifier);

        // Step 4, the call's labelled data.
        ReadPackets(*call, p);
        NameTransferTarget(*call);

        // Step 7, a service queue call shows only when it is to.
        if (call->ServiceQCall) {
            call->DisplayRequired = call->UserDisplayCampon || call->ServiceQReason == "Held" || call->CallData == 27;
            // Another operator's call starts hidden and has to qualify again. A call with reason
            // "Held", for example, first gets true, then false, and true again only if park
            // devices are not restricted to related calls, the colleague is unknown or not in
            // status 4, and the call's last system queue is one of this console's.
            if (p.CallInstigationData != own) {
                Log(Quoted("Other Operators call"));
                call->DisplayRequired = false;
                const bool recalled = call->ServiceQReason == "Held" || call->CallData == 27;
                const bool onlyRelated =
                    ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->GetOnlyShowCallRelatedParkDevices();
                if (!onlyRelated && recalled) {
                    // A ready colleague looks after the call; one logged out
                    // or unavailable leaves it to the operators of its queue.
                    const auto colleague = ctx_.Colleagues.find(p.CallInstigationData);
                    if (colleague == ctx_.Colleagues.end() || colleague->second.Status != 4) {
                        Log(Quoted("Logged out/Unavailable Operators call"));
                        const bool ownQueue = ctx_.Queues && ctx_.Queues->IndexOf(p.CallLastSystemQueue) >= 0;
                        // A call that qualifies only through data 27 is not shown on the queued
                        // event itself but on a later one; held calls qualify on either.
                        if (ownQueue && (call->UserDisplayCampon || call->ServiceQReason == "Held" ||
                                         (call->CallData == 27 && p.CallStatus != kQueued))) {
                            Log(Quoted("Display other Operators call"));
                            call->DisplayRequired = true;
                        }
                    }
                }
            }
        }

        // Step 8, the park device the call is on.
        if (call->ParkDeviceCall && parkUpkeep_ && Lists) {
            if (own != p.CallInstigationData) {
                Lists->GP_AddorUpdateParkDevice(3, &call->ParkedBy, call, p.CallPort);
            } else {
                Lists->GP_AddorUpdateParkDevice(2, nullptr, call, p.CallPort);
            }
        }

        // A code awaited for this call is no longer asked for.
        if (ctx_.Prompts) ctx_.Prompts->AbortCode(call->IPCID);

        // True means EndCall has run and may have freed the call, so it must not be touched again.
        if (!ProcessStatus(call, previous, p)) UpdateScreen(call);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("GP_ProcessIPCallEvent") + "," + Quoted(e.what()));
    }
}

// Works from the change between the stored party mark and this event, so the comparison has to
// come before the new mark is stored. A call that was a party and now has a cause other than 38
// becomes cancelled; one that becomes a party loses that mark; with no change it stays as it was.
void TIPCallEvents::ConferenceState(TCallObject* call, const TICDAgentProperties& p)
{
    call->ConferenceController = p.CallCause == 17;
    const bool party = p.CallCause == 38;
    if (party != call->GetConferenceParty()) call->ConferenceCancelled = call->GetConferenceParty() && !party;
    call->SetConferenceParty(party);
    if (!call->Ringingout && p.CallCategory == 4) call->Ringingout = true;
}

// An outbound call ringing while another is held becomes that call's consultation. An inbound one
// gets the salutation and any page reply. Either may then be answered through WM_ANSWERCALL, as
// the skip test below decides.
void TIPCallEvents::StatusAlerting(TCallObject* call, const TICDAgentProperties& p, bool serverControl)
{
    if (call->CallType == 2) {
        if (G_TransferObj) {
            call->EnquiryCall = true;
            Link(G_TransferObj, call);
        }
        call->Ringingout = true;
    } else {
        // Only the first diversion is recorded, so a call diverted twice keeps the place it was
        // first diverted from.
        if (p.CallCause >= 6 && p.CallCause <= 9 && call->DivertedFrom.empty())
            call->DivertedFrom = p.CallInstigationData;
        GP_DisplaySalutation(ctx_, p, Directory);
        if (ShowPageReply) ShowPageReply(call);
    }
    if (G_TransferObj == G_BusyTransferObj) G_BusyTransferObj = nullptr;
    // The cast gives null for a call without a line or with another kind of line, and the update
    // is then left out.
    if (auto* line = dynamic_cast<TCallDisplayObject*>(call->DisplayObject)) line->CallID = call->IPCID;
    // A call outside category 1 needs a confirmed group pickup, and a call without a driver id
    // needs server control. So a category 3 call without a confirmed pickup is not answered, while
    // a category 1 call with a driver id is.
    const bool skip = (!GroupPickupConfirmed && call->CallCategory != 1) || (call->CTCID == -1 && !serverControl);
    if (!skip) {
        // One confirmation serves one call; left set, it would have the next ringing call answered
        // too.
        GroupPickupConfirmed = false;
        const std::string ids = Field("CTCID:", call->CTCID) + Field("IPCID:", call->IPCID);
        const bool autoAcd = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->AutoAnswerACDTypeCalls;
        if (call->QueueLocationType == 11 && !autoAcd) {
            Log(Quoted("WM_ANSWERCALL") + ids + "," + Quoted("ACD type call will not be auto answered"));
        } else {
            Log(Quoted("WM_ANSWERCALL") + ids);
            Post(WM_ANSWERCALL, call->CTCID, call->IPCID);
        }
    }
}

// First settles which call of a transfer pair connected, then resumes the work that was waiting
// for a call to come back from hold.
void TIPCallEvents::StatusConnected(TCallObject* call, int32_t previous, const TICDAgentProperties& p, bool serverControl)
{
    // The held call reconnected is no consultation of itself.
    if (G_TransferObj && G_TransferObj != call && !call->Toggling) {
        call->EnquiryCall = true;
        Link(G_TransferObj, call);
    }
    if (auto* line = dynamic_cast<TCallDisplayObject*>(call->DisplayObject)) line->CallID = call->IPCID;
    ConferenceState(call, p);
    call->Connected = true;
    // A call the operator is connected to needs no taking back. A conference party keeps the mark,
    // which EndCall consults when the other call ends.
    if (!call->GetConferenceParty()) call->AutoRetrieve = false;
    if (G_TransferObj && serverControl) {
        const TCallObject* consult = G_TransferObj->LinkCall;
        // If another call than the held one connected, the consultation was answered and both are
        // marked ready for transfer. If the held call itself connected, it was taken back and the
        // transfer is dropped, unless its partner is now on hold with LastDeviceEvent 10; then the
        // pair stays together.
        if (call != G_TransferObj || (consult && consult->LastDeviceEvent == 10 && consult->CallStatus == kHeld)) {
            call->XFerConnected = true;
            G_TransferObj->XFerConnected = true;
            if (G_TransferObj->Toggling) {
                G_TransferObj->Toggling = false;
                // StatusHeld parts the old pair when the other call goes on hold, so the link is
                // made again here.
                Link(G_TransferObj, call);
            }
        } else {
            // The held call itself was taken back.
            G_TransferObj->XFerPending = false;
            if (G_TransferObj->LinkCall && G_TransferObj->LinkCall->LinkCall == call)
                G_TransferObj->LinkCall->LinkCall = nullptr;
            G_TransferObj = nullptr;
        }
    }
    // At most one waiting job is started per return from hold, in this order. Its mark is cleared
    // before the message goes out, so the next return does not start it again.
    if (previous == kHeld) {
        if (call->ParkAndPagePending) {
            call->ParkAndPagePending = false;
            Post(WM_PARKNPAGE, call->IPCID, 0);
        } else if (call->PageResponsePending) {
            call->PageResponsePending = false;
            Post(WM_PROCESSPAGERESPONSE, call->IPCID, 0);
        } else if (call->PerformBlindXFer) {
            // Back from hold after a consultation that was given up for
            // a blind transfer or a camp-on: the call goes on its way.
            call->PerformBlindXFer = false;
            auto info = std::make_unique<TCompleteCallInfo>();
            info->IPCallID = call->IPCID;
            info->Destination = call->XFerToDialledNo;
            // PerformCampon must be read before it is cleared on the next line, or a camp-on would
            // go out as a transfer.
            info->CompletionType = call->PerformCampon ? ICDCC_TYPE_CAMPON : ICDCC_TYPE_TRANSFER;
            call->PerformCampon = false;
            if (ctx_.Window) PostCompleteCallInfo(*ctx_.Window, WM_BLINDXFERCALL, std::move(info));
        }
    }
}

// Makes the held call G_TransferObj, to which the next call made or connected is linked as its
// consultation. Service queue calls, conference parties and consoles without server control do not
// take part.
void TIPCallEvents::StatusHeld(TCallObject* call, const TICDAgentProperties& p, bool serverControl)
{
    // Tests the party mark left by earlier events; ConferenceState updates it just after, and the
    // test below uses the new one.
    if (!call->GetConferenceParty()) call->XFerPending = true;
    ConferenceState(call, p);
    if (serverControl && !call->ServiceQCall && !call->GetConferenceParty()) {
        // A second held call replaces the first, so the old pair is parted. The partner's pointer
        // is cleared only if it still leads back, which spares a link it has since made with
        // another call.
        if (G_TransferObj && G_TransferObj != call) {
            if (TCallObject* other = G_TransferObj->LinkCall) {
                if (other->LinkCall == G_TransferObj) other->LinkCall = nullptr;
                G_TransferObj->LinkCall = nullptr;
            }
            G_TransferObj->Toggling = false;
        }
        G_TransferObj = call;
    }
}

void TIPCallEvents::StatusInformation(TCallObject* call, const TICDAgentProperties& p)
{
    // The phone's reply asks this operator to act on a page that failed
    // (an invalid destination): the item on the service queue is marked,
    // so that the page error stays with it.
    const std::string serviceQueue = ServiceQueueRef();
    if (call->CallData == 27 && call->FirstCallCause == 15 && !serviceQueue.empty() && call->ServiceQCall &&
        call->QueuedBy == agent_.Properties().ClientReference && call->PageResponse &&
        call->PageResponse->IsCallAction()) {
        ctx_.WriteLog(Quoted("ProcessIPCallEvent") + "," + Quoted("Add page error queue data to call"));
        if (AddQueueData) AddQueueData(call->IPCID, "Console_PageError", serviceQueue, "");
        call->PageResponse->PageError = true;
    }
    // A reply from a paged phone came with the call (or is the item
    // itself): the operator is shown it.
    if (p.CallCause == 27 && ShowPageReply) ShowPageReply(call);
    // The operator asked for this call, so it is not newly added to the held list; the window is
    // told to fetch it instead. The last message value is 1 for a camp-on and 0 for any other
    // reason.
    if (call->CallData == 27 && call->AutoRetrieve) {
        call->DisplayRequired = false;
        Log(Quoted("WM_USERRECALL") + Field("CTCID:", call->CTCID) + Field("IPCID:", call->IPCID) +
            Field("Reason:", call->ServiceQReason));
        Post(WM_USERRECALL, p.CallIdentifier, call->ServiceQReason == "Campon" ? 1 : 0);
    }
    if ((call->CallData == 50 || call->CallData == 51) && call->QueuedCall) {
        // 50 switches the voice mark on and 51 switches it off; only a call with a line in the
        // call list is repainted.
        call->VoiceOn = call->CallData == 50;
        if (auto* line = dynamic_cast<TCallDisplayObject*>(call->DisplayObject); line && Lists) {
            line->Voice = call->VoiceOn;
            const int index = TCallLists::CLIndexOfCallID(Lists->CallList, call->IPCID);
            if (index >= 0) Lists->CallList.Repaint(index);
        }
    }
}

// A failed consultation ends the attempt but leaves the held call in place, so that the operator
// can try again or take it back.
void TIPCallEvents::StatusFailed(TCallObject* call, const TICDAgentProperties& p)
{
    call->CallFailed = true;
    call->Ringingout = true;
    // Set directly, past the rule in CallDataAfterEvent, so the failure's cause replaces whatever
    // data the call had kept.
    call->CallData = p.CallCause;
    const bool busy = p.CallCause == 3 || p.CallCause == 33;
    if (G_TransferObj) {
        Link(G_TransferObj, call);
        call->EnquiryCall = true;
        // After a busy result the held call remembers the target: numbers it lacks come from the
        // failed call, and G_BusyTransferObj points to it. Any other failure clears the numbers,
        // since that target is of no further use. Busy with a cancelled conference does neither.
        if (busy && !G_TransferObj->ConferenceCancelled) {
            G_BusyTransferObj = G_TransferObj;
            if (G_TransferObj->XFerToDisplayNo.empty()) G_TransferObj->XFerToDisplayNo = call->DDI;
            if (G_TransferObj->XFerToDialledNo.empty()) G_TransferObj->XFerToDialledNo = call->XFerToDialledNo;
        } else if (!busy) {
            G_TransferObj->XFerToDisplayNo.clear();
            G_TransferObj->XFerToDialledNo.clear();
        }
        if (G_TransferObj->XFerPending) {
            G_TransferObj->XFerPending = false;
            G_BlindXFerPending = false;
        }
    }
    // Causes 3 and 33 show the busy caption, 15 the invalid one, and anything else the general
    // failure.
    DialBoxText = busy ? ctx_.Texts.strBUSY_CAPTION
                       : (p.CallCause == 15 ? ctx_.Texts.strINVALID_CAPTION : ctx_.Texts.strFAIL_CAPTION);
}

// Returns true only for expire and finish, when the call may already be freed. Statuses without a
// case return false, so the line is still refreshed.
bool TIPCallEvents::ProcessStatus(TCallObject* call, int32_t previous, const TICDAgentProperties& p)
{
    const bool serverControl = ServerCallControl();
    switch (p.CallStatus) {
    case kAlerting: StatusAlerting(call, p, serverControl); break;
    case kConnected: StatusConnected(call, previous, p, serverControl); break;
    case kHeld: StatusHeld(call, p, serverControl); break;
    case kExpire:
    case kFinish: EndCall(call, p); return true;
    case kInformation: StatusInformation(call, p); break;
    case kAccepted:
        Log(Quoted("WM_ASSIGNCALLSTATE") + "," + Quoted("ICDNCS_CONNECTCALL") + Field("IPCID:", call->IPCID));
        Post(WM_ASSIGNCALLSTATE, ICDNCS_CONNECTCALL, call->IPCID);
        break;
    case kOriginated:
        if (G_TransferObj) {
            Link(G_TransferObj, call);
            call->EnquiryCall = true;
        }
        ShowPhoneInService();
        break;
    case kProceeding:
    // GP_UpdateCallObject has just stored 11 or 14; both are folded into 10, so a call being set
    // up shows one status throughout.
    case kDialing: call->CallStatus = kOriginated; break;
    case kFailed: StatusFailed(call, p); break;
    case kCallToneChange:
        Log(Quoted("WM_CALLTONECHANGE") + Field("CTCID:", call->CTCID) + Field("IPCID:", call->IPCID));
        Post(WM_CALLTONECHANGE, p.CallIdentifier, p.CallCause);
        break;
    default: break;
    }
    return false;
}

// Takes one of three paths. An inbound service queue call is freed here, another queued call is
// handed to RemoveCallFromQueue, and one of the operator's own calls leaves the matching list once
// both its sides are over. Pointers and dialogs that refer to the call are dealt with first, while
// it still exists.
void TIPCallEvents::EndCall(TCallObject* call, const TICDAgentProperties& p)
{
    if (ctx_.G_InvokeIDs.PendingMoveCall == call) ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
    if (G_BusyTransferObj == call) G_BusyTransferObj = nullptr;
    // A reply dialog showing the call ends before the call is freed.
    if (CallEnding) CallEnding(call->IPCID);
    if (call->QueuedCall) {
        if (call->ServiceQCall) {
            // Matching took an inbound call off the service queue's list; an
            // outbound one stays there.
            if (call->CallType != 2) {
                if (Lists) {
                    if (call->ParkDeviceCall) Lists->GP_AddorUpdateParkDevice(1, nullptr, nullptr, p.CallPort);
                    // The line and the parked entry must go before the call is deleted, since both
                    // refer to it.
                    Lists->GP_UpdateHeldCallDisplay(call, TCallLists::modeRemove);
                    Lists->ForgetParkedCall(call);
                }
                // Whatever path ended it, the freed call may not stay listed.
                if (ctx_.ServiceQueues) std::erase(ctx_.ServiceQueues->Calls, call);
                delete call;
            }
            return;
        }
        if (Lists) {
            Lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, Lists->CallList);
            Lists->ForgetParkedCall(call);
        }
        Log(Quoted("Delete call from queue call list"));
        if (ctx_.Queues) ctx_.Queues->RemoveCallFromQueue(call->DeliveryQueueRef, nullptr, p.CallIdentifier);
        Sounds(false);
        return;
    }
    // Copied now because RemoveCall may free the call before the blind transfer test at the end
    // needs it.
    const bool failed = call->CallFailed;
    CurrentCallEnded = true;
    DialBoxText = std::string();
    if (ServerCallControl() && G_TransferObj) {
        TCallObject* held = G_TransferObj;
        // The consultation is over, so a held call marked for it is taken back; a held call with
        // no partner qualifies too. If the phone answers held calls by itself, no message is
        // posted and only the marks are cleared.
        if ((held->LinkCall == call || !held->LinkCall) && held->AutoRetrieve) {
            if (held->XFerPending) {
                held->XFerPending = false;
                G_BlindXFerPending = false;
            }
            if (!ctx_.G_Operator_Registry || !ctx_.G_Operator_Registry->SwitchAutoAnswersHeldCalls) {
                std::string line = Quoted("WM_RETRIEVECALL");
                if (held->ConferenceCancelled) line += "," + Quoted("Retrieving cancelled conference held call");
                Log(line + Field("CTCID:", held->CTCID) + Field("IPCID:", held->IPCID));
                Post(WM_RETRIEVECALL, held->CTCID, held->IPCID);
            }
            held->AutoRetrieve = false;
        }
        // The link is cleared from both ends before G_TransferObj is dropped, so the held call and
        // its partner do not keep pointing at each other.
        if (held->LinkCall == call) held->LinkCall = nullptr;
        if (held->LinkCall && held->LinkCall->LinkCall == held) held->LinkCall->LinkCall = nullptr;
        G_TransferObj = nullptr;
    }
    call->IPPurgeInd = true;
    // The server's side is now over. The object goes only if the driver's side is over as well or
    // never existed (CTCID -1). Otherwise it stays listed, and IPPurgeInd makes
    // GP_ProcessIPCallEvent ignore further events for it.
    if (call->CTPurgeInd || call->CTCID == -1) {
        // Nothing may keep pointing at the call once it is freed.
        if (G_TransferObj == call) G_TransferObj = nullptr;
        if (call->LinkCall && call->LinkCall->LinkCall == call) call->LinkCall->LinkCall = nullptr;
        if (Lists) {
            Lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, Lists->CurrentCallList);
            Lists->ForgetParkedCall(call);
        }
        Log(Quoted("Delete call from matching list"));
        const bool ownDevice = ctx_.G_Operator_Registry && !ctx_.G_Operator_Registry->UserExt.empty() &&
                               Trim(ctx_.G_Operator_Registry->UserExt) == Trim(p.CallCLI);
        ctx_.CallMatchingList.RemoveCall(call->IPCID, true);
        if (ownDevice) ShowPhoneInService();
    }
    // A pending blind transfer is given up when no calls are left, or when this call failed and
    // the server carries out blind transfers. After a normal end with another call still listed it
    // stays pending.
    if (G_BlindXFerPending &&
        (ctx_.CallMatchingList.Count() == 0 ||
         (failed &&
          (ServerCallControl() || (ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->ServerBasedBlindTransfer)))))
        G_BlindXFerPending = false;
    Sounds(true);
}

// Adjusts the timers after a call has ended. currentEnded is true for one of the operator's own
// calls and false for a queued call, whose end is no reason to ring for the rest.
void TIPCallEvents::Sounds(bool currentEnded)
{
    TAppTimer* timer = ctx_.G_AppTimer.get();
    if (!timer) return;
    const bool noneQueued = !ctx_.Queues || ctx_.Queues->AllQueues().Calls.empty();
    // The busy-operator beep has nothing left to remind of.
    if (ctx_.CallMatchingList.Count() == 0 || noneQueued) {
        timer->SetBeepTimerOn(false);
        if (Lists) Lists->Screen().StopSound();
    }
    // The operator is free for the waiting calls: ring for them at once.
    if (!noneQueued && currentEnded) {
        // The timer is off while the ring is run directly, and goes on again afterwards for the
        // rings to come.
        timer->SetRingTimerOn(false);
        if (ctx_.Window) ctx_.Window->ExecRingTimer();
        timer->SetRingTimerOn(true);
    }
}

void TIPCallEvents::ShowPhoneInService()
{
    if (Lists) Lists->Screen().ShowPhoneInService();
    if (ctx_.Prompts) ctx_.Prompts->CloseOutOfService();
}

// Decides whether a queued call belongs in the list now on screen: its own queue or all queues
// must be selected, and with no selection nothing is shown. Lists must be set, which UpdateScreen
// checks first.
bool TIPCallEvents::QueueShown(const TCallObject& call) const
{
    const ICallListScreen& screen = Lists->Screen();
    const std::string selected = screen.SelectedQueueRef();
    if (selected.empty()) return false;
    return screen.AllQueuesSelected() || selected == call.DeliveryQueueRef;
}

// Refreshes the line of a call on screen, or adds one for a call that is to be shown. It takes no
// line away: a call on screen whose DisplayRequired has become false is still refreshed, and
// EndCall removes lines.
void TIPCallEvents::UpdateScreen(TCallObject* call)
{
    if (!Lists) return;
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (call->OnScreen) {
        if (call->ServiceQCall) {
            Lists->GP_UpdateHeldCallDisplay(call, TCallLists::modeUpdate);
        } else if (call->QueuedCall) {
            if (QueueShown(*call)) Lists->GP_UpdateCallDisplay(call, TCallLists::modeUpdate, Lists->CallList);
        } else {
            Lists->GP_UpdateCallDisplay(call, TCallLists::modeUpdate, Lists->CurrentCallList);
        }
    } else if (call->DisplayRequired) {
        if (call->ServiceQCall) {
            Lists->GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
        } else if (call->QueuedCall) {
            // Comes before the queue test, so the window pops up for a waiting call even when its
            // queue is not the one selected.
            if (s && s->PopupOnQueuedCalls && ctx_.Actions) ctx_.Actions->MaximizeApp(0);
            if (QueueShown(*call)) Lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, Lists->CallList);
        } else {
            Lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, Lists->CurrentCallList);
            if (s && s->PopupOnMyCalls && ctx_.Actions) ctx_.Actions->MaximizeApp(1);
        }
    }
}

}  // namespace console
