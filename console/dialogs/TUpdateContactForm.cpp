/*
 * Runs the dialog that shows one contact and saves what the operator changes, and matches the
 * server's answers to its requests. SetEnvironment loads a contact, or an empty form for a new
 * one, into controls and editable copies; change handlers mark the details, numbers or notes. For
 * an existing contact OK validates and sends the marked groups. A new contact takes steps:
 * CreateNewContact sends a request, its confirmation brings a reference through
 * SetPendingNewContact, and NewContactAnnounced sends the content under that reference and closes
 * the dialog. Identifiers in ctx_.G_InvokeIDs tie requests to answers.
 */
#include "console/dialogs/TUpdateContactForm.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/DialKeys.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/PhoneRoutines.h"
#include "console/link/IPermissions.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

// Tab positions used by SetEnvironment and Fail. They hold because Details and Contact Numbers are
// added first and the Alternate Numbers tab is inserted after them, at 2.
constexpr int kPageDetails = 0, kPageNumbers = 1;
constexpr const char* kHelpContext = "helpContext";

// The label's default text of each detail kind.
const char* DefaultText(int kind)
{
    // The cases follow the codes of the detail kinds, not the order on screen, which comes from
    // DetailKinds. The text also serves as the object name of the line edit and as the fallback
    // caption in DetailCaption; an unlisted kind gives an empty text.
    switch (kind) {
    case 6: return "Title";
    case 2: return "Initials";
    case 0: return "First Name";
    case 8: return "Middle Name";
    case 1: return "Last Name";
    case 9: return "Email";
    case 15: return "Address Line 1";
    case 16: return "Address Line 2";
    case 17: return "Address Line 3";
    case 18: return "Address Line 4";
    case 19: return "Post/Zip Code";
    case 20: return "Region";
    case 21: return "User Field 1";
    case 22: return "User Field 2";
    case 23: return "User Field 3";
    case 10: return "Job Title";
    case 3: return "Company";
    case 4: return "Department";
    case 12: return "Room Name";
    case 11: return "Section";
    case 13: return "Location";
    case 14: return "Cost Center";
    default: return "";
    }
}

// Decides which of the two detail tabs gets the row: these kinds go to the Company tab, the others
// to Details.
bool CompanyKind(int kind) { return kind == 10 || kind == 3 || kind == 4 || kind == 12 || kind == 11 || kind == 13 || kind == 14; }

// The number types in the order the numbers tab shows them, with labels.
struct TNumberRow {
    // The number type as the server requests take it, and also the index into numbers_,
    // numberLabels_, phones_ and numberReadOnly_.
    int32_t Type;
    const char* Label;
};
// The order here is the order of rows on the tab and differs from the type order, so code must
// index the per-type arrays by Type and not by position in this table.
constexpr std::array<TNumberRow, 7> NumberRows = {{{1, "Main Extension"},
                                                   {4, "Business 1"},
                                                   {5, "Business 2"},
                                                   {2, "Home"},
                                                   {3, "Mobile"},
                                                   {7, "Pager"},
                                                   {6, "Fax"}}};

// Reads a field trimmed, and a null field as empty, so a field holding only spaces counts as empty
// in validation and saving.
std::string Text(const QLineEdit* edit) { return edit ? Trim(edit->text().toStdString()) : std::string(); }
std::string Text(const QPlainTextEdit* memo) { return memo ? Trim(memo->toPlainText().toStdString()) : std::string(); }

// Compares as QString, not byte by byte, so that case is also ignored for letters outside ASCII.
// It is the sort order of the keyword list.
bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

// Asks for the operator's rights on internal contacts (kind 1) or on external ones (any other
// kind). Without a permissions object the rights stay as TContactRights initialises them.
TContactRights ContactRightsOf(const IPermissions* permissions, int kind)
{
    TContactRights rights;
    if (!permissions) return rights;
    bool read = false;
    // The four flags are filled by position: create, delete, read, amend. The read flag is
    // required by the call but not used here.
    permissions->GetFeaturePermissions(kind == 1 ? "CNSLA.Quarn.Option.IntContacts" : "CNSLA.Quarn.Option.ExtContacts",
                                       "", "", rights.Create, rights.Delete, read, rights.Amend);
    return rights;
}

// Builds a mailto link from the e-mail field, or nothing when the address is empty, contains a
// control character or gives an invalid URL.
std::optional<QUrl> BuildMailToUrl(const std::string& address, const std::string& subject)
{
    const std::string to = Trim(address);
    if (to.empty()) return std::nullopt;
    // The bytes are read as unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be -61,
    // fall below 0x20 and make the address fail.
    for (const unsigned char c : to) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    QUrl url;
    url.setScheme("mailto");
    // Everything outside the unreserved characters and "@" is percent-encoded,
    // so "?", "&", "%" and "," cannot start a query or add a recipient.
    url.setPath(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(to), "@")), QUrl::TolerantMode);
    // The subject is encoded before it goes into the query, so a text such as "R&D" travels as
    // "R%26D" and does not start a second query item at the "&".
    if (!subject.empty()) {
        QUrlQuery query;
        query.addQueryItem("subject", QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(subject))));
        url.setQuery(query);
    }
    if (!url.isValid()) return std::nullopt;
    return url;
}

// The context, agent, routines and directory are kept as references and must outlive the form.
// SetEnvironment has to run before the form is shown, since the constructor builds only empty
// controls.
TUpdateContactForm::TUpdateContactForm(TConsoleContext& ctx, TICDAgent& agent, TPhoneRoutines& routines,
                                       TDirectory& directory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), agent_(agent), routines_(routines), dir_(directory)
{
    // The opener is a replaceable function, so a caller can put its own in place of the desktop's
    // handler; SendEmailClick also accepts an empty one.
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    BuildControls();
}

TUpdateContactForm::~TUpdateContactForm() = default;

// Builds the controls once; SetEnvironment refills them for each contact. The order matters: the
// tabs are added by position, and BuildButtons touches the keyword buttons, so it must follow
// BuildKeywordsPage.
void TUpdateContactForm::BuildControls()
{
    setWindowTitle("Contact Details");
    setModal(true);
    auto* top = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    top->addWidget(pages_);

    QGroupBox* detailsBox = AddPage("Details", "Contact Details");
    QGroupBox* numbersBox = AddPage("Contact Numbers", "Contact Numbers");
    QGroupBox* companyBox = AddPage("Company", "Company Details");
    BuildDetailsPages(detailsBox, companyBox);
    BuildNumbersPage(numbersBox);
    // Goes in at position 2 and pushes Company to 3; Keywords and Notes are added after it and end
    // up at 4 and 5.
    BuildAlternatesPage();
    QGroupBox* keywordBox = BuildKeywordsPage();
    QWidget* notesPage = BuildNotesPage();
    BuildButtons(*top);

    // Help: the form, the pages and the Details tab share one context, the
    // Notes tab has its own; the pages follow the active tab.
    keywordPage_ = keywordBox->parentWidget();
    setProperty(kHelpContext, 109);
    pages_->setProperty(kHelpContext, 109);
    pages_->widget(kPageDetails)->setProperty(kHelpContext, 109);
    notesPage->setProperty(kHelpContext, 62);
    // Lets eventFilter notice arrow keys on the tabs, which PropertiesPageControlChange needs to
    // decide whether to move the focus into the page.
    pages_->tabBar()->installEventFilter(this);
    // Connected after the tabs are added, because adding the first tab already changes the current
    // index and would run the handler on a half-built form.
    connect(pages_, &QTabWidget::currentChanged, this, [this] { PropertiesPageControlChange(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteClick(); });
}

// Adds a tab at the end and returns its group box, not the page. The page is the box's parent
// widget, which is how BuildControls and BuildNumbersPage find it.
QGroupBox* TUpdateContactForm::AddPage(const char* title, const char* group)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* box = new QGroupBox(QString(" ") + group + " ", page);
    layout->addWidget(box);
    pages_->addTab(page, title);
    return box;
}

