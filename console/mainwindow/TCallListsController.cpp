// The call lists controller's place in the window: its actions bound to the
// window's named actions, the lists' pop-up menus, the posted messages it
// takes, the drops on the call lists and the queues, and the lists' part of
// the clear-down. The actions themselves are in TCallControlActions.cpp,
// TCamponPageActions.cpp and TReEstablishAction.cpp, the current calls'
// contact sub-menu in TContactCallMenu.cpp, the paging in TPagingWindow.cpp;
// the drag itself is TListDragDrop's, which asks here about the call lists
// and the queues.
#include "console/mainwindow/TCallListsController.h"

#include "console/events/CallLists.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <utility>
#include <vector>

namespace console {

TCallListsController::TCallListsController(TConsoleForm& form) : form_(form), ctx_(form.Context())
{
    // ConnectActions hands NamedAction's result straight to connect, so the window must have
    // registered its named actions before it makes this controller; a name missing by then leaves
    // its handler unconnected. The filter below goes on each viewport as well as on its list,
    // because Qt delivers a right click on a line to the viewport first.
    ConnectActions();
    BuildListMenus();
    CreateContactCallMenuItems();
    // The call lists' menus show their actions' states for the selected
    // line; the current calls menu also offers the selected call's contact.
    for (QListWidget* list : {form_.CallList, form_.CurrentCallList, form_.HoldQueueList})
        for (QWidget* target : {static_cast<QWidget*>(list), list->viewport()}) target->installEventFilter(this);
}

TCallListsController::~TCallListsController() = default;

void TCallListsController::ConnectActions()
{
    // A new call-control action needs a line here and a name registered by the window. The
    // handlers take no argument, so the checked state that triggered carries is dropped.
    const std::pair<const char*, void (TCallListsController::*)()> handlers[] = {
        {"CallControlAnswerAction", &TCallListsController::CallControlAnswerActionExecute},
        {"CallControlClearAction", &TCallListsController::CallControlClearActionExecute},
        {"CallControlTransferAction", &TCallListsController::CallControlTransferActionExecute},
        {"CallControlCallAction", &TCallListsController::CallControlCallActionExecute},
        {"CallControlConsultAction", &TCallListsController::CallControlConsultActionExecute},
        {"CallControlRetrieveAction", &TCallListsController::CallControlRetrieveActionExecute},
        {"CallControlHoldAction", &TCallListsController::CallControlHoldActionExecute},
        {"CallControlToggleAction", &TCallListsController::CallControlToggleActionExecute},
        {"CallControlConferenceAction", &TCallListsController::CallControlConferenceActionExecute},
        {"CallControlRecordAction", &TCallListsController::CallControlRecordActionExecute},
        {"CallControlCamponAction", &TCallListsController::CallControlCamponActionExecute},
        {"ViewPageResponseAction", &TCallListsController::ViewPageResponseActionExecute},
        {"CallControlPageAction", &TCallListsController::CallControlPageActionExecute},
        {"CallControlReEstablishAction", &TCallListsController::CallControlReEstablishActionExecute},
        {"BLFClearAction", &TCallListsController::BLFClearActionExecute},
        {"CallControlBLFAnswerAction", &TCallListsController::CallControlBLFAnswerActionExecute},
        {"CallControlHoldWithNotesAction", &TCallListsController::CallControlHoldWithNotesActionExecute},
        {"CallControlStartConferenceAction", &TCallListsController::CallControlStartConferenceActionExecute},
        {"CallControlTransferToVoicemailAction", &TCallListsController::CallControlTransferToVoicemailActionExecute},
        {"HoldDetailsAction", &TCallListsController::HoldDetailsActionExecute},
        {"BlindTransferAction", &TCallListsController::BlindTransferActionExecute},
        {"EmergencyAction", &TCallListsController::EmergencyActionExecute},
    };
    // The init-capture copies the member pointer into the lambda, which outlives both the loop
    // variable and this local table. With this as the context object the connections end with the
    // controller, although the actions live on in the window.
    for (const auto& [name, handler] : handlers)
        QObject::connect(form_.NamedAction(name), &QAction::triggered, this,
                         [this, handler = handler] { (this->*handler)(); });
    // Both answer actions of the queued calls go directly to the panels. The lambdas keep a
    // reference, so the panels have to exist before the controller and last as long as its
    // connections do.
    TCallListPanels& panels = form_.CallPanels();
    QObject::connect(form_.NamedAction("QueueCallsAnswerAction"), &QAction::triggered, this,
                     [&panels] { panels.QueueCallsAnswerActionExecute(); });
    QObject::connect(form_.NamedAction("QueuedCallsAnswerNextAction"), &QAction::triggered, this,
                     [&panels] { panels.QueuedCallsAnswerNextActionExecute(); });
}

void TCallListsController::BuildListMenus()
{
    // The call lists' pop-up menus offer the actions on their calls.
    // (a null name is a separator line; the menus fold away a separator
    // that stands first, last or doubled among the visible items.)
    const std::pair<QListWidget*, std::vector<const char*>> menus[] = {
        {form_.CallList, {"QueueCallsAnswerAction", "QueuedCallsAnswerNextAction"}},
        {form_.CurrentCallList,
         {"CallControlAnswerAction", "CallControlClearAction", "CallControlHoldAction", "CallControlHoldWithNotesAction",
          nullptr, "CallControlTransferAction", "BlindTransferAction", "CallControlConsultAction",
          "CallControlToggleAction", "CallControlConferenceAction", "CallControlStartConferenceAction",
          "CallControlTransferToVoicemailAction", nullptr, "CallControlReEstablishAction", "CallControlRetrieveAction",
          "CallControlParkAction", "PersonalCallParkAction", "CallControlCamponAction", nullptr,
          "CallControlPageAction", "ViewPageResponseAction", nullptr, "CallControlRecordAction"}},
        {form_.HoldQueueList,
         {"CallControlRetrieveAction", "CallControlReEstablishAction", "CallControlClearAction", "HoldDetailsAction",
          nullptr, "ViewPageResponseAction", "DisplayCamponCallsAction"}},
        {form_.QueuesListBox, {"EmergencyAction", nullptr, "ViewQueueStatsAction"}},
    };
    // ActionsContextMenu makes Qt build the pop-up from the list's own actions in the order they
    // were added, so the order of the table is the order of the menu. One QAction may sit in
    // several menus, as CallControlRetrieveAction does for the current and the held calls, and it
    // has a single enabled state for them; that state must therefore be refreshed for the list at
    // hand before its menu opens.
    for (const auto& [list, names] : menus) {
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        for (const char* name : names) {
            if (!name) {
                // A separator is made for this list and owned by it, while the named actions are
                // shared and merely added. A name the window does not know is skipped and leaves
                // the menu one item shorter.
                auto* line = new QAction(list);
                line->setSeparator(true);
                list->addAction(line);
            } else if (QAction* a = form_.NamedAction(name)) {
                list->addAction(a);
            }
        }
    }
}

// True means that the message belonged here, even when its handler then found nothing to do. The
// window asks here first and runs its own switch only on false. Messages that name a call carry
// its id and are narrowed to 32 bits; those that carry a pointer-sized value keep the full width.
bool TCallListsController::HandleMessage(uint32_t message, intptr_t wParam)
{
    switch (message) {
    case WM_HOLDNOTESACTION: WMHoldNotesAction(wParam); return true;
    case WM_SHOWSALUTATIONFORM: WMSHOWSALUTATIONFORM(wParam); return true;
    case WM_SHOWXMLMSGFORM: WMSHOWXMLMSGFORM(static_cast<int32_t>(wParam)); return true;
    case WM_PARKNPAGE: WMPARKNPAGE(static_cast<int32_t>(wParam)); return true;
    case WM_PROCESSPAGERESPONSE: WMPROCESSPAGERESPONSE(static_cast<int32_t>(wParam)); return true;
    case WM_PAGEACTION: WMPageAction(wParam); return true;
    default: return false;
    }
}

TCustomDisplayObject* TCallListsController::DirectoryEntryOf(intptr_t entry) const
{
    // The entry is looked up, never read, until the directory shows it
    // still holds it.
    if (entry == 0 || !form_.DirectoryPanels()) return nullptr;
    // The value was posted earlier as a plain number, and the entry behind it may have been freed
    // before the message is handled. Only addresses are compared, and the pointer returned is the
    // one found in the index, so a stale value gives null instead of a read of freed memory.
    const TDirectory& directory = form_.DirectoryPanels()->Directory();
    for (int i = 0; i < directory.NumberIndex.Count(); ++i) {
        auto* candidate = dynamic_cast<TCustomDisplayObject*>(directory.NumberIndex.GetObject(i));
        if (candidate && reinterpret_cast<intptr_t>(candidate) == entry) return candidate;
    }
    return nullptr;
}

void TCallListsController::WMHoldNotesAction(intptr_t entry)
{
    GP_WriteLog(ctx_, "\"TConsoleForm.WMHoldNotesAction\"");
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    if (!routines) return;
    TCallListPanels& panels = form_.CallPanels();
    TCallObject* call = SelectedCurrentCall();
    if (!call) return;
    // The id is copied now because exec runs the event loop, in which the call can end and be
    // freed. After the dialog the old pointer must not be used; FindCall with this id gives the
    // live object or null.
    const int32_t id = call->IPCID;
    std::string number;
    std::string name;
    const std::string dialled = form_.InternalDialingBox->text().toStdString();
    // Digits typed in the dialling box win over the call's own data. With "2001" in the box the
    // number is "2001" and the name stays empty until the summary lookup below; with an empty box
    // the number is the DDI, or the CLI when there is no DDI, and an entry that came with the
    // message replaces both number and name.
    if (!ReturnNumericOnlyString(ctx_, dialled, false, "").empty()) {
        number = dialled;
    } else {
        number = call->DDI.empty() ? call->CLI : call->DDI;
        name = call->CallForName;
        // The call is held for the directory entry chosen with it.
        if (const TCustomDisplayObject* shown = DirectoryEntryOf(entry)) {
            number = shown->Number;
            name = shown->GetFullName();
        }
    }
    if (!number.empty() && name.empty()) name = panels.SummaryContactName(number);
    THoldForm& hold = *form_.HoldForm;
    hold.SetEnvironment(number, name, call->HeldNotes);
    if (hold.exec() != QDialog::Accepted) return;
    // The dialog ran the loop: the call may have ended meanwhile.
    TCallObject* still = routines->Messages.Commands.FindCall(id);
    if (!still) return;
    // The notes go on the call first, because CC_HoldCall is handed the call and not the notes.
    still->HeldNotes = hold.HeldNotes->toPlainText().toStdString();
    GP_WriteLog(ctx_, "\"TConsoleForm.WMHoldNotesAction\",\"CC_HoldCall\"");
    routines->Messages.Commands.CC_HoldCall(number, name, still);
}

bool TCallListsController::DragOver(QWidget* target, QWidget* source, int row)
{
    TCallListPanels& panels = form_.CallPanels();
    if (target == form_.CurrentCallList) return panels.CurrentCallListDragOver(source);
    if (target == form_.HoldQueueList) {
        // The panels do not look the hold action up themselves; a missing or disabled action is
        // passed to them as false.
        const QAction* hold = form_.NamedAction("CallControlHoldAction");
        return panels.HoldQueueListDragOver(source, hold && hold->isEnabled());
    }
    if (target != form_.QueuesListBox) return false;
    // A connected current call (or a line without a call) onto a real
    // queue, while no consultation is in progress; the queue under the
    // mouse is selected while dragging.
    if (source != form_.CurrentCallList || (panels.TransferPending && panels.TransferPending())) return false;
    if (row < 0) return false;
    // The selection changes only when the mouse reaches another line, so moving within one line
    // does not fire the list's selection signals again and again.
    if (form_.QueuesListBox->currentRow() != row) form_.QueuesListBox->setCurrentRow(row);
    auto* queue = static_cast<TQueueObject*>(form_.QueuesListBox->item(row)->data(Qt::UserRole).value<void*>());
    if (!queue || (ctx_.Queues && queue == &ctx_.Queues->AllQueues())) return false;
    const TCallObject* call = SelectedCurrentCall();
    // A current line without a call passes here, while one with a call must be connected and must
    // not be a paging call. DragDrop repeats the check for conferences but not this one, so a drop
    // is expected to follow an accepted DragOver.
    return !call || (call->CallStatus == kCallStatusConnected && call->CallInstance != kCallInstancePaging);
}

void TCallListsController::DragDrop(QWidget* target, QWidget* source, int row)
{
    if (target == form_.CurrentCallList) {
        TKeyCommands& keys = form_.KeyCommands();
        if (source == form_.HoldQueueList) {
            // A drop is carried out as if Enter had been pressed on the source list, so the held
            // and parked calls take the same path as from the keyboard.
            keys.KP_ProcessHoldListCharKey(VK_RETURN, form_.GP_SelectedDisplayObject());
        } else if (source == form_.CallList) {
            form_.CallPanels().QueueCallsAnswerActionExecute();
        } else if (source == form_.InternalDirectoryListView) {
            // The focus moves first and the action states are recomputed next, because the
            // busy-lamp answer depends on the internal directory holding the focus; testing
            // isEnabled before that would read the state of the list that had the focus earlier.
            form_.InternalDirectoryListView->setFocus();
            form_.GP_SetupToolButtonState();
            if (QAction* answer = form_.NamedAction("CallControlBLFAnswerAction"); answer && answer->isEnabled())
                answer->trigger();
        } else if (source == form_.ParkedDevicesList) {
            keys.KP_ProcessParkListCharKey(VK_RETURN, form_.GP_SelectedDisplayObject());
        }
        return;
    }
    if (target == form_.HoldQueueList) {
        if (QAction* hold = form_.NamedAction("CallControlHoldAction"); hold && hold->isEnabled()) hold->trigger();
        return;
    }
    if (target != form_.QueuesListBox) return;
    // A conference is not moved to a queue.
    TCallObject* call = SelectedCurrentCall();
    if (call && (call->GetConferenceParty() || call->ConferenceController)) return;
    // The row is used without a range check and must be one that DragOver accepted. The queue's
    // Reference then finds its location; a queue without a location, or with an empty one, ends
    // the drop with nothing sent.
    auto* queue = static_cast<TQueueObject*>(form_.QueuesListBox->item(row)->data(Qt::UserRole).value<void*>());
    const TICDQueue* location = ctx_.QueueLocations && queue ? ctx_.QueueLocations->FindQueue(queue->Reference)
                                                               : nullptr;
    if (!location || location->Location.empty()) return;
    GP_WriteLog(ctx_, Quoted("QueuesListBoxDragDrop") + "," +
                          Quoted("Blind transferring call to " + location->Location));
    // The first Enter consults the queue, the second completes the transfer.
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    if (!routines || form_.CallPanels().CurrentCallCount() == 0) return;
    // The entry argument is null and the destination is passed in, so a selected directory entry
    // plays no part in the transfer.
    for (int i = 0; i < 2; ++i)
        routines->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, false, false, location->Location);
}

void TCallListsController::ClearDown()
{
    TCallListPanels& panels = form_.CallPanels();
    TCallLists& lists = panels.Lists();
    // The lines hold pointers to calls, so the lists are emptied while those calls still exist.
    lists.GP_CLClearList(panels.QueuedBox());
    lists.GP_CLClearList(panels.CurrentBox());
    lists.GP_HLClearList(panels.HeldBox());
    // The pointer and the reference are dropped together, so that neither keeps naming a queue of
    // the session that ended.
    panels.DisplayedQueue = nullptr;
    panels.DisplayedQueueRef.clear();
}

}  // namespace console
