// The console as the program starts it (the main window's start-up with its
// session link) against the built server on the demo PBX and rows: the
// operator logs on through the login dialog; the server stopped brings the
// lost-connection question, and once it runs again Retry opens the login
// dialog and the logon succeeds.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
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
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort), console::mrRetry));
    console::TConsoleForm* form = form_.get();

    ASSERT_NO_FATAL_FAILURE(LogOn("2002"));
    const console::TStringConstants& t = form->Context().Texts;
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2002"}));
    // The download ends first: a request of it that the stopping server
    // refused would show its own box.
    ASSERT_TRUE(Pump([&] {
        return form->Download()->Flags.DirGroupAllocsLoaded && form->Download()->Flags.FilterItemsLoaded;
    }));
    EXPECT_TRUE(boxes_.empty());

    // The server stops: the console is logged off and asks whether to log
    // on again (no alternate server); Retry opens the dialog.
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, ++serviceInvoke_)));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    ASSERT_TRUE(Pump([&] { return !boxes_.empty() && form->LoginForm->isVisible(); }));
    EXPECT_NE(boxes_[0].Text.find("server: 127.0.0.1 connection lost. Retry log on?"), std::string::npos)
        << boxes_[0].Text;
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), t.strOS_LOGGEDOUT);
    EXPECT_TRUE(form->FileLoginAction->isEnabled());

    // Started again, the logon from the dialog succeeds.
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, ++serviceInvoke_)));
    ASSERT_TRUE(service_->WaitForStatus(ssRunning));
    EnterLogon("2002");
    ASSERT_TRUE(Pump([&] { return LoggedOn(); })) << form->StatusBarPanel().StatusText(0);
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2002"}));

    StopServerProcess();
}

}  // namespace
