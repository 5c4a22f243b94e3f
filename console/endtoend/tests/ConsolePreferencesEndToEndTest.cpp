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
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort, [](console::TRegistryObject& s) {
        s.ServerName.clear();
        s.LastConnectedServer.clear();
    })));
    console::TConsoleForm* form = form_.get();
    console::TAgentServerLink* link = link_;
    ASSERT_TRUE(link);
    ASSERT_FALSE(link->Connected());

    bool done = false;
    std::string light;
    QTimer::singleShot(0, form, [&] {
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
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();
    form_.reset();
}

}  // namespace
