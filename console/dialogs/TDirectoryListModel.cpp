/*
 * Presents a search result to a tree view as a flat table, with picture columns first and text
 * columns after them. The underlying result can change before the view is told, so count_ holds
 * the row count the view knows and shown_.Count() the real one. Change notices compare the two and
 * then repaint, insert or reset. While bulk_ is above zero they are merely noted in added_,
 * repaint_ and recount_, and EndBulk settles them. Added rows may wait longer still, until
 * ShowPending takes them in.
 */
#include "console/dialogs/TDirectoryListModel.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TSharedPictures.h"

#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"

#include "common/platform/TDateTime.h"

#include <QColor>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace console {

namespace {

TInternalDevice::TStatusTexts StatusTexts(const TStringConstants& t)
{
    TInternalDevice::TStatusTexts texts;
    texts.OnHook = t.strDS_ONHOOK;
    texts.DoNotDisturb = t.strDO_NOT_DISTURB_CAPTION;
    // HintText recognises a diverted device by comparing its status text with this same string, so
    // the two must stay the same.
    texts.Diverted = t.strDS_DIVERTED;
    texts.Campon = t.strCAMPON_TEXT;
    texts.OffHook = t.strOFFHOOK_CAPTION;
    texts.Ringing = t.strDS_RINGING;
    texts.Talking = t.strDS_TALKING;
    return texts;
}

}  // namespace

TDirectoryListModel::TDirectoryListModel(const TStringConstants& texts, QTreeView& view)
    : QAbstractTableModel(&view), texts_(texts), view_(view)
{
    // The operator's press or key acts on the rows as they are now.
    view_.installEventFilter(this);
    // Mouse presses reach the viewport and keys reach the view itself, so both need the filter.
    view_.viewport()->installEventFilter(this);
}

bool TDirectoryListModel::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ContextMenu:
    case QEvent::FocusIn:
    case QEvent::DragEnter:
    case QEvent::Drop:
        // Taking in the waiting rows before the view handles the event means a click or key meets
        // the row positions of the current result.
        ShowPending();
        break;
    default: break;
    }
    // The event is not consumed, so the view still handles it.
    return false;
}

void TDirectoryListModel::SetColumns(std::vector<const TDisplayColumn*> columns)
{
    beginResetModel();
    // Status and notes are present whatever the flags; bits 4, 2 and 1 add the others. Flags 5
    // give status, page, notes, alternates. pictureFlags_ must be set before this call, as it is
    // read only here.
    pictures_ = {pkStatus};
    if (pictureFlags_ & 4) pictures_.push_back(pkPage);
    if (pictureFlags_ & 2) pictures_.push_back(pkMeeting);
    pictures_.push_back(pkNotes);
    if (pictureFlags_ & 1) pictures_.push_back(pkAlternates);
    columns_ = std::move(columns);
    endResetModel();
}

const TDisplayColumn* TDirectoryListModel::TextColumnAt(int column) const
{
    // With 4 picture columns, column 5 gives 1, the second text column, while column 2 gives -2
    // and so null.
    const int at = column - PictureCount();
    return at >= 0 && at < static_cast<int>(columns_.size()) ? columns_[static_cast<size_t>(at)] : nullptr;
}

void TDirectoryListModel::Show(const TSearchResult& result)
{
    beginResetModel();
    shown_ = result;
    count_ = shown_.Count();
    // Waiting positions and flags refer to the previous result and would shift the wrong rows in
    // this one.
    added_.clear();
    repaint_ = recount_ = false;
    endResetModel();
}

TCustomDisplayObject* TDirectoryListModel::Row(int row) const
{
    // Both limits matter: count_ is what the view was told, and the result may already have shrunk
    // below it.
    if (row < 0 || row >= count_ || row >= shown_.Count()) return nullptr;
    return shown_.Row(row);
}

// Rows have no children, so a valid parent has none to report.
int TDirectoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int TDirectoryListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size()) + PictureCount();
}

QPixmap TDirectoryListModel::EntryPicture(const TCustomDisplayObject& entry, TPictureKind kind)
{
    QPixmap picture;
    switch (kind) {
    case pkStatus: {
        // Presence, else the busy lamp, else the number's kind (the
        // legend's first six pictures are the kinds 2 to 7); an entry
        // with none of them shows the not-monitored telephone.
        picture = PresencePicture(entry.GetPresenceBitmap());
        const int32_t type = entry.GetNumberType();
        if (picture.isNull()) picture = SharedPicture(type >= 2 && type <= 7 ? type - 1 : 7);
        break;
    }
    case pkPage: picture = DevicePicture(entry.GetPageBitmap()); break;
    case pkMeeting:
        // The legend's calendar pages: scheduled, and busy now.
        if (const auto meeting = entry.GetMeetingBitmap(); meeting != TCustomDisplayObject::mpNone)
            picture = SharedPicture(meeting == TCustomDisplayObject::mpBusy ? 28 : 27);
        break;
    case pkNotes: picture = SharedPicture(entry.GetNotesBitmap()); break;
    case pkAlternates: picture = SharedPicture(entry.GetAlternatesBitmap()); break;
    }
    return picture;
}

