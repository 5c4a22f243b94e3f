// TPresenceSetWarningForm: shown before a call or a page goes to a contact
// whose presence status is set: the status, the phone state of the
// contact's extension and its other numbers, with the main window's call
// actions at hand. Made once with the main window and filled each time.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/dialogs/TDirectoryFrame.h"
#include "console/dialogs/TPresenceFrames.h"
#include "console/model/TMsgBoxThread.h"

#include <QDialog>

#include <functional>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolBar;

namespace console {

class TCallObject;
class TDisplayColumnList;
class TInternalDevice;

class TPresenceSetWarningForm : public QDialog, public IModalForm {
public:
    // `actions`: the main window's call actions for the toolbar.
    TPresenceSetWarningForm(TConsoleContext& ctx, const std::vector<QAction*>& actions, QWidget* parent = nullptr);

    void SetEnvironment(TCallObject* call, TContactRepository* contact, const TOPRContactStatus* status,
                        const TDisplayColumnList& columns, const TDisplayColumnList& order);
    void UpdatePhoneStatus(const QPixmap* picture, const std::string& text);
    // Shown by a deferred modal show.
    bool IsPlainForm() const override { return true; }
    int ShowModal() override { return exec(); }

    TCallObject* Call() const { return call_; }
    TInternalDevice* Device() const { return device_; }
    // The entry chosen in the alternate numbers list (the call actions act on it).
    TCustomDisplayObject* SelectedEntry() const { return numbers_->Selected(); }

    TPresenceStatusROFrame* PresenceDetailsFrame() const { return details_; }
    TDirectoryFrame* AlternateNumbersFrame() const { return numbers_; }
    QGroupBox* PhoneStateGroupBox() const { return phoneState_; }
    QLabel* PhoneStatusLabel() const { return phoneStatus_; }
    QToolBar* CallControlActionToolBar() const { return toolbar_; }
    // SetBtnStates: the main window's tool buttons and directory menu for the
    // entry selected in the alternate numbers list (bound by the window); run
    // when the form is filled, after a click or an Up or Down key in that
    // list, and as the form closes.
    std::function<void(TCustomDisplayObject* entry)> SetBtnStates;
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(SetBtnStates)}; }
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TConsoleContext& ctx_;
    TCallObject* call_ = nullptr;
    TInternalDevice* device_ = nullptr;
    TPresenceStatusROFrame* details_ = nullptr;
    TDirectoryFrame* numbers_ = nullptr;
    QGroupBox* phoneState_ = nullptr;
    QLabel* phoneImage_ = nullptr;
    QLabel* phoneStatus_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};

}  // namespace console
