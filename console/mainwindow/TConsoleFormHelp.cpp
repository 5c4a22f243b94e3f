// The main window's alert sounds (run by the application timer) and its
// help: the help context of each control, and the help pages in the help
// folder opened in the desktop's browser.
#include "console/mainwindow/TConsoleForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TQtSoundPlayer.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include "common/platform/ProgramFolder.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QToolBar>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace console {

namespace {

constexpr const char* kHelpContext = "helpContext";
constexpr const char* kProductName = "Vodevorir Console";

void SetContext(QObject* object, int context)
{
    if (object) object->setProperty(kHelpContext, context);
}

}  // namespace

void TConsoleForm::ExecRingTimer()
{
    if (!destroying_ && sounds_) sounds_->ExecRingTimer();
}

void TConsoleForm::ExecBeepTimer()
{
    if (sounds_) sounds_->ExecBeepTimer();
}

void TConsoleForm::ExecRevertedPlayTimer()
{
    if (sounds_) sounds_->ExecRevertedPlayTimer();
}

void TConsoleForm::StopSound()
{
    if (soundPlayer_) soundPlayer_->Stop();
}

void TConsoleForm::SetHelpJumps()
{
    SetContext(this, 110);
    SetContext(callPanels_->ViewAllQueuesAction, 110);
    SetContext(callPanels_->ViewIndividualQueuesAction, 110);
    SetContext(QueuesListBox, 90);
    SetContext(CallList, 91);
    SetContext(CallControlActionToolBar, 60);
    SetContext(CurrentCallList, 57);
    SetContext(InternalDialingBox, 92);
    if (directoryPanels_) {
        for (TDirectoryPanel* panel : {&directoryPanels_->Internal(), &directoryPanels_->External()})
            for (QLineEdit* edit : panel->Edits) SetContext(edit, 82);
    }
    SetContext(InternalDirectoryListView, 88);
    SetContext(ExternalDirectoryListView, 89);
    SetContext(HoldQueueList, 61);
    SetContext(SpeedDialListBox, 98);
    SetContext(FileLoginAction, 73);
    SetContext(FileLogoutAction, 74);
    SetContext(FileExitAction, 74);
    SetContext(menuBar(), 2);
    SetContext(ViewCallControlToolbarAction, 2);
    SetContext(speedDialPanel_->ViewSpeedDialAction, 4);
    SetContext(OptionsPreferencesAction, 94);
    SetContext(ParkedDevicesList, 66);
    SetContext(CallControlParkAction, 85);
}

void TConsoleForm::OpenHelpFile(const std::string& name)
{
    const std::filesystem::path folder = options_.HelpFolder.empty()
                                             ? std::filesystem::path(common::ProgramFolder()) / "HELP"
                                             : std::filesystem::path(options_.HelpFolder);
    const std::filesystem::path page = folder / name;
    std::error_code error;
    bool opened = false;
    if (std::filesystem::is_regular_file(page, error)) {
        opened = options_.OpenHelpPage
                     ? options_.OpenHelpPage(page.string())
                     : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    }
    if (!opened) {
        GP_WriteLog(ctx_, Quoted("ApplicationEvents1Help") + "," + Quoted("No help page: " + page.string()));
        prompts_.Box({TBoxKind::bkInformation, kProductName, ctx_.Texts.strHELP_NOT_AVAILABLE, mbOK, mrNone});
    }
}

void TConsoleForm::ShowHelp(int context)
{
    OpenHelpFile(std::to_string(context) + ".html");
}

void TConsoleForm::HelpContentsActionExecute()
{
    OpenHelpFile("index.html");
}

void TConsoleForm::HelpKeywordSearchActionExecute()
{
    // The index of the pages' keywords, beside the contents.
    OpenHelpFile("keywords.html");
}

void TConsoleForm::ShowHelpFor(QObject* control)
{
    for (QObject* o = control; o; o = o->parent()) {
        const QVariant context = o->property(kHelpContext);
        if (context.isValid()) {
            ShowHelp(context.toInt());
            return;
        }
    }
    ShowHelp(110);
}

}  // namespace console
