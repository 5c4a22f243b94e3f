/*
 * Lets the operator search the internal directory and pick a contact as an assistant or alternate
 * of another contact. The constructor builds the widgets, and SetEnvironment must follow, as it
 * names the lists and column a pick is stored for. Typing goes through SearchEditChange to
 * GP_PerformSearch, at once, by timer or by Enter; the search either hands a filtered result to
 * PopulateAlternateDirectoryList or moves to the nearest entry of the whole list. AddButtonClick
 * checks the pick and then adds a line to the target list or replaces the selected one. The search
 * state is carried in context_.
 */
#include "console/dialogs/TAlternatePickerForm.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/SearchFieldLayout.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

TAlternatePickerForm* activePicker = nullptr;

constexpr int kSearchPanelHeight = 39;
constexpr int kFirstFieldLeft = 62;

}  // namespace

// Compares by ContactRef, not by address, so another object for the same contact is recognised.
// Lines without an object or a repository are passed over.
bool TAlternateLineList::HoldsContact(const std::string& contactRef) const
{
    return std::any_of(Lines.begin(), Lines.end(), [&](const TAlternateLine& line) {
        return line.Object && line.Object->AlternateRepository && line.Object->AlternateRepository->ContactRef == contactRef;
    });
}

TAlternatePickerForm* TAlternatePickerForm::Active() { return activePicker; }

// Builds the form without a contact; the Add button stays off until an entry is selected. context_
// gets a callback that captures this, and the search is given the address of context_, so the
// picker must cancel its search before it goes away.
TAlternatePickerForm::TAlternatePickerForm(TConsoleContext& ctx, TPickerDirectory source, QWidget* parent)
    : QDialog(parent), ctx_(ctx), source_(std::move(source))
{
    try {
        setObjectName("AlternatePickerForm");
        setWindowTitle(Q(FormatText(ctx_.Texts.strSELECT_TEXT, {ctx_.Texts.strASSISTANT_TEXT})));
        setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowCloseButtonHint);
        setSizeGripEnabled(true);
        resize(560, 360);

        auto* layout = new QVBoxLayout(this);
        auto* top = new QWidget(this);
        top->setMinimumHeight(65);
        auto* topLayout = new QVBoxLayout(top);
        topLayout->setContentsMargins(0, 0, 0, 0);
        searchPanel_ = new QWidget(top);
        searchPanel_->setObjectName("AltSearchBasePanel");
        searchPanel_->setFixedHeight(kSearchPanelHeight);
        searchPanel_->installEventFilter(this);
        toolBar_ = new QToolBar(searchPanel_);
        toolBar_->setObjectName("ALTFilterActionToolBar");
        toolBar_->setIconSize(QSize(16, 16));
        toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
        toggleCallFilter_ = toolBar_->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), "Call Filter");
        toggleCallFilter_->setObjectName("AlternateToggleCallFilterAction");
        toggleCallFilter_->setCheckable(true);
        toggleContacts_ = toolBar_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), "Contacts");
        toggleContacts_->setObjectName("AlternateToggleContactsAction");
        toggleContacts_->setCheckable(true);
        QObject::connect(toggleContacts_, &QAction::triggered, this,
                         [this](bool) { AlternateToggleContactsActionExecute(true); });
        toolBar_->setMovable(false);
        // The toolbar ends before the first field: at 2 with at most 62 - 4 = 58 pixels it reaches
        // 60.
        toolBar_->setGeometry(2, 12, std::min(toolBar_->sizeHint().width(), kFirstFieldLeft - 4), 24);
        for (size_t i = 0; i < edits_.size(); ++i) {
            labels_[i] = new QLabel(searchPanel_);
            labels_[i]->setObjectName(QString("AltSearch%1Label").arg(i + 1));
            edits_[i] = new TFilterAlignEdit(searchPanel_);
            edits_[i]->setObjectName(QString("AltSearch%1Edit").arg(i + 1));
            edits_[i]->Prompts = ctx_.Prompts;
            edits_[i]->installEventFilter(this);
            const int changed = static_cast<int>(i);
            QObject::connect(edits_[i], &QLineEdit::textEdited, this, [this, changed] { SearchEditChange(changed); });
            // Enter runs the search when it is what starts searching.
            edits_[i]->OnKeyPress = [this](char& key) {
                // 13 is the carriage return; other keys go on untouched. In the other modes
                // SearchEditChange has already seen to the search.
                if (key != 13) return;
                const TRegistryObject* s = ctx_.G_Operator_Registry.get();
                if (s && s->EnterKeyBeginsSearching) GP_PerformSearch();
            };
        }
        topLayout->addWidget(searchPanel_);
        list_ = new TEnhancedColumnsListView(top);
        list_->setObjectName("AlternateDirectoryListView");
        list_->OwnerDraw = true;
        list_->SetItemHeight(16);
        model_ = new TDirectoryListModel(ctx_.Texts, *list_);
        list_->setModel(model_);
        list_->setUniformRowHeights(true);
        list_->setRootIsDecorated(false);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         [this] { SelectionChanged(); });
        QObject::connect(list_, &QAbstractItemView::doubleClicked, this, [this] {
            if (add_->isEnabled() && SelectedEntry()) AddButtonClick();
        });
        topLayout->addWidget(list_, 1);
        layout->addWidget(top, 1);

        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        add_ = new QPushButton("Add", this);
        add_->setObjectName("AddButton");
        add_->setEnabled(false);
        cancel_ = new QPushButton("Cancel", this);
        cancel_->setObjectName("CancelButton");
        cancel_->setAutoDefault(false);
        QObject::connect(add_, &QPushButton::clicked, this, [this] { AddButtonClick(); });
        QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(add_);
        buttons->addWidget(cancel_);
        layout->addLayout(buttons);

        context_.Kind = 4;
        // Points into the directory, so the directory must outlive the picker. Without one
        // SortList is null, and the searches and the filter calls are skipped.
        context_.SortList = source_.Directory ? &source_.Directory->Internal : nullptr;
        context_.ResultMethod = [this](const TSearchResult& result) { PopulateAlternateDirectoryList(result); };
        activePicker = this;
    } catch (const std::exception& e) {
        Exception("FormCreate", e);
    }
}

