/*
 * Shows a modal-style notice with one button that asks the server to make the operator ready.
 * Showing the dialog runs FormShow, which enables the button; pressing it sends ICDAgentReady,
 * stores the identifier in ctx_.G_InvokeIDs.Ready and disables the button until the next showing.
 */
#include "console/dialogs/TUnavailableForm.h"

#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>

namespace console {

// The window flags ask for a title bar without a close button. The server link is held as a
// reference to the caller's pointer, so a link set or replaced later is the one used, and that
// pointer must outlive the form.
TUnavailableForm::TUnavailableForm(TConsoleContext& ctx, IServerLink*& serverLink, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ctx_(ctx), serverLink_(serverLink)
{
    setObjectName("TUnavailableForm");
    setWindowTitle("Unavailable");
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    auto* text = new QLabel(
        "You are currently unavailable and will not be able to receive calls until you make yourself available.", this);
    text->setWordWrap(true);
    GoAvailableButton = new QPushButton("Go &Available", this);
    GoAvailableButton->setObjectName("GoAvailableButton");
    GoAvailableButton->setDefault(true);
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(GoAvailableButton, 0, Qt::AlignCenter);
    QObject::connect(GoAvailableButton, &QPushButton::clicked, this, [this] { GoAvailableButtonClick(); });
}

void TUnavailableForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TUnavailableForm::keyPressEvent(QKeyEvent* event)
{
    // No way out but the button: Escape does not close the dialog.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void TUnavailableForm::FormShow()
{
    GoAvailableButton->setEnabled(true);
}

void TUnavailableForm::GoAvailableButtonClick()
{
    // A second press before the dialog shows again sends nothing.
    if (!GoAvailableButton->isEnabled()) return;
    try {
        GP_MouseOff(ctx_);
        GP_WriteLog(ctx_, "\"TUnavailableForm.GoAvailableButtonClick\",\"ICDAgentReady\"");
        uint32_t invoke = 0;
        // Without a link nothing is sent: the result is logged as -1 and the identifier stored
        // below is 0.
        const int result = serverLink_ ? serverLink_->ICDAgentReady(invoke) : -1;
        ctx_.G_InvokeIDs.Ready = invoke;
        GP_WriteLog(ctx_, "\"TUnavailableForm.GoAvailableButtonClick\",\"ICDAgentReady - " + GP_GetICDReturnCode(result) +
                              "\",\"Invoke: " + std::to_string(invoke) + "\"");
        // Reached only when the call returned; after an exception the button stays enabled and can
        // be pressed again.
        GoAvailableButton->setEnabled(false);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TUnavailableForm.GoAvailableButtonClick\",\"") + e.what() + "\"");
    }
}

}  // namespace console
