/*
 * Drives the login, unavailable and hold dialogs through their own widgets and checks what they
 * ask of the server, store in the settings and show. Each test gets a new context wired to a fake
 * window, fake prompts and a settings registry kept in a temporary directory. The forms reach the
 * server through an IServerLink pointer, so a recording fake takes its place and its calls are
 * compared as text. The last test shows each dialog in turn and looks for its texts in a picture
 * of it.
 */
#include "console/dialogs/THoldForm.h"
#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TUnavailableForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace console;

namespace {

// Writes connect and ready requests to calls as text and answers with values the test can set. The
// other overrides return fixed results and leave no trace, so an empty calls list proves only that
// neither connect nor ready was asked for.
class TFakeServerLink : public IServerLink {
public:
    std::vector<std::string> calls;
    // Set before Login is clicked: false sends the form down the connect path, true makes it run
    // the callback it was constructed with.
    bool connected = false;
    // Returned unchanged by ICDConnect. In the login test 0 brings no message box, 1 the
    // connection failure box and 2 the box for a server that cannot be located.
    int connectResult = 0;
    bool Connected() const override { return connected; }
    bool LoggedIn() const override { return false; }
    int ICDAgentLogout(uint32_t& invokeId) override
    {
        invokeId = 1;
        return 0;
    }
    int ICDDisconnect() override { return 0; }
    int ICDConnect(int how, const std::string& server, int32_t port) override
    {
        calls.push_back(std::string(how == ctAddress ? "address " : "name ") + server + ":" + std::to_string(port));
        return connectResult;
    }
    int ICDAgentReady(uint32_t& invokeId) override
    {
        calls.push_back("ready");
        // The test expects this same 55 in G_InvokeIDs.Ready, which shows that the form stored the
        // id it was handed.
        invokeId = 55;
        return 0;
    }
    void SetLogSinks(TTextSink, TTextSink) override {}
    ISessionInfo* SessionInfo() override { return nullptr; }
};

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps simultaneous runs apart, the test name keeps tests of one run
        // apart, so no test reads settings another has written.
        dir_ = std::filesystem::temp_directory_path() /
               ("console_dialogs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ctx_.Window = &window_;
        ctx_.Prompts = &prompts_;
        ctx_.MainLoop = &loop_;
        // The registry object below is handed these texts, so they are brought up to date first.
        ctx_.Texts.UpdateStrings();
        ctx_.G_Operator_Registry =
            std::make_unique<TRegistryObject>(ctx_.Texts, &window_, &ctx_.Log, (dir_ / "registry.reg").string());
    }
    // Runs before the fixture's members are destroyed, so the registry object still exists when
    // its directory goes.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    TRegistryObject& Settings() { return *ctx_.G_Operator_Registry; }

    std::filesystem::path dir_;
    TQtMessageLoop loop_;
    TConsoleContext ctx_;
    console::testing::TFakeConsoleWindow window_;
    console::testing::TFakePrompts prompts_;
    TFakeServerLink fake_;
    // The forms are constructed with the interface pointer; it points at fake_ throughout, so a
    // test can change the fake's answers at any time.
    IServerLink* link_ = &fake_;
};

}  // namespace

TEST_F(DialogsTest, LoginActivationFillsFromTheSettings)
{
    // The stored name is shown without its surrounding blanks. An empty name puts the focus on
    // LoginName, a filled one on LoginPassword. A stored type that is empty or "Unknown" comes out
    // as Handset.
    struct {
        std::string userName, userType, focused, phoneType, shownName;
    } cases[] = {
        {"  SMITH ", "", "LoginPassword", "Handset", "SMITH"},
        {"", "Headset", "LoginName", "Headset", ""},
        {"JONES", "Unknown", "LoginPassword", "Handset", "JONES"},
    };
    for (const auto& c : cases) {
        Settings().UserName = c.userName;
        Settings().UserType = c.userType;
        Settings().UserExt = "2001";
        TLoginForm form(ctx_, link_, nullptr);
        form.show();
        // The fields are checked as they stand after activation, so the form is made the active
        // window and the pending events are run before anything is read.
        QApplication::setActiveWindow(&form);
        QApplication::processEvents();
        EXPECT_EQ(form.LoginName->text().toStdString(), c.shownName);
        EXPECT_TRUE(form.LoginPassword->text().isEmpty());
        EXPECT_EQ(form.focusWidget()->objectName().toStdString(), c.focused) << c.userName;
        EXPECT_EQ(form.PhoneTypeComboBox->currentText().toStdString(), c.phoneType);
        // Still two entries in the "Unknown" case: a stored type that is not in the list is not
        // added to it.
        EXPECT_EQ(form.PhoneTypeComboBox->count(), 2);
        EXPECT_TRUE(form.ExtComboBox->isEditable());
        EXPECT_EQ(form.ExtComboBox->currentText().toStdString(), "2001");
        EXPECT_EQ(form.LoginPassword->echoMode(), QLineEdit::Password);
    }
}