// The contact's details: the personal ones, with their alternates' buttons
// and Send Email, and the company's on their own page.
void TUpdateContactForm::BuildDetailsPages(QGroupBox* detailsBox, QGroupBox* companyBox)
{
    auto* detailsForm = new QFormLayout(detailsBox);
    auto* companyForm = new QFormLayout(companyBox);
    // One pass over DetailKinds fills both tabs and the per-kind arrays of edits and labels; later
    // code finds a field by its kind through these arrays.
    for (const int kind : DetailKinds) {
        QFormLayout* form = CompanyKind(kind) ? companyForm : detailsForm;
        const QString label = QString(DefaultText(kind)) + ":";
        // The region is chosen from a list, so it gets no entry in detailEdits_. Loops over the
        // kinds must treat it separately, as SetEnvironment, ApplySourceMarks and
        // UpdateContactItems do.
        if (kind == KindRegion) {
            region_ = new QComboBox(this);
            form->addRow(label, region_);
            detailLabels_[static_cast<size_t>(kind)] = form->labelForField(region_);
            connect(region_, &QComboBox::currentIndexChanged, this, [this] { MarkDetails(); });
            continue;
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(DefaultText(kind));
        detailEdits_[static_cast<size_t>(kind)] = edit;
        connect(edit, &QLineEdit::textChanged, this, [this] { MarkDetails(); });
        // Kinds that can have alternates get an index into alternatesButtons_ and the hints: 0 for
        // first names, 1 for last names, 2 for departments. AlternatesButtonClick uses the same
        // order for the lists; -1 means a plain row.
        const int which = kind == KindFirstName ? 0 : kind == KindLastName ? 1 : kind == KindDepartment ? 2 : -1;
        if (which >= 0) {
            static const char* const hints[] = {"Alternate First Names", "Alternate Last Names", "Alternate Departments"};
            auto* row = new QHBoxLayout;
            row->addWidget(edit);
            auto* more = new QPushButton("...", this);
            more->setToolTip(hints[which]);
            more->setFixedWidth(28);
            row->addWidget(more);
            form->addRow(label, row);
            // The row is a layout, so the label has to be looked up by that layout; looking it up
            // by the edit inside it would find none.
            detailLabels_[static_cast<size_t>(kind)] = form->labelForField(row);
            alternatesButtons_[static_cast<size_t>(which)] = more;
            connect(more, &QPushButton::clicked, this, [this, kind] { AlternatesButtonClick(kind); });
            continue;
        }
        // Kind 9 is the e-mail row, the one MarkDetails and SendEmailClick read.
        if (kind == 9) {
            auto* row = new QHBoxLayout;
            row->addWidget(edit);
            sendEmail_ = new QPushButton("Send Email", this);
            sendEmail_->setToolTip("Send Email");
            row->addWidget(sendEmail_);
            form->addRow(label, row);
            detailLabels_[static_cast<size_t>(kind)] = form->labelForField(row);
            connect(sendEmail_, &QPushButton::clicked, this, [this] { SendEmailClick(); });
        } else {
            form->addRow(label, edit);
            detailLabels_[static_cast<size_t>(kind)] = form->labelForField(edit);
        }
    }
}

// The numbers by type, BLF beside the first, and Use Number below them.
void TUpdateContactForm::BuildNumbersPage(QGroupBox* numbersBox)
{
    auto* numbersForm = new QFormLayout(numbersBox);
    for (const TNumberRow& row : NumberRows) {
        auto* edit = new TFilterAlignEdit(this);
        edit->setObjectName(row.Label);
        // Stored by type, so slot 0 stays without a field; loops over the array therefore check
        // for null.
        numbers_[static_cast<size_t>(row.Type)] = edit;
        auto* label = new QLabel(QString(row.Label) + ":", this);
        numberLabels_[static_cast<size_t>(row.Type)] = label;
        // Use Number is switched on by the first text in a number field and is not switched off
        // here when the text is removed; SetEnvironment does that. BLF belongs to the extension,
        // so it follows that field's text and is off while the extension is empty or read-only.
        // Both controls exist by the time a text can change, although Use Number is created after
        // this loop.
        connect(edit, &QLineEdit::textChanged, this, [this, edit, type = row.Type] {
            MarkNumbers();
            if (!Text(edit).empty()) useNumber_->setEnabled(true);
            if (type == 1) blf_->setEnabled(Editable() && !numberReadOnly_[1] && !Text(edit).empty());
        });
        // Clicking Use Number takes the focus away from the field, so the field last left is
        // remembered for UseNumberClick.
        edit->OnExit = [this, edit] { lastNumberField_ = edit; };
        if (row.Type == 1) {
            auto* line = new QHBoxLayout;
            line->addWidget(edit);
            blf_ = new QCheckBox("BLF", this);
            line->addWidget(blf_);
            numbersForm->addRow(label, line);
            // blfChanged_ is kept apart from numbersChanged_ so that SendNumberToServer can tell
            // whether a changed extension also needs its BLF state sent.
            connect(blf_, &QCheckBox::toggled, this, [this] {
                blfChanged_ = true;
                MarkNumbers();
            });
        } else {
            numbersForm->addRow(label, edit);
        }
    }
    useNumber_ = new QPushButton("&Use Number", this);
    numbersBox->parentWidget()->layout()->addWidget(useNumber_);
    connect(useNumber_, &QPushButton::clicked, this, [this] { UseNumberClick(); });
}

// Alternate Numbers stands between Contact Numbers and Company: the
// assistant and the alternates, each with its buttons.
void TUpdateContactForm::BuildAlternatesPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Builds one group: its list and its buttons in the fixed order add, replace, delete, up,
    // down. That order is the index AlternateButton and SetupAlternateButtons rely on. `buttons`
    // must point to room for `count` entries: 3 for the assistant, 5 for the alternates.
    const auto makeGroup = [this, page, layout](const char* title, QTreeWidget*& view, QPushButton** buttons,
                                               int count, int which) {
        auto* box = new QGroupBox(QString(" ") + title + " ", page);
        layout->addWidget(box, which == 0 ? 0 : 1);
        auto* boxLayout = new QVBoxLayout(box);
        view = new QTreeWidget(box);
        view->setObjectName(which == 0 ? "AssistantListView" : "AlternatesListView");
        view->setRootIsDecorated(false);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        if (which == 0) view->setMaximumHeight(60);
        boxLayout->addWidget(view);
        auto* row = new QHBoxLayout;
        static const char* const captions[] = {"Add", "Replace", "Delete", "Move Up", "Move Down"};
        for (int i = 0; i < count; ++i) {
            buttons[i] = new QPushButton(captions[i], box);
            // Keeps these buttons from becoming the dialog's default by taking the focus, so Enter
            // stays with the button set by SetDefaultButton.
            buttons[i]->setAutoDefault(false);
            row->addWidget(buttons[i]);
        }
        row->addStretch();
        boxLayout->addLayout(row);
        // Copies the operator's choice from the view into the line list, which the buttons act on.
        // ShowAlternateLines blocks this signal while it rebuilds the view, because clearing it
        // would otherwise overwrite Selected.
        connect(view, &QTreeWidget::currentItemChanged, this, [this, which, view] {
            TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
            QTreeWidgetItem* item = view->currentItem();
            lines.Selected = item ? view->indexOfTopLevelItem(item) : -1;
            SetupAlternateButtons();
        });
        // The same handler serves Add and Replace; the flag tells the picker which of the two it
        // is.
        connect(buttons[0], &QPushButton::clicked, this, [this, which] { AlternateAddButtonClick(which, true); });
        connect(buttons[1], &QPushButton::clicked, this, [this, which] { AlternateAddButtonClick(which, false); });
        connect(buttons[2], &QPushButton::clicked, this, [this, which] { AlternateDeleteButtonClick(which); });
        // For the Delete key, which eventFilter turns into a press of the group's Delete button.
        view->installEventFilter(this);
    };
    makeGroup("Assistant", assistantView_, assistantButtons_.data(), 3, 0);
    makeGroup("Alternate", alternatesView_, alternateButtons_.data(), 5, 1);
    alternateButtons_[3]->setText(QString::fromUtf8("\u25B2"));
    alternateButtons_[3]->setToolTip("Move Up");
    alternateButtons_[4]->setText(QString::fromUtf8("\u25BC"));
    alternateButtons_[4]->setToolTip("Move Down");
    // A negative step moves the line towards the top of the list.
    connect(alternateButtons_[3], &QPushButton::clicked, this, [this] { AltMove(-1); });
    connect(alternateButtons_[4], &QPushButton::clicked, this, [this] { AltMove(1); });
    // Lines are dragged within the alternates list only.
    alternatesView_->setDragEnabled(true);
    alternatesView_->setAcceptDrops(true);
    // Drag and drop events reach the viewport and not the view, so the filter has to sit there as
    // well.
    alternatesView_->viewport()->installEventFilter(this);
    alternatesView_->setDragDropMode(QAbstractItemView::DragDrop);
    // With a move action the view would remove the dragged row itself when the drag ends; a copy
    // leaves the rows to AlternatesDragDrop, which keeps the view and alternates_ in step.
    alternatesView_->setDefaultDropAction(Qt::CopyAction);
    // At this point only Details, Contact Numbers and Company exist, so position 2 is the place
    // just before Company.
    pages_->insertTab(2, page, "Alternate Numbers");
}

// Builds the keyword tab and returns its group box. The list rows and keywordItems_ share their
// index, so whatever changes one has to change the other at the same row.
QGroupBox* TUpdateContactForm::BuildKeywordsPage()
{
    QGroupBox* keywordBox = AddPage("Keywords", "Keyword Details");
    auto* keywordLayout = new QVBoxLayout(keywordBox);
    keywords_ = new QListWidget(this);
    keywordEdit_ = new QLineEdit(this);
    keywordAdd_ = new QPushButton("Add", this);
    keywordReplace_ = new QPushButton("Replace", this);
    keywordDelete_ = new QPushButton("Delete", this);
    keywordLayout->addWidget(keywords_);
    keywordLayout->addWidget(keywordEdit_);
    auto* keywordButtons = new QHBoxLayout;
    for (QPushButton* b : {keywordAdd_, keywordReplace_, keywordDelete_}) keywordButtons->addWidget(b);
    keywordLayout->addLayout(keywordButtons);
    connect(keywords_, &QListWidget::currentRowChanged, this, [this] { KeywordSelected(); });
    // Each edit of the text re-evaluates the buttons. This also undoes the switching-off that
    // KeywordAddClick and KeywordReplaceClick do after a successful change.
    connect(keywordEdit_, &QLineEdit::textChanged, this, [this] { SetupKeywordButtons(); });
    connect(keywordAdd_, &QPushButton::clicked, this, [this] { KeywordAddClick(); });
    connect(keywordReplace_, &QPushButton::clicked, this, [this] { KeywordReplaceClick(); });
    connect(keywordDelete_, &QPushButton::clicked, this, [this] { KeywordDeleteClick(); });
    return keywordBox;
}

// The contact information and the absent message, each held to its
// property's size.
QWidget* TUpdateContactForm::BuildNotesPage()
{
    auto* notesPage = new QWidget;
    auto* notesLayout = new QVBoxLayout(notesPage);
    auto* infoBox = new QGroupBox(" Contact Information ", notesPage);
    auto* absentBox = new QGroupBox(" Contact Absent Message ", notesPage);
    notes_ = new QPlainTextEdit(infoBox);
    absent_ = new QPlainTextEdit(absentBox);
    (new QVBoxLayout(infoBox))->addWidget(notes_);
    (new QVBoxLayout(absentBox))->addWidget(absent_);
    auto* hint = new QLabel("Press Ctrl+Enter for a new line.", notesPage);
    QFont bold = hint->font();
    bold.setBold(true);
    hint->setFont(bold);
    notesLayout->addWidget(infoBox);
    notesLayout->addWidget(absentBox);
    notesLayout->addWidget(hint);
    pages_->addTab(notesPage, "Notes");
    // Both memos share the handlers: the event filter for Enter and Ctrl+Enter, and the length
    // check on every change.
    for (QPlainTextEdit* memo : {notes_, absent_}) {
        memo->installEventFilter(this);
        connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] {
            // At most the property's size.
            const int limit = memo == notes_ ? notesLimit_ : absentLimit_;
            // The limits are read at the time of the change, because SetEnvironment sets them
            // after the memos exist.
            const QString text = memo->toPlainText();
            if (text.size() > limit) {
                // Setting the cut text would raise textChanged again and re-enter this handler.
                // With a limit of 255, a pasted text of 300 characters keeps its first 255; the
                // cursor is then put at the end, since replacing the text moves it to the start.
                QSignalBlocker block(memo);
                memo->setPlainText(text.left(limit));
                memo->moveCursor(QTextCursor::End);
            }
            notesChanged_ = true;
            anyChange_ = true;
        });
    }
    return notesPage;
}

// Adds OK, Cancel and Delete below the tabs. OK starts as the default button; SetDefaultButton
// moves that role to the keyword Add button and back.
void TUpdateContactForm::BuildButtons(QVBoxLayout& top)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton("&OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("&Cancel", this);
    delete_ = new QPushButton("&Delete", this);
    for (QPushButton* b : {ok_, cancel_, delete_}) buttons->addWidget(b);
    top.addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    // Without this, a focused button in the dialog would take Enter for itself and the choice made
    // by SetDefaultButton would not hold.
    for (QPushButton* b : {cancel_, delete_, keywordAdd_, keywordReplace_, keywordDelete_}) b->setAutoDefault(false);
}

// Returns null for a kind out of range and for the region, which has a combo box instead; Text
// reads a null edit as empty.
QLineEdit* TUpdateContactForm::DetailEdit(int kind) const
{
    return kind >= 0 && kind < ColumnKindCount ? detailEdits_[static_cast<size_t>(kind)] : nullptr;
}

// Valid types are 1 to 7; anything else gives null and not the unused slot 0.
TFilterAlignEdit* TUpdateContactForm::NumberEdit(int32_t type) const
{
    return type >= 1 && type <= 7 ? numbers_[static_cast<size_t>(type)] : nullptr;
}

// Marks the group that UpdateContactItems saves: the details, the region, the keywords, the
// alternate names, the assistant and the alternates. The handlers of all of these call it.
void TUpdateContactForm::MarkDetails()
{
    detailsChanged_ = true;
    anyChange_ = true;
    // A null check is needed because the e-mail button is created within the same loop as the
    // fields that call this.
    if (sendEmail_) sendEmail_->setEnabled(!Text(DetailEdit(9)).empty());
}

void TUpdateContactForm::MarkNumbers()
{
    numbersChanged_ = true;
    anyChange_ = true;
}

// Empties the controls and puts them in the state the operator's rights allow, before
// SetEnvironment fills them. ApplySourceMarks later locks single fields on top of this state, so
// it must not run first.
void TUpdateContactForm::SetupControls()
{
    const bool editable = Editable();
    const QString numeric = "[0..9,(,), ,-,+,.,#,*]";
    // The character filter on the number fields applies only when the operator's settings ask for
    // numeric contact numbers; without settings there is no filter of this kind.
    const bool filter = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->ContactNumberType == "Numeric";
    // A locked field takes the button colour as its background, so that it looks read-only
    // although its text can still be selected.
    auto colour = [editable](QWidget* w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, editable ? Qt::white : p.color(QPalette::Button));
        w->setPalette(p);
    };
    for (QLineEdit* edit : detailEdits_) {
        if (!edit) continue;
        edit->clear();
        // The modified mark is reset because a reused form would carry it over from the contact
        // shown before.
        edit->setModified(false);
        edit->setReadOnly(!editable);
        colour(edit);
    }
    for (TFilterAlignEdit* edit : numbers_) {
        if (!edit) continue;
        edit->clear();
        edit->setModified(false);
        edit->SetValidChars(filter ? numeric.toStdString() : "[]");
        edit->setReadOnly(!editable);
        colour(edit);
    }
    keywordEdit_->clear();
    keywordEdit_->setReadOnly(!editable);
    colour(keywordEdit_);
    keywords_->clear();
    keywords_->setEnabled(editable);
    colour(keywords_);
    for (QPlainTextEdit* memo : {notes_, absent_}) {
        memo->clear();
        memo->setReadOnly(!editable);
        colour(memo);
    }
    region_->clear();
    region_->setEnabled(editable);
    colour(region_);
    blf_->setChecked(false);
}

