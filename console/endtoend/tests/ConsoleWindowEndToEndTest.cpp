// The console as the program starts it (the main window's start-up with its
// session link) against the built server on the demo PBX and rows: the
// operator logs on through the login dialog; the server stopped brings the
// lost-connection question, and once it runs again Retry opens the login
// dialog and the logon succeeds.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleWindowEndToEndTest : public TConsoleProcessFixture {};

TEST_F(ConsoleWindowEndToEndTest, TheDemoOperatorLogsOnThroughTheDialogAndAgainAfterTheServerReturns)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2001 kind=phone\ndevice number=2002 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient port(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));

    int argc = 1;
    char name[] = "console_endtoend_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    console::TQtMessageLoop loop;
    console::TConsoleFormOptions options;
    options.RegistryFile = ConsoleRegistry(clientPort);
    options.LanguageFile = (folder_.Path() / "cremula.sib").string();
    options.ServerLinkFactory = [] { return std::make_unique<console::TAgentServerLink>(); };
    std::vector<console::TPromptRequest> boxes;
    options.Answerer = [&boxes](const console::TPromptRequest& r) {
        boxes.push_back(r);
        return int(console::mrRetry);
    };
    auto form = std::make_unique<console::TConsoleForm>(loop, std::move(options));
    ASSERT_EQ(form->StartResult(), 0);
    form->CloseWithoutAsking = true;
    const auto loggedOn = [&] {
        return form->FileLogoutAction->isEnabled() && !form->LoginForm->isVisible();
    };
    const auto logOn = [&] {
        form->LoginForm->LoginName->setText("op1");
        form->LoginForm->LoginPassword->setText("");
        form->LoginForm->ExtComboBox->setEditText("2002");
        form->LoginForm->LoginBtn->click();
    };

    form->FileLoginAction->trigger();
    ASSERT_TRUE(form->LoginForm->isVisible());
    logOn();
    ASSERT_TRUE(Pump(loggedOn)) << form->StatusText(0);
    const console::TStringConstants& t = form->Context().Texts;
    EXPECT_EQ(form->StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2002"}));
    // The download ends first: a request of it that the stopping server
    // refused would show its own box.
    ASSERT_TRUE(Pump([&] {
        return form->Download()->Flags.DirGroupAllocsLoaded && form->Download()->Flags.FilterItemsLoaded;
    }));
    EXPECT_TRUE(boxes.empty());

    // The server stops: the console is logged off and asks whether to log
    // on again (no alternate server); Retry opens the dialog.
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(Pump([&] { return !boxes.empty() && form->LoginForm->isVisible(); }));
    EXPECT_NE(boxes[0].Text.find("server: 127.0.0.1 connection lost. Retry log on?"), std::string::npos)
        << boxes[0].Text;
    EXPECT_EQ(form->StatusText(0), t.strOS_LOGGEDOUT);
    EXPECT_TRUE(form->FileLoginAction->isEnabled());

    // Started again, the logon from the dialog succeeds.
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 3)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));
    logOn();
    ASSERT_TRUE(Pump(loggedOn)) << form->StatusText(0);
    EXPECT_EQ(form->StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2002"}));

    form.reset();
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 4)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
