// The main window's clear-down of the session's lists.
#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/events/CallLists.h"
#include "console/events/ClearDown.h"
#include "console/events/DirectoryLoading.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TDeviceLists.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"

#include <QAction>
#include <QListWidget>

namespace console {

void TConsoleForm::GP_ClearDownAllListObjects()
{
    TConsoleContext& ctx = ctx_;
    const std::vector<TClearDownStep> steps = {
        // First, so that no queued download or snapshot refills the lists
        // emptied below.
        {"Runtime jobs",
         [&] {
             if (ctx.RuntimeEvents) ctx.RuntimeEvents->DropSessionJobs();
         }},
        // The dialogs of the session end before the calls and lists they
        // show go.
        {"Dialogs",
         [&] {
             callListsController_->ClosePagingDialogs();
             if (macAddressForm_) {
                 if (macAddressForm_->isVisible()) macAddressForm_->reject();
                 macAddressForm_->ClearDevices();
             }
         }},
        {"Permissions",
         [&] {
             if (environment_) environment_->LoadFeaturePermissions();
             if (ctx.G_Operator_Registry) ctx.G_Operator_Registry->ContactSourceType = "NATIVE";
         }},
        {"Presence numbers",
         [&] {
             if (directoryPanels_) ClearPresenceNumbers(directoryPanels_->Directory());
         }},
        // A box of the old session (shown from a nested loop) says nothing
        // of the next one.
        {"Message box", [&] { prompts_.CloseMessageBoxes(); }},
        {"Download flags",
         [&] {
             if (download_) download_->Reset();
             if (consoleRoutines_) consoleRoutines_->ServerInformationArrived = false;
         }},
        {"Filter buttons", [&] { GP_SetFilterButtonStates(); }},
        {"Actions",
         [&] {
             FileLoginAction->setEnabled(true);
             FileLogoutAction->setEnabled(false);
             for (const char* name : {"ContactsAddContactAction", "ContactsDeleteContactAction",
                                      "ContactsRemoveFromBLFAction", "ContactsDeleteNumberAction",
                                      "ContactsAddNumberToBLFAction"})
                 if (QAction* action = NamedAction(name)) action->setVisible(false);
         }},
        // The screen lines refer to the calls: they go before the calls do.
        {"Call lists",
         [&] {
             callListsController_->ClearDown();
             ClearDialingBox();
             // The park list's lines show the parked calls too.
             parkDevicesPanel_->ClearDown();
         }},
        {"Calls and queues",
         [&] {
             ctx.CallSequence.Reset();
             if (consoleRoutines_) {
                 consoleRoutines_->CallEvents.G_TransferObj = nullptr;
                 consoleRoutines_->CallEvents.G_BusyTransferObj = nullptr;
             }
             if (ctx.Queues) ctx.Queues->ClearAll();
             ctx.CallMatchingList.ClearAll();
         }},
        {"Directory",
         [&] {
             if (!directoryPanels_) return;
             // The group numbers a dropped allocation job had still to
             // file point into the lists emptied here.
             directoryPanels_->Loader().ForgetPendingFilings();
             directoryPanels_->ClearDown();
         }},
        {"Speed dials", [&] { speedDialPanel_->ClearDown(); }},
        {"Page locations",
         [&] {
             if (directoryPanels_) ClearPageLocations(directoryPanels_->Directory());
         }},
        {"Call filters",
         [&] {
             if (directoryPanels_) ClearCallFilters(directoryPanels_->Directory());
         }},
        {"Notes keywords",
         [&] {
             if (directoryPanels_) ClearNotesKeywords(directoryPanels_->Directory());
         }},
        {"Presence", [&] { RemovePresenceObjects(); }},
        {"Calendar", [&] { RemoveCalendarObjects(); }},
        {"Service queues",
         [&] {
             if (!ctx.ServiceQueues) return;
             TServiceQueueList& queues = *ctx.ServiceQueues;
             for (int i = queues.Count() - 1; i >= 0; --i) {
                 delete queues.GetObject(i);
                 queues.Delete(i);
             }
             while (!queues.Calls.empty()) {
                 delete queues.Calls.back();
                 queues.Calls.pop_back();
             }
         }},
        {"Queue locations",
         [&] {
             if (!ctx.QueueLocations) return;
             TQueueLocationSearchList& locations = *ctx.QueueLocations;
             for (int i = locations.Count() - 1; i >= 0; --i) {
                 TICDQueue* queue = locations.GetObject(i);
                 locations.DeleteQueue(i);
                 delete queue;
             }
         }},
        {"Colleagues", [&] { ctx.Colleagues.clear(); }},
        // The resource groups listing the park devices go with them (their
        // lines went with the call lines), and the devices before the
        // internal devices they point at.
        {"Devices and page messages",
         [&] {
             if (deviceLists_) deviceLists_->Clear();
             callPanels_->Lists().ClearParkDevices();
         }},
        {"Internal devices",
         [&] {
             if (ctx.InternalDevices) ctx.InternalDevices->Clear();
         }},
        {"Telephone picture",
         [&] {
             if (!ShowsOutOfServicePicture()) return;
             ShowOutOfServicePicture(false);
             prompts_.CloseOutOfService();
         }},
    };
    clearDown_.Run(ctx, steps);
}

void TConsoleForm::RemoveCalendarObjects()
{
    if (!directoryPanels_) return;
    // An open meetings dialog lets go of each profile and meeting first.
    GP_RemoveCalendarObjects(
        ctx_, directoryPanels_->Directory(),
        [this](const TProfile* profile) {
            if (TMeetingsForm* meetings = directoryActions_->MeetingsForm) meetings->RemoveProfile(profile);
        },
        [this](const TMeeting* meeting) {
            if (TMeetingsForm* meetings = directoryActions_->MeetingsForm) meetings->RemoveMeeting(meeting);
        });
}

void TConsoleForm::RemovePresenceObjects()
{
    if (!directoryPanels_) return;
    GP_RemovePresenceObjects(ctx_, directoryPanels_->Directory());
    // The status columns show the statuses no more.
    for (TEnhancedColumnsListView* view : {InternalDirectoryListView, ExternalDirectoryListView})
        if (view) view->viewport()->update();
}

}  // namespace console
