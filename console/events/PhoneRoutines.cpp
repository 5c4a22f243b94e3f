/*
 * Sends single requests to the server through agent_ and later pairs the answers with them. A
 * sending method checks its preconditions, logs the request, sends it and logs the result; on
 * result 0 most of them keep the returned invoke identifier in ctx_.G_InvokeIDs.
 * ProcessConfirmation and ProcessFailure compare an answer's identifier with the page, recall,
 * pickup and contact entries there, free the one that matches and finish the work. Move and
 * packet-deletion identifiers are stored here but not matched here. Exceptions from the sending
 * methods end in the log, so callers see only false, 1 or nothing.
 */
#include "console/events/PhoneRoutines.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/IPCallEvents.h"
#include "console/model/TCallObject.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include "common/protocol/XMLMessageRecords.h"

#include <algorithm>

namespace console {

namespace {

// Compared with the CallStatus, CallType and CallInstance of the link's properties, so they must
// keep the numbers the link reports.
constexpr int32_t kStatusAlerting = 1, kStatusInformation = 7, kStatusQueued = 8;
constexpr int32_t kTypeInbound = 1, kTypeOutbound = 2;
constexpr int32_t kInstanceNew = 1, kInstanceTransfer = 2;
// The one failure reason that brings up no message box, and only for a group pickup: see
// ProcessFailure.
constexpr int32_t kInvalidState = 11;  // ICDEC_INVALIDSTATE

// Builds the two log fields that follow a request. Result("SendXMLMessage", 0, 57) gives the
// request name with the text for code 0, then "Invoke: 57". After a refused request the second
// field shows whatever the invoke variable holds, which is the initial 0 if the agent left it
// alone.
std::string Result(const std::string& request, int32_t result, int32_t invoke)
{
    return Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke));
}

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

// Keeps references and owns none of the four objects, so they must outlive this one.
TPhoneRoutines::TPhoneRoutines(TConsoleContext& ctx, TICDAgent& agent, TCallControl& commands,
                               TIPCallEvents& events)
    : ctx_(ctx), agent_(agent), commands_(commands), events_(events)
{
}

// Quotes only the tag: callers pass `fields` already quoted and joined with commas.
void TPhoneRoutines::Log(const std::string& tag, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(tag) + "," + fields);
}

void TPhoneRoutines::Exception(const std::string& tag, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
}

