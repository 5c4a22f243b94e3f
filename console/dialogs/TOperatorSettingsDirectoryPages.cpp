// The preferences dialog's directory pages: the columns each directory and
// the alternate-numbers list show, in their order, the order a directory is
// sorted by, its search fields, and the order of a contact's alternate
// numbers. The lists and boxes refer to the shared display columns.
#include "console/dialogs/TOperatorSettingsForm.h"

#include "console/dialogs/QtText.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QApplication>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>


namespace console {

namespace {

// Role under which a list item or box entry carries its display column beside the visible header
// text. The columns are told apart by this value and not by their text, and ColumnOf reads it
// back.
constexpr int ColumnRole = Qt::UserRole + 1;


// The pointer is stored as a plain integer, so findData can match an entry by value. It only
// refers to the column: the entry does not own it, and the column must outlive the entry.
QVariant ColumnData(const TDisplayColumn* column)
{
    return QVariant::fromValue(reinterpret_cast<quintptr>(column));
}

void AddListItem(QListWidget* list, const TDisplayColumn* column)
{
    auto* item = new QListWidgetItem(Q(column->HeaderText));
    item->setData(ColumnRole, ColumnData(column));
    list->addItem(item);
}

// Returns the row whose item refers to this very column object, or -1. Two columns with the same
// header text are still different here.
int FindListItem(const QListWidget* list, const TDisplayColumn* column)
{
    for (int i = 0; i < list->count(); ++i)
        if (TOperatorSettingsForm::ColumnOf(list->item(i)) == column) return i;
    return -1;
}

void AddComboItem(QComboBox* box, const TDisplayColumn* column)
{
    box->addItem(Q(column->HeaderText));
    box->setItemData(box->count() - 1, ColumnData(column), ColumnRole);
}

// A null column leaves the box without a choice. So does a column the box does not offer, because
// findData then returns -1, which setCurrentIndex takes as "nothing chosen".
void SelectComboColumn(QComboBox* box, const TDisplayColumn* column)
{
    box->setCurrentIndex(column ? box->findData(ColumnData(column), ColumnRole) : -1);
}

// A sorted box: its entries in alphabetical order, its choice kept.
void SortCombo(QComboBox* box)
{
    // Sorting moves the entries to other rows, so the choice is remembered by its column and
    // looked up again afterwards. An old row number could point at a different column after the
    // sort.
    const QVariant chosen = box->currentIndex() >= 0 ? box->currentData(ColumnRole) : QVariant();
    box->model()->sort(0);
    box->setCurrentIndex(chosen.isValid() ? box->findData(chosen, ColumnRole) : -1);
}

QPushButton* ArrowButton(const char* text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Without this, a push button in a dialog can become the one that Enter presses, and Enter
    // would move items between the lists.
    button->setAutoDefault(false);
    button->setFixedWidth(32);
    return button;
}

}  // namespace

// A list that can be both source and target of a drag but leaves the decisions to its owner:
// CanDrop says whether a source is acceptable, Dropped carries out the move and OnEnter reports
// the focus arriving. Each of them may be left unset.
TColumnListBox::TColumnListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The dialog moves the items itself: a drop never removes them from the source.
    setDefaultDropAction(Qt::CopyAction);
}

void TColumnListBox::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    // Entering the list from another control, not the window coming back.
    const Qt::FocusReason reason = event->reason();
    // When the window is activated again or a popup closes, the focus returns without the user
    // having changed lists. Calling OnEnter then would throw away the current selection, since
    // ListBoxEnter selects the first row.
    if (OnEnter && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) OnEnter();
}

