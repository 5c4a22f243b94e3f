/*
 * Builds the dialog's widgets in the constructor and leaves them empty until SetEnvironment
 * supplies a contact and its status. SetEnvironment passes the status to the details frame, the
 * contact to the number list and the extension's device to UpdatePhoneStatus. The selection in the
 * number list is the state that SetBtnStates works from. That callback may be unbound, so it is
 * tested before it is called.
 */
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/dialogs/TSharedPictures.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace console {

TPresenceSetWarningForm::TPresenceSetWarningForm(TConsoleContext& ctx, const std::vector<QAction*>& actions,
                                                 QWidget* parent)
    : QDialog(parent), ctx_(ctx)
{
    setModal(true);
    setProperty("helpContext", 343);
    auto* top = new QVBoxLayout(this);
    auto* warning = new QLabel("The person you are trying to call has a presence status set.", this);
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    top->addWidget(warning);
    phoneState_ = new QGroupBox(" Phone State ", this);
    auto* phoneRow = new QHBoxLayout(phoneState_);
    phoneImage_ = new QLabel(phoneState_);
    phoneImage_->setFixedSize(16, 16);
    phoneStatus_ = new QLabel(phoneState_);
    phoneRow->addWidget(phoneImage_);
    phoneRow->addWidget(phoneStatus_, 1);
    top->addWidget(phoneState_);
    auto* detailsBox = new QGroupBox("Presence Status Details ", this);
    details_ = new TPresenceStatusROFrame(ctx_, detailsBox);
    (new QVBoxLayout(detailsBox))->addWidget(details_);
    top->addWidget(detailsBox);
    auto* numbersBox = new QGroupBox("Alternate Contact Details ", this);
    numbers_ = new TDirectoryFrame(ctx_, numbersBox);
    (new QVBoxLayout(numbersBox))->addWidget(numbers_);
    top->addWidget(numbersBox);
    auto* bottom = new QHBoxLayout;
    toolbar_ = new QToolBar(this);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Null entries are skipped. QToolBar does not take ownership of an added action, so the
    // buttons follow the enabled state and the triggers of the caller's own action objects, which
    // must outlive their use here.
    for (QAction* a : actions)
        if (a) toolbar_->addAction(a);
    bottom->addWidget(toolbar_, 1);
    auto* close = new QPushButton("&Close", this);
    bottom->addWidget(close);
    top->addLayout(bottom);
    // reject() ends in the virtual done(), so the Close button also passes through the last button
    // update there.
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // SetBtnStates is looked up when the click arrives, not when the connection is made, so it can
    // be bound after construction.
    connect(numbers_->List(), &QTreeWidget::itemClicked, this, [this] {
        if (SetBtnStates) SetBtnStates(SelectedEntry());
    });
    numbers_->List()->installEventFilter(this);
}

bool TPresenceSetWarningForm::eventFilter(QObject* watched, QEvent* event)
{
    // The key release is used because the list moves its selection on the key press. By the time
    // of the release, SelectedEntry() already gives the new entry.
    if (watched == numbers_->List() && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && SetBtnStates) SetBtnStates(SelectedEntry());
    }
    // The event is passed on rather than consumed, so the list still handles its own keys.
    return QDialog::eventFilter(watched, event);
}

void TPresenceSetWarningForm::done(int result)
{
    // FormClose: the buttons once more, while the form still counts as shown.
    try {
        // This must come before QDialog::done, which hides the form and would make isVisible()
        // false. The catch keeps a failing callback from stopping the close.
        if (SetBtnStates && isVisible()) SetBtnStates(SelectedEntry());
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TPresenceSetWarningForm.FormClose") + "," + Quoted(e.what()));
    }
    QDialog::done(result);
}

void TPresenceSetWarningForm::SetEnvironment(TCallObject* call, TContactRepository* contact,
                                             const TOPRContactStatus* status, const TDisplayColumnList& columns,
                                             const TDisplayColumnList& order)
{
    try {
        // A missing contact or status leaves its part of the title empty. A contact "Ann" with the
        // status "Lunch" gives "Ann - [Lunch]".
        setWindowTitle(QString::fromStdString((contact ? contact->GetDisplayName() : std::string()) + " - [" +
                                              (status ? status->GetStatusText() : std::string()) + "]"));
        call_ = call;
        TCustomDisplayObject* extension = contact ? contact->GetNumberOfType(1) : nullptr;
        device_ = extension ? extension->Device : nullptr;
        // The status's own picture.
        const QPixmap statusPicture =
            status ? SharedPicture(static_cast<int>(status->GetStatusBitmap())) : QPixmap();
        // The frame gets a pointer to a local pixmap, which is valid only during this call. A null
        // pixmap is passed as no picture.
        details_->UpdateScreenDetails(statusPicture.isNull() ? nullptr : &statusPicture, status);
        numbers_->SetEnvironment(contact, 3, 14, columns, order);
        numbers_->List()->setFocus();
        if (device_) {
            const QPixmap lamp = DevicePicture(device_->GetStatusBitmap());
            UpdatePhoneStatus(lamp.isNull() ? nullptr : &lamp, device_->GetStatusText(TInternalDevice::TStatusTexts{}));
        } else {
            // A contact without an extension, or an extension without a device, hides the whole
            // group.
            phoneState_->setVisible(false);
        }
        // Runs last so that the entry passed on comes from the newly filled list and not from the
        // previous contact's.
        if (SetBtnStates) SetBtnStates(SelectedEntry());
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TPresenceSetWarningForm.SetEnvironment") + "," + Quoted(e.what()));
    }
}

void TPresenceSetWarningForm::UpdatePhoneStatus(const QPixmap* picture, const std::string& text)
{
    // The form is reused, so the group may still be hidden from an earlier contact that had no
    // device.
    phoneState_->setVisible(true);
    if (picture) phoneImage_->setPixmap(*picture);
    phoneStatus_->setText(QString::fromStdString(text));
}

}  // namespace console
