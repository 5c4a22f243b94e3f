// The main window's two directory panes: each a list view over the list the
// pane shows (a column's index of the directory, or the filter result of a
// search) with a picture column for the busy lamp and one text column per
// display column of the settings, and up to six search fields. The views
// are virtual: only the rows on screen are asked for their texts, a
// contact's change repaints its visible rows, and the count follows the
// list. The panes own the server-loaded directory, its download jobs and its
// search thread. Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/dialogs/TDirectoryListModel.h"
#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TSearchThread.h"
#include "console/model/direct/TDBResultList.h"

#include <QAbstractTableModel>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QToolBar;
class QWidget;

namespace console {

class TCallObject;
class TDirectoryLoader;
class TRuntimeEventsThread;

struct TDirectoryPanel {
    TEnhancedColumnsListView* View = nullptr;
    TDirectoryListModel* Model = nullptr;
    QWidget* SearchBasePanel = nullptr;
    // The pane's toggles (call filter, contacts), left of the fields.
    QToolBar* ToolBar = nullptr;
    std::array<QLabel*, 6> Labels{};
    std::array<TFilterAlignEdit*, 6> Edits{};
    std::array<const TDisplayColumn*, 6> EditColumns{};
    TSearchInfo Context;
    // The list shown: the directory's own, or a call filter's.
    TContactSortList* SortList = nullptr;
    TContactSortList* DefaultList = nullptr;
    // The call whose filter's list is shown (compared only, never read).
    const void* OwnerCall = nullptr;
    // The display columns behind the text columns (the settings' list).
    std::vector<TDisplayColumn*> Columns;
};

// With the contact source "DIRECT" the panes search the contact tables
// through the database search thread instead (made once the properties and
// the database's details are in); its link enables the search fields while
// connected and logged on.
class TDirectoryPanels : public IDirectDBHost {
public:
    TDirectoryPanels(TConsoleContext& ctx, TColumnCatalogues& catalogues, TEnhancedColumnsListView* internalView,
                     QWidget* internalPanel, TEnhancedColumnsListView* externalView, QWidget* externalPanel);
    ~TDirectoryPanels() override;
    TDirectoryPanels(const TDirectoryPanels&) = delete;
    TDirectoryPanels& operator=(const TDirectoryPanels&) = delete;

    // The directory's download jobs go to the scheduler.
    void Bind(TRuntimeEventsThread& events);
    // The search thread, once the contact properties are in; the search
    // fields are then enabled while searching is allowed.
    void CreateSearchThread();
    // Whether the operator may search now (logged on, the logon download
    // under way); unbound: always.
    std::function<bool()> SearchAllowed;
    // Run after each search result a pane shows (the window refreshes the
    // action states of the selected entry); handed to the search thread
    // when it is made.
    std::function<void()> OnSearchResultShown;
    // Enables the search fields while there is a search thread and
    // searching is allowed; a field disabled is emptied (no search starts).
    void GP_SetSearchFieldEnableState();
    // Whether the fields may search now: the in-memory search while
    // searching is allowed, the database search while its link is up and
    // the operator logged on.
    bool SearchFieldsUsable() const;
    TSearchThread* SearchThread() { return search_.get(); }
    TDBSearchThread* DBSearchThread() { return dbSearch_.get(); }
    // The contact database's contacts held by the results, the presence
    // statuses and the assistant and alternate lines (with the database
    // search only).
    TDBContacts* DBContacts() { return dbContacts_.get(); }
    // A database contact's assistant and alternates are read (when due)
    // before they are shown or counted; nothing for the server's directory.
    void LoadDatabaseAlternates(TContactRepository* contact);
    // The contact database's details (the logon's database details) and
    // the operator's logon state, for the database search.
    std::function<TDirectDBDetails()> DirectDBDetails;
    std::function<bool()> OperatorLoggedOnState;
    // IDirectDBHost (any thread: the change reaches the fields on the main
    // loop).
    bool OperatorLoggedOn() const override;
    void SetSearchPanelsEnabled(bool enabled) override;
    // The database link's field state (main thread): the columns its table
    // holds an index for are marked searchable, then each field is enabled
    // when `enabled` and its column may be searched.
    void ApplySearchPanels(bool enabled);
    // With the database link up: the columns its contact table holds an
    // index for are marked search indexed.
    void MarkIndexedColumns();
    // The search fields' columns from the settings, the views' columns.
    void SetupSearchFields();
    // Starts the search of the pane whose search field has this tag (1 to 6
    // internal, 11 to 16 external).
    void PerformSearch(intptr_t tag);
    // The operator clicked a column header of a pane: with the server's
    // directory the column sorts the pane (the title column does not); the
    // contact database's results keep the database's order, their headers
    // take no click.
    void ColumnClick(TDirectoryPanel& panel, int column);
    // The headers of both panes for the logon state: logged on with the
    // contact database, the columns it cannot show are greyed (all but the
    // number, the type and the text fields); the columns sort on a click
    // with the server's directory only, the title column never.
    void GP_SetListViewColumnColour(bool loggedOn);
    // Whether a search field of the pane may search with the contact
    // source in use: with the contact database only the columns it holds an
    // index for, the number and the keyword.
    bool FieldSearchable(const TDirectoryPanel& panel, size_t field) const;
    // Binds the display columns to the contact properties (by field name in
    // the column catalogue, else in the number catalogue), once the
    // properties are in.
    void BindColumnProperties();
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