void TColumnListBox::dragEnterEvent(QDragEnterEvent* event)
{
    // The source is null when the drag comes from another application, and the cast is null when
    // it comes from something other than a list. Both are refused.
    auto* source = qobject_cast<QListWidget*>(event->source());
    if (source && CanDrop && CanDrop(source)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Asked again on each move with the same test as on entry. The base class is not called, so its
// own rules about which rows accept a drop play no part.
void TColumnListBox::dragMoveEvent(QDragMoveEvent* event)
{
    auto* source = qobject_cast<QListWidget*>(event->source());
    if (source && CanDrop && CanDrop(source)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The base class is not called, so the view inserts nothing itself; the Dropped handler does all
// the moving. The action is set to copy because after a move action the source view would remove
// its selected rows on top of what the handler has already done.
void TColumnListBox::dropEvent(QDropEvent* event)
{
    auto* source = qobject_cast<QListWidget*>(event->source());
    if (!source || !CanDrop || !CanDrop(source)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const QModelIndex under = indexAt(event->position().toPoint());
    // Row -1 means the drop landed below the last item or on empty space; ListBoxDragDrop reads it
    // as "at the end" when reordering.
    if (Dropped) Dropped(source, under.isValid() ? under.row() : -1);
}

// Gives null for a null item. An item without column data also gives null, since the missing value
// converts to 0.
TDisplayColumn* TOperatorSettingsForm::ColumnOf(const QListWidgetItem* item)
{
    return item ? reinterpret_cast<TDisplayColumn*>(item->data(ColumnRole).value<quintptr>()) : nullptr;
}

TDisplayColumn* TOperatorSettingsForm::ColumnOf(const QComboBox* box, int index)
{
    // Callers pass currentIndex() straight in, so -1 for an empty choice must come back as null.
    if (index < 0 || index >= box->count()) return nullptr;
    return reinterpret_cast<TDisplayColumn*>(box->itemData(index, ColumnRole).value<quintptr>());
}

// ---- Building ---------------------------------------------------------------

void TOperatorSettingsForm::BuildColumnsGroup(TColumnsGroup& group, QWidget* parent, const char* prefix, bool hints)
{
    // Builds one Available/Displayed pair with its buttons and wires them to the shared handlers.
    // The handlers receive only the control and find the group again through GroupOf, so a control
    // that is to work with them must be stored in the group and be listed there. The parent must
    // already have a layout, because the finished box is added to it at the end.
    const QString p = prefix;
    auto* box = new QGroupBox(" Show the following information ", parent);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Available:", box), 0, 0);
    grid->addWidget(new QLabel("Displayed:", box), 0, 2);
    group.Available = new TColumnListBox(box);
    group.Available->setObjectName(p + "AvailableListBox");
    // Only the Available list sorts itself, so an item moved back falls into its alphabetical
    // place. The Displayed list must stay unsorted: its row order is what the user arranges and
    // what is stored.
    group.Available->setSortingEnabled(true);
    group.Display = new TColumnListBox(box);
    group.Display->setObjectName(p + "DisplayListBox");
    grid->addWidget(group.Available, 1, 0);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch(1);
    group.AddSelected = ArrowButton(">", p + "AddSelectedButton", box);
    group.AddAll = ArrowButton(">>", p + "AddAllButton", box);
    group.RemoveSelected = ArrowButton("<", p + "RemoveSelectedButton", box);
    group.RemoveAll = ArrowButton("<<", p + "RemoveAllButton", box);
    if (hints) {
        group.AddSelected->setToolTip("Add Selected");
        group.AddAll->setToolTip("Add All");
        group.RemoveSelected->setToolTip("Remove Selected");
        group.RemoveAll->setToolTip("Remove All");
    }
    for (QPushButton* b : {group.AddSelected, group.AddAll, group.RemoveSelected, group.RemoveAll}) {
        arrows->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { AddItemsButtonClick(b); });
    }
    arrows->addStretch(1);
    grid->addLayout(arrows, 1, 1);
    grid->addWidget(group.Display, 1, 2);
    auto* order = new QVBoxLayout;
    order->addStretch(1);
    group.MoveUp = ArrowButton("\u25B2", p + "MoveUpSpeedButton", box);
    group.MoveDown = ArrowButton("\u25BC", p + "MoveDownSpeedButton", box);
    for (QPushButton* b : {group.MoveUp, group.MoveDown}) {
        order->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { ChangeOrderButtonClick(b); });
    }
    order->addStretch(1);
    grid->addLayout(order, 1, 3);
    // Kept so that the checks can bring this page to the front; it therefore has to be the tab
    // page itself and not a widget inside it.
    group.Page = parent;
    for (TColumnListBox* list : {group.Available, group.Display}) {
        list->setMinimumHeight(150);
        // The signal also fires when code changes the selection, so ListBoxClick may run in the
        // middle of another handler. It only recomputes button states, so running it repeatedly
        // does no harm.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { ListBoxClick(list); });
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list] { ListBoxDblClick(list); });
        list->OnEnter = [this, list] { ListBoxEnter(list); };
        list->CanDrop = [this, list](QListWidget* source) { return ListBoxDragOver(list, source); };
        list->Dropped = [this, list](QListWidget* source, int row) { ListBoxDragDrop(list, source, row); };
    }
    parent->layout()->addWidget(box);
}

void TOperatorSettingsForm::BuildDirectoryPage(TDirectoryPage& page, bool internal)
{
    const QString p = internal ? "Int" : "Ext";
    QWidget* sheet = internal ? AddPage("InternalDirectoryTabSheet", "Internal Directory", 86)
                              : AddPage("ExternalDirectoryTabSheet", "External Directory", 70);
    (internal ? InternalDirectoryTabSheet : ExternalDirectoryTabSheet) = sheet;
    // The layout has to exist before BuildColumnsGroup is called, which adds its box to the
    // sheet's layout.
    new QVBoxLayout(sheet);
    auto* order = new QGroupBox(" Default Display Order ", sheet);
    auto* orderLayout = new QHBoxLayout(order);
    page.DefaultOrder = new QComboBox(order);
    page.DefaultOrder->setObjectName(p + "DefaultOrderComboBox");
    orderLayout->addWidget(page.DefaultOrder);
    orderLayout->addStretch(1);
    sheet->layout()->addWidget(order);
    BuildColumnsGroup(page.Columns, sheet, internal ? "Int" : "Ext", internal);

    auto* search = new QGroupBox(" Search Based On ", sheet);
    auto* grid = new QGridLayout(search);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel("I only want to see", search));
    page.Count = new QComboBox(search);
    page.Count->setObjectName("NoOf" + p + "SearchFieldsComboBox");
    countRow->addWidget(page.Count);
    countRow->addWidget(new QLabel("search fields on the screen", search));
    countRow->addStretch(1);
    grid->addLayout(countRow, 0, 0, 1, 4);
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString("Search %1:").arg(i + 1), search);
        auto* box = new QComboBox(search);
        box->setObjectName(p + QString("Search%1ComboBox").arg(i + 1));
        page.SearchLabels[static_cast<size_t>(i)] = label;
        page.Search[static_cast<size_t>(i)] = box;
        // Fills three rows downwards, then a second pair of columns. For i = 4 ("Search 5") the
        // row is 1 + 4 % 3 = 2 and the label column (4 / 3) * 2 = 2, with the box in column 3. Row
        // 0 holds the count.
        grid->addWidget(label, 1 + i % 3, (i / 3) * 2);
        grid->addWidget(box, 1 + i % 3, (i / 3) * 2 + 1);
        // The activated signal comes only from the user's choice, not from setCurrentIndex, so
        // filling these boxes does not pass through here.
        connect(box, &QComboBox::activated, this, [this] { Changed(); });
    }
    connect(page.DefaultOrder, &QComboBox::activated, this, [this] { Changed(); });
    QComboBox* count = page.Count;
    connect(count, &QComboBox::activated, this, [this, count] { NoOfSearchFieldsComboBoxChange(count); });
    sheet->layout()->addWidget(search);
    static_cast<QVBoxLayout*>(sheet->layout())->addStretch(1);
}

