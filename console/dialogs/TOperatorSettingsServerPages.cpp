// The preferences dialog's two server pages: they name the primary and the
// alternate server, connect the console to one of them and make one the
// active server, at once and without Apply.
#include "console/dialogs/TOperatorSettingsForm.h"

#include "console/dialogs/QtText.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace console {

namespace {

// The states SetLight takes; for each of them one of a page's three lights is shown and the other
// two are hidden.
enum { kRed, kAmber, kGreen };

std::string S(const QString& text) { return text.toStdString(); }

// Draws a round lamp on a transparent 16 by 16 picture and returns a label that shows it. The
// parent owns the label, so callers must not delete it.
QLabel* LightImage(QWidget* parent, const QColor& colour, const QString& name)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ellipse spans 1 to 15 and the pen adds half a pixel on each side, so the outline runs
    // from 0.5 to 15.5 and the picture's edge does not cut it. The gradient starts at 6,6, up and
    // left of the centre at 8,8, which gives the lamp its highlight.
    painter.setPen(QPen(colour.darker(160), 1));
    QRadialGradient shine(6, 6, 9);
    shine.setColorAt(0, colour.lighter(170));
    shine.setColorAt(1, colour);
    painter.setBrush(shine);
    painter.drawEllipse(1, 1, 14, 14);
    // Painting has to end before the label takes the picture, because a QPixmap should not be
    // copied while a painter is active on it.
    painter.end();
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(picture);
    label->setFixedSize(16, 16);
    return label;
}

// Takes the colour from the application's palette and not from the field's own: an earlier call
// may have overwritten the field's Base role, which then could not give the normal colour back.
void SetFieldColour(QLineEdit* edit, bool enabled)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, QApplication::palette().color(enabled ? QPalette::Base : QPalette::Button));
    edit->setPalette(p);
}

}  // namespace

