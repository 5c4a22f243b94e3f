// The main window's Preferences action, and what the preferences dialog
// drives of the main window and its server link.
#include "console/mainwindow/TConsoleForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include "common/platform/ProgramFolder.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>

namespace console {

namespace {

class TPreferencesHost final : public IPreferencesHost {
public:
    explicit TPreferencesHost(TConsoleForm& form) : form_(form) {}

    bool Connected() const override { return form_.ServerLink() && form_.ServerLink()->Connected(); }
    bool LoggedIn() const override { return form_.LoggedIn(); }
    std::string ConnectedServerName() const override
    {
        return form_.Agent() ? form_.Agent()->Properties().ServerName : std::string();
    }
    bool PreferencesPermitted() const override
    {
        return form_.LocalEnvironment() && form_.LocalEnvironment()->Preferences;
    }
    IServerLink* Link() override { return form_.ServerLink(); }
    void ActivateServer(bool primary, const std::string& server) override { form_.GP_ActivateServer(primary, server); }
    void SetServerCommsLogging(bool on) override
    {
        IServerLink* link = form_.ServerLink();
        if (!link) return;
        link->SetLogSinks([this](const std::string& text) { form_.LogCommsError(text); },
                          on ? IServerLink::TTextSink([this](const std::string& text) { form_.LogCommsDebug(text); })
                             : IServerLink::TTextSink());
    }
    void DirectorySettingsApplied(bool internalOrder, bool internalColumns, bool externalOrder, bool externalColumns,
                                  bool searchFields) override
    {
        // When something of the directories changed, the search fields and
        // the list columns follow the settings again (the default column
        // becomes each pane's sort column and its list is shown again in
        // that order); a search shown is left alone otherwise. Then both
        // lists repaint.
        TDirectoryPanels* panels = form_.DirectoryPanels();
        if (!panels) return;
        if (internalOrder || internalColumns || externalOrder || externalColumns || searchFields)
            panels->SetupSearchFields();
        for (TEnhancedColumnsListView* view : {form_.InternalDirectoryListView, form_.ExternalDirectoryListView})
            if (view) view->viewport()->update();
    }
    void RefreshRoutingTagInfo() override { form_.CallPanels().RefreshRoutingTagInfo(); }
    void SetFilterButtonStates() override { form_.GP_SetFilterButtonStates(); }
    void ProcessCallParkDisplay(bool forSelectedCall) override
    {
        // The selected call of the current, held or queued list (the first
        // that has the focus and a selection), or none.
        TCallObject* call = nullptr;
        if (forSelectedCall) {
            TCallListPanels& panels = form_.CallPanels();
            for (TQtCallListBox* box : {&panels.CurrentBox(), &panels.HeldBox(), &panels.QueuedBox()}) {
                QListWidget* list = box->Widget();
                const int line = box->Selected();
                if (!list->hasFocus() || !list->currentItem() || !list->currentItem()->isSelected() || line < 0)
                    continue;
                if (const TBaseCallDisplayObject* shown = box->Line(line)) call = shown->Call;
                break;
            }
        }
        form_.ParkDevices().GP_ProcessCallParkDisplay(call);
    }
    void SetupCallParkType(bool oneKey) override { form_.ParkDevices().SetupCallParkType(oneKey); }
    void SetParkViewAll(bool all) override
    {
        // The view actions take a tick once the park view menu makes them
        // checkable; the list is filled again from the park devices.
        QAction* view = form_.ParkDevices().CallParkViewActions[all ? 0 : 2];
        if (view && view->isCheckable()) view->setChecked(true);
        form_.CallPanels().RefillParkDeviceList();
    }
    void ShowHelp(int context) override { form_.ShowHelp(context); }
    std::string ProgramFolder() const override { return common::ProgramFolder(); }
    TColumnCatalogues& Catalogues() override { return form_.Catalogues(); }

private:
    TConsoleForm& form_;
};

}  // namespace

void TConsoleForm::OptionsPreferencesActionExecute()
{
    try {
        TPreferencesHost host(*this);
        TOperatorSettingsForm dialog(ctx_, host, this);
        OperatorSettingsForm = &dialog;
        dialog.Translate(fromFile_ ? &languageFile_ : nullptr, language_);
        dialog.SetEnvironment();
        dialog.exec();
        OperatorSettingsForm = nullptr;
    } catch (const std::exception& e) {
        OperatorSettingsForm = nullptr;
        GP_LogException(ctx_, Quoted("TConsoleForm.OptionsPreferencesActionExecute") + "," + Quoted(e.what()));
    }
    TickConnection();
    if (QWidget* focused = QApplication::focusWidget()) callPanels_->SetSelectedColour(focused);
}

}  // namespace console
