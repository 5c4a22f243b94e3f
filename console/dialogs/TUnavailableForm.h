// TUnavailableForm: shown while the operator is not ready; its one button
// sends the ready request once per showing. The agent status event closes
// it when the operator is ready. It cannot be closed by the operator.
#pragma once

#include "console/dialogs/IServerLink.h"
#include "console/model/TConsoleContext.h"

#include <QDialog>

class QPushButton;

namespace console {

class TUnavailableForm final : public QDialog {
public:
    TUnavailableForm(TConsoleContext& ctx, IServerLink*& serverLink, QWidget* parent = nullptr);

    QPushButton* GoAvailableButton = nullptr;

    void FormShow();
    void GoAvailableButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TConsoleContext& ctx_;
    IServerLink*& serverLink_;
};

}  // namespace console
