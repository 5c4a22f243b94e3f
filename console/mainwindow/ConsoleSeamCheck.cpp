/*
 * Walks from the main window through its components, collects the hooks that are still empty, and
 * turns the result into an exit code. Each component describes its own hooks through Seams(), and
 * two small helpers in UnboundConsoleSeams test those descriptions and the presence of the
 * component itself. CheckConsoleSeams writes the collected names out. The walk reads the window's
 * private pointers, so the window must have made its components first.
 */
#include "console/mainwindow/ConsoleSeamCheck.h"

#include "common/SeamMembers.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TCTDriver.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/events/DirectoryLoading.h"
#include "console/mainwindow/TListDragDrop.h"

#include "console/events/DeviceLoading.h"

namespace console {

// The options, the call lists controller and the call panels are used without a presence test, so
// they must exist before this runs. The names come back in the order of the checks below.
std::vector<std::string> UnboundConsoleSeams(TConsoleForm& form)
{
    std::vector<std::string> unbound;
    // A hook is reported when it is unbound and gives no reason for being optional; a non-null
    // Optional excuses it.
    const auto check = [&](const std::string& owner, const common::TSeamMembers& members) {
        for (const common::TSeamMember& m : members)
            if (!m.Bound && m.Optional == nullptr) unbound.push_back(owner + "." + m.Name);
    };
    // Reports a missing component by its bare name and returns whether it is there, so that its
    // hooks are asked for only when it exists. A missing TSounds thus gives the single entry
    // "TSounds".
    const auto present = [&](const std::string& owner, const void* object) {
        if (object == nullptr) unbound.push_back(owner);
        return object != nullptr;
    };

    check("TConsoleFormOptions", form.options_.Seams());
    check("TConsoleForm", form.Seams());
    check("TQtPromptService", form.prompts_.Seams());
    // The services the paging dialogs get, made as the window makes them.
    check("TPagingServices", form.callListsController_->PagingServices().Seams());
    check("TCallListPanels", form.callPanels_->Seams());
    if (present("TLoginForm", form.LoginForm)) check("TLoginForm", form.LoginForm->Seams());
    if (present("TPresenceSetWarningForm", form.PresenceSetWarningForm))
        check("TPresenceSetWarningForm", form.PresenceSetWarningForm->Seams());
    if (present("TSounds", form.sounds_.get())) check("TSounds", form.sounds_->Seams());
    if (present("TListDragDrop", form.dragDrop_)) check("TListDragDrop", form.dragDrop_->Seams());
    if (present("TInternalDeviceList", form.ctx_.InternalDevices.get()))
        check("TInternalDeviceList", form.ctx_.InternalDevices->Seams());
    if (present("TLocalEnvironment", form.environment_.get()))
        check("TLocalEnvironment", form.environment_->Seams());
    if (present("TDirectoryPanels", form.directoryPanels_.get())) {
        // The loader and the directory are reached through the panels, so all three checks depend
        // on the panels being there.
        check("TDirectoryPanels", form.directoryPanels_->Seams());
        check("TDirectoryLoader", form.directoryPanels_->Loader().Seams());
        check("TDirectory", form.directoryPanels_->Directory().Seams());
    }
    if (present("TDeviceLoader", form.deviceLoader_.get())) check("TDeviceLoader", form.deviceLoader_->Seams());
    // Driver mode only: in server call control there is no driver.
    if (form.ctDriver_) {
        check("TCTDriver", form.ctDriver_->Seams());
        // The call-control requests reach the driver through the context.
        check("TConsoleContext", {{"CTDriver", form.ctx_.CTDriver != nullptr, nullptr}});
    }
    // The session with the server is the agent's: its events drive the
    // download and the window's routines, which exist only with it.
    auto* agentLink = dynamic_cast<TAgentServerLink*>(form.G_OperatorOBJ.get());
    // The cast gives null both when there is no link and when the link is of another class. Either
    // way one entry names the link, and the checks inside are skipped.
    if (present("TAgentServerLink", agentLink)) {
        check("TICDAgent", agentLink->Agent().Seams());
        if (present("TLogonDownload", form.download_.get())) check("TDownloadServices", form.download_->Seams());
        if (present("TConsoleRoutines", form.consoleRoutines_.get())) {
            // The event handlers are members of the routines object, so they need no presence
            // tests of their own.
            TConsoleRoutines& routines = *form.consoleRoutines_;
            check("TIPCallEvents", routines.CallEvents.Seams());
            if (form.ctDriver_) check("TCTCallEvents", routines.CTCallEvents.Seams());
            check("TWindowMessages", routines.Messages.Seams());
            check("TRecordChanges", routines.RecordChanges.Seams());
            check("TRequestAnswers", routines.RequestAnswers.Seams());
        }
    }
    return unbound;
}

// Reports all the unbound names before it returns, so that one start shows the complete list.
int CheckConsoleSeams(TConsoleForm& form, std::ostream& err)
{
    const std::vector<std::string> unbound = UnboundConsoleSeams(form);
    if (unbound.empty()) {
        GP_WriteLog(form.Context(), "\"TConsoleForm.StartupCheck\",\"Success\"");
        return 0;
    }
    for (const std::string& name : unbound) {
        GP_WriteLog(form.Context(), "\"TConsoleForm.StartupCheck\",\"Unbound\",\"" + name + "\"");
        err << "Start-up stopped: " << name << " is not bound\n";
    }
    // Flushed here so that the text is out before the caller ends the program with the code.
    err.flush();
    return kUnboundSeamsExitCode;
}

}  // namespace console
