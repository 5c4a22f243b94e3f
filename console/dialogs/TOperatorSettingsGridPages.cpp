// The preferences dialog's table pages: the colour of each queue's calls,
// the names of the directory columns, and the secondary sort of each
// contact column. The queue and secondary-sort grids keep no cells: their
// models ask the dialog for each one.
#include "console/dialogs/TOperatorSettingsForm.h"

#include "console/dialogs/QtText.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

namespace console {

namespace {

// Qt text leaves this page as UTF-8, the encoding toStdString produces, so text compared or stored
// here is handled as bytes rather than as QString.
std::string S(const QString& text) { return text.toStdString(); }
// Colours are held as integers with red in the lowest byte, then green, then blue. 0x0080FF gives
// red 255, green 128 and blue 0. Bits above the lowest 24 are ignored.
QColor ToQColor(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
// The exact reverse of ToQColor for opaque colours; alpha is dropped. The result lies between 0
// and 0xFFFFFF, so it is never negative, which leaves -1 free to mean "nothing chosen" in
// QueueCallColoursGridButtonClick.
int32_t FromQColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

QLabel* Wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The queue colours grid: the queue's name, and its pending colour with a
// button that opens the colour dialog.
// The headers grid's cell editor: Enter takes the name being typed and
// then does what "&OK" does, Escape what "&Cancel" does, as in the grid
// itself (the ordinary editor would keep both keys to itself).
class THeaderEditDelegate final : public QStyledItemDelegate {
public:
    // The delegate knows nothing of the dialog: the two callbacks are run from inside the editor's
    // key handling, so whatever they capture must outlive the delegate.
    THeaderEditDelegate(std::function<void()> ok, std::function<void()> cancel, QObject* parent)
        : QStyledItemDelegate(parent), ok_(std::move(ok)), cancel_(std::move(cancel))
    {
    }

protected:
    // Qt installs the delegate as event filter on each editor it opens, so keys typed in a cell
    // pass through here before the editor sees them. Returning true ends the handling of the key.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The typed text must reach the grid item before ok_ runs, because ApplyHeaders
                // and ValidateColHdrDispName read the items and not the open editor. The commit
                // also raises itemChanged, which marks the edit as pending.
                emit commitData(editor);
                ok_();
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Nothing is committed on this path, so the text still in the editor does not
                // reach the grid item.
                cancel_();
                return true;
            }
        }
        // Other keys and events, such as Tab or loss of focus, keep the standard delegate's
        // behaviour.
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::function<void()> ok_;
    std::function<void()> cancel_;
};

// Adapts the queue list to a two-column table without storing anything but the headings. Qt counts
// rows and columns from 0 while the form's grid methods count from 1, so each call adds one: Qt
// row 0, column 1 is asked for as column 2, row 1.
class TQueueColoursModel final : public QAbstractTableModel {
public:
    TQueueColoursModel(TOperatorSettingsForm& form, std::function<int()> rows, QObject* parent)
        : QAbstractTableModel(parent), form_(form), rows_(std::move(rows))
    {
    }
    // A table has no child rows, so a valid parent must report none. The count comes from the
    // callback each time, but a view learns of a changed count only through Reset.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole && index.column() == 0)
            return Q(form_.QueueCallColoursGridCellLoaded(1, index.row() + 1));
        // The colour travels as a plain integer under UserRole, which the default painting does
        // not use; TColourButtonDelegate turns it into a fill. Asking for it also lets the form
        // enable its restore button.
        if (role == Qt::UserRole && index.column() == 1)
            return form_.QueueCallColoursGridGetDrawInfo(2, index.row() + 1);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? heading0 : heading1;
    }
    // Cells are enabled but neither selectable nor editable; a colour is changed through the
    // view's clicked signal instead.
    Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled; }
    // Makes attached views drop what they know and ask again for row count, headings and cells.
    // Set the headings first so that they are picked up by the same reset.
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    QString heading0, heading1;

private:
    TOperatorSettingsForm& form_;
    std::function<int()> rows_;
};

// The colour cell: the pending colour with a small "..." button at its right.
class TColourButtonDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell entirely by itself, without the base class. In a cell 86 pixels wide starting
    // at x 0, the colour covers x 2 to 63 and the button x 66 to 83, leaving a small gap between
    // them and at the right edge. The button is only a picture, with no widget behind it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant colour = index.data(Qt::UserRole);
        QRect fill = option.rect.adjusted(2, 2, -22, -2);
        // Without a colour from the model the cell falls back to the palette's base colour and so
        // looks empty.
        painter->fillRect(fill, colour.isValid() ? ToQColor(colour.toInt()) : option.palette.base().color());
        QStyleOptionButton button;
        button.rect = QRect(option.rect.right() - 19, option.rect.top() + 1, 18, option.rect.height() - 2);
        button.text = "...";
        button.state = QStyle::State_Enabled;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
    }
};

