// TUpdateContactForm ("Contact Details"): the editor of one directory
// contact. It shows a contact of the internal or external directory, lets an
// operator with the rights change its details, numbers, keywords and notes,
// creates new contacts and deletes a contact. Nothing is changed locally:
// every change is a request to the server whose invoke identifier goes to
// its pending slot or list, and the directory follows the server's change
// broadcasts.
//
// A new contact is made in two steps: OK sends the create request; event
// processing then hands back the confirmed reference (SetPendingNewContact)
// and, when the server announces that contact, calls NewContactAnnounced,
// which sends the items, numbers, information and directory groups and
// closes the form with OK. While the create request is outstanding OK sends
// nothing, so a second press cannot make a second contact.
//
// Main thread only (the calls from event processing included).
#pragma once

#include "console/dialogs/TAlternatePickerForm.h"
#include "console/dialogs/TAlternatesForm.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TDirectoryModel.h"

#include <QDialog>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;

namespace console {

class IPermissions;
class TICDAgent;
class TPhoneRoutines;
struct TConsoleContext;

// The contact's information record (notes and absent message), when it has one.
struct TContactInformationRecord {
    std::string Ref;
    std::string Notes;
    std::string Absent;
};

struct TContactRights {
    bool Amend = false;
    bool Delete = false;
    bool Create = false;
};

// The operator's rights on contacts of the kind (1 internal, 2 external).
TContactRights ContactRightsOf(const IPermissions* permissions, int kind);

// The "mailto:" address of the e-mail address, with the subject when one is
// given; both percent-encoded, so neither can add recipients or headers.
// None for a blank address or one holding a control character.
std::optional<QUrl> BuildMailToUrl(const std::string& address, const std::string& subject);

class TUpdateContactForm;

// The server's answer to one of the contact editor's requests (the new
// contact, its numbers and its information): the identifier leaves its slot
// or list and a refusal is shown with its reason. The open editor, if any,
// learns the confirmed reference of its new contact, or that it was refused.
// False for any other identifier.
bool ProcessContactEditorConfirmation(TConsoleContext& ctx, TUpdateContactForm* editor, uint32_t invoke,
                                      const std::string& reference);
bool ProcessContactEditorFailure(TConsoleContext& ctx, TUpdateContactForm* editor, uint32_t invoke,
                                 int32_t reasonCode);

class TUpdateContactForm : public QDialog {
public:
    // The detail fields, in the order a save sends them (column kinds).
    static constexpr std::array<int, 22> DetailKinds = {6, 2, 0, 8, 1, 9, 15, 16, 17, 18, 19,
                                                        21, 22, 23, 10, 3, 4, 12, 11, 13, 14, 20};

    TUpdateContactForm(TConsoleContext& ctx, TICDAgent& agent, TPhoneRoutines& routines, TDirectory& directory,
                       QWidget* parent = nullptr);
    ~TUpdateContactForm() override;

    // Prepares the form for the contact (none: a new contact of the kind,
    // 1 internal or 2 external, with the number in its first number field).
    void SetEnvironment(TContactDetails* details, int kind, const std::string& number,
                        const TContactInformationRecord* information = nullptr);

    // Read by the caller after the modal run.
    const std::string& CreatedContactRef() const { return createdContactRef_; }
    const std::string& ChosenNumber() const { return chosenNumber_; }

    // Event processing: the server confirmed this form's create request
    // with the new contact's reference.
    // The add-contact slot is freed.
    void SetPendingNewContact(const std::string& reference);
    const std::string& PendingNewContact() const { return pendingNewContactRef_; }
    // Event processing: a contact was added or changed. When it is the
    // contact this form asked for, the rest of it is sent and the form
    // closes with OK; true then.
    bool NewContactAnnounced(const std::string& reference);
    // Event processing: the create request was refused; OK may send again.
    void NewContactRefused();

    void CreateNewContactItems(const std::string& reference);
    bool CreateNewContactNumbers(const std::string& reference);
    void CreateNewContactInfo(const std::string& reference);
    void AddNewContactToDirectoryGroup(const std::string& reference);

    // What the OK button does.
    void OKButtonClick();

    // Seams, bound to the desktop's URL handler and to no call by default:
    // opening a URL, and the CLI of the call selected in the main window's
    // current-call list (empty when none).
    std::function<bool(const QUrl&)> OpenUrl;
    std::function<std::string()> SelectedCallCli;
    // The directory-group numbers of the contact being edited, when the
    // form's copy of it does not carry them (a contact of the contact
    // database, whose numbers are read when asked for); unset: the copy's
    // own.
    std::function<std::vector<TDirectoryGroupNo*>()> ContactDirGroupNumbers;

