// The console on a demo folder made the way the run scripts make it: the
// registry values of scripts/demo-registry.sh (server and console), the PBX's
// device file it writes, and the demo rows of the demo setup with the demo
// password drawn for the folder. The console, started as the program starts
// it (its registry from BRENVO_REGISTRY), logs on from the login dialog with
// the README's credentials: operator op1, the folder's demo password, the
// operator's phone 2003. The password stays in its file and in the
// configuration database: no log of the folder holds it.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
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
    void TearDown() override
    {
        ::unsetenv("BRENVO_REGISTRY");
        TConsoleProcessFixture::TearDown();
    }

    std::string Registry() const { return (folder_.Path() / "registry.reg").string(); }

    // scripts/demo-registry.sh with `part` on the test's folder.
    bool DemoRegistry(const std::string& part) const
    {
        const std::string command = "BRENVO_HOME='" + folder_.Path().string() + "' BRENVO_REGISTRY='" + Registry() +
                                    "' BRENVO_REGISTRY_TOOL='" + BRENVO_REGISTRY_TOOL + "' bash '" +
                                    BRENVO_SOURCE_DIR + "/scripts/demo-registry.sh' " + part;
        return std::system(command.c_str()) == 0;
    }

    // A DWORD value written before the scripts run, which keep it.
    void SetPort(const std::string& key, uint16_t port)
    {
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\" + key + "]\n" +
                      "\"Server Port No.\"=dword:" + Hex(port) + "\n");
    }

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
    // The test's own ports in place of the demo's fixed ones (kept by the
    // scripts): the client port, and closed ports for the optional servers.
    const uint16_t clientPort = testsupport::FreeLoopbackPort();
    SetPort("Defaults", clientPort);
    for (const char* key : {"Server\\Call Recording", "Server\\Calendar Settings"})
        SetPort(key, testsupport::FreeLoopbackPort());
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Voice Server Port No.\"=dword:" + Hex(testsupport::FreeLoopbackPort()) + "\n");
    ASSERT_TRUE(DemoRegistry("server"));
    ASSERT_TRUE(DemoRegistry("console"));

    // The PBX of the device file the script wrote, with its CT user.
    const std::string devices = ReadText(folder_.Path() / "devices.txt");
    ASSERT_NE(devices.find("device number=2003 kind=phone"), std::string::npos) << devices;
    pbx_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, devices);
    std::string error;
    ASSERT_TRUE(pbx_->Start(error)) << error;
    std::filesystem::copy_file(KTTAPI2X_PATH, folder_.Path() / "libkttapi2x.so");
    extraEnv_.push_back("CTISIM_SOCKET=" + pbx_->SocketPath());

    // The folder's demo password: the setup reads the file run.sh draws and
    // stores the scrambled form a client sends.
    const std::string password = "kQzwTrmbXyPe";
    WriteText(folder_.Path() / "demo-agents.txt", password + "\n");
    extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "demo-agents.txt").string());
    pid_t setup = -1;
    ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(setup, &status, 0), setup);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    extraEnv_.pop_back();

    ASSERT_NO_FATAL_FAILURE(StartServer());

    // The console as run-console.sh starts it: the registry file named by
    // BRENVO_REGISTRY, the server ("Server Name", "Server Port No.") as the
    // console part of the script left it.
    ASSERT_EQ(::setenv("BRENVO_REGISTRY", Registry().c_str(), 1), 0);
    ASSERT_NO_FATAL_FAILURE(OpenWindow("", console::mrNo));
    console::TConsoleForm* form = form_.get();
    const console::TStringConstants& t = form->Context().Texts;

    ASSERT_NO_FATAL_FAILURE(LogOn("2003", password));
    EXPECT_EQ(form->StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2003"}));
    for (const auto& box : boxes_) ADD_FAILURE() << "box: " << box.Text;

    StopServerProcess();
    EXPECT_EQ(FilesHolding(password, "demo-agents.txt"), std::vector<std::string>{});
}

}  // namespace