// The secondary sort grid: a column and the column that orders its equal entries.
class TSecondarySortModel final : public QAbstractTableModel {
public:
    TSecondarySortModel(TOperatorSettingsForm& form, QObject* parent) : QAbstractTableModel(parent), form_(form) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The form's working list is used without a null check, so it must exist before a view
        // first asks this model for its rows.
        return parent.isValid() ? 0 : form_.SecondarySortWorkingList().Count();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Display and edit roles give the same text, so the editor opens on exactly what the cell
        // shows.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        return Q(form_.SecondarySortGridCellLoaded(index.column() + 1, index.row() + 1));
    }
    // Turns the text from the drop-down back into a position in the offered entries and hands that
    // to the form. The entries are built anew for the row, by the same method that filled the
    // drop-down, so the positions agree. If two entries carry the same name, the first one wins.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || index.column() != 1 || role != Qt::EditRole) return false;
        const std::vector<std::string> entries = form_.SecondarySortGridComboEntries(index.row() + 1);
        const std::string chosen = S(value.toString());
        for (size_t k = 0; k < entries.size(); ++k) {
            if (SameTextTrimmed(entries[k], chosen)) {
                // The form counts entries from 1: a match at k = 0 is entry 1.
                form_.SecondarySortGridComboGetValue(static_cast<int>(k) + 1, index.row() + 1);
                emit dataChanged(index, index);
                return true;
            }
        }
        return false;  // not one of the offered columns: the link stays
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? heading0 : heading1;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Only the secondary column can be edited; the first column names the sort column the row
        // stands for.
        return index.column() == 1 ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::ItemIsEnabled;
    }
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    QString heading0, heading1;

private:
    TOperatorSettingsForm& form_;
};

// The drop-down of the secondary column: six rows at a time, not sorted,
// typed text completed from the entries in the entry's case.
class TSecondarySortDelegate final : public QStyledItemDelegate {
public:
    TSecondarySortDelegate(TOperatorSettingsForm& form, QObject* parent) : QStyledItemDelegate(parent), form_(form) {}
    // Builds a fresh drop-down for each edit, so its entries follow the header names in force at
    // that moment and leave out the row's own column.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* box = new QComboBox(parent);
        box->setObjectName("SecondarySortComboBox");
        // An editable box brings its own line edit and completer, so this has to come before the
        // completer() calls below, which would otherwise get a null pointer.
        box->setEditable(true);
        // Typed text must not become a new entry: the choices are exactly the columns the form
        // offers.
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMaxVisibleItems(6);
        for (const std::string& entry : form_.SecondarySortGridComboEntries(index.row() + 1)) box->addItem(Q(entry));
        box->completer()->setCompletionMode(QCompleter::InlineCompletion);
        box->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        return box;
    }
    // Selects the current secondary column in the list. If its text is not among the entries, as
    // with a row that has no link yet, index -1 clears the selection that adding items made, and
    // the text is put in the edit line as it stands.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        const int at = box->findText(index.data(Qt::EditRole).toString());
        box->setCurrentIndex(at);
        if (at < 0) box->setEditText(index.data(Qt::EditRole).toString());
    }
    // Passes the text and not the index, so typed and picked values go through the same check in
    // TSecondarySortModel::setData. Unknown text is refused there and the cell returns to its old
    // value.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }

private:
    TOperatorSettingsForm& form_;
};

}  // namespace

// ---- Building ---------------------------------------------------------------