// Builds the same widgets for either page and stores pointers to them in the TServerPage; their Qt
// parents own them. The handlers connected at the end get the sending control, from which PageOf
// finds the page again.
void TOperatorSettingsForm::BuildServerPage(TServerPage& page, bool primary)
{
    const QString prefix = primary ? "" : "Secondary";
    const QString light = primary ? "Primary" : "Secondary";
    page.Page = primary ? AddPage("PrimaryServerTabSheet", "Primary Server       ", 97)
                        : AddPage("AlternateServerTabSheet", "Alternate Server", 64);
    (primary ? PrimaryServerTabSheet : AlternateServerTabSheet) = page.Page;
    auto* layout = new QVBoxLayout(page.Page);
    for (const char* text :
         {"In order to function correctly, a connection to the Server needs to be made across the computer network.",
          "This can be achieved by either entering the name of the computer on which the Server resides or the IP "
          "address of that same machine."}) {
        auto* label = new QLabel(text, page.Page);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    page.Group = new QGroupBox(primary ? " Primary Server " : " Alternate Server ", page.Page);
    auto* grid = new QGridLayout(page.Group);
    // Both radio buttons have this group box as parent, so Qt makes them exclusive within one page
    // and the two pages do not disturb each other.
    page.NameRadioButton = new QRadioButton("Server Name", page.Group);
    page.NameRadioButton->setObjectName(primary ? "ServerNameRadioButton" : "SecondaryServerNameRadioButton");
    page.NameEdit = new QLineEdit(page.Group);
    page.NameEdit->setObjectName(primary ? "ServerNameEdit" : "SecondaryServerNameEdit");
    page.AddressRadioButton = new QRadioButton("Server IP Address", page.Group);
    page.AddressRadioButton->setObjectName(primary ? "ServerAddressRadioButton" : "SecondaryServerAddressRadioButton");
    page.AddressEdit = new QLineEdit(page.Group);
    page.AddressEdit->setObjectName(primary ? "ServerAddressEdit" : "SecondaryServerAddressEdit");
    page.ConnectButton = new QPushButton("Connect", page.Group);
    page.ConnectButton->setObjectName(primary ? "ConnectButton" : "SecondaryConnectButton");
    // In a dialog a push button is auto-default and would answer the Enter key once it has the
    // focus. With this off, SetDefaultButton decides which button does.
    page.ConnectButton->setAutoDefault(false);
    grid->addWidget(page.NameRadioButton, 0, 0);
    grid->addWidget(page.NameEdit, 0, 1);
    grid->addWidget(page.AddressRadioButton, 1, 0);
    grid->addWidget(page.AddressEdit, 1, 1);
    grid->addWidget(page.ConnectButton, 2, 1, Qt::AlignRight);
    layout->addWidget(page.Group);

    auto* status = new QHBoxLayout;
    page.RedLightImage = LightImage(page.Page, QColor(220, 30, 30), light + "RedLightImage");
    page.AmberLightImage = LightImage(page.Page, QColor(240, 170, 20), light + "AmberLightImage");
    page.GreenLightImage = LightImage(page.Page, QColor(30, 180, 40), light + "GreenLightImage");
    for (QLabel* l : {page.RedLightImage, page.AmberLightImage, page.GreenLightImage}) status->addWidget(l);
    page.StatusPanel = new QFrame(page.Page);
    page.StatusPanel->setObjectName(light + "StatusPanel");
    page.StatusPanel->setFrameShape(QFrame::Panel);
    page.StatusPanel->setFrameShadow(QFrame::Sunken);
    auto* panelLayout = new QHBoxLayout(page.StatusPanel);
    panelLayout->addWidget(new QLabel("Active Status: ", page.StatusPanel));
    page.StatusLabel = new QLabel(page.StatusPanel);
    page.StatusLabel->setObjectName(light + "StatusLabel");
    panelLayout->addWidget(page.StatusLabel, 1);
    status->addWidget(page.StatusPanel, 1);
    page.ActivateButton = new QPushButton("Activate", page.Page);
    page.ActivateButton->setObjectName(primary ? "ActivateButton" : "SecondaryActivateButton");
    page.ActivateButton->setAutoDefault(false);
    status->addWidget(page.ActivateButton);
    layout->addLayout(status);
    layout->addStretch(1);
    // SetLight uses the three lights and StatusLabel, so it can run only after they exist.
    SetLight(page, kRed);

    // The clicked signal comes from a click and not from setChecked, so code that checks a radio
    // button has to call ServerRadioButtonClick itself, as SetServerTabEnabledState does.
    for (QRadioButton* r : {page.NameRadioButton, page.AddressRadioButton})
        connect(r, &QRadioButton::clicked, this, [this, r] { ServerRadioButtonClick(r); });
    // Unlike clicked, textChanged also fires when code sets or clears the text; filling_ lets
    // ServerEditChange ignore those changes.
    for (QLineEdit* e : {page.NameEdit, page.AddressEdit})
        connect(e, &QLineEdit::textChanged, this, [this, e] { ServerEditChange(e); });
    QPushButton* connectButton = page.ConnectButton;
    connect(connectButton, &QPushButton::clicked, this, [this, connectButton] { ConnectButtonClick(connectButton); });
    QPushButton* activate = page.ActivateButton;
    connect(activate, &QPushButton::clicked, this, [this, activate] { ActivateButtonClick(activate); });
}

// Walks up the parent chain until it meets the alternate page's sheet. A control that is not below
// that sheet counts as primary, and so does a null pointer.
TOperatorSettingsForm::TServerPage& TOperatorSettingsForm::PageOf(const QObject* control)
{
    for (QObject* o = const_cast<QObject*>(control); o; o = o->parent())
        if (o == Secondary.Page) return Secondary;
    return Primary;
}

// Keeps the lamp and the status word in step. A state other than kGreen or kAmber gets the "not
// connected" word, so a new state would need its own light and text here.
void TOperatorSettingsForm::SetLight(TServerPage& page, int state)
{
    page.RedLightImage->setVisible(state == kRed);
    page.AmberLightImage->setVisible(state == kAmber);
    page.GreenLightImage->setVisible(state == kGreen);
    const std::string& word = state == kGreen   ? ctx_.Texts.strCONNECTED_TEXT
                              : state == kAmber ? ctx_.Texts.strCONNECTING_TEXT
                                                : ctx_.Texts.strNOT_CONNECTED_TEXT;
    page.StatusLabel->setText(Q(word));
}

// Loads both pages from the stored settings, dropping whatever was typed before, and then lets
// SetServerTabEnabledState settle the buttons, field states and lights.
void TOperatorSettingsForm::FillServerPages()
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    // Hiding the tab leaves its sheet in PageControl1, so indexOf still finds it on a later call
    // and the page can be filled below even while it is not shown.
    PageControl1->setTabVisible(PageControl1->indexOf(AlternateServerTabSheet), s.GetShowAlternateServer());
    for (TServerPage* page : {&Primary, &Secondary}) {
        const std::string& server = page == &Primary ? s.ServerName : s.ServerName2;
        // A page without a stored server ends up with the name choice checked and both fields
        // empty.
        page->NameRadioButton->setChecked(true);
        page->NameEdit->clear();
        page->AddressEdit->clear();
        page->ConnectButton->setEnabled(false);
        if (server.empty()) continue;
        // One setting holds either a name or an address, so the form of the text decides which
        // radio button and field it belongs to.
        if (GP_IsIPAddress(server)) {
            page->AddressRadioButton->setChecked(true);
            page->AddressEdit->setText(Q(server));
        } else {
            page->NameRadioButton->setChecked(true);
            page->NameEdit->setText(Q(server));
        }
        page->ConnectButton->setEnabled(!host_.Connected() || !host_.LoggedIn());
    }
    SetServerTabEnabledState();
}