// Loads the form for one contact. Null `details` means a new contact, for which `number` is the
// prefilled number; any kind but 1 is treated as 2. The details pointer is kept, so the contact
// must stay alive while the form works on it, whereas the contact information is copied. Order
// matters: state and rights first, then empty controls, then values, then the read-only marks, and
// the change flags last.
void TUpdateContactForm::SetEnvironment(TContactDetails* details, int kind, const std::string& number,
                                        const TContactInformationRecord* information)
{
    try {
        details_ = details;
        kind_ = kind == 1 ? 1 : 2;
        newContact_ = details == nullptr;
        // Read before SetupControls, which decides from them whether the fields can be edited.
        rights_ = ContactRightsOf(agent_.Permissions(), kind_);
        hasInformation_ = information != nullptr;
        information_ = information ? *information : TContactInformationRecord{};
        pages_->setCurrentIndex(kPageDetails);
        // The marks of the contact shown before are dropped here, because ApplySourceMarks returns
        // early for a new contact or one without an outside source and would leave them standing.
        numberReadOnly_ = {};
        keywordsReadOnly_ = false;
        linksReadOnly_ = {};
        keywordItems_.clear();
        // Removals still waiting from an earlier contact must go, or the next save would send
        // them.
        removedKeywords_.clear();
        for (TEditKeywordList& list : alternateNames_) list.clear();
        for (TEditKeywordList& list : removedAlternateNames_) list.clear();
        SetupControls();
        ApplyFieldHeaders();
        LoadAlternates();
        // Filling the number fields below can switch the button on again through their change
        // handler.
        useNumber_->setEnabled(false);
        // Field lengths: each detail's property size where the console knows it.
        for (const int kind : DetailKinds) {
            // Sizes are set before the values, and a property that is unknown or has no positive
            // size leaves the field's length as it is.
            const TContactProperty* property = dir_.Properties.PropertyByName(KindPropertyName(kind));
            if (QLineEdit* edit = DetailEdit(kind); edit && property && property->Size > 0)
                edit->setMaxLength(property->Size);
        }
        // Gives the property's size, or the fallback when the property is unknown or its size is 0
        // or less.
        const auto sizeOf = [this](const char* name, int fallback) {
            const TContactProperty* property = dir_.Properties.PropertyByName(name);
            return property && property->Size > 0 ? property->Size : fallback;
        };
        keywordEdit_->setMaxLength(sizeOf("KEYWORD", 50));
        // Has to precede the setPlainText calls further down, whose change handler cuts the text
        // to this limit.
        notesLimit_ = sizeOf("NOTES", 255);
        absentLimit_ = sizeOf("ABSENT_MESSAGE", 255);

        // The extension row is shown for internal contacts only.
        numbers_[1]->setVisible(kind_ == 1);
        numberLabels_[1]->setVisible(kind_ == 1);
        blf_->setVisible(kind_ == 1);

        // Regions sorted by name, "None" first and chosen.
        std::vector<std::pair<std::string, std::string>> regions;
        // A region called "None" is left out, because the form adds its own "None" entry at the
        // top.
        for (const auto& [ref, name] : dir_.RegionNames) {
            if (name != "None") regions.emplace_back(name, ref);
        }
        std::sort(regions.begin(), regions.end());
        // Its data is an empty reference, so choosing it makes UpdateContactItems send an empty
        // value, which deletes a stored region.
        region_->addItem("None", QString());
        for (const auto& [name, ref] : regions) region_->addItem(QString::fromStdString(name), QString::fromStdString(ref));
        region_->setCurrentIndex(0);

        if (newContact_) {
            // The prefilled number goes to the extension for an internal contact and to Business 1
            // (type 4) for an external one.
            numbers_[kind_ == 1 ? 1 : 4]->setText(QString::fromStdString(number));
        } else {
            for (const int kind : DetailKinds) {
                if (kind == KindRegion) continue;
                // A kind for which the contact has no item keeps the empty field left by
                // SetupControls.
                if (TContactItemDetails* item = details_->ItemOfKind(kind)) {
                    DetailEdit(kind)->setText(QString::fromStdString(item->Value));
                }
            }
            const int regionIndex = region_->findData(QString::fromStdString(details_->GetRegionRef()));
            // An unknown or missing region reference gives -1, which becomes 0, the "None" entry.
            region_->setCurrentIndex(std::max(regionIndex, 0));
            for (int i = 0; i < details_->Keywords.Count(); ++i) {
                const TKeyword* keyword = details_->Keywords.GetObject(i);
                auto copy = std::make_unique<TEditKeyword>();
                // The copy holds the value twice: Item keeps what the server has and Value is what
                // the operator edits. SendPropertyToServer compares the two to see whether there
                // is anything to send.
                copy->Item = keyword->Details;
                copy->Value = keyword->Details.Value;
                InsertKeyword(std::move(copy));
            }
            // The index in this array is the one used by alternateNames_, removedAlternateNames_
            // and the property names in UpdateContactItems; all of them must keep the order first
            // name, last name, department.
            const std::array<std::pair<TKeywordList*, const char*>, 3> names = {
                {{&details_->FirstNames, "FIRST_NAME"},
                 {&details_->LastNames, "LAST_NAME"},
                 {&details_->AlternateDepartments, "DEPARTMENT"}}};
            for (size_t i = 0; i < names.size(); ++i) {
                const TKeywordList& list = *names[i].first;
                for (int k = 0; k < list.Count(); ++k) {
                    const TKeyword* name = list.GetObject(k);
                    // These lists can also hold the main name, recognised by the plain property.
                    // It already has its own field, so only the alternates are taken; entries
                    // without a property are skipped too.
                    if (!name->Details.Property || SameTextTrimmed(name->Details.Property->Name, names[i].second))
                        continue;
                    auto copy = std::make_unique<TEditKeyword>();
                    copy->Item = name->Details;
                    copy->Value = name->Details.Value;
                    alternateNames_[i].push_back(std::move(copy));
                }
            }
            TContactRepository* repository = details_->Repository.get();
            for (int32_t type = 1; type <= 7; ++type) {
                TCustomDisplayObject* phone = repository ? repository->GetNumberOfType(type) : nullptr;
                // Remembers the server's entry of each type. When saving, a null entry with a
                // number in the field means a new number, and an entry with an empty field means a
                // deletion.
                phones_[static_cast<size_t>(type)] = phone;
                if (!phone) continue;
                numbers_[static_cast<size_t>(type)]->setText(QString::fromStdString(phone->GetText(KindNumber)));
                if (type == 1) blf_->setChecked(phone->BLF);
            }
            notes_->setPlainText(QString::fromStdString(information_.Notes));
            absent_->setPlainText(QString::fromStdString(information_.Absent));
        }
        // Runs after the values are in and after SetupControls, since it overrides single
        // controls. The BLF line below depends on it through numberReadOnly_.
        ApplySourceMarks();
        blf_->setEnabled(Editable() && !numberReadOnly_[1] && !Text(numbers_[1]).empty());
        sendEmail_->setEnabled(!Text(DetailEdit(9)).empty());
        // Loading a text counts as a change: the numbers always (the
        // extension's change handling runs once), the details when the
        // contact has a value, the notes when it has a text.
        bool anyDetail = false;
        for (QLineEdit* edit : detailEdits_) anyDetail = anyDetail || (edit && !edit->text().isEmpty());
        detailsChanged_ = anyDetail || region_->currentIndex() > 0;
        notesChanged_ = !information_.Notes.empty() || !information_.Absent.empty();
        // This comes after the loading because the setText calls above have already set flags
        // through the change handlers; the assignments here decide the final state.
        numbersChanged_ = anyChange_ = true;
        blfChanged_ = false;
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
    // The delete button is offered for an existing contact with the right,
    // unless its source keeps the contact read-only.
    const TContactRepository* repository = details_ ? details_->Repository.get() : nullptr;
    // Delete needs an existing contact, the delete right and a source that does not keep the whole
    // contact read-only. A contact without a repository passes the last test.
    const bool deletable = !newContact_ && rights_.Delete && !(repository && repository->IsSourceReadOnly());
    delete_->setVisible(deletable);
    delete_->setEnabled(deletable);
    DetailEdit(6)->setFocus();
    // Both calls stand outside the try block, so the buttons match the state reached even when
    // loading failed part of the way.
    SetupKeywordButtons();
    SetupAlternateButtons();
}

// A new contact has no repository, so nothing is read-only by source for it.
bool TUpdateContactForm::PropertyReadOnly(std::string_view propertyName) const
{
    const TContactRepository* repository = details_ ? details_->Repository.get() : nullptr;
    return repository && repository->IsPropertyReadOnly(propertyName);
}

// Applies one read-only state to any kind of control. Text fields are made read-only, so their
// text can still be selected and copied; lists and combo boxes have no such mode and are disabled,
// as are labels and buttons.
void TUpdateContactForm::SetReadOnlyState(QWidget* control, bool readOnly)
{
    if (!control) return;
    // Without the amend right everything counts as read-only.
    const bool locked = readOnly || !rights_.Amend;
    const auto colour = [locked](QWidget* w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, locked ? p.color(QPalette::Button) : QColor(Qt::white));
        w->setPalette(p);
    };
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Resets the modified mark along with the state; the form's own change flags are not
        // touched.
        edit->setModified(false);
        edit->setReadOnly(locked);
        colour(edit);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        memo->setReadOnly(locked);
        colour(memo);
    } else if (qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractItemView*>(control)) {
        control->setEnabled(!locked);
        colour(control);
    } else {
        // Labels, buttons and check boxes.
        control->setEnabled(!locked);
    }
}

// Locks the controls whose property the contact's outside source maps read-only, and records the
// marks the save and the button logic consult later: numberReadOnly_, keywordsReadOnly_ and
// linksReadOnly_.
void TUpdateContactForm::ApplySourceMarks()
{
    const TContactRepository* repository = details_ ? details_->Repository.get() : nullptr;
    // A new contact, or one of no outside source, keeps the form's states.
    if (newContact_ || !repository || !repository->GetExternalSource()) return;
    for (const int kind : DetailKinds) {
        // The item's own property name is preferred; the kind's default name stands in when the
        // contact has no such item yet.
        const TContactItemDetails* item = details_->ItemOfKind(kind);
        const std::string name =
            item && item->Property ? item->Property->Name : std::string(KindPropertyName(kind));
        const bool readOnly = PropertyReadOnly(name);
        SetReadOnlyState(kind == KindRegion ? static_cast<QWidget*>(region_) : DetailEdit(kind), readOnly);
        SetReadOnlyState(DetailLabel(kind), readOnly);
    }
    keywordsReadOnly_ = PropertyReadOnly("KEYWORD");
    for (QWidget* w : {static_cast<QWidget*>(keywordEdit_), static_cast<QWidget*>(keywords_)})
        SetReadOnlyState(w, keywordsReadOnly_);
    // A memo whose property the console does not know follows the source.
    const auto memoReadOnly = [&](const char* name) {
        return dir_.Properties.PropertyByName(name) ? PropertyReadOnly(name) : repository->IsSourceReadOnly();
    };
    SetReadOnlyState(notes_, memoReadOnly("NOTES"));
    SetReadOnlyState(absent_, memoReadOnly("ABSENT_MESSAGE"));
    for (int32_t type = 1; type <= 7; ++type) {
        const bool readOnly = PropertyReadOnly(NumberTypePropertyName(type));
        // Kept besides the control's state because SendNumberToServer checks it again before
        // sending, and the BLF box depends on the mark of type 1.
        numberReadOnly_[static_cast<size_t>(type)] = readOnly;
        SetReadOnlyState(numbers_[static_cast<size_t>(type)], readOnly);
        SetReadOnlyState(numberLabels_[static_cast<size_t>(type)], readOnly);
    }
    // Index 0 is the assistant and 1 the alternates, the same numbering as `which` elsewhere.
    linksReadOnly_ = {PropertyReadOnly("ASSISTANT_CONTACT_REF"), PropertyReadOnly("ALTERNATE_CONTACT_REF")};
    SetReadOnlyState(assistantView_, linksReadOnly_[0]);
    SetReadOnlyState(alternatesView_, linksReadOnly_[1]);
}

