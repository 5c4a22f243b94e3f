// The main window's two directory panes: each a list view over the list the
// pane shows (a column's index of the directory, or the filter result of a
// search) with a picture column for the busy lamp and one text column per
// display column of the settings, and up to six search fields. The views
// are virtual: only the rows on screen are asked for their texts, a
// contact's change repaints its visible rows, and the count follows the
// list. The panes own the server-loaded directory, its download jobs and its
// search thread. Main thread only.
#pragma once

#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/events/DirectoryLoading.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TSearchThread.h"

#include <QAbstractTableModel>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace console {

class TRuntimeEventsThread;

// The rows of one pane.
class TDirectoryListModel final : public QAbstractTableModel, public IDirectoryView {
public:
    TDirectoryListModel(const TStringConstants& texts, QTreeView& view);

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

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void RowsMoved(int kind, int oldIndex, int newIndex) override;
    void ContactChanged(const std::string& contactRef) override;
    void CountChanged() override;

private:
    // The rows on screen (first, last), or (0, -1).
    std::pair<int, int> VisibleRows() const;
    void RepaintRows(int first, int last);

    const TStringConstants& texts_;
    QTreeView& view_;
    std::vector<const TDisplayColumn*> columns_;
    TSearchResult shown_;
    int count_ = 0;
};

struct TDirectoryPanel {
    TEnhancedColumnsListView* View = nullptr;
    TDirectoryListModel* Model = nullptr;
    QWidget* SearchBasePanel = nullptr;
    std::array<QLabel*, 6> Labels{};
    std::array<TFilterAlignEdit*, 6> Edits{};
    std::array<const TDisplayColumn*, 6> EditColumns{};
    TSearchInfo Context;
    TContactSortList* SortList = nullptr;
    // The display columns behind the text columns (the settings' list).
    std::vector<TDisplayColumn*> Columns;
};

class TDirectoryPanels {
public:
    TDirectoryPanels(TConsoleContext& ctx, TColumnCatalogues& catalogues, TEnhancedColumnsListView* internalView,
                     QWidget* internalPanel, TEnhancedColumnsListView* externalView, QWidget* externalPanel);
    ~TDirectoryPanels();
    TDirectoryPanels(const TDirectoryPanels&) = delete;
    TDirectoryPanels& operator=(const TDirectoryPanels&) = delete;

    // The directory's download jobs go to the scheduler.
    void Bind(TRuntimeEventsThread& events);
    // The search thread, once the contact properties are in.
    void CreateSearchThread();
    TSearchThread* SearchThread() { return search_.get(); }
    // The search fields' columns from the settings, the views' columns.
    void SetupSearchFields();
    // Starts the search of the pane whose search field has this tag (1 to 6
    // internal, 11 to 16 external).
    void PerformSearch(intptr_t tag);
    // The operator clicked a column header of a pane.
    void ColumnClick(TDirectoryPanel& panel, int column);
    // A pane's toggle-contacts action fired (kind 0 internal, 1 external);
    // the checked states of both toggles are kept as the search columns'
    // filter flags.
    void SearchFilterSpeedButtonClick(int kind, bool internalChecked, bool externalChecked);
    // Each pane in turn: fields holding text are emptied (and a filter
    // result dropped); otherwise a selected entry is deselected.
    void GP_ResetSearch();
    // The clear-down of the directory: the search thread stopped and freed
    // (the next logon's properties make a new one), the search fields
    // emptied, both panes showing no row, then every contact with its
    // numbers and devices, the sort lists, the groups, their numbers and
    // allocations, the contact properties and the region names freed.
    void ClearDown();

    TDirectory& Directory() { return *directory_; }
    TDirectoryLoader& Loader() { return *loader_; }
    TDirectoryPanel& Internal() { return panels_[0]; }
    TDirectoryPanel& External() { return panels_[1]; }

private:
    void BuildPanel(TDirectoryPanel& panel, int kind, TEnhancedColumnsListView* view, QWidget* host);
    void EditChanged(intptr_t tag);
    // Empties a field without starting a search.
    static void GP_ClearEdit(TFilterAlignEdit* edit);
    // Shows the whole list of the current sort column in place of a filter result.
    void DropFilterResult(TDirectoryPanel& panel);
    void GP_PerformSearch(TDirectoryPanel& panel);

    TConsoleContext& ctx_;
    TColumnCatalogues& catalogues_;
    std::unique_ptr<TDirectory> directory_;
    std::unique_ptr<TDirectoryLoader> loader_;
    std::array<TDirectoryPanel, 2> panels_;
    // Freed first: it reads the directory.
    std::unique_ptr<TSearchThread> search_;
};

}  // namespace console
