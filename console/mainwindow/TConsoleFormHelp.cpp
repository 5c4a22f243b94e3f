// The main window's alert sounds (run by the application timer) and its
// help: the help context of each control, and the help pages of the help
// folder shown in the console's help window.
#include "console/mainwindow/TConsoleForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/THelpWindow.h"
#include "console/mainwindow/TQtSoundPlayer.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include "common/platform/ProgramFolder.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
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

// The help context of the pop-up menu a list opens.
constexpr const char* kPopupHelpContext = "popupHelpContext";

void SetPopupContext(QObject* object, int context)
{
    if (object) object->setProperty(kPopupHelpContext, context);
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
    SetContext(parkDevicesPanel_->CallControlParkAction, 85);
    // The pop-up menus and their items with pages of their own.
    SetPopupContext(CurrentCallList, 60);
    SetPopupContext(HoldQueueList, 93);
    SetPopupContext(SpeedDialListBox, 98);
    if (ParkedDevicesList) {
        ParkedDevicesList->setProperty("helpContext:CallControlRetrieveAction", 96);
        ParkedDevicesList->setProperty("helpContext:ShowParkDevicesPopupMenuItem", 66);
    }
    if (parkDevicesPanel_) SetPopupContext(parkDevicesPanel_->ShowDevicesMenu, 66);
}

std::filesystem::path TConsoleForm::HelpFolder() const
{
    if (!options_.HelpFolder.empty()) return options_.HelpFolder;
    // Beside the program; installed, under the shared files of the prefix
    // the program is installed under.
    const std::filesystem::path program = std::filesystem::path(common::ExecutablePath()).parent_path();
    std::error_code error;
    for (const std::filesystem::path& folder : {program / "HELP", program / ".." / "share" / "brenvo" / "HELP"})
        if (std::filesystem::is_directory(folder, error)) return folder.lexically_normal();
    return program / "HELP";
}

void TConsoleForm::OpenHelpFile(const std::string& name)
{
    const std::filesystem::path page = HelpFolder() / name;
    std::error_code error;
    bool opened = false;
    if (std::filesystem::is_regular_file(page, error)) {
        if (options_.OpenHelpPage) {
            opened = options_.OpenHelpPage(page.string());
        } else {
            // The help stands over the window asked from: over a modal
            // dialog it must belong to that dialog to take the mouse.
            QWidget* owner = QApplication::activeModalWidget();
            if (!owner || owner == helpWindow_) owner = this;
            if (helpWindow_ && helpWindow_->parentWidget() != owner) {
                helpWindow_->close();
                helpWindow_->deleteLater();
                helpWindow_ = nullptr;
            }
            if (!helpWindow_) helpWindow_ = new THelpWindow(owner);
            opened = helpWindow_->ShowPage(page.string());
        }
    }
    if (!opened) {
        GP_WriteLog(ctx_, Quoted("ApplicationEvents1Help") + "," + Quoted("No help page: " + page.string()));
        prompts_.Box({TBoxKind::bkInformation, kProductName, ctx_.Texts.strHELP_NOT_AVAILABLE, mbOK, mrNone});
    }
}

THelpWindow* TConsoleForm::HelpWindow() const { return helpWindow_; }

void TConsoleForm::ShowHelp(int context)
{
    // A control without a context of its own has the contents.
    OpenHelpFile(context > 0 ? std::to_string(context) + ".html" : "index.html");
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
        if (context.isValid() && context.toInt() > 0) {
            ShowHelp(context.toInt());
            return;
        }
    }
    ShowHelp(110);
}

void TConsoleForm::ShowHelpForMenu(QMenu& menu)
{
    const QAction* item = menu.activeAction();
    const QByteArray itemContext =
        item && !item->objectName().isEmpty() ? QByteArray(kHelpContext) + ":" + item->objectName().toUtf8() : QByteArray();
    int context = 0;
    for (QObject* o = &menu; o && context <= 0; o = o->parent()) {
        if (!itemContext.isEmpty()) context = o->property(itemContext.constData()).toInt();
        if (context <= 0) context = o->property(kPopupHelpContext).toInt();
    }
    // The help window cannot take the mouse while a menu holds it.
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (context > 0)
        ShowHelp(context);
    else
        ShowHelpFor(menu.parent());
}

}  // namespace console