    // The main window's internal directory, searched by the alternate
    // picker (its directory, when not set, is the form's own).
    TPickerDirectory PickerSource;

    // Event processing: a contact is going. Every line of the assistant and
    // alternates lists naming it goes (the selection moves to the line now
    // at its place, else the last), and so do removed entries naming it.
    void RemoveAlternateFromScreen(const TContactRepository* contact);

    // The widgets, for the window's callers and tests.
    QLineEdit* DetailEdit(int kind) const;
    QComboBox* RegionBox() const { return region_; }
    TFilterAlignEdit* NumberEdit(int32_t type) const;
    QCheckBox* BLFBox() const { return blf_; }
    QListWidget* KeywordList() const { return keywords_; }
    QLineEdit* KeywordEdit() const { return keywordEdit_; }
    QPushButton* KeywordAdd() const { return keywordAdd_; }
    QPushButton* KeywordReplace() const { return keywordReplace_; }
    QPushButton* KeywordDelete() const { return keywordDelete_; }
    QPlainTextEdit* NotesMemo() const { return notes_; }
    QPlainTextEdit* AbsentMemo() const { return absent_; }
    QPushButton* OKButton() const { return ok_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* SendEmailButton() const { return sendEmail_; }
    QPushButton* UseNumberButton() const { return useNumber_; }
    // The "..." button of the alternate first names (0), last names (1) or
    // departments (2).
    QPushButton* AlternatesButton(int which) const { return alternatesButtons_[static_cast<size_t>(which)]; }
    const TEditKeywordList& AlternateNames(int which) const { return alternateNames_[static_cast<size_t>(which)]; }
    QTabWidget* Pages() const { return pages_; }
    // The assistant list (0) and the alternates list (1), their lines and
    // their buttons: Add, Replace, Delete, then for the alternates move up
    // and move down.
    QTreeWidget* AlternateView(int which) const { return which == 0 ? assistantView_ : alternatesView_; }
    // The label of a detail's field (the region's too).
    QWidget* DetailLabel(int kind) const { return detailLabels_[static_cast<size_t>(kind)]; }
    QLabel* NumberLabel(int32_t type) const { return numberLabels_[static_cast<size_t>(type)]; }
    const TAlternateLineList& AlternateLines(int which) const { return which == 0 ? assistant_ : alternates_; }
    QPushButton* AlternateButton(int which, int button) const;
    // Lines taken out that exist on the server (their items go on save).
    size_t RemovedAlternateCount() const { return removedAlternates_.size(); }
    // Moves the selected alternate up (-1) or down (+1); dropping a dragged
    // line before the row (the row count: at the end).
    void AltMove(int delta);
    void AlternatesDragDrop(int row);

    // The change marks.
    bool DetailsChanged() const { return detailsChanged_; }
    bool NumbersChanged() const { return numbersChanged_; }
    bool NotesChanged() const { return notesChanged_; }
    bool AnyChange() const { return anyChange_; }
    const TContactRights& Rights() const { return rights_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    // BuildControls' steps, in the order the pages are made (which is the
    // order the focus moves through them).
    QGroupBox* AddPage(const char* title, const char* group);
    void BuildDetailsPages(QGroupBox* detailsBox, QGroupBox* companyBox);
    void BuildNumbersPage(QGroupBox* numbersBox);
    void BuildAlternatesPage();
    QGroupBox* BuildKeywordsPage();
    QWidget* BuildNotesPage();
    void BuildButtons(QVBoxLayout& top);
    void SetupControls();
    // The labels of the details and numbers show the operator's field
    // headers (the display texts of their columns) followed by ":".
    void ApplyFieldHeaders();
    // The caption a label shows without its ":" (its default text while no
    // column named it).
    std::string DetailCaption(int kind) const;
    std::string NumberCaption(int32_t type) const;
    void SetupKeywordButtons();
    void SetDefaultButton(QPushButton* button);
    void PropertiesPageControlChange();
    bool Editable() const { return rights_.Amend || newContact_; }
    // The marks of the contact's outside source: each detail, number,
    // memo, the keywords and the assistant and alternate groups made
    // read-only where the source maps their property "R"; Delete hidden
    // when the source is read-only as a whole.
    void ApplySourceMarks();
    void SetReadOnlyState(QWidget* control, bool readOnly);
    bool PropertyReadOnly(std::string_view propertyName) const;

    bool ApplyChanges();
    bool ValidateChanges();
    bool ContactAlreadyExists(const std::string& ext, const std::string& first, const std::string& last);
    void CreateNewContact();
    bool UpdateContactItems(const std::string& reference);
    bool UpdateKeywords(const std::string& reference, TEditKeywordList& removed, const TEditKeywordList& entries,
                        const char* propertyName);
    void AlternatesButtonClick(int kind);
    void LoadAlternates();
    void ShowAlternateLines(int which);
    void SetupAlternateButtons();
    void AlternateAddButtonClick(int which, bool add);
    void AlternateDeleteButtonClick(int which);
    bool UpdateAlternates(const std::string& reference, TAlternateLineList& lines);
    bool SendPropertyToServer(const std::string& reference, const std::string& value,
                              const TContactItemDetails* item, int32_t position, const TContactProperty* property);
    bool SendNumberToServer(const std::string& reference, TCustomDisplayObject* entry, int32_t type,
                            const std::string& number);
    void UpdateDirGroupNo(TCustomDisplayObject* entry);
    bool UpdateContactInfo(const std::string& reference);
    bool SendFailed();
    void Fail(int page, QWidget* field, const std::string& text);

    void KeywordAddClick();
    void KeywordReplaceClick();
    void KeywordDeleteClick();
    void KeywordSelected();
    void InsertKeyword(std::unique_ptr<TEditKeyword> keyword);
    void SendEmailClick();
    void UseNumberClick();
    void DeleteClick();
    void MarkDetails();
    void MarkNumbers();

    void Log(const std::string& tag, const std::string& fields);
    void LogResult(const std::string& tag, const std::string& request, int32_t result, int32_t invoke);
    void Exception(const std::string& routine, const std::exception& e);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    TPhoneRoutines& routines_;
    TDirectory& dir_;

    TContactDetails* details_ = nullptr;
    int kind_ = 1;
    bool newContact_ = true;
    TContactRights rights_;
    TContactInformationRecord information_;
    bool hasInformation_ = false;
    std::array<TCustomDisplayObject*, 8> phones_{};
    TEditKeywordList keywordItems_;  // in the list's order
    TEditKeywordList removedKeywords_;
    // The alternate first names, last names and departments, each with the
    // removed entries that exist on the server.
    std::array<TEditKeywordList, 3> alternateNames_;
    std::array<TEditKeywordList, 3> removedAlternateNames_;

    bool detailsChanged_ = false;
    bool numbersChanged_ = false;
    bool blfChanged_ = false;
    bool notesChanged_ = false;
    bool anyChange_ = false;
    std::string pendingNewContactRef_;
    std::string createdContactRef_;
    std::string chosenNumber_;
    QLineEdit* lastNumberField_ = nullptr;
    int notesLimit_ = 255;
    int absentLimit_ = 255;

    QTabWidget* pages_ = nullptr;
    QWidget* keywordPage_ = nullptr;
    // Set by an arrow key on the tabs until the tab change it makes.
    bool tabArrowKey_ = false;
    std::array<QLineEdit*, ColumnKindCount> detailEdits_{};
    std::array<QWidget*, ColumnKindCount> detailLabels_{};
    // What the contact's source keeps read-only: the numbers by type, the
    // keywords, the assistant (0) and alternates (1) groups.
    std::array<bool, 8> numberReadOnly_{};
    bool keywordsReadOnly_ = false;
    std::array<bool, 2> linksReadOnly_{};
    QComboBox* region_ = nullptr;
    std::array<TFilterAlignEdit*, 8> numbers_{};
    std::array<QLabel*, 8> numberLabels_{};
    std::array<std::string, ColumnKindCount> detailCaptions_{};
    std::array<std::string, 8> numberCaptions_{};
    QCheckBox* blf_ = nullptr;
    QListWidget* keywords_ = nullptr;
    QLineEdit* keywordEdit_ = nullptr;
    QPushButton* keywordAdd_ = nullptr;
    QPushButton* keywordReplace_ = nullptr;
    QPushButton* keywordDelete_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPlainTextEdit* absent_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* sendEmail_ = nullptr;
    QPushButton* useNumber_ = nullptr;
    std::array<QPushButton*, 3> alternatesButtons_{};

    // The assistant and alternates lines (owned), and the lines taken out
    // that exist on the server.
    TAlternateLineList assistant_;
    TAlternateLineList alternates_;
    std::vector<std::unique_ptr<TAlternateDisplayObject>> removedAlternates_;
    std::array<const TDisplayColumn*, 2> alternateGroupColumns_{};
    QTreeWidget* assistantView_ = nullptr;
    QTreeWidget* alternatesView_ = nullptr;
    std::array<QPushButton*, 3> assistantButtons_{};
    std::array<QPushButton*, 5> alternateButtons_{};
};

}  // namespace console