// Compares each stored server with the one the console is linked to, as exact text. A blank linked
// name turns both pages red, even if a setting is blank too; if both settings hold the linked
// name, both turn green.
void TOperatorSettingsForm::SetServerLights()
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    const std::string linked = host_.ConnectedServerName();
    const bool named = !Trim(linked).empty();
    SetLight(Primary, named && s.ServerName == linked ? kGreen : kRed);
    SetLight(Secondary, named && s.ServerName2 == linked ? kGreen : kRed);
}

// Brings both pages in line with the login and the link. The order matters: step 1 sets the
// controls broadly, step 2 narrows the fields to the checked one, step 3 decides Connect, and step
// 4 derives Activate from Connect. Callers set filling_ first where the text changes must not
// reach ServerEditChange.
void TOperatorSettingsForm::SetServerTabEnabledState()
{
    try {
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        const bool loggedOut = !host_.LoggedIn();
        // 1. Everything but the status panel follows the login.
        for (TServerPage* page : {&Primary, &Secondary}) {
            // These are the sheet's direct children, among them the group box, the lights and
            // Activate. The layout is in the list too but is no widget, so the cast skips it.
            for (QObject* child : page->Page->children()) {
                auto* w = qobject_cast<QWidget*>(child);
                if (!w || w == page->StatusPanel) continue;
                SetControlState(w, loggedOut);
            }
        }
        // 2. The checked field's text survives the radio handling.
        for (TServerPage* page : {&Primary, &Secondary}) {
            // ServerRadioButtonClick clears every field it leaves disabled, and after a login that
            // is both of them. The checked field's text is therefore saved first and put back,
            // trimmed, while the unchecked field stays empty.
            QLineEdit* edit = page->AddressRadioButton->isChecked() ? page->AddressEdit : page->NameEdit;
            const QString kept = edit->text().trimmed();
            ServerRadioButtonClick(page->AddressRadioButton->isChecked() ? page->AddressRadioButton
                                                                          : page->NameRadioButton);
            edit->setText(kept);
        }
        // 3. The lights.
        const std::string linked = host_.ConnectedServerName();
        // Green needs three equal texts: this page's setting, the last connected server and the
        // linked server. If the console is linked to "alpha" but the last connected server is
        // "beta", a page set to "alpha" is red.
        const auto light = [&](TServerPage& page, const std::string& setting) {
            const bool active = s.LastConnectedServer == setting && !Trim(setting).empty() && setting == linked &&
                                !Trim(linked).empty();
            SetLight(page, active ? kGreen : kRed);
            page.ConnectButton->setEnabled(active && !host_.Connected());
        };
        light(Primary, s.ServerName);
        light(Secondary, s.ServerName2);
        // 4.
        for (TServerPage* page : {&Primary, &Secondary})
            page->ActivateButton->setEnabled(!page->ConnectButton->isEnabled() && loggedOut);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TOperatorSettingsForm.SetServerTabEnabledState") + "," + Quoted(e.what()));
    }
}

