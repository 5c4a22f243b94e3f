// The current calls' pop-up menu: its "Retrieved Call Options" sub-menu,
// set up for the contact of the selected call as the menu opens.
#include "console/mainwindow/TCallListsController.h"

#include "console/mainwindow/TConsoleForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QEvent>
#include <QListWidget>
#include <QMenu>

namespace console {

// Builds the sub-menu in a hidden state; SetupContactCallState names and shows it later. The
// actions are looked up by name and shared, so enabling or disabling one here also changes it
// wherever else the same QAction is shown. A name that NamedAction does not find is left out of
// the menu.
void TCallListsController::CreateContactCallMenuItems()
{
    try {
        // Deleting the old menu destroys its menuAction too, and Qt takes a destroyed action off
        // the widgets that carry it. A second call therefore replaces the sub-menu in
        // CurrentCallList and does not add another.
        delete retrievedCallMenu_;
        retrievedCallMenu_ = new QMenu(QString::fromStdString(ctx_.Texts.strRETRIEVED_CALL_OPTIONS_TEXT), &form_);
        QMenu* status = retrievedCallMenu_->addMenu("Status");
        for (const char* name : {"StatusCallsAction", "StatusMessagesAction", "StatusPresenceAction"})
            if (QAction* a = form_.NamedAction(name)) status->addAction(a);
        retrievedCallMenu_->addSeparator();
        for (const char* name : {"ContactsViewAlternateNumbersAction", "ContactsViewMeetingsAction"})
            if (QAction* a = form_.NamedAction(name)) retrievedCallMenu_->addAction(a);
        form_.CurrentCallList->addAction(retrievedCallMenu_->menuAction());
        retrievedCallMenu_->menuAction()->setVisible(false);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.CreateContactCallMenuItems") + "," + Quoted(e.what()));
    }
}

// Takes CallForExt when it is filled, else XFerToDisplayNo: with CallForExt empty and
// XFerToDisplayNo "204" the lookup is for "204". Null means no selected call, no panels, a blank
// number or no such entry.
TCustomDisplayObject* TCallListsController::SelectedCallEntry(std::string* number) const
{
    const TCallObject* call = SelectedCurrentCall();
    if (!call || !form_.DirectoryPanels()) return nullptr;
    const std::string own = !call->CallForExt.empty() ? call->CallForExt : call->XFerToDisplayNo;
    // Handed out before the blank test and the lookup, so the caller has the number even when no
    // entry is found for it. Without a selected call it stays as the caller set it.
    if (number) *number = own;
    if (Trim(own).empty()) return nullptr;
    TDirectory& directory = form_.DirectoryPanels()->Directory();
    TDirectoryReadLock lock(directory.Lock);
    return dynamic_cast<TCustomDisplayObject*>(directory.NumberIndex.FindByNumber(KeepNumericChars(own, "")));
}

// Refreshes the action states just before a call list's menu opens. The event is not consumed: the
// base class returns false, so Qt goes on to open the menu with the new states.
bool TCallListsController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
    // The click may be reported for the list or for its viewport, the child widget that shows the
    // lines, so both count as the list.
    const auto on = [watched](QListWidget* list) { return watched == list || watched == list->viewport(); };
    if (on(form_.CallList)) {
        // Answer and Answer Next by the selected queued call and the queues.
        form_.RefreshDependentStates(nullptr);
    } else if (on(form_.HoldQueueList)) {
        form_.GP_SetupToolButtonState();
    } else if (on(form_.CurrentCallList)) {
        // The general refresh goes first, because SetupContactCallState then overrides some of the
        // same actions for the call's contact.
        form_.GP_SetupToolButtonState();
        SetupContactCallState();
    }
    return QObject::eventFilter(watched, event);
}

void TCallListsController::SetupContactCallState()
{
    try {
        if (!retrievedCallMenu_) return;
        QAction* menu = retrievedCallMenu_->menuAction();
        // Hidden and disabled first, so that each early return below leaves no menu from the call
        // selected before.
        menu->setVisible(false);
        for (const char* name : {"CallControlTransferToVoicemailAction", "ContactsViewAlternateNumbersAction",
                                 "ContactsViewMeetingsAction", "CallControlConsultAction", "StatusMessagesAction",
                                 "StatusPresenceAction", "BlindTransferAction", "StatusCallsAction"})
            if (QAction* a = form_.NamedAction(name)) a->setEnabled(false);
        const TCallObject* call = SelectedCurrentCall();
        if (!call) return;
        std::string number;
        TCustomDisplayObject* entry = SelectedCallEntry(&number);
        if (Trim(number).empty()) return;
        // The contact names the menu even when the directory shows no entry
        // for it (a contact of the contact database).
        TSummaryContactDetails summary;
        const std::string label = form_.GP_PopulateSummaryContactDetails(summary, number)
                                      ? summary.DisplayName + " (" + number + ")"
                                      : number;
        if (entry) {
            // The call and directory actions as for that entry, then the
            // contact's own.
            form_.SetupToolButtonState(entry);
            form_.GP_SetDirectoryMenuStatus(entry);
            const TLocalEnvironment* e = form_.LocalEnvironment();
            const bool presence = e && e->IsPresenceAvailable();
            if (QAction* a = form_.NamedAction("StatusCallsAction")) a->setEnabled(entry->Device != nullptr);
            if (QAction* a = form_.NamedAction("StatusMessagesAction")) a->setEnabled(entry->Device != nullptr);
            if (QAction* a = form_.NamedAction("StatusPresenceAction")) a->setEnabled(presence);
        } else {
            // Without an entry, consult and blind transfer are the two that can come back; the
            // other six stay disabled from the loop above. With two calls in the list these two
            // stay disabled as well.
            const bool alone =
                form_.CurrentCallList->count() == 1 && call->CallStatus == kCallStatusConnected && !call->PageMessage;
            for (const char* name : {"CallControlConsultAction", "BlindTransferAction"})
                if (QAction* a = form_.NamedAction(name)) a->setEnabled(alone);
        }
        // Shown last, once the label and the states are settled.
        menu->setText(QString::fromStdString(ctx_.Texts.strRETRIEVED_CALL_OPTIONS_TEXT + " - " + label));
        menu->setVisible(true);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.SetupContactCallState") + "," + Quoted(e.what()));
    }
}

}  // namespace console