// A picture column has no caption: its header shows a picture of the kind
// its lines show (a telephone, the whisper page, a meeting, notes,
// alternate numbers).
QIcon TDirectoryListModel::HeaderPicture(TPictureKind kind)
{
    switch (kind) {
    case pkStatus: return QIcon(SharedPicture(11));
    case pkPage: return QIcon(SharedPicture(24));
    case pkMeeting: return QIcon(SharedPicture(27));
    case pkNotes: return QIcon(SharedPicture(29));
    case pkAlternates: return QIcon(SharedPicture(31));
    }
    return {};
}

QVariant TDirectoryListModel::data(const QModelIndex& index, int role) const
{
    const TCustomDisplayObject* entry = Row(index.row());
    if (!entry) return {};
    if (role == Qt::DisplayRole) {
        const TDisplayColumn* column = TextColumnAt(index.column());
        if (!column) return {};
        // Counts text cells handed out, so one row with three text columns adds three.
        ++RowsAsked;
        return Q(entry->GetColumnText(column->DefaultHeaderText));
    }
    if (role == Qt::DecorationRole && index.column() < PictureCount()) {
        const QPixmap picture = EntryPicture(*entry, pictures_[static_cast<size_t>(index.column())]);
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    // The hint depends on the row alone, so it is the same over each of its columns.
    if (role == Qt::ToolTipRole) {
        const std::string hint = HintText(*entry);
        return hint.empty() ? QVariant() : QVariant(Q(hint));
    }
    return {};
}

QVariant TDirectoryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DecorationRole && section >= 0 && section < PictureCount())
        return HeaderPicture(pictures_[static_cast<size_t>(section)]);
    if (role != Qt::DisplayRole) return {};
    const TDisplayColumn* column = TextColumnAt(section);
    return column ? QVariant(Q(column->HeaderText)) : QVariant();
}

std::string TDirectoryListModel::HintText(const TCustomDisplayObject& entry) const
{
    std::string hint;
    const TContactRepository* contact = entry.Repository;
    if (const TOPRContactStatus* status = contact ? contact->ContactStatus.get() : nullptr) {
        // The whole part of the value is the date and the fraction is the time of day. 45000.5 has
        // a date and noon; 45000 has a date only; 0 has neither, and both lines stay blank.
        const double days = std::floor(status->Expiry.Value);
        const bool hasDate = days != 0.0;
        const bool hasTime = status->Expiry.Value - days != 0.0;
        hint += "[ PRESENCE STATUS ]\r\n";
        hint += "Status: " + status->GetStatusText() + "\r\n";
        hint += "Expiry Date: " + (hasDate ? common::FormatDateTime("ddddd", status->Expiry) : std::string()) + "\r\n";
        hint += "Expiry Time: " + (hasTime ? common::FormatDateTime("t", status->Expiry) : std::string()) + "\r\n";
        hint += "Alternate Details: " + status->GetAlternateText() + "\r\n";
        hint += "Info: " + status->Information + "\r\n\r\n";
    }
    if (const TInformationDetails* info = contact ? contact->Info.get() : nullptr) {
        if (!Trim(info->Information).empty()) hint += "[ INFORMATION ]\r\n" + info->Information + "\r\n\r\n";
        if (!Trim(info->AbsentMessage).empty()) hint += "[ ABSENT MESSAGE ]\r\n" + info->AbsentMessage + "\r\n";
    }
    const TInternalDevice* device = entry.GetDevice();
    if (!device) return hint;
    if (device->GetStatusText(StatusTexts(texts_)) == texts_.strDS_DIVERTED) {
        hint += "[ DIVERT ]\r\n";
        // Writes one target, for example "No Answer: 2001 - Reception". Without a display name the
        // number stands alone, and a voicemail target shows that word instead of its number.
        const auto line = [&](const char* label, const TInternalDevice* to) {
            hint += label;
            if (!to) {
                hint += "None";
            } else if (to->Voicemail) {
                hint += "Voicemail";
            } else {
                hint += to->Number;
                if (!to->DisplayName.empty()) hint += " - " + to->DisplayName;
            }
            hint += "\r\n";
        };
        line("Immediate: ", device->ImmediateForward);
        line("No Answer: ", device->NoAnswerForward);
        line("On Busy: ", device->BusyForward);
    }
    if (device->CampedOnCalls > 0) hint += "[ CAMPED ON CALLS ]\r\n" + std::to_string(device->CampedOnCalls);
    return hint;
}

