// The main window's speed dial panel: the console's speed dials (filled from
// the download and the server's changes) in the list under its header,
// sorted by number, name or company; the header's widths kept in the
// settings; the view, add, edit and delete actions; the double click; and
// the drops on the list (a directory entry becomes a new private speed dial,
// a current call is transferred to the speed dial under it).
// Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/TSpeedDials.h"

#include <QStyledItemDelegate>

#include <cstdint>
#include <string>

class QAction;
class QWidget;

namespace console {

class TConsoleForm;
class TSpeedDialForm;

class TSpeedDialDelegate final : public QStyledItemDelegate {
public:
    TSpeedDialDelegate(TConsoleForm& form, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TConsoleForm& form_;
};

class TSpeedDialPanel {
public:
    explicit TSpeedDialPanel(TConsoleForm& form);
    ~TSpeedDialPanel();
    TSpeedDialPanel(const TSpeedDialPanel&) = delete;
    TSpeedDialPanel& operator=(const TSpeedDialPanel&) = delete;

    TSpeedDialSortList& List() { return list_; }

    // View, Speed Dial: the panel shows while it is ticked.
    QAction* ViewSpeedDialAction = nullptr;
    QAction* AddSpeedAction = nullptr;
    QAction* EditSpeedDialAction = nullptr;
    QAction* DeleteSpeedDialAction = nullptr;

    // The header's sections: the key of "Select Speed Dial", Number, Name
    // and Company with their stored widths; with fit, the columns are kept
    // within the panel's width.
    void SetupSpeedDialList(bool fit);
    // The list again from the index of the sort column; the sort column's
    // section gets the sort mark.
    void PopulateSpeedDialList();
    // A click on Number, Name or Company sorts by it (the list is filled
    // again only when the sort changed).
    void SpeedDialHeaderControlSectionClick(int section);
    // A section's new width goes into its setting.
    void SectionResized(int section, int width);
    // "Speed Dial" (View): the panel follows the action's tick.
    void ViewSpeedDialActionExecute();
    void AddEditSpeedDialExecute(bool edit);
    void DeleteSpeedDialActionExecute();
    void SpeedDialListBoxDblClick();
    // Drops: `source` the list the drag came from, `row` the speed dial
    // line under the mouse (-1 none).
    bool SpeedDialListBoxDragOver(QWidget* source, int row);
    void SpeedDialListBoxDragDrop(QWidget* source, int row);

    // The selected speed dial, none without a selection.
    TSpeedDial* Selected() const;
    // The dialog while it is open.
    TSpeedDialForm* SpeedDialForm = nullptr;

    // The download's speed dial records and the server's deletions; Bind
    // makes the runtime jobs' speed dial lists come here.
    void Bind(TRuntimeEventsThread& events);
    bool ProcessSpeedDials(TRuntimeEventItem& item);
    void RemoveSpeedDial(const std::string& reference);
    // Empties the list and the list box (the session ended).
    void ClearDown();
    // The answers to the amend and delete requests; false when the
    // identifier is neither.
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

private:
    void Log(const std::string& routine, const std::string& fields);
    void Exception(const char* routine, const std::exception& e);
    void Amend(const std::string& routine, const TSpeedDial& dial);

    TConsoleForm& form_;
    TConsoleContext& ctx_;
    TSpeedDialSortList list_;
    bool settingUp_ = false;
};

}  // namespace console
