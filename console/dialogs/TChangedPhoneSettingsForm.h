// TChangedPhoneSettingsForm ("Phone Settings Have Changed"): the operator's
// own phone has been set to do-not-disturb or to call forwarding, so the
// console can no longer deliver calls. The dialog stays up until the phone is
// set back (event processing closes it, CloseBySettings) or the operator
// logs out with the Logout button (result mrOk). Escape, Alt+F4 and the
// window manager's close are refused.
// Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace console {

struct TConsoleContext;

class TChangedPhoneSettingsForm : public QDialog {
public:
    // mayLogout answers whether logging out is allowed now; when it is not,
    // it has already told the operator why. It must be bound.
    TChangedPhoneSettingsForm(TConsoleContext& ctx, std::function<bool()> mayLogout, QWidget* parent = nullptr);

    void SetEnvironment(const std::string& reason);
    void LogoutButtonClick();
    // The close that event processing makes when the phone is set back.
    void CloseBySettings();

    QLabel* ReasonLabel = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* LogoutButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    std::function<bool()> mayLogout_;
};

}  // namespace console