// While the dialog is hidden this does nothing. SetServerTabEnabledState handles its own standard
// exceptions, so filling_ is cleared again after such a failure too.
void TOperatorSettingsForm::RefreshServerPages()
{
    if (!isVisible()) return;
    filling_ = true;
    SetServerTabEnabledState();
    filling_ = false;
}

// Opens the field of the checked radio button and closes the other. When logged in, neither opens,
// and closing a field empties it, so a caller that wants the text must save it beforehand.
void TOperatorSettingsForm::ServerRadioButtonClick(QRadioButton* sender)
{
    TServerPage& page = PageOf(sender);
    const bool loggedOut = !host_.LoggedIn();
    page.AddressEdit->setEnabled(page.AddressRadioButton->isChecked() && loggedOut);
    page.NameEdit->setEnabled(page.NameRadioButton->isChecked() && loggedOut);
    for (QLineEdit* edit : {page.AddressEdit, page.NameEdit}) {
        const bool enabled = edit->isEnabled();
        SetFieldColour(edit, enabled);
        if (enabled) {
            // While the pages are being filled by code, the focus stays where the operator left
            // it.
            if (!filling_) edit->setFocus();
        } else {
            edit->clear();
        }
    }
}

// Lets Connect and Activate follow the typing: Connect comes on for a server other than the linked
// one, and Activate takes the opposite state. An empty field leaves Connect as it was, so
// ConnectButtonClick checks for empty text itself.
void TOperatorSettingsForm::ServerEditChange(QLineEdit* sender)
{
    if (filling_) return;
    TServerPage& page = PageOf(sender);
    const std::string text = Trim(S(sender->text()));
    if (host_.Connected()) {
        if (!SameTextTrimmed(text, host_.ConnectedServerName())) {
            if (!text.empty()) page.ConnectButton->setEnabled(true);
        } else {
            page.ConnectButton->setEnabled(false);
        }
    } else if (!text.empty()) {
        page.ConnectButton->setEnabled(true);
    }
    const bool connectOn = page.ConnectButton->isEnabled();
    page.ActivateButton->setEnabled(!connectOn);
    // Enter then connects while Connect is available and otherwise presses OK.
    SetDefaultButton(connectOn ? page.ConnectButton : OkBtn);
}