// The search is cancelled before anything else, as a late result would call back into the
// destroyed form.
TAlternatePickerForm::~TAlternatePickerForm()
{
    try {
        // A search of the picker still under way shows nothing once it is gone.
        if (source_.Search) source_.Search->Cancel(&context_);
        if (context_.SortList) {
            context_.FilterInUse() = false;
            context_.Filter().Clear();
        }
    } catch (const std::exception& e) {
        Exception("FormCreate", e);
    }
    // Another picker may have taken the place since, and its entry must stay.
    if (activePicker == this) activePicker = nullptr;
}

// The column and the three lists are kept as pointers, so the caller's objects must live as long
// as the picker is open. When an assistant is picked, target must be the very object passed as
// assistant, since NewLine tells the two kinds of line apart by that address.
void TAlternatePickerForm::SetEnvironment(const TDisplayColumn& column, TContactRepository* contact, bool add,
                                          TAlternateLineList& alternates, TAlternateLineList& assistant,
                                          TAlternateLineList& target)
{
    try {
        column_ = &column;
        contact_ = contact;
        add_mode_ = add;
        alternates_ = &alternates;
        assistant_ = &assistant;
        target_ = &target;
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        context_.DefaultColumn = source_.SortColumn;
        // Without a sort column the list is sorted by last name; the model is told the same kind
        // as the index it shows.
        sortKind_ = source_.SortColumn ? source_.SortColumn->GetColumnType() : KindLastName;
        model_->SortKind = sortKind_;
        setWindowTitle(Q(FormatText(ctx_.Texts.strSELECT_TEXT, {column.HeaderText})));

        // A missing registry object counts as a native contact source. Filtering by the toggle
        // needs a native source and a logged-in operator; otherwise the toggle is off and
        // disabled, and searches other than keyword ones just position the list.
        const bool native = !s || s->GetContactSourceType() == "NATIVE";
        toggleContacts_->setChecked(source_.ContactsToggle && native && source_.LoggedIn);
        toggleContacts_->setEnabled(source_.LoggedIn && native);
        toggleContacts_->setToolTip(toggleContacts_->isChecked() ? "Search" : "Filter Search");
        context_.FilterSearch = toggleContacts_->isChecked();

        // The internal pane's columns: the pictures, then one per display column.
        std::vector<const TDisplayColumn*> shown;
        std::vector<TEnhancedListColumn> listColumns;
        TEnhancedListColumn picture;
        picture.Width = picture.MinWidth = picture.MaxWidth = 30;
        picture.AllowClick = picture.AllowResize = false;
        model_->SetColumns({});
        // One fixed 30 pixel column for each picture comes first, so the list's columns match the
        // model's: pictures, then texts. With 4 pictures, display column 0 would be list column 4.
        listColumns.assign(static_cast<size_t>(model_->PictureCount()), picture);
        for (TDisplayColumn* display : source_.Columns) {
            shown.push_back(display);
            TEnhancedListColumn text;
            text.Caption = display->HeaderText;
            text.Width = display->InternalWidth > 0 ? display->InternalWidth : 100;
            text.MinWidth = 20;
            text.AllowClick = false;
            text.FontColor = source_.LoggedIn ? -1 : 0x808080;
            listColumns.push_back(text);
        }
        model_->SetColumns(std::move(shown));
        list_->SetColumns(listColumns);

        SetupAlternateDirectorySort();
        for (TFilterAlignEdit* edit : edits_) edit->setEnabled(source_.LoggedIn);
        toggleCallFilter_->setEnabled(false);
        ShowBase();
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TAlternatePickerForm::SetupAlternateDirectorySort()
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        for (size_t i = 0; i < edits_.size(); ++i) {
            // Column numbers start at 1: field 0 asks for column 1, field 5 for column 6. A null
            // entry leaves the field hidden and out of the search.
            editColumns_[i] = s ? s->InternalSearchColumns.GetColumn(static_cast<int>(i) + 1) : nullptr;
        }
        SetupAltSearchFields();
        for (size_t i = 0; i < edits_.size(); ++i) {
            const TDisplayColumn* column = editColumns_[i];
            if (!column) continue;
            // Only the number column is limited, and only when the contact number type is
            // "Numeric"; the column is recognised by its default text, not by the header shown.
            const bool numeric = s && s->ContactNumberType == "Numeric" &&
                                 column->DefaultHeaderText == ctx_.Texts.strNUMBER_TEXT;
            edits_[i]->SetValidChars(numeric ? "[0..9,(,), ,-,+,.,#,*]" : "[]");
        }
    } catch (const std::exception& e) {
        Exception("SetupAlternateDirectorySort", e);
    }
}

