// The console with the contact source "DIRECT" against the built server on
// the demo rows: the server sends the configuration database's details at
// logon, the directory panes' database search connects with them to the
// demo's own database (the console runs in the demo folder), and a misspelt
// name finds the demo contacts by their sound.
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "common/sql/tests/SQLTestSupport.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleDirectDatabaseEndToEndTest : public TConsoleProcessFixture {};

TEST_F(ConsoleDirectDatabaseEndToEndTest, AMisspeltNameFindsTheDemoContactsInTheDatabase)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2001 kind=phone\ndevice number=2002 kind=phone\n"
                                            "device number=2003 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The console's program folder is the demo folder, as the demo's run
    // script starts it: the server's relative database names meet there.
    SetEnvironment("BRENVO_HOME", folder_.Path().string());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
    console::TConsoleForm* form = form_.get();
    console::TAgentServerLink* link = link_;
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    // The contact source as the server's environment property would name
    // it (the demo's database names none).
    form->Context().G_Operator_Registry->ContactSourceType = "DIRECT";
    form->Context().G_Operator_Registry->UsePhoneticSearching = true;

    ASSERT_NO_FATAL_FAILURE(LogOn("2002"));
    ASSERT_NE(link, nullptr);

    // The database details, as the download asks for them after the
    // environment property (which the demo server refuses).
    int32_t invoke = 0;
    ASSERT_EQ(link->Agent().ICDGetConfigurationInfo(62, 1, "STATICDB", invoke), 0);
    console::TLocalEnvironment& environment = *form->LocalEnvironment();
    ASSERT_TRUE(Pump([&] { return !environment.DatabaseDetails.Text("Database").empty(); }));

    // The download brings the properties and the operator's groups; the
    // search thread made then is the database one, connected.
    ASSERT_NE(form->Download(), nullptr);
    form->Download()->Flags.LogonDownloadStarted = true;
    form->Download()->StartLogonDownload();
    ASSERT_TRUE(Pump([&] {
        return panels->DBSearchThread() && panels->DBSearchThread()->IsDBConnected() &&
               !panels->Directory().OperatorAllocations.empty();
    })) << "details " << environment.DatabaseDetails.Text("Driver") << " " << environment.DatabaseDetails.Text("Database");
    EXPECT_EQ(panels->SearchThread(), nullptr);

    const std::string firstName = form->Context().Texts.strFIRST_NAME_TEXT;
    int field = -1;
    for (int i = 0; i < 6; ++i) {
        const console::TDisplayColumn* column = panels->Internal().EditColumns[size_t(i)];
        if (column && column->DefaultHeaderText == firstName) field = i;
    }
    ASSERT_GE(field, 0);
    console::TFilterAlignEdit* edit = panels->Internal().Edits[size_t(field)];
    ASSERT_TRUE(Pump([&] { return edit->isEnabled(); }));
    // "Ajent" for "Agent": both agents sound alike, the operator does not.
    edit->setText("Ajent");
    panels->PerformSearch(field + 1);
    console::TDirectoryListModel& internal = *panels->Internal().Model;
    ASSERT_TRUE(Pump([&] { return internal.Shown().Filter && internal.rowCount() == 2; })) << internal.rowCount();
    std::set<std::string> names;
    for (int row = 0; row < internal.rowCount(); ++row) names.insert(internal.Row(row)->GetFullName());
    EXPECT_EQ(names, (std::set<std::string>{"Agent One", "Agent Two"}));

    StopServerProcess();
}

}  // namespace
