/*
 * Runs the main window's contact commands on the directory entry or call the operator has picked:
 * editing, deleting, busy-lamp changes, e-mail, alternate numbers, meetings and status, besides
 * the directory's pop-up menu and calls dropped on an entry. The constructor makes the
 * rights-dependent actions, and Bind connects the panels' change events to the dialogs. The
 * dialogs are modal locals whose addresses sit in member pointers while they run, so an event
 * handled by the dialog's own loop finds the window, and a later one finds null.
 */
#include "console/mainwindow/TDirectoryPaneActions.h"

#include "console/dialogs/TAlternateNumbersForm.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TPresenceFrames.h"
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/dialogs/TStatusForm.h"
#include "console/dialogs/TUpdateContactForm.h"

#include "console/events/DialKeys.h"
#include "console/events/DirectoryLoading.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/events/PhoneRoutines.h"
#include "console/model/TContactList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"
#include "console/model/direct/TDBContacts.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QScreen>

#include <memory>

namespace console {

namespace {

constexpr int32_t kRouteToDevice = 2;

// The call of the selected line of a call list, or none.
TCallObject* SelectedCall(TQtCallListBox& box)
{
    QListWidget* list = box.Widget();
    // Qt keeps the current item when its selection is cleared; without the second test a line no
    // longer highlighted would still supply its call.
    if (!list->currentItem() || !list->currentItem()->isSelected()) return nullptr;
    const int line = box.Selected();
    // A line number outside 0 to Count() - 1 gives no call, so an empty box is handled here too.
    TBaseCallDisplayObject* shown = line >= 0 && line < box.Count() ? box.Line(line) : nullptr;
    return shown ? shown->Call : nullptr;
}



// Null when the view, model or selection model is missing, or when nothing is selected. With
// several rows selected the first one reported counts.
TCustomDisplayObject* SelectedEntry(TDirectoryPanel& panel)
{
    if (!panel.View || !panel.Model || !panel.View->selectionModel()) return nullptr;
    const QModelIndexList rows = panel.View->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : panel.Model->Row(rows.first().row());
}

// True for the container itself as well as for widgets at any depth inside it; a null on either
// side gives false.
bool Holds(const QWidget* container, const QWidget* widget)
{
    return container && widget && (container == widget || container->isAncestorOf(widget));
}

// The window's pointer to a modal dialog while it runs: set at the start,
// cleared when the run ends however it ends.
template <class TDialog>
class TShownDialog {
public:
    // Create it after the dialog it points to. Locals are destroyed in reverse order, so the
    // pointer is cleared while the dialog still exists and no callback can reach a destroyed one.
    TShownDialog(TDialog*& slot, TDialog& dialog) : slot_(slot) { slot_ = &dialog; }
    ~TShownDialog() { slot_ = nullptr; }
    // A copy would clear the slot when it was destroyed, while the dialog was still running, so
    // copying is ruled out.
    TShownDialog(const TShownDialog&) = delete;
    TShownDialog& operator=(const TShownDialog&) = delete;

private:
    // A reference to the owner's member, so clearing it here is seen by the callbacks set up in
    // Bind.
    TDialog*& slot_;
};

}  // namespace

// Makes the five contact actions whose visibility depends on the operator's rights. Their
// positions are fixed: the connections below and PrepareDirectoryMenu address them by index.
TDirectoryPaneActions::TDirectoryPaneActions(TConsoleForm& form) : form_(form), ctx_(form.Context())
{
    // Object name and menu text by index: 0 add contact, 1 delete contact, 2 remove from BLF, 3
    // add to BLF, 4 delete number. A changed order must be carried through to the connections and
    // to the visibility rules of the menu.
    const char* rights[5][2] = {{"ContactsAddContactAction", "Add Contact..."},
                                {"ContactsDeleteContactAction", "Delete Contact..."},
                                {"ContactsRemoveFromBLFAction", "Remove Number From BLF..."},
                                {"ContactsAddNumberToBLFAction", "Add Number To BLF..."},
                                {"ContactsDeleteNumberAction", "Delete Number..."}};
    // The form is the parent and so frees the actions; the loop runs to the size of
    // ContactsRightsActions, which the table above has to cover.
    for (size_t i = 0; i < ContactsRightsActions.size(); ++i) {
        ContactsRightsActions[i] = new QAction(QString::fromUtf8(rights[i][1]), &form_);
        ContactsRightsActions[i]->setObjectName(rights[i][0]);
    }
    // form_ is the connection's context, so Qt drops the connection when the form goes. The lambda
    // holds this object's address, which must therefore stay valid for as long as the action can
    // fire.
    QObject::connect(ContactsRightsActions[0], &QAction::triggered, &form_,
                     [this] { ContactsAddContactActionExecute(); });
    QObject::connect(ContactsRightsActions[1], &QAction::triggered, &form_,
                     [this] { ContactsDeleteContactActionExecute(); });
    // Indexes 2 and 3 share one routine; false removes the numbers from the BLF and true adds
    // them.
    QObject::connect(ContactsRightsActions[2], &QAction::triggered, &form_,
                     [this] { ContactsAddRemoveBLFActionExecute(false); });
    QObject::connect(ContactsRightsActions[3], &QAction::triggered, &form_,
                     [this] { ContactsAddRemoveBLFActionExecute(true); });
    QObject::connect(ContactsRightsActions[4], &QAction::triggered, &form_,
                     [this] { ContactsDeleteNumberActionExecute(); });
}

TDirectoryPaneActions::~TDirectoryPaneActions() = default;

// Hooks the panels' change events to the windows of this class. The callbacks capture this object
// and run long after Bind has returned, so it must outlive their use; each one tests its dialog
// pointer, which is null while that dialog is not running.
void TDirectoryPaneActions::Bind(TDirectoryPanels& panels)
{
    // Both viewports are only marked for repainting; the rows are not loaded again.
    panels.Loader().NotesChanged = [this] {
        form_.InternalDirectoryListView->viewport()->update();
        form_.ExternalDirectoryListView->viewport()->update();
    };
    // The status window showing a contact follows its presence status.
    panels.Loader().ContactStatusChanged = [this](const std::string& reference, const TOPRContactStatus* status) {
        if (StatusForm) StatusForm->UpdateContactStatus(reference, status);
    };
    // The meetings window, while open, follows the calendar.
    panels.Loader().MeetingUpdated = [this](const TMeeting* meeting) {
        // The pointer is set shortly before exec shows the window, so visibility is tested as well
        // as null.
        if (MeetingsForm && MeetingsForm->isVisible()) MeetingsForm->UpdateMeeting(meeting);
    };
    panels.Loader().ProfileMeetingAdded = [this](const TProfileMeeting* profileMeeting) {
        if (MeetingsForm && MeetingsForm->isVisible()) MeetingsForm->AddProfileMeeting(profileMeeting);
    };
    // A double click on an entry acts as Enter on it (call, transfer or
    // BLF answer, whichever applies first).
    for (TDirectoryPanel* panel : {&panels.Internal(), &panels.External()}) {
        // The panel pointer is captured by value, giving each view's connection its own panel;
        // captured by reference, it would refer to a loop variable that is gone by the time of the
        // click.
        QObject::connect(panel->View, &QAbstractItemView::doubleClicked, &form_, [this, panel] {
            try {
                // Uses the selection and not the clicked index, so a double click that leaves
                // nothing selected does nothing.
                TCustomDisplayObject* entry = SelectedEntry(*panel);
                if (!entry) return;
                // The actions follow the entry the click selected.
                form_.GP_SetupToolButtonState();
                // The exception is caught inside the lambda because Qt does not support exceptions
                // leaving a slot.
                form_.KeyCommands().KP_ProcessDirectoryKeyPress(entry, panel->View, nullptr, ssDouble, VK_RETURN);
            } catch (const std::exception& e) {
                GP_LogException(ctx_, std::string("\"TConsoleForm.DirectoryListViewDblClick\",\"") + e.what() + "\"");
            }
        });
    }
    // The alternate-numbers pop-up, while shown, follows the contact's
    // assistant and alternates and never keeps a line that was freed.
    panels.Directory().RemoveAlternateFromScreen = [this](const TCustomDisplayObject* line) {
        // The two windows are tested separately, as the presence warning has an alternate-numbers
        // frame of its own and either may be absent.
        if (AlternateNumbers) AlternateNumbers->RemoveItemFromScreen(line);
        if (form_.PresenceSetWarningForm)
            form_.PresenceSetWarningForm->AlternateNumbersFrame()->RemoveItemFromScreen(line);
    };
    panels.Directory().AddAlternatesToScreen = [this](TContactRepository* contact) {
        // Redraws just when the pop-up shows this very contact; alternates loaded for another
        // contact leave it alone.
        if (AlternateNumbers && AlternateNumbers->Contact() == contact)
            AlternateNumbers->UpdateScreen(contact);
    };
    // An open contact editor drops its lines naming a contact that goes.
    panels.Directory().ContactGoing = [this](const TContactRepository* contact) {
        if (ContactEditor) ContactEditor->RemoveAlternateFromScreen(contact);
    };
}

void TDirectoryPaneActions::LogContactAction(const char* routine, const std::string& text)
{
    GP_WriteLog(ctx_, Quoted(std::string("TConsoleForm.") + routine) + "," + Quoted(text));
}

// Tells which directory the keyboard focus is in, internal before external. Null means the focus
// is elsewhere, which several commands take as the sign to work on the current call instead.
TDirectoryPanel* TDirectoryPaneActions::FocusedDirectoryPanel()
{
    if (!form_.DirectoryPanels()) return nullptr;
    // Qt returns null here when no widget of the application has the focus; Holds turns that into
    // false for both panels.
    const QWidget* focus = QApplication::focusWidget();
    if (Holds(form_.InternalExtensionsPanel, focus)) return &form_.DirectoryPanels()->Internal();
    if (Holds(form_.ExternalExtensionsPanel, focus)) return &form_.DirectoryPanels()->External();
    return nullptr;
}

void TDirectoryPaneActions::ContactsAddContactActionExecute()
{
    try {
        // Kind 2 stands for the external directory and 1 for the internal one. Focus anywhere but
        // in the external list gives 1, so a contact added from elsewhere starts as internal.
        const int kind = form_.ExternalDirectoryListView && form_.ExternalDirectoryListView->hasFocus() ? 2 : 1;
        RunContactEditor(nullptr, kind, std::string());
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsAddContactActionExecute") + "," + Quoted(e.what()));
    }
}

// Runs the editor modally and returns the reference of the contact it created, or an empty string
// when it was not accepted or could not open. Null details mean there is no existing contact to
// edit, and number is then the one to start from. A databaseContact must stay held by the caller
// until this returns.
std::string TDirectoryPaneActions::RunContactEditor(TContactDetails* details, int kind, const std::string& number,
                                                    TContactRepository* databaseContact)
{
    TICDAgent* agent = form_.Agent();
    // A ContactEditor already set means an editor is running, and a second one is refused: the
    // single pointer could not follow both.
    if (!agent || !form_.ConsoleRoutines() || !form_.DirectoryPanels() || ContactEditor) return {};
    TUpdateContactForm form(ctx_, *agent, form_.ConsoleRoutines()->PhoneRoutines, form_.DirectoryPanels()->Directory(),
                            &form_);
    form.OpenUrl = form_.OpenUrl;
    // Looked up each time the editor asks, so it gets the CLI of the call selected at that moment
    // and an empty string when there is none.
    form.SelectedCallCli = [this] {
        const TCallObject* call = form_.CallListsController().SelectedCurrentCall();
        return call ? call->CLI : std::string();
    };
    // The editor's alternate picker searches like the internal pane.
    TDirectoryPanel& internal = form_.DirectoryPanels()->Internal();
    form.PickerSource.Directory = &form_.DirectoryPanels()->Directory();
    form.PickerSource.Search = form_.DirectoryPanels()->SearchThread();
    form.PickerSource.Columns = internal.Columns;
    form.PickerSource.SortColumn = internal.Context.DefaultColumn;
    form.PickerSource.ContactsToggle = internal.Context.FilterSearch;
    form.PickerSource.LoggedIn = form_.LoggedIn();
    // The editor's copy of a database contact carries no directory-group
    // numbers: the store reads them for the contact when the box is saved.
    if (TDBContacts* database = form_.DirectoryPanels()->DBContacts(); database && databaseContact) {
        // The lambda keeps plain pointers to the database and the contact. GetDirGroupNumbers runs
        // first because it fills the list that the next line returns.
        form.ContactDirGroupNumbers = [database, databaseContact] {
            database->GetDirGroupNumbers(databaseContact);
            return databaseContact->DirGroupNumbers;
        };
    }
    // Comes after the callbacks and the picker source are set, so that filling the form can
    // already rely on them.
    form.SetEnvironment(details, kind, number);
    const TShownDialog shown(ContactEditor, form);
    form.exec();
    // Read whether or not the editor was accepted: a number chosen there goes into the dialling
    // box even when the contact is not saved. The text is set and nothing is dialled here.
    if (!form.ChosenNumber().empty() && form_.InternalDialingBox) {
        form_.InternalDialingBox->setText(QString::fromStdString(form.ChosenNumber()));
    }
    return form.result() == QDialog::Accepted ? form.CreatedContactRef() : std::string();
}

// Opens the editor for the selected directory entry when the focus is in a directory, else for the
// selected current call. It gathers details, repository, number and kind on either path, then
// reads a database contact if that is where the contact lives. Without details the editor starts a
// new contact from the number.
void TDirectoryPaneActions::ContactsPropertiesActionExecute()
{
    try {
        if (!form_.DirectoryPanels()) return;
        TDirectory& directory = form_.DirectoryPanels()->Directory();
        TContactDetails* details = nullptr;
        TContactRepository* repository = nullptr;
        std::string number;
        int kind = 1;
        TCallObject* call = nullptr;
        TCallDisplayObject* callLine = nullptr;
        TDBContacts* database = form_.DirectoryPanels()->DBContacts();
        // A database contact taken for the editor is given back after it.
        const auto giveBack = [database](TContactRepository* held) {
            if (database) database->Release(held);
        };
        // Gives the contact back on each way out, early returns and exceptions included. It is
        // declared before databaseContact, so the editor's copy is freed first and the contact
        // released after it. While it holds null, nothing is released.
        std::unique_ptr<TContactRepository, decltype(giveBack)> heldForEditor(nullptr, giveBack);
        // A focused directory settles the matter: with no entry selected there the command ends
        // and does not fall back to the call.
        if (TDirectoryPanel* panel = FocusedDirectoryPanel()) {
            TCustomDisplayObject* entry = SelectedEntry(*panel);
            if (!entry) return;
            kind = panel == &form_.DirectoryPanels()->Internal() ? 1 : 2;
            number = entry->GetText(KindNumber);
            details = entry->ContactDetails;
            repository = entry->Repository;
        } else {
            TQtCallListBox& current = form_.CallPanels().CurrentBox();
            const int line = current.Selected();
            // The index is checked against the count first, and the cast then drops lines that are
            // not TCallDisplayObject.
            callLine = line >= 0 && line < current.Count() ? dynamic_cast<TCallDisplayObject*>(current.Line(line))
                                                           : nullptr;
            if (!callLine) return;
            call = callLine->Call;
            // The call-for extension comes before the transfer display number.
            number = callLine->NumberText;
            if (call && !call->CallForExt.empty()) number = call->CallForExt;
            else if (call && !call->XFerToDisplayNo.empty()) number = call->XFerToDisplayNo;
            // A blank number cannot name an entry, so the index is not searched. The read lock
            // covers the lookup and the copying of the owner's pointers, and ends with this block,
            // well before the modal editor runs.
            if (!Trim(number).empty()) {
                TDirectoryReadLock lock(directory.Lock);
                auto* owner = dynamic_cast<TCustomDisplayObject*>(
                    directory.NumberIndex.FindByNumber(KeepNumericChars(number, "")));
                if (owner) {
                    details = owner->ContactDetails;
                    repository = owner->Repository;
                }
            }
            // With the contact database as the source the directory holds
            // none of its contacts: the number's contact is the database's,
            // held for as long as the editor shows it.
            TSummaryContactDetails summary;
            if (!repository && database && form_.GP_PopulateSummaryContactDetails(summary, number)) {
                repository = database->AcquireContact(summary.ContactRef);
                heldForEditor.reset(repository);
            }
            // A first answer from the number alone, used when no contact is known.
            kind = GP_IsInternalNumber(ctx_, number) ? 1 : 2;
        }
        // A known contact's own type overrides the pane and the number: one with ContactType 1
        // opens as kind 1 even when it was picked in the external directory.
        if (repository) kind = repository->ContactType == 1 ? 1 : 2;
        // A contact of the contact database is read for the editor, which
        // gets a copy of its own (freed after the dialog).
        std::unique_ptr<TContactDetails> databaseContact;
        TContactRepository* databaseRepository = nullptr;
        // Find returning this same pointer shows that the contact belongs to the database and not
        // to the directory. Contacts that came with details skip the whole step.
        if (!details && repository && database && database->Find(repository->ContactRef) == repository) {
            // Held until the editor closes, whatever the panes do meanwhile.
            if (!heldForEditor) heldForEditor.reset(database->AcquireContact(repository->ContactRef));
            // Set just for database contacts, which makes RunContactEditor supply the
            // directory-group numbers on demand.
            databaseRepository = repository;
            databaseContact = database->CreateContactObject(repository);
            details = databaseContact.get();
            // An existing contact that cannot be read is not offered as a
            // new one (saving it would make a second contact).
            if (!details) {
                GP_WriteLog(ctx_, Quoted("TConsoleForm.ContactsPropertiesActionExecute") + "," +
                                      Quoted("No contact details read for " + repository->ContactRef));
                return;
            }
        }
        // The number is passed for a new contact alone; an existing one brings its numbers in its
        // details.
        const std::string created =
            RunContactEditor(details, kind, details ? std::string() : Trim(number), databaseRepository);
        // The call that the new contact was made for refers to it from now on.
        if (!created.empty() && callLine) {
            callLine->ContactID = created;
            if (call) call->ContactID = created;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsPropertiesActionExecute") + "," + Quoted(e.what()));
    }
}

// Works on the focused directory's selected entry; with the focus outside both directories nothing
// happens. The question of which other contacts refer to this one is settled by ContactLinksTo
// before the request is made.
void TDirectoryPaneActions::ContactsDeleteContactActionExecute()
{
    try {
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* entry = panel ? SelectedEntry(*panel) : nullptr;
        if (!entry || !form_.ConsoleRoutines()) return;
        // The contacts that name this one as assistant or alternate lose
        // those items first.
        const TContactRepository* contact =
            entry->ContactDetails ? entry->ContactDetails->Repository.get() : nullptr;
        // The delete goes by the entry's ContactRef and not by its details, so it is also called
        // for an entry that has none loaded.
        form_.ConsoleRoutines()->PhoneRoutines.GP_DeleteContactFromServer(entry->ContactRef, ContactLinksTo(contact));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsDeleteContactActionExecute") + "," + Quoted(e.what()));
    }
}

// Asks first, then sends the delete request for one number. Success here means that the request
// went out; its invoke ID is recorded for the answer.
void TDirectoryPaneActions::ContactsDeleteNumberActionExecute()
{
    try {
        if (!form_.DirectoryPanels() || !ctx_.Prompts) return;
        // Taken from the external directory whatever has the focus, in line with the menu, which
        // shows Delete Number for that directory alone.
        TCustomDisplayObject* entry = SelectedEntry(form_.DirectoryPanels()->External());
        TICDAgent* agent = form_.Agent();
        if (!entry || !agent) return;
        const TStringConstants& t = ctx_.Texts;
        const std::string question = t.strIF_YOU_DELETE_CONTACT_NUMBER_WILL_NO_LONGER_EXIST + "\n\n" +
                                     t.strSURE_YOU_WANT_TO_DELETE_CONTACT_NUMBER + "\n\n";
        // No, Cancel and any other answer than mrYes end the command before anything is logged or
        // sent.
        if (ctx_.Prompts->Question(t.strDELETE_NUMBER, question, mbYes | mbNo | mbCancel) != mrYes) return;
        LogContactAction("ContactsDeleteNumberActionExecute", "ICDDeleteContactNumber(" + entry->NumberRef + ")");
        int32_t invoke = 0;
        // A result other than 0 means that the request was not sent: the operator is told and no
        // ID is stored, since no answer will come for it.
        if (agent->ICDDeleteContactNumber(entry->NumberRef, invoke) != 0) {
            ctx_.Prompts->ShowInformation(t.strMSG_FAILED_SEND_CONTACT_AMEND, mbOK);
            return;
        }
        // A list and not a single value, so a second delete does not overwrite the ID of one still
        // unanswered. The IDs are kept as text.
        ctx_.G_InvokeIDs.DeleteNumbers.push_back(std::to_string(invoke));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsDeleteNumberActionExecute") + "," + Quoted(e.what()));
    }
}

// Adds or removes all directory-group numbers of the selected internal contact, by one
// GP_ModifyBLFState call per number. A contact with three such numbers is asked about once and
// leads to three calls.
void TDirectoryPaneActions::ContactsAddRemoveBLFActionExecute(bool add)
{
    try {
        if (!form_.DirectoryPanels() || !form_.ConsoleRoutines() || !ctx_.Prompts) return;
        // Removing works on the internal directory only while it is shown.
        if (!add && !form_.InternalExtensionsPanel->isVisible()) return;
        TCustomDisplayObject* entry = SelectedEntry(form_.DirectoryPanels()->Internal());
        if (!entry || !entry->Repository) return;
        const TStringConstants& t = ctx_.Texts;
        // Adding has a one-line question; removing joins two warning texts and a request to go on.
        const std::string question = add ? t.strADD_NUMBER_TO_BLF
                                         : t.strREMOVE_NUMBER_FROM_BLF + "\n" + t.strREMOVE_NUMBER_FROM_BLF2 + "\n\n" +
                                               t.strSURE_TO_CONTINUE;
        const std::string& caption = add ? t.strADD_NUMBER_TO_BLF_TITLE : t.strREMOVE_NUMBER_FROM_BLF_TITLE;
        // Asked before the numbers are read, so an operator who declines causes no database
        // access.
        if (ctx_.Prompts->Confirm(caption, question, mbYes | mbNo | mbCancel) != mrYes) return;
        // A contact of the contact database has its numbers read when asked.
        if (TDBContacts* database = form_.DirectoryPanels()->DBContacts())
            database->GetDirGroupNumbers(entry->Repository);
        // The loop runs over a copy of the list, so a change to the contact's own list during the
        // calls does not upset it. The pointers are copied, not the numbers they point to.
        const std::vector<TDirectoryGroupNo*> numbers = entry->Repository->DirGroupNumbers;
        for (const TDirectoryGroupNo* number : numbers) {
            if (number) form_.ConsoleRoutines()->PhoneRoutines.GP_ModifyBLFState(*number, entry->ContactRef, add);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsAddRemoveBLFActionExecute") + "," + Quoted(e.what()));
    }
}

// Builds a mail link from the selected entry or call and hands it to OpenUrl. The call supplies a
// default address and the subject; without a call the subject stays empty.
void TDirectoryPaneActions::ContactsSendEMailActionExecute()
{
    try {
        const TCallObject* call = form_.CallListsController().SelectedCurrentCall();
        std::string address = call ? call->CallForEMail : std::string();
        if (const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject()) {
            // The entry's address replaces the call's only if something is left after trimming, so
            // an entry without one keeps the call's address.
            const std::string own = Trim(entry->GetText(9));
            if (!own.empty()) address = own;
        }
        std::string subject;
        if (call) {
            const QDateTime now = QDateTime::currentDateTime();
            const QLocale locale;
            // Fills the text with the call's CLI, the time and the date, in that order, the last
            // two in the short format of the default locale.
            subject = FormatText(ctx_.Texts.strEMAIL_SUBJECT_TEXT,
                                 {call->CLI, locale.toString(now.time(), QLocale::ShortFormat).toStdString(),
                                  locale.toString(now.date(), QLocale::ShortFormat).toStdString()});
        }
        if (Trim(address).empty()) return;
        // No value means that the address cannot form a link; this is logged, without the address
        // itself, and nothing opens.
        const std::optional<QUrl> url = BuildMailToUrl(address, subject);
        if (!url) {
            LogContactAction("ContactsSendEMailActionExecute", "Address not usable");
            return;
        }
        if (form_.OpenUrl) form_.OpenUrl(*url);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsSendEMailActionExecute") + "," + Quoted(e.what()));
    }
}

// Shows the contact's other numbers in a pop-up right under the selected line. It takes the
// directory entry if the focused directory has one selected and otherwise the current call, so
// unlike the properties command it falls back to the call even when a directory has the focus.
void TDirectoryPaneActions::ContactsViewAlternateNumbersActionExecute()
{
    try {
        if (!form_.DirectoryPanels() || !ctx_.G_Operator_Registry) return;
        TDirectory& directory = form_.DirectoryPanels()->Directory();
        TCustomDisplayObject* entry = nullptr;
        QPoint below;
        // The width used when the pop-up opens under a call; under a directory entry it is
        // replaced by the pane's own.
        int width = 600;
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* selected = panel ? SelectedEntry(*panel) : nullptr;
        if (selected) {
            entry = selected;
            const QModelIndex index = panel->View->selectionModel()->selectedRows().first();
            const QRect item = panel->View->visualRect(index);
            // The place of the first logical column in the viewport. If the operator has moved
            // that column to x 120 in a viewport 800 wide, the pop-up starts at 120 and is 680
            // wide.
            const int left = panel->View->header()->sectionViewportPosition(0);
            // One pixel below the row, so the chosen line stays readable: a row ending at y 119
            // puts the pop-up at 120, then converted to screen coordinates.
            below = panel->View->viewport()->mapToGlobal(QPoint(left, item.bottom() + 1));
            width = panel->View->viewport()->width() - left;
        } else {
            const TCallObject* call = form_.CallListsController().SelectedCurrentCall();
            // The current item is needed as well as the call, because the pop-up is placed by its
            // rectangle.
            if (!call || !form_.CurrentCallList->currentItem()) return;
            // The transfer display number comes before the call-for extension.
            std::string number = !call->XFerToDisplayNo.empty() ? call->XFerToDisplayNo : call->CallForExt;
            if (Trim(number).empty()) return;
            // Held to the end of this branch, so it is already released when the alternates are
            // loaded and the pop-up runs its own event loop.
            TDirectoryReadLock lock(directory.Lock);
            entry = dynamic_cast<TCustomDisplayObject*>(
                directory.NumberIndex.FindByNumber(KeepNumericChars(number, "")));
            const QRect item = form_.CurrentCallList->visualItemRect(form_.CurrentCallList->currentItem());
            // Lines the pop-up up with the second column of the header, or with the list's left
            // edge when there is no header.
            const int left = form_.ActiveCallsHeaderControl ? form_.ActiveCallsHeaderControl->sectionPosition(1) : 0;
            below = form_.CurrentCallList->viewport()->mapToGlobal(QPoint(left, item.bottom() + 1));
        }
        // A database contact's assistant and alternates are read first.
        if (entry) form_.DirectoryPanels()->LoadDatabaseAlternates(entry->Repository);
        // Only a contact with another number, an assistant or an alternate is worth a list.
        if (!entry || !entry->Repository ||
            (entry->Repository->PhoneList.Count() < 2 && !entry->Repository->HasAlternates()))
            return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        TAlternateNumbersForm form(ctx_, s.AlternateNoColumns, s.AlternateNoOrder, &form_);
        // The chosen number is put into the dialling box and not dialled.
        form.NumberChosen = [this](const std::string& number) {
            if (form_.InternalDialingBox) form_.InternalDialingBox->setText(QString::fromStdString(number));
        };
        // The screen under the pop-up's corner, so it opens on the monitor the console is on. A
        // point outside all screens takes the primary one, and with no screen at all a 1920 by
        // 1080 area is assumed.
        const QScreen* screen = QGuiApplication::screenAt(below) ? QGuiApplication::screenAt(below)
                                                                 : QGuiApplication::primaryScreen();
        // Mind the order of the arguments: top, width, then left.
        form.SetEnvironment(entry, below.y(), width, below.x(), screen ? screen->geometry() : QRect(0, 0, 1920, 1080));
        const TShownDialog shown(AlternateNumbers, form);
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_,
                        Quoted("TConsoleForm.ContactsViewAlternateNumbersActionExecute") + "," + Quoted(e.what()));
    }
}

// Opens the meetings of the selected entry's contact. The selected call's entry is used just when
// no directory has the focus; a focused directory without a selection opens nothing.
void TDirectoryPaneActions::ContactsViewMeetingsActionExecute()
{
    try {
        TDirectoryPanel* panel = FocusedDirectoryPanel();
        TCustomDisplayObject* entry = panel ? SelectedEntry(*panel) : nullptr;
        // From the retrieved call's menu: the call's contact.
        if (!entry && !panel) entry = form_.CallListsController().SelectedCallEntry(nullptr);
        if (!entry) return;
        // Null for an entry without a repository; the window still opens, with the entry alone.
        TProfile* profile = entry->Repository ? entry->Repository->Profile : nullptr;
        TMeetingsForm form(ctx_, &form_);
        form.ShowHelp = [this](int context) { form_.ShowHelp(context); };
        form.SetEnvironment(profile, entry);
        const TShownDialog shown(MeetingsForm, form);
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ContactsViewMeetingsActionExecute") + "," + Quoted(e.what()));
    }
}

// Opens the status window on the given page for the call's entry when the current call list has
// the focus, else for the selected display object.
void TDirectoryPaneActions::StatusActionExecute(int page)
{
    try {
        TICDAgent* agent = form_.Agent();
        TCustomDisplayObject* entry = form_.CurrentCallList->hasFocus()
                                          ? form_.CallListsController().SelectedCallEntry(nullptr)
                                          : form_.GP_SelectedDisplayObject();
        // One status window at a time: StatusForm and the snapshot watcher are single pointers,
        // and a second window would take them from the first.
        if (!agent || !form_.ConsoleRoutines() || !entry || StatusForm) return;
        const TLocalEnvironment* environment = form_.LocalEnvironment();
        // Both presence flags turn false when there is no local environment.
        TStatusForm form(ctx_, *agent, form_.ConsoleRoutines()->PhoneRoutines,
                         environment && environment->IsPresenceAvailable(), environment && environment->Presence,
                         &form_);
        StatusForm = &form;
        form.PopulateSummaryContactDetails = [this](TSummaryContactDetails& summary, const std::string& number) {
            return form_.GP_PopulateSummaryContactDetails(summary, number);
        };
        form.ShowHelp = [this](int context) { form_.ShowHelp(context); };
        // While open, the shown device's snapshot updates reach the form.
        if (ctx_.InternalDevices) ctx_.InternalDevices->SnapShotWatcher = &form;
        // Undoes both registrations on leaving, by exception too. Being declared after the form it
        // runs before the form is destroyed, so no snapshot update can reach a dead window.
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
        if (form_.DirectoryPanels() && form.PresenceAmend()) {
            // A reference to the form's own list, filled with plain pointers; the statuses stay
            // owned by the directory.
            auto& offered = form.PresenceAmend()->Statuses;
            offered.clear();
            for (const auto& status : form_.DirectoryPanels()->Directory().PresenceStatuses)
                offered.push_back(status.get());
        }
        const TContactRepository* contact = entry->Repository;
        // Called once the callbacks and the status list are in place. The contact's status is null
        // when the entry has no repository.
        form.SetEnvironment(page, entry, contact ? contact->ContactStatus.get() : nullptr);
        form.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.StatusActionExecute") + "," + Quoted(e.what()));
    }
}

// Sets up the one shared directory menu for the list it is about to open on and returns it. Call
// it before each opening: both the contents and the visible actions depend on external and on the
// rights and selection of that moment.
QMenu* TDirectoryPaneActions::PrepareDirectoryMenu(bool external)
{
    try {
        if (!directoryMenu_) directoryMenu_ = new QMenu(&form_);
        // Rebuilt for the list it opens on: the call actions are left out of
        // the external directory's menu (not hidden: the toolbar shares them).
        directoryMenu_->clear();
        auto add = [this](QMenu* menu, const char* name) {
            // An action that the form does not know is left out, with no gap or error.
            if (QAction* a = form_.NamedAction(name)) menu->addAction(a);
        };
        // Affects the personal park alone; the ordinary park action is added to the internal menu
        // either way.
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
        // The same five objects are added on each rebuild; which of them appear is decided just
        // below.
        for (QAction* a : ContactsRightsActions) directoryMenu_->addAction(a);
        // The contact actions by the operator's rights on that directory.
        const TLocalEnvironment* e = form_.LocalEnvironment();
        // Without a local environment this and the two rights below are false, so all five contact
        // actions are hidden.
        const bool remove = e && (external ? e->CanDeleteExternalContacts() : e->CanDeleteInternalContacts());
        const bool write = e && (external ? e->ExtContactsWrite : e->IntContactsWrite);
        // A new contact is written too: adding takes both rights.
        const bool create = write && (external ? e->CanAddExternalContacts() : e->CanAddInternalContacts());
        ContactsRightsActions[0]->setVisible(create);
        ContactsRightsActions[1]->setVisible(remove);
        // Both BLF actions belong to the internal directory, which is the one
        // ContactsAddRemoveBLFActionExecute reads its entry from.
        ContactsRightsActions[2]->setVisible(!external && write);
        ContactsRightsActions[3]->setVisible(!external && write);
        // A number of a contact the database keeps (DIRECT) is not the
        // server's to delete.
        const bool native = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE";
        // All three conditions must hold: an operator with write rights on the external directory
        // still sees no Delete Number when the source type is "DIRECT".
        ContactsRightsActions[4]->setVisible(external && write && native);
        // The enabled states are refreshed at the end, for the selection the menu opens on;
        // visibility was settled above.
        form_.GP_SetupToolButtonState();
        form_.GP_SetDirectoryMenuStatus();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.BLFPopupActionBarExPopup") + "," + Quoted(e.what()));
    }
    // Also reached after an exception, which is logged; the menu is then returned as far as it was
    // built.
    return directoryMenu_;
}


// Answers whether this row accepts the dragged call, and is asked again at the drop. Current calls
// are judged by the call alone, queued calls by the target entry as well.
bool TDirectoryPaneActions::IntExtDirListDragOver(QWidget* source, TDirectoryPanel& panel, int row)
{
    try {
        if (!form_.DirectoryPanels()) return false;
        TCustomDisplayObject* entry = panel.Model ? panel.Model->Row(row) : nullptr;
        if (!entry) return false;
        if (source == form_.CurrentCallList) {
            const TCallObject* call = SelectedCall(form_.CallPanels().CurrentBox());
            if (!call) return false;
            const bool transferring =
                form_.ConsoleRoutines() && form_.ConsoleRoutines()->CallEvents.G_TransferObj != nullptr;
            // A page in progress or a call that is not connected cannot be transferred, and a
            // transfer already under way has to end first.
            return !transferring && call->CallInstance != kCallInstancePaging && call->CallStatus == kCallStatusConnected;
        }
        if (source == form_.CallList) {
            if (!SelectedCall(form_.CallPanels().QueuedBox())) return false;
            // Queued calls go to internal entries only, free and in service.
            if (&panel != &form_.DirectoryPanels()->Internal()) return false;
            const TInternalDevice* device = entry->GetDevice();
            // An entry without a device is accepted, as there is no state to check. With one, a
            // single call snapshot or a device out of service refuses the call.
            return !device || (device->CallSnapShots.empty() && device->InService2);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.IntExtDirListDragOver") + "," + Quoted(e.what()));
    }
    // The answer for drags from other widgets and after a logged exception.
    return false;
}

// Carries out the drop: a current call goes through the same key processing as a double click on
// the entry, while a queued call is sent to the entry's number by a route request to the server.
void TDirectoryPaneActions::IntExtDirListDragDrop(QWidget* source, TDirectoryPanel& panel, int row)
{
    const std::string tag = Quoted("TConsoleForm.IntExtDirListDragDrop");
    try {
        if (!IntExtDirListDragOver(source, panel, row)) return;
        panel.Model->ShowPending();
        TCustomDisplayObject* entry = panel.Model->Row(row);
        if (source == form_.CurrentCallList) {
            // Focus and selection move to the target first, because the action states refreshed
            // next follow the selected entry.
            panel.View->setFocus();
            panel.View->selectionModel()->select(panel.Model->index(row, 1),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            form_.GP_SetupToolButtonState();
            form_.KeyCommands().KP_ProcessDirectoryKeyPress(entry, panel.View, nullptr, ssDouble, VK_RETURN);
            return;
        }
        TCallObject* call = SelectedCall(form_.CallPanels().QueuedBox());
        TICDAgent* agent = form_.Agent();
        // The queued call is looked up again here and not carried over from the check; without it
        // or an agent the drop ends quietly.
        if (!call || !agent) return;
        const std::string number = entry->GetNumber();
        int32_t invoke = 0;
        // Logged before the request as well as after it, so the attempt is on record even if the
        // call throws.
        GP_WriteLog(ctx_, tag + "," + Quoted("ICDRouteCall(" + call->DeliveryQueueRef + "," + number + "," +
                                             std::to_string(kRouteToDevice) + "," + std::to_string(call->IPCID) + ")"));
        const int32_t result = agent->ICDRouteCall(call->DeliveryQueueRef, number, kRouteToDevice, call->IPCID, invoke);
        GP_WriteLog(ctx_, tag + "," + Quoted("ICDRouteCall - " + GP_GetICDReturnCode(result)) + "," +
                              Quoted("Invoke: " + std::to_string(invoke)));
        // One ID is kept, so a later routed call replaces it; a failed request leaves the earlier
        // one in place.
        if (result == 0) ctx_.G_InvokeIDs.RouteCall = static_cast<uint32_t>(invoke);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, tag + "," + Quoted(e.what()));
    }
}

}  // namespace console
