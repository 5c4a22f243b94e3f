// The main window's contact actions: contact details, deleting a contact or
// a number, switching a contact's busy lamps and sending an e-mail. Every
// change is a request to the server; the directory follows its broadcasts.
#include "console/mainwindow/TConsoleForm.h"

#include "console/dialogs/TAlternateNumbersForm.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TPresenceFrames.h"

#include "console/events/DialKeys.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TContactList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QListWidget>
#include <QMenu>

namespace console {

namespace {

TCustomDisplayObject* SelectedEntry(TDirectoryPanel& panel)
{
    if (!panel.View || !panel.Model || !panel.View->selectionModel()) return nullptr;
    const QModelIndexList rows = panel.View->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : panel.Model->Row(rows.first().row());
}

bool Holds(const QWidget* container, const QWidget* widget)
{
    return container && widget && (container == widget || container->isAncestorOf(widget));
}

}  // namespace

void TConsoleForm::LogContactAction(const char* routine, const std::string& text)
{
    GP_WriteLog(ctx_, Quoted(std::string("TConsoleForm.") + routine) + "," + Quoted(text));
}

TDirectoryPanel* TConsoleForm::FocusedDirectoryPanel()
{
    if (!directoryPanels_) return nullptr;
    const QWidget* focus = QApplication::focusWidget();
    if (Holds(InternalExtensionsPanel, focus)) return &directoryPanels_->Internal();
    if (Holds(ExternalExtensionsPanel, focus)) return &directoryPanels_->External();
    return nullptr;
}

void TConsoleForm::ContactsPropertiesActionExecute()
{
    try {
        if (!directoryPanels_) return;
        TDirectory& directory = directoryPanels_->Directory();
        TContactDetails* details = nullptr;
        TContactRepository* repository = nullptr;
        std::string number;
        int kind = 1;
        TCallObject* call = nullptr;
        TCallDisplayObject* callLine = nullptr;
        if (TDirectoryPanel* panel = FocusedDirectoryPanel()) {
            TCustomDisplayObject* entry = SelectedEntry(*panel);
            if (!entry) return;
            kind = panel == &directoryPanels_->Internal() ? 1 : 2;
            number = entry->GetText(KindNumber);
            details = entry->ContactDetails;
            repository = entry->Repository;
        } else {
            if (!callPanels_) return;
            TQtCallListBox& current = callPanels_->CurrentBox();
            const int line = current.Selected();
            callLine = line >= 0 && line < current.Count() ? dynamic_cast<TCallDisplayObject*>(current.Line(line))
                                                           : nullptr;
            if (!callLine) return;
            call = callLine->Call;
            // The call-for extension comes before the transfer display number.
            number = callLine->NumberText;
            if (call && !call->CallForExt.empty()) number = call->CallForExt;
            else if (call && !call->XFerToDisplayNo.empty()) number = call->XFerToDisplayNo;
            if (!Trim(number).empty()) {
                TDirectoryReadLock lock(directory.Lock);
                auto* owner = dynamic_cast<TCustomDisplayObject*>(
                    directory.NumberIndex.FindByNumber(KeepNumericChars(number, "")));
                if (owner) {
                    details = owner->ContactDetails;
                    repository = owner->Repository;
                }
            }
            kind = GP_IsInternalNumber(ctx_, number) ? 1 : 2;
        }
        if (repository) kind = repository->ContactType == 1 ? 1 : 2;
        // A contact of the contact database is read for the editor, which
        // gets a copy of its own (freed after the dialog).
        std::unique_ptr<TContactDetails> databaseContact;
        if (!details && repository && directoryPanels_->DBContacts() &&
            directoryPanels_->DBContacts()->Find(repository->ContactRef) == repository) {
            databaseContact = directoryPanels_->DBContacts()->CreateContactObject(repository);
            details = databaseContact.get();
            // An existing contact that cannot be read is not offered as a
            // new one (saving it would make a second contact).
            if (!details) {
                GP_WriteLog(ctx_, Quoted("TConsoleForm.ContactsPropertiesActionExecute") + "," +
                                      Quoted("No contact details read for " + repository->ContactRef));
                return;
            }
        }
        const std::string created = RunContactEditor(details, kind, details ? std::string() : Trim(number));
        // The call that the new contact was made for refers to it from now on.
        if (!created.empty() && callLine) {
            callLine->ContactID = created;
            if (call) call->ContactID = created;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsPropertiesActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsDeleteContactActionExecute()
{
    try {
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* entry = panel ? SelectedEntry(*panel) : nullptr;
        if (!entry || !consoleRoutines_) return;
        consoleRoutines_->PhoneRoutines.GP_DeleteContactFromServer(entry->ContactRef, {});
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsDeleteContactActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsDeleteNumberActionExecute()
{
    try {
        if (!directoryPanels_ || !ctx_.Prompts) return;
        TCustomDisplayObject* entry = SelectedEntry(directoryPanels_->External());
        TICDAgent* agent = Agent();
        if (!entry || !agent) return;
        const TStringConstants& t = ctx_.Texts;
        const std::string question = t.strIF_YOU_DELETE_CONTACT_NUMBER_WILL_NO_LONGER_EXIST + "\n\n" +
                                     t.strSURE_YOU_WANT_TO_DELETE_CONTACT_NUMBER + "\n\n";
        if (ctx_.Prompts->Ask(question, mbYes | mbNo | mbCancel) != mrYes) return;
        LogContactAction("ContactsDeleteNumberActionExecute", "ICDDeleteContactNumber(" + entry->NumberRef + ")");
        int32_t invoke = 0;
        if (agent->ICDDeleteContactNumber(entry->NumberRef, invoke) != 0) {
            ctx_.Prompts->ShowInformation(t.strMSG_FAILED_SEND_CONTACT_AMEND, mbOK);
            return;
        }
        ctx_.G_InvokeIDs.DeleteNumbers.push_back(std::to_string(invoke));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsDeleteNumberActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsAddRemoveBLFActionExecute(bool add)
{
    try {
        if (!directoryPanels_ || !consoleRoutines_ || !ctx_.Prompts) return;
        // Removing works on the internal directory only while it is shown.
        if (!add && !InternalExtensionsPanel->isVisible()) return;
        TCustomDisplayObject* entry = SelectedEntry(directoryPanels_->Internal());
        if (!entry || !entry->Repository) return;
        const TStringConstants& t = ctx_.Texts;
        const std::string question = add ? t.strADD_NUMBER_TO_BLF
                                         : t.strREMOVE_NUMBER_FROM_BLF + "\n" + t.strREMOVE_NUMBER_FROM_BLF2 + "\n\n" +
                                               t.strSURE_TO_CONTINUE;
        if (ctx_.Prompts->Ask(question, mbYes | mbNo | mbCancel) != mrYes) return;
        const std::vector<TDirectoryGroupNo*> numbers = entry->Repository->DirGroupNumbers;
        for (const TDirectoryGroupNo* number : numbers) {
            if (number) consoleRoutines_->PhoneRoutines.GP_ModifyBLFState(*number, entry->ContactRef, add);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsAddRemoveBLFActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsSendEMailActionExecute()
{
    try {
        const TCallObject* call = SelectedCurrentCall();
        std::string address = call ? call->CallForEMail : std::string();
        if (const TCustomDisplayObject* entry = GP_SelectedDisplayObject()) {
            const std::string own = Trim(entry->GetText(9));
            if (!own.empty()) address = own;
        }
        std::string subject;
        if (call) {
            const QDateTime now = QDateTime::currentDateTime();
            const QLocale locale;
            subject = FormatText(ctx_.Texts.strEMAIL_SUBJECT_TEXT,
                                 {call->CLI, locale.toString(now.time(), QLocale::ShortFormat).toStdString(),
                                  locale.toString(now.date(), QLocale::ShortFormat).toStdString()});
        }
        if (Trim(address).empty()) return;
        const std::optional<QUrl> url = BuildMailToUrl(address, subject);
        if (!url) {
            LogContactAction("ContactsSendEMailActionExecute", "Address not usable");
            return;
        }
        if (OpenUrl) OpenUrl(*url);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsSendEMailActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsViewAlternateNumbersActionExecute()
{
    try {
        if (!directoryPanels_ || !ctx_.G_Operator_Registry) return;
        TDirectory& directory = directoryPanels_->Directory();
        TCustomDisplayObject* entry = nullptr;
        QPoint below;
        int width = 600;
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* selected = panel ? SelectedEntry(*panel) : nullptr;
        if (selected) {
            entry = selected;
            const QModelIndex index = panel->View->selectionModel()->selectedRows().first();
            const QRect item = panel->View->visualRect(index);
            const int left = panel->View->header()->sectionViewportPosition(0);
            below = panel->View->viewport()->mapToGlobal(QPoint(left, item.bottom() + 1));
            width = panel->View->viewport()->width() - left;
        } else {
            const TCallObject* call = SelectedCurrentCall();
            if (!call || !CurrentCallList->currentItem()) return;
            // The transfer display number comes before the call-for extension.
            std::string number = !call->XFerToDisplayNo.empty() ? call->XFerToDisplayNo : call->CallForExt;
            if (Trim(number).empty()) return;
            TDirectoryReadLock lock(directory.Lock);
            entry = dynamic_cast<TCustomDisplayObject*>(directory.NumberIndex.FindByNumber(KeepNumericChars(number, "")));
            const QRect item = CurrentCallList->visualItemRect(CurrentCallList->currentItem());
            const int left = ActiveCallsHeaderControl ? ActiveCallsHeaderControl->sectionPosition(1) : 0;
            below = CurrentCallList->viewport()->mapToGlobal(QPoint(left, item.bottom() + 1));
        }
        // A database contact's assistant and alternates are read first.
        if (entry) directoryPanels_->LoadDatabaseAlternates(entry->Repository);
        // Only a contact with another number, an assistant or an alternate is worth a list.
        if (!entry || !entry->Repository ||
            (entry->Repository->PhoneList.Count() < 2 && !entry->Repository->HasAlternates()))
            return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        TAlternateNumbersForm form(ctx_, s.AlternateNoColumns, s.AlternateNoOrder, this);
        form.NumberChosen = [this](const std::string& number) {
            if (InternalDialingBox) InternalDialingBox->setText(QString::fromStdString(number));
        };
        const QScreen* screen = QGuiApplication::screenAt(below) ? QGuiApplication::screenAt(below)
                                                                 : QGuiApplication::primaryScreen();
        form.SetEnvironment(entry, below.y(), width, below.x(), screen ? screen->geometry() : QRect(0, 0, 1920, 1080));
        AlternateNumbers = &form;
        struct TClear {
            TAlternateNumbersForm*& form;
            ~TClear() { form = nullptr; }
        } clear{AlternateNumbers};
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsViewAlternateNumbersActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::ContactsViewMeetingsActionExecute()
{
    try {
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* entry = panel ? SelectedEntry(*panel) : nullptr;
        // From the retrieved call's menu: the call's contact.
        if (!entry && !panel) entry = SelectedCallEntry(nullptr);
        if (!entry) return;
        TProfile* profile = entry->Repository ? entry->Repository->Profile : nullptr;
        TMeetingsForm form(ctx_, this);
        form.ShowHelp = [this](int context) { ShowHelp(context); };
        form.SetEnvironment(profile, entry);
        MeetingsForm = &form;
        struct TClear {
            TMeetingsForm*& form;
            ~TClear() { form = nullptr; }
        } clear{MeetingsForm};
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsViewMeetingsActionExecute") + "," + Quoted(e.what()));
    }
}

void TConsoleForm::StatusActionExecute(int page)
{
    try {
        TICDAgent* agent = Agent();
        TCustomDisplayObject* entry =
            CurrentCallList->hasFocus() ? SelectedCallEntry(nullptr) : GP_SelectedDisplayObject();
        if (!agent || !consoleRoutines_ || !entry || StatusForm) return;
        const TLocalEnvironment* environment = LocalEnvironment();
        TStatusForm form(ctx_, *agent, consoleRoutines_->PhoneRoutines,
                         environment && environment->IsPresenceAvailable(), environment && environment->Presence, this);
        StatusForm = &form;
        form.PopulateSummaryContactDetails = [this](TSummaryContactDetails& summary, const std::string& number) {
            return GP_PopulateSummaryContactDetails(summary, number);
        };
        // While open, the shown device's snapshot updates reach the form.
        if (ctx_.InternalDevices) ctx_.InternalDevices->SnapShotWatcher = &form;
        struct TClear {
            TStatusForm*& form;
            TConsoleContext& ctx;
            ~TClear()
            {
                if (ctx.InternalDevices) ctx.InternalDevices->SnapShotWatcher = nullptr;
                form = nullptr;
            }
        } clear{StatusForm, ctx_};
        // The presence statuses offered, in display order, and the entry's
        // contact's own status.
        if (directoryPanels_ && form.PresenceAmend()) {
            auto& offered = form.PresenceAmend()->Statuses;
            offered.clear();
            for (const auto& status : directoryPanels_->Directory().PresenceStatuses) offered.push_back(status.get());
        }
        const TContactRepository* contact = entry->Repository;
        form.SetEnvironment(page, entry, contact ? contact->ContactStatus.get() : nullptr);
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.StatusActionExecute") + "," + Quoted(e.what()));
    }
}

QMenu* TConsoleForm::PrepareDirectoryMenu(bool external)
{
    try {
        if (!directoryMenu_) directoryMenu_ = new QMenu(this);
        // Rebuilt for the list it opens on: the call actions are left out of
        // the external directory's menu (not hidden: the toolbar shares them).
        directoryMenu_->clear();
        auto add = [this](QMenu* menu, const char* name) {
            if (QAction* a = NamedAction(name)) menu->addAction(a);
        };
        const bool parking = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->AllowCallParking;
        // The entry's call actions: the busy-lamp answer (a pick-up of the
        // call ringing there) and the actions that need a telephone are the
        // internal directory's only.
        if (!external) add(directoryMenu_, "CallControlBLFAnswerAction");
        add(directoryMenu_, "BLFClearAction");
        for (const char* name : {"CallControlCallAction", "CallControlConsultAction", "BlindTransferAction",
                                 "CallControlTransferAction", "CallControlStartConferenceAction"})
            add(directoryMenu_, name);
        directoryMenu_->addSeparator();
        if (!external) {
            add(directoryMenu_, "CallControlParkAction");
            if (parking) add(directoryMenu_, "PersonalCallParkAction");
            for (const char* name : {"CallControlHoldAction", "CallControlTransferToVoicemailAction",
                                     "CallControlCamponAction"})
                add(directoryMenu_, name);
            QMenu* status = directoryMenu_->addMenu("Status");
            for (const char* name : {"StatusCallsAction", "StatusMessagesAction", "StatusPresenceAction"})
                add(status, name);
            add(directoryMenu_, "CallControlPageAction");
            directoryMenu_->addSeparator();
        }
        for (const char* name : {"ContactsPropertiesAction", "ContactsViewAlternateNumbersAction",
                                 "ContactsSendEMailAction"})
            add(directoryMenu_, name);
        directoryMenu_->addSeparator();
        for (QAction* a : ContactsRightsActions) directoryMenu_->addAction(a);
        // The contact actions by the operator's rights on that directory.
        const TLocalEnvironment* e = LocalEnvironment();
        const bool create = e && (external ? e->CanAddExternalContacts() : e->CanAddInternalContacts());
        const bool remove = e && (external ? e->CanDeleteExternalContacts() : e->CanDeleteInternalContacts());
        const bool write = e && (external ? e->ExtContactsWrite : e->IntContactsWrite);
        ContactsRightsActions[0]->setVisible(create);
        ContactsRightsActions[1]->setVisible(remove);
        ContactsRightsActions[2]->setVisible(!external && write);
        ContactsRightsActions[3]->setVisible(!external && write);
        ContactsRightsActions[4]->setVisible(external && write);
        GP_SetupToolButtonState();
        GP_SetDirectoryMenuStatus();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.BLFPopupActionBarExPopup") + "," + Quoted(e.what()));
    }
    return directoryMenu_;
}

void TConsoleForm::CreateContactCallMenuItems()
{
    try {
        delete retrievedCallMenu_;
        retrievedCallMenu_ = new QMenu(QString::fromStdString(ctx_.Texts.strRETRIEVED_CALL_OPTIONS_TEXT), this);
        QMenu* status = retrievedCallMenu_->addMenu("Status");
        for (const char* name : {"StatusCallsAction", "StatusMessagesAction", "StatusPresenceAction"})
            if (QAction* a = NamedAction(name)) status->addAction(a);
        retrievedCallMenu_->addSeparator();
        for (const char* name : {"ContactsViewAlternateNumbersAction", "ContactsViewMeetingsAction"})
            if (QAction* a = NamedAction(name)) retrievedCallMenu_->addAction(a);
        CurrentCallList->addAction(retrievedCallMenu_->menuAction());
        retrievedCallMenu_->menuAction()->setVisible(false);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.CreateContactCallMenuItems") + "," + Quoted(e.what()));
    }
}

TCustomDisplayObject* TConsoleForm::SelectedCallEntry(std::string* number) const
{
    const TCallObject* call = SelectedCurrentCall();
    if (!call || !directoryPanels_) return nullptr;
    const std::string own = !call->CallForExt.empty() ? call->CallForExt : call->XFerToDisplayNo;
    if (number) *number = own;
    if (Trim(own).empty()) return nullptr;
    TDirectory& directory = directoryPanels_->Directory();
    TDirectoryReadLock lock(directory.Lock);
    return dynamic_cast<TCustomDisplayObject*>(directory.NumberIndex.FindByNumber(KeepNumericChars(own, "")));
}

bool TConsoleForm::TContextMenuFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
    const auto on = [watched](QListWidget* list) { return watched == list || watched == list->viewport(); };
    if (on(form_.CallList)) {
        // Answer and Answer Next by the selected queued call and the queues.
        form_.RefreshDependentStates(nullptr);
    } else if (on(form_.HoldQueueList)) {
        form_.GP_SetupToolButtonState();
    } else if (on(form_.CurrentCallList)) {
        form_.GP_SetupToolButtonState();
        form_.SetupContactCallState();
    }
    return QObject::eventFilter(watched, event);
}

void TConsoleForm::SetupContactCallState()
{
    try {
        if (!retrievedCallMenu_) return;
        QAction* menu = retrievedCallMenu_->menuAction();
        menu->setVisible(false);
        for (const char* name : {"CallControlTransferToVoicemailAction", "ContactsViewAlternateNumbersAction",
                                 "ContactsViewMeetingsAction", "CallControlConsultAction", "StatusMessagesAction",
                                 "StatusPresenceAction", "BlindTransferAction", "StatusCallsAction"})
            if (QAction* a = NamedAction(name)) a->setEnabled(false);
        const TCallObject* call = SelectedCurrentCall();
        if (!call) return;
        std::string number;
        TCustomDisplayObject* entry = SelectedCallEntry(&number);
        if (Trim(number).empty()) return;
        // The contact names the menu even when the directory shows no entry
        // for it (a contact of the contact database).
        TSummaryContactDetails summary;
        const std::string label =
            GP_PopulateSummaryContactDetails(summary, number) ? summary.DisplayName + " (" + number + ")" : number;
        if (entry) {
            // The call and directory actions as for that entry, then the
            // contact's own.
            SetupToolButtonState(entry);
            if (actionStates_) {
                const TDirectoryEntryFacts facts = EntryFacts(*entry);
                actionStates_->GP_SetDirectoryMenuStatus(&facts);
            }
            const TLocalEnvironment* e = LocalEnvironment();
            const bool presence = e && e->IsPresenceAvailable();
            if (QAction* a = NamedAction("StatusCallsAction")) a->setEnabled(entry->Device != nullptr);
            if (QAction* a = NamedAction("StatusMessagesAction")) a->setEnabled(entry->Device != nullptr);
            if (QAction* a = NamedAction("StatusPresenceAction")) a->setEnabled(presence);
        } else {
            constexpr int32_t kConnected = 2;  // ICDAC_STATUS_CONNECTED
            const bool alone = CurrentCallList->count() == 1 && call->CallStatus == kConnected && !call->PageMessage;
            for (const char* name : {"CallControlConsultAction", "BlindTransferAction"})
                if (QAction* a = NamedAction(name)) a->setEnabled(alone);
        }
        menu->setText(QString::fromStdString(ctx_.Texts.strRETRIEVED_CALL_OPTIONS_TEXT + " - " + label));
        menu->setVisible(true);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.SetupContactCallState") + "," + Quoted(e.what()));
    }
}

}  // namespace console
