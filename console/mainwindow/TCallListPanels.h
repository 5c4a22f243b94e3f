// The main window's call lists and queues panel: the queued, active and held
// calls' list widgets as the call-line routines see them (TQtCallListBox),
// the delegates that measure and draw their lines and the queue lines, the
// focus colour of the list headers, the lines' time counters, the drag-over
// rules, and the queues panel's view actions and queue selection. It serves
// the model's view of the call lists and of the queues list itself.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/CallLists.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TCallListBox.h"
#include "console/model/TConsoleContext.h"

#include <QMetaObject>
#include <QPoint>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QHeaderView;
class QListWidget;
class QWidget;

namespace console {

class TConsoleForm;
class TQueueObject;

// A list widget whose items carry the call lines (the line in the item's
// user data; the item has no text).
class TQtCallListBox final : public TCallListBox {
public:
    explicit TQtCallListBox(QListWidget* list) : list_(list) {}
    std::string Name() const override;
    int Count() const override;
    TBaseCallDisplayObject* Line(int index) const override;
    void Insert(int index, TBaseCallDisplayObject* line) override;
    void Remove(int index) override;
    int Selected() const override;
    void Select(int index) override;
    bool Focused() const override;
    void Repaint(int index) override;
    void HoldNotices() override;
    void ReleaseNotices() override;
    QListWidget* Widget() const { return list_; }

private:
    QListWidget* list_;
    int holds_ = 0;
    bool wasBlocked_ = false;
    bool selectionMoved_ = false;
    QMetaObject::Connection selectionWatch_;
};

enum class TCallLineKind { Queued, Active, Held };

// Pictures of the lines (the display objects' picture identifiers).
enum TLinePicture : TPictureId {
    lpNotes = 0,
    lpInVoice,
    lpOtherConsole,
    lpPage,
    lpPageWithCall,
    lpUrgentPage,
    lpUrgentPageWithCall,
    lpForcedDelivery,
};

// Text and badge colours of a call colour (0xBBGGRR, NoColour for none):
// white on red, green or blue; black on teal, grey and the rest.
int32_t BadgeTextColour(int32_t colour);

class TCallLineDelegate final : public QStyledItemDelegate {
public:
    TCallLineDelegate(TCallLineKind kind, TConsoleContext& ctx, QHeaderView* header, QObject* parent);
    // Text lines of one list line, by the settings.
    int Units() const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintQueued(QPainter* p, const QRect& r, int unit, const TCallDisplayObject& line) const;
    void PaintActive(QPainter* p, const QRect& r, int unit, const TCallDisplayObject& line) const;
    void PaintHeld(QPainter* p, const QRect& r, int unit, const THeldCallDisplayObject& line) const;
    QRect Section(const QRect& r, int first, int last, int top, int unit) const;

    TCallLineKind kind_;
    TConsoleContext& ctx_;
    QHeaderView* header_;
};

class TQueueLineDelegate final : public QStyledItemDelegate {
public:
    TQueueLineDelegate(TConsoleContext& ctx, QObject* parent) : QStyledItemDelegate(parent), ctx_(ctx) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TConsoleContext& ctx_;
};

// The header text of a queue in the queued calls' header: a real queue's
// name, " Queue " and its waiting count in brackets; the all-queues line's
// name and its count.
std::string QueueHeaderText(const TStringConstants& texts, const TQueueObject& queue, bool allQueues);

class TCallListPanels final : public ICallListScreen, public ICallListView, public IQueueListView {
public:
    explicit TCallListPanels(TConsoleForm& form);
    ~TCallListPanels() override;

    TCallLists& Lists() { return *lists_; }
    TQtCallListBox& QueuedBox() { return queued_; }
    TQtCallListBox& CurrentBox() { return current_; }
    TQtCallListBox& HeldBox() { return held_; }

    // ICallListView: the time thread's counters (a held call's `text` is
    // unused, a queued call's is its queue's reference), the lists' counts
    // and held lines, and Retrieve as the auto answer runs it.
    void TimerChangeEvent(int32_t callId, int32_t minutes, const std::string& text, int32_t seconds) override;
    void QCallTimerChangeEvent(int32_t callId, int32_t minutes, const std::string& queueRef,
                               int32_t seconds) override;
    int CurrentCallCount() const override;
    int QueuedCallCount() const override;
    std::vector<THeldCallDisplayObject*> HeldCallLines() const override;
    void SelectHeldCallLine(int index) override;
    bool RetrieveActionEnabled() const override;
    void ExecuteRetrieveAction() override;

