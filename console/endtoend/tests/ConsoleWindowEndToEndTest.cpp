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

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleWindowEndToEndTest : public TConsoleProcessFixture {};

// The descriptors of `pid` and of the processes it started, at any depth,
// that name the file `own` describes.
void DescriptorsOnFile(pid_t pid, const struct stat& own, std::vector<std::string>& found)
{
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd", ec)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino)
            found.push_back(entry.path().string());
    }
    for (const auto& task : std::filesystem::directory_iterator(process / "task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) DescriptorsOnFile(child, own, found);
    }
}

// A test stopped in the middle (a sanitizer's report ends its process) must
// end its entry at once: the programs it left running hold none of the
// output the test runner reads to its end.
TEST_F(ConsoleWindowEndToEndTest, TheProgramsItStartsHoldNoneOfTheTestsOutput)
{
    struct stat own {};
    struct stat null {};
    ASSERT_EQ(::fstat(2, &own), 0);
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    // The programs' standard output is discarded: that is no sharing.
    if (own.st_dev == null.st_dev && own.st_ino == null.st_ino) GTEST_SKIP() << "standard error is /dev/null";
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2001 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::vector<std::string> shared;
    DescriptorsOnFile(pid_, own, shared);
    ASSERT_TRUE(pbx_);
    DescriptorsOnFile(pbx_->Pid(), own, shared);
    EXPECT_TRUE(shared.empty()) << ::testing::PrintToString(shared);
    StopServerProcess();
}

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
