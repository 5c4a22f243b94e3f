/*
 * Builds a modal warning that can be left in two ways, both through done(). The Logout button ends
 * it with mrOk once mayLogout_ agrees, and CloseBySettings ends it with mrCancel. Because neither
 * uses reject() or a close event, those two can be overridden to do nothing. SetEnvironment
 * supplies the reason shown in bold above the fixed text.
 */
#include "console/dialogs/TChangedPhoneSettingsForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TConsoleContext.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace console {

// The window flags ask for a title bar without a close box.
TChangedPhoneSettingsForm::TChangedPhoneSettingsForm(TConsoleContext& ctx, std::function<bool()> mayLogout,
                                                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ctx_(ctx),
      mayLogout_(std::move(mayLogout))
{
    // An empty function would otherwise throw only when the operator presses Logout, so the
    // mistake is caught at construction.
    if (!mayLogout_) throw std::invalid_argument("TChangedPhoneSettingsForm needs the logout check");
    setModal(true);
    setWindowTitle("Phone Settings Have Changed");
    auto* top = new QHBoxLayout(this);
    auto* image = new QLabel(this);
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(57, 57));
    image->setFixedSize(57, 57);
    // The style may supply a picture smaller than 57 pixels; scaling makes it fill the label.
    image->setScaledContents(true);
    top->addWidget(image, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(13);
    ReasonLabel = new QLabel(this);
    ReasonLabel->setFont(bold);
    right->addWidget(ReasonLabel);
    QFont wrapFont = font();
    wrapFont.setBold(true);
    Label1 = new QLabel("You will not be able to answer any more calls unless you change your phone settings.", this);
    Label1->setFont(wrapFont);
    Label1->setWordWrap(true);
    right->addWidget(Label1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    LogoutButton = new QPushButton("&Logout", this);
    LogoutButton->setDefault(true);
    LogoutButton->setAutoDefault(true);
    buttons->addWidget(LogoutButton);
    buttons->addStretch();
    right->addLayout(buttons);
    top->addLayout(right, 1);
    setMinimumWidth(380);
    connect(LogoutButton, &QPushButton::clicked, this, [this] { LogoutButtonClick(); });
}

void TChangedPhoneSettingsForm::SetEnvironment(const std::string& reason)
{
    try {
        ReasonLabel->setText(QString::fromStdString(reason));
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TChangedPhoneSettingsForm::LogoutButtonClick()
{
    try {
        // When the check answers false the dialog simply stays up.
        if (mayLogout_()) done(mrOk);
    } catch (const std::exception& e) {
        Exception("LogoutButtonClick", e);
    }
}

void TChangedPhoneSettingsForm::CloseBySettings()
{
    // A notice that arrives while the dialog is not shown must not change its result.
    if (isVisible()) done(mrCancel);
}

void TChangedPhoneSettingsForm::keyPressEvent(QKeyEvent* event)
{
    // Alt+F4 must not close the dialog: only Logout and the phone set back do.
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        event->accept();
        return;
    }
    // Escape passes through here too: the base class turns it into reject(), which is empty below.
    QDialog::keyPressEvent(event);
}

void TChangedPhoneSettingsForm::closeEvent(QCloseEvent* event)
{
    // A close from the window manager (the close box, Alt+F4) is refused.
    event->ignore();
}

void TChangedPhoneSettingsForm::reject()
{
    // Escape: the dialog has no Cancel.
}

void TChangedPhoneSettingsForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TChangedPhoneSettingsForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
