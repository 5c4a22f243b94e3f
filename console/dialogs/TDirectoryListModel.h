// The rows of a directory list: a virtual table over the list a directory
// pane (or the alternate picker) shows, a column's index of the directory or
// the filter result of a search, with its picture columns (the status
// picture, then as the view has them the paging, meeting, notes and
// alternates pictures) and one text column per display column. Only the rows on screen are asked for
// their texts, a contact's change repaints its visible rows, and the count
// follows the list. Main thread only.
#pragma once

#include "console/model/TDirectoryModel.h"
#include "console/model/TDisplayColumn.h"
#include "console/model/TSearchThread.h"
#include "console/model/base/TStringConstants.h"

#include <QAbstractTableModel>
#include <QTreeView>

#include <string>
#include <utility>
#include <vector>

namespace console {

// The rows of one pane.
class TDirectoryListModel final : public QAbstractTableModel, public IDirectoryView {
public:
    TDirectoryListModel(const TStringConstants& texts, QTreeView& view);

    // Which optional picture columns the view has: bit 4 the paging picture,
    // bit 2 the meeting picture, bit 1 the alternates picture (the status and
    // notes pictures are always there). Takes effect at the next SetColumns.
    enum TPictureKind : int { pkStatus, pkPage, pkMeeting, pkNotes, pkAlternates };
    void SetPictureColumns(int flags) { pictureFlags_ = flags; }
    // The picture of an entry for a picture column (none: an empty cell),
    // and the picture that heads that column.
    static QPixmap EntryPicture(const TCustomDisplayObject& entry, TPictureKind kind);
    static QIcon HeaderPicture(TPictureKind kind);
    // The picture columns in order, and the number of columns before the texts.
    const std::vector<TPictureKind>& PictureColumns() const { return pictures_; }
    int PictureCount() const { return static_cast<int>(pictures_.size()); }
    // The display column of a view column, or none for a picture column.
    const TDisplayColumn* TextColumnAt(int column) const;
    void SetColumns(std::vector<const TDisplayColumn*> columns);
    const std::vector<const TDisplayColumn*>& TextColumns() const { return columns_; }
    // Shows a list (PopulateInternalDirectoryList and its twin).
    void Show(const TSearchResult& result);
    const TSearchResult& Shown() const { return shown_; }
    TCustomDisplayObject* Row(int row) const;
    // The column kind the shown index is sorted by.
    int SortKind = KindLastName;
    // The busy-lamp hint of an entry (divert and camped-on calls).
    std::string HintText(const TCustomDisplayObject& entry) const;
    // Rows filled with texts so far (the view asks for the visible ones).
    mutable int RowsAsked = 0;
    // While a download slice files entries (nested calls count), the rows
    // it adds are told to the view in one layout change that keeps the
    // selection on its entries: a slice adds hundreds of rows, and each
    // insert signal costs the view and its selection. The view lays out
    // every row again at each change, so a slice that adds fewer rows than
    // the view knows leaves them waiting: they are shown once the waiting
    // rows reach that many, before the operator's next press or key on the
    // view, or when ShowPending is called (at the end of the download's
    // job, and before a row is selected by its position in code). A
    // directory of many thousand rows is thus laid out a few times, not at
    // every slice.
    void BeginBulk() { ++bulk_; }
    void EndBulk();
    void ShowPending();
    bool RowsPending() const { return !added_.empty() && bulk_ == 0; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void RowsMoved(int kind, int oldIndex, int newIndex) override;
    void RowsAdded(int kind, const std::vector<int>& rows) override;
    void ContactChanged(const std::string& contactRef) override;
    void CountChanged() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rows on screen (first, last), or (0, -1).
    std::pair<int, int> VisibleRows() const;
    void RepaintRows(int first, int last);
    // A row added within a slice waits to be shown (see BeginBulk); where
    // the count does not tell it (the list is taken again, or a row moved
    // within it) the visible rows are repainted as the slice ends.
    void NoteAdded(int row);

    const TStringConstants& texts_;
    QTreeView& view_;
    std::vector<const TDisplayColumn*> columns_;
    int pictureFlags_ = 7;
    std::vector<TPictureKind> pictures_{pkStatus, pkPage, pkMeeting, pkNotes, pkAlternates};
    TSearchResult shown_;
    int count_ = 0;
    int bulk_ = 0;
    // During a bulk change: where each added row went, in the order added
    // (as one insert each would have said); whether rows moved or went.
    std::vector<int> added_;
    bool repaint_ = false;
    bool recount_ = false;
};

}  // namespace console