void TAlternatePickerForm::SetupAltSearchFields()
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        LayoutSearchFields(*searchPanel_, *toolBar_, kFirstFieldLeft, labels_, edits_, editColumns_,
                           s ? s->InternalSearchColumns.GetColumnCount() : 0);
    } catch (const std::exception& e) {
        Exception("SetupAltSearchFields", e);
    }
}

// Decides when a changed field starts a search. Other fields are emptied first: with AND searching
// a change in field 2 keeps 0 and 1 and empties 3 to 5, without it all but field 2 are emptied.
void TAlternatePickerForm::SearchEditChange(int changed)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const bool delay = s && s->DelaySearch && ctx_.G_AppTimer;
        // Stops the wait of the previous keystroke, so the delay counts from the last one and a
        // search does not start in the middle of typing.
        if (delay) ctx_.G_AppTimer->SetAutoSearchTimerState(false);
        const bool andSearching = s && s->GetUseANDSearching();
        for (int i = 0; i < 6; ++i) {
            if (i == changed || (andSearching && i < changed)) continue;
            TFilterAlignEdit* edit = edits_[static_cast<size_t>(i)];
            // Emptied without a search: textEdited is never emitted by clear().
            if (!edit->text().isEmpty()) edit->clear();
        }
        context_.FilterSearch = toggleContacts_->isChecked();
        const bool anyText = std::any_of(edits_.begin(), edits_.end(),
                                         [](const TFilterAlignEdit* edit) { return !edit->text().isEmpty(); });
        // Once all fields are empty this test and the next fail, so the search runs at once, even
        // in the Enter or delayed mode.
        if (anyText && s && s->EnterKeyBeginsSearching) return;
        if (anyText && delay) {
            ctx_.G_AppTimer->SetAutoSearchTimerState(true, SearchTagBase + changed + 1);
            return;
        }
        GP_PerformSearch();
    } catch (const std::exception& e) {
        Exception("SearchEditChange", e);
    }
}

