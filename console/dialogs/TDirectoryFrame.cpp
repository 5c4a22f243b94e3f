/*
 * Shows one contact's lines in a tree widget used as a flat list. lines_ holds pointers the frame
 * does not own, and row n of the widget stands for lines_[n]. UpdateScreen, ColumnClick and
 * RemoveItemFromScreen therefore change lines_ first and then call Fill to rebuild the rows.
 * SetEnvironment has to come first, since it supplies the columns and the order that the other
 * methods read.
 */
#include "console/dialogs/TDirectoryFrame.h"

#include "console/dialogs/ContactNumberLines.h"
#include "console/dialogs/TSharedPictures.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

TDirectoryFrame::TDirectoryFrame(TConsoleContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    list_->setPalette(palette);
    list_->header()->setSectionsClickable(true);
    list_->header()->setMinimumSectionSize(20);
    layout->addWidget(list_);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClick(column); });
}

// Keeps the addresses of both column lists, not copies, so they must outlive their use by the
// frame.
void TDirectoryFrame::SetEnvironment(TContactRepository* contact, int mode, int options,
                                     const TDisplayColumnList& columns, const TDisplayColumnList& order)
{
    try {
        columns_ = &columns;
        order_ = &order;
        mode_ = mode;
        options_ = options;
        sortColumn_ = -1;
        ascending_ = true;
        // The picture column takes list column 0, so display column i is list column i + 1
        // throughout this class.
        QStringList headers{"!"};
        for (int i = 0; i < columns.Count(); ++i) headers << QString::fromStdString(columns.Items(i)->HeaderText);
        list_->setColumnCount(static_cast<int>(headers.size()));
        list_->setHeaderLabels(headers);
        // The picture column is 40 wide plus 20 for each of the option bits 1, 2 and 4: options 5
        // gives 80, options 0 gives 40.
        const int pictures = 40 + 20 * ((options & 1 ? 1 : 0) + (options & 4 ? 1 : 0) + (options & 2 ? 1 : 0));
        list_->setColumnWidth(0, pictures);
        // Without a stored width a column takes its share of the main
        // window's contact panel (the frame itself has no width of its own
        // before its dialog is first shown).
        const int panel = ctx_.Window ? ctx_.Window->Metrics().ContactPanelWidth : width();
        // A panel of 620 with 5 columns gives (620 - 20) / 5 = 120 for each. The test for zero
        // columns prevents a division by zero.
        const int fallback = columns.Count() > 0 ? std::max(20, (panel - 20) / columns.Count()) : 20;
        int total = pictures;
        for (int i = 0; i < columns.Count(); ++i) {
            const TDisplayColumn* c = columns.Items(i);
            const int32_t stored = mode == 0 ? c->InternalWidth : mode == 1 ? c->ExternalWidth : c->AlternateWidth;
            list_->setColumnWidth(i + 1, mode != 3 && stored > 0 ? stored : fallback);
            // The width is read back from the list, so the total reflects what the list really
            // uses.
            total += list_->columnWidth(i + 1);
        }
        // The dialog that shows the frame is wide enough for every column.
        list_->setMinimumWidth(total + 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width());
        // Emptying both also drops the current row, so Fill starts on the first line, and a null
        // contact leaves an empty list.
        lines_.clear();
        list_->clear();
        if (contact) UpdateScreen(contact);
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TDirectoryFrame::UpdateScreen(TContactRepository* contact)
{
    try {
        // The lines come back in the order given by order_, so a sort made by a header click is
        // not carried over.
        lines_.clear();
        if (contact && order_) {
            lines_ = ContactNumberLines(ctx_.Texts, *contact, *order_);
            if (mode_ == 3) {
                // The main extension, then the presence forwarding line in
                // front of it.
                const auto toFront = [this](TCustomDisplayObject* line) {
                    if (!line) return;
                    // The line may already be in the list; taking it out first keeps it from
                    // appearing twice.
                    lines_.erase(std::remove(lines_.begin(), lines_.end(), line), lines_.end());
                    lines_.insert(lines_.begin(), line);
                };
                // The later call ends up in front: A, Main, B becomes Main, A, B and then Forward,
                // Main, A, B.
                toFront(contact->GetNumberOfType(1));
                if (contact->ContactStatus) toFront(contact->ContactStatus->AlternateLine.get());
            }
        }
        Fill();
    } catch (const std::exception& e) {
        Exception("UpdateScreen", e);
    }
}

void TDirectoryFrame::RemoveItemFromScreen(const TCustomDisplayObject* line)
{
    try {
        // Compares addresses only, without reading the line that is going away. A line not in the
        // list changes nothing, so the rows are not rebuilt.
        const auto at = std::find(lines_.begin(), lines_.end(), line);
        if (at == lines_.end()) return;
        lines_.erase(at);
        Fill();
    } catch (const std::exception& e) {
        Exception("RemoveItemFromScreen", e);
    }
}

QPixmap TDirectoryFrame::StatusPicture(const TCustomDisplayObject& line) const
{
    // A line standing for another contact shows its kind; a number that is
    // no internal one shows its telephone state when the options ask so;
    // else the presence, the busy lamp or the number's kind.
    if (dynamic_cast<const TPresenceAlternateDisplayObject*>(&line)) return SharedPicture(20);
    if (dynamic_cast<const TAssistantDisplayObject*>(&line)) return SharedPicture(37);
    if (dynamic_cast<const TAlternateDisplayObject*>(&line)) return SharedPicture(38);
    const int32_t type = line.GetNumberType();
    QPixmap picture;
    if ((options_ & 8) && type != 1) {
        // Without a device the picture stays null and the fallback by number type below applies.
        if (const TInternalDevice* device = line.GetDevice()) picture = DevicePicture(device->GetStatusBitmap());
    } else {
        picture = PresencePicture(line.GetPresenceBitmap());
    }
    // Types 2 to 7 map to pictures 1 to 6, so type 4 shows picture 3; other types show picture 7.
    if (picture.isNull()) picture = SharedPicture(type >= 2 && type <= 7 ? type - 1 : 7);
    return picture;
}

void TDirectoryFrame::Fill()
{
    // Must be read before clear(), which loses the current row.
    const int selected = list_->currentIndex().row();
    list_->clear();
    for (TCustomDisplayObject* line : lines_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setIcon(0, StatusPicture(*line));
        for (int c = 0; columns_ && c < columns_->Count(); ++c)
            item->setText(c + 1, QString::fromStdString(line->GetColumnText(columns_->Items(c)->DefaultHeaderText)));
    }
    const int count = static_cast<int>(lines_.size());
    // The row number is kept, not the line, so after a sort another line may be current. With 4
    // rows and the last one current, removing a line leaves 3 rows; row 3 no longer exists and row
    // 0 is chosen.
    if (count > 0) list_->setCurrentItem(list_->topLevelItem(selected >= 0 && selected < count ? selected : 0));
}

void TDirectoryFrame::ColumnClick(int column)
{
    try {
        if (!columns_ || column < 1 || column > columns_->Count()) return;  // the picture column does not sort
        ascending_ = column == sortColumn_ ? !ascending_ : true;
        sortColumn_ = column;
        // GetColumnText is asked by the default header text; HeaderText is just the caption shown.
        const std::string header = columns_->Items(column - 1)->DefaultHeaderText;
        const bool stringSearch = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->SearchType == "String Search";
        auto compare = [&](TCustomDisplayObject* a, TCustomDisplayObject* b) {
            const QString x = QString::fromStdString(a->GetColumnText(header));
            const QString y = QString::fromStdString(b->GetColumnText(header));
            const int r = stringSearch ? x.compare(y, Qt::CaseInsensitive) : x.toLower().localeAwareCompare(y.toLower());
            // Descending tests r > 0 instead of negating the ascending result: equal lines must
            // yield false both ways, or the comparison would break the strict ordering that the
            // sort requires.
            return ascending_ ? r < 0 : r > 0;
        };
        // Equal lines keep their previous order, so sorting by one column and then another leaves
        // the first as the secondary order.
        std::stable_sort(lines_.begin(), lines_.end(), compare);
        Fill();
    } catch (const std::exception& e) {
        // The log uses the name DirectoryListViewColumnClick for this method.
        Exception("DirectoryListViewColumnClick", e);
    }
}

TCustomDisplayObject* TDirectoryFrame::Selected() const
{
    const int row = list_->currentIndex().row();
    // With no current row the index is -1 and the result is null.
    return row >= 0 && row < static_cast<int>(lines_.size()) ? lines_[static_cast<size_t>(row)] : nullptr;
}

void TDirectoryFrame::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TDirectoryFrame.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
