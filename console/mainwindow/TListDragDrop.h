// Dragging lines between the main window's lists: a queued, current, held or
// parked call, or a directory entry, is picked up with the left button on
// its selected line and dropped on the current calls (answer, pick up,
// retrieve), on the held calls (hold), on a queue (blind transfer to the
// queue) or on a directory entry (transfer, or route a queued call there).
// Whether a drop is taken is decided by the window's drop rules, asked
// again at every move over a target; what a drop does is the window's
// action for it.
//
// A drop is taken only while a drag this window started is running, so
// data dragged in from another program does nothing. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/SeamMembers.h"

class QDrag;
class QEvent;
class QWidget;

namespace console {

class TConsoleForm;

// The MIME type of a dragged line (the line itself stays in its list).
inline constexpr const char* kDraggedLineMimeType = "application/x-cremula-line";

class TListDragDrop final : public QObject {
public:
    explicit TListDragDrop(TConsoleForm& form);
    ~TListDragDrop() override;

    // Runs a prepared drag to its end (QDrag::exec unless replaced).
    std::function<void(QDrag&)> ExecDrag;
    // Checked at start-up; empty runs the drag on QDrag::exec. The directory
    // lists' start-drag events are bound here.
    common::TSeamMembers Seams() const;

    // The area the mouse must leave with the left button down before a
    // drag starts: set by a left press on a list (not the speed dials),
    // emptied by the release.
    QRect DragStartRect;
    // The list a running drag came from, or none.
    QWidget* DragSource() const { return source_; }

    // Starts a drag of the selected line when the left button is down, the
    // item under the mouse is the selected one and the mouse has left the
    // start area; true while dragging (also when a drag was running).
    bool GP_StartDrag(Qt::MouseButtons buttons, QWidget* control, int itemIndex, QPoint point);

    // Whether a drop from `source` onto `target` at `point` (the target's
    // viewport position) is taken now, and the drop itself.
    bool DragOver(QWidget* target, QWidget* source, QPoint point);
    void DragDrop(QWidget* target, QWidget* source, QPoint point);

    // The lists a drag may start from, and those that take drops.
    bool IsSource(const QWidget* list) const;
    bool IsTarget(const QWidget* list) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list whose viewport (or itself) the object is, or none.
    QWidget* ListOf(QObject* watched) const;
    int ItemAt(QWidget* list, QPoint point) const;
    int SelectedItem(QWidget* list) const;
    // ListBoxStartDrag: the selected line's picture and the hot spot.
    void StartDrag(QWidget* list, QPoint point);
    void Log(const char* routine, const std::string& text) const;

    TConsoleForm& form_;
    QWidget* source_ = nullptr;
    // Where the mouse took the line while a directory list's start-drag
    // event runs the drag.
    std::optional<QPoint> dragPoint_;
    // Each list's viewport and the list (both watched).
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> watched_;
};

}  // namespace console