void TAlternatePickerForm::PerformSearch(intptr_t) { GP_PerformSearch(); }

// Collects the filled fields, works out the sort order from the first of them, and then either
// starts a subset search, whose result comes back through ResultMethod, or looks up the nearest
// entry in the whole sorted list at once.
void TAlternatePickerForm::GP_PerformSearch()
{
    try {
        if (!context_.SortList) return;
        context_.Edits.clear();
        for (size_t i = 0; i < edits_.size(); ++i) {
            TFilterAlignEdit* edit = edits_[i];
            // isHidden() tells whether the field itself was hidden by the layout; isVisible()
            // would also be false while the form is not shown.
            if (!edit->isHidden() && edit->isEnabled() && !edit->text().isEmpty() && editColumns_[i]) {
                context_.Edits.push_back({edit->text().toStdString(), editColumns_[i]});
            }
        }
        const TDisplayColumn* column = context_.DefaultColumn;
        // The first filled field decides the search kind and the order; the others take part only
        // through context_.Edits.
        if (!context_.Edits.empty()) column = context_.Edits.front().Column;
        if (!column) return;
        const int searchKind = column->GetColumnType();
        const bool keyword = searchKind == KindKeyword;
        // A keyword search keeps the present order: searchKind stays KindKeyword for the search
        // index, while the column goes back to the default for sorting.
        if (keyword) column = context_.DefaultColumn;
        const std::string text = context_.Edits.empty() ? std::string() : Trim(context_.Edits.front().Text);
        // The new sort column stays in force after the field is emptied, until another column is
        // searched or SetEnvironment resets it.
        if (column && column != context_.DefaultColumn && !text.empty()) context_.DefaultColumn = column;
        sortKind_ = context_.DefaultColumn ? context_.DefaultColumn->GetColumnType() : KindLastName;
        model_->SortKind = sortKind_;
        const TDirectoryIndex* base = &context_.SortList->Index(sortKind_);
        // A keyword search goes the filtering way even when the toggle is off, because base is
        // sorted by another column, where the nearest entry to a keyword means nothing.
        if (context_.FilterSearch || keyword) {
            if (!source_.Search) return;
            const TRegistryObject* s = ctx_.G_Operator_Registry.get();
            source_.Search->StartSubsetSearch(&context_, context_.SortList->SearchIndex(searchKind), base,
                                              s && s->ShowFilterSearchDuplicateContacts);
            return;
        }
        // Positioning in the whole list: the nearest entry comes to the top.
        if (model_->Shown().Base != base) PopulateAlternateDirectoryList({base, nullptr, {}});
        // Nothing to look for: the whole list stays and the selection goes, which also turns the
        // Add button off.
        if (text.empty()) {
            list_->clearSelection();
            return;
        }
        const int row = base->FindNearest(text);
        if (row >= 0 && row < model_->rowCount()) {
            const QModelIndex at = model_->index(row, model_->PictureCount());
            list_->setCurrentIndex(at);
            list_->scrollTo(at, QAbstractItemView::PositionAtTop);
        }
    } catch (const std::exception& e) {
        Exception("GP_PerformSearch", e);
    }
}

void TAlternatePickerForm::ShowBase()
{
    if (!context_.SortList) {
        PopulateAlternateDirectoryList({});
        return;
    }
    PopulateAlternateDirectoryList({&context_.SortList->Index(sortKind_), nullptr, {}});
}

