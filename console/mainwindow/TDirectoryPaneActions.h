// The directory panes' actions: the contact actions (details, add, delete a
// contact or a number, the busy lamps, e-mail, alternate numbers, meetings,
// the status form), the panes' pop-up menu, and the calls dragged from the
// call lists onto an entry. Every change is a request to the server; the
// directory follows its broadcasts. The dialogs they open are held here while
// they show (ContactEditor, StatusForm, MeetingsForm, AlternateNumbers), so
// that the server's events reach them, and so does what the panes tell of
// their entries (notes, presence, meetings, alternates, a contact going, a
// double click).
// Made by the window after its call list panels, freed before them. Main
// thread only.
#pragma once

#include <array>
#include <string>

class QAction;

class QMenu;
class QWidget;

namespace console {

class TAlternateNumbersForm;
class TConsoleForm;
struct TConsoleContext;
class TContactDetails;
class TContactRepository;
class TCustomDisplayObject;
struct TDirectoryPanel;
class TMeetingsForm;
class TStatusForm;
class TUpdateContactForm;

class TDirectoryPanels;

class TDirectoryPaneActions {
public:
    explicit TDirectoryPaneActions(TConsoleForm& form);
    ~TDirectoryPaneActions();
    TDirectoryPaneActions(const TDirectoryPaneActions&) = delete;
    TDirectoryPaneActions& operator=(const TDirectoryPaneActions&) = delete;

    // Add Contact, Delete Contact, Remove Number From BLF, Add Number To
    // BLF and Delete Number: hidden until the operator's rights show them.
    std::array<QAction*, 5> ContactsRightsActions{};

    // The dialogs while they are open (the event processing calls into them).
    TUpdateContactForm* ContactEditor = nullptr;
    TAlternateNumbersForm* AlternateNumbers = nullptr;
    TMeetingsForm* MeetingsForm = nullptr;
    TStatusForm* StatusForm = nullptr;

    // Add Contact: the contact editor for a new contact, external when the
    // external directory list has the focus, else internal.
    void ContactsAddContactActionExecute();
    // Runs the contact editor modally for the contact (none: a new one);
    // a number chosen in it goes into the dialling box. Empty when the
    // session or the directory is missing; else the created contact's
    // reference (empty when none was made). For a contact of the contact
    // database, `databaseContact` is the store's record of it, whose
    // directory-group numbers the editor's busy-lamp box amends.
    std::string RunContactEditor(TContactDetails* details, int kind, const std::string& number,
                                 TContactRepository* databaseContact = nullptr);
    // Contact details: the selected entry of the focused directory list, or
    // the contact owning the selected current call's number, in the
    // directory or, with the contact database as the source, in the
    // database (a new contact with that number when none does).
    void ContactsPropertiesActionExecute();
    // The selected entry's contact is deleted on the server, after asking.
    void ContactsDeleteContactActionExecute();
    // The selected external entry's number is deleted on the server, after asking.
    void ContactsDeleteNumberActionExecute();
    // Every directory-group number of the selected internal entry's contact
    // takes the busy lamp (add) or loses it, after asking.
    void ContactsAddRemoveBLFActionExecute(bool add);
    // A new message to the selected entry's or current call's address, with
    // the call in the subject.
    void ContactsSendEMailActionExecute();
    // The selected entry's (or the selected current call's) contact numbers
    // in the alternate numbers pop-up, under the entry or call.
    void ContactsViewAlternateNumbersActionExecute();
    // The selected entry's calendar meetings in the meetings window (shown
    // modally), which follows the calendar's changes while it is open.
    void ContactsViewMeetingsActionExecute();
    // Calls..., Messages... and Presence...: the status form of the selected
    // directory entry on that page.
    void StatusActionExecute(int page);

    // The panes' events go to the open dialogs they concern, and a double
    // click on an entry acts as Enter on it.
    void Bind(TDirectoryPanels& panels);

    // The directory lists' pop-up menu, its actions shown for the external
    // or the internal directory and the operator's rights there.
    QMenu* PrepareDirectoryMenu(bool external);

    // A call dragged from a call list (`source`) over the entry at `row` of
    // a directory pane: whether it may be dropped there, and the drop (a
    // connected current call goes to the entry as a double click on it; a
    // queued call is routed to the entry's number).
    bool IntExtDirListDragOver(QWidget* source, TDirectoryPanel& panel, int row);
    void IntExtDirListDragDrop(QWidget* source, TDirectoryPanel& panel, int row);

private:
    // The directory panel holding the focus, or none.
    TDirectoryPanel* FocusedDirectoryPanel();
    void LogContactAction(const char* routine, const std::string& text);

    TConsoleForm& form_;
    TConsoleContext& ctx_;
    QMenu* directoryMenu_ = nullptr;  // the window's child
};

}  // namespace console
