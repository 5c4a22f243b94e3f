/*
 * Matches the server's confirmations and failures to outstanding requests by comparing the invoke
 * identifier with the slots in G_InvokeIDs, where 0 means nothing is outstanding. A match empties
 * the slot; no match returns false, which tells the caller that the identifier belongs elsewhere.
 * ProcessFailure also chooses a text, which may be held back when the call concerned is gone, and
 * shows it once at the end. Retrieve, answer and clear share ClearedCallID, the remembered call,
 * which is -1 when there is none.
 */
#include "console/events/RequestAnswers.h"

#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

constexpr int32_t kAlready = 12;

}  // namespace

void TRequestAnswers::Log(const std::string& text)
{
    GP_WriteLog(ctx_, Quoted("EVT_Process_Failure") + "," + Quoted(text));
}

// Missing call lists count as no calls.
int TRequestAnswers::CurrentCalls() const { return ctx_.CallLists() ? ctx_.CallLists()->CurrentCallCount() : 0; }

bool TRequestAnswers::ProcessConfirmation(uint32_t invoke)
{
    // An identifier of 0 would equal the first empty slot and be reported as answered.
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    for (uint32_t* slot : {&ids.ServerInformation, &ids.QueueEmergency, &ids.Deallocate, &ids.RecallLastTransfer,
                           &ids.AssignCallState, &ids.DeleteQueuedData, &ids.DialFAC, &ids.DialCMC, &ids.RouteCall}) {
        if (*slot == invoke) {
            *slot = 0;
            return true;
        }
    }
    // These three also forget the remembered call, so that a later failure is not checked against
    // a call already dealt with.
    for (uint32_t* slot : {&ids.Retrieve, &ids.Answer, &ids.Clear}) {
        if (*slot == invoke) {
            *slot = 0;
            ids.ClearedCallID = -1;
            return true;
        }
    }
    return false;
}

// Decides whether a failed retrieve, answer or clear is still worth a message. A type or status of
// 0 matches anything. The answer asks for type 1 and status 1, so a call that has meanwhile
// reached status 3 gives no message, only a log line.
bool TRequestAnswers::CallCheck(bool retrieve, int32_t type, int32_t status)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (CurrentCalls() == 0) {
        Log("No call. Not displaying error message.");
        if (retrieve) ids.ClearedCallID = -1;
        return false;
    }
    // The identifier is copied before the reset, so it serves one check only; a negative one is
    // not looked up.
    const int32_t id = ids.ClearedCallID;
    ids.ClearedCallID = -1;
    const TCallObject* call = id < 0 ? nullptr : ctx_.CallMatchingList.FindCall(id, true);
    if (!call) {
        Log("No call found. Not displaying error message.");
        return false;
    }
    if ((type != 0 && call->CallType != type) || (status != 0 && call->CallStatus != status)) {
        Log("Not displaying error message.");
        return false;
    }
    return true;
}

bool TRequestAnswers::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    const TStringConstants& t = ctx_.Texts;
    std::string message;
    // Tells whether the mouse pointer is restored at the end; the requests that fail silently turn
    // it off.
    bool cursor = true;
    // Shown only while the operator has a call.
    const auto withCalls = [&](const std::string& text) {
        if (CurrentCalls() > 0)
            message = text;
        else
            Log("No call. Not displaying error message.");
    };
    if (invoke == ids.Ready) {
        ids.Ready = 0;
        // With this reason the slot is emptied and the pointer restored, but the status bar stays
        // as it is and no message is shown.
        if (reasonCode != kAlready) {
            GP_UpdateStatusBar(ctx_, t.strOS_NOTREADY, 1);
            message = t.strFAILED_TO_MAKE_AVAILABLE + "\r" + t.strCALL_PROCESSING_NOT_AVAILABLE;
        }
    } else if (invoke == ids.NotReady) {
        ids.NotReady = 0;
        // The request to become unavailable failed, so the status bar goes back to ready and the
        // unavailable dialog is closed.
        GP_UpdateStatusBar(ctx_, t.strOS_READY, 1);
        message = t.strMSG_FAILED_AGENT_NOT_READY;
        if (CloseUnavailableForm) CloseUnavailableForm();
    } else if (invoke == ids.QueueEmergency) {
        // The identifier is kept here before its slot is emptied, so the refusal can still be
        // recognised afterwards.
        ids.QueueEmergencyRefused = invoke;
        ids.QueueEmergency = 0;
        message = t.strSET_QUEUE_EMERGENCY_FAILURE;
    } else if (invoke == ids.ServerInformation) {
        // Only the slot: nothing the operator asked for failed (the next
        // logon asks again while the information has not arrived).
        ids.ServerInformation = 0;
        cursor = false;
    } else if (invoke == ids.Deallocate) {
        ids.Deallocate = 0;
        cursor = false;
    } else if (invoke == ids.RecallLastTransfer) {
        ids.RecallLastTransfer = 0;
        message = t.strUNABLE_TO_RETRIEVE_LAST_XFER_CALL;
    } else if (invoke == ids.Retrieve) {
        ids.Retrieve = 0;
        if (CallCheck(true, 0, 3)) message = t.strUNABLE_TO_RETRIEVE_CALL;
    } else if (invoke == ids.Answer) {
        ids.Answer = 0;
        if (CallCheck(false, 1, 1)) message = t.strUNABLE_TO_ANSWER_CALL;
    } else if (invoke == ids.Clear) {
        ids.Clear = 0;
        if (CallCheck(false, 0, 0)) message = t.strUNABLE_TO_CLEAR_CALL;
    } else if (invoke == ids.AssignCallState) {
        ids.AssignCallState = 0;
        withCalls(t.strUNABLE_TO_ASSIGN_CALL_STATE);
    } else if (invoke == ids.DeleteQueuedData) {
        ids.DeleteQueuedData = 0;
        message = t.strUNABLE_TO_CLEAR_CALL;
    } else if (invoke == ids.DialFAC) {
        ids.DialFAC = 0;
        withCalls(t.strUNABLE_TO_DIAL_FAC);
    } else if (invoke == ids.DialCMC) {
        ids.DialCMC = 0;
        withCalls(t.strUNABLE_TO_DIAL_CMC);
    } else if (invoke == ids.RouteCall) {
        ids.RouteCall = 0;
        message = t.strUNABLE_TO_ROUTE_CALL;
    } else {
        return false;
    }
    // Reached only after a slot matched; an unknown identifier has already returned without
    // touching the pointer.
    if (cursor) GP_MouseOn(ctx_);
    if (!message.empty()) {
        // When the code has no reason text, the message stands alone, without the joining words.
        const std::string why = EVT_GetFailReason(reasonCode, t);
        GP_DisplayMsgBox(ctx_, why.empty() ? message : message + t.strDUE_TO_REASON + why, mbOK, mtPlain);
    }
    return true;
}

}  // namespace console
