// TLoginForm: the operator's login dialog ("Login"). Activation fills it
// from the settings; Login connects to the server (by dotted address or by
// name) or, when already connected, goes on to the version check that leads
// to the login request. The dialog stays disabled while that is under way;
// the login event processing closes it on success or enables it again.
// Without server call control the extension is chosen from the CTI driver's
// device list, read the first time the dialog opens.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/dialogs/IServerLink.h"
#include "console/model/TConsoleContext.h"

#include "common/platform/cti/ITTSAPI.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace console {

class TLoginForm final : public QDialog {
public:
    // `checkForAppUpdates` is the version check that runs once connected.
    TLoginForm(TConsoleContext& ctx, IServerLink*& serverLink, std::function<void()> checkForAppUpdates,
               QWidget* parent = nullptr);

    QLineEdit* LoginName = nullptr;
    QLineEdit* LoginPassword = nullptr;
    QComboBox* ExtComboBox = nullptr;
    QComboBox* PhoneTypeComboBox = nullptr;
    QPushButton* LoginBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;
    // Opens a help page by its context; bound by the window.
    std::function<void(int context)> ShowHelp;
    static constexpr int HelpContext = 73;
    // The CTI driver whose devices are offered in driver mode; set by the
    // main window, none in server mode (the list then stays empty).
    common::ITTSAPI* Driver = nullptr;

    void FormActivate();
    void LoginBtnClick();
    void CancelBtnClick();
    void EnableFormControls();
    void DisableFormControls();
    // Checked at start-up: the window always gives the version check (its
    // own unless the options give one).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(checkForAppUpdates_)}; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetControlsEnabled(bool on);
    // Adds the driver's devices to the extension list; logs the walk.
    void FillDriverDevices();

    TConsoleContext& ctx_;
    IServerLink*& serverLink_;
    std::function<void()> checkForAppUpdates_;
};

}  // namespace console
