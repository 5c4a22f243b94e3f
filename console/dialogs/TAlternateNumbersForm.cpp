/*
 * Shows the number lines of one contact in a tool window that slides open at a fixed place.
 * SetEnvironment comes first: it stores the place, sets up the columns and fills the list through
 * UpdateScreen; showing the form then animates it to the stored place. The vector of lines and the
 * rows of the list run in parallel, row n showing line n, and choosing and removing rely on that.
 * The form only points to the lines and the contact, so an object that goes away must be taken out
 * by RemoveItemFromScreen or a refill.
 */
#include "console/dialogs/TAlternateNumbersForm.h"

#include "console/dialogs/ContactNumberLines.h"
#include "console/dialogs/TDirectoryListModel.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/base/ConsoleText.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace console {

namespace {

constexpr int kHeight = 250;
constexpr int kSlideMs = 150;
// The picture columns before the texts: status, whisper page, meeting, notes.
constexpr TDirectoryListModel::TPictureKind kPictures[] = {TDirectoryListModel::pkStatus, TDirectoryListModel::pkPage,
                                                           TDirectoryListModel::pkMeeting, TDirectoryListModel::pkNotes};
constexpr int kPictureCount = static_cast<int>(std::size(kPictures));

}  // namespace

// Both column lists are kept by reference and read again at each refill, so they must outlive the
// form.
TAlternateNumbersForm::TAlternateNumbersForm(TConsoleContext& ctx, const TDisplayColumnList& columns,
                                             const TDisplayColumnList& order, QWidget* parent)
    : QDialog(parent, Qt::Tool), ctx_(ctx), columns_(columns), order_(order)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    list_->setPalette(palette);
    layout->addWidget(list_);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ChooseSelected(); });
    connect(list_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int width) {
        // A resized column keeps its width for this list.
        const int at = section - kPictureCount;
        // Sections 0 to 3 are pictures and have no stored width; section 5 is display column 1.
        if (at >= 0 && at < columns_.Count()) columns_.Items(at)->AlternateWidth = width;
    });
    slide_ = new QPropertyAnimation(this, "geometry", this);
    slide_->setDuration(kSlideMs);
}

TAlternateNumbersForm::~TAlternateNumbersForm() = default;