// ---- keywords ---------------------------------------------------------------

void TUpdateContactForm::InsertKeyword(std::unique_ptr<TEditKeyword> keyword)
{
    // Finds the place that keeps the list sorted without regard to case, after any equal entry.
    // With "alpha" and "Gamma" in the list, "beta" goes to row 1 and "Gamma" moves to row 2.
    auto at = std::upper_bound(keywordItems_.begin(), keywordItems_.end(), keyword->Value,
                               [](const std::string& v, const auto& k) { return LessIgnoringCase(v, k->Value); });
    const int row = static_cast<int>(at - keywordItems_.begin());
    // The text is taken before the keyword is moved into the vector on the next line; afterwards
    // the pointer is empty.
    keywords_->insertItem(row, QString::fromStdString(keyword->Value));
    keywordItems_.insert(at, std::move(keyword));
    // Selecting the row runs KeywordSelected, which reads keywordItems_ at that row, so the vector
    // must already contain the entry.
    keywords_->setCurrentRow(row);
}

// Add needs a text, Delete a selected row and Replace both. All three also need an editable
// contact and a keyword property the source leaves open.
void TUpdateContactForm::SetupKeywordButtons()
{
    const bool enabled = Editable() && !keywordsReadOnly_ && keywords_->isEnabled();
    const bool text = !Text(keywordEdit_).empty();
    const bool selected = keywords_->currentRow() >= 0;
    keywordReplace_->setEnabled(enabled && selected && text);
    keywordAdd_->setEnabled(enabled && text);
    keywordDelete_->setEnabled(enabled && selected);
    // On the Keywords tab Enter adds while Add is enabled.
    if (pages_->currentWidget() == keywordPage_) SetDefaultButton(keywordAdd_->isEnabled() ? keywordAdd_ : ok_);
}

// Exactly one of OK and the keyword Add button is the default afterwards, so Enter has one meaning
// at a time.
void TUpdateContactForm::SetDefaultButton(QPushButton* button)
{
    for (QPushButton* b : {ok_, keywordAdd_}) b->setDefault(b == button);
}

// Runs when another tab becomes active: it passes on the page's help context, picks the default
// button, and moves the focus into the page unless an arrow key made the change.
void TUpdateContactForm::PropertiesPageControlChange()
{
    try {
        QWidget* page = pages_->currentWidget();
        if (!page) return;
        // A page without the property gives 0, so tabs with no context of their own reset the one
        // left by the previous tab.
        pages_->setProperty(kHelpContext, page->property(kHelpContext).toInt());
        const bool byArrow = tabArrowKey_;
        // The mark is used up by this one change, so a later mouse click is not taken for an arrow
        // key.
        tabArrowKey_ = false;
        if (page == keywordPage_) {
            if (!byArrow && keywordEdit_->isEnabled()) keywordEdit_->setFocus();
            SetDefaultButton(keywordAdd_->isEnabled() ? keywordAdd_ : ok_);
            return;
        }
        SetDefaultButton(ok_);
        // Moving the focus would end the operator's walk along the tabs after one step.
        if (byArrow) return;
        // The first control of the tab in tab order that takes the focus
        // (groups do not).
        QWidget* w = page;
        // The focus chain is a ring through the whole window, so the walk normally ends when it
        // comes back to the page; the count is an upper bound in case it does not.
        for (int guard = 0; guard < 1000; ++guard) {
            w = w->nextInFocusChain();
            if (!w || w == page) break;
            // The ring also passes through controls of other tabs and of the dialog itself, which
            // must not get the focus here.
            if (!page->isAncestorOf(w) || qobject_cast<QGroupBox*>(w)) continue;
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    } catch (const std::exception& e) {
        Exception("PropertiesPageControlChange", e);
    }
}

// Copies the selected keyword into the edit field, ready to be replaced.
void TUpdateContactForm::KeywordSelected()
{
    const int row = keywords_->currentRow();
    // The list and keywordItems_ can differ for a moment while Replace or Delete takes a row out
    // of one after the other, and the signal can arrive in between; the bounds test covers that.
    if (row >= 0 && row < static_cast<int>(keywordItems_.size())) {
        keywordEdit_->setText(QString::fromStdString(keywordItems_[static_cast<size_t>(row)]->Value));
        keywordEdit_->selectAll();
    }
    SetupKeywordButtons();
}

// Adds the typed keyword unless it is empty or already listed. It stays in the form's copy until
// the contact is saved.
void TUpdateContactForm::KeywordAddClick()
{
    try {
        const std::string text = Text(keywordEdit_);
        const TStringConstants& t = ctx_.Texts;
        if (text.empty()) {
            keywordEdit_->setFocus();
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strMUST_ENTER_KEYWORD, mbOK);
            return;
        }
        for (const auto& k : keywordItems_) {
            if (SameTextTrimmed(k->Value, text)) {
                if (ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strKEYWORD_ALREADY_EXISTS, mbOK);
                return;
            }
        }
        // The new entry has no item reference, which is how UpdateKeywords later knows to create
        // it and KeywordDeleteClick knows that the server need not be told.
        auto keyword = std::make_unique<TEditKeyword>();
        keyword->Item.Repository = details_ ? details_->Repository.get() : nullptr;
        keyword->Item.Property = dir_.Properties.PropertyByName("KEYWORD");
        keyword->Value = text;
        InsertKeyword(std::move(keyword));
        keywordEdit_->selectAll();
        MarkDetails();
        SetupKeywordButtons();
        // The text still in the field is now a keyword of the list, so adding it again would only
        // bring up the duplicate message. The next edit of the text switches the buttons on again.
        // This must follow SetupKeywordButtons, which would enable them.
        keywordAdd_->setEnabled(false);
        keywordReplace_->setEnabled(false);
        SetDefaultButton(ok_);
    } catch (const std::exception& e) {
        Exception("KeywordAddButtonClick", e);
    }
}

// Changes the selected keyword to the typed text after a confirmation, and moves it to its new
// place in the sorted list.
void TUpdateContactForm::KeywordReplaceClick()
{
    try {
        const int row = keywords_->currentRow();
        if (row < 0) return;
        // Read before the row is taken out, because removing it can move the selection, and
        // KeywordSelected would then overwrite the field with another keyword.
        const std::string text = Text(keywordEdit_);
        const TStringConstants& t = ctx_.Texts;
        if (text.empty()) {
            keywordEdit_->setFocus();
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strMUST_ENTER_KEYWORD, mbOK);
            return;
        }
        for (size_t i = 0; i < keywordItems_.size(); ++i) {
            // The row itself is left out of the comparison, so a change of case or spacing in the
            // same keyword is not refused as a duplicate.
            if (static_cast<int>(i) != row && SameTextTrimmed(keywordItems_[i]->Value, text)) {
                if (ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strKEYWORD_ALREADY_EXISTS, mbOK);
                return;
            }
        }
        // Without a prompt service no one can confirm, so nothing is replaced.
        if (!ctx_.Prompts || ctx_.Prompts->Question(t.strCONFIRM_TEXT, t.strREPLACE_KEYWORD, mbYes | mbNo) != mrYes) {
            keywordEdit_->setFocus();
            return;
        }
        // The stored value stays with the item, so the save sends the change.
        std::unique_ptr<TEditKeyword> keyword = std::move(keywordItems_[static_cast<size_t>(row)]);
        keywordItems_.erase(keywordItems_.begin() + row);
        delete keywords_->takeItem(row);
        keyword->Value = text;
        InsertKeyword(std::move(keyword));
        keywordEdit_->selectAll();
        MarkDetails();
        SetupKeywordButtons();
        keywordAdd_->setEnabled(false);
        keywordReplace_->setEnabled(false);
        SetDefaultButton(ok_);
    } catch (const std::exception& e) {
        Exception("KeywordReplaceButtonClick", e);
    }
}

// Removes the selected keyword from the list after a confirmation; the server is told when the
// contact is saved.
void TUpdateContactForm::KeywordDeleteClick()
{
    try {
        const int row = keywords_->currentRow();
        if (row < 0) return;
        const TStringConstants& t = ctx_.Texts;
        if (!ctx_.Prompts || ctx_.Prompts->Question(t.strCONFIRM_TEXT, t.strDELETE_KEYWORD, mbYes | mbNo) != mrYes) {
            keywordEdit_->setFocus();
            return;
        }
        std::unique_ptr<TEditKeyword> keyword = std::move(keywordItems_[static_cast<size_t>(row)]);
        keywordItems_.erase(keywordItems_.begin() + row);
        delete keywords_->takeItem(row);
        // Only a keyword with an item reference is kept for deletion at the save; one added in
        // this session simply disappears.
        if (!keyword->Item.ItemRef.empty()) removedKeywords_.push_back(std::move(keyword));
        const int count = static_cast<int>(keywordItems_.size());
        // The selection stays at the same row, or goes to the new last one: after deleting row 2
        // of three rows, two are left and min(2, 1) selects row 1. An emptied list has no
        // selection.
        keywords_->setCurrentRow(count == 0 ? -1 : std::min(row, count - 1));
        if (count == 0) keywordEdit_->clear();
        MarkDetails();
        SetupKeywordButtons();
    } catch (const std::exception& e) {
        Exception("KeywordDeleteButtonClick", e);
    }
}

// Gets the events of the tab bar, the two memos and the two alternates lists. Returning true stops
// an event there; other events go on to QDialog.
bool TUpdateContactForm::eventFilter(QObject* watched, QEvent* event)
{
    // A tab changed with an arrow key keeps the focus on the tabs.
    if (watched == pages_->tabBar() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) {
            // Only a mark: the event itself goes on to the tab bar, which then changes the tab and
            // triggers PropertiesPageControlChange.
            tabArrowKey_ = true;
        }
    }
    // An arrow key that changed no tab leaves no mark for a later change.
    if (watched == pages_->tabBar() && event->type() == QEvent::KeyRelease) tabArrowKey_ = false;
    // Enter in a memo is the dialog's; Ctrl+Enter makes a new line.
    if ((watched == notes_ || watched == absent_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ControlModifier)) {
            OKButtonClick();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            static_cast<QPlainTextEdit*>(watched)->insertPlainText("\n");
            return true;
        }
    }
    // The Delete key in the assistant or alternates list presses its Delete.
    if ((watched == assistantView_ || watched == alternatesView_) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        const int which = watched == assistantView_ ? 0 : 1;
        // Going through the button keeps the rights and read-only rules of SetupAlternateButtons
        // in force for the key. The key is consumed even when the button is disabled.
        if (QPushButton* del = AlternateButton(which, 2); del && del->isEnabled()) del->click();
        return true;
    }
    // Lines are dropped only from the alternates list onto itself; the form
    // moves its own line (the list view itself never moves or drops rows).
    if (alternatesView_ && watched == alternatesView_->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The cast is valid for both events, since Qt derives the drag enter and drag move
            // events from QDropEvent.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->source() == alternatesView_) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->source() != alternatesView_) {
                drop->ignore();
                return true;
            }
            const QModelIndex at = alternatesView_->indexAt(drop->position().toPoint());
            // A drop below the last line has no index and is passed on as the line count, which
            // AlternatesDragDrop takes as the end of the list.
            AlternatesDragDrop(at.isValid() ? at.row() : alternatesView_->topLevelItemCount());
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- assistant and alternates -----------------------------------------------