    // Whether the directory groups' allocations are in; unbound: always.
    std::function<bool()> DirGroupsLoaded;
    // The hooks the window binds (checked at start-up). SearchAllowed and
    // DirGroupsLoaded have an "always" for the panes alone; the window must
    // not search before the logon, so it needs both.
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(SearchAllowed), BRENVO_SEAM(DirectDBDetails), BRENVO_SEAM(OperatorLoggedOnState),
                BRENVO_SEAM(DirGroupsLoaded), BRENVO_SEAM(OnSearchResultShown)};
    }
    // The selected call changed: with call-filter busy lamps on, each pane
    // whose call-filter toggle is on shows the lists of the call's filter
    // (the whole directory for a call without one), its fields emptied.
    void GP_ProcessCallFilterDisplay(const TCallObject* call);
    // The call (none: any) left the lists: a pane showing its filter shows
    // the whole directory again.
    void GP_ResetDirGroupDisplay(const TCallObject* call);
    // A call-filter toggle changed (the settings hold both states): the
    // visible pane switches between the selected call's filter and the
    // whole directory; its fields are kept.
    void ToggleDirectoryGroups(const TCallObject* selected, bool internalVisible);

    TDirectory& Directory() { return *directory_; }
    TDirectoryLoader& Loader() { return *loader_; }
    TDirectoryPanel& Internal() { return panels_[0]; }
    TDirectoryPanel& External() { return panels_[1]; }

    // The bar of the two directory captions over the panes: a click on a
    // caption shows its pane (`show` with true for the internal one).
    static QWidget* BuildLabelBar(QWidget* parent, QLabel* internalLabel, QLabel* externalLabel,
                                  std::function<void(bool internal)> show);

private:
    void BuildPanel(TDirectoryPanel& panel, int kind, TEnhancedColumnsListView* view, QWidget* host);
    // Lays the pane's search fields out over its search panel's width.
    void SetupSearchFieldLayout(TDirectoryPanel& panel);
    void EditChanged(intptr_t tag);
    // Empties a field without starting a search.
    static void GP_ClearEdit(TFilterAlignEdit* edit);
    // Shows the whole list of the current sort column in place of a filter result.
    void DropFilterResult(TDirectoryPanel& panel);
    // Makes the list the pane's own and shows it by the pane's sort column.
    void ShowSortList(TDirectoryPanel& panel, TContactSortList* list, bool emptyFields);
    void GP_PerformSearch(TDirectoryPanel& panel);
    void GP_PerformDBSearch(TDirectoryPanel& panel);

    TConsoleContext& ctx_;
    TColumnCatalogues& catalogues_;
    std::unique_ptr<TDirectory> directory_;
    std::unique_ptr<TDirectoryLoader> loader_;
    std::array<TDirectoryPanel, 2> panels_;
    // Freed first: it reads the directory.
    std::unique_ptr<TSearchThread> search_;
    // The database search and the result list each pane shows.
    std::unique_ptr<TDBSearchThread> dbSearch_;
    // Freed after the result lists holding its contacts.
    std::unique_ptr<TDBContacts> dbContacts_;
    std::array<std::unique_ptr<TDBResultList>, 2> dbResults_;
    // Calls posted to the main loop find the panes through this token.
    std::shared_ptr<TDirectoryPanels*> alive_ = std::make_shared<TDirectoryPanels*>(this);
};

}  // namespace console