void TOperatorSettingsForm::BuildQueuedCallsPage()
{
    QueuedCallsTabSheet = AddPage("QueuedCallsTabSheet", "Queued Calls", 95);
    auto* layout = new QVBoxLayout(QueuedCallsTabSheet);
    auto* group = new QGroupBox(" Queue Call Colours ", QueuedCallsTabSheet);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(Wrapped("To allow you to quickly distinguish between calls in different queues you can set "
                                   "a coloured indicator to be different for each queue.",
                                   group));
    QueueCallColoursGrid = new QTableView(group);
    QueueCallColoursGrid->setObjectName("QueueCallColoursGrid");
    // The row count looks up ctx_.Queues at each call, so a missing queue list simply gives an
    // empty grid.
    auto* model = new TQueueColoursModel(
        *this, [this] { return ctx_.Queues ? ctx_.Queues->Count() : 0; }, QueueCallColoursGrid);
    QueueCallColoursGrid->setModel(model);
    // A view does not take ownership of its model or delegates. Giving the grid as their parent is
    // what ties their lifetime to it.
    QueueCallColoursGrid->setItemDelegateForColumn(1, new TColourButtonDelegate(QueueCallColoursGrid));
    QueueCallColoursGrid->verticalHeader()->hide();
    QueueCallColoursGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QueueCallColoursGrid->horizontalHeader()->setSectionsMovable(false);
    QueueCallColoursGrid->horizontalHeader()->setSectionsClickable(false);
    QueueCallColoursGrid->setSelectionMode(QAbstractItemView::NoSelection);
    QueueCallColoursGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QueueCallColoursGrid->setFocusPolicy(Qt::NoFocus);
    QueueCallColoursGrid->setColumnWidth(0, 180);
    QueueCallColoursGrid->setColumnWidth(1, 86);
    // A click anywhere in the colour column opens the picker, not just one on the drawn button,
    // since only the cell index is looked at.
    connect(QueueCallColoursGrid, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == 1) QueueCallColoursGridButtonClick(index.row() + 1);
    });
    groupLayout->addWidget(QueueCallColoursGrid);
    groupLayout->addWidget(Wrapped("If at anytime you are unhappy with the colours you have specified you can restore "
                                   "the default colours by clicking the restore defaults button.",
                                   group));
    RestoreDefColoursButton = new QPushButton("&Restore Defaults", group);
    RestoreDefColoursButton->setObjectName("RestoreDefColoursButton");
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press this
    // one and reset the page instead of confirming the dialog.
    RestoreDefColoursButton->setAutoDefault(false);
    RestoreDefColoursButton->setEnabled(false);
    connect(RestoreDefColoursButton, &QPushButton::clicked, this, [this] { RestoreDefColoursButtonClick(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(RestoreDefColoursButton);
    groupLayout->addLayout(row);
    layout->addWidget(group);
}

void TOperatorSettingsForm::BuildFieldHeadersPage()
{
    FieldHeadersTabSheet = AddPage("FieldHeadersTabSheet", "Field Headers", 87);
    auto* layout = new QVBoxLayout(FieldHeadersTabSheet);
    layout->addWidget(Wrapped("You can change the names of the field headers that appear in the application by simply "
                              "entering the new name of the field next to the field name you wish to change.",
                              FieldHeadersTabSheet));
    ColHdrsStringGrid = new QTableWidget(0, 2, FieldHeadersTabSheet);
    ColHdrsStringGrid->setObjectName("ColHdrsStringGrid");
    ColHdrsStringGrid->verticalHeader()->hide();
    ColHdrsStringGrid->verticalHeader()->setDefaultSectionSize(16);
    ColHdrsStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    ColHdrsStringGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // This filter sees the events of the grid itself. An open cell editor is a separate widget,
    // whose keys go through the delegate set below.
    ColHdrsStringGrid->installEventFilter(this);
    ColHdrsStringGrid->setItemDelegate(new THeaderEditDelegate([this] { OkBtnClick(); }, [this] { CancelBtnClick(); },
                                                               ColHdrsStringGrid));
    // itemChanged fires for changes made by code as well as by typing. That is why FillHeadersGrid
    // and RestoreDefaultHdrsButtonClick block the grid's signals while they write cells.
    connect(ColHdrsStringGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 1) ColHdrsStringGridSetEditText(item->row() + 1);
    });
    layout->addWidget(ColHdrsStringGrid);
    layout->addWidget(Wrapped("If at any time you are not happy with the names you have assigned, you can restore them "
                              "back to the default settings by pressing the Restore Defaults button.",
                              FieldHeadersTabSheet));
    RestoreDefaultHdrsButton = new QPushButton("&Restore Defaults", FieldHeadersTabSheet);
    RestoreDefaultHdrsButton->setObjectName("RestoreDefaultHdrsButton");
    RestoreDefaultHdrsButton->setAutoDefault(false);
    connect(RestoreDefaultHdrsButton, &QPushButton::clicked, this, [this] { RestoreDefaultHdrsButtonClick(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(RestoreDefaultHdrsButton);
    layout->addLayout(row);
}

void TOperatorSettingsForm::BuildSecondarySortPage()
{
    SecondarySortTabSheet = AddPage("SecondarySortTabSheet", "Secondary Sort", 103);
    auto* layout = new QVBoxLayout(SecondarySortTabSheet);
    auto* group = new QGroupBox(" Secondary Sort ", SecondarySortTabSheet);
    auto* groupLayout = new QVBoxLayout(group);
    auto* note = new QLabel("NOTE: You can only change the secondary sort if you are logged out.", group);
    QFont bold = note->font();
    bold.setBold(true);
    note->setFont(bold);
    groupLayout->addWidget(note);
    groupLayout->addWidget(Wrapped("You can customise the way the application sort and searches for data by "
                                   "specifiying a secondary sort column.",
                                   group));
    SecondarySortGrid = new QTableView(group);
    SecondarySortGrid->setObjectName("SecondarySortGrid");
    // The model reads the form's working list as soon as the view asks for rows, so that list has
    // to be there before this page is shown or laid out.
    SecondarySortGrid->setModel(new TSecondarySortModel(*this, SecondarySortGrid));
    SecondarySortGrid->setItemDelegateForColumn(1, new TSecondarySortDelegate(*this, SecondarySortGrid));
    SecondarySortGrid->verticalHeader()->hide();
    SecondarySortGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SecondarySortGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SecondarySortGrid->horizontalHeader()->setSectionsMovable(false);
    SecondarySortGrid->setSelectionMode(QAbstractItemView::NoSelection);
    // Every trigger opens the editor, but the model's flags limit that to the secondary column.
    SecondarySortGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    SecondarySortGrid->setColumnWidth(0, 130);
    SecondarySortGrid->setColumnWidth(1, 128);
    groupLayout->addWidget(SecondarySortGrid);
    groupLayout->addWidget(Wrapped("If at any time you decide you are not happy with the secondary sort columns you "
                                   "have assigned, you can return them to the default settings by clicking the "
                                   "'Restore Defaults' button.",
                                   group));
    RestoreDefSortButton = new QPushButton("&Restore Defaults", group);
    RestoreDefSortButton->setObjectName("RestoreDefSortButton");
    RestoreDefSortButton->setAutoDefault(false);
    connect(RestoreDefSortButton, &QPushButton::clicked, this, [this] { RestoreDefSortButtonClick(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(RestoreDefSortButton);
    groupLayout->addLayout(row);
    layout->addWidget(group);
}

// ---- Queue colours --------------------------------------------------------------
//
// Each queue line's colour pair: CurrentColour is the applied colour (the one
// the queued-calls list paints), IndicatorColour the pending one this page edits.

void TOperatorSettingsForm::SetupQueueColoursGrid()
{
    auto* model = static_cast<TQueueColoursModel*>(QueueCallColoursGrid->model());
    model->heading0 = Q(ctx_.Texts.strQUEUE_NAME_STR);
    model->heading1 = Q(ctx_.Texts.strINDICATOR_COLOUR_STR);
    model->Reset();
    RestoreDefColoursButton->setEnabled(false);
}

// Takes a row counted from 1 and answers with empty text for another column, a row out of range or
// a missing queue list, so the model need not check first.
std::string TOperatorSettingsForm::QueueCallColoursGridCellLoaded(int column, int row) const
{
    if (column != 1 || !ctx_.Queues || row < 1 || row > ctx_.Queues->Count()) return {};
    return ctx_.Queues->GetObject(row - 1)->Name;
}

// Answers the model's request for a cell's colour, and on the way decides whether there is
// anything to restore. It can only turn the button on; turning it off is left to
// SetupQueueColoursGrid and RestoreDefColoursButtonClick.
int32_t TOperatorSettingsForm::QueueCallColoursGridGetDrawInfo(int column, int row)
{
    if (!ctx_.Queues || row < 1 || row > ctx_.Queues->Count()) return 0;
    const TQCallColour& pair = *ctx_.Queues->GetObject(row - 1)->Colour;
    // The default for each queue is the queued-call list's own colour, or 0 when there is no
    // window to ask.
    const int32_t listColour = ctx_.Window ? ctx_.Window->QueuedCallListColour() : 0;
    if (editPermission_ && pair.IndicatorColour != listColour) RestoreDefColoursButton->setEnabled(true);
    return column == 2 ? pair.IndicatorColour : 0;
}

// Asks for a colour and stores it as pending only; nothing outside this page changes until
// ApplyQueueColours. Without edit permission the click does nothing.
void TOperatorSettingsForm::QueueCallColoursGridButtonClick(int row)
{
    try {
        if (!editPermission_ || !ctx_.Queues || row < 1 || row > ctx_.Queues->Count()) return;
        TQCallColour& pair = *ctx_.Queues->GetObject(row - 1)->Colour;
        int32_t chosen = -1;
        // PickColour, when set, stands in for the Qt dialog. It must return a colour in the same
        // byte order, or a negative number for no choice.
        if (PickColour) {
            chosen = PickColour(pair.CurrentColour);
        } else {
            // Qt keeps one set of custom colours for the whole process. The form's 16 are loaded
            // before the dialog opens and read back afterwards, even when it was cancelled, so
            // custom colours defined there are kept.
            for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, ToQColor(CustomColours[static_cast<size_t>(i)]));
            const QColor c = QColorDialog::getColor(ToQColor(pair.CurrentColour), this);
            for (int i = 0; i < 16; ++i)
                CustomColours[static_cast<size_t>(i)] = FromQColor(QColorDialog::customColor(i));
            if (c.isValid()) chosen = FromQColor(c);
        }
        if (chosen < 0) return;
        pair.IndicatorColour = chosen;
        // The model sends no dataChanged for this edit, so the viewport has to be repainted
        // explicitly. That repaint also re-evaluates the restore button.
        QueueCallColoursGrid->viewport()->update();
        Changed();
    } catch (const std::exception& e) {
        LogException("QueueCallColoursGridButtonClick", e);
    }
}

// Resets only the pending colours, so cancelling the dialog still undoes it. They are set before
// the repaint, which then finds no difference and leaves the button disabled.
void TOperatorSettingsForm::RestoreDefColoursButtonClick()
{
    const int32_t listColour = ctx_.Window ? ctx_.Window->QueuedCallListColour() : 0;
    if (ctx_.Queues)
        for (int i = 0; i < ctx_.Queues->Count(); ++i) ctx_.Queues->GetObject(i)->Colour->IndicatorColour = listColour;
    RestoreDefColoursButton->setEnabled(false);
    QueueCallColoursGrid->viewport()->update();
    Changed();
}

// Makes the pending colours the applied ones and rebuilds the registry's colour list from them.
// The list is cleared first, so applying twice leaves one entry per queue and not two.
void TOperatorSettingsForm::ApplyQueueColours()
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.QueueCallColours.ClearAll();
    if (!ctx_.Queues) return;
    for (int i = 0; i < ctx_.Queues->Count(); ++i) {
        TQueueObject* queue = ctx_.Queues->GetObject(i);
        TQCallColour& pair = *queue->Colour;
        // This has to precede the redraw below, because the queued-calls list paints from
        // CurrentColour.
        pair.CurrentColour = pair.IndicatorColour;
        // The registry gets a newly allocated entry with the queue's reference and colour, not the
        // queue's own pair, so later pending edits do not show up in it.
        s.QueueCallColours.AddColour(new TQCallColour(pair.QueueRef, pair.CurrentColour));
        if (IQueueListView* list = ctx_.QueueList()) list->RedrawQueueLine(queue);
    }
}

// Puts each pending colour back to the applied one. After ApplyQueueColours the two are equal, so
// then it changes nothing; after a cancel it discards what was picked.
void TOperatorSettingsForm::DropPendingQueueColours()
{
    if (!ctx_.Queues) return;
    for (int i = 0; i < ctx_.Queues->Count(); ++i) {
        TQCallColour& pair = *ctx_.Queues->GetObject(i)->Colour;
        pair.IndicatorColour = pair.CurrentColour;
    }
}

// QDialog's accept and reject both end here, which makes it the one place to discard unapplied
// colours. They live in the shared queue objects and would otherwise still be pending when the
// dialog is next opened. A failure is logged and the dialog closes regardless.
void TOperatorSettingsForm::done(int result)
{
    try {
        DropPendingQueueColours();
    } catch (const std::exception& e) {
        LogException("FormClose", e);
    }
    QDialog::done(result);
}

// ---- Field headers --------------------------------------------------------------

void TOperatorSettingsForm::FillHeadersGrid()
{
    TColumnCatalogues& catalogues = host_.Catalogues();
    headerColumns_.clear();
    for (const TDisplayColumnList* list : {&catalogues.Columns, &catalogues.AlternateColumns})
        for (int i = 0; i < list->Count(); ++i)
            if (list->Items(i)->Renameable) headerColumns_.push_back(list->Items(i));
    // Placing items raises itemChanged, which would count the filling itself as an edit by the
    // user. The earlier blocking state is kept and put back afterwards.
    const bool blocked = ColHdrsStringGrid->blockSignals(true);
    // clear() removes the header labels along with the items, so the labels are set again after
    // it.
    ColHdrsStringGrid->clear();
    ColHdrsStringGrid->setHorizontalHeaderLabels({Q(ctx_.Texts.strDEFAULT_TEXT_STR), Q(ctx_.Texts.strDISPLAY_TEXT_STR)});
    ColHdrsStringGrid->setRowCount(static_cast<int>(headerColumns_.size()));
    bool renamed = false;
    int widest = 0;
    const QFontMetrics metrics(ColHdrsStringGrid->font());
    for (size_t r = 0; r < headerColumns_.size(); ++r) {
        const TDisplayColumn* column = headerColumns_[r];
        auto* name = new QTableWidgetItem(Q(column->DefaultHeaderText));
        name->setFlags(Qt::ItemIsEnabled);  // only the display text can be chosen
        ColHdrsStringGrid->setItem(static_cast<int>(r), 0, name);
        ColHdrsStringGrid->setItem(static_cast<int>(r), 1, new QTableWidgetItem(Q(column->HeaderText)));
        renamed = renamed || column->HeaderText != column->DefaultHeaderText;
        widest = std::max(widest, metrics.horizontalAdvance(Q(column->DefaultHeaderText)));
    }
    ColHdrsStringGrid->blockSignals(blocked);
    // Fits the first column to its longest default name plus a margin: a widest text of 110 pixels
    // gives a column of 130. The display text takes the remaining width.
    ColHdrsStringGrid->setColumnWidth(0, widest + 20);
    ColHdrsStringGrid->horizontalHeader()->setStretchLastSection(true);
    RestoreDefaultHdrsButton->setEnabled(renamed && editPermission_);
}

// Records that a display name was edited without storing it anywhere: the grid item holds the text
// until HeaderPageLeft shows it on the other pages and ApplyHeaders writes it to the columns.
void TOperatorSettingsForm::ColHdrsStringGridSetEditText(int row)
{
    if (row < 1 || row > static_cast<int>(headerColumns_.size())) return;
    const TDisplayColumn* column = headerColumns_[static_cast<size_t>(row - 1)];
    const std::string text = S(ColHdrsStringGrid->item(row - 1, 1)->text());
    // The button is only ever switched on here. Typing a default name back in does not switch it
    // off, since other rows may still be renamed.
    if (text != column->DefaultHeaderText && !RestoreDefaultHdrsButton->isEnabled())
        RestoreDefaultHdrsButton->setEnabled(editPermission_);
    Changed();
    headerEditsPending_ = true;
}

void TOperatorSettingsForm::RestoreDefaultHdrsButtonClick()
{
    // With signals blocked the rows do not each report an edit; the pending mark and a single
    // Changed() below cover them all.
    const bool blocked = ColHdrsStringGrid->blockSignals(true);
    for (size_t r = 0; r < headerColumns_.size(); ++r)
        ColHdrsStringGrid->item(static_cast<int>(r), 1)->setText(Q(headerColumns_[r]->DefaultHeaderText));
    ColHdrsStringGrid->blockSignals(blocked);
    RestoreDefaultHdrsButton->setEnabled(false);
    headerEditsPending_ = true;
    Changed();
}

// Shows a column's new name wherever the dialog lists it. Entries are matched by the column
// pointer they carry, not by their text, because the text is the very thing that changes and two
// pending names may be equal for a while.
void TOperatorSettingsForm::ChangeItemText(const TDisplayColumn* column, const std::string& text)
{
    for (TColumnsGroup* group : {&Internal.Columns, &External.Columns, &Alternate})
        for (QListWidget* list : {static_cast<QListWidget*>(group->Available), static_cast<QListWidget*>(group->Display)})
            for (int i = 0; i < list->count(); ++i)
                if (ColumnOf(list->item(i)) == column) list->item(i)->setText(Q(text));
    for (int i = 0; i < AlternateOrderListBox->count(); ++i)
        if (ColumnOf(AlternateOrderListBox->item(i)) == column) AlternateOrderListBox->item(i)->setText(Q(text));
    for (TDirectoryPage* page : {&Internal, &External}) {
        std::vector<QComboBox*> boxes(page->Search.begin(), page->Search.end());
        // The default-order box is treated like the search boxes, so it joins them in one loop.
        boxes.push_back(page->DefaultOrder);
        for (QComboBox* box : boxes)
            for (int i = 0; i < box->count(); ++i)
                if (ColumnOf(box, i) == column) box->setItemText(i, Q(text));
    }
}

// Carries edited names to the other pages of the dialog. The names are not validated here and the
// catalogue columns keep their old HeaderText; both wait for ApplyHeaders. Without pending edits
// it returns at once.
void TOperatorSettingsForm::HeaderPageLeft()
{
    if (!headerEditsPending_) return;
    headerEditsPending_ = false;
    for (size_t r = 0; r < headerColumns_.size(); ++r) {
        const TDisplayColumn* column = headerColumns_[r];
        const std::string text = S(ColHdrsStringGrid->item(static_cast<int>(r), 1)->text());
        ChangeItemText(column, text);
        // The secondary-sort rows are separate copies, so a pointer comparison cannot find them.
        // The default text identifies them, as it stays the same when a column is renamed. Columns
        // that are not sort columns have no copy and are passed over.
        if (TDisplayColumn* copy = secondarySorts_->FindByDefaultText(column->DefaultHeaderText))
            copy->HeaderText = text;
    }
    SecondarySortGrid->viewport()->update();
}

// Checks one row's name in two passes and reports the first clash. The row counts from 1 and must
// lie within headerColumns_. On failure it brings up the page, puts the cursor on a cell and
// returns false, even when there is no prompt object to show the message.
bool TOperatorSettingsForm::ValidateColHdrDispName(int row, const std::string& typed)
{
    const std::string text = Trim(typed);
    const TDisplayColumn* own = headerColumns_[static_cast<size_t>(row - 1)];
    TColumnCatalogues& catalogues = host_.Catalogues();
    std::string message;
    int shown = row;
    for (const TDisplayColumnList* list : {&catalogues.Columns, &catalogues.AlternateColumns}) {
        if (!message.empty()) break;
        for (int i = 0; i < list->Count(); ++i) {
            const TDisplayColumn* column = list->Items(i);
            // A name may not equal another column's default text, even if that column is not
            // renameable or now shows something else. The column's own default is allowed, so a
            // user can type it back.
            if (column != own && SameTextTrimmed(column->DefaultHeaderText, text)) {
                message = ctx_.Texts.strYOU_CANT_USE_DEF_FIELD_HEADER_TEXT + "\r" +
                          ctx_.Texts.strENTER_ANOTHER_FIELD_HEADER_DISPLAY_TEXT;
                break;
            }
        }
    }
    if (message.empty()) {
        for (int r = 1; r <= static_cast<int>(headerColumns_.size()); ++r) {
            if (r == row) continue;
            // Compares with what the other rows hold now, including names not yet applied. With
            // rows "Name", "Phone", "Name", checking row 1 finds the clash at r = 3, so the cursor
            // goes to the third row and not to the one being checked.
            if (SameTextTrimmed(S(ColHdrsStringGrid->item(r - 1, 1)->text()), text)) {
                message = ctx_.Texts.strFIELD_HEADER_DISPLAY_MUST_BE_UNIQUE + "\r" +
                          ctx_.Texts.strENTER_DISPLAY_TEXT_NOT_IN_USE;
                shown = r;
                break;
            }
        }
    }
    if (message.empty()) return true;
    // The page is brought to the front before the cell gets focus, so the user sees the cell in
    // question behind the message.
    PageControl1->setCurrentWidget(FieldHeadersTabSheet);
    ColHdrsStringGrid->setCurrentCell(shown - 1, 1);
    ColHdrsStringGrid->setFocus();
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(message, mbOK);
    return false;
}

// Works in two passes, so that a refused name in a late row leaves every column unchanged. A false
// result means the user has been told and returned to the grid or has to name a blank row.
bool TOperatorSettingsForm::ApplyHeaders()
{
    // 7. Every row is named, and by a name of its own.
    for (int r = 1; r <= static_cast<int>(headerColumns_.size()); ++r) {
        const std::string text = S(ColHdrsStringGrid->item(r - 1, 1)->text());
        // Trimming serves the check only. A name of nothing but spaces counts as blank, but an
        // accepted name is stored with its spaces as typed.
        if (Trim(text).empty()) {
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strSPECIFY_FIELD_HDR_DISPLAY_NAME, mbOK);
            return false;
        }
        if (!ValidateColHdrDispName(r, text)) return false;
    }
    // 8. The names as typed.
    for (size_t r = 0; r < headerColumns_.size(); ++r)
        headerColumns_[r]->HeaderText = S(ColHdrsStringGrid->item(static_cast<int>(r), 1)->text());
    return true;
}

// ---- Secondary sort -----------------------------------------------------------

void TOperatorSettingsForm::FillSecondarySorts()
{
    const TSecondarySortList& console = host_.Catalogues().SecondarySorts;
    // The list holds plain pointers into secondarySortCopies_, which owns the objects. It is
    // emptied first so that it never refers to copies already destroyed.
    secondarySorts_->Clear();
    secondarySortCopies_.clear();
    secondarySorts_->SetFallbackTexts(ctx_.Texts.strLAST_NAME_TEXT, ctx_.Texts.strCOMPANY_TEXT);
    for (int i = 0; i < console.Count(); ++i) {
        const TDisplayColumn* entry = console.Items(i);
        secondarySortCopies_.push_back(std::make_unique<TDisplayColumn>(entry->ColumnType, entry->DefaultHeaderText,
                                                                        entry->FieldName, entry->SecondarySortDefault,
                                                                        entry->KeyColumn, entry->Renameable));
        secondarySortCopies_.back()->HeaderText = entry->DefaultHeaderText;
        secondarySorts_->Add(secondarySortCopies_.back().get());
    }
    bool changed = false;
    // Links are made in a second pass because a column may point to one further down, whose copy
    // must exist by then. They are set by default text, so each copy ends up linked to another
    // copy and not to a console entry.
    for (int i = 0; i < console.Count(); ++i) {
        const TDisplayColumn* entry = console.Items(i);
        const std::string secondary = entry->SecondarySortColumn ? entry->SecondarySortColumn->DefaultHeaderText : "";
        secondarySorts_->SetSecondarySort(entry->DefaultHeaderText, secondary);
        // Its default: the named column, else the fall-back the list gives.
        std::string byDefault = entry->SecondarySortDefault;
        if (byDefault.empty() || !console.FindByDefaultText(byDefault))
            byDefault = SameTextTrimmed(entry->DefaultHeaderText, ctx_.Texts.strLAST_NAME_TEXT) ? ctx_.Texts.strCOMPANY_TEXT
                                                                                               : ctx_.Texts.strLAST_NAME_TEXT;
        changed = changed || !SameTextTrimmed(secondary, byDefault);
    }
    const bool loggedOut = !host_.LoggedIn();
    // The page can be changed only while logged out. The restore button is set after the page as a
    // whole, so its own condition, that some link differs from its default, has the final say.
    SetControlState(SecondarySortTabSheet, loggedOut);
    RestoreDefSortButton->setEnabled(changed && loggedOut);
    static_cast<TSecondarySortModel*>(SecondarySortGrid->model())->heading0 = Q(ctx_.Texts.strSORT_COLUMN_STR);
    static_cast<TSecondarySortModel*>(SecondarySortGrid->model())->heading1 = Q(ctx_.Texts.strSECONDARY_SORT_COLUMN_STR);
    static_cast<TSecondarySortModel*>(SecondarySortGrid->model())->Reset();
}

// Shows the copies' HeaderText, which follows names edited on the headers page. Rows out of range
// and columns without a link give empty text.
std::string TOperatorSettingsForm::SecondarySortGridCellLoaded(int column, int row) const
{
    if (row < 1 || row > secondarySorts_->Count()) return {};
    const TDisplayColumn* copy = secondarySorts_->Items(row - 1);
    if (column == 1) return copy->HeaderText;
    return copy->SecondarySortColumn ? copy->SecondarySortColumn->HeaderText : std::string();
}

// Offers every sort column but the row's own, in list order. With four columns and row 2, k = 1
// takes item 0, k = 2 takes item 2 and k = 3 takes item 3; item 1, the row itself, is skipped.
// With fewer than two columns there is nothing to offer.
std::vector<std::string> TOperatorSettingsForm::SecondarySortGridComboEntries(int row) const
{
    std::vector<std::string> entries;
    for (int k = 1; k < secondarySorts_->Count(); ++k)
        entries.push_back(secondarySorts_->Items(k < row ? k - 1 : k)->HeaderText);
    return entries;
}

// Stores the chosen entry as the row's link. The entry number counts from 1 and may not exceed
// Count() - 1, since the row's own column is not offered.
void TOperatorSettingsForm::SecondarySortGridComboGetValue(int entry, int row)
{
    if (row < 1 || row > secondarySorts_->Count() || entry < 1 || entry >= secondarySorts_->Count()) return;
    TDisplayColumn* copy = secondarySorts_->Items(row - 1);
    // Undoes the skip made in SecondarySortGridComboEntries and must change together with it. For
    // row 2, entry 1 is item 0 and entry 2 is item 2.
    TDisplayColumn* chosen = secondarySorts_->Items(entry < row ? entry - 1 : entry);
    copy->SecondarySortColumn = chosen;
    const TDisplayColumn* current = host_.Catalogues().SecondarySorts.FindByDefaultText(copy->DefaultHeaderText);
    // The comparison is with the link the console uses now, not with the default. Choosing the
    // link already in force therefore does not mark the dialog as changed, though the copy's link
    // is still set.
    if (!current || !current->SecondarySortColumn ||
        !SameTextTrimmed(current->SecondarySortColumn->DefaultHeaderText, chosen->DefaultHeaderText)) {
        RestoreDefSortButton->setEnabled(true);
        Changed();
    }
}

// Hands each copy's stored default back to the list, which has the fall-back texts from
// FillSecondarySorts. Only the copies change, so the console keeps its links until the dialog is
// applied.
void TOperatorSettingsForm::RestoreDefSortButtonClick()
{
    for (int i = 0; i < secondarySorts_->Count(); ++i) {
        const TDisplayColumn* copy = secondarySorts_->Items(i);
        secondarySorts_->SetSecondarySort(copy->DefaultHeaderText, copy->SecondarySortDefault);
    }
    static_cast<TSecondarySortModel*>(SecondarySortGrid->model())->Reset();
    RestoreDefSortButton->setEnabled(false);
    Changed();
}

// Copies the links to the console by default text, because the pointers in the working list lead
// to the dialog's own copies and would dangle once those are gone. A row without a link is skipped
// and leaves the console's link as it was.
void TOperatorSettingsForm::ApplySecondarySorts()
{
    TSecondarySortList& console = host_.Catalogues().SecondarySorts;
    for (int i = 0; i < secondarySorts_->Count(); ++i) {
        const TDisplayColumn* copy = secondarySorts_->Items(i);
        if (copy->SecondarySortColumn)
            console.SetSecondarySort(copy->DefaultHeaderText, copy->SecondarySortColumn->DefaultHeaderText);
    }
}

}  // namespace console
