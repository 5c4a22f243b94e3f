// The console as the program starts it against the built server on the
// demo PBX: with no server named, the preferences dialog's primary server
// page connects the console to the server by its address, at once, and
// makes it the active server.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/dialogs/TOperatorSettingsForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsolePreferencesEndToEndTest : public TConsoleProcessFixture {};

TEST_F(ConsolePreferencesEndToEndTest, ThePrimaryServerPageConnectsToTheDemoServer)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2001 kind=phone\n");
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
    options.RegistryFile = ConsoleRegistry(clientPort, [](console::TRegistryObject& s) {
        s.ServerName.clear();
        s.LastConnectedServer.clear();
    });
    options.LanguageFile = (folder_.Path() / "cremula.sib").string();
    console::TAgentServerLink* link = nullptr;
    options.ServerLinkFactory = [&link] {
        auto made = std::make_unique<console::TAgentServerLink>();
        link = made.get();
        return made;
    };
    std::vector<console::TPromptRequest> boxes;
    options.Answerer = [&boxes](const console::TPromptRequest& r) {
        boxes.push_back(r);
        return int(console::mrOk);
    };
    auto form = std::make_unique<console::TConsoleForm>(loop, std::move(options));
    ASSERT_EQ(form->StartResult(), 0);
    form->CloseWithoutAsking = true;
    ASSERT_TRUE(link);
    ASSERT_FALSE(link->Connected());

    bool done = false;
    std::string light;
    QTimer::singleShot(0, form.get(), [&] {
        console::TOperatorSettingsForm* dialog = form->OperatorSettingsForm;
        ASSERT_TRUE(dialog);
        auto& primary = dialog->Primary;
        EXPECT_TRUE(primary.NameEdit->text().isEmpty());
        primary.AddressRadioButton->click();
        primary.AddressEdit->setText("127.0.0.1");
        ASSERT_TRUE(primary.ConnectButton->isEnabled());
        primary.ConnectButton->click();
        EXPECT_TRUE(Pump([&] { return link->Connected(); }));
        // The connection event has refreshed the page: the address is
        // stored, and "Activate" makes it the active server.
        EXPECT_TRUE(Pump([&] { return primary.ActivateButton->isEnabled(); }, 30));
        primary.ActivateButton->click();
        light = primary.StatusLabel->text().toStdString();
        dialog->CancelBtn->click();
        done = true;
    });
    form->OptionsPreferencesAction->trigger();
    ASSERT_TRUE(done);
    EXPECT_EQ(light, "Active");
    const console::TRegistryObject& s = *form->Context().G_Operator_Registry;
    EXPECT_EQ(s.ServerName, "127.0.0.1");
    EXPECT_EQ(s.LastConnectedServer, "127.0.0.1");
    EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
    EXPECT_TRUE(link->Connected());
    EXPECT_TRUE(boxes.empty());
    form.reset();
}

}  // namespace