// Replaces the current link with one to the typed server: log out, disconnect, connect, in that
// order. On success the setting is stored at once and Connect stays disabled; on a refusal Connect
// comes back and the field gets the focus.
void TOperatorSettingsForm::ConnectButtonClick(QPushButton* sender)
{
    const char* routine = "\"TOperatorSettingsForm.ConnectButtonClick\"";
    TServerPage& page = PageOf(sender);
    const bool byName = page.NameRadioButton->isChecked();
    QLineEdit* edit = byName ? page.NameEdit : page.AddressEdit;
    try {
        const std::string server = Trim(S(edit->text()));
        if (server.empty()) {
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strMUST_SPECIFY_SERVER, mbOK);
            edit->setFocus();
            return;
        }
        if (host_.Connected() && host_.ConnectedServerName() == server) {
            if (ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strALREADY_CONNECTED_TO_THIS_SERVER, mbOK);
            edit->setFocus();
            return;
        }
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        page.ConnectButton->setEnabled(false);
        SetDefaultButton(OkBtn);
        page.ActivateButton->setEnabled(false);
        // Without a link object the result stays -1, which matches no prompt below but still
        // counts as not connected.
        int result = -1;
        if (IServerLink* link = host_.Link()) {
            // The login is ended while the connection it runs over still exists. The return codes
            // of logout and disconnect are logged but do not stop the attempt.
            if (link->LoggedIn()) {
                GP_WriteLog(ctx_, std::string(routine) + ",\"ICDAgentLogout\"");
                uint32_t invoke = 0;
                const int r = link->ICDAgentLogout(invoke);
                ctx_.G_InvokeIDs.Logout = invoke;
                GP_WriteLog(ctx_, std::string(routine) + ",\"ICDAgentLogout - " + GP_GetICDReturnCode(r) +
                                      "\",\"Invoke: " + std::to_string(invoke) + "\"");
            }
            if (link->Connected()) {
                GP_WriteLog(ctx_, std::string(routine) + ",\"ICDDisconnect\"");
                const int r = link->ICDDisconnect();
                GP_WriteLog(ctx_, std::string(routine) + ",\"ICDDisconnect - " + GP_GetICDReturnCode(r) + "\"");
            }
            const int kind = byName ? ctName : ctAddress;
            GP_WriteLog(ctx_, std::string(routine) + ",\"ICDConnect(" + std::to_string(kind) + "," + server + "," +
                                  std::to_string(s.ServerPortNo) + ")\"");
            result = link->ICDConnect(kind, server, s.ServerPortNo);
            GP_WriteLog(ctx_, std::string(routine) + ",\"ICDConnect - " + GP_GetICDReturnCode(result) + "\"");
        }
        QApplication::restoreOverrideCursor();
        if (result == 0) {
            (&page == &Primary ? s.ServerName : s.ServerName2) = S(edit->text());
            return;
        }
        if (ctx_.Prompts) {
            if (result == 1) ctx_.Prompts->ShowInformation(ctx_.Texts.strUNABLE_TO_CONNECT_TO_SERVER, mbOK);
            if (result == 2) ctx_.Prompts->ShowInformation(ctx_.Texts.strSPECIFIED_SERVER_NOT_LOCATED, mbOK);
        }
        page.ConnectButton->setEnabled(true);
        edit->setFocus();
    } catch (const std::exception& e) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        GP_LogException(ctx_, std::string(routine) + "," + Quoted(e.what()));
    }
}

// Makes the page's server the active one through the host. The lamp goes amber for the wait and
// green afterwards, and SetServerTabEnabledState then works out both lamps again from settings and
// link.
void TOperatorSettingsForm::ActivateButtonClick(QPushButton* sender)
{
    TServerPage& page = PageOf(sender);
    TServerPage& other = &page == &Primary ? Secondary : Primary;
    try {
        // The field that is not in use is normally empty, so the name is tried first and the
        // address stands in for it.
        std::string server = Trim(S(page.NameEdit->text()));
        if (server.empty()) server = Trim(S(page.AddressEdit->text()));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SetLight(page, kAmber);
        SetLight(other, kRed);
        // Paints the amber light and the wait cursor now; otherwise they would have to wait until
        // this handler returns to the event loop.
        QApplication::processEvents();
        host_.ActivateServer(&page == &Primary, server);
        SetLight(page, kGreen);
        SetLight(other, kRed);
        filling_ = true;
        SetServerTabEnabledState();
        filling_ = false;
        QApplication::restoreOverrideCursor();
    } catch (const std::exception& e) {
        // The exception may have come while filling_ was set; left set, it would make
        // ServerEditChange ignore the operator's typing.
        filling_ = false;
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        GP_LogException(ctx_, Quoted("TOperatorSettingsForm.ActivateButtonClick") + "," + Quoted(e.what()));
    }
}

}  // namespace console