QPushButton* TUpdateContactForm::AlternateButton(int which, int button) const
{
    if (which == 0) return button >= 0 && button < 3 ? assistantButtons_[static_cast<size_t>(button)] : nullptr;
    return button >= 0 && button < 5 ? alternateButtons_[static_cast<size_t>(button)] : nullptr;
}

// Rebuilds both lists for the current contact: columns and group titles first, then copies of the
// contact's lines. For a new contact it stops after the columns and leaves the lists empty.
void TUpdateContactForm::LoadAlternates()
{
    assistantView_->clear();
    alternatesView_->clear();
    assistant_.Lines.clear();
    alternates_.Lines.clear();
    // Set after the views are cleared, because clearing them can run the selection handler, which
    // writes to Selected.
    assistant_.Selected = alternates_.Selected = -1;
    removedAlternates_.clear();
    alternateGroupColumns_ = {};
    // The columns of both lists: the alternate-numbers display columns but
    // the line-type column, each as wide as its caption.
    std::vector<const TDisplayColumn*> columns;
    if (const TRegistryObject* settings = ctx_.G_Operator_Registry.get()) {
        for (int i = 0; i < settings->AlternateNoColumns.Count(); ++i) {
            const TDisplayColumn* column = settings->AlternateNoColumns.Items(i);
            if (column && column->DefaultHeaderText != ctx_.Texts.strPHONE_TYPE_TEXT) columns.push_back(column);
        }
        // The group's display column, or null without settings or a match. It gives the box its
        // title and is required by AlternateAddButtonClick, which does nothing without it.
        alternateGroupColumns_[0] = settings->AlternateNoOrder.FindByDefaultText(ctx_.Texts.strASSISTANT_TEXT);
        alternateGroupColumns_[1] = settings->AlternateNoOrder.FindByDefaultText(ctx_.Texts.strALTERNATE_TEXT);
    }
    for (int which = 0; which < 2; ++which) {
        TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
        QTreeWidget* view = AlternateView(which);
        lines.Columns.clear();
        QStringList headers;
        for (const TDisplayColumn* column : columns) {
            // The default caption is kept as the key for GetColumnText, while the operator's own
            // caption is only displayed; an empty one falls back to the default.
            lines.Columns.push_back(column->DefaultHeaderText);
            headers << QString::fromStdString(column->HeaderText.empty() ? column->DefaultHeaderText
                                                                           : column->HeaderText);
        }
        view->setColumnCount(static_cast<int>(headers.size()));
        view->setHeaderLabels(headers);
        const QFontMetrics metrics(view->font());
        // The start width fits the caption plus 12 pixels; ShowAlternateLines widens it when a
        // text needs more.
        for (int c = 0; c < headers.size(); ++c) view->setColumnWidth(c, metrics.horizontalAdvance(headers[c]) + 12);
        if (const TDisplayColumn* group = alternateGroupColumns_[static_cast<size_t>(which)]) {
            if (auto* box = qobject_cast<QGroupBox*>(view->parentWidget())) {
                box->setTitle(QString::fromStdString(" " + group->HeaderText + " "));
            }
        }
    }
    TContactRepository* repository = details_ ? details_->Repository.get() : nullptr;
    if (!repository) return;
    // Each line is the form's own copy: the save compares it with the
    // item the server holds.
    const auto copyOf = [this](const TAlternateDisplayObject& line, bool assistant) {
        std::unique_ptr<TAlternateDisplayObject> copy;
        if (assistant) {
            copy = std::make_unique<TAssistantDisplayObject>(dir_, line.AlternateRepository);
        } else {
            copy = std::make_unique<TAlternateDisplayObject>(dir_, line.AlternateRepository);
        }
        const TContactItemDetails& item = line.AlternateItemDetails;
        // Copied only when the line has one, so that a line without a property does not erase what
        // the new object was given at its construction.
        if (item.Property) copy->AlternateItemDetails.Property = item.Property;
        copy->AlternateItemDetails.Repository = item.Repository;
        copy->AlternateItemDetails.Sequence = item.Sequence;
        copy->AlternateItemDetails.ItemRef = item.ItemRef;
        copy->AlternateItemDetails.Value = item.Value;
        return copy;
    };
    // A line without a repository points to no contact and is left out; the same holds for the
    // alternates below.
    if (repository->Assistant && repository->Assistant->AlternateRepository) {
        assistant_.Lines.push_back({{}, copyOf(*repository->Assistant, true)});
    }
    for (int i = 0; i < repository->Alternates.Count(); ++i) {
        const TAlternateDisplayObject* line = repository->Alternates.At(i);
        if (line && line->AlternateRepository) alternates_.Lines.push_back({{}, copyOf(*line, false)});
    }
    for (int which = 0; which < 2; ++which) {
        TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
        for (TAlternateLine& line : lines.Lines) {
            line.Texts.clear();
            // The texts are worked out once here, in the order of Columns, and ShowAlternateLines
            // displays them without asking the object again.
            for (const std::string& column : lines.Columns) line.Texts.push_back(line.Object->GetColumnText(column));
        }
        lines.Selected = lines.Lines.empty() ? -1 : 0;
        ShowAlternateLines(which);
    }
}

// Redraws a list from its lines and restores the selection. Since signals are blocked meanwhile,
// the selection handler does not run, and callers have to call SetupAlternateButtons themselves.
void TUpdateContactForm::ShowAlternateLines(int which)
{
    TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
    QTreeWidget* view = AlternateView(which);
    // Callers set Selected to the row they want before calling; it may lie past the end and is
    // corrected below.
    const int selected = lines.Selected;
    QSignalBlocker block(view);
    view->clear();
    const QFontMetrics metrics(view->font());
    for (const TAlternateLine& line : lines.Lines) {
        auto* item = new QTreeWidgetItem(view);
        for (size_t c = 0; c < line.Texts.size(); ++c) {
            const QString text = QString::fromStdString(line.Texts[c]);
            item->setText(static_cast<int>(c), text);
            // A column narrower than its text widens to it.
            const int width = metrics.horizontalAdvance(text) + 12;
            if (view->columnWidth(static_cast<int>(c)) < width) view->setColumnWidth(static_cast<int>(c), width);
        }
    }
    const int count = static_cast<int>(lines.Lines.size());
    // After the last of three lines was deleted, Selected is still 2 with a count of 2, and
    // becomes 1. An empty list gives -1.
    lines.Selected = count == 0 ? -1 : std::clamp(selected, 0, count - 1);
    if (lines.Selected >= 0) {
        QTreeWidgetItem* current = view->topLevelItem(lines.Selected);
        view->setCurrentItem(current);
        view->scrollToItem(current);
    }
}

// Switches everything off first and then turns on what the rights, the source marks and the
// selection allow, so an early return leaves the remaining buttons off.
void TUpdateContactForm::SetupAlternateButtons()
{
    for (QPushButton* b : assistantButtons_) b->setEnabled(false);
    for (QPushButton* b : alternateButtons_) b->setEnabled(false);
    if (!rights_.Amend) return;
    // A group whose property the contact's source keeps read-only stays off.
    if (!linksReadOnly_[0]) {
        const bool assistantSelected = assistant_.Selected >= 0;
        // A contact has at most one assistant line here: Add is offered only while the list is
        // empty, and Replace and Delete need the line to be selected.
        assistantButtons_[0]->setEnabled(assistant_.Lines.empty());
        assistantButtons_[1]->setEnabled(assistantSelected);
        assistantButtons_[2]->setEnabled(assistantSelected);
    }
    if (linksReadOnly_[1]) return;
    const int selected = alternates_.Selected;
    const int count = static_cast<int>(alternates_.Lines.size());
    alternateButtons_[0]->setEnabled(true);
    alternateButtons_[1]->setEnabled(selected >= 0);
    alternateButtons_[2]->setEnabled(selected >= 0);
    // The first line cannot move up and the last cannot move down. With three lines and row 2
    // selected, Up is on and Down is off.
    alternateButtons_[3]->setEnabled(selected > 0);
    alternateButtons_[4]->setEnabled(selected >= 0 && selected < count - 1);
}

// Opens the picker to add a line or to replace the selected one; the lines change only through the
// picker, and nothing is sent until the contact is saved.
void TUpdateContactForm::AlternateAddButtonClick(int which, bool add)
{
    try {
        const TDisplayColumn* column = alternateGroupColumns_[static_cast<size_t>(which)];
        if (!column) {
            Log("AlternateAddButtonClick", Quoted("no display column for the group"));
            return;
        }
        // A copy, so that filling in the form's own directory as the default does not alter the
        // member.
        TPickerDirectory source = PickerSource;
        if (!source.Directory) source.Directory = &dir_;
        TAlternatePickerForm picker(ctx_, std::move(source), this);
        TAlternateLineList& target = which == 0 ? assistant_ : alternates_;
        // The picker gets both lists in addition to the one it works on, which is a reference to
        // one of the two.
        picker.SetEnvironment(*column, details_ ? details_->Repository.get() : nullptr, add, alternates_, assistant_,
                              target);
        if (picker.exec() != QDialog::Accepted) return;
        MarkDetails();
        ShowAlternateLines(which);
        SetupAlternateButtons();
    } catch (const std::exception& e) {
        Exception("AlternateAddButtonClick", e);
    }
}

// Deletes the selected line after a confirmation that names the group by its display caption, or
// by the default text when there is no column.
void TUpdateContactForm::AlternateDeleteButtonClick(int which)
{
    try {
        TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
        const int row = lines.Selected;
        if (row < 0 || row >= static_cast<int>(lines.Lines.size())) return;
        const TDisplayColumn* column = alternateGroupColumns_[static_cast<size_t>(which)];
        const std::string caption =
            column ? column->HeaderText : (which == 0 ? ctx_.Texts.strASSISTANT_TEXT : ctx_.Texts.strALTERNATE_TEXT);
        if (!ctx_.Prompts ||
            ctx_.Prompts->Question(FormatText(ctx_.Texts.strDELETE_TEXT, {caption}),
                                   FormatText(ctx_.Texts.strSURE_TO_DELETE_THIS, {caption}), mbYes | mbNo | mbCancel) !=
                mrYes) {
            return;
        }
        // The object is moved out before the line is erased, because erasing destroys whatever the
        // line still owns.
        std::unique_ptr<TAlternateDisplayObject> gone = std::move(lines.Lines[static_cast<size_t>(row)].Object);
        lines.Lines.erase(lines.Lines.begin() + row);
        // An entry the server holds is deleted when the contact is saved.
        if (gone && !gone->AlternateItemDetails.ItemRef.empty()) removedAlternates_.push_back(std::move(gone));
        // The next line has moved up into this row and gets the selection; ShowAlternateLines
        // corrects the row when the last line was the one deleted.
        lines.Selected = row;
        ShowAlternateLines(which);
        SetupAlternateButtons();
        MarkDetails();
    } catch (const std::exception& e) {
        Exception("AlternateDeleteButtonClick", e);
    }
}

// Swaps the selected line with its neighbour; -1 is up and 1 is down. A step past either end does
// nothing. The new order reaches the server as changed positions in UpdateAlternates.
void TUpdateContactForm::AltMove(int delta)
{
    try {
        const int row = alternates_.Selected;
        const int to = row + delta;
        if (row < 0 || to < 0 || to >= static_cast<int>(alternates_.Lines.size())) return;
        std::swap(alternates_.Lines[static_cast<size_t>(row)], alternates_.Lines[static_cast<size_t>(to)]);
        alternates_.Selected = to;
        ShowAlternateLines(1);
        SetupAlternateButtons();
        MarkDetails();
    } catch (const std::exception& e) {
        Exception("AltMoveSpeedButtonClick", e);
    }
}

