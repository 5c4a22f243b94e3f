// Camp-on, page and the view of a page response.
// Camp-on: the call being transferred whose consultation met a busy
// destination waits for that destination instead. While the busy
// consultation is still up it is marked for a blind transfer with camp-on
// and the consultation is cleared (the call processing then moves it);
// otherwise a connected call with a dialled destination is blind
// transferred there as a camp-on.
#include "console/mainwindow/TCallListsController.h"

#include "console/mainwindow/TConsoleForm.h"

#include "console/events/CallControl.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/TCallObject.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>

namespace console {

void TCallListsController::CallControlCamponActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const std::string routine = Quoted("CallControlCamponActionExecute");
    try {
        if (!routines) return;
        TIPCallEvents& events = routines->CallEvents;
        TCallObject* busy = events.G_BusyTransferObj;
        if (!busy) return;
        const bool consultationUp = form_.InternalDialingBox->text().toStdString() == ctx_.Texts.strBUSY_CAPTION &&
                                    form_.CurrentCallList->count() > 1;
        if (consultationUp) {
            TCallControl& commands = routines->Messages.Commands;
            const int32_t id = busy->IPCID;
            const std::string display = busy->XFerToDisplayNo;
            const std::string dialled = busy->XFerToDialledNo;
            const TICDAgent* agent = form_.Agent();
            const std::pair<const char*, std::string> items[] = {
                {"Console_DataAddedBy", agent ? agent->Properties().ClientReference : std::string()},
                {"Console_TransferToDisplayExt", display},
                {"Console_TransferToDialledNumber", dialled},
                {"Console_CallForName", form_.CallPanels().SummaryContactName(display)},
                {"Console_CallReason", "Campon"},
            };
            for (const auto& [label, data] : items) {
                commands.GP_AddDataToCall(id, PACKET_TYPE_SYSTEM, label, true, data);
                // The wait runs other events, which may end the call.
                if (events.G_BusyTransferObj != busy) {
                    GP_WriteLog(ctx_, routine + "," + Quoted("Call gone while adding data"));
                    return;
                }
            }
            busy->PerformBlindXFer = true;
            busy->PerformCampon = true;
            busy->AutoRetrieve = true;
            busy->EndedByConsole = true;
            if (QAction* clear = form_.NamedAction("CallControlClearAction")) clear->trigger();
            form_.ClearDialingBox();
            return;
        }
        form_.ClearDialingBox();
        if (busy->CallStatus == kCallStatusConnected && !busy->XFerToDialledNo.empty()) {
            auto info = std::make_unique<TCompleteCallInfo>();
            info->IPCallID = busy->IPCID;
            info->Destination = busy->XFerToDialledNo;
            info->CompletionType = ICDCC_TYPE_CAMPON;
            busy->PerformCampon = false;
            busy->EndedByConsole = true;
            PostCompleteCallInfo(form_, WM_BLINDXFERCALL, std::move(info));
        } else {
            GP_WriteLog(ctx_, routine + "," + Quoted("Call in wrong state"));
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, routine + "," + Quoted(e.what()));
    }
}

}  // namespace console

namespace console {

void TCallListsController::ViewPageResponseActionExecute()
{
    const std::string routine = Quoted("ViewPageResponseActionExecute");
    try {
        // The list the action runs for, else the one holding the focus.
        QObject* active = form_.ActionComponent ? form_.ActionComponent : form_.focusWidget();
        TQtCallListBox* box = nullptr;
        if (active == form_.HoldQueueList) box = &form_.CallPanels().HeldBox();
        if (active == form_.CurrentCallList) box = &form_.CallPanels().CurrentBox();
        if (!box) return;
        const int line = box->Selected();
        const TBaseCallDisplayObject* shown = line >= 0 && line < box->Count() ? box->Line(line) : nullptr;
        if (!shown || !shown->Call) return;
        // The call travels by its id: the reply form finds it again.
        GP_WriteLog(ctx_, routine + "," + Quoted("WM_SHOWXMLMSGFORM"));
        form_.PostMessage(WM_SHOWXMLMSGFORM, shown->Call->IPCID, 0);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, routine + "," + Quoted(e.what()));
    }
}

}  // namespace console

namespace console {

void TCallListsController::CallControlPageActionExecute()
{
    const std::string routine = Quoted("CallControlPageActionExecute");
    try {
        TCallObject* call = SelectedCurrentCall();
        TCustomDisplayObject* entry = nullptr;
        // Whom to page: the digits typed, the page's own destination, the
        // call's call-for or transfer number, the selected entry's number.
        std::string number = ReturnNumericOnlyString(ctx_, form_.InternalDialingBox->text().toStdString(), false, "");
        if (!number.empty()) form_.ClearDialingBox();
        if (number.empty() && call && call->PageMessage)
            number = ReturnNumericOnlyString(ctx_, call->PageForExt, false, "");
        if (number.empty() && call) number = !call->CallForExt.empty() ? call->CallForExt : call->XFerToDisplayNo;
        if (number.empty()) {
            entry = form_.GP_SelectedDisplayObject();
            if (entry) number = entry->GetNumber();
        }
        if (!entry && !Trim(number).empty() && form_.DirectoryPanels()) {
            TDirectory& directory = form_.DirectoryPanels()->Directory();
            TDirectoryReadLock lock(directory.Lock);
            entry = dynamic_cast<TCustomDisplayObject*>(
                directory.NumberIndex.FindByNumber(KeepNumericChars(number, "")));
        }
        TContactRepository* contact = entry ? entry->Repository : nullptr;
        if (entry) number = entry->GetNumber();
        // Only a contact whose extension can take a page is handed on.
        TCustomDisplayObject* target = nullptr;
        if (contact) {
            const TCustomDisplayObject* main = contact->GetNumberOfType(1);
            const TInternalDevice* device = main ? main->GetDevice() : nullptr;
            if (device && device->InService1 && device->InService2) target = entry;
        }
        if (call) form_.AssignContactRefToCallObject(call, contact, number);
        if (form_.DisplayPresenceWarning(call, contact)) return;
        GP_WriteLog(ctx_, routine + "," + Quoted("WM_PAGEACTION") + "," + Quoted("Number:" + number) + "," +
                              Quoted(std::string("Contact:") + (target ? "Yes" : "No")));
        form_.PostMessage(WM_PAGEACTION, reinterpret_cast<intptr_t>(target), 0);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, routine + "," + Quoted(e.what()));
    }
}

}  // namespace console