// Works in three stages: removes an old completion mark, attaches what the page needs, then
// requests the move. The data goes first so that it has been sent for the call before the call is
// asked to leave. True means only that the move request was accepted; its outcome comes later
// under the MoveCall identifier.
bool TPhoneRoutines::GP_ParkForPage(const TXMLMsgPage* message, const std::string& extension,
                                    const std::string& pageGroup, bool autoPark, TCallObject* call,
                                    const std::string& callerName)
{
    const std::string tag = "GP_ParkForPage";
    try {
        // Checked before the call is touched: with no queue to move to, the call keeps its marks
        // and may be parked later.
        const std::string serviceQueue = commands_.ServiceQueueRef();
        if (serviceQueue.empty()) {
            Log(tag, Quoted("No Service Queues"));
            return false;
        }
        if (!call) {
            Log(tag, Quoted("No call"));
            return false;
        }
        // HoldRequested doubles as the guard against a second park. It is set just below and taken
        // back in this method only when the move request returns 0.
        if (call->HoldRequested) {
            Log(tag, Quoted("Already Moving Call"));
            return false;
        }
        call->HoldRequested = true;
        const int32_t id = call->IPCID;

        // A call that stayed on the service queue before carries its
        // completion mark: without removing it the call would count as done.
        Log(tag, Quoted("ICDDeleteDataPacket(" + std::to_string(id) +
                        ",PACKET_TYPE_SYSTEM,SERVICE_QUEUE_CALL_COMPLETED)"));
        int32_t deleteInvoke = 0;
        const int32_t deleted =
            agent_.ICDDeleteDataPacket(id, PACKET_TYPE_SYSTEM, "Console_ServiceQCallCompleted", "", deleteInvoke);
        // A refused deletion does not stop the park. The slot then keeps its earlier identifier,
        // because the new one belongs to no accepted request.
        if (deleted == 0) ctx_.G_InvokeIDs.DeleteData = static_cast<uint32_t>(deleteInvoke);
        Log(tag, Result("ICDDeleteDataPacket", deleted, deleteInvoke));

        // The reason travels with the call as Console_CallReason and also stays in
        // PendingMoveReason. With autoPark it is "AutoPark" and a refusal speaks of the
        // destination; without it, "Page" and a refusal speaks of the park.
        const std::string reason = autoPark ? "AutoPark" : "Page";
        const std::string failure =
            autoPark ? ctx_.Texts.strUNABLE_TO_SEND_CALL_TO_DESTINATION : ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_PARK;
        ctx_.G_InvokeIDs.PendingMoveReason = reason;

        Log(tag, Quoted("Add data to call"));
        // Every packet goes to the same call with the same packet type. Short of an exception, no
        // attachment decides whether the park continues.
        const auto attach = [&](const std::string& label, const std::string& data) {
            commands_.GP_AddDataToCall(id, PACKET_TYPE_SYSTEM, label, false, data);
        };
        // GP_ClearDownCallData compares this same ClientReference with a call's DataAddedBy to
        // tell the console's own calls from others.
        attach("Console_DataAddedBy", agent_.Properties().ClientReference);
        // Optional values are attached only when they hold something. A page for extension "204"
        // with no group attaches Console_PageForExt and no Console_PageForGroup packet at all,
        // rather than an empty one.
        if (!call->CallForHdrRef.empty()) attach("ECO_ContactID", call->CallForHdrRef);
        if (!extension.empty()) attach("Console_PageForExt", extension);
        if (!pageGroup.empty()) attach("Console_PageForGroup", pageGroup);
        if (!callerName.empty()) attach("Console_CallForName", callerName);
        // Priority and timeout are numbers, so they go along whenever there is a message; its
        // texts and references go only when not empty.
        if (message) {
            attach("Console_PageMsgPriority", std::to_string(message->Priority));
            attach("Console_PageMsgTimeout", std::to_string(message->Timeout));
            if (!message->MessageRef.empty()) attach("Console_PageMsgRef", message->MessageRef);
            if (!message->Line1.empty()) attach("Console_PageMsg1", message->Line1);
            if (!message->Line2.empty()) attach("Console_PageMsg2", message->Line2);
            if (!message->Line3.empty()) attach("Console_PageMsg3", message->Line3);
            if (!message->Line4.empty()) attach("Console_PageMsg4", message->Line4);
            if (!message->ClientData.empty()) attach("Console_PageClientData", message->ClientData);
        }
        attach("Console_CallReason", reason);
        // Only a page carries the voicemail prefix. Unlike the optional values above, it is
        // attached even when empty, which is also what a missing registry object gives.
        if (!autoPark)
            attach("Console_VMPrefix", ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->VoicemailPrefix : "");

        // The slot takes the caller's pointer, not a copy, so the call must stay alive while the
        // slot names it. It is filled ahead of the request and emptied again below if the request
        // is refused.
        ctx_.G_InvokeIDs.PendingMoveCall = call;
        call->ServiceQCall = true;
        call->MoveRequested = true;
        Log(tag, Quoted("G_OperatorOBJ.ICDRequestMoveCall(" + std::to_string(id) + "," + serviceQueue + "," +
                        call->ResourceGroup + ")"));
        int32_t invoke = 0;
        // The destination queue first, the call's resource group second
        // (where the server reads each).
        const int32_t result = agent_.ICDRequestMoveCall(id, serviceQueue, call->ResourceGroup, invoke);
        if (result == 0) ctx_.G_InvokeIDs.MoveCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("G_OperatorOBJ.ICDRequestMoveCall", result, invoke));
        // After an accepted request MoveRequested stays set and both pending fields stay filled:
        // the move is still under way when this method returns.
        if (result == 0) {
            call->ServiceQCall = false;
            call->HoldRequested = false;
            return true;
        }
        // Nothing is on its way: the slot must not keep a call that may go,
        // and the call is no longer being moved. Its hold and service-queue
        // marks stay, so a second park for page of it is refused.
        call->MoveRequested = false;
        ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
        ctx_.G_InvokeIDs.PendingMoveReason.clear();
        // Without a prompts object the refusal shows only in the log and in the return value.
        if (ctx_.Prompts) ctx_.Prompts->ShowInformation(failure, mbOK);
        return false;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

// Sends the page itself, independent of any parked call: a call id of 0 goes out as it is. True
// means the request was accepted; whether the page succeeded is learned in ProcessConfirmation or
// ProcessFailure through the Page slot.
bool TPhoneRoutines::GP_SendXMLMessage(const TXMLMsgPage* message, const std::string& receiver,
                                       const std::string& extension, int32_t callId, const std::string& pageGroup)
{
    const std::string tag = "GP_SendXMLMessage";
    try {
        if (!message) {
            Log(tag, Quoted("No Page Message Object"));
            return false;
        }
        // Both refusals come before the Page slot is touched, so a page still waiting for its
        // answer keeps its identifier.
        if (!message->HasMessage()) {
            Log(tag, Quoted("No Page Message"));
            return false;
        }
        Log(tag, Quoted("SendXMLMessage(" + message->MessageRef + "," + receiver + "," + std::to_string(callId) + "," +
                        message->Line1 + "," + message->Line2 + "," + message->Line3 + "," + message->Line4 + "," +
                        extension + "," + pageGroup + "," + YesNo(message->Urgent) + ",-1,-1," +
                        message->ClientData + ")"));
        common::TXMLMessageRequest request;
        request.ItemReference = message->MessageRef;
        request.QueueReference = receiver;
        request.CallIndex = callId;
        // All four lines are sent, empty ones included, so that each text keeps its position.
        request.Lines = {message->Line1, message->Line2, message->Line3, message->Line4};
        request.DestinationExtension = extension;
        request.DestinationGroup = pageGroup;
        request.Urgent = message->Urgent;
        // Priority and timeout go out as a fixed -1, not as the message's own values, which
        // GP_ParkForPage attaches to the call instead. The log text above spells out the same two
        // numbers, so change both places together.
        request.Priority = -1;
        request.Timeout = -1;
        request.ClientData = message->ClientData;
        int32_t invoke = 0;
        const int32_t result = agent_.SendXMLMessage(request, invoke);
        if (result == 0) ctx_.G_InvokeIDs.Page = static_cast<uint32_t>(invoke);
        Log(tag, Result("SendXMLMessage", result, invoke));
        return result == 0;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

// Allows one recall at a time, with RecallPage as the busy mark: 0 is free. While it holds 41,
// another call is only logged; the answer to 41, good or bad, sets it back to 0 and lets the next
// one through.
void TPhoneRoutines::GP_RetractPageMessage(const std::string& transactionNumber)
{
    const std::string tag = "GP_RetractPageMessage";
    try {
        TInvokeIDs& ids = ctx_.G_InvokeIDs;
        if (ids.RecallPage != 0) {
            Log(tag, Quoted("Already retracting a message") + "," +
                         Quoted("TransNo:" + std::to_string(ids.RecallPage)) + "," +
                         Quoted("MsgTransNo:" + transactionNumber));
            return;
        }
        if (transactionNumber.empty()) {
            Log(tag, Quoted("No message transaction number"));
            return;
        }
        Log(tag, Quoted("G_OperatorOBJ.RecallXMLMessage(" + transactionNumber + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.RecallXMLMessage(transactionNumber, invoke);
        // The slot is taken only when the request was accepted. After a refusal it stays 0 and the
        // operator can try again at once.
        if (result == 0) ids.RecallPage = static_cast<uint32_t>(invoke);
        Log(tag, Result("G_OperatorOBJ.RecallXMLMessage", result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Guarded like the recall, here by GroupPickup. The return value tells nothing: the outcome
// reaches the call events through GroupPickupConfirmed, set when the answer is processed.
void TPhoneRoutines::GP_GroupPickUpCall(const std::string& device, int32_t callId)
{
    const std::string tag = "GP_GroupPickUpCall";
    try {
        TInvokeIDs& ids = ctx_.G_InvokeIDs;
        // The log line names the device and call of the new attempt beside the identifier of the
        // old one, so the dropped request can be traced.
        if (ids.GroupPickup != 0) {
            Log(tag, Quoted("Already answering a call") + "," + Quoted("TransNo:" + std::to_string(ids.GroupPickup)) +
                         "," + Quoted("Device:" + device) + "," + Quoted("CallID:" + std::to_string(callId)));
            return;
        }
        Log(tag, Quoted("ICDDevicePickupCall(" + device + "," + std::to_string(callId) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDDevicePickupCall(device, callId, invoke);
        if (result == 0) ids.GroupPickup = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDDevicePickupCall", result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Chooses between two delete requests by the state of the link, not of `call`, so it must run
// while the link's properties still describe that call. In any other state nothing is sent or
// logged.
void TPhoneRoutines::GP_ClearDownCallData(TCallObject* call, const std::string& label)
{
    const std::string tag = "GP_ClearDownCallData";
    try {
        if (!call) return;
        const TICDAgentProperties& p = agent_.Properties();
        const bool own = call->DataAddedBy == p.ClientReference;
        // With status 7, instance 1 and type 1 the packet is deleted only if this console added
        // the call's data. With status 7, instance 2 and type 2, or status 1 and type 1, it does
        // not matter who added it. Status 7, instance 2 and type 1 matches none, and the method
        // returns without a request.
        const bool onCall = (p.CallStatus == kStatusAlerting && p.CallType == kTypeInbound) ||
                            (p.CallStatus == kStatusInformation && p.CallInstance == kInstanceNew &&
                             p.CallType == kTypeInbound && own) ||
                            (p.CallStatus == kStatusInformation && p.CallInstance == kInstanceTransfer &&
                             p.CallType == kTypeOutbound);
        int32_t invoke = 0;
        int32_t result = 0;
        std::string request;
        if (onCall) {
            request = "ICDDeleteDataPacket";
            Log(tag, Quoted(request + "(" + std::to_string(call->IPCID) + ",PACKET_TYPE_SYSTEM," + label + ")"));
            result = agent_.ICDDeleteDataPacket(call->IPCID, PACKET_TYPE_SYSTEM, label, "", invoke);
        } else if (p.CallStatus == kStatusQueued && !call->ServiceQCall) {
            // The request names the call alone: the server finds its queue.
            request = "ICDQueuedCallDeleteDataPacket";
            Log(tag, Quoted(request + "(" + p.CallDestinationUnique + "," + std::to_string(call->IPCID) +
                            ",PACKET_TYPE_SYSTEM," + label + ")"));
            result = agent_.ICDQueuedCallDeleteDataPacket(call->IPCID, PACKET_TYPE_SYSTEM, label, "", invoke);
        } else {
            return;
        }
        // The slot is shared with GP_ParkForPage and DeleteQueuedCallPacket, so it names the
        // latest accepted deletion of the three.
        if (result == 0) ctx_.G_InvokeIDs.DeleteData = static_cast<uint32_t>(invoke);
        Log(tag, Result(request, result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Sends the queued form without looking at the link's state, unlike GP_ClearDownCallData: the
// caller must know that the call is queued. `queueRef` serves the log alone, as the request names
// only the call.
void TPhoneRoutines::DeleteQueuedCallPacket(TCallObject* call, const std::string& label, const std::string& queueRef,
                                            const std::string& tag)
{
    try {
        if (!call) return;
        Log(tag, Quoted("ICDQueuedCallDeleteDataPacket(" + std::to_string(call->IPCID) + "," + queueRef +
                        ",PACKET_TYPE_SYSTEM," + label + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDQueuedCallDeleteDataPacket(call->IPCID, PACKET_TYPE_SYSTEM, label, "", invoke);
        if (result == 0) ctx_.G_InvokeIDs.DeleteData = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDDeleteDataPacket", result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Sends nothing when the number already has the wanted state. The number is not altered here, so a
// repeated call sends again until its BLF has been updated elsewhere. The invoke identifier is
// logged but not kept, so no slot waits for this answer.
void TPhoneRoutines::GP_ModifyBLFState(const TDirectoryGroupNo& number, const std::string& contactRef, bool blf)
{
    const std::string tag = "GP_ModifyBLFState";
    try {
        if (number.BLF == blf) return;
        Log(tag, Quoted("ICDAmendDirectoryGroupNumber(" + number.Ref + "," + number.GroupRef + "," + contactRef + "," +
                        (blf ? "Y" : "N") + ")"));
        int32_t invoke = 0;
        const int32_t result =
            agent_.ICDAmendDirectoryGroupNumber(number.Ref, contactRef, blf, number.GroupRef, invoke);
        Log(tag, Result("ICDAmendDirectoryGroupNumber", result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Follows the contact's AlternateOf list to its holders and searches each for pointers back to it.
// One holder can give several links: as assistant and twice as alternate makes three entries. The
// result suits the `usedBy` of GP_DeleteContactFromServer; a null contact gives an empty list.
std::vector<TContactLinkItem> ContactLinksTo(const TContactRepository* contact)
{
    std::vector<TContactLinkItem> links;
    if (!contact) return links;
    for (int i = 0; i < contact->AlternateOf.Count(); ++i) {
        const TContactRepository* holder = contact->AlternateOf.GetObject(i);
        if (!holder) continue;
        // Contacts are matched by address, so `contact` must be the very object the lists point
        // to, not a copy of it.
        if (holder->Assistant && holder->Assistant->AlternateRepository == contact)
            links.push_back({holder->Assistant->AlternateItemDetails.ItemRef, true});
        for (int a = 0; a < holder->Alternates.Count(); ++a) {
            const TAlternateDisplayObject* alternate = holder->Alternates.At(a);
            if (alternate && alternate->AlternateRepository == contact)
                links.push_back({alternate->AlternateItemDetails.ItemRef, false});
        }
    }
    return links;
}

// Asks every question before the first request, so stopping at either one leaves the server
// unchanged. With two links, three requests follow: two item deletions, recorded in
// ContactChanges, then the contact's own, recorded in Contacts.
int32_t TPhoneRoutines::GP_DeleteContactFromServer(const std::string& contactRef,
                                                   const std::vector<TContactLinkItem>& usedBy)
{
    const std::string tag = "GP_DeleteContactFromServer";
    static const std::string kDeleteContactCaption = "Delete Contact";
    try {
        // Without prompts nobody can agree to the deletion, so nothing is deleted.
        if (!ctx_.Prompts) return 1;
        const TStringConstants& t = ctx_.Texts;
        const unsigned buttons = mbYes | mbNo | mbCancel;
        const std::string question =
            t.strIF_YOU_DELETE_CONTACT_WILL_NO_LONGER_EXIST + "\n\n" + t.strSURE_YOU_WANT_TO_DELETE_CONTACT + "\n\n";
        // No and Cancel count alike: any answer but Yes ends here with 1.
        if (ctx_.Prompts->Question(kDeleteContactCaption, question, buttons) != mrYes) return 1;
        if (!usedBy.empty()) {
            if (ctx_.Prompts->Question(kDeleteContactCaption,
                                       t.strCONTACT_USED_ELSEWHERE + "\n" + t.strCONTACT_WILL_NO_LONGER_BE_USED +
                                           "\n\n" + t.strSURE_TO_CONTINUE,
                                       buttons) != mrYes)
                return 1;
            // The links go first, while the contact they name still exists. The loop does not wait
            // for the server's answers; those arrive one by one later.
            for (const TContactLinkItem& link : usedBy) {
                Log(tag, Quoted(link.Assistant ? "Removing Assistant" : "Removing Alternate"));
                GP_DeleteContactItemFromServer(link.ItemRef);
            }
        }
        Log(tag, Quoted("ICDDeleteContactDetails(" + contactRef + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDDeleteContactDetails(contactRef, invoke);
        if (result == 0) ctx_.G_InvokeIDs.Contacts = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDDeleteContactDetails", result, invoke));
        // Covers a request refused on the spot. A refusal that the server sends later is reported
        // by ProcessFailure.
        if (result != 0) ctx_.Prompts->ShowInformation(t.strMSG_FAILED_SEND_CONTACT_AMEND, mbOK);
        return result;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return 1;
    }
}

// Several item deletions can be outstanding at once, so the identifiers go into a list instead of
// a single slot.
int32_t TPhoneRoutines::GP_DeleteContactItemFromServer(const std::string& itemRef)
{
    const std::string tag = "GP_DeleteContactItemFromServer";
    try {
        Log(tag, Quoted("DeleteContactItem(" + itemRef + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.DeleteContactItem(itemRef, invoke);
        // Kept as text: invoke 57 is stored as "57", and both answer methods convert their
        // identifier the same way before searching.
        if (result == 0) ctx_.G_InvokeIDs.ContactChanges.push_back(std::to_string(invoke));
        Log(tag, Result("DeleteContactItem", result, invoke));
        return result;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return 1;
    }
}

void TPhoneRoutines::GP_DisplayXMLMsgReply(const TCallObject* call)
{
    const std::string tag = "GP_DisplayXMLMsgReply";
    try {
        if (!call || !call->PageResponse || call->PageResponse->ReplyType.empty()) return;
        // This is the status of the link, not of `call`. A queued call, status 8, therefore shows
        // no reply even if one has arrived.
        const int32_t status = agent_.Properties().CallStatus;
        if (status != kStatusAlerting && status != kStatusInformation) return;
        Log(tag, Quoted("WM_SHOWXMLMSGFORM"));
        if (ctx_.Window) ctx_.Window->PostMessage(WM_SHOWXMLMSGFORM, call->IPCID, 0);
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Adds nothing between the parts, so strDUE_TO_REASON must bring its own spaces. If the code has
// no reason text, the box shows `text` alone.
void TPhoneRoutines::FailureBox(const std::string& text, int32_t reasonCode)
{
    const std::string reason = EVT_GetFailReason(reasonCode, ctx_.Texts);
    GP_DisplayMsgBox(ctx_, reason.empty() ? text : text + ctx_.Texts.strDUE_TO_REASON + reason, mbOK, mtPlain);
}

// Tries the single slots first, then the list of contact items. A match is freed at once, so the
// same answer cannot count twice. False leaves everything as it was, and the caller can look for
// another owner of the identifier.
bool TPhoneRoutines::ProcessConfirmation(uint32_t invoke)
{
    // A free slot holds 0, so without this test an identifier of 0 would match the first idle one
    // and be taken for a confirmed request.
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (invoke == ids.Contacts) {
        ids.Contacts = 0;
    } else if (invoke == ids.Page) {
        // Read from the link's properties now, so the confirmation must be processed while they
        // still belong to it. The reference stays in LastPageRef until a recall is confirmed.
        const std::string reference = agent_.Properties().EventAgentReference;
        Log("EVT_Process_Confirmation", Quoted("EventAgentRef:" + reference));
        ids.LastPageRef = reference;
        ids.Page = 0;
    } else if (invoke == ids.RecallPage) {
        ids.LastPageRef.clear();
        ids.RecallPage = 0;
    } else if (invoke == ids.GroupPickup) {
        // Set before the slot is freed; ProcessFailure sets the same flag to false.
        events_.GroupPickupConfirmed = true;
        ids.GroupPickup = 0;
    } else {
        auto& items = ids.ContactChanges;
        const auto found = std::find(items.begin(), items.end(), std::to_string(invoke));
        if (found == items.end()) return false;
        items.erase(found);
    }
    return true;
}

// Mirrors ProcessConfirmation, with the same guard against 0, and tells the operator. The slot is
// freed before the box appears, so a new request of that kind is no longer held back by the failed
// one.
bool TPhoneRoutines::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    const TStringConstants& t = ctx_.Texts;
    if (invoke == ids.Page) {
        ids.Page = 0;
        FailureBox(t.strUNABLE_TO_PERFORM_PAGE_REQUEST, reasonCode);
    } else if (invoke == ids.RecallPage) {
        // LastPageRef is left alone: a page that could not be recalled is still the last one sent.
        ids.RecallPage = 0;
        FailureBox(t.strUNABLE_TO_RECLAIM_PAGE_REQUEST, reasonCode);
    } else if (invoke == ids.Contacts) {
        ids.Contacts = 0;
        GP_MouseOn(ctx_);
        FailureBox(t.strMSG_FAILED_DELETE_CONTACT, reasonCode);
    } else if (invoke == ids.GroupPickup) {
        events_.GroupPickupConfirmed = false;
        ids.GroupPickup = 0;
        // With reason 11 the operator sees no box, but the flag and the slot have been reset all
        // the same, so the next pickup can go out.
        if (reasonCode != kInvalidState) FailureBox(t.strUNABLE_TO_GROUPPICKUP_CALL, reasonCode);
    } else {
        // A refused contact-item request is no longer outstanding, and the
        // operator is told the contact was not changed.
        auto& items = ids.ContactChanges;
        // Only the refused item leaves the list. With "57" and "58" waiting, a failure of 57
        // leaves "58" to be answered on its own.
        const auto found = std::find(items.begin(), items.end(), std::to_string(invoke));
        if (found == items.end()) return false;
        items.erase(found);
        GP_MouseOn(ctx_);
        FailureBox(t.strMSG_FAILED_AMEND_CONTACT_HDR, reasonCode);
    }
    return true;
}

}  // namespace console
