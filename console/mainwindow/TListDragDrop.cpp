/*
 * Runs left-button drags of a selected line between the form's lists. A press sets DragStartRect,
 * a move that passes GP_StartDrag's tests leads to StartDrag, and StartDrag stays inside ExecDrag
 * until the drag ends. Meanwhile the drag and drop events come back through eventFilter, which
 * asks DragOver at each move and hands the drop to DragDrop. source_ ties these together: it is
 * set only while ExecDrag runs and marks the drag as the window's own. The dragged data carries
 * just the list's name, so the line meant is the one selected in source_.
 */
#include "console/mainwindow/TListDragDrop.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeView>

#include <exception>

namespace console {

namespace {

// Null for a null pointer or a widget that is not an item view; callers test for it.
QAbstractItemView* View(QWidget* list) { return qobject_cast<QAbstractItemView*>(list); }

}  // namespace

TListDragDrop::TListDragDrop(TConsoleForm& form) : QObject(&form), form_(form)
{
    // exec runs its own event loop and returns after the drop or the cancel. A replacement must
    // also return only when the drag is over, because StartDrag clears source_ straight
    // afterwards.
    ExecDrag = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
    for (QAbstractItemView* list :
         {static_cast<QAbstractItemView*>(form_.CallList), static_cast<QAbstractItemView*>(form_.CurrentCallList),
          static_cast<QAbstractItemView*>(form_.HoldQueueList), static_cast<QAbstractItemView*>(form_.ParkedDevicesList),
          static_cast<QAbstractItemView*>(form_.QueuesListBox), static_cast<QAbstractItemView*>(form_.SpeedDialListBox),
          static_cast<QAbstractItemView*>(form_.InternalDirectoryListView),
          static_cast<QAbstractItemView*>(form_.ExternalDirectoryListView)}) {
        // An item view gets its mouse and drop events on its viewport, so the filter goes there
        // and not on the list itself.
        list->viewport()->installEventFilter(this);
        if (IsTarget(list)) list->viewport()->setAcceptDrops(true);
        watched_.emplace_back(list->viewport(), list);
    }
    // The directory lists start their drags through their start-drag event,
    // which runs the window's one drag (a drag the list view itself would
    // begin included).
    for (TEnhancedColumnsListView* view : {form_.InternalDirectoryListView, form_.ExternalDirectoryListView})
        view->OnStartDrag = [this](TEnhancedColumnsListView& list) {
            // A drag begun by GP_StartDrag has its mouse position in dragPoint_. When the view
            // raises the event itself that is empty, and the cursor's place is converted to
            // viewport coordinates.
            const QPoint at = dragPoint_ ? *dragPoint_ : list.viewport()->mapFromGlobal(QCursor::pos());
            StartDrag(&list, at);
        };
}

TListDragDrop::~TListDragDrop() = default;

common::TSeamMembers TListDragDrop::Seams() const
{
    // The constructor binds both events, so an empty one here was cleared afterwards.
    const auto& internal = form_.InternalDirectoryListView->OnStartDrag;
    const auto& external = form_.ExternalDirectoryListView->OnStartDrag;
    return {BRENVO_OPTIONAL_SEAM(ExecDrag, "QDrag::exec"),
            common::TSeamMember{"InternalDirectoryListView.OnStartDrag", static_cast<bool>(internal), nullptr},
            common::TSeamMember{"ExternalDirectoryListView.OnStartDrag", static_cast<bool>(external), nullptr}};
}

void TListDragDrop::Log(const char* routine, const std::string& text) const
{
    GP_WriteLog(form_.Context(), Quoted(routine) + (text.empty() ? "" : "," + text));
}

bool TListDragDrop::IsSource(const QWidget* list) const
{
    // The queues and speed dials are watched but are not sources, so a mouse move over them goes
    // straight to the list.
    return list && (list == form_.CallList || list == form_.CurrentCallList || list == form_.HoldQueueList ||
                    list == form_.ParkedDevicesList || list == form_.InternalDirectoryListView ||
                    list == form_.ExternalDirectoryListView);
}

bool TListDragDrop::IsTarget(const QWidget* list) const
{
    // Queued calls, parked calls and speed dials take no drop. The current calls, held calls and
    // both directories are source and target at once.
    return list && (list == form_.CurrentCallList || list == form_.HoldQueueList || list == form_.QueuesListBox ||
                    list == form_.InternalDirectoryListView || list == form_.ExternalDirectoryListView);
}

QWidget* TListDragDrop::ListOf(QObject* watched) const
{
    // The guarded pointers turn null when a widget is destroyed, so an event arriving during
    // teardown is not matched to a deleted list.
    for (const auto& [viewport, list] : watched_)
        if (viewport && list && (watched == viewport.data() || watched == list.data())) return list.data();
    return nullptr;
}

int TListDragDrop::ItemAt(QWidget* list, QPoint point) const
{
    QAbstractItemView* view = View(list);
    const QModelIndex index = view ? view->indexAt(point) : QModelIndex();
    // -1 stands for the empty area below the last line. A drag cannot start there, but a drop
    // position of -1 is still passed to the drop rules.
    return index.isValid() ? index.row() : -1;
}

int TListDragDrop::SelectedItem(QWidget* list) const
{
    if (auto* box = qobject_cast<QListWidget*>(list)) {
        QListWidgetItem* item = box->currentItem();
        // In a list widget the current item can be unselected, so both are checked before its row
        // counts.
        return item && item->isSelected() ? box->currentRow() : -1;
    }
    QAbstractItemView* view = View(list);
    if (!view || !view->selectionModel()) return -1;
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    // With several rows selected, the first one reported stands for the drag.
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool TListDragDrop::GP_StartDrag(Qt::MouseButtons buttons, QWidget* control, int itemIndex, QPoint point)
{
    try {
        // Moves that arrive during a drag stay swallowed and cannot start a second one.
        if (source_) return true;
        if (!(buttons & Qt::LeftButton) || DragStartRect.isEmpty() || itemIndex < 0 || !IsSource(control)) return false;
        // The pressed line must already be the selected one, which works because eventFilter lets
        // the press through to the list first. A move that has already reached another line starts
        // nothing.
        if (itemIndex != SelectedItem(control) || DragStartRect.contains(point)) return false;
        auto* view = dynamic_cast<TEnhancedColumnsListView*>(control);
        if (view && view->OnStartDrag) {
            dragPoint_ = point;
            // Clears dragPoint_ on return and on an exception. A point left behind would give a
            // later drag begun by the view itself the wrong hot spot.
            struct TForget {
                std::optional<QPoint>& point;
                ~TForget() { point.reset(); }
            } forget{dragPoint_};
            view->OnStartDrag(*view);
        } else {
            StartDrag(control, point);
        }
        return true;
    } catch (const std::exception& e) {
        GP_LogException(form_.Context(), Quoted("GP_StartDrag") + "," + Quoted(e.what()));
        return false;
    }
}

void TListDragDrop::StartDrag(QWidget* list, QPoint point)
{
    QAbstractItemView* view = View(list);
    const int row = SelectedItem(list);
    if (!view || row < 0) return;  // nothing is dragged without a selection
    // The line's rectangle: a list box's line, a list view's row clipped to
    // the view's width.
    QRect rect = view->visualRect(view->model()->index(row, 0));
    if (!qobject_cast<QListWidget*>(list)) {
        // Column 0's rectangle covers only the first cell, so it is widened to the whole row. The
        // right edge of a QRect is inclusive: a viewport 300 wide ends at 299.
        rect.setLeft(0);
        rect.setRight(view->viewport()->width() - 1);
    }
    auto* data = new QMimeData;
    data->setData(kDraggedLineMimeType, list->objectName().toUtf8());
    // The drag takes over the data in setMimeData and has the list as its parent, so neither is
    // deleted here.
    auto* drag = new QDrag(list);
    drag->setMimeData(data);
    const TRegistryObject* s = form_.Context().G_Operator_Registry.get();
    // The picture is also shown when there are no settings. The hot spot is the mouse's place
    // inside it: a point at (120, 45) on a row whose top left is (0, 40) gives (120, 5).
    if ((!s || s->DisplayDragImage) && rect.isValid()) {
        drag->setPixmap(view->viewport()->grab(rect));
        drag->setHotSpot(point - rect.topLeft());
    }
    Log("ListBoxStartDrag", Quoted("Source: " + list->objectName().toStdString()));
    // Set before ExecDrag, because the drag and drop events handled during that call test it.
    source_ = list;
    try {
        ExecDrag(*drag);
    } catch (...) {
        // Cleared on failure as well as on the normal way out. If source_ stayed set, GP_StartDrag
        // would answer true at every later move and no new drag could start.
        source_ = nullptr;
        DragStartRect = QRect();
        throw;
    }
    source_ = nullptr;
    // The release that ends a drag goes to the drag and not to the list, so the start area is
    // emptied here. Otherwise it would still hold the old press.
    DragStartRect = QRect();
}

bool TListDragDrop::DragOver(QWidget* target, QWidget* source, QPoint point)
{
    try {
        // The source's selection is read again each time, since the list can change while the drag
        // is running.
        if (!source || !IsTarget(target) || SelectedItem(source) < 0) return false;
        if (target == form_.CurrentCallList || target == form_.HoldQueueList || target == form_.QueuesListBox)
            return form_.CallListsController().DragOver(target, source, ItemAt(target, point));
        TDirectoryPanels* directory = form_.DirectoryPanels();
        if (directory && target == form_.InternalDirectoryListView)
            return form_.DirectoryActions().IntExtDirListDragOver(source, directory->Internal(), ItemAt(target, point));
        if (directory && target == form_.ExternalDirectoryListView)
            return form_.DirectoryActions().IntExtDirListDragOver(source, directory->External(), ItemAt(target, point));
    } catch (const std::exception& e) {
        // A failing rule is logged and counts as a refusal, as does a directory target while there
        // are no directory panels.
        GP_LogException(form_.Context(), Quoted("TConsoleForm.DragOver") + "," + Quoted(e.what()));
    }
    return false;
}

void TListDragDrop::DragDrop(QWidget* target, QWidget* source, QPoint point)
{
    try {
        // Asks the rules once more at the moment of the drop, because a call may have ended or
        // changed since the last move.
        if (!DragOver(target, source, point)) return;
        Log("CallsDragDrop", Quoted("Source: " + source->objectName().toStdString()) + "," +
                                 Quoted("Target: " + target->objectName().toStdString()));
        if (target == form_.CurrentCallList || target == form_.HoldQueueList || target == form_.QueuesListBox) {
            form_.CallListsController().DragDrop(target, source, ItemAt(target, point));
            return;
        }
        TDirectoryPanels* directory = form_.DirectoryPanels();
        if (directory && (target == form_.InternalDirectoryListView || target == form_.ExternalDirectoryListView)) {
            TDirectoryPanel& panel =
                target == form_.InternalDirectoryListView ? directory->Internal() : directory->External();
            form_.DirectoryActions().IntExtDirListDragDrop(source, panel, ItemAt(target, point));
            return;
        }
    } catch (const std::exception& e) {
        GP_LogException(form_.Context(), Quoted("TConsoleForm.CallsDragDrop") + "," + Quoted(e.what()));
    }
}

bool TListDragDrop::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* list = ListOf(watched);
    if (!list) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The speed dials start no drag.
        if (mouse->button() == Qt::LeftButton && list != form_.SpeedDialListBox) {
            const int dx = QApplication::startDragDistance();
            const QPoint at = mouse->position().toPoint();
            // With a drag distance of 10, a press at (50, 20) gives the area (40, 10) to (60, 30),
            // edges included. A move to (60, 20) is still inside; (61, 20) starts the drag.
            DragStartRect = QRect(at - QPoint(dx, dx), at + QPoint(dx, dx));
        }
        // Passed on so that the list selects the pressed line, which GP_StartDrag needs.
        return false;
    }
    // A click released without a drag leaves no area behind, so later moves start nothing.
    case QEvent::MouseButtonRelease: DragStartRect = QRect(); return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!IsSource(list)) return false;
        const QPoint at = mouse->position().toPoint();
        // Swallowed once dragging: the list's own drag selection stays.
        return GP_StartDrag(mouse->buttons(), list, ItemAt(list, at), at);
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt's enter event derives from its move event, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const bool ours = source_ && drag->mimeData() && drag->mimeData()->hasFormat(kDraggedLineMimeType);
        if (ours && DragOver(list, source_, drag->position().toPoint())) {
            // The drag offers only a move, so that action is set whatever the modifier keys would
            // suggest.
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // Swallowed after a refusal too, so the view's own drop handling cannot change the answer.
        return true;
    }
    case QEvent::DragLeave: return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool ours = source_ && drop->mimeData() && drop->mimeData()->hasFormat(kDraggedLineMimeType);
        if (!ours) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::MoveAction);
        // Accepted before the action runs. If DragDrop then refuses, nothing is done, but the drag
        // still ends as accepted.
        drop->accept();
        DragDrop(list, source_, drop->position().toPoint());
        return true;
    }
    default: return false;
    }
}

}  // namespace console