// Moves the selected line to the row it was dropped on. With lines A, B, C, D, dragging B onto D
// means from 1 and row 3: without B the list is A, C, D, the target becomes 2, and the result is
// A, C, B, D.
void TUpdateContactForm::AlternatesDragDrop(int row)
{
    try {
        const int from = alternates_.Selected;
        const int count = static_cast<int>(alternates_.Lines.size());
        if (from < 0 || from >= count) return;
        int to = std::clamp(row, 0, count);
        TAlternateLine line = std::move(alternates_.Lines[static_cast<size_t>(from)]);
        alternates_.Lines.erase(alternates_.Lines.begin() + from);
        // Just before the line dropped on (that line moved up one when the
        // dragged line stood above it), or at the end.
        if (to > from) --to;
        alternates_.Lines.insert(alternates_.Lines.begin() + to, std::move(line));
        alternates_.Selected = to;
        ShowAlternateLines(1);
        SetupAlternateButtons();
        MarkDetails();
    } catch (const std::exception& e) {
        Exception("AlternatesListViewDragDrop", e);
    }
}

// Takes a contact out of both lists and out of the waiting removals. The lines refer to the
// contact by pointer and UpdateAlternates reads it when saving, so no reference to it may stay
// behind. The change flags are not set here, and no deletion is queued for the lines.
void TUpdateContactForm::RemoveAlternateFromScreen(const TContactRepository* contact)
{
    try {
        if (!contact) return;
        for (int which = 0; which < 2; ++which) {
            TAlternateLineList& lines = which == 0 ? assistant_ : alternates_;
            bool removed = false;
            // Runs from the end so that erasing a line does not shift the ones still to be
            // checked.
            for (int i = static_cast<int>(lines.Lines.size()) - 1; i >= 0; --i) {
                const TAlternateLine& line = lines.Lines[static_cast<size_t>(i)];
                if (!line.Object || line.Object->AlternateRepository != contact) continue;
                lines.Lines.erase(lines.Lines.begin() + i);
                // The selection stays at its place (or on the new last line);
                // a line removed above it moves it up with its line.
                if (i < lines.Selected) --lines.Selected;
                removed = true;
            }
            if (removed) ShowAlternateLines(which);
        }
        removedAlternates_.erase(std::remove_if(removedAlternates_.begin(), removedAlternates_.end(),
                                                [contact](const std::unique_ptr<TAlternateDisplayObject>& line) {
                                                    return !line || line->AlternateRepository == contact;
                                                }),
                                 removedAlternates_.end());
        SetupAlternateButtons();
    } catch (const std::exception& e) {
        Exception("RemoveAlternateFromScreen", e);
    }
}

