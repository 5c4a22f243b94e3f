/*
 * Collects the operator's and device's details and opens the server connection. Each showing runs
 * FormActivate, which enables the controls and refills them from the operator registry; the
 * extension is free text under server call control and otherwise chosen from the driver's device
 * list. LoginBtnClick disables the controls while it connects and enables them again when the
 * attempt fails, so their enabled state also guards against a second attempt. The typed name and
 * password are not stored or sent by this code.
 */
#include "console/dialogs/TLoginForm.h"

#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace console {

namespace {

// Upper case as the operator types (the edits' character case).
void UpperCaseEdit(QLineEdit* edit)
{
    // textEdited fires for the operator's edits but not for setText, so the correction below does
    // not trigger itself, and a name filled in by FormActivate keeps its case.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        // setText moves the cursor to the end, so its place is saved first; otherwise an edit in
        // the middle of the text would throw the operator to the end.
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}

}  // namespace

// Only builds and connects the widgets; the values arrive with each showing through FormActivate.
TLoginForm::TLoginForm(TConsoleContext& ctx, IServerLink*& serverLink, std::function<void()> checkForAppUpdates,
                       QWidget* parent)
    : QDialog(parent), ctx_(ctx), serverLink_(serverLink), checkForAppUpdates_(std::move(checkForAppUpdates))
{
    setObjectName("TLoginForm");
    setWindowTitle("Login");
    // F1 anywhere in the dialog shows the page its Help button shows.
    setProperty("helpContext", HelpContext);
    auto* operatorBox = new QGroupBox(" Operator Details ", this);
    auto* operatorLayout = new QFormLayout(operatorBox);
    LoginName = new QLineEdit(operatorBox);
    LoginName->setObjectName("LoginName");
    LoginPassword = new QLineEdit(operatorBox);
    LoginPassword->setObjectName("LoginPassword");
    LoginPassword->setEchoMode(QLineEdit::Password);
    UpperCaseEdit(LoginName);
    UpperCaseEdit(LoginPassword);
    operatorLayout->addRow("Login Name: ", LoginName);
    operatorLayout->addRow("Password: ", LoginPassword);

    auto* deviceBox = new QGroupBox(" Device Details ", this);
    auto* deviceLayout = new QFormLayout(deviceBox);
    ExtComboBox = new QComboBox(deviceBox);
    ExtComboBox->setObjectName("ExtComboBox");
    ExtComboBox->setMaxVisibleItems(20);
    // Concerns text the operator adds to the editable box. It does not order addItems, which is
    // why FillDriverDevices sorts its list beforehand.
    ExtComboBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    PhoneTypeComboBox = new QComboBox(deviceBox);
    PhoneTypeComboBox->setObjectName("PhoneTypeComboBox");
    deviceLayout->addRow("Extension: ", ExtComboBox);
    deviceLayout->addRow("Type: ", PhoneTypeComboBox);

    LoginBtn = new QPushButton("&Login", this);
    LoginBtn->setObjectName("LoginBtn");
    LoginBtn->setDefault(true);
    CancelBtn = new QPushButton("&Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    HelpBtn = new QPushButton("&Help", this);
    HelpBtn->setObjectName("HelpBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(LoginBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(operatorBox);
    layout->addWidget(deviceBox);
    layout->addLayout(buttons);

    QObject::connect(LoginBtn, &QPushButton::clicked, this, [this] { LoginBtnClick(); });
    QObject::connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    QObject::connect(HelpBtn, &QPushButton::clicked, this, [this] {
        // Tested at the click, so the handler may be bound after the form is built, and Help does
        // nothing until then.
        if (ShowHelp) ShowHelp(HelpContext);
    });
}

// Refreshing on every show matters when the form is reused: the last attempt may have left the
// controls disabled and a password in its field.
void TLoginForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TLoginForm::keyPressEvent(QKeyEvent* event)
{
    // Escape presses Cancel only while it is enabled; Enter the default Login.
    if (event->key() == Qt::Key_Escape) {
        // The key is handled here because QDialog would call reject() on Escape directly, skipping
        // the clearing in CancelBtnClick and closing the form even while a connection attempt has
        // Cancel disabled.
        if (CancelBtn->isEnabled()) CancelBtn->click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is swallowed even when Login cannot be pressed, so it starts no second attempt
        // while the controls are disabled.
        if (LoginBtn->isEnabled() && LoginBtn->isDefault()) LoginBtn->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLoginForm::SetControlsEnabled(bool on)
{
    // The element type is spelled out because the pointers are of different widget classes and no
    // common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{LoginName, LoginPassword, ExtComboBox, PhoneTypeComboBox,
                                                      LoginBtn, CancelBtn, HelpBtn})
        w->setEnabled(on);
    update();
}

void TLoginForm::EnableFormControls() { SetControlsEnabled(true); }
void TLoginForm::DisableFormControls() { SetControlsEnabled(false); }

// Brings the form to its starting state from the saved operator settings. An exception is logged
// and goes no further, leaving the remaining fields as they were at that moment.
void TLoginForm::FormActivate()
{
    try {
        // Must come before the focus choice below, since a disabled widget cannot take the focus.
        EnableFormControls();
        GP_MouseOn(ctx_);
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        LoginName->setMaxLength(32767);
        LoginPassword->setMaxLength(32767);
        LoginName->setText(QString::fromStdString(Trim(s.UserName)));
        LoginPassword->clear();
        // With a saved name only the password is left to type, so the cursor starts there;
        // otherwise it starts in the name.
        if (!LoginName->text().isEmpty() && LoginPassword->isEnabled())
            LoginPassword->setFocus();
        else
            LoginName->setFocus();
        if (s.ServerBasedCallControl) {
            // Server mode: the extension is typed freely.
            ExtComboBox->setEditable(true);
            ExtComboBox->setEditText(QString::fromStdString(s.UserExt));
        } else {
            // Driver mode: only the driver's devices, read once.
            ExtComboBox->setEditable(false);
            // An empty list means the driver has not delivered devices yet, so a failed read is
            // tried again at the next showing while a filled list is kept.
            if (ExtComboBox->count() == 0) FillDriverDevices();
            // Set after filling, because Qt selects the first entry when items are added to an
            // empty box. A saved extension that is not among the devices gives -1, leaving nothing
            // selected.
            ExtComboBox->setCurrentIndex(ExtComboBox->findText(QString::fromStdString(s.UserExt)));
        }
        // Rebuilt each time so that showings do not pile up duplicates and the entries follow the
        // current texts.
        PhoneTypeComboBox->clear();
        PhoneTypeComboBox->addItem(QString::fromStdString(ctx_.Texts.strHANDSET_TEXT));
        PhoneTypeComboBox->addItem(QString::fromStdString(ctx_.Texts.strHEADSET_TEXT));
        PhoneTypeComboBox->setCurrentIndex(-1);
        if (!s.UserType.empty()) PhoneTypeComboBox->setCurrentIndex(PhoneTypeComboBox->findText(QString::fromStdString(s.UserType)));
        // Falls back to the handset entry when no type is saved or the saved one matches neither
        // text, so a type is always selected.
        if (PhoneTypeComboBox->currentIndex() < 0) PhoneTypeComboBox->setCurrentIndex(0);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TLoginForm.FormActivate\",\"") + e.what() + "\"");
    }
}

