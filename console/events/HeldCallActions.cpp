/*
 * Asks the server to complete calls kept on the operator's service queue and keeps the held list
 * in step. A retrieval leaves the call's id and the server's invoke number in ctx_.G_InvokeIDs;
 * ProcessConfirmation later matches that number, clears both and acts on the call. The pair holds
 * one request, so one completion is tracked at a time. Calls are looked up again by IPCID on
 * confirmation, since they may have left the queue meanwhile.
 */
#include "console/events/HeldCallActions.h"

#include "console/events/CallLists.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/IPCallEvents.h"
#include "console/events/PhoneRoutines.h"
#include "console/model/TCallObject.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <vector>

namespace console {

namespace {

constexpr int32_t kCompletionHold = 0;  // ICDCC_TYPE_HOLD

}  // namespace

THeldCallActions::THeldCallActions(TConsoleContext& ctx, TICDAgent& agent, TIPCallEvents& events, TCallLists& lists,
                                   TPhoneRoutines& phone)
    : ctx_(ctx), agent_(agent), events_(events), lists_(lists), phone_(phone)
{
}

void THeldCallActions::Log(const std::string& tag, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(tag) + "," + fields);
}

void THeldCallActions::Exception(const std::string& tag, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
}

void THeldCallActions::RetrieveLastXFerCallActionExecute()
{
    const std::string tag = "RetrieveLastXFerCallActionExecute";
    try {
        TServiceQueueList* queues = ctx_.ServiceQueues.get();
        const TICDQueue* service = queues && queues->Count() > 0 ? queues->GetObject(0) : nullptr;
        if (!service) {
            Log(tag, Quoted("No call to retrieve"));
            return;
        }
        // TIPCallEvents sets this id when a transferred call comes back to the service queue and
        // resets it to -1 when that call finishes, so -1 means there is nothing to take back.
        const int32_t id = events_.G_LastTransferredCallID;
        if (id == -1) {
            Log(tag, Quoted("Invalid call ID"));
            return;
        }
        const auto found = std::find_if(queues->Calls.begin(), queues->Calls.end(),
                                        [id](const TCallObject* call) { return call && call->IPCID == id; });
        if (found == queues->Calls.end()) {
            Log(tag, Quoted("Call not found") + "," + Quoted("CallID:" + std::to_string(id)));
            events_.G_LastTransferredCallID = -1;
            return;
        }
        TCallObject* call = *found;
        // Marks the call as asked for by the operator: its recall event then posts WM_USERRECALL,
        // and AutomaticCampon leaves it alone.
        call->AutoRetrieve = true;
        ctx_.G_InvokeIDs.CallCompletionID = id;
        Log(tag, Quoted("ICDCallCompletion(" + service->Reference + "," + std::to_string(id) + ",ICDCC_TYPE_HOLD,)"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDCallCompletion(service->Reference, "", kCompletionHold, id, invoke);
        if (result == 0) {
            ctx_.G_InvokeIDs.CallCompletion = static_cast<uint32_t>(invoke);
        } else {
            // Nothing is pending: the call is not to be taken back on its own.
            ctx_.G_InvokeIDs.CallCompletionID = -1;
            call->AutoRetrieve = false;
        }
        Log(tag, Quoted("ICDCallCompletion - " + GP_GetICDReturnCode(result)) + "," +
                     Quoted("Invoke: " + std::to_string(invoke)));
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// Own camp-ons are those with reason "Campon" and this agent's ClientReference as InstigationData.
// Checking adds the ones not yet listed; unchecking removes only listed ones whose
// UserDisplayCampon is set, so a camp-on listed for another reason keeps its line.
void THeldCallActions::DisplayCamponCallsActionExecute(bool checked)
{
    const std::string tag = "DisplayCamponCallsActionExecute";
    try {
        if (ctx_.G_Operator_Registry) ctx_.G_Operator_Registry->DisplayCampedOnCalls = checked;
        if (!ctx_.ServiceQueues) return;
        const std::string own = agent_.Properties().ClientReference;
        // Showing or hiding a line does not change the service queue's calls,
        // but a copy keeps the walk safe whatever the held list does.
        const std::vector<TCallObject*> calls = ctx_.ServiceQueues->Calls;
        for (TCallObject* call : calls) {
            // The inner try keeps a failure on one call from ending the walk over the others.
            try {
                if (!call || call->ServiceQReason != "Campon" || call->InstigationData != own) continue;
                const bool listed = TCallLists::HLIndexOfCallID(lists_.HoldQueueList, call->IPCID) >= 0;
                if (!listed && checked) {
                    call->UserDisplayCampon = true;
                    call->CallData = -1;
                    lists_.GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
                } else if (listed && call->UserDisplayCampon && !checked) {
                    call->UserDisplayCampon = false;
                    lists_.GP_UpdateHeldCallDisplay(call, TCallLists::modeRemove);
                }
            } catch (const std::exception& e) {
                Exception(tag, e);
            }
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

void THeldCallActions::RetractLastPageMsgActionExecute()
{
    const std::string tag = "RetractLastPageMsgActionExecute";
    try {
        const std::string last = ctx_.G_InvokeIDs.LastPageRef;
        if (last.empty()) {
            Log(tag, Quoted("No message to retract"));
            return;
        }
        phone_.GP_RetractPageMessage(last);
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

bool THeldCallActions::ProcessConfirmation(uint32_t invoke)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    // Zero is the idle value of CallCompletion, so a confirmation carrying 0 must not match it.
    if (invoke == 0 || invoke != ids.CallCompletion) return false;
    const std::string tag = "EVT_Process_Confirmation";
    const int32_t id = ids.CallCompletionID;
    // Cleared before any work, so that neither an early return nor an exception leaves the
    // completion pending; the id was copied first for the lookup.
    ids.CallCompletion = 0;
    ids.CallCompletionID = -1;
    try {
        TServiceQueueList* queues = ctx_.ServiceQueues.get();
        if (!queues || id == -1) return true;
        const auto found = std::find_if(queues->Calls.begin(), queues->Calls.end(),
                                        [id](const TCallObject* call) { return call && call->IPCID == id; });
        // The identifier was the completion's even though the call is gone, so the event still
        // counts as handled.
        if (found == queues->Calls.end()) return true;
        TCallObject* call = *found;
        // EndOfPackets sets this mark for transfers, automatic parks and camp-ons the operator
        // does not display, and clears it for held, parked and paged calls.
        if (call->CompleteOnReturn) lists_.GP_UpdateHeldCallDisplay(call, TCallLists::modeRemove);
        if (call->ServiceQReason != "Page" || !call->PageCall) {
            // A camp-on with UserDisplayCampon set that is neither required on display nor on
            // screen is added; any other call here is refreshed.
            if (!call->UserDisplayCampon || call->DisplayRequired || call->OnScreen) {
                lists_.GP_UpdateHeldCallDisplay(call, TCallLists::modeUpdate);
            } else {
                call->CallData = -1;
                lists_.GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
            }
        } else {
            // Cleared before sending, so a second confirmation for the same call does not send the
            // page again.
            call->PageCall = false;
            if (queues->Count() == 0) {
                Log(tag, Quoted("No Service Queues"));
                return true;
            }
            Log(tag, Quoted("GP_SendXMLMessage"));
            phone_.GP_SendXMLMessage(call->PageMessage.get(), queues->GetObject(0)->Reference, call->PageForExt,
                                     call->IPCID, call->PageForGroup);
        }
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (call->ServiceQReason == "Parked" && !call->ParkForHdrRef.empty() && !call->CallForExt.empty() && s &&
            s->AutocallAfterPersonalCallPark && ctx_.Window) {
            Log(tag, Quoted("WM_MAKECALL") + "," + Quoted("Destination:" + call->CallForExt));
            auto info = std::make_unique<TCompleteCallInfo>();
            info->Destination = call->CallForExt;
            // Ownership of the request passes on with the move; info must not be used after this.
            PostCompleteCallInfo(*ctx_.Window, WM_MAKECALL, std::move(info));
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
    return true;
}

}  // namespace console