// Switching clears the fields without starting a search, since clear() does not emit textEdited;
// the next typed text is then searched in the new way. With fromAction false the fields and the
// filter are left alone.
void TAlternatePickerForm::AlternateToggleContactsActionExecute(bool fromAction)
{
    try {
        const bool on = toggleContacts_->isChecked();
        toggleContacts_->setToolTip(on ? "Search" : "Filter Search");
        context_.FilterSearch = on;
        if (fromAction) {
            for (TFilterAlignEdit* edit : edits_) {
                if (!edit->text().isEmpty()) edit->clear();
            }
            if (!on && context_.SortList) {
                // A search still running would show its filter again.
                if (source_.Search) source_.Search->Cancel(&context_);
                if (context_.FilterInUse()) {
                    context_.FilterInUse() = false;
                    context_.Filter().Clear();
                    ShowBase();
                }
            }
        }
        list_->clearSelection();
    } catch (const std::exception& e) {
        Exception("AlternateToggleContactsActionExecute", e);
    }
}

void TAlternatePickerForm::PopulateAlternateDirectoryList(const TSearchResult& list)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const bool logging = s && s->LoggingOn;
        if (logging) {
            GP_WriteLog(ctx_, "\"TAlternatePickerForm.PopulateAlternateDirectoryList\",\"Enter\",\"Items:" +
                                  std::to_string(list.Count()) + "\"");
        }
        model_->Show(list);
        list_->viewport()->update();
        // A model reset drops the selection without emitting selectionChanged, so the Add button
        // is brought up to date by a direct call here.
        SelectionChanged();
        if (logging) {
            GP_WriteLog(ctx_, "\"TAlternatePickerForm.PopulateAlternateDirectoryList\",\"Exit\",\"Items:" +
                                  std::to_string(model_->rowCount()) + "\"");
        }
    } catch (const std::exception& e) {
        Exception("PopulateAlternateDirectoryList", e);
    }
}

TCustomDisplayObject* TAlternatePickerForm::SelectedEntry() const
{
    const QModelIndexList rows = list_->selectionModel() ? list_->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : model_->Row(rows.front().row());
}

void TAlternatePickerForm::SelectionChanged()
{
    try {
        const bool selected = SelectedEntry() != nullptr;
        if (add_->isEnabled() != selected) add_->setEnabled(selected);
        add_->setDefault(selected);
    } catch (const std::exception& e) {
        Exception("AlternateDirectoryListViewChange", e);
    }
}

// Makes a line that joins two contacts: the chosen one goes to the constructor, and the contact
// being edited into the item's Repository. The caller must have checked source_.Directory, which
// is dereferenced untested. Sequence 1 is for a new line; a replacement takes over the old value.
std::unique_ptr<TAlternateDisplayObject> TAlternatePickerForm::NewLine(TContactRepository* contact) const
{
    TDirectory& dir = *source_.Directory;
    std::unique_ptr<TAlternateDisplayObject> line;
    if (target_ == assistant_) {
        line = std::make_unique<TAssistantDisplayObject>(dir, contact);
    } else {
        line = std::make_unique<TAlternateDisplayObject>(dir, contact);
    }
    TContactItemDetails& item = line->AlternateItemDetails;
    item.Repository = contact_;
    item.Property = column_ ? dir.Properties.PropertyByName(column_->FieldName) : nullptr;
    item.Sequence = 1;
    return line;
}

void TAlternatePickerForm::FillTexts(TAlternateLine& line) const
{
    line.Texts.clear();
    // The texts follow target_->Columns one for one and are copies, so they must be refilled after
    // line.Object changes.
    for (const std::string& column : target_->Columns) line.Texts.push_back(line.Object->GetColumnText(column));
}

