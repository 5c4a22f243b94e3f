// TSpeedDialForm ("Speed Dial"): makes a new speed dial or changes one (its
// number, name, company, and whether it is private to this operator or
// public). OK checks the entry against the console's speed dials, asks the
// operator to confirm its privacy and sends it to the server; the dialog
// stays open until the server confirms the request (AmendConfirmed), or the
// operator cancels. Nothing is changed locally: the server's broadcast of the
// speed dial updates the lists. Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/TSpeedDials.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace console {

class TFilterAlignEdit;
class TICDAgent;

class TSpeedDialForm final : public QDialog {
public:
    TSpeedDialForm(TConsoleContext& ctx, TICDAgent& agent, const TSpeedDialSortList& speedDials,
                   QWidget* parent = nullptr);

    QLabel* SpeedDialImage = nullptr;
    QCheckBox* PersonalCheckBox = nullptr;
    TFilterAlignEdit* NumberEdit = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* CompanyEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* helpbtn = nullptr;

    // The speed dial to change, or none for a new one (which starts private).
    void SetEnvironment(const TSpeedDial* speedDial);
    void OkButtonClick();
    bool Modified() const { return modified_; }
    // The server confirmed the request this dialog sent: it closes.
    void AmendConfirmed();
    // Opens a help topic; bound by the window that opens the dialog.
    std::function<void(int context)> ShowHelp;

    static constexpr int HelpContext = 98;

private:
    void SetHelpJumps();
    void Exception(const char* routine, const std::exception& e);
    void Refuse(QWidget* field, const std::string& text);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    const TSpeedDialSortList& speedDials_;
    // A copy of the speed dial being changed (the list may change while the
    // dialog is open).
    std::optional<TSpeedDial> editing_;
    bool modified_ = false;
};

}  // namespace console
