// The console on a demo folder made the way the run scripts make it: the
// registry values of scripts/demo-registry.sh (server and console), the PBX's
// device file it writes, and the demo rows of the demo setup with the demo
// password drawn for the folder. The console, started as the program starts
// it (its registry from BRENVO_REGISTRY), logs on from the login dialog with
// the README's credentials, typed: operator op1, the folder's demo password,
// the operator's phone 2003; a wrong password is refused with a box that says
// so and a line in the console's log. The password stays in its file and in
// the configuration database: no log of the folder holds it.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "common/protocol/ICDErrorCodes.h"
#include "console/events/CodeNames.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleDemoFolderEndToEndTest : public TConsoleProcessFixture {
protected:
    // Every file of the folder that holds `text`.
    std::vector<std::string> FilesHolding(const std::string& text, const std::string& except) const
    {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Path())) {
            if (!e.is_regular_file() || e.path().filename() == except) continue;
            if (ReadText(e.path()).find(text) != std::string::npos) found.push_back(e.path().string());
        }
        return found;
    }
};

TEST_F(ConsoleDemoFolderEndToEndTest, TheDemoOperatorLogsOnWithTheReadmeCredentials)
{
    uint16_t clientPort = 0;
    const std::string password = PrepareScriptDemo(clientPort);
    ASSERT_FALSE(password.empty());
    // The drawn password is one the operator can type into the logon
    // dialog, which turns letters into capitals.
    EXPECT_EQ(password.size(), 12u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << password;
    const std::string devices = ReadText(folder_.Path() / "devices.txt");
    ASSERT_NE(devices.find("device number=2003 kind=phone"), std::string::npos) << devices;

    ASSERT_NO_FATAL_FAILURE(StartServer());

    // The console as run-console.sh starts it: the registry file named by
    // BRENVO_REGISTRY, the server ("Server Name", "Server Port No.") as the
    // console part of the script left it.
    ASSERT_NO_FATAL_FAILURE(RunAsTheScriptStartsIt());
    ASSERT_NO_FATAL_FAILURE(OpenWindow("", console::mrNo));
    console::TConsoleForm* form = form_.get();
    const console::TStringConstants& t = form->Context().Texts;
    // The script turns the console's log on.
    EXPECT_TRUE(form->Context().G_Operator_Registry->LoggingOn);

    // A wrong password: the dialog stays open and a box says the logon
    // failed, and why.
    form->FileLoginAction->trigger();
    ASSERT_TRUE(form->LoginForm->isVisible());
    TypeLogon("op1", "WRONG", "2003");
    ASSERT_TRUE(Pump([&] { return !boxes_.empty(); })) << form->StatusBarPanel().StatusText(0);
    EXPECT_NE(boxes_[0].Text.find("Failed to login to server 127.0.0.1."), std::string::npos) << BoxTexts();
    EXPECT_NE(boxes_[0].Text.find(console::EVT_GetFailReason(common::ICDEC_INVALIDPASSWORD, t)), std::string::npos)
        << BoxTexts();
    EXPECT_TRUE(form->LoginForm->isVisible());
    boxes_.clear();

    // The README's credentials, typed (in small letters: the dialog makes
    // them capitals) as an operator would.
    TypeLogon("op1", QString::fromStdString(password).toLower().toStdString(), "2003");
    ASSERT_TRUE(Pump([this] { return LoggedOn(); })) << form->StatusBarPanel().StatusText(0) << BoxTexts();
    // The name as the dialog typed it: in capitals.
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"OP1", "2003"}));
    for (const auto& box : boxes_) ADD_FAILURE() << "box: " << box.Text;

    StopServerProcess();
    // The refused logon is in the console's log, with its reason; the
    // password is in no file but its own (nor in the log).
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path()))
        if (e.path().filename().string().rfind("OPRlog_", 0) == 0) log += ReadText(e.path());
    const size_t refused = log.find("\",\"ErrReasonCode:ICDEC_INVALIDPASSWORD\"");
    ASSERT_NE(refused, std::string::npos) << log.substr(0, 2000);
    const size_t lineStart = log.rfind('\n', refused) + 1;
    EXPECT_NE(log.substr(lineStart, refused - lineStart).find("\"EVT_Process_Failure\",\"InvokeID:"), std::string::npos)
        << log.substr(lineStart, refused - lineStart);
    EXPECT_EQ(FilesHolding(password, "demo-agents.txt"), std::vector<std::string>{});
}

}  // namespace
