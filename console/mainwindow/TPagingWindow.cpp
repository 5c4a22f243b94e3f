// The call lists controller's paging: the deferred messages that show the
// salutation, the page reply and the paging dialog, park a call for its page
// and carry out a page reply, the emergency dialog, and the services the
// paging dialogs use.
#include "console/mainwindow/TCallListsController.h"

#include "console/dialogs/TEmergencyForm.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TSalutationForm.h"
#include "console/dialogs/TSelectPageGroupForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/Salutation.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TContactList.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QPointer>

namespace console {

namespace {

constexpr int32_t ICDNCS_COMPLETECALL = 3;

// The fields come already quoted. They follow the handler's name after a comma, and empty fields
// leave no comma behind.
void Log(TConsoleContext& ctx, const std::string& handler, const std::string& fields)
{
    GP_WriteLog(ctx, Quoted("TConsoleForm." + handler) + (fields.empty() ? "" : "," + fields));
}

}  // namespace

// Bundles what the paging dialogs may ask of the console. The callbacks capture this controller,
// so it must outlive each dialog that holds them. The routines and the agent are looked up at the
// moment of each call rather than captured, so a dialog that stays open while they go away gets
// false, null or Failed instead of using an old pointer.
TPagingServices TCallListsController::PagingServices()
{
    TPagingServices services;
    services.SendXMLMessage = [this](const TXMLMsgPage* page, const std::string& extension, int32_t callId,
                                     const std::string& group) {
        TConsoleRoutines* routines = form_.ConsoleRoutines();
        return routines && routines->PhoneRoutines.GP_SendXMLMessage(page, "", extension, callId, group);
    };
    services.ParkForPage = [this](const TXMLMsgPage* page, const std::string& extension, const std::string& group,
                                  bool autoPark, TCallObject* call, const std::string& name) {
        TConsoleRoutines* routines = form_.ConsoleRoutines();
        return routines && routines->PhoneRoutines.GP_ParkForPage(page, extension, group, autoPark, call, name);
    };
    services.BusyConsultation = [this]() -> TCallObject* {
        TConsoleRoutines* routines = form_.ConsoleRoutines();
        TCallObject* held = routines ? routines->CallEvents.G_BusyTransferObj : nullptr;
        // A consultation counts here only while it still has its linked call; otherwise the dialog
        // is told there is none.
        return held && held->LinkCall ? held : nullptr;
    };
    services.ClearCall = [this](int32_t callId, int32_t& invoke) -> int32_t {
        TICDAgent* agent = form_.Agent();
        if (!agent) return TICDAgent::Failed;
        const std::string device = ctx_.G_Operator_Registry ? Trim(ctx_.G_Operator_Registry->UserExt) : "";
        // Noted before the request goes out, and it stays noted when the request fails.
        ctx_.G_InvokeIDs.ClearedCallID = callId;
        const int32_t result = agent->ClearCall(device, callId, invoke);
        // The invoke number is stored for a result of 0 only; after a failure the previous number
        // stays in place.
        if (result == 0) ctx_.G_InvokeIDs.Clear = static_cast<uint32_t>(invoke);
        return result;
    };
    services.DeleteQueuedDataCall = [this](const std::string& queue, int32_t callId, int32_t& invoke) -> int32_t {
        TICDAgent* agent = form_.Agent();
        if (!agent) return TICDAgent::Failed;
        const int32_t result = agent->DeleteQueuedDataCall(queue, callId, invoke);
        // Same rule as for ClearCall: a failed request does not replace the stored number.
        if (result == 0) ctx_.G_InvokeIDs.DeleteQueuedData = static_cast<uint32_t>(invoke);
        return result;
    };
    services.ContactName = [this](const std::string& number) {
        // An empty number is answered without a lookup in the call panels.
        return number.empty() ? std::string() : form_.CallPanels().SummaryContactName(number);
    };
    return services;
}

void TCallListsController::EmergencyActionExecute()
{
    try {
        TEmergencyForm form(
            ctx_,
            [this](const std::string& queue, bool emergency, int32_t& invoke) -> int32_t {
                // Fetched for each change of status, because the agent can go away while the
                // dialog is open.
                TICDAgent* agent = form_.Agent();
                return agent ? agent->ICDSetQueueEmergencyStatus(queue, emergency, invoke) : TICDAgent::Failed;
            },
            &form_);
        form.SetEnvironment();
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.EmergencyActionExecute") + "," + Quoted(e.what()));
    }
}

// The filter's address travels in the message as an integer and may be out of date on arrival, so
// it is looked up in the directory before anything is read through it. Zero, a missing directory
// or an unknown filter ends the handler without a dialog.
void TCallListsController::WMSHOWSALUTATIONFORM(intptr_t filter)
{
    try {
        if (filter == 0 || !form_.DirectoryPanels()) return;
        // Only a filter the directory still holds is read.
        const TCallFilter* callFilter = SalutationFilter(form_.DirectoryPanels()->Directory(), filter);
        if (!callFilter) return;
        Log(ctx_, "WMSHOWSALUTATIONFORM", Quoted("Showing salutation form"));
        TSalutationForm form(ctx_, &form_);
        form.SetEnvironment(callFilter->Salutation);
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.WMSHOWSALUTATIONFORM") + "," + Quoted(e.what()));
    }
}

// Shows the reply to a page for the call with this id. One reply dialog is open at a time: a
// message that arrives while XMLMsgReplyForm is set is dropped, as is one whose call can no longer
// be found.
void TCallListsController::WMSHOWXMLMSGFORM(int32_t ipCallId)
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        if (!routines || XMLMsgReplyForm) return;
        TCallObject* call = routines->Messages.Commands.FindCall(ipCallId);
        if (!call) return;
        // The dialog is skipped when there is no new reply and a revert status is already set.
        // Either a new reply or an empty revert status is enough to show it.
        if (!call->PageResponse->HasNewReply(ctx_.Texts) && !call->RevertStatus.empty()) return;
        TXMLMsgReplyForm form(ctx_, PagingServices(), &form_);
        form.SetEnvironment(call);
        // exec() runs its own event loop, in which PagingCallEnding and ClosePagingDialogs reach
        // the dialog through this pointer. The dialog lives on the stack, so the pointer must be
        // cleared before the function returns.
        XMLMsgReplyForm = &form;
        // The main window can be destroyed while the dialog's loop runs. The QPointer then turns
        // null and the field is left alone.
        QPointer<TConsoleForm> self = &form_;
        form.exec();
        if (self) XMLMsgReplyForm = nullptr;
    } catch (const std::exception& e) {
        XMLMsgReplyForm = nullptr;
        GP_LogException(ctx_, Quoted("TConsoleForm.WMSHOWXMLMSGFORM") + "," + Quoted(e.what()));
    }
}