// Sends the waiting deletions and then the lines of one list; the value of a line is the reference
// of the contact it points to. False stops the save.
bool TUpdateContactForm::UpdateAlternates(const std::string& reference, TAlternateLineList& lines)
{
    try {
        // The removals of both lists share one queue, so the first of the two calls in
        // UpdateContactItems empties it. An entry leaves the queue only after its request was
        // accepted, so a repeated save goes on with the one that failed.
        while (!removedAlternates_.empty()) {
            const TContactItemDetails& gone = removedAlternates_.front()->AlternateItemDetails;
            if (!SendPropertyToServer(reference, "", &gone, 0, gone.Property)) return false;
            removedAlternates_.erase(removedAlternates_.begin());
        }
        for (size_t i = 0; i < lines.Lines.size(); ++i) {
            const TAlternateDisplayObject* line = lines.Lines[i].Object.get();
            if (!line || !line->AlternateRepository) continue;
            const TContactItemDetails& item = line->AlternateItemDetails;
            // Positions count from 1. When the first of three alternates was deleted, the others
            // move from 2 and 3 to 1 and 2; their stored sequence then differs and they are sent,
            // although their contacts are the same.
            if (!SendPropertyToServer(reference, line->AlternateRepository->ContactRef, &item,
                                      static_cast<int32_t>(i + 1), item.Property)) {
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        Exception("UpdateAlternates", e);
        return false;
    }
}

// ---- alternate names --------------------------------------------------------

void TUpdateContactForm::AlternatesButtonClick(int kind)
{
    try {
        const size_t which = kind == KindFirstName ? 0 : kind == KindLastName ? 1 : 2;
        static const char* const properties[] = {"ALTERNATE_FIRST_NAME", "ALTERNATE_LAST_NAME", "ALTERNATE_DEPARTMENT"};
        TAlternatesForm dialog(ctx_, dir_, this);
        // The list is opened read-only when the contact cannot be edited or its source keeps that
        // property.
        dialog.SetEnvironment(alternateNames_[which], removedAlternateNames_[which],
                              !Editable() || PropertyReadOnly(properties[which]), properties[which],
                              DefaultText(kind), Text(DetailEdit(kind)));
        if (dialog.exec() == QDialog::Accepted) MarkDetails();
    } catch (const std::exception& e) {
        Exception("AlternatesButtonClick", e);
    }
}

// ---- other buttons ----------------------------------------------------------

void TUpdateContactForm::SendEmailClick()
{
    try {
        std::string subject;
        const std::string cli = SelectedCallCli ? SelectedCallCli() : std::string();
        if (!cli.empty()) {
            const QDateTime now = QDateTime::currentDateTime();
            const QLocale locale;
            subject = FormatText(ctx_.Texts.strEMAIL_SUBJECT_TEXT,
                                 {cli, locale.toString(now.time(), QLocale::ShortFormat).toStdString(),
                                  locale.toString(now.date(), QLocale::ShortFormat).toStdString()});
        }
        const std::optional<QUrl> url = BuildMailToUrl(Text(DetailEdit(9)), subject);
        if (!url) {
            Log("SendEMailBitBtnClick", Quoted("Address not usable"));
            return;
        }
        if (OpenUrl) OpenUrl(*url);
    } catch (const std::exception& e) {
        Exception("SendEMailBitBtnClick", e);
    }
}

// Hands out the number of the field that has the focus, or else of the field last left. The text
// is taken from the field, so an unsaved number is used as typed; without either field the choice
// stays as it was.
void TUpdateContactForm::UseNumberClick()
{
    QLineEdit* field = nullptr;
    for (TFilterAlignEdit* edit : numbers_) {
        if (edit && edit->hasFocus()) field = edit;
    }
    if (!field) field = lastNumberField_;
    if (field) chosenNumber_ = Text(field);
}

// Has no effect for a new contact. The dialog closes only when the delete routine returns 0; any
// other result leaves it open.
void TUpdateContactForm::DeleteClick()
{
    try {
        if (!details_) return;
        std::vector<TContactLinkItem> none;
        if (routines_.GP_DeleteContactFromServer(details_->ContactRef, none) == 0) reject();
    } catch (const std::exception& e) {
        Exception("DeleteButtonClick", e);
    }
}

// ---- saving -----------------------------------------------------------------

void TUpdateContactForm::OKButtonClick()
{
    try {
        // SetEnvironment leaves this flag set after loading, and ApplyChanges clears it when
        // everything was sent.
        if (!anyChange_) {
            accept();
            return;
        }
        if (newContact_) {
            if (!rights_.Create) {
                accept();
                return;
            }
            // The create request is answered first; a second press would make
            // a second contact.
            if (ctx_.G_InvokeIDs.AddContact != 0 || !pendingNewContactRef_.empty()) return;
            CreateNewContact();
            return;
        }
        if (!rights_.Amend) {
            accept();
            return;
        }
        if (ApplyChanges()) accept();
    } catch (const std::exception& e) {
        Exception("OKButtonClick", e);
    }
}

// Sends the changed groups of an existing contact: details, then numbers, then notes. Each group's
// flag is cleared as soon as the group is through, so when a later one fails, the next try does
// not send the earlier ones again. Needs details_, so it is not for a new contact.
bool TUpdateContactForm::ApplyChanges()
{
    try {
        if (!ValidateChanges()) return false;
        const std::string reference = details_->ContactRef;
        if (detailsChanged_) {
            if (!UpdateContactItems(reference)) return false;
            detailsChanged_ = false;
        }
        if (numbersChanged_) {
            for (const int32_t type : {4, 5, 1, 2, 3, 6, 7}) {
                // An external contact has its extension field hidden, so that type is not sent.
                if (type == 1 && kind_ != 1) continue;
                if (!SendNumberToServer(reference, phones_[static_cast<size_t>(type)], type,
                                        Text(numbers_[static_cast<size_t>(type)]))) {
                    return false;
                }
            }
            numbersChanged_ = blfChanged_ = false;
        }
        // UpdateContactInfo clears notesChanged_ itself when it succeeds.
        if (notesChanged_ && !UpdateContactInfo(reference)) return false;
        anyChange_ = false;
        return true;
    } catch (const std::exception& e) {
        Exception("ApplyChanges", e);
        return false;
    }
}

// Shows the message, then the tab, then focuses the field. The focus has to come last: changing
// the tab runs PropertiesPageControlChange, which puts the focus on the first control of the page.
void TUpdateContactForm::Fail(int page, QWidget* field, const std::string& text)
{
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(text, mbOK);
    pages_->setCurrentIndex(page);
    if (field) field->setFocus();
}

// Checks the form before anything is sent; the first rule that is broken is shown and stops the
// save. It is used for amending and for creating, and newContact_ makes the checks run even when
// the change flags are clear.
bool TUpdateContactForm::ValidateChanges()
{
    try {
        const TStringConstants& t = ctx_.Texts;
        const std::string first = Text(DetailEdit(KindFirstName));
        const std::string last = Text(DetailEdit(KindLastName));
        const std::string company = Text(DetailEdit(KindCompany));
        if (detailsChanged_ || newContact_) {
            // A company alone is enough to identify a contact, and so is a last name alone; a
            // first name without a last name is refused below, even when a company is given.
            if (Trim(first + " " + last).empty() && company.empty()) {
                Fail(kPageDetails, DetailEdit(KindFirstName), t.strMUST_ENTER_NAME_OR_COMPANY);
                return false;
            }
            if (!first.empty() && last.empty()) {
                Fail(kPageDetails, DetailEdit(KindLastName), t.strMUST_ENTER_LAST_NAME);
                return false;
            }
        }
        if (kind_ == 1) {
            const std::string ext = Text(numbers_[1]);
            if (ext.empty()) {
                Fail(kPageNumbers, numbers_[1], t.strMUST_ENTER_EXTENSION_NO);
                return false;
            }
            // The length message names the number of digits the session expects, in the singular
            // below 2. A session that is missing or reports 0 digits gives the message about the
            // system setup instead.
            if (!GP_IsInternalNumber(ctx_, ext)) {
                const int32_t digits = ctx_.Session ? ctx_.Session->InternalDeviceDigits() : 0;
                std::string text;
                if (digits == 0) {
                    text = t.strYOUR_SYSTEM_SETUP_INCORRECTLY + "\n\n" + t.strPLZ_CONTACT_ADMIN;
                } else {
                    const std::string count = std::to_string(digits);
                    text = FormatText(t.strEXT_MAX_DIGIT_LENGTH,
                                      {FormatText(digits < 2 ? t.strDIGIT_LONG_STRING : t.strDIGITS_LONG_STRING,
                                                  {count})});
                }
                Fail(kPageNumbers, numbers_[1], text);
                return false;
            }
            // Two contacts may share an extension and a name when the operator confirms it. Any
            // answer but yes, or a missing prompt service, stops the save.
            if ((detailsChanged_ || numbersChanged_ || newContact_) && ContactAlreadyExists(ext, first, last)) {
                const std::string question =
                    FormatText(t.strCONTACT_ALREADY_EXISTS_WITH_THIS_TEXT,
                               {NumberCaption(1), DetailCaption(KindFirstName), DetailCaption(KindLastName)}) +
                    "\n\n" + t.strSURE_TO_CONTINUE;
                if (!ctx_.Prompts ||
                    ctx_.Prompts->Warn(t.strDUPLICATE_ENTRY_TEXT, question, mbYes | mbNo | mbCancel) != mrYes) {
                    return false;
                }
            }
        }
        // A new contact goes by the kind the form was opened with, an existing one by the type its
        // repository holds.
        const bool external = newContact_ ? kind_ == 2 : details_->Repository && details_->Repository->ContactType == 2;
        if ((numbersChanged_ || newContact_) && external) {
            bool any = false;
            // Type 7, the pager, does not count: an external contact needs at least one of the
            // business, home, mobile or fax numbers.
            for (const int32_t type : {4, 5, 2, 3, 6}) any = any || !Text(numbers_[static_cast<size_t>(type)]).empty();
            if (!any) {
                Fail(kPageNumbers, numbers_[4], t.strMUST_ENTER_ATLEAST_ONE_CONTACT);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        Exception("ValidateChanges", e);
        return false;
    }
}

// Replaces the default labels with the operator's own column captions and remembers them for the
// messages. Without settings or catalogues the labels stay as they are, and the emptied captions
// make DetailCaption and NumberCaption fall back to the defaults.
void TUpdateContactForm::ApplyFieldHeaders()
{
    try {
        detailCaptions_ = {};
        numberCaptions_ = {};
        const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
        const TColumnCatalogues* catalogues = settings ? settings->Catalogues() : nullptr;
        if (!catalogues) return;
        // A detail's column is the one of its contact property.
        for (int i = 0; i < catalogues->Columns.Count(); ++i) {
            const TDisplayColumn* column = catalogues->Columns.Items(i);
            if (!column || column->FieldName.empty()) continue;
            for (const int kind : DetailKinds) {
                if (column->FieldName != KindPropertyName(kind)) continue;
                detailCaptions_[static_cast<size_t>(kind)] = column->HeaderText;
                if (auto* label = qobject_cast<QLabel*>(detailLabels_[static_cast<size_t>(kind)]))
                    label->setText(QString::fromStdString(column->HeaderText + ":"));
            }
        }
        const TStringConstants& t = ctx_.Texts;
        const std::pair<int32_t, const std::string*> types[] = {{1, &t.strEXT_NO_TEXT},    {4, &t.strBUSINESS1_TEXT},
                                                               {5, &t.strBUSINESS2_TEXT}, {2, &t.strHOME_TEXT},
                                                               {3, &t.strMOBILE_TEXT},    {7, &t.strPAGER_TEXT},
                                                               {6, &t.strFAX_TEXT}};
        for (int i = 0; i < catalogues->AlternateColumns.Count(); ++i) {
            const TDisplayColumn* column = catalogues->AlternateColumns.Items(i);
            if (!column) continue;
            for (const auto& [type, text] : types) {
                // Number columns are matched by their default caption and not by the displayed
                // one, which the operator's settings may have changed.
                if (column->DefaultHeaderText != *text) continue;
                numberCaptions_[static_cast<size_t>(type)] = column->HeaderText;
                if (QLabel* label = numberLabels_[static_cast<size_t>(type)])
                    label->setText(QString::fromStdString(column->HeaderText + ":"));
            }
        }
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

// The caption the operator sees for a field, for use in messages; an empty one gives the default
// text.
std::string TUpdateContactForm::DetailCaption(int kind) const
{
    const std::string& caption = detailCaptions_[static_cast<size_t>(kind)];
    return caption.empty() ? DefaultText(kind) : caption;
}

std::string TUpdateContactForm::NumberCaption(int32_t type) const
{
    const std::string& caption = numberCaptions_[static_cast<size_t>(type)];
    if (!caption.empty()) return caption;
    for (const TNumberRow& row : NumberRows)
        if (row.Type == type) return row.Label;
    return {};
}

// Looks for another internal contact with the same extension and the same first and last name. It
// walks the number list from the index found for the extension and stops at the first different
// number, so it depends on equal numbers standing next to each other. A negative index skips the
// loop.
bool TUpdateContactForm::ContactAlreadyExists(const std::string& ext, const std::string& first,
                                              const std::string& last)
{
    try {
        const TCustomSearchList<TCustomDisplayObject>& numbers = dir_.Internal.Numbers();
        for (int i = numbers.IndexOf(ext); i >= 0 && i < numbers.Count(); ++i) {
            const TCustomDisplayObject* entry = numbers.GetObject(i);
            if (Trim(entry->GetText(KindNumber)) != ext) break;
            // The contact being edited would otherwise be found as its own duplicate.
            if (details_ && entry->ContactRef == details_->ContactRef) continue;
            if (SameTextTrimmed(entry->GetText(KindFirstName), first) &&
                SameTextTrimmed(entry->GetText(KindLastName), last)) {
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        Exception("ContactAlreadyExists", e);
        return false;
    }
}

// Shows the general failure message; the result is false so that the send routines can return it
// directly.
bool TUpdateContactForm::SendFailed()
{
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strMSG_FAILED_SEND_CONTACT_AMEND, mbOK);
    return false;
}

// Sends the details group: the single fields, the keywords, the alternate names, the assistant and
// the alternates. It stops at the first failure. For a new contact there are no stored items, so
// just the filled values are sent.
bool TUpdateContactForm::UpdateContactItems(const std::string& reference)
{
    try {
        for (const int kind : DetailKinds) {
            TContactItemDetails* item = details_ ? details_->ItemOfKind(kind) : nullptr;
            // An item with neither a reference nor a value is nothing the server holds, so it is
            // treated as missing and the value as new.
            const TContactItemDetails* stored = item && (!item->ItemRef.empty() || !item->Value.empty()) ? item : nullptr;
            const TContactProperty* property = dir_.Properties.PropertyByName(KindPropertyName(kind));
            const std::string value =
                kind == KindRegion ? Trim(region_->currentData().toString().toStdString()) : Text(DetailEdit(kind));
            // A single-valued detail has position 1. Unchanged and empty-on-both-sides values are
            // sorted out inside the call, so the loop can pass every kind.
            if (!SendPropertyToServer(reference, value, stored, 1, property)) return false;
        }
        if (!UpdateKeywords(reference, removedKeywords_, keywordItems_, "KEYWORD")) return false;
        static const char* const alternates[] = {"ALTERNATE_FIRST_NAME", "ALTERNATE_LAST_NAME", "ALTERNATE_DEPARTMENT"};
        for (size_t i = 0; i < alternateNames_.size(); ++i) {
            if (!UpdateKeywords(reference, removedAlternateNames_[i], alternateNames_[i], alternates[i])) return false;
        }
        if (!UpdateAlternates(reference, assistant_) || !UpdateAlternates(reference, alternates_)) return false;
        return true;
    } catch (const std::exception& e) {
        Exception("UpdateContactItems", e);
        return false;
    }
}

// Sends one keyword-like list: the waiting deletions first, then the entries with their positions
// from 1. It serves the keywords and the three lists of alternate names.
bool TUpdateContactForm::UpdateKeywords(const std::string& reference, TEditKeywordList& removed,
                                        const TEditKeywordList& entries, const char* propertyName)
{
    try {
        while (!removed.empty()) {
            const TEditKeyword& gone = *removed.front();
            if (!SendPropertyToServer(reference, "", &gone.Item, 0, gone.Item.Property)) return false;
            // The reference `gone` points into this element, so it must not be used after this
            // line.
            removed.erase(removed.begin());
        }
        const TContactProperty* keywordProperty = dir_.Properties.PropertyByName(propertyName);
        for (size_t i = 0; i < entries.size(); ++i) {
            const TEditKeyword& k = *entries[i];
            // A keyword loaded from the server keeps its own property; the named one is for
            // entries added in the form.
            const TContactProperty* property = k.Item.Property ? k.Item.Property : keywordProperty;
            // An entry without a reference is passed as no item, which makes SendPropertyToServer
            // create it.
            const TContactItemDetails* item = k.Item.ItemRef.empty() ? nullptr : &k.Item;
            if (!SendPropertyToServer(reference, k.Value, item, static_cast<int32_t>(i + 1), property)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        Exception("UpdateKeywords", e);
        return false;
    }
}

// Brings one value to the server with as few requests as possible: an empty value deletes the
// stored item, a changed value or position amends it, and a value without an item creates one.
// True also means that there was nothing to send, so callers stop only at a real failure.
bool TUpdateContactForm::SendPropertyToServer(const std::string& reference, const std::string& value,
                                              const TContactItemDetails* item, int32_t position,
                                              const TContactProperty* property)
{
    try {
        // A property the directory does not know cannot be sent and is passed over, so that it
        // does not block the rest of the save.
        if (reference.empty() || !property) return true;
        // The contact's source owns an item it maps read-only.
        if (const TContactProperty* own = item && item->Property ? item->Property : property;
            item && PropertyReadOnly(own->Name)) {
            Log("SendPropertyToServer", Quoted("Item read Only:" + own->Ref));
            return true;
        }
        if (value.empty()) {
            // Empty in the form and nothing stored: no request.
            if (!item || (item->Value.empty() && item->ItemRef.empty())) return true;
            if (routines_.GP_DeleteContactItemFromServer(item->ItemRef) != 0) return SendFailed();
            return true;
        }
        // Value and position both have to match. An item stored as "sales" with sequence 2 is
        // skipped at position 2, but sent again at position 1.
        if (item && item->Sequence == position && item->Value == value) return true;
        const std::string itemRef = item ? item->ItemRef : std::string();
        Log("SendPropertyToServer", Quoted("AmendContactItem(" + itemRef + "," + reference + "," + property->Ref + "," +
                                           value + "," + std::to_string(position) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.AmendContactItem(itemRef, reference, property->Ref, value, position, invoke);
        LogResult("SendPropertyToServer", "AmendContactItem", result, invoke);
        if (result != 0) return SendFailed();
        // Recorded after the request was accepted for sending, so that the server's later answer
        // can be matched to it.
        ctx_.G_InvokeIDs.ContactChanges.push_back(std::to_string(invoke));
        return true;
    } catch (const std::exception& e) {
        Exception("SendContactItemToServer", e);
        return false;
    }
}

// Compares the field with the stored entry and picks one of four actions: amend a changed number,
// delete an emptied one, pass on the BLF state of an unchanged one, or create a number where there
// was no entry. No entry and no number needs no request. Unlike SendPropertyToServer, it fails
// without a contact reference.
bool TUpdateContactForm::SendNumberToServer(const std::string& reference, TCustomDisplayObject* entry, int32_t type,
                                            const std::string& number)
{
    try {
        if (reference.empty()) return false;
        const std::string tag = "SendNumberToServer";
        // A number type the contact's source maps read-only stays as the
        // source has it.
        if (!newContact_ && type >= 0 && type < static_cast<int32_t>(numberReadOnly_.size()) &&
            numberReadOnly_[static_cast<size_t>(type)]) {
            Log(tag, Quoted("Phone type read only:" + std::to_string(type)));
            return true;
        }
        int32_t invoke = 0;
        int32_t result = 0;
        if (entry && !number.empty() && number != entry->GetText(KindNumber)) {
            Log(tag, Quoted("ICDAmendContactNumber(" + entry->NumberRef + "," + reference + "," +
                            std::to_string(entry->NumberType) + "," + number + "," + entry->DataSourceType + ")"));
            result = agent_.ICDAmendContactNumber(entry->NumberRef, reference, entry->NumberType, number,
                                                  entry->DataSourceType, invoke);
            LogResult(tag, "ICDAmendContactNumber", result, invoke);
            if (result != 0) return SendFailed();
            ctx_.G_InvokeIDs.AmendNumbers.push_back(std::to_string(invoke));
            // Sent only if the box was toggled; in the unchanged-number branch below, the state is
            // sent each time.
            if (blfChanged_) UpdateDirGroupNo(entry);
        } else if (entry && number.empty()) {
            Log(tag, Quoted("ICDDeleteContactNumber(" + entry->NumberRef + ")"));
            result = agent_.ICDDeleteContactNumber(entry->NumberRef, invoke);
            LogResult(tag, "ICDDeleteContactNumber", result, invoke);
            if (result != 0) return SendFailed();
            ctx_.G_InvokeIDs.DeleteNumbers.push_back(std::to_string(invoke));
        } else if (entry) {
            UpdateDirGroupNo(entry);
        } else if (!number.empty()) {
            Log(tag, Quoted("ICDAmendContactNumber(," + reference + "," + std::to_string(type) + "," + number + ",)"));
            // An empty number reference, with the contact and the type given, asks for a new
            // number. Its identifier goes to a list of its own, because a refusal is reported with
            // a different text.
            result = agent_.ICDAmendContactNumber("", reference, type, number, "", invoke);
            LogResult(tag, "ICDAmendContactNumber", result, invoke);
            if (result != 0) return SendFailed();
            ctx_.G_InvokeIDs.NewNumbers.push_back(std::to_string(invoke));
        }
        return true;
    } catch (const std::exception& e) {
        Exception("SendNumberToServer", e);
        return false;
    }
}

// Passes the state of the BLF box on for each directory group entry of the contact. Only an
// extension (type 1) has this state; other numbers, and a contact without a repository, are left
// alone.
void TUpdateContactForm::UpdateDirGroupNo(TCustomDisplayObject* entry)
{
    try {
        if (!entry || entry->NumberType != 1 || !details_ || !details_->Repository) return;
        const std::vector<TDirectoryGroupNo*> numbers =
            ContactDirGroupNumbers ? ContactDirGroupNumbers() : details_->Repository->DirGroupNumbers;
        for (const TDirectoryGroupNo* number : numbers) {
            if (number) routines_.GP_ModifyBLFState(*number, details_->ContactRef, blf_->isChecked());
        }
    } catch (const std::exception& e) {
        Exception("UpdateDirGroupNo", e);
    }
}

// Saves the contact information and the absent message, which form one record on the server. True
// means that it was sent or that nothing was to be sent.
bool TUpdateContactForm::UpdateContactInfo(const std::string& reference)
{
    try {
        if (!notesChanged_) return true;
        const std::string absent = Text(absent_);
        const std::string notes = Text(notes_);
        int32_t invoke = 0;
        int32_t result = 0;
        const std::string tag = "UpdateContactInfo";
        // A text the contact's source owns is neither sent nor deleted.
        const bool absentReadOnly = !newContact_ && PropertyReadOnly("ABSENT_MESSAGE");
        const bool notesReadOnly = !newContact_ && PropertyReadOnly("NOTES");
        if (absentReadOnly && notesReadOnly) {
            notesChanged_ = false;
            return true;
        }
        // The record is deleted only if it exists, both texts are empty and neither is read-only,
        // since a delete takes both texts with it. In every other case it is amended; with no
        // record yet, information_.Ref is empty and the request carries an empty reference.
        if (absentReadOnly || notesReadOnly || !absent.empty() || !notes.empty() || !hasInformation_) {
            Log(tag, Quoted("ICDAmendContactInformation(" + information_.Ref + "," + reference + "," + absent + "," +
                            notes + ")"));
            result = agent_.ICDAmendContactInformation(information_.Ref, reference, absent, notes, invoke);
            LogResult(tag, "ICDAmendContactInformation", result, invoke);
        } else {
            Log(tag, Quoted("ICDDeleteContactInformation(" + information_.Ref + ")"));
            result = agent_.ICDDeleteContactInformation(information_.Ref, invoke);
            LogResult(tag, "ICDDeleteContactInformation", result, invoke);
        }
        if (result != 0) return SendFailed();
        // There is a single place for this identifier, unlike the lists used for numbers, so it
        // stands for the latest request.
        ctx_.G_InvokeIDs.ContactInformation = static_cast<uint32_t>(invoke);
        notesChanged_ = false;
        return true;
    } catch (const std::exception& e) {
        Exception("UpdateContactInfo", e);
        return false;
    }
}

// ---- creating a contact -----------------------------------------------------

void TUpdateContactForm::CreateNewContact()
{
    try {
        if (!ValidateChanges()) return;
        const std::string tag = "CreateNewContact";
        Log(tag, Quoted("AmendContactDetails(" + std::to_string(kind_) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.AmendContactDetails(kind_, invoke);
        LogResult(tag, "AmendContactDetails", result, invoke);
        if (result != 0) {
            SendFailed();
            return;
        }
        // While this is not 0, OKButtonClick ignores further presses.
        ctx_.G_InvokeIDs.AddContact = static_cast<uint32_t>(invoke);
        detailsChanged_ = false;
    } catch (const std::exception& e) {
        Exception("CreateNewContact", e);
    }
}

// Second step: the server accepted the request and named the contact. The reference takes over
// from the identifier in blocking OK until the contact is announced.
void TUpdateContactForm::SetPendingNewContact(const std::string& reference)
{
    ctx_.G_InvokeIDs.AddContact = 0;
    pendingNewContactRef_ = reference;
}

// Both marks that block OK are cleared and the details count as changed again, so the operator can
// correct the form and try once more.
void TUpdateContactForm::NewContactRefused()
{
    ctx_.G_InvokeIDs.AddContact = 0;
    pendingNewContactRef_.clear();
    detailsChanged_ = true;
}

// Third step: sends the form's content once the contact with the awaited reference is announced.
// False for any other contact, when none is awaited, or when the dialog is no longer shown. The
// directory group step has to be last, because it clears the reference and closes the dialog.
bool TUpdateContactForm::NewContactAnnounced(const std::string& reference)
{
    if (reference.empty() || reference != pendingNewContactRef_ || !isVisible()) return false;
    CreateNewContactItems(reference);
    CreateNewContactNumbers(reference);
    CreateNewContactInfo(reference);
    AddNewContactToDirectoryGroup(reference);
    return true;
}

// Uses the same routine as an amendment; details_ is null for a new contact, so each filled value
// is sent as a new item.
void TUpdateContactForm::CreateNewContactItems(const std::string& reference)
{
    try {
        UpdateContactItems(reference);
        createdContactRef_ = reference;
    } catch (const std::exception& e) {
        Exception("CreateNewContactItems", e);
    }
}

bool TUpdateContactForm::CreateNewContactNumbers(const std::string& reference)
{
    try {
        for (const int32_t type : {1, 4, 5, 2, 3, 6, 7}) {
            if (type == 1 && kind_ != 1) continue;
            // No stored entry is passed, so SendNumberToServer can only create numbers, and an
            // empty field sends nothing.
            if (!SendNumberToServer(reference, nullptr, type, Text(numbers_[static_cast<size_t>(type)]))) return false;
        }
        return true;
    } catch (const std::exception& e) {
        Exception("CreateNewContactNumbers", e);
        return false;
    }
}

void TUpdateContactForm::CreateNewContactInfo(const std::string& reference)
{
    try {
        // Sends nothing unless a note was typed: notesChanged_ is false after loading a new
        // contact.
        UpdateContactInfo(reference);
    } catch (const std::exception& e) {
        Exception("CreateNewContactInfo", e);
    }
}

// Last step: puts the new contact into each directory group allocated to the operator, and then
// closes the dialog as accepted. BLF is asked for internal contacts only. A refused request is
// logged and does not stop the remaining groups.
void TUpdateContactForm::AddNewContactToDirectoryGroup(const std::string& reference)
{
    try {
        const bool blf = kind_ == 1 && blf_->isChecked();
        const std::string tag = "AddNewContactToDirectoryGroup";
        for (const TDirectoryGroupAlloc* allocation : dir_.OperatorAllocations) {
            if (!allocation) continue;
            // The allocation's own reference stands in when its group object is not set.
            const std::string group = allocation->Group ? allocation->Group->Ref : allocation->GroupRef;
            Log(tag, Quoted("ICDAmendDirectoryGroupNumber(''," + group + "," + reference + "," +
                            std::string(blf ? "Y" : "N") + ")"));
            int32_t invoke = 0;
            const int32_t result = agent_.ICDAmendDirectoryGroupNumber("", reference, blf, group, invoke);
            LogResult(tag, "ICDAmendDirectoryGroupNumber", result, invoke);
        }
        pendingNewContactRef_.clear();
        accept();
    } catch (const std::exception& e) {
        Exception("AddNewContactToDirectoryGroup", e);
    }
}

// ---- the server's answers ----------------------------------------------------

namespace {

// Finds an identifier in a list of waiting requests and removes it, so an answer is handled once.
// The lists hold decimal text, hence the conversion.
bool TakeFrom(std::vector<std::string>& list, uint32_t invoke)
{
    const auto found = std::find(list.begin(), list.end(), std::to_string(invoke));
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

}  // namespace

// Handles the server's acceptance of a request sent by the editor, and returns true when the
// identifier was one of those checked here. Identifiers in ContactChanges are not among them and
// give false.
bool ProcessContactEditorConfirmation(TConsoleContext& ctx, TUpdateContactForm* editor, uint32_t invoke,
                                      const std::string& reference)
{
    // 0 marks an idle identifier, so without this test an answer numbered 0 would match AddContact
    // or ContactInformation while no request is waiting.
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx.G_InvokeIDs;
    if (invoke == ids.AddContact) {
        // Cleared even when the editor has been closed; otherwise the identifier would keep
        // blocking OK the next time a contact is created.
        ids.AddContact = 0;
        if (editor && editor->isVisible()) {
            GP_WriteLog(ctx, Quoted("EVT_Process_Confirmation") + "," + Quoted("Add Contact") + "," +
                                 Quoted("EventAgentReference:" + reference));
            editor->SetPendingNewContact(reference);
        }
        return true;
    }
    if (invoke == ids.ContactInformation) {
        ids.ContactInformation = 0;
        return true;
    }
    return TakeFrom(ids.AmendNumbers, invoke) || TakeFrom(ids.NewNumbers, invoke) ||
           TakeFrom(ids.DeleteNumbers, invoke);
}

// The counterpart for refusals: it clears the waiting identifier, chooses the message for the kind
// of request and shows it with the reason. False, and no message, when the identifier is none of
// those checked.
bool ProcessContactEditorFailure(TConsoleContext& ctx, TUpdateContactForm* editor, uint32_t invoke,
                                 int32_t reasonCode)
{
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx.G_InvokeIDs;
    const TStringConstants& t = ctx.Texts;
    std::string text;
    if (invoke == ids.AddContact) {
        ids.AddContact = 0;
        // The editor need not be visible here, since only its state is reset.
        if (editor) editor->NewContactRefused();
        text = t.strMSG_FAILED_ADD_CONTACT;
    } else if (invoke == ids.ContactInformation) {
        ids.ContactInformation = 0;
        text = t.strMSG_FAILED_AMEND_CONTACT_INF;
    } else if (TakeFrom(ids.AmendNumbers, invoke)) {
        text = t.strMSG_FAILED_AMEND_CONTACT_NUM;
    } else if (TakeFrom(ids.NewNumbers, invoke)) {
        text = t.strMSG_FAILED_ADD_CONTACT_NUM;
    } else if (TakeFrom(ids.DeleteNumbers, invoke)) {
        text = t.strMSG_FAILED_DELETE_CONTACT_NUM;
    } else {
        return false;
    }
    const std::string reason = EVT_GetFailReason(reasonCode, t);
    // The reason is attached only when the code has a text; otherwise the message stands alone.
    GP_DisplayMsgBox(ctx, reason.empty() ? text : text + t.strDUE_TO_REASON + reason, mbOK, mtPlain);
    return true;
}

// ---- logging ----------------------------------------------------------------

void TUpdateContactForm::Log(const std::string& tag, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted("TUpdateContactForm." + tag) + "," + fields);
}

// Logs a request's return code as text with its identifier, so that the log ties a request to the
// server's later answer.
void TUpdateContactForm::LogResult(const std::string& tag, const std::string& request, int32_t result, int32_t invoke)
{
    Log(tag, Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke)));
}

// The catch blocks of the form's methods end here: the error is logged under the routine's name
// and not passed on, so it does not reach the Qt event loop.
void TUpdateContactForm::Exception(const std::string& routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted("TUpdateContactForm." + routine) + "," + Quoted(e.what()));
}

}  // namespace console
