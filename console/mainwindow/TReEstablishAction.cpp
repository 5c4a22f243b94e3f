// Re-establish: gives a held or failed transfer, camp-on, park, hold or
// page another go. A selected held entry (with the held list active, or
// without current calls) is completed again from the service queue; the
// selected connected current call is held, parked, paged or transferred
// again by the reason it came back for.
#include "console/mainwindow/TCallListsController.h"

#include "console/mainwindow/TConsoleForm.h"

#include "console/events/CallControl.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QListWidget>

namespace console {

namespace {

// The state posted with WM_ASSIGNCALLSTATE after a paging current call has had its page sent
// again.
constexpr intptr_t kCompleteCall = 3;  // ICDNCS_COMPLETECALL

}  // namespace

// Works in two halves that each end the routine. The first takes the held entry and, unless it is
// a paging call, posts a completion request to the form; the second works on the selected current
// call and mostly calls the phone and command routines directly.
void TCallListsController::CallControlReEstablishActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const std::string routine = Quoted("CallControlReEstablishActionExecute");
    const auto log = [&](const std::string& text) { GP_WriteLog(ctx_, routine + "," + Quoted(text)); };
    try {
        if (!routines || !ctx_.G_Operator_Registry) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        TCallControl& commands = routines->Messages.Commands;
        TPhoneRoutines& phone = routines->PhoneRoutines;
        TQtCallListBox& held = form_.CallPanels().HeldBox();
        const bool heldActive =
            form_.ActionComponent == form_.HoldQueueList || form_.focusWidget() == form_.HoldQueueList;
        // Qt can keep a current item that is not selected, so both are asked; a line that is
        // merely current is not acted on.
        const bool heldSelected =
            form_.HoldQueueList->currentItem() && form_.HoldQueueList->currentItem()->isSelected();
        // Without current calls the held list need not be active, a selected entry is enough. With
        // current calls and the held list not active, the selected current call is taken further
        // down.
        if ((heldActive || form_.CurrentCallList->count() == 0) && heldSelected) {
            const int line = held.Selected();
            const TBaseCallDisplayObject* shown = line >= 0 && line < held.Count() ? held.Line(line) : nullptr;
            TCallObject* call = shown ? shown->Call : nullptr;
            if (!call) return log("No call object available");
            const std::string serviceQueue = commands.ServiceQueueRef();
            if (call->CallInstance == kCallInstancePaging) {
                // The page again; the entry standing for the old one ends.
                phone.GP_SendXMLMessage(call->PageMessage.get(), call->PageForExt, call->PageForExt, 0,
                                        call->PageForGroup);
                if (TICDAgent* agent = form_.Agent()) {
                    log("DeleteQueuedDataCall(" + serviceQueue + "," + std::to_string(call->IPCID) + ")");
                    int32_t invoke = 0;
                    // The invoke id is kept only when the request was accepted, which a result of
                    // 0 tells.
                    if (agent->DeleteQueuedDataCall(serviceQueue, call->IPCID, invoke) == 0)
                        ctx_.G_InvokeIDs.DeleteQueuedData = static_cast<uint32_t>(invoke);
                }
                return;
            }
            // A page needs no dialled number, every other reason does. The test comes before the
            // call is changed, so a refused attempt leaves its flags and queue data as they were.
            if (call->ServiceQReason != "Page" && call->XFerToDialledNo.empty())
                return log("No destination available");
            call->EndedByConsole = true;
            auto info = std::make_unique<TCompleteCallInfo>();
            info->IPCallID = call->IPCID;
            info->QueueRef = serviceQueue;
            info->Destination = call->XFerToDialledNo;
            // With the automatic setting on, a busy transfer becomes a camp-on, both in the
            // server's queue data and in the call here. This has to come before the reason is read
            // below: "Transfer Busy" then goes out as ICDCC_TYPE_CAMPON, while with the setting
            // off it goes out as ICDCC_TYPE_TRANSFER.
            if (call->ServiceQReason == "Transfer Busy" && s.GetAutoCamponReEstablish()) {
                commands.GP_AddQueueDataToCall(call->IPCID, PACKET_TYPE_SYSTEM, "Console_CallReason", true,
                                               serviceQueue, "Campon");
                call->ServiceQReason = "Campon";
            }
            const std::string& reason = call->ServiceQReason;
            // A camp-on the operator keeps on show stays on the held list;
            // any other entry leaves it once the server confirms.
            if (s.GetDisplayCampedOnCalls() && reason == "Campon") {
                call->CallData = -1;
                call->UserDisplayCampon = true;
            } else {
                call->CompleteOnReturn = true;
            }
            if (reason == "Campon") {
                info->CompletionType = ICDCC_TYPE_CAMPON;
            } else if (reason == "Page") {
                info->CompletionType = ICDCC_TYPE_EXTERNALPARK;
                call->PageCall = true;
            } else {
                info->CompletionType = ICDCC_TYPE_TRANSFER;
                // A fresh try: the next failure's cause is the one to show
                // (and an invalid destination may be tried again).
                call->CallData = -1;
                call->FirstCallCause = -1;
            }
            log("WM_COMPLETECALL");
            // Ownership of the request passes on here, so info must not be used after this line.
            PostCompleteCallInfo(form_, WM_COMPLETECALL, std::move(info));
            return;
        }
        TCallObject* call = SelectedCurrentCall();
        if (!call) return log("No call object available");
        if (call->CallStatus != kCallStatusConnected) return log("Call in wrong state");
        TXMLMsgPage* page = call->PageMessage.get();
        if (call->CallInstance == kCallInstancePaging) {
            // The fourth argument is 0 for a paging call, where the branch for a stored message
            // below passes the call's IPCID.
            phone.GP_SendXMLMessage(page, call->PageForExt, call->PageForExt, 0, call->PageForGroup);
            form_.PostMessage(WM_ASSIGNCALLSTATE, kCompleteCall, call->IPCID);
            return;
        }
        const std::string& reason = call->ServiceQReason;
        // Trimming drops the joining space when a name is missing: an empty first name and "Smith"
        // give "Smith", and two empty names give an empty text.
        const std::string caller = Trim(call->ContactFirstName + " " + call->ContactLastName);
        // The order of these tests decides. The reason "Page" wins even when a message is stored,
        // and a stored message or a page group wins over "Held", "Parked" and a dialled number.
        if (reason == "Page") {
            phone.GP_ParkForPage(page, call->PageForExt, call->PageForGroup, false, call, caller);
        } else if (page && (page->HasMessage() || !call->PageForGroup.empty())) {
            if (reason != "Campon") {
                // The response to the earlier message is cleared before the message goes out
                // again, so that old answers are not taken for new ones.
                if (call->PageResponse) call->PageResponse->Clear();
                phone.GP_SendXMLMessage(page, call->PageForExt, call->PageForExt, call->IPCID, call->PageForGroup);
            } else {
                phone.GP_ParkForPage(page, call->PageForExt, call->PageForGroup, false, call, caller);
            }
        } else if (reason == "Held") {
            commands.CC_HoldCall(call->CallForExt, call->CallForName, call);
        } else if (reason == "Parked") {
            commands.CC_ParkCall(call->CallForExt, call->CallForName, call, !call->ParkForHdrRef.empty(), true);
        } else if (!call->XFerToDialledNo.empty()) {
            // Consult, then complete: two Enters on the number.
            form_.SetDialingBoxText(call->XFerToDialledNo);
            // The dialling box is read again for each Enter, so the second one works on what the
            // first left there.
            for (int i = 0; i < 2; ++i)
                routines->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, true, false, false, form_.DialingBoxText());
        } else {
            log("No destination available");
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, routine + "," + Quoted(e.what()));
    }
}

}  // namespace console
