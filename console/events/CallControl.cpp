/*
 * Sends the operator's answer, hold, park and retrieve requests to the ICD agent and follows them
 * to their outcome. An accepted request leaves its invoke id in a slot of ctx_.G_InvokeIDs;
 * ProcessConfirmation and ProcessFailure later compare an incoming id with those slots, finish the
 * action and empty the slot. Zero means nothing is under way. Hold and park first attach data to
 * the call, running the main loop while they wait, and then ask for a destination; the
 * confirmation starts the blind transfer that moves the call there.
 */
#include "console/events/CallControl.h"

#include "console/events/CTCallEvents.h"
#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace console {

namespace {

// Blank text is caught first, since substr would throw on the npos position. For "  2001 " the
// first character kept is at 2 and the last at 5, which gives a length of 4.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Result(const std::string& request, int32_t result, int32_t invoke)
{
    return Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke));
}

// Queue states 0, 2 and 3 stop automatic answering, while state 1, for example, allows it. An
// answer the operator asks for is not held back by this.
bool OutOfHours(int32_t state)
{
    return state == 0 || state == 2 || state == 3;
}

}  // namespace

TCallControl::TCallControl(TConsoleContext& ctx, TICDAgent& agent, TPump pump)
    : ctx_(ctx), agent_(agent), pump_(std::move(pump))
{
    // WaitForAttach calls the pump without testing it, so an empty one is refused at construction.
    // The member is tested because the argument has been moved from.
    if (!pump_) throw std::invalid_argument("TCallControl needs a way to run the main loop");
}

void TCallControl::Log(const std::string& tag, const std::string& fields)
{
    // Without fields the tag stands alone, with no trailing comma.
    GP_WriteLog(ctx_, fields.empty() ? Quoted(tag) : Quoted(tag) + "," + fields);
}

void TCallControl::Exception(const std::string& tag, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
}

void TCallControl::Box(const std::string& text)
{
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(text, mbOK);
}

void TCallControl::ClearDialBox()
{
    if (ctx_.Window) ctx_.Window->ClearDialingBox();
}

// Both ways of answering share this test, so a chosen call and the next call cannot be requested
// at the same time.
bool TCallControl::AnswerOutstanding() const
{
    return ctx_.G_InvokeIDs.AnswerNextQCall != 0 || ctx_.G_InvokeIDs.AnswerQCall != 0;
}

bool TCallControl::HasCurrentCall() const
{
    return ctx_.CallLists() && ctx_.CallLists()->CurrentCallCount() > 0;
}

// Zero, also the value without settings, means no limit when CC_AnswerNextCall chooses a call, and
// no automatic second try when ProcessFailure handles reason 11.
int32_t TCallControl::AnswerNextMaxRetries() const
{
    return ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->AnswerNextFailureMaxRetries : 0;
}

// Only the first service queue is used. Empty text means there is none, and hold, park and
// retrieve then stop before sending anything.
std::string TCallControl::ServiceQueueRef() const
{
    if (!ctx_.ServiceQueues || ctx_.ServiceQueues->Count() == 0) return {};
    const TICDQueue* queue = ctx_.ServiceQueues->GetObject(0);
    return queue ? queue->Reference : std::string();
}

// Searches the queues, then the service queues, then the matching list. Negative ids are refused
// because -1 marks a call without a server id and could match an unrelated one. The lock covers
// only the first search, so look the call up again after events have run.
TCallObject* TCallControl::FindCall(int32_t ipCallId) const
{
    if (ipCallId < 0) return nullptr;
    if (ctx_.Queues) {
        std::lock_guard guard(ctx_.Queues->CallLock());
        for (TCallObject* call : ctx_.Queues->AllQueues().Calls) {
            if (call && call->IPCID == ipCallId) return call;
        }
    }
    if (ctx_.ServiceQueues) {
        for (TCallObject* call : ctx_.ServiceQueues->Calls) {
            if (call && call->IPCID == ipCallId) return call;
        }
    }
    return ctx_.CallMatchingList.FindCall(ipCallId, true);
}

