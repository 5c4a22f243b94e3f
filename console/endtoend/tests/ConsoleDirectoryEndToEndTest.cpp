// The console's directory as the program starts it, against the built
// server on the demo PBX and rows: after the logon the internal directory
// lists the demo phones' contacts (their group is given to the operator
// too), with a busy lamp each; typing a first name finds its contact; a
// call rung at an extension lights its lamp, and a forward set at the PBX
// shows in the entry's hint; a busy lamp switched off in the console is
// stored by the server.
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "common/sql/tests/SQLTestSupport.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <mutex>
#include <set>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleDirectoryEndToEndTest : public TConsoleProcessFixture {
protected:
    // A directory group number's row as the server stored it: "group,contact,BLF",
    // or empty when it cannot be read.
    std::string GroupNumberRow(const std::string& reference)
    {
        TICDDatabases databases;
        common::testing::FillSQLite(*databases.StaticDatabase, (folder_.Path() / "config.db").string());
        databases.StaticDatabase->Disabled = false;
        if (databases.ConnectStaticDatabase() != 0) return "";
        std::string row;
        {
            common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL("select Directory_Group_Unique_Ref, Contact_Unique_Ref, BLF from Directory_Group_Numbers "
                       "where Directory_Group_Number_Ref = '" + reference + "'",
                       code, 1, "test");
            if (code == 0 && !c.Query.Eof())
                row = c.Query.Fields(0).AsString() + "," + c.Query.Fields(1).AsString() + "," +
                      c.Query.Fields(2).AsString();
            c.Query.Close();
        }
        databases.DisconnectDatabases(false);
        return row;
    }
};

TEST_F(ConsoleDirectoryEndToEndTest, TheDemoContactsAreListedFoundAndTheirLampsFollowThePBX)
{
    ctisim::TCtiSimClient control;
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow(&control));
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);

    ASSERT_NO_FATAL_FAILURE(LogOn("2002"));
    // The demo server refuses the environment property; the failure
    // processing that then starts the download is not the window's yet, so
    // the test starts it as that processing does.
    ASSERT_NO_FATAL_FAILURE(StartLogonDownload());

    console::TDirectoryListModel& internal = *panels->Internal().Model;
    ASSERT_TRUE(Pump([&] { return internal.rowCount() == 3 && panels->SearchThread(); }))
        << internal.rowCount() << " contacts " << panels->Directory().Contacts->Count() << " properties "
        << panels->Directory().Properties.Count() << " groups " << panels->Directory().Groups.size() << " numbers "
        << panels->Directory().GroupNumbers.size() << " allocations " << panels->Directory().Allocations.size()
        << " index " << panels->Directory().NumberIndex.Count() << " search " << (panels->SearchThread() != nullptr);
    std::set<std::string> names;
    for (int row = 0; row < internal.rowCount(); ++row) names.insert(internal.Row(row)->GetFullName());
    EXPECT_EQ(names, (std::set<std::string>{"Agent One", "Agent Two", "Operator"}));
    EXPECT_TRUE(console::CheckDirectory(panels->Directory()).empty());
    // Painting stopped for each download slice only.
    EXPECT_TRUE(panels->Internal().View->updatesEnabled());
    // Each extension of the BLF group has its busy lamp.
    for (const char* number : {"2001", "2002", "2003"}) {
        ASSERT_NE(form->Context().InternalDevices->Find(number), nullptr) << number;
    }

    // The second search field is the first name's: typing finds one contact.
    int field = -1;
    console::TFilterAlignEdit* edit = InternalSearchField(form->Context().Texts.strFIRST_NAME_TEXT, field);
    ASSERT_NE(edit, nullptr);
    edit->setText("agent t");
    emit edit->textEdited(edit->text());
    // The demo operator's searches wait for Enter ("Enter Key Begins Searching").
    if (form->Context().G_Operator_Registry->EnterKeyBeginsSearching) {
        edit->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(edit, &enter);
    }
    ASSERT_TRUE(Pump([&] { return internal.Shown().Filter && internal.rowCount() == 1; })) << internal.rowCount();
    EXPECT_EQ(internal.Row(0)->GetFullName(), "Agent Two");

    // A call rung at a demo extension lights its busy lamp.
    const ctisim::TCtiSimClient::TReply rung = control.Command({"ring", "trunk=9000", "to=2003", "cli=01632960002"});
    ASSERT_EQ(rung.Rc, 0) << rung.Error;
    console::TInternalDevice* lamp = form->Context().InternalDevices->Find("2003");
    EXPECT_TRUE(Pump([&] { return lamp->ShownSnapShot != nullptr; }, 60));
    EXPECT_EQ(lamp->GetStatusBitmap(), console::TDevicePicture::RingingIn);

    // A forward set at the PBX shows the extension diverted, with its hint.
    const ctisim::TCtiSimClient::TReply forwarded =
        control.Command({"forward", "dev=2001", "type=immediate", "to=2003"});
    ASSERT_EQ(forwarded.Rc, 0) << forwarded.Error;
    console::TInternalDevice* diverted = form->Context().InternalDevices->Find("2001");
    EXPECT_TRUE(Pump([&] { return diverted->ImmediateForward != nullptr; }, 60));
    const auto* entry =
        dynamic_cast<const console::TCustomDisplayObject*>(panels->Directory().NumberIndex.FindByNumber("2001"));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(internal.HintText(*entry).find("Immediate: 2003 - Operator"), std::string::npos)
        << internal.HintText(*entry);

    // A busy lamp switched off in the console reaches the server's row with
    // the group and the contact each in its place.
    const console::TDirectoryGroupNo* number = nullptr;
    for (const auto& [ref, candidate] : panels->Directory().GroupNumbers)
        if (candidate->BLF && candidate->GroupRef == "DGP000901") number = candidate.get();
    ASSERT_NE(number, nullptr);
    const std::string before = GroupNumberRow(number->Ref);
    ASSERT_EQ(before, "DGP000901," + number->ContactRef + ",Y");
    form->ConsoleRoutines()->PhoneRoutines.GP_ModifyBLFState(*number, number->ContactRef, false);
    const std::string after = "DGP000901," + number->ContactRef + ",N";
    EXPECT_TRUE(Pump([&] { return GroupNumberRow(number->Ref) == after; }, 60)) << GroupNumberRow(number->Ref);

    StopServerProcess();
}

}  // namespace
