// Calls dragged from the call lists onto a directory entry: a connected
// current call is transferred to the entry (as a double click on it), a
// queued call is routed by the server to the entry's number.
#include "console/mainwindow/TConsoleForm.h"

#include "console/events/DialKeys.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/TConsoleLog.h"

#include <QItemSelectionModel>
#include <QListWidget>

namespace console {

namespace {

constexpr int32_t kConnected = 2;    // the call's status while connected
constexpr int32_t kPagingCall = 4;   // a page message's line
// Passed to ICDRouteCall with the queue, the number and the call's ID.
constexpr int32_t kRouteToDevice = 2;

// The call of the selected line of a call list, or none.
TCallObject* SelectedCall(TQtCallListBox& box)
{
    QListWidget* list = box.Widget();
    // Qt keeps a current item even after its selection is cleared, so both are tested; otherwise a
    // line no longer highlighted would still give its call.
    if (!list->currentItem() || !list->currentItem()->isSelected()) return nullptr;
    const int line = box.Selected();
    // The line number is checked against the box's own count before use: with three lines, 0 to 2
    // are accepted and anything else gives no call.
    TBaseCallDisplayObject* shown = line >= 0 && line < box.Count() ? box.Line(line) : nullptr;
    return shown ? shown->Call : nullptr;
}

}  // namespace

// Decides whether the row may take the dragged call. The drop runs the same test again, so a rule
// changed here holds for both.
bool TConsoleForm::IntExtDirListDragOver(QWidget* source, TDirectoryPanel& panel, int row)
{
    try {
        if (!callPanels_ || !directoryPanels_) return false;
        TCustomDisplayObject* entry = panel.Model ? panel.Model->Row(row) : nullptr;
        if (!entry) return false;
        if (source == CurrentCallList) {
            const TCallObject* call = SelectedCall(callPanels_->CurrentBox());
            if (!call) return false;
            // While a transfer object exists another current call is refused, since the drop would
            // start a transfer of its own.
            const bool transferring = consoleRoutines_ && consoleRoutines_->CallEvents.G_TransferObj != nullptr;
            return !transferring && call->CallInstance != kPagingCall && call->CallStatus == kConnected;
        }
        if (source == CallList) {
            if (!SelectedCall(callPanels_->QueuedBox())) return false;
            // Queued calls go to internal entries only, free and in service.
            if (&panel != &directoryPanels_->Internal()) return false;
            const TInternalDevice* device = entry->GetDevice();
            // An entry without a device passes. One with a device must have no call snapshots and
            // be in service, so a single call there is enough to refuse the drop.
            return !device || (device->CallSnapShots.empty() && device->InService2);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.IntExtDirListDragOver") + "," + Quoted(e.what()));
    }
    // Reached for a drag from any other widget and after an exception: both refuse the drop.
    return false;
}

void TConsoleForm::IntExtDirListDragDrop(QWidget* source, TDirectoryPanel& panel, int row)
{
    const std::string tag = Quoted("TConsoleForm.IntExtDirListDragDrop");
    try {
        // The call or the entry may have changed since the last hover. Passing again also proves
        // that the model and the row's entry exist, which the next line relies on.
        if (!IntExtDirListDragOver(source, panel, row)) return;
        TCustomDisplayObject* entry = panel.Model->Row(row);
        if (source == CurrentCallList) {
            panel.View->setFocus();
            // Naming column 1 is enough, as the Rows flag widens the selection to the whole row;
            // ClearAndSelect drops the previous one.
            panel.View->selectionModel()->select(panel.Model->index(row, 1),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Must follow the selection, so that the action states belong to the entry dropped on
            // before the key processing runs.
            GP_SetupToolButtonState();
            // ssDouble with VK_RETURN is what a double click on the entry passes as well.
            keyCommands_->KP_ProcessDirectoryKeyPress(entry, panel.View, nullptr, ssDouble, VK_RETURN);
            return;
        }
        TCallObject* call = SelectedCall(callPanels_->QueuedBox());
        TICDAgent* agent = Agent();
        if (!call || !agent) return;
        const std::string number = entry->GetNumber();
        int32_t invoke = 0;
        const int32_t result = agent->ICDRouteCall(call->DeliveryQueueRef, number, kRouteToDevice, call->IPCID, invoke);
        GP_WriteLog(ctx_, tag + "," + Quoted("ICDRouteCall - " + std::to_string(result)) + "," +
                              Quoted("Queue: " + call->DeliveryQueueRef) + "," + Quoted("Destination: " + number) +
                              "," + Quoted("CallId: " + std::to_string(call->IPCID)));
        // The invoke ID is kept just for a result of 0; after a failed send the earlier RouteCall
        // ID stays.
        if (result == 0) ctx_.G_InvokeIDs.RouteCall = static_cast<uint32_t>(invoke);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, tag + "," + Quoted(e.what()));
    }
}

}  // namespace console