TEST_F(DialogsTest, LoginConnectsByAddressOrByName)
{
    Settings().ServerPortNo = 1859;
    // A dotted address is sent as an address and other text as a name, the empty string included.
    // After result 0 the button and the name field stay disabled; after 1 or 2 exactly one box
    // appears and both can be used again, so the operator can retry.
    struct {
        std::string server;
        int result;
        std::string call;
        std::vector<std::string> boxes;
        bool enabledAfter;
    } cases[] = {
        {"127.0.0.1", 0, "address 127.0.0.1:1859", {}, false},
        {"obrantis-host", 0, "name obrantis-host:1859", {}, false},
        {"", 1, "name :1859",
         {"Info A connection failure has occurred attempting to connect to\r\nserver: , using server port: 1859.\r\r"
          "Please ensure the server is active, and the logging in\r\ninformation is correct. /1"},
         true},
        {"no-such-host.invalid", 2, "name no-such-host.invalid:1859",
         {"Info Server: no-such-host.invalid cannot be located. /1"}, true},
    };
    for (const auto& c : cases) {
        // The server comes from the settings, not from a field of the form, so it is stored there
        // before the form is built.
        Settings().LastConnectedServer = c.server;
        // The fake and the prompts outlive each round; without clearing them a case would also see
        // the calls of the one before.
        fake_.calls.clear();
        fake_.connectResult = c.result;
        prompts_.calls.clear();
        TLoginForm form(ctx_, link_, nullptr);
        form.show();
        form.LoginBtn->click();
        EXPECT_EQ(fake_.calls, (std::vector<std::string>{c.call}));
        std::vector<std::string> boxes;
        // rfind with start 0 is a prefix test, so just the information boxes are compared and
        // other prompt calls do not disturb the result.
        for (const auto& call : prompts_.calls)
            if (call.rfind("Info ", 0) == 0) boxes.push_back(call);
        EXPECT_EQ(boxes, c.boxes) << c.server;
        EXPECT_EQ(form.LoginBtn->isEnabled(), c.enabledAfter) << c.server;
        EXPECT_EQ(form.LoginName->isEnabled(), c.enabledAfter);
    }
}

TEST_F(DialogsTest, LoginWhenConnectedRunsTheVersionCheck)
{
    fake_.connected = true;
    int checks = 0;
    // The third argument is the callback that Login runs in place of a connect request when the
    // link is already up.
    TLoginForm form(ctx_, link_, [&] { ++checks; });
    form.show();
    form.LoginBtn->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(fake_.calls.empty());
    // The button stays disabled after the check has run, so another click cannot start a second
    // one.
    EXPECT_FALSE(form.LoginBtn->isEnabled());
}

TEST_F(DialogsTest, AnotherExtensionClearsTheStoredDeviceAddress)
{
    struct {
        std::string typed;
        std::string macAfter;
    } cases[] = {{"2002", ""}, {"2001", "00:11"}, {"2001", "00:11"}};
    for (const auto& c : cases) {
        // Both values are put back in each round, because the login with 2002 empties the stored
        // address and the next case expects to start with "00:11".
        Settings().UserExt = "2001";
        Settings().DeviceMACAddress = "00:11";
        TLoginForm form(ctx_, link_, nullptr);
        form.show();
        form.ExtComboBox->setEditText(QString::fromStdString(c.typed));
        form.LoginBtn->click();
        EXPECT_EQ(Settings().DeviceMACAddress, c.macAfter) << c.typed;
    }
}

