// What shows a busy-lamp device is renewed when its state changes: the
// directory panes' rows, the held calls held for its number (their lamps),
// the open status form's presence pictures, the presence warning shown for
// it and, when the selected entry is one of its numbers, the actions that
// depend on the entry's line state.
#include "console/mainwindow/TConsoleForm.h"

#include "console/dialogs/TSharedPictures.h"
#include "console/events/CallLists.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAbstractItemView>

#include <sstream>

namespace console {

void TCallListPanels::StopSound() { form_.StopSound(); }

void TConsoleForm::RefreshScreenObjects(TInternalDevice& device)
{
    try {
        InternalDirectoryListView->viewport()->update();
        ExternalDirectoryListView->viewport()->update();
        if (callPanels_ && !Trim(device.Number).empty()) {
            // The calls first: rebuilding a line may reorder the list.
            std::vector<int32_t> held;
            const std::vector<THeldCallDisplayObject*> lines = callPanels_->HeldCallLines();
            std::stringstream indexes(GP_HLIndexOfExt(ctx_, device.Number));
            for (std::string index; std::getline(indexes, index, ',');) {
                const size_t at = static_cast<size_t>(std::stoul(index));
                if (at < lines.size() && lines[at]) held.push_back(lines[at]->CallID);
            }
            for (const int32_t id : held)
                if (TCallObject* call = ctx_.CallMatchingList.FindCall(id, true))
                    callPanels_->Lists().GP_UpdateHeldCallDisplay(call, TCallLists::modeUpdate);
        }
        // The open status form showing an entry of this device: its presence
        // pictures.
        TStatusForm* status = directoryActions_->StatusForm;
        if (status && status->isVisible() && status->Entry() && status->Entry()->GetDevice() == &device)
            status->UpdatePresenceImage(PresencePicture(status->Entry()->GetPresenceBitmap()));
        if (PresenceSetWarningForm && PresenceSetWarningForm->isVisible() && PresenceSetWarningForm->Device() == &device) {
            const QPixmap lamp = DevicePicture(device.GetStatusBitmap());
            PresenceSetWarningForm->UpdatePhoneStatus(lamp.isNull() ? nullptr : &lamp,
                                                      device.GetStatusText(TInternalDevice::TStatusTexts{}));
        }
        const TCustomDisplayObject* selected = GP_SelectedDisplayObject();
        if (selected && selected->GetDevice() == &device) GP_SetupToolButtonState();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TInternalDevice.RefreshScreenObjects") + "," + Quoted(e.what()));
    }
}

}  // namespace console