std::pair<int, int> TDirectoryListModel::VisibleRows() const
{
    // An empty range with last below first, which makes the callers' loops and RepaintRows do
    // nothing.
    if (count_ == 0) return {0, -1};
    const QModelIndex top = view_.indexAt(QPoint(1, 1));
    const QModelIndex bottom = view_.indexAt(QPoint(1, view_.viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    // No row at the bottom edge means the list ends above it, so the last row is the limit.
    const int last = bottom.isValid() ? bottom.row() : count_ - 1;
    return {first, std::min(last, count_ - 1)};
}

void TDirectoryListModel::RepaintRows(int first, int last)
{
    // Also keeps the loops above from announcing a range when no text columns are set.
    if (first > last || columns_.empty()) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void TDirectoryListModel::RowsMoved(int kind, int oldIndex, int newIndex)
{
    // Notices for another sort kind, or arriving while a filtered result is shown, are passed
    // over.
    if (shown_.Filter || kind != SortKind) return;
    if (bulk_ > 0) {
        NoteAdded(newIndex);
        return;
    }
    ShowPending();
    if (shown_.Count() != count_) {
        // A row was added: the count follows, and the rows from it on move.
        const int row = std::min(newIndex, count_);
        beginInsertRows({}, row, row);
        // Qt requires the row count to change between the begin and end calls.
        count_ = shown_.Count();
        endInsertRows();
        return;
    }
    const auto [first, last] = VisibleRows();
    // A move shifts the rows between the two positions, and just the visible ones are repainted.
    // From 40 to 10 with rows 20 to 35 in view repaints 20 to 35. A negative oldIndex leaves
    // newIndex as the only row.
    const int from = std::max(std::min(oldIndex < 0 ? newIndex : oldIndex, newIndex), first);
    const int to = std::min(std::max(oldIndex, newIndex), last);
    RepaintRows(from, to);
}

void TDirectoryListModel::NoteAdded(int row)
{
    // The count the view would have with the waiting rows. With 100 known and 2 waiting it is 102:
    // a real count of 103 means another row was added, while 102 means a move, which needs a
    // repaint. Once recount_ is set, positions no longer matter.
    const int before = count_ + static_cast<int>(added_.size());
    if (!recount_ && shown_.Count() != before) {
        added_.push_back(std::min(row, before));
    } else {
        repaint_ = true;
    }
}

void TDirectoryListModel::RowsAdded(int kind, const std::vector<int>& rows)
{
    if (shown_.Filter || kind != SortKind || rows.empty()) return;
    // As RowsMoved notes each in a slice; outside one, the rows are shown
    // in one layout change rather than one insert each.
    for (const int row : rows) NoteAdded(row);
    if (bulk_ == 0) ShowPending();
}

void TDirectoryListModel::ContactChanged(const std::string& contactRef)
{
    // Rows out of view need no notice, as the view asks for their data when they scroll in. The
    // loop runs on after a match because a contact can have several rows.
    const auto [first, last] = VisibleRows();
    for (int row = first; row <= last; ++row) {
        const TCustomDisplayObject* entry = Row(row);
        if (entry && entry->ContactRef == contactRef) RepaintRows(row, row);
    }
}

void TDirectoryListModel::CountChanged()
{
    if (bulk_ > 0) {
        // A count that the noted additions do not explain means their positions cannot be relied
        // on, so EndBulk resets. With 100 known and 2 waiting, a count of 101 does this.
        if (shown_.Count() != count_ + static_cast<int>(added_.size())) recount_ = true;
        return;
    }
    // Rows still waiting are taken in with the rest.
    if (shown_.Count() == count_ && added_.empty()) return;
    // The reset below already covers the waiting rows; keeping them would shift kept indexes a
    // second time.
    added_.clear();
    beginResetModel();
    count_ = shown_.Count();
    endResetModel();
}

void TDirectoryListModel::EndBulk()
{
    // Slices can nest, and only the outermost end settles the changes. An end without an open
    // slice is ignored.
    if (bulk_ == 0 || --bulk_ > 0) return;
    const bool repaint = repaint_;
    repaint_ = false;
    if (recount_) {
        // Rows went as well: the list is taken again, as outside a slice.
        recount_ = false;
        added_.clear();
        beginResetModel();
        count_ = shown_.Count();
        endResetModel();
        return;
    }
    if (!added_.empty()) {
        // With 200 rows known and 50 waiting, the 50 wait. With none known, as on a first fill,
        // they are shown at once.
        if (static_cast<int>(added_.size()) < count_) {
            // Fewer than the view knows: they wait (see BeginBulk).
            return;
        }
        ShowPending();
        return;
    }
    if (repaint) {
        const auto [first, last] = VisibleRows();
        RepaintRows(first, last);
    }
}

void TDirectoryListModel::ShowPending()
{
    if (bulk_ > 0 || added_.empty()) return;
    {
        // A layout change keeps the selection and the current row, which a reset would lose.
        emit layoutAboutToBeChanged();
        // Each kept index (the selection, the current row) moves down by
        // the rows added at or above it, in the order they were added.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& kept : from) {
            int row = kept.row();
            // Each position was noted with the earlier additions already counted, so it is
            // compared with the row as moved so far. A kept row 5 with additions at 3 and then 6
            // goes to 6 and then 7.
            for (const int at : added_) {
                if (at <= row) ++row;
            }
            // createIndex is used because index() checks against count_, which is still the old
            // value here, and would refuse a row moved past the old end.
            to.push_back(createIndex(row, kept.column()));
        }
        count_ = shown_.Count();
        added_.clear();
        changePersistentIndexList(from, to);
        emit layoutChanged();
    }
}

}  // namespace console
