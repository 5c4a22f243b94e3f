/*
 * Edits the alternate values of one contact property in a sorted list with a text field.
 * SetEnvironment copies the matching entries of the caller's working list into entries_, and Add,
 * Replace and Delete change only those copies. Row i of the list widget stands for entries_[i], so
 * both must change together. Deleted entries that carry an ItemRef wait in localRemoved_. OK moves
 * both sets into the caller's lists and accepts; Cancel, or OK with nothing changed, rejects and
 * leaves those lists as they were.
 */
#include "console/dialogs/TAlternatesForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/base/ConsoleText.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

// Compares as QString, which reads the strings as UTF-8, so case is also ignored for letters
// outside ASCII.
bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

TAlternatesForm::TAlternatesForm(TConsoleContext& ctx, TDirectory& directory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), dir_(directory)
{
    setWindowTitle("AlternatesForm");
    setModal(true);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(" Alternate Details ", this);
    auto* inner = new QVBoxLayout(group);
    list_ = new QListWidget(group);
    edit_ = new QLineEdit(group);
    add_ = new QPushButton("Add", group);
    replace_ = new QPushButton("Replace", group);
    delete_ = new QPushButton("Delete", group);
    inner->addWidget(list_);
    inner->addWidget(edit_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {add_, replace_, delete_}) buttons->addWidget(b);
    inner->addLayout(buttons);
    top->addWidget(group);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    ok_ = new QPushButton("&OK", this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", this);
    bottom->addWidget(ok_);
    bottom->addWidget(cancel);
    top->addLayout(bottom);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { Selected(); });
    // Clicking the row that is already current changes no row and so does not run Selected; this
    // connection still brings the focus to the edit field.
    connect(list_, &QListWidget::itemClicked, this, [this] { FocusEdit(); });
    list_->installEventFilter(this);
    // While typing Enter adds, as long as Add is enabled.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        // Must run first: the next line picks the default button from the state of Add that this
        // call sets.
        SetButtons();
        SetDefaultButton(add_->isEnabled() ? add_ : ok_);
    });
    connect(add_, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(replace_, &QPushButton::clicked, this, [this] { ReplaceButtonClick(); });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

TAlternatesForm::~TAlternatesForm() = default;

// Keeps pointers to both lists, so they must outlive the dialog's use; OKButtonClick writes to
// them.
void TAlternatesForm::SetEnvironment(TEditKeywordList& working, TEditKeywordList& removed, bool readOnly,
                                     const std::string& propertyName, const std::string& caption,
                                     const std::string& mainValue)
{
    try {
        working_ = &working;
        removed_ = &removed;
        readOnly_ = readOnly;
        propertyName_ = propertyName;
        caption_ = caption;
        mainValue_ = mainValue;
        setWindowTitle(QString::fromStdString("Alternate " + caption));
        const TContactProperty* property = dir_.Properties.PropertyByName(propertyName);
        // The property's size limits the typed length; 20 applies when the property is unknown or
        // has no positive size.
        edit_->setMaxLength(property && property->Size > 0 ? property->Size : 20);
        list_->clear();
        entries_.clear();
        for (const auto& entry : working) {
            if (!entry->Item.Property || !SameTextTrimmed(entry->Item.Property->Name, propertyName)) continue;
            // A copy, so that Replace and Delete cannot touch the caller's entry before OK.
            auto copy = std::make_unique<TEditKeyword>();
            copy->Item = entry->Item;
            copy->Item.Value = entry->Value;
            copy->Item.Sequence = 1;
            copy->Value = entry->Value;
            Insert(std::move(copy));
        }
        // Each Insert selected its new row and so filled the edit field; both are reset here so
        // the dialog opens with nothing chosen.
        list_->setCurrentRow(-1);
        edit_->clear();
        edit_->setReadOnly(readOnly);
        list_->setEnabled(!readOnly);
        edit_->setFocus();
        changed_ = false;
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
    // Stands outside the try block so that the buttons match the dialog's state even after a
    // failed load.
    SetButtons();
}

// Takes ownership of the entry and places it in case-insensitive order, behind entries that
// compare equal: "Baker" added to "Adams", "baker" goes to row 2.
void TAlternatesForm::Insert(std::unique_ptr<TEditKeyword> entry)
{
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry->Value,
                               [](const std::string& v, const auto& k) { return LessIgnoringCase(v, k->Value); });
    const int row = static_cast<int>(at - entries_.begin());
    list_->insertItem(row, QString::fromStdString(entry->Value));
    entries_.insert(at, std::move(entry));
    // Comes last because it can run Selected, which reads entries_ at the new row.
    list_->setCurrentRow(row);
}

void TAlternatesForm::SetButtons()
{
    // Blanks alone count as no text, so they enable neither Add nor Replace.
    const bool text = !Trim(edit_->text().toStdString()).empty();
    const bool selected = list_->currentRow() >= 0;
    replace_->setEnabled(!readOnly_ && selected && text);
    add_->setEnabled(!readOnly_ && text);
    delete_->setEnabled(!readOnly_ && selected);
}

void TAlternatesForm::SetDefaultButton(QPushButton* button)
{
    for (QPushButton* b : {ok_, add_}) b->setDefault(b == button);
}

void TAlternatesForm::Selected()
{
    const int row = list_->currentRow();
    // The list and entries_ change one after the other, so a row change can be signalled while
    // their lengths differ; the upper bound keeps such a row from reading past the end.
    if (row >= 0 && row < static_cast<int>(entries_.size())) {
        edit_->setText(QString::fromStdString(entries_[static_cast<size_t>(row)]->Value));
        edit_->selectAll();
    }
    SetButtons();
}

void TAlternatesForm::FocusEdit()
{
    if (list_->currentRow() < 0 || !edit_->isEnabled() || !edit_->isVisible()) return;
    edit_->setFocus();
    edit_->selectAll();
}

bool TAlternatesForm::eventFilter(QObject* watched, QEvent* event)
{
    // The list has already handled the key press when the release arrives, so Up and Down move the
    // selection first and then hand the focus to the edit field.
    if (watched == list_ && event->type() == QEvent::KeyRelease) {
        try {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                FocusEdit();
            } else if (key == Qt::Key_Delete && delete_->isEnabled()) {
                DeleteButtonClick();
                return true;
            }
        } catch (const std::exception& e) {
            Exception("AlternatesListBoxKeyUp", e);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Tells whether the text may not be stored, and shows the reason if Prompts is set. `skip` is the
// row left out of the duplicate check: -1 for Add, the replaced row for Replace, so a line never
// clashes with itself.
bool TAlternatesForm::Refused(const std::string& text, int skip)
{
    const TStringConstants& t = ctx_.Texts;
    std::string message;
    if (text.empty()) {
        message = FormatText(t.strMUST_ENTER_ALTERNATE, {caption_});
        edit_->setFocus();
    } else if (SameTextTrimmed(text, mainValue_)) {
        message = FormatText(t.strALTERNATE_MUST_BE_DIFFERENT, {caption_, caption_});
    } else {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (static_cast<int>(i) != skip && SameTextTrimmed(entries_[i]->Value, text)) {
                message = FormatText(t.strALTERNATE_ALREADY_EXISTS, {caption_});
                edit_->setFocus();
                edit_->end(false);
                break;
            }
        }
    }
    if (message.empty()) return false;
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(message, mbOK);
    return true;
}

void TAlternatesForm::AddButtonClick()
{
    try {
        if (readOnly_) return;
        const std::string text = Trim(edit_->text().toStdString());
        if (Refused(text, -1)) return;
        auto entry = std::make_unique<TEditKeyword>();
        entry->Item.Property = dir_.Properties.PropertyByName(propertyName_);
        entry->Value = text;
        Insert(std::move(entry));
        edit_->selectAll();
        changed_ = true;
        SetButtons();
        // The text just added is still in the field, so SetButtons has enabled Add and Replace
        // again; they stay off until the text or the selection changes, and Enter goes to OK.
        add_->setEnabled(false);
        replace_->setEnabled(false);
        SetDefaultButton(ok_);
    } catch (const std::exception& e) {
        Exception("AddButtonClick", e);
    }
}

void TAlternatesForm::ReplaceButtonClick()
{
    try {
        const int row = list_->currentRow();
        if (readOnly_ || row < 0) return;
        const std::string text = Trim(edit_->text().toStdString());
        if (Refused(text, row)) return;
        // Without Prompts nobody can confirm, which counts as a refusal.
        if (!ctx_.Prompts ||
            ctx_.Prompts->Question(ctx_.Texts.strCONFIRM_TEXT, FormatText(ctx_.Texts.strREPLACE_ALTERNATE, {caption_}),
                                   mbYes | mbNo) != mrYes) {
            edit_->setFocus();
            return;
        }
        // The stored value stays with the item, so the save sends the change.
        std::unique_ptr<TEditKeyword> entry = std::move(entries_[static_cast<size_t>(row)]);
        // Removed and inserted again because the new text may sort elsewhere: replacing "Adams" by
        // "Dunn" in "Adams", "Brown", "Clark" moves the line from row 0 to row 2.
        entries_.erase(entries_.begin() + row);
        delete list_->takeItem(row);
        entry->Value = text;
        Insert(std::move(entry));
        edit_->setFocus();
        edit_->selectAll();
        changed_ = true;
        SetButtons();
        add_->setEnabled(false);
        replace_->setEnabled(false);
        SetDefaultButton(ok_);
    } catch (const std::exception& e) {
        Exception("ReplaceButtonClick", e);
    }
}

void TAlternatesForm::DeleteButtonClick()
{
    try {
        const int row = list_->currentRow();
        if (readOnly_ || row < 0) return;
        if (!ctx_.Prompts ||
            ctx_.Prompts->Question(ctx_.Texts.strCONFIRM_TEXT, FormatText(ctx_.Texts.strDELETE_ALTERNATE, {caption_}),
                                   mbYes | mbNo) != mrYes) {
            edit_->setFocus();
            return;
        }
        std::unique_ptr<TEditKeyword> entry = std::move(entries_[static_cast<size_t>(row)]);
        entries_.erase(entries_.begin() + row);
        // takeItem hands the item over to the caller, which must delete it.
        delete list_->takeItem(row);
        // An entry without an ItemRef is not reported as removed; it is destroyed when this method
        // ends.
        if (!entry->Item.ItemRef.empty()) localRemoved_.push_back(std::move(entry));
        const int count = static_cast<int>(entries_.size());
        // Keeps the same row, or the new last one: deleting row 2 of three lines leaves a count of
        // 2 and selects row 1.
        list_->setCurrentRow(count == 0 ? -1 : std::min(row, count - 1));
        if (count == 0) edit_->clear();
        changed_ = true;
        SetButtons();
        add_->setEnabled(false);
        replace_->setEnabled(false);
        SetDefaultButton(ok_);
    } catch (const std::exception& e) {
        Exception("DeleteButtonClick", e);
    }
}

void TAlternatesForm::OKButtonClick()
{
    try {
        if (!changed_ || !working_ || !removed_) {
            reject();
            return;
        }
        for (auto& entry : localRemoved_) removed_->push_back(std::move(entry));
        localRemoved_.clear();
        // Uses the same property test as SetEnvironment, so exactly the kind of entries that were
        // loaded make way for the edited ones; entries of other properties, or of none, stay.
        working_->erase(std::remove_if(working_->begin(), working_->end(),
                                       [this](const auto& e) {
                                           return e->Item.Property &&
                                                  SameTextTrimmed(e->Item.Property->Name, propertyName_);
                                       }),
                        working_->end());
        // From the last line to the first: the names stand in descending order.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) working_->push_back(std::move(*it));
        // The loop left null pointers behind, so they go before clearing the list can signal a row
        // change to Selected.
        entries_.clear();
        list_->clear();
        accept();
    } catch (const std::exception& e) {
        Exception("OKButtonClick", e);
    }
}

// Logs the failure under the routine's name and does not rethrow, so the handlers that call it let
// no standard exception escape into Qt's event handling.
void TAlternatesForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TAlternatesForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