void TCallControl::CC_AnswerCall(TCallObject* call)
{
    const std::string tag = "CC_AnswerCall";
    try {
        Log(tag, "");
        if (!call) return;
        if (AnswerOutstanding()) {
            Log(tag, Quoted("Already answering call"));
            return;
        }
        if (call->QueueLocationType == ACD_QUEUE_LOCATION_TYPE) {
            Log(tag, Quoted("ACD type calls cannot be answered") + "," + Quoted("CallID:" + std::to_string(call->IPCID) + ")"));
            return;
        }
        Log(tag, Quoted("ICDAcceptQueueCall(" + call->DeliveryQueueRef + "," + std::to_string(call->IPCID) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDAcceptQueueCall(call->DeliveryQueueRef, call->IPCID, invoke);
        // Stored only when the request was accepted. After a refusal the slot stays 0, and the
        // next attempt is not turned away as already answering.
        if (result == 0) ctx_.G_InvokeIDs.AnswerQCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDAcceptQueueCall", result, invoke));
        if (result != 0 && ctx_.Prompts) ctx_.Prompts->Warn({}, ctx_.Texts.strMSG_ANS_CALL_FAILURE_A, mbOK);
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(true);
    } catch (const std::exception& e) {
        Exception("CallControl.CC_AnswerCall", e);
    }
}

// Picks the first call in list order that is not of the ACD type, not already requested and not
// over the retry limit, and asks the agent for it. A refusal or a failure posts WM_ANSWERNEXTCALL
// to start the choice again.
void TCallControl::CC_AnswerNextCall(bool automatic)
{
    const std::string tag = "CC_AnswerNextCall";
    try {
        if (!ctx_.Queues) return;
        // Held until the method ends, because calls refers to the live list and the chosen call
        // comes from it.
        std::unique_lock guard(ctx_.Queues->CallLock());
        const TCallPriorityList& calls = ctx_.Queues->AllQueues().Calls;
        if (calls.empty()) return;
        Log(tag, "");
        if (AnswerOutstanding()) {
            Log(tag, Quoted("Already answering call"));
            return;
        }
        const int32_t maxRetries = AnswerNextMaxRetries();
        TCallObject* chosen = nullptr;
        size_t position = 0;
        for (size_t n = 0; n < calls.size(); ++n) {
            TCallObject* call = calls[n];
            if (!call) continue;
            if (call->QueueLocationType == ACD_QUEUE_LOCATION_TYPE) {
                Log(tag, Quoted("ACD type calls cannot be answered") + "," + Quoted("CallID:" + std::to_string(call->IPCID)));
                continue;
            }
            if (call->AnswerRequested) continue;
            // The limit counts retries after the first try. With a maximum of 3, a call with 3
            // failed attempts is still chosen and one with 4 is passed over, so it gets four
            // tries.
            if (maxRetries <= 0 || maxRetries >= call->FailedAnswerAttempts) {
                chosen = call;
                position = n;
                break;
            }
            Log(tag, Quoted("ItemNo:" + std::to_string(n)) + "," + Quoted("CallID:" + std::to_string(call->IPCID)) + "," +
                         Quoted("Maximum answer retries exceeded") + "," +
                         Quoted("Retries:" + std::to_string(call->FailedAnswerAttempts)) + "," +
                         Quoted("Maximum:" + std::to_string(maxRetries)));
            // With a call already in hand nothing more is answered now. The count is reset so that
            // this call can be chosen again next time.
            if (HasCurrentCall()) {
                Log(tag, Quoted("A Call has already been answered.") + "," + Quoted("Resetting Failed Answer Attempts"));
                call->FailedAnswerAttempts = 0;
                break;
            }
        }
        if (!chosen) {
            Log(tag, Quoted("No more calls left to answer."));
            return;
        }
        // Checked before AnswerRequested is set, so a call left waiting here stays available to
        // the operator. A queue that is not found does not block the answer.
        if (automatic) {
            const int index = ctx_.Queues->IndexOfQueue(chosen->DeliveryQueueRef);
            const TQueueObject* queue = index >= 0 ? ctx_.Queues->GetObject(index) : nullptr;
            if (queue && OutOfHours(queue->State)) {
                Log(tag, Quoted("Trying to autoanswer out of hours queued call."));
                return;
            }
        }
        chosen->AnswerRequested = true;
        if (position > 0) Log(tag, Quoted("Wrong call being answered") + "," + Quoted("CallNo:" + std::to_string(position)));
        Log(tag, Quoted("ICDAcceptQueueCall(" + chosen->DeliveryQueueRef + "," + std::to_string(chosen->IPCID) + ")"));
        // Recorded before the request goes out, because a failure arrives with only the invoke id
        // and ProcessFailure finds the call through this field.
        ctx_.G_InvokeIDs.AnswerNextCallID = chosen->IPCID;
        ctx_.G_InvokeIDs.AnswerNextQCall = 0;
        int32_t invoke = 0;
        const int32_t result = agent_.ICDAcceptQueueCall(chosen->DeliveryQueueRef, chosen->IPCID, invoke);
        if (result == 0) ctx_.G_InvokeIDs.AnswerNextQCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDAcceptQueueCall", result, invoke));
        // The mark is taken back, otherwise the posted retry would skip this call as already
        // requested.
        if (result != 0) {
            ctx_.G_InvokeIDs.AnswerNextCallID = -1;
            chosen->AnswerRequested = false;
            // Trying again only helps while the session lasts; with the link
            // down the message would come straight back, forever.
            if (agent_.Properties().LoggedIn && ctx_.Window) ctx_.Window->PostMessage(WM_ANSWERNEXTCALL, 0, 0);
        }
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(true);
    } catch (const std::exception& e) {
        Exception("CallControl.CC_AnswerNextCall", e);
    }
}

// Labels the call with who held it, for whom and why, then asks to move it to the service queue.
// Success here only means the request is on its way; MoveConfirmed transfers the call and
// MoveFailed undoes the marks.
void TCallControl::CC_HoldCall(const std::string& callForExt, const std::string& callForName, TCallObject* call)
{
    const std::string tag = "CC_HoldCall";
    try {
        if (!call || call->HoldRequested) return;
        // Set before the first wait. The main loop runs during the waits, and a second hold or
        // park of the same call must be ignored meanwhile.
        call->HoldRequested = true;
        call->CallForExt = callForExt;
        call->CallForName = callForName;
        const std::string serviceQueue = ServiceQueueRef();
        if (serviceQueue.empty()) {
            Box(ctx_.Texts.strMSG_HELD_CALL_FAILURE);
            ClearDialBox();
            call->HoldRequested = false;
            return;
        }
        // The id outlives the call object. Each attach looks the call up again by it and updates
        // the call variable, which the lambda below captures by reference.
        const int32_t id = call->IPCID;
        Log(tag, Quoted("Add data to call"));
        const auto attach = [&](const std::string& label, const std::string& data) {
            return AttachAndRefind(tag, call, id, label, data);
        };
        // A false result means the call has gone, not that a packet was refused, so there are no
        // marks left to undo.
        if (!attach("Console_DataAddedBy", agent_.Properties().ClientReference)) return;
        // Either value being present sends both packets: extension "2001" with no name also
        // attaches an empty name. CC_ParkCall instead sends only the values that are filled.
        if (!call->CallForExt.empty() || !call->CallForName.empty()) {
            // Copied before the first wait, so the second packet does not depend on the object
            // found afterwards.
            const std::string name = call->CallForName;
            if (!attach("Console_CallForExt", call->CallForExt)) return;
            if (!attach("Console_CallForName", name)) return;
        }
        if (!Trimmed(call->HeldNotes).empty()) {
            if (!attach("Console_HeldNotes", call->HeldNotes)) return;
        }
        if (!attach("Console_CallReason", "Held")) return;

        // The answer brings only an invoke id, so the handlers take the call and the purpose of
        // the move from these pending fields. The purpose also selects the failure message.
        ctx_.G_InvokeIDs.PendingMoveCall = call;
        call->ServiceQCall = true;
        call->MoveRequested = true;
        ctx_.G_InvokeIDs.PendingMoveReason = "Held";
        Log(tag, Quoted("RequestMoveCall(" + std::to_string(id) + "," + serviceQueue + ",)"));
        int32_t invoke = 0;
        // The service queue is the move's destination (the server reads
        // the queue there); no resource group: the operator's default.
        const int32_t result = agent_.ICDRequestMoveCall(id, serviceQueue, "", invoke);
        if (result == 0) ctx_.G_InvokeIDs.MoveCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDRequestMoveCall", result, invoke));
        // A refused request gets no later event, so everything set for the move is undone here,
        // and the operator can try again.
        if (result != 0) {
            Box(ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_HOLD);
            call->MoveRequested = false;
            call->ServiceQCall = false;
            call->HoldRequested = false;
            // Nothing is on its way to be moved.
            ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
            ctx_.G_InvokeIDs.PendingMoveReason.clear();
        } else {
            // The call joins the service queue when the server reports it.
            call->ServiceQCall = false;
        }
        ClearDialBox();
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Attaches one packet, waits for the answer and finds the call again, since the old pointer may no
// longer be valid. The result tells only whether the call still exists; a refused or unanswered
// packet does not stop the hold or park.
bool TCallControl::AttachAndRefind(const std::string& tag, TCallObject*& call, int32_t id, const std::string& label,
                                   const std::string& data)
{
    // The wait runs other events, which may end the call.
    GP_AddDataToCall(id, PACKET_TYPE_SYSTEM, label, true, data);
    call = FindCall(id);
    if (!call) Log(tag, Quoted("Call gone while adding data") + "," + Quoted("CallID:" + std::to_string(id)));
    return call != nullptr;
}

// Works like CC_HoldCall but asks for a park device and uses the ParkCall slot. Both share
// HoldRequested, so a call is not held and parked at once.
void TCallControl::CC_ParkCall(const std::string& callForExt, const std::string& callForName, TCallObject* call,
                               bool personalPark, bool reEstablish, const TParkRequest& request)
{
    const std::string tag = "CC_ParkCall";
    try {
        if (!call || call->HoldRequested) return;
        // Without settings, parking is allowed.
        if (ctx_.G_Operator_Registry && !ctx_.G_Operator_Registry->AllowCallParking) return;
        Log(tag, Quoted(std::string("ReEstablish:") + (reEstablish ? "Yes" : "No")) + "," +
                     Quoted(std::string("PersonalPark:") + (personalPark ? "Yes" : "No")));
        call->HoldRequested = true;
        // A park being re-established keeps the details already on the call. A new one replaces
        // them and, unless personal, empties ParkForHdrRef so that an earlier reference does not
        // linger.
        if (!reEstablish) {
            call->ParkForHdrRef = personalPark ? request.ParkForRef : std::string();
            call->CallForExt = callForExt;
            call->CallForName = callForName;
        }
        const std::string serviceQueue = ServiceQueueRef();
        if (serviceQueue.empty()) {
            Box(ctx_.Texts.strMSG_PARK_CALL_FAILURE);
            call->HoldRequested = false;
            return;
        }
        const int32_t id = call->IPCID;
        // Removes the completion mark of an earlier stay in the service queue before the new data
        // goes on. The answer is not waited for; the handlers only empty the DeleteData slot.
        Log(tag, Quoted("ICDDeleteDataPacket(" + std::to_string(id) + ",PACKET_TYPE_SYSTEM,SERVICE_QUEUE_CALL_COMPLETED)"));
        int32_t deleteInvoke = 0;
        const int32_t deleted =
            agent_.ICDDeleteDataPacket(id, PACKET_TYPE_SYSTEM, "Console_ServiceQCallCompleted", "", deleteInvoke);
        if (deleted == 0) ctx_.G_InvokeIDs.DeleteData = static_cast<uint32_t>(deleteInvoke);
        Log(tag, Result("ICDDeleteDataPacket", deleted, deleteInvoke));

        Log(tag, Quoted("Add data to call"));
        if (!AttachAndRefind(tag, call, id, "Console_DataAddedBy", agent_.Properties().ClientReference)) return;
        if (!call->CallForHdrRef.empty() && !AttachAndRefind(tag, call, id, "ECO_ContactID", call->CallForHdrRef))
            return;
        if (!call->CallForExt.empty() && !AttachAndRefind(tag, call, id, "Console_CallForExt", call->CallForExt))
            return;
        if (!call->CallForName.empty() && !AttachAndRefind(tag, call, id, "Console_CallForName", call->CallForName))
            return;
        if (personalPark && !call->ParkForHdrRef.empty() &&
            !AttachAndRefind(tag, call, id, "Console_ParkForHdrRef", call->ParkForHdrRef))
            return;
        if (!AttachAndRefind(tag, call, id, "PARKED_BY", agent_.Properties().LoginName)) return;
        if (!AttachAndRefind(tag, call, id, "Console_CallReason", "Parked")) return;

        ctx_.G_InvokeIDs.PendingMoveReason = "Parked";
        ctx_.G_InvokeIDs.PendingMoveCall = call;
        call->ServiceQCall = true;
        // Without a chosen park device the server takes a free one.
        const std::string deviceNumber = request.Device;
        const std::string resourceGroup = request.ResourceGroup;
        call->MoveRequested = true;
        Log(tag, Quoted("G_OperatorOBJ.RequestParkCall(" + std::to_string(id) + "," + deviceNumber + "," +
                        serviceQueue + "," + resourceGroup + ")"));
        int32_t invoke = 0;
        // The server reads the request's first reference as the queue the
        // call is parked for and the second as the park device's resource
        // group; the other way round it refuses every park as an invalid
        // reference.
        const int32_t result = agent_.RequestParkCall(id, serviceQueue, resourceGroup, deviceNumber, invoke);
        if (result == 0) ctx_.G_InvokeIDs.ParkCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("G_OperatorOBJ.RequestParkCall", result, invoke));
        // As with a refused hold, no event will follow, so the marks and the pending move are
        // cleared at once.
        if (result != 0) {
            Box(ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_PARK);
            call->MoveRequested = false;
            call->ServiceQCall = false;
            call->HoldRequested = false;
            ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
            ctx_.G_InvokeIDs.PendingMoveReason.clear();
        } else {
            call->ServiceQCall = false;
        }
        ClearDialBox();
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Brings a call back from the service queue, one at a time and only while there is no current
// call. The call object is optional: without it the camp-on case is skipped and the request goes
// by id alone.
void TCallControl::CC_RetrieveServiceQueueCall(int32_t ipCallId, TCallObject* call, const std::string& revertStatus)
{
    const std::string tag = "CC_RetrieveServiceQueueCall";
    try {
        if (ctx_.G_InvokeIDs.RetrieveSQCall != 0) {
            Log(tag, Quoted("Already retrieving a call."));
            return;
        }
        const std::string serviceQueue = ServiceQueueRef();
        if (serviceQueue.empty()) {
            Log(tag, Quoted("No service queues."));
            return;
        }
        if (HasCurrentCall()) {
            Log(tag, Quoted("Already have a current call."));
            return;
        }
        if (call) {
            call->MoveRequested = false;
            // A camped-on call is fetched by call completion instead of by accepting it from the
            // queue. AutoRetrieve and the completion id are set before the request and withdrawn
            // if it is refused.
            if (call->ServiceQReason == "Campon" && call->UserDisplayCampon) {
                call->AutoRetrieve = true;
                Log(tag, Quoted("ICDCallCompletion(" + serviceQueue + "," + std::to_string(call->IPCID) +
                                ",ICDCC_TYPE_HOLD,)"));
                ctx_.G_InvokeIDs.CallCompletionID = call->IPCID;
                int32_t invoke = 0;
                const int32_t result = agent_.ICDCallCompletion(serviceQueue, "", 0, call->IPCID, invoke);
                if (result == 0) {
                    ctx_.G_InvokeIDs.CallCompletion = static_cast<uint32_t>(invoke);
                } else {
                    ctx_.G_InvokeIDs.CallCompletionID = -1;
                    call->AutoRetrieve = false;
                }
                Log(tag, Result("ICDCallCompletion", result, invoke));
                return;
            }
        }
        Log(tag, Quoted("Add queue data to call"));
        // The wait runs the main loop, during which the call may end, so from here on only the id
        // is used and no longer the call object. The accept request follows even if the packet
        // could not be attached.
        GP_AddQueueDataToCall(ipCallId, PACKET_TYPE_SYSTEM, "Revert Status", true, serviceQueue, revertStatus);
        Log(tag, Quoted("ICDAcceptQueueCall(" + serviceQueue + "," + std::to_string(ipCallId) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDAcceptQueueCall(serviceQueue, ipCallId, invoke);
        if (result == 0) ctx_.G_InvokeIDs.RetrieveSQCall = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDAcceptQueueCall", result, invoke));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Returns true once the agent has accepted the request. With wait set it returns only after an
// answer, a lost link or the timeout, and those too give true, so the result does not prove that
// the data reached the call.
bool TCallControl::GP_AddDataToCall(int32_t ipCallId, int32_t kind, const std::string& label, bool wait,
                                    const std::string& data)
{
    const std::string tag = "GP_AddDataToCall";
    try {
        Log(tag, Quoted("ICDAttachDataPacket(" + std::to_string(ipCallId) + "," + std::to_string(kind) + "," + label +
                        "," + data + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDAttachDataPacket("", ipCallId, kind, label, data, invoke);
        if (result == 0) ctx_.G_InvokeIDs.AttachData = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDAttachDataPacket", result, invoke));
        if (result != 0) return false;
        if (wait) WaitForAttach(tag);
        return true;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

// The same contract as GP_AddDataToCall, but the packet is addressed to the call within the given
// queue. Both use the one AttachData slot, so packets that belong together are sent one after
// another with wait set.
bool TCallControl::GP_AddQueueDataToCall(int32_t ipCallId, int32_t kind, const std::string& label, bool wait,
                                         const std::string& queueRef, const std::string& data)
{
    const std::string tag = "GP_AddQueueDataToCall";
    try {
        Log(tag, Quoted("ICDQueuedCallAttachDataPacket(" + queueRef + "," + std::to_string(ipCallId) + "," +
                        std::to_string(kind) + "," + label + "," + data + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDQueuedCallAttachDataPacket(queueRef, ipCallId, kind, label, data, invoke);
        if (result == 0) ctx_.G_InvokeIDs.AttachData = static_cast<uint32_t>(invoke);
        Log(tag, Result("ICDQueuedCallAttachDataPacket", result, invoke));
        if (result != 0) return false;
        if (wait) WaitForAttach(tag);
        return true;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

// Waits until a handler empties the AttachData slot, which can happen because the pump runs the
// main loop. On a lost link or a timeout the slot is emptied here, so a late answer no longer
// matches it.
void TCallControl::WaitForAttach(const std::string& tag)
{
    const int32_t timeoutMs = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->ServerRequestsTimeOutMS : 15000;
    // A timeout of zero or less puts the deadline at the present, so the wait gives up before the
    // first pump. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (ctx_.G_InvokeIDs.AttachData != 0) {
        if (!agent_.Properties().Connected) {
            Log(tag, Quoted("Link lost while waiting for the data to be attached"));
            ctx_.G_InvokeIDs.AttachData = 0;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Log(tag, Quoted("No answer to the attached data") + "," + Quoted("TimeOut:" + std::to_string(timeoutMs)));
            ctx_.G_InvokeIDs.AttachData = 0;
            return;
        }
        pump_(10);
    }
}

// Returns false for an id that fits no slot, which tells the caller that the confirmation belongs
// to something else.
bool TCallControl::ProcessConfirmation(uint32_t invoke)
{
    // Empty slots hold 0, so an id of 0 would match the first empty one.
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (invoke == ids.ParkCall || invoke == ids.MoveCall) {
        MoveConfirmed(invoke == ids.ParkCall);
    } else if (invoke == ids.CallCompletion) {
        ids.CallCompletion = 0;
        ids.CallCompletionID = -1;
    } else if (invoke == ids.AttachData) {
        ids.AttachData = 0;
    } else if (invoke == ids.DeleteData) {
        ids.DeleteData = 0;
    } else if (invoke == ids.RetrieveSQCall) {
        ids.RetrieveSQCall = 0;
    } else if (invoke == ids.AnswerQCall) {
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(false);
        ids.AnswerQCall = 0;
    } else if (invoke == ids.AnswerNextQCall) {
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(false);
        ids.AnswerNextQCall = 0;
    } else {
        return false;
    }
    return true;
}

// The agent's EventName now holds the chosen destination, and the call is blind transferred there
// by the server or, in driver mode, by the CTI driver. Either way the move slot and the pending
// fields are emptied at the end.
void TCallControl::MoveConfirmed(bool park)
{
    const std::string tag = "EVT_Process_Confirmation";
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    // The server has chosen where the call goes; the blind transfer moves it.
    TCallObject* call = ids.PendingMoveCall;
    // The call may have ended since the request; going on hook clears PendingMoveCall. The slots
    // must still be emptied, or the move would seem to be under way.
    if (!call) {
        Log(tag, Quoted("No call object found"));
    } else {
        // Without settings the server does the transfer. Driver mode needs both server options
        // off.
        const bool server = !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->ServerBasedBlindTransfer ||
                            ctx_.G_Operator_Registry->ServerBasedCallControl;
        const std::string destination = ReturnNumericOnlyString(ctx_, agent_.Properties().EventName, false, "#*");
        if (server) {
            const std::string device =
                ctx_.G_Operator_Registry ? Trimmed(ctx_.G_Operator_Registry->UserExt) : std::string();
            Log(tag, Quoted("G_OperatorOBJ.BlindTransfer(" + device + "," + std::to_string(call->IPCID) + "," +
                            destination + ")"));
            int32_t invoke = 0;
            const int32_t result = agent_.BlindTransfer(device, call->IPCID, destination, invoke);
            ids.BlindTransfer = result == 0 ? static_cast<uint32_t>(invoke) : 0;
            // The move's purpose becomes the transfer's.
            ids.BlindTransferReason = result == 0 ? ids.PendingMoveReason : std::string();
            Log(tag, Result("BlindTransfer", result, invoke));
        } else {
            // The driver transfers the call, to the destination as it is
            // dialled.
            const std::string dialled = ReturnNumericOnlyString(ctx_, agent_.Properties().EventName, true, "#*");
            const std::string device =
                ctx_.G_Operator_Registry ? Trimmed(ctx_.G_Operator_Registry->UserExt) : std::string();
            const int32_t ct = call->CTCID;
            GP_CTRequest(
                ctx_, [&](const std::string& fields) { Log(tag, fields); },
                "TBlindTransfer(" + std::to_string(ct) + "," + device + "," + dialled + ")",
                [&](common::ITTSAPI& d) { return d.BlindTransfer(ct, device, dialled); });
            // Only a transfer sent to the server carries a purpose, so one left from earlier is
            // dropped here.
            ids.BlindTransferReason.clear();
        }
    }
    if (park)
        ids.ParkCall = 0;
    else
        ids.MoveCall = 0;
    // Cleared last, since the call and the reason are read above.
    ids.PendingMoveCall = nullptr;
    ids.PendingMoveReason.clear();
}

// Shows a failure with its reason, if the code has a text. Blank text shows nothing, which is how
// a move with an unknown purpose stays silent. With onlyWithCalls set, the message is only logged
// when there is no current call.
void TCallControl::FailureBox(const std::string& text, int32_t reasonCode, bool onlyWithCalls)
{
    if (Trimmed(text).empty()) return;
    if (onlyWithCalls && !HasCurrentCall()) {
        Log("EVT_Process_Failure", Quoted("No call. Not displaying error message."));
        return;
    }
    const std::string reason = EVT_GetFailReason(reasonCode, ctx_.Texts);
    GP_DisplayMsgBox(ctx_, reason.empty() ? text : text + ctx_.Texts.strDUE_TO_REASON + reason, mbOK, mtPlain);
}

// The counterpart of ProcessConfirmation: it empties the matching slot, undoes what the request
// had marked and, for the next-call answer, decides whether to try again.
bool TCallControl::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    if (invoke == 0) return false;
    const std::string tag = "EVT_Process_Failure";
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (invoke == ids.AttachData) {
        ids.AttachData = 0;
    } else if (invoke == ids.DeleteData) {
        ids.DeleteData = 0;
    } else if (invoke == ids.CallCompletion) {
        ids.CallCompletion = 0;
        ids.CallCompletionID = -1;
    } else if (invoke == ids.AnswerQCall) {
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(false);
        ids.AnswerQCall = 0;
        Log(tag, Quoted("Unable to answer call"));
    } else if (invoke == ids.RetrieveSQCall) {
        ids.RetrieveSQCall = 0;
        // Reason 11 is passed over without a message; other reasons are shown even when there is
        // no current call.
        if (reasonCode != 11) FailureBox(ctx_.Texts.strUNABLE_TO_RETRIEVE_CALL, reasonCode, false);
    } else if (invoke == ids.AnswerNextQCall) {
        ids.AnswerNextQCall = 0;
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAnswerTimeoutOn(false);
        TCallObject* call = nullptr;
        if (ctx_.Queues) {
            // The call is looked up by id under the queue lock, as it may have left the queues
            // since the request. In that case nothing is counted.
            std::lock_guard guard(ctx_.Queues->CallLock());
            for (TCallObject* c : ctx_.Queues->AllQueues().Calls) {
                if (c && c->IPCID == ids.AnswerNextCallID) call = c;
            }
        }
        if (call) {
            // This count is what CC_AnswerNextCall compares with the limit. With a limit of 2, the
            // third failure brings it to 3 and the call is passed over from then on.
            ++call->FailedAnswerAttempts;
            Log(tag, Quoted("Failed Answer Attempts:" + std::to_string(call->FailedAnswerAttempts)));
        }
        // Reason 11 makes the call available again. After other reasons AnswerRequested stays set,
        // so the next round skips this call and takes another.
        if (reasonCode == 11 && call) {
            call->AnswerRequested = false;
            Log(tag, Quoted("Allow call to be answered again"));
            // With no limit the next round could pick the same call again without end, so no new
            // attempt is posted.
            if (AnswerNextMaxRetries() == 0) {
                ids.AnswerNextCallID = -1;
                return true;
            }
        }
        ids.AnswerNextCallID = -1;
        Log(tag, Quoted("WM_ANSWERNEXTCALL"));
        if (ctx_.Window) ctx_.Window->PostMessage(WM_ANSWERNEXTCALL, 0, 0);
    } else if (invoke == ids.MoveCall || invoke == ids.ParkCall) {
        MoveFailed(invoke == ids.ParkCall, reasonCode);
    } else {
        return false;
    }
    return true;
}

// Undoes the marks of a hold or park the server turned down and tells the operator. The call may
// already have gone, in which case only the slots and the pending fields are cleared.
void TCallControl::MoveFailed(bool park, int32_t reasonCode)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (TCallObject* call = ids.PendingMoveCall) {
        call->ServiceQCall = false;
        call->MoveRequested = false;
        // A hold that did not happen may be asked for again.
        call->HoldRequested = false;
    }
    std::string text;
    if (park) {
        ids.ParkCall = 0;
        text = ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_PARK;
    } else {
        ids.MoveCall = 0;
        // A reference to the pending reason, so the text must be chosen before the reason is
        // cleared below. A purpose not listed leaves the text empty, and no message appears.
        const std::string& reason = ids.PendingMoveReason;
        if (reason == "Held") text = ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_HOLD;
        else if (reason == "Page") text = ctx_.Texts.strUNABLE_TO_PLACE_CALL_ON_PARK;
        else if (reason == "AutoPark") text = ctx_.Texts.strUNABLE_TO_SEND_CALL_TO_DESTINATION;
        else if (reason == "Transfer") text = ctx_.Texts.strUNABLE_TO_TRANSFER_CALL;
        else if (reason == "Campon") text = ctx_.Texts.strUNABLE_TO_CAMPON_CALL;
    }
    ids.PendingMoveCall = nullptr;
    ids.PendingMoveReason.clear();
    GP_MouseOn(ctx_);
    // For a park, reason 59 has its own wording, that no park device is available, instead of the
    // text looked up from the code. It too is shown only while there is a current call.
    if (park && reasonCode == 59) {
        if (HasCurrentCall()) GP_DisplayMsgBox(ctx_, text + ctx_.Texts.strDUE_TO_REASON + ctx_.Texts.strNO_PARK_DEVICES_AVAILABLE, mbOK, mtPlain);
        else Log("EVT_Process_Failure", Quoted("No call. Not displaying error message."));
        return;
    }
    FailureBox(text, reasonCode, true);
}

}  // namespace console