// Copies the driver's devices into the extension box. A missing driver and an empty or failing
// device list are treated alike: the failure is logged and the box stays empty.
void TLoginForm::FillDriverDevices()
{
    static const std::string tag = Quoted("TLoginForm.FormActivate");
    GP_WriteLog(ctx_, tag + "," + Quoted("SetFirstDeviceInList"));
    if (!Driver || !Driver->SetFirstDeviceInList()) {
        GP_WriteLog(ctx_, tag + "," + Quoted("SetFirstDeviceInList - FAILURE"));
        return;
    }
    GP_WriteLog(ctx_, tag + "," + Quoted("SetFirstDeviceInList - SUCCESS"));
    QStringList devices;
    // SetFirstDeviceInList already stands on a device, so it is read before moving on; a loop that
    // advanced first would lose it.
    do {
        devices.append(QString::fromStdString(Driver->GetCurrentDeviceInList()));
    } while (Driver->SetNextDeviceInList());
    // A sorted list.
    std::sort(devices.begin(), devices.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    ExtComboBox->addItems(devices);
}

// Starts the connection. A missing link or a failed connect gives the controls back to the
// operator; an existing connection or a result of 0 returns with them still disabled.
void TLoginForm::LoginBtnClick()
{
    try {
        // Done before anything else so that no further click or key can start a second attempt.
        DisableFormControls();
        GP_MouseOff(ctx_);
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        const std::string ext = ExtComboBox->currentText().toStdString();
        // The saved device address belongs to the saved extension, so choosing another one
        // discards it. Case does not count: "x201" against "X201" keeps it, and so does having no
        // saved extension.
        if (!s.UserExt.empty() && UpperCase(s.UserExt) != UpperCase(ext))
            s.DeviceMACAddress.clear();
        if (!serverLink_) {
            EnableFormControls();
            GP_MouseOn(ctx_);
            return;
        }
        // With the connection already up there is nothing to open; the update check is run
        // instead, if one was supplied.
        if (serverLink_->Connected()) {
            if (checkForAppUpdates_) checkForAppUpdates_();
            return;
        }
        const std::string& server = s.LastConnectedServer;
        const int32_t port = s.ServerPortNo;
        // The server setting may hold an IP address or a host name, and the link must be told
        // which; the same flag chooses the wording of the log line.
        const bool byAddress = GP_IsIPAddress(server);
        GP_WriteLog(ctx_, std::string("\"TLoginForm.LoginBtnClick\",\"ICDConnect(") +
                              (byAddress ? "IPCT_ADDRESS," : "IPCT_NAME,") + server + "," + std::to_string(port) + ")\"");
        const int result = serverLink_->ICDConnect(byAddress ? ctAddress : ctName, server, port);
        GP_WriteLog(ctx_, "\"TLoginForm.LoginBtnClick\",\"ICDConnect - " + GP_GetICDReturnCode(result) + "\"");
        // 0 means the connect call succeeded, so the form stays locked. 1 and 2 each bring their
        // own message, while any other code is only logged; all of these then unlock the form.
        if (result == 0) return;
        if (result == 1)
            ctx_.Prompts->ShowInformation(FormatText(ctx_.Texts.strCONNECTION_FAILURE_OCCURED, {server, std::to_string(port)}) +
                                              "\r\r" + ctx_.Texts.strENSURE_SERVER_ACTIVE,
                                          mbOK);
        else if (result == 2)
            ctx_.Prompts->ShowInformation(FormatText(ctx_.Texts.strSERVER_NOT_FOUND, {server}), mbOK);
        EnableFormControls();
        GP_MouseOn(ctx_);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TLoginForm.LoginBtnClick\",\"") + e.what() + "\"");
    }
}

// Empties the fields before closing so that no typed password remains in the hidden form. The
// registry is not touched, so the next showing offers the saved name and extension again.
void TLoginForm::CancelBtnClick()
{
    LoginName->clear();
    // setEditText works only on an editable box; in driver mode the selection is removed instead,
    // leaving the device list intact.
    if (ExtComboBox->isEditable())
        ExtComboBox->setEditText(QString());
    else
        ExtComboBox->setCurrentIndex(-1);
    LoginPassword->clear();
    reject();
}

}  // namespace console