// Finds the call a deferred message was meant for. The lists may have changed since the message
// was posted, so the call is accepted only when the current list has exactly one line, that line
// has a call and the call's id matches. With 0 or 2 lines the noCalls text is logged; every
// refusal is logged and returns null, and the callers then do nothing.
TCallObject* TCallListsController::OnlyCurrentCall(const char* handler, int32_t ipCallId, const char* noCalls,
                                                   const char* noObject)
{
    Log(ctx_, handler, Quoted("IPCallID:" + std::to_string(ipCallId)));
    TQtCallListBox& current = form_.CallPanels().CurrentBox();
    if (current.Count() != 1) {
        Log(ctx_, handler, Quoted(noCalls));
        return nullptr;
    }
    TBaseCallDisplayObject* line = current.Line(0);
    TCallObject* call = line ? line->Call : nullptr;
    if (!call) {
        Log(ctx_, handler, Quoted(noObject));
        return nullptr;
    }
    // The one line left may belong to a different call that came after the message was posted.
    if (call->IPCID != ipCallId) {
        Log(ctx_, handler, Quoted("Wrong call object"));
        return nullptr;
    }
    return call;
}

void TCallListsController::WMPARKNPAGE(int32_t ipCallId)
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        if (!routines) return;
        TCallObject* call = OnlyCurrentCall("WMPARKNPAGE", ipCallId, "No calls left to park and page",
                                            "No call object to park and page");
        if (!call) return;
        Log(ctx_, "WMPARKNPAGE", Quoted("GP_ParkForPage"));
        // The page's message, extension and group were stored in the call beforehand. The message
        // is lent as a plain pointer and stays owned by the call; false means no automatic
        // parking.
        routines->PhoneRoutines.GP_ParkForPage(call->PageMessage.get(), call->PageForExt, call->PageForGroup, false,
                                               call, call->CallForName);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.WMPARKNPAGE") + "," + Quoted(e.what()));
    }
}

// Carries out what the paged person replied: NOW parks the call, CAMPON and VMAIL go through the
// dial keys. Another type is logged and has no further effect.
void TCallListsController::WMPROCESSPAGERESPONSE(int32_t ipCallId)
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        if (!routines) return;
        TCallObject* call = OnlyCurrentCall("WMPROCESSPAGERESPONSE", ipCallId, "No calls left to page respond",
                                            "No call object to page respond");
        if (!call) return;
        // Type and extension are copied, so they hold their values whatever the steps below do to
        // the call's page response.
        const std::string type = call->PageResponse->ReplyType;
        const std::string extension = call->PageResponse->ReplyExtension;
        Log(ctx_, "WMPROCESSPAGERESPONSE", Quoted("ReplyType:" + type));
        if (type == "NOW") {
            // Parks automatically for the replying extension, with no page message and no group.
            routines->PhoneRoutines.GP_ParkForPage(nullptr, extension, "", true, call, call->CallForName);
        } else if (type == "CAMPON") {
            // Enter is processed twice, each time with the full extension. The fifth argument is
            // true here and false for voicemail; otherwise the two branches differ in the number
            // alone.
            for (int i = 0; i < 2; ++i)
                routines->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, true, false, extension);
        } else if (type == "VMAIL") {
            // The prefix goes straight before the extension: prefix "7" and extension "2001" dial
            // "72001". Without a registry the bare extension is dialled.
            const std::string prefix = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->VoicemailPrefix : "";
            for (int i = 0; i < 2; ++i)
                routines->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, false, false, prefix + extension);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.WMPROCESSPAGERESPONSE") + "," + Quoted(e.what()));
    }
}