void TOperatorSettingsForm::BuildAlternateNumbersPage()
{
    AlternateNumbersTabSheet = AddPage("AlternateNumbersTabSheet", "Alternate Numbers", 40);
    new QVBoxLayout(AlternateNumbersTabSheet);
    BuildColumnsGroup(Alternate, AlternateNumbersTabSheet, "Alt", true);
    auto* order = new QGroupBox(" Alternate Numbers Display Order ", AlternateNumbersTabSheet);
    auto* grid = new QGridLayout(order);
    auto* label =
        new QLabel("When displaying the alternate numbers for contacts display them in the following order:", order);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, 2);
    AlternateOrderListBox = new TColumnListBox(order);
    AlternateOrderListBox->setObjectName("AlternateOrderListBox");
    // The order list moves one item at a time, and its handlers go by the current row instead of
    // by a set of selected items.
    AlternateOrderListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    AlternateOrderListBox->setMinimumHeight(130);
    grid->addWidget(AlternateOrderListBox, 1, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    AltOrderMoveUpSpeedButton = ArrowButton("\u25B2", "AltOrderMoveUpSpeedButton", order);
    AltOrderMoveDownSpeedButton = ArrowButton("\u25BC", "AltOrderMoveDownSpeedButton", order);
    for (QPushButton* b : {AltOrderMoveUpSpeedButton, AltOrderMoveDownSpeedButton}) {
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { ChangeOrderButtonClick(b); });
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    connect(AlternateOrderListBox, &QListWidget::itemSelectionChanged, this, [this] { AlternateOrderListBoxClick(); });
    // This list belongs to no column group and gets no OnEnter, so focusing it does not change its
    // selection. It shares the drag handlers, which recognise it by its pointer.
    AlternateOrderListBox->CanDrop = [this](QListWidget* source) {
        return ListBoxDragOver(AlternateOrderListBox, source);
    };
    AlternateOrderListBox->Dropped = [this](QListWidget* source, int row) {
        ListBoxDragDrop(AlternateOrderListBox, source, row);
    };
    AlternateNumbersTabSheet->layout()->addWidget(order);
    static_cast<QVBoxLayout*>(AlternateNumbersTabSheet->layout())->addStretch(1);
}

// ---- Validity with a direct database ----------------------------------------

