/*
 * Offers a sorted list of page groups and ends with mrOk only while one is selected.
 * SetEnvironment fills the list and stores the group pointer in each item, and SelectedGroup reads
 * it back from the selection. Selection changes drive the OK button through PageListViewClick. The
 * groups are not owned here and must stay alive for as long as the selection is read.
 */
#include "console/dialogs/TSelectPageGroupForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TPagingObjects.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace console {

namespace {

// Holds the group pointer beside the item's visible text. SetEnvironment writes it and
// SelectedGroup reads it, so both must use the same role and column 0.
constexpr int kGroupRole = Qt::UserRole;

}  // namespace

TSelectPageGroupForm::TSelectPageGroupForm(TConsoleContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setModal(true);
    setWindowTitle("Internal Page");
    setProperty("helpContext", 278);
    auto* top = new QVBoxLayout(this);
    PageListView = new QTreeWidget(this);
    PageListView->setRootIsDecorated(false);
    PageListView->setColumnCount(1);
    PageListView->setHeaderLabels({"Page Group"});
    PageListView->header()->resizeSection(0, 226);
    PageListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PageListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PageListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting on, the rows are ordered by name whatever the order of the incoming vector.
    PageListView->setSortingEnabled(true);
    PageListView->sortByColumn(0, Qt::AscendingOrder);
    top->addWidget(PageListView);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    PageButton = new QPushButton("&OK", this);
    PageButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel", this);
    buttons->addWidget(PageButton);
    buttons->addWidget(CancelButton);
    top->addLayout(buttons);
    connect(PageButton, &QPushButton::clicked, this, [this] { PageButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // The selection signal covers the mouse, the keyboard and selection from code, so the button
    // state follows all three.
    connect(PageListView, &QTreeWidget::itemSelectionChanged, this, [this] { PageListViewClick(); });
    // A double click acts as OK, but only under the same condition as the button.
    connect(PageListView, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (PageButton->isEnabled()) PageButtonClick();
    });
}

void TSelectPageGroupForm::SetEnvironment(const std::vector<TPageGroup*>& pageGroups)
{
    try {
        PageListView->clear();
        for (TPageGroup* group : pageGroups) {
            if (!group) continue;
            auto* item = new QTreeWidgetItem(PageListView);
            item->setText(0, QString::fromStdString(group->Name));
            // The pointer is stored as void*, and SelectedGroup casts it back to the same type.
            // Since the choice is not looked up by name, two groups with equal names stay
            // distinct.
            item->setData(0, kGroupRole, QVariant::fromValue(static_cast<void*>(group)));
        }
        // Item 0 is the first in sort order, not the first in the vector: "Sales" followed by
        // "Accounts" preselects "Accounts".
        if (QTreeWidgetItem* first = PageListView->topLevelItem(0)) {
            PageListView->setCurrentItem(first);
            // SelectedGroup reads the selection and not the current item, so the row has to be
            // selected as well.
            first->setSelected(true);
        }
        // Set directly so that an empty list disables OK without depending on a selection signal.
        PageButton->setEnabled(PageListView->topLevelItemCount() > 0);
        PageListView->setFocus();
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

TPageGroup* TSelectPageGroupForm::SelectedGroup() const
{
    const QList<QTreeWidgetItem*> selected = PageListView->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return static_cast<TPageGroup*>(selected.first()->data(0, kGroupRole).value<void*>());
}

void TSelectPageGroupForm::PageButtonClick()
{
    try {
        // The selection is tested again here, because this public method can be called without
        // going through the button. Without a group the dialog stays open, and the message appears
        // only if a prompt service is present.
        if (SelectedGroup()) {
            done(mrOk);
            return;
        }
        if (ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strMUST_SPECIFY_PAGE_GROUP, mbOK);
        PageListView->setFocus();
    } catch (const std::exception& e) {
        Exception("PageButtonClick", e);
    }
}

void TSelectPageGroupForm::PageListViewClick()
{
    try {
        // A selection can also be removed, for example with Ctrl and a click, and then OK is
        // disabled.
        PageButton->setEnabled(SelectedGroup() != nullptr);
    } catch (const std::exception& e) {
        Exception("PageListViewClick", e);
    }
}

void TSelectPageGroupForm::Exception(const char* routine, const std::exception& e)
{
    // Log entries carry the prefix "TPageForm.", so a failure in the button handler is found under
    // "TPageForm.PageButtonClick".
    GP_LogException(ctx_, Quoted(std::string("TPageForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