TEST_F(DialogsTest, CancelClearsTheEntriesAndTypedTextIsUpperCase)
{
    TLoginForm form(ctx_, link_, nullptr);
    form.show();
    form.LoginName->setFocus();
    // Typed as key events in lower case and read back in upper case; in the password the digit
    // stays as it is, so "pw1" becomes "PW1".
    QTest::keyClicks(form.LoginName, "smith");
    EXPECT_EQ(form.LoginName->text().toStdString(), "SMITH");
    QTest::keyClicks(form.LoginPassword, "pw1");
    EXPECT_EQ(form.LoginPassword->text().toStdString(), "PW1");
    form.CancelBtn->click();
    EXPECT_TRUE(form.LoginName->text().isEmpty());
    EXPECT_TRUE(form.LoginPassword->text().isEmpty());
    EXPECT_TRUE(form.ExtComboBox->currentText().isEmpty());
    // Cancel ends the dialog as well as emptying the fields.
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(DialogsTest, GoAvailablePressedTwiceSendsOneReadyRequest)
{
    TUnavailableForm form(ctx_, link_, nullptr);
    form.show();
    EXPECT_TRUE(form.GoAvailableButton->isEnabled());
    form.GoAvailableButton->click();
    // click() does nothing on a disabled button, so the handler is called directly to show that it
    // ignores a second request by itself.
    form.GoAvailableButtonClick();
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"ready"}));
    EXPECT_EQ(ctx_.G_InvokeIDs.Ready, 55u);
    EXPECT_FALSE(form.GoAvailableButton->isEnabled());
    // Shown anew, the button works again.
    form.hide();
    form.show();
    EXPECT_TRUE(form.GoAvailableButton->isEnabled());
    // Escape rejects a QDialog by default; this form has to stay open.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(DialogsTest, HoldCaptionsAndKeys)
{
    // Number and name are trimmed before use: " 2001 " without a name gives "[2001]". When both
    // are empty the dash and the brackets go too.
    struct {
        std::string number, name, caption;
    } cases[] = {
        {"2001", "Smith", "Hold Call - [Smith (2001)]"},
        {" 2001 ", "", "Hold Call - [2001]"},
        {"", " Smith ", "Hold Call - [Smith]"},
        {"", "", "Hold Call"},
    };
    THoldForm form(ctx_);
    for (const auto& c : cases) {
        form.SetEnvironment(c.number, c.name, "notes");
        EXPECT_EQ(form.windowTitle().toStdString(), c.caption);
    }
    form.show();
    // Replaces the notes left by the caption cases. The caret has to end up behind "first", or the
    // new line and "second" would land elsewhere in the text.
    form.SetEnvironment("2001", "Smith", "first");
    QTest::keyClick(form.HeldNotes, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(form.HeldNotes, "second");
    EXPECT_EQ(form.HeldNotes->toPlainText().toStdString(), "first\nsecond");
    EXPECT_TRUE(form.isVisible());

    // A held key's repeats do not confirm; its first press does.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, QString(), true);
    // keyClick cannot mark a press as a repeat, so the event is built by hand with its auto-repeat
    // argument true and sent straight to the notes field.
    QApplication::sendEvent(form.HeldNotes, &repeat);
    EXPECT_TRUE(form.isVisible());
    QTest::keyClick(form.HeldNotes, Qt::Key_PageDown);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);

    // Page Down closed the form, so it is shown again to try Return. Without Ctrl, Return confirms
    // instead of adding a line.
    form.show();
    QTest::keyClick(form.HeldNotes, Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(DialogsTest, ScreenshotsOfTheDialogs)
{
    Settings().UserName = "SMITH";
    Settings().UserExt = "2001";
    using namespace console::testing;
    using Texts = std::vector<std::string>;
    // The logon: the operator's name filled in, the password empty, the
    // device from the settings; Login the default.
    TLoginForm login(ctx_, link_, nullptr);
    login.show();
    QImage shot = Shot(login, "login.png");
    EXPECT_EQ(login.windowTitle().toStdString(), "Login");
    // NotDrawn is compared with an empty list, so a failure prints the expected texts that were
    // not found in the picture.
    EXPECT_EQ(NotDrawn(login, shot,
                       {"Operator Details", "Login Name:", "SMITH", "Password:", "Device Details", "Extension:",
                        "Type:", "Login", "Cancel", "Help"}),
              Texts{});
    EXPECT_TRUE(login.LoginPassword->text().isEmpty());
    EXPECT_EQ(login.ExtComboBox->currentText().toStdString(), "2001");
    EXPECT_EQ(login.PhoneTypeComboBox->currentText().toStdString(), "Handset");
    EXPECT_TRUE(ClippedTexts(login).empty());
    EXPECT_EQ(Buttons(login), (Texts{"Login (default)", "Cancel", "Help"}));
    login.hide();

    // Holding a call: who it is held for in the caption, the notes and
    // the hint drawn, OK the default.
    THoldForm hold(ctx_);
    hold.SetEnvironment("2001", "Smith", "Back in five minutes");
    hold.show();
    shot = Shot(hold, "hold.png");
    EXPECT_EQ(hold.windowTitle().toStdString(), "Hold Call - [Smith (2001)]");
    EXPECT_EQ(NotDrawn(hold, shot, {"Held Notes", "Press Ctrl+Enter for a new line.", "OK", "Cancel", "Help"}),
              Texts{});
    EXPECT_EQ(hold.HeldNotes->toPlainText().toStdString(), "Back in five minutes");
    // The picture covers the whole form, so the viewport's rectangle is mapped to form coordinates
    // first. Finding the text colour there shows that the notes are painted, not just stored.
    EXPECT_GT(InkIn(shot, QRect(hold.HeldNotes->viewport()->mapTo(&hold, QPoint(0, 0)), hold.HeldNotes->viewport()->size()),
                    hold.HeldNotes->palette().color(QPalette::Text)),
              20);
    EXPECT_EQ(Buttons(hold), (Texts{"OK (default)", "Cancel", "Help"}));
    hold.hide();

    // Unavailable: the one way back, enabled and the default.
    TUnavailableForm unavailable(ctx_, link_, nullptr);
    unavailable.show();
    shot = Shot(unavailable, "unavailable.png");
    EXPECT_EQ(unavailable.windowTitle().toStdString(), "Unavailable");
    EXPECT_EQ(NotDrawn(unavailable, shot,
                       {"You are currently unavailable and will not be able to receive calls until you make "
                        "yourself available.",
                        "Go Available"}),
              Texts{});
    EXPECT_EQ(Buttons(unavailable), (Texts{"Go Available (default)"}));
    unavailable.hide();
}

// InitGoogleTest goes first and takes its own flags out of argv before Qt reads the rest. The
// QApplication has to exist before a test creates a widget and until the last one is done.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