// The checks come in order: the contact itself, the assistant list, then the alternates; the first
// that applies is reported and leaves the picker open for another choice. Past them a new line is
// appended, or the selected line is replaced after a question. accept() comes after the change, so
// that the caller finds the target list ready.
void TAlternatePickerForm::AddButtonClick()
{
    try {
        TCustomDisplayObject* entry = SelectedEntry();
        if (!entry || !target_ || !source_.Directory) return;
        TContactRepository* chosen = entry->Repository;
        if (!chosen) return;
        const TStringConstants& t = ctx_.Texts;
        const auto refuse = [this](const std::string& text) {
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(text, mbOK);
        };
        if (contact_ && chosen->ContactRef == contact_->ContactRef) {
            refuse(t.strCONTACT_CANT_BE_ADDED_TO_ITSELF);
            return;
        }
        if (assistant_ && assistant_->HoldsContact(chosen->ContactRef)) {
            refuse(t.strCONTACT_ALREADY_USED_AS_ASSISTANT);
            return;
        }
        if (alternates_ && alternates_->HoldsContact(chosen->ContactRef)) {
            refuse(t.strCONTACT_ALREADY_USED_AS_ALTERNATE);
            return;
        }
        if (add_mode_) {
            TAlternateLine line;
            line.Object = NewLine(chosen);
            FillTexts(line);
            target_->Lines.push_back(std::move(line));
            target_->Selected = static_cast<int>(target_->Lines.size()) - 1;
            accept();
            return;
        }
        const int selected = target_->Selected;
        if (selected < 0 || selected >= static_cast<int>(target_->Lines.size())) {
            accept();
            return;
        }
        const std::string caption = column_ ? column_->HeaderText : std::string();
        // Without prompts the answer counts as No, so nothing is replaced unasked.
        const int answer = ctx_.Prompts ? ctx_.Prompts->Confirm(FormatText(t.strREPLACE_TEXT, {caption}),
                                                                FormatText(t.strSURE_TO_REPLACE_THIS, {caption}),
                                                                mbYes | mbNo | mbCancel)
                                        : mrNo;
        // No and Cancel both keep the old line and leave the picker open.
        if (answer != mrYes) return;
        TAlternateLine& line = target_->Lines[static_cast<size_t>(selected)];
        std::unique_ptr<TAlternateDisplayObject> replacement = NewLine(chosen);
        // The replaced item keeps its place and reference: the editor's save
        // amends it rather than deleting one item and adding another.
        if (line.Object) {
            const TContactItemDetails& old = line.Object->AlternateItemDetails;
            replacement->AlternateItemDetails.Sequence = old.Sequence;
            replacement->AlternateItemDetails.ItemRef = old.ItemRef;
            replacement->AlternateItemDetails.Value = old.Value;
            // If the old item has no property, the one NewLine took from the column stays.
            if (old.Property) replacement->AlternateItemDetails.Property = old.Property;
        }
        // old refers into line.Object, so this assignment has to follow the copying, as it lets go
        // of the old object.
        line.Object = std::move(replacement);
        FillTexts(line);
        accept();
    } catch (const std::exception& e) {
        Exception("AddButtonClick", e);
    }
}

// Watches the panel for resizing and the six fields for keys. Returning true stops a key here;
// returning false or passing it to QDialog lets the watched widget have it.
bool TAlternatePickerForm::eventFilter(QObject* watched, QEvent* event)
{
    try {
        if (watched == searchPanel_ && event->type() == QEvent::Resize) {
            SetupAltSearchFields();
            return false;
        }
        const auto at = std::find(edits_.begin(), edits_.end(), watched);
        if (at == edits_.end()) return QDialog::eventFilter(watched, event);
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return QDialog::eventFilter(watched, event);
        }
        const int index = static_cast<int>(at - edits_.begin());
        auto* key = static_cast<QKeyEvent*>(event);
        // From index 2 the focus goes to 1; index 0 fails the test, so the key reaches the field
        // and then the dialog.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && key->key() == Qt::Key_Escape && index > 0) {
            // Escape steps back a field; in the first it closes the picker.
            edits_[static_cast<size_t>(index - 1)]->setFocus();
            return true;
        }
        if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat() &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            const int rows = model_->rowCount();
            if (rows > 0) {
                const int current = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
                // With 5 rows, Down from row 4 stays at 4; with no current row, -1, either key
                // goes to row 0. The focus stays in the field, so typing can go on.
                const int row = std::clamp(current + (key->key() == Qt::Key_Down ? 1 : -1), 0, rows - 1);
                list_->setCurrentIndex(model_->index(row, 1));
            }
            return true;
        }
    } catch (const std::exception& e) {
        Exception("FormKeyUp", e);
    }
    // Also reached after an exception, so the event is still passed on.
    return QDialog::eventFilter(watched, event);
}

void TAlternatePickerForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, std::string("\"TAlternatePickerForm.") + routine + "\",\"" + e.what() + "\"");
}

}  // namespace console
