// TMeetingsForm ("Meeting Details"): the calendar meetings of one contact,
// read-only: a tree of days and meetings and the details of the selected
// meeting. While it is open the calendar data processing applies the
// server's changes to it (RemoveProfile, RemoveMeeting, UpdateMeeting,
// AddProfileMeeting).
//
// It reads the calendar objects of the model; the profile and its meetings
// must outlive the form or be dropped from it first.
// Main thread only.
#pragma once

#include "console/model/TCalendarObjects.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QObject;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace console {

struct TConsoleContext;
class TCustomDisplayObject;

class TMeetingsForm : public QDialog {
public:
    explicit TMeetingsForm(TConsoleContext& ctx, QWidget* parent = nullptr);

    void SetEnvironment(TProfile* profile, const TCustomDisplayObject* entry);
    void UpdateTreeView();
    void RemoveProfile(const TProfile* profile);
    void RemoveMeeting(const TMeeting* meeting);
    void UpdateMeeting(const TMeeting* meeting);
    void AddProfileMeeting(const TProfileMeeting* profileMeeting);

    TProfileMeeting* GetProfileMeeting(const TMeeting* meeting) const;
    QTreeWidgetItem* GetNodeFromProfileMeeting(const TProfileMeeting* profileMeeting) const;
    // "All Day", or the start and end times.
    std::string MeetingTimeText(const TMeeting& meeting) const;

    QTreeWidget* Tree() const { return tree_; }
    // An arrow key pressed in the tree: moves the selection over the days
    // and meetings by the tree's own rules; false when no rule applies
    // (the tree then handles the key itself).
    bool TreeArrowKey(int key);
    QLineEdit* SubjectEdit = nullptr;
    QLineEdit* LocationEdit = nullptr;
    QLineEdit* AttendanceEdit = nullptr;
    QLineEdit* StatusEdit = nullptr;
    QCheckBox* RecurringCheckBox = nullptr;
    QLineEdit* RecurrencePatternEdit = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* CloseButton = nullptr;
    // Opens a help page by its context; bound by the window that opens the
    // dialog.
    std::function<void(int context)> ShowHelp;
    static constexpr int HelpContext = 328;
    // The help context of a control: its own, else the nearest of its
    // parents', else the dialog's.
    static int HelpContextOf(const QObject* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetHelpJumps();
    void MeetingsTreeViewChange(QTreeWidgetItem* node);
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TProfile* profile_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QGroupBox* group_ = nullptr;
    QGroupBox* recurrence_ = nullptr;
};

}  // namespace console