bool TOperatorSettingsForm::DirectDBValidColumn(const TDisplayColumn* column) const
{
    // With the "NATIVE" source every column passes, even a null one; the null test applies only to
    // other sources. Three columns are accepted by their default header text whatever their flags
    // say. DefaultHeaderText is compared and not HeaderText, which is the text shown to the user.
    if (ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE") return true;
    if (!column) return false;
    const TStringConstants& t = ctx_.Texts;
    const std::string& d = column->DefaultHeaderText;
    if (d == t.strPHONE_TYPE_TEXT || d == t.strNUMBER_TEXT || d == t.strKEYWORD_TEXT) return true;
    return column->TextField;  // a field the direct database can show
}

// The counterpart of DirectDBValidColumn for the search and order boxes. The two can differ: a
// column with TextField set and SearchIndexed clear looks normal in the lists but is greyed in the
// boxes.
bool TOperatorSettingsForm::DirectDBValidIndex(const TDisplayColumn* column) const
{
    if (ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE") return true;
    if (!column) return false;
    const TStringConstants& t = ctx_.Texts;
    const std::string& d = column->DefaultHeaderText;
    if (d == t.strPHONE_TYPE_TEXT || d == t.strNUMBER_TEXT || d == t.strKEYWORD_TEXT) return true;
    return column->SearchIndexed;  // a field the direct database can search and order by
}

// Greys the entries that the contact source cannot serve. This is colour only: a grey item can
// still be selected, and AddItems is what refuses to move it to the Displayed list. It has to run
// again after items are added or moved.
void TOperatorSettingsForm::PaintValidity()
{
    const QBrush grey(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    for (TColumnsGroup* group : {&Internal.Columns, &External.Columns, &Alternate}) {
        for (QListWidget* list : {static_cast<QListWidget*>(group->Available), static_cast<QListWidget*>(group->Display)}) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                // An empty variant removes the colour set earlier, so the item goes back to the
                // palette's normal text colour.
                if (DirectDBValidColumn(ColumnOf(item)))
                    item->setData(Qt::ForegroundRole, QVariant());
                else
                    item->setForeground(grey);
            }
        }
    }
    for (TDirectoryPage* page : {&Internal, &External}) {
        // A local copy of the pointers, so that adding the order box does not touch the page's own
        // six search boxes.
        std::vector<QComboBox*> boxes(page->Search.begin(), page->Search.end());
        boxes.push_back(page->DefaultOrder);
        for (QComboBox* box : boxes)
            for (int i = 0; i < box->count(); ++i)
                box->setItemData(i, DirectDBValidIndex(ColumnOf(box, i)) ? QVariant() : QVariant(grey),
                                 Qt::ForegroundRole);
    }
}

// ---- Filling ----------------------------------------------------------------

void TOperatorSettingsForm::FillDirectoryPages()
{
    // Loads the pages from the stored settings in a fixed order. Everything on offer is added
    // first, because the stored columns are then taken out of the Available lists and the stored
    // choices are looked up among the box entries. The counts follow, since they switch the search
    // boxes on or off, and the colours come last, when each entry is in place.
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    const TStringConstants& t = ctx_.Texts;
    TColumnCatalogues& catalogues = host_.Catalogues();
    for (TColumnsGroup* group : {&Internal.Columns, &External.Columns, &Alternate}) {
        group->Available->clear();
        group->Display->clear();
    }
    AlternateOrderListBox->clear();
    for (TDirectoryPage* page : {&Internal, &External}) {
        page->DefaultOrder->clear();
        for (QComboBox* box : page->Search) box->clear();
    }
    // 1. What each list and box offers.
    for (int i = 0; i < catalogues.Columns.Count(); ++i) {
        TDisplayColumn* column = catalogues.Columns.Items(i);
        const std::string& d = column->DefaultHeaderText;
        // The keyword column is offered for searching only: it appears in no Available list and,
        // further down, not in the order box. The phone type is left out of the internal
        // directory's list as well.
        if (d != t.strKEYWORD_TEXT) {
            AddListItem(External.Columns.Available, column);
            AddListItem(Alternate.Available, column);
            if (d != t.strPHONE_TYPE_TEXT) AddListItem(Internal.Columns.Available, column);
        }
        if (d != t.strPHONE_TYPE_TEXT && d != t.strTITLE_TEXT) {
            for (TDirectoryPage* page : {&Internal, &External}) {
                for (QComboBox* box : page->Search) AddComboItem(box, column);
                if (d != t.strKEYWORD_TEXT) AddComboItem(page->DefaultOrder, column);
            }
        }
    }
    for (TDirectoryPage* page : {&Internal, &External}) {
        // Sorted before any choice is made. The entries come in catalogue order, and each search
        // box has its own copy of them.
        SortCombo(page->DefaultOrder);
        for (QComboBox* box : page->Search) SortCombo(box);
    }
    // 2, 3. The stored lists and choices.
    const auto displayed = [](TColumnsGroup& group, const TDisplayColumnList& list) {
        for (int i = 0; i < list.Count(); ++i) {
            TDisplayColumn* column = list.Items(i);
            AddListItem(group.Display, column);
            // A column shown as displayed must not be offered a second time. The column may be
            // absent from Available, as a stored phone type is on the internal page; it is then
            // simply added to the Displayed list. takeItem hands the item over to the caller,
            // hence the delete.
            const int at = FindListItem(group.Available, column);
            if (at >= 0) delete group.Available->takeItem(at);
        }
    };
    const auto chosen = [&](TDirectoryPage& page, const TSearchColumns& columns) {
        const TDisplayColumn* order = columns.GetDefaultColumn();
        // When the settings hold no column object for the choice, the column is looked up by its
        // stored name. The search fields below do the same.
        if (!order) order = TSearchColumns::FindColumnByName(catalogues.Columns, columns.DefaultName);
        SelectComboColumn(page.DefaultOrder, order);
        for (int n = 1; n <= 6; ++n) {
            const TDisplayColumn* column = columns.GetColumn(n);
            if (!column)
                column = TSearchColumns::FindColumnByName(catalogues.Columns, columns.Names[static_cast<size_t>(n - 1)]);
            SelectComboColumn(page.Search[static_cast<size_t>(n - 1)], column);
        }
    };
    displayed(Internal.Columns, s.InternalDisplayColumns);
    chosen(Internal, s.InternalSearchColumns);
    displayed(External.Columns, s.ExternalDisplayColumns);
    chosen(External, s.ExternalSearchColumns);
    displayed(Alternate, s.AlternateNoColumns);
    for (int i = 0; i < s.AlternateNoOrder.Count(); ++i) {
        TDisplayColumn* column = s.AlternateNoOrder.Items(i);
        // The extension number is never listed here, even when the stored order contains it.
        if (column->DefaultHeaderText != t.strEXT_NO_TEXT) AddListItem(AlternateOrderListBox, column);
    }
    // Sets the two move buttons to match the newly filled list.
    AlternateOrderListBoxClick();
    // 4. The search-field counts.
    const auto count = [&](TDirectoryPage& page, int32_t stored) {
        page.Count->clear();
        for (int i = 1; i <= 6; ++i) page.Count->addItem(QString::number(i));
        // The box index is the count minus one: a stored 3 selects index 2. Anything outside 1 to
        // 6 falls back to index 5, which is six fields.
        page.Count->setCurrentIndex(stored >= 1 && stored <= 6 ? stored - 1 : 5);
        // Called by hand because setCurrentIndex does not send the activated signal, and the
        // search boxes must still be switched to match the count.
        NoOfSearchFieldsComboBoxChange(page.Count);
    };
    count(Internal, s.InternalSearchColumns.FieldCount);
    count(External, s.ExternalSearchColumns.FieldCount);
    PaintValidity();
}

// ---- Handlers ---------------------------------------------------------------

TOperatorSettingsForm::TColumnsGroup* TOperatorSettingsForm::GroupOf(const QObject* control)
{
    // Maps a list or button back to its group by comparing pointers. The alternate-order list and
    // its two buttons are in no group and give null, so handlers that serve them too must test for
    // them first.
    for (TColumnsGroup* group : {&Internal.Columns, &External.Columns, &Alternate})
        for (const QObject* o : {static_cast<const QObject*>(group->Available), static_cast<const QObject*>(group->Display),
                                 static_cast<const QObject*>(group->AddSelected), static_cast<const QObject*>(group->AddAll),
                                 static_cast<const QObject*>(group->RemoveSelected),
                                 static_cast<const QObject*>(group->RemoveAll), static_cast<const QObject*>(group->MoveUp),
                                 static_cast<const QObject*>(group->MoveDown)})
            if (o == control) return group;
    return nullptr;
}

// Recomputes all the buttons of the group, not just those beside the given list. The list matters
// only for a source other than "NATIVE": for the Available list, Add Selected then needs at least
// one selected column that is valid, and Add All at least one valid column in the list.
void TOperatorSettingsForm::ListBoxClick(QListWidget* list)
{
    TColumnsGroup* group = GroupOf(list);
    if (!group) return;
    const bool native = ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE";
    bool selectionValid = false;
    bool listValid = false;
    if (!native && list == group->Available) {
        for (int i = 0; i < list->count(); ++i) {
            const bool valid = DirectDBValidColumn(ColumnOf(list->item(i)));
            listValid = listValid || valid;
            selectionValid = selectionValid || (valid && list->item(i)->isSelected());
        }
    } else {
        selectionValid = !list->selectedItems().isEmpty();
        listValid = group->Available->count() > 0;
    }
    const bool e = editPermission_;
    const int displayed = group->Display->count();
    const int selected = static_cast<int>(group->Display->selectedItems().size());
    group->RemoveSelected->setEnabled(e && selected > 0);
    // One valid column in a mixed selection is enough to enable the button; AddItems then tests
    // each item and leaves the others behind.
    group->AddSelected->setEnabled(e && selectionValid && !group->Available->selectedItems().isEmpty());
    group->RemoveAll->setEnabled(e && displayed > 0);
    group->AddAll->setEnabled(e && listValid && group->Available->count() > 0);
    if (displayed < 2) {
        group->MoveUp->setEnabled(false);
        group->MoveDown->setEnabled(false);
    } else {
        // Moving needs exactly one selected row that is not already at that end. With the first of
        // three rows selected, only Move Down is enabled.
        group->MoveUp->setEnabled(e && selected == 1 && !group->Display->item(0)->isSelected());
        group->MoveDown->setEnabled(e && selected == 1 && !group->Display->item(displayed - 1)->isSelected());
    }
}

// Keeps the selection in one list of the pair at a time: entering a list selects its first row and
// clears the partner. An empty list changes nothing, so the partner keeps its selection.
void TOperatorSettingsForm::ListBoxEnter(QListWidget* list)
{
    TColumnsGroup* group = GroupOf(list);
    if (!group || list->count() == 0) return;
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    ListBoxClick(list);
    QListWidget* partner = list == group->Available ? group->Display : group->Available;
    partner->clearSelection();
    // Clearing the partner can trigger ListBoxClick for the partner and set the buttons from its
    // point of view. This last call sets them for the entered list again.
    ListBoxClick(list);
}

void TOperatorSettingsForm::ListBoxDblClick(QListWidget* list)
{
    TColumnsGroup* group = GroupOf(list);
    if (!group) return;
    // Acts on the whole selection, as the button does, and not just on the item that was
    // double-clicked.
    AddItemsButtonClick(list == group->Available ? group->AddSelected : group->RemoveSelected);
}

void TOperatorSettingsForm::AddItemsButtonClick(QPushButton* button)
{
    TColumnsGroup* group = GroupOf(button);
    if (!group) return;
    if (button == group->AddSelected || button == group->AddAll)
        AddItems(group->Available, group->Display, button == group->AddAll, true);
    else
        AddItems(group->Display, group->Available, button == group->RemoveAll, false);
}

// Moves items from one list to the other, either all of them or the selected ones. With check set,
// columns that DirectDBValidColumn rejects stay where they are, even when all are asked for. The
// item objects themselves change lists and keep their column data.
void TOperatorSettingsForm::AddItems(QListWidget* from, QListWidget* to, bool all, bool check)
{
    try {
        int i = 0;
        // The index advances only past items that stay, because taking one shifts the rest up.
        // With A, B and C and A and C selected: A goes at 0, B is now at 0 and stays, C is then
        // found at 1 and goes.
        while (i < from->count()) {
            QListWidgetItem* item = from->item(i);
            if ((all || item->isSelected()) && (!check || DirectDBValidColumn(ColumnOf(item)))) {
                // takeItem releases the item without deleting it and addItem gives it to the other
                // list, so it has an owner again at once. The Displayed list appends it at the
                // end; the Available list sorts it in.
                from->takeItem(i);
                item->setSelected(false);
                to->addItem(item);
            } else {
                ++i;
            }
        }
        from->setCurrentRow(-1, QItemSelectionModel::Clear);
        from->clearSelection();
        PaintValidity();
        ListBoxClick(from);
        ListBoxClick(to);
    } catch (const std::exception& e) {
        LogException("AddItems", e);
    }
    Changed();
}

void TOperatorSettingsForm::ChangeOrderButtonClick(QPushButton* button)
{
    // Tested before GroupOf, which knows nothing of the alternate-order buttons.
    const bool alternateOrder = button == AltOrderMoveUpSpeedButton || button == AltOrderMoveDownSpeedButton;
    TColumnsGroup* group = alternateOrder ? nullptr : GroupOf(button);
    QListWidget* list = alternateOrder ? AlternateOrderListBox : group ? group->Display : nullptr;
    if (!list) return;
    const bool up = alternateOrder ? button == AltOrderMoveUpSpeedButton : button == group->MoveUp;
    const int row = list->currentRow();
    const int to = up ? row - 1 : row + 1;
    // Also covers a list with no current row and a row already at the end it would move towards;
    // the order then stays as it is and Changed is not called.
    if (row < 0 || to < 0 || to >= list->count()) return;
    QListWidgetItem* item = list->takeItem(row);
    list->insertItem(to, item);
    // The moved item is made current and selected again, so the button can be pressed repeatedly
    // to carry the same item further.
    list->clearSelection();
    list->setCurrentRow(to, QItemSelectionModel::ClearAndSelect);
    if (alternateOrder)
        AlternateOrderListBoxClick();
    else
        ListBoxClick(list);
    Changed();
}

void TOperatorSettingsForm::AlternateOrderListBoxClick()
{
    QListWidget* list = AlternateOrderListBox;
    const int row = list->currentRow();
    // A list of fewer than two items cannot be reordered, and without a current row there is
    // nothing to move.
    if (list->count() > 1 && row >= 0) {
        AltOrderMoveUpSpeedButton->setEnabled(editPermission_ && row > 0);
        AltOrderMoveDownSpeedButton->setEnabled(editPermission_ && row < list->count() - 1);
    } else {
        AltOrderMoveUpSpeedButton->setEnabled(false);
        AltOrderMoveDownSpeedButton->setEnabled(false);
    }
}

// Decides for both the hovering and the drop. Within one list a drag means reordering, which only
// the Displayed lists and the alternate-order list allow; the Available lists refuse it because
// they sort themselves.
bool TOperatorSettingsForm::ListBoxDragOver(QListWidget* target, QListWidget* source)
{
    if (!source || !target) return false;
    if (source == target) {
        if (target == AlternateOrderListBox) return target->currentRow() >= 0;
        const TColumnsGroup* group = GroupOf(target);
        return group && target == group->Display && target->selectedItems().size() == 1;
    }
    // The alternate-order list has a fixed set of entries: none may be dragged in or out.
    if (source == AlternateOrderListBox || target == AlternateOrderListBox) return false;
    const TColumnsGroup* group = GroupOf(source);
    // Leaving the Available list needs at least one valid column among those selected; AddItems
    // later holds back the invalid ones. Columns going the other way are not tested.
    if (group && source == group->Available) {
        for (const QListWidgetItem* item : source->selectedItems())
            if (DirectDBValidColumn(ColumnOf(item))) return true;
        return false;
    }
    return true;
}

void TOperatorSettingsForm::ListBoxDragDrop(QListWidget* target, QListWidget* source, int row)
{
    if (!ListBoxDragOver(target, source)) return;
    if (source == target) {
        const int from = target->currentRow();
        if (from < 0) return;
        QListWidgetItem* item = target->takeItem(from);
        // The item has already been taken out, so count() + 1 is the earlier length. Dragging A
        // onto row 2 of A, B, C, D leaves B, C, D and inserts at 2, giving B, C, A, D. A drop on
        // no row puts the item at the end.
        const int to = row < 0 || row >= target->count() + 1 ? target->count() : row;
        target->insertItem(to, item);
        target->clearSelection();
        target->setCurrentRow(to, QItemSelectionModel::ClearAndSelect);
        if (target == AlternateOrderListBox)
            AlternateOrderListBoxClick();
        else
            ListBoxClick(target);
        Changed();
        return;
    }
    const TColumnsGroup* group = GroupOf(source);
    // Between two lists the drop row is not used: the items are appended or sorted in by the
    // target. Validity is checked only when columns leave an Available list.
    const bool all = static_cast<int>(source->selectedItems().size()) == source->count();
    AddItems(source, target, all, group && source == group->Available);
}

void TOperatorSettingsForm::NoOfSearchFieldsComboBoxChange(QComboBox* count)
{
    TDirectoryPage& page = count == Internal.Count ? Internal : External;
    const int chosen = count->currentIndex();
    for (int n = 1; n <= 6; ++n) {
        // Index 2 means three fields, so n = 1 to 3 are switched on and 4 to 6 off. Without edit
        // permission, or with nothing chosen, all six are off.
        const bool on = editPermission_ && chosen >= 0 && chosen >= n - 1;
        page.SearchLabels[static_cast<size_t>(n - 1)]->setEnabled(on);
        SetControlState(page.Search[static_cast<size_t>(n - 1)], on);
    }
    Changed();
}

// Looks for another enabled box with the same column, and if there is one shows its page, focuses
// it and tells the user. The field is counted from 0 and its box must have a choice, because the
// message uses the column's header text.
bool TOperatorSettingsForm::SearchFieldAlreadyUsed(int field, TDirectoryPage& page)
{
    QComboBox* box = page.Search[static_cast<size_t>(field)];
    const TDisplayColumn* column = ColumnOf(box, box->currentIndex());
    for (int other = 0; other < 6; ++other) {
        QComboBox* o = page.Search[static_cast<size_t>(other)];
        // Boxes beyond the chosen number of fields are disabled and may repeat a column without
        // complaint.
        if (other == field || !o->isEnabled() || o->currentIndex() < 0) continue;
        if (ColumnOf(o, o->currentIndex()) != column) continue;
        // The page comes to the front first, so that the focused box is visible when the message
        // appears.
        PageControl1->setCurrentWidget(page.Columns.Page);
        o->setFocus();
        if (ctx_.Prompts)
            ctx_.Prompts->ShowInformation(FormatText(ctx_.Texts.strSEARCH_FIELD_ALREADY_USED, {column->HeaderText}),
                                          mbOK);
        return true;
    }
    return false;
}

bool TOperatorSettingsForm::ValidateSearchFields(TDirectoryPage& page)
{
    // Stops at the first duplicate, so the user sees one message at a time. If fields 1 and 3 hold
    // the same column, the pass for field 1 finds it and the focus goes to field 3.
    for (int field = 0; field < 6; ++field) {
        QComboBox* box = page.Search[static_cast<size_t>(field)];
        if (!box->isEnabled() || box->currentIndex() < 0) continue;
        if (SearchFieldAlreadyUsed(field, page)) return false;
    }
    return true;
}

// Returns false when nothing is displayed, after showing the page and selecting the first
// available column, so that the user can add it straight away.
bool TOperatorSettingsForm::CheckDisplayed(TColumnsGroup& group, const std::string& what)
{
    if (group.Display->count() > 0) return true;
    PageControl1->setCurrentWidget(group.Page);
    if (group.Available->count() > 0) group.Available->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    group.Available->setFocus();
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(FormatText(ctx_.Texts.strMUST_DISPLAY_ATLEAST_ONE_ITEM, {what}), mbOK);
    return false;
}

// ---- Applying ---------------------------------------------------------------

void TOperatorSettingsForm::ApplyDirectoryPages(bool& internalOrder, bool& internalColumns, bool& externalOrder,
                                                bool& externalColumns, bool& searchFields)
{
    // Writes the pages back to the settings object and reports through the flags what differs from
    // before. Each comparison has to come before the old value is overwritten. Changes to the two
    // alternate-number lists are stored but not reported.
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    // 1. The search-field counts.
    const int32_t internalCount = Internal.Count->currentIndex() + 1;
    const int32_t externalCount = External.Count->currentIndex() + 1;
    // Assigned here and only added to further down, so this must stay ahead of the search columns.
    // The flag covers both directories and does not say which one changed.
    searchFields = internalCount != s.InternalSearchColumns.FieldCount ||
                   externalCount != s.ExternalSearchColumns.FieldCount;
    s.InternalSearchColumns.FieldCount = internalCount;
    s.ExternalSearchColumns.FieldCount = externalCount;
    // 2. The displayed lists.
    const auto replace = [](TDisplayColumnList& list, const QListWidget* from) {
        // Different lengths already count as a change, and that also keeps Items(i) from being
        // read beyond the end of the stored list. With equal lengths the rows are compared in
        // order, so swapping two columns is a change too.
        bool changed = list.Count() != from->count();
        std::vector<TDisplayColumn*> columns;
        for (int i = 0; i < from->count(); ++i) {
            TDisplayColumn* column = ColumnOf(from->item(i));
            if (!changed && list.Items(i) != column) changed = true;
            columns.push_back(column);
        }
        list.Clear();
        for (TDisplayColumn* column : columns) list.Add(column);
        return changed;
    };
    internalColumns = replace(s.InternalDisplayColumns, Internal.Columns.Display);
    externalColumns = replace(s.ExternalDisplayColumns, External.Columns.Display);
    replace(s.AlternateNoColumns, Alternate.Display);
    replace(s.AlternateNoOrder, AlternateOrderListBox);
    // 3. The default orders and the search columns.
    const TColumnCatalogues& catalogues = host_.Catalogues();
    const auto choices = [&](TDirectoryPage& page, TSearchColumns& columns) {
        TDisplayColumn* order = ColumnOf(page.DefaultOrder, page.DefaultOrder->currentIndex());
        const TDisplayColumn* stored = columns.GetDefaultColumn();
        // Uses the same lookup by name as the filling, so a setting held only as a name does not
        // count as changed when the user left it alone.
        if (!stored) stored = TSearchColumns::FindColumnByName(catalogues.Columns, columns.DefaultName);
        const bool changed = order != stored;
        // The old column is cleared first, so an empty box leaves none set. The search columns
        // below are handled the same way.
        columns.SetDefaultColumn(nullptr);
        if (order) columns.SetDefaultColumn(order);
        // All six choices are written, including those of boxes switched off by the field count.
        for (int n = 1; n <= 6; ++n) {
            QComboBox* box = page.Search[static_cast<size_t>(n - 1)];
            TDisplayColumn* chosen = box->currentIndex() >= 0 ? ColumnOf(box, box->currentIndex()) : nullptr;
            const TDisplayColumn* before = columns.GetColumn(n);
            if (!before)
                before = TSearchColumns::FindColumnByName(catalogues.Columns, columns.Names[static_cast<size_t>(n - 1)]);
            searchFields = searchFields || before != chosen;
            columns.SetColumn(n, nullptr);
            if (chosen) columns.SetColumn(n, chosen);
        }
        return changed;
    };
    internalOrder = choices(Internal, s.InternalSearchColumns);
    externalOrder = choices(External, s.ExternalSearchColumns);
}

}  // namespace console
