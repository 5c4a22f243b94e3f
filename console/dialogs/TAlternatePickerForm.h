// TAlternatePickerForm: chooses a contact of the internal directory as the
// assistant or as an alternate of the contact being edited. It is a reduced
// copy of the main window's internal directory pane (the same search fields,
// search rules and rows, over the same contact lists, with the picker's own
// filter result) with Add and Cancel. Choosing a contact adds or replaces one
// line of the editor's assistant or alternates list; nothing goes to the
// server until the editor saves. The picker never changes the directory.
// Main thread only; one picker at a time (it is modal).
#pragma once

#include "console/dialogs/TDirectoryListModel.h"
#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TContactList.h"
#include "console/model/TSearchThread.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QToolBar;

namespace console {

struct TConsoleContext;

// One line of the contact editor's assistant or alternates list: its texts
// (one per column) and the line object it stands for (owned).
struct TAlternateLine {
    std::vector<std::string> Texts;
    std::unique_ptr<TAlternateDisplayObject> Object;
};

// The editor's assistant or alternates list: its columns by default header
// text, its lines and the selected line (-1: none).
struct TAlternateLineList {
    std::vector<std::string> Columns;
    std::vector<TAlternateLine> Lines;
    int Selected = -1;

    bool HoldsContact(const std::string& contactRef) const;
};

// What the picker shares with the main window's internal directory pane.
struct TPickerDirectory {
    TDirectory* Directory = nullptr;
    // The directory's search thread; none: no filter searching.
    TSearchThread* Search = nullptr;
    // The internal pane's display columns, current sort column and
    // toggle-contacts state.
    std::vector<TDisplayColumn*> Columns;
    const TDisplayColumn* SortColumn = nullptr;
    bool ContactsToggle = false;
    bool LoggedIn = false;
};

class TAlternatePickerForm : public QDialog {
public:
    // The search tags of the picker's fields (the application timer's
    // delayed search hands them back through PerformSearch).
    static constexpr intptr_t SearchTagBase = 20;

    TAlternatePickerForm(TConsoleContext& ctx, TPickerDirectory source, QWidget* parent = nullptr);
    ~TAlternatePickerForm() override;

    // The picker showing now, if any.
    static TAlternatePickerForm* Active();

    // `column`: the editor's "Assistant" or "Alternate" display column (its
    // text names the dialog, its field name is the new line's property);
    // `contact`: the contact edited (none for a new one); `add` or replace;
    // the editor's two lists and the one the picker adds to.
    void SetEnvironment(const TDisplayColumn& column, TContactRepository* contact, bool add,
                        TAlternateLineList& alternates, TAlternateLineList& assistant, TAlternateLineList& target);
    // Shows a list (the picker's own search results come here).
    void PopulateAlternateDirectoryList(const TSearchResult& list);
    // Lays the search fields out over the search panel's width.
    void SetupAltSearchFields();
    // The delayed search of a field (tag SearchTagBase + 1 to 6).
    void PerformSearch(intptr_t tag);
    void AlternateToggleContactsActionExecute(bool fromAction);
    void AddButtonClick();

    TEnhancedColumnsListView* List() const { return list_; }
    TDirectoryListModel* Model() const { return model_; }
    TFilterAlignEdit* Edit(int i) const { return edits_.at(static_cast<size_t>(i)); }
    QLabel* Label(int i) const { return labels_.at(static_cast<size_t>(i)); }
    QWidget* SearchPanel() const { return searchPanel_; }
    QAction* ToggleContactsAction() const { return toggleContacts_; }
    QAction* ToggleCallFilterAction() const { return toggleCallFilter_; }
    QPushButton* AddButton() const { return add_; }
    const TSearchInfo& Context() const { return context_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupAlternateDirectorySort();
    void SearchEditChange(int changed);
    void GP_PerformSearch();
    void SelectionChanged();
    TCustomDisplayObject* SelectedEntry() const;
    std::unique_ptr<TAlternateDisplayObject> NewLine(TContactRepository* contact) const;
    void FillTexts(TAlternateLine& line) const;
    void ShowBase();
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TPickerDirectory source_;
    TSearchInfo context_;
    const TDisplayColumn* column_ = nullptr;
    TContactRepository* contact_ = nullptr;
    bool add_mode_ = true;
    TAlternateLineList* alternates_ = nullptr;
    TAlternateLineList* assistant_ = nullptr;
    TAlternateLineList* target_ = nullptr;
    int sortKind_ = KindLastName;

    QWidget* searchPanel_ = nullptr;
    std::array<QLabel*, 6> labels_{};
    std::array<TFilterAlignEdit*, 6> edits_{};
    std::array<const TDisplayColumn*, 6> editColumns_{};
    QToolBar* toolBar_ = nullptr;
    QAction* toggleCallFilter_ = nullptr;
    QAction* toggleContacts_ = nullptr;
    TEnhancedColumnsListView* list_ = nullptr;
    TDirectoryListModel* model_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace console