// Opens the paging dialog for a directory entry, or for a page group when entry is 0. If the
// selected line was a paging call and the dialog ends with OK, that call is completed afterwards
// by a posted message.
void TCallListsController::WMPageAction(intptr_t entry)
{
    // An id is kept rather than the call's pointer, since the call may be gone once the dialog
    // closes; -1 means there is nothing to complete.
    int32_t completeId = -1;
    int result = mrCancel;
    try {
        if (!form_.DirectoryPanels() || !form_.ConsoleRoutines() || !form_.DeviceLists()) return;
        TDirectory& directory = form_.DirectoryPanels()->Directory();
        TPageRecipient recipient;
        const bool isGroup = entry == 0;
        TQtCallListBox& current = form_.CallPanels().CurrentBox();
        const int selected = current.Selected();
        auto* line = dynamic_cast<TCallDisplayObject*>(selected >= 0 ? current.Line(selected) : nullptr);
        TCallObject* call = line ? line->Call : nullptr;
        if (!isGroup) {
            recipient.Entry = DirectoryEntryOf(entry);
            if (!recipient.Entry) {
                Log(ctx_, "WMPageAction", Quoted("No paging recipient available."));
                return;
            }
        } else {
            // A call already meant for a known page group keeps it. Without a call, or with a
            // group the directory lacks, the operator chooses one, and cancelling that choice ends
            // the action.
            const auto known = call ? directory.PageGroups.find(call->PageForGroup) : directory.PageGroups.end();
            if (known != directory.PageGroups.end()) {
                recipient.Group = known->second.get();
            } else {
                TSelectPageGroupForm select(ctx_, &form_);
                select.SetEnvironment(directory.OperatorPageGroups);
                if (select.exec() != mrOk || !select.SelectedGroup()) return;
                recipient.Group = select.SelectedGroup();
            }
        }
        // The dialog ran the loop: the line and its call are looked at again.
        const int again = current.Selected();
        line = dynamic_cast<TCallDisplayObject*>(again >= 0 ? current.Line(again) : nullptr);
        call = line ? line->Call : nullptr;
        if (call && call->CallInstance == kCallInstancePaging) completeId = call->IPCID;
        TPagingForm form(ctx_, directory, form_.DeviceLists()->PageMessages, PagingServices(), &form_);
        form.SetEnvironment(line, recipient, isGroup);
        PagingForm = &form;
        QPointer<TConsoleForm> self = &form_;
        try {
            result = form.exec();
        } catch (...) {
            // The result is saved before the exception goes on: the outer handler logs it and
            // control reaches the check at the end, so a dialog already accepted still gets its
            // call completed.
            result = form.result();
            if (self) PagingForm = nullptr;
            throw;
        }
        // The main window is gone, so neither the fields nor the message below may be touched.
        if (!self) return;
        PagingForm = nullptr;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.WMPageAction") + "," + Quoted(e.what()));
    }
    if (result == mrOk && completeId >= 0) {
        Log(ctx_, "WMPageAction", Quoted("WM_ASSIGNCALLSTATE") + "," + Quoted("ICDNCS_COMPLETECALL") + "," +
                                      Quoted("IPCID:" + std::to_string(completeId)));
        // Posted rather than called, so the state change runs after this handler has returned.
        form_.PostMessage(WM_ASSIGNCALLSTATE, ICDNCS_COMPLETECALL, completeId);
    }
}

// Both dialogs are told, and each gets the id to compare with its own call. The pointers are set
// only while the dialogs' loops run.
void TCallListsController::PagingCallEnding(int32_t ipCallId)
{
    if (XMLMsgReplyForm) XMLMsgReplyForm->CallEnding(ipCallId);
    if (PagingForm) PagingForm->CallEnding(ipCallId);
}

// Asks the open dialogs to give up. The pointers are not cleared here: the handlers that opened
// the dialogs do that once exec() returns.
void TCallListsController::ClosePagingDialogs()
{
    if (XMLMsgReplyForm) XMLMsgReplyForm->Abandon();
    if (PagingForm) PagingForm->Abandon();
}

}  // namespace console