void TAlternateNumbersForm::SetEnvironment(TCustomDisplayObject* entry, int top, int width, int left,
                                           const QRect& screen)
{
    try {
        QRect place(left, top, width, kHeight);
        // On a screen whose last line is 767, a top of 600 would end at 849, so the form moves up
        // to 518 and ends at 767. Too much width is cut instead: left 900 and width 300 with a
        // last pixel column of 1023 leave 124.
        if (place.bottom() > screen.bottom()) place.moveTop(screen.bottom() - kHeight + 1);
        if (place.right() > screen.right()) place.setWidth(screen.right() - left + 1);
        placed_ = place;
        setGeometry(place);
        // The picture columns, then one column per display column.
        QStringList headers;
        for (int i = 0; i < kPictureCount; ++i) headers << QString();
        for (int i = 0; i < columns_.Count(); ++i) headers << QString::fromStdString(columns_.Items(i)->HeaderText);
        list_->setColumnCount(static_cast<int>(headers.size()));
        list_->setHeaderLabels(headers);
        for (int i = 0; i < kPictureCount; ++i)
            list_->headerItem()->setIcon(i, TDirectoryListModel::HeaderPicture(kPictures[i]));
        list_->header()->setMinimumSectionSize(20);
        for (int i = 0; i < columns_.Count(); ++i) {
            const int32_t stored = columns_.Items(i)->AlternateWidth;
            // A width of 0 or less counts as none stored, and the list's own width stays.
            if (stored > 0) list_->setColumnWidth(kPictureCount + i, stored);
        }
        if (entry) {
            setWindowTitle(QString::fromStdString(FormatText(ctx_.Texts.strALTERNATE_NUMBERS_FOR,
                                                             {Trim(entry->GetFullName())})));
            list_->clearSelection();
            UpdateScreen(entry->Repository);
        }
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TAlternateNumbersForm::UpdateScreen(TContactRepository* contact)
{
    try {
        // The row must be read before clear(), which drops it; a refill keeps the operator on the
        // same row number when it still exists and otherwise goes to the first.
        const int selected = list_->currentIndex().row();
        list_->clear();
        lines_.clear();
        contact_ = contact;
        if (contact) lines_ = ContactNumberLines(ctx_.Texts, *contact, order_);
        for (TCustomDisplayObject* line : lines_) {
            auto* item = new QTreeWidgetItem(list_);
            for (int c = 0; c < kPictureCount; ++c) {
                const QPixmap picture = TDirectoryListModel::EntryPicture(*line, kPictures[c]);
                if (!picture.isNull()) item->setData(c, Qt::DecorationRole, picture);
            }
            for (int c = 0; c < columns_.Count(); ++c)
                item->setText(kPictureCount + c,
                              QString::fromStdString(line->GetColumnText(columns_.Items(c)->DefaultHeaderText)));
        }
        const int count = static_cast<int>(lines_.size());
        if (count > 0) list_->setCurrentItem(list_->topLevelItem(selected >= 0 && selected < count ? selected : 0));
    } catch (const std::exception& e) {
        Exception("UpdateScreen", e);
    }
}

void TAlternateNumbersForm::RemoveItemFromScreen(const void* object)
{
    try {
        // Looks for the address only and does not read the object; one that is not shown changes
        // nothing.
        const auto at = std::find(lines_.begin(), lines_.end(), object);
        if (at == lines_.end()) return;
        const int row = static_cast<int>(at - lines_.begin());
        const bool wasSelected = list_->currentIndex().row() == row;
        lines_.erase(at);
        delete list_->takeTopLevelItem(row);
        const int count = static_cast<int>(lines_.size());
        // The next line moves into the gap: of 5 lines, removing row 1 selects row 1 again, and
        // removing row 4 selects row 3.
        if (wasSelected && count > 0) list_->setCurrentItem(list_->topLevelItem(std::min(row, count - 1)));
    } catch (const std::exception& e) {
        Exception("RemoveItemFromScreen", e);
    }
}

void TAlternateNumbersForm::ChooseSelected()
{
    try {
        const int row = list_->currentIndex().row();
        // An empty std::function would throw when called, so NumberChosen is tested too. Without a
        // selected line the form still closes with OK, but no number is handed on.
        if (row >= 0 && row < static_cast<int>(lines_.size()) && NumberChosen)
            NumberChosen(lines_[static_cast<size_t>(row)]->GetNumber());
        accept();
    } catch (const std::exception& e) {
        Exception("AlternateNumbersListViewDblClick", e);
    }
}

void TAlternateNumbersForm::keyPressEvent(QKeyEvent* event)
{
    // Keys with Shift, Ctrl or Alt go no further, so Shift+Enter chooses nothing. The keypad flag
    // is not tested, which lets the keypad's Enter through.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ChooseSelected();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TAlternateNumbersForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Slides down from its top edge.
    if (placed_.isValid()) {
        slide_->stop();
        // Starts 1 pixel high at the final place and width, so only the height grows. The stop()
        // before it covers a form shown again during a running slide.
        slide_->setStartValue(QRect(placed_.left(), placed_.top(), placed_.width(), 1));
        slide_->setEndValue(placed_);
        slide_->start();
    }
}

// Moving back raises another move event, which finds the form at its place and ends there; moves
// during the slide are left to the animation.
void TAlternateNumbersForm::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // The pop-up stays where it was put.
    if (placed_.isValid() && event->pos() != placed_.topLeft() && slide_->state() != QAbstractAnimation::Running)
        move(placed_.topLeft());
}

void TAlternateNumbersForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TAlternateNumbersForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