    // The focus colour of a list's header.
    void SetSelectedColour(QWidget* control);
    // Drop rules of the active and held lists.
    bool CurrentCallListDragOver(QWidget* source) const;
    bool HoldQueueListDragOver(QWidget* source, bool holdEnabled) const;

    // The queues panel.
    QAction* ViewAllQueuesAction = nullptr;
    QAction* ViewIndividualQueuesAction = nullptr;
    QAction* ViewQueueStatsAction = nullptr;
    void ViewAllQueuesActionExecute();
    void ViewIndividualQueuesActionExecute();
    void ViewQueueStatsActionExecute();
    void SetQueuePanelState();
    void QueuesListBoxClick();
    // IQueueListView: the queue lines, one a queue (the queue in the item's
    // user data); a redraw repaints every line and the queued calls' header.
    void AddQueueLine(TQueueObject* queue) override;
    void RemoveQueueLine(TQueueObject* queue) override;
    void RedrawQueueLine(TQueueObject* queue) override;
    int QueueLineCount() const override;
    bool QueueListVisible() const override;
    void SelectFirstQueueLine() override;
    bool ViewingQueueStatistics() const override;
    // Answer: the selected queued call, and the next queued call; only
    // while no call is current.
    void QueueCallsAnswerActionExecute();
    void QueuedCallsAnswerNextActionExecute();
    // Some queue holds a call.
    bool HasQueuedCalls() const;
    // The queued calls' header follows the selected queue's text; a change
    // runs the click.
    void RefreshQueueHeader();
    // Re-measures every line after a change of the line-height settings.
    void RefreshRoutingTagInfo();
    TQueueObject* DisplayedQueue = nullptr;
    std::string DisplayedQueueRef;
    // The transfer in progress (no drop while one is).
    std::function<bool()> TransferPending;
    // Bound by the window once its routines are made (checked at start-up).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(TransferPending)}; }

    // ICallListScreen
    bool AllQueuesSelected() const override;
    std::string SelectedQueueRef() const override { return DisplayedQueueRef; }
    bool UnavailableFormShowing() const override;
    void Beep() override;
    void MinimizeApp() override;
    void StopSound() override;
    void ShowPhoneInService() override;
    void HeldListClick() override { HoldQueueListClick(); }
    void ProcessCallFilterDisplay(TCallObject* call) override;
    void ProcessCallParkDisplay(TCallObject* call) override;
    void ResetDirGroupDisplay(TCallObject* call) override;
    void ResetCallParkDisplay(TCallObject* call) override;
    void ResetSearch() override;
    void SetupToolButtonState() override;
    // The directory's name of the contact of a number (its first and last
    // name, else its company); empty when no contact has it.
    std::string SummaryContactName(const std::string& number) override;
    // The name of the page group of that reference, empty when unknown.
    std::string PageGroupName(const std::string& groupRef) override;
    // The device last dialled is in do-not-disturb: it remembers the call,
    // which the space key then releases.
    bool DialledDeviceDoNotDisturb(int32_t callKey) override;
    void SetLastCallParkedForEdit(const std::string& text) override;
    void ShowAllParkDevices() override;
    void RefillParkDeviceList() override;

    void HoldQueueListClick() {}
    // A double click on a line of the queued, active or held list: Enter
    // through that list's key routine.
    void CallListDblClick();
    void CurrentCallListDblClick();
    void HoldQueueListDblClick();
    // The notes of the active or held line at `point` of the list's
    // viewport, trimmed; empty over no line or a line without notes.
    std::string LineNotes(QListWidget* list, QPoint point) const;

private:
    bool LoggedIn() const;
    TQueueObject* QueueOfItem(int row) const;

    TConsoleForm& form_;
    TConsoleContext& ctx_;
    TQtCallListBox queued_;
    TQtCallListBox current_;
    TQtCallListBox held_;
    std::unique_ptr<TCallLists> lists_;
    std::vector<QMetaObject::Connection> connections_;
    // The active and held lines' notes as the hint under the mouse.
    std::unique_ptr<QObject> notesHints_;
};

}  // namespace console
