// The console with the contact source "DIRECT" against the built server on
// the demo rows: the server sends the configuration database's details at
// logon, the directory panes' database search connects with them to the
// demo's own database (the console runs in the demo folder), and a misspelt
// name finds the demo contacts by their sound. The search fields of the
// columns the contact table has no index for take nothing, the headers of
// the columns the database cannot show are grey, and no header sorts the
// database's result away. A caller who is a contact of the database opens
// in the contact editor from the call, and the busy lamp unticked there goes
// off at the server.
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "console/endtoend/tests/InternalContactsRight.h"
#include "common/sql/tests/SQLTestSupport.h"

#include "console/dialogs/TUpdateContactForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TRegistryObject.h"
#include "console/model/direct/TDBContacts.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleDirectDatabaseEndToEndTest : public TConsoleProcessFixture {};

TEST_F(ConsoleDirectDatabaseEndToEndTest, AMisspeltNameFindsTheDemoContactsInTheDatabase)
{
    const uint16_t clientPort = PrepareDemo(kDemoTelephones);
    ASSERT_NE(clientPort, 0);
    // The company, a contact property, is searched through an index of its
    // own; the job title is a property without one.
    ASSERT_NO_FATAL_FAILURE(ExecConfigurationSQL(
        {"CREATE INDEX IX_Summary_Company ON Contact_Summary_Details (Company_Name)",
         "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
         "Permanent_Ind) values ('CPN000090', 'COMPANY_NAME', 50, 'N', 'N')",
         "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
         "Permanent_Ind) values ('CPN000091', 'FULL_JOB_TITLE', 50, 'N', 'N')"}));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The console's program folder is the demo folder, as the demo's run
    // script starts it: the server's relative database names meet there.
    SetEnvironment("BRENVO_HOME", folder_.Path().string());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort, [](console::TRegistryObject& s) {
        s.InternalSearchColumns.FieldCount = 4;
        s.InternalSearchColumns.Names = {"First Name", "Company", "Job Title", "Number", "", ""};
    })));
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

    // The download brings the properties and the operator's groups; the
    // search thread made then is the database one, connected.
    ASSERT_NO_FATAL_FAILURE(ConnectTheDatabaseSearch());
    EXPECT_EQ(panels->SearchThread(), nullptr);

    const std::string firstName = form->Context().Texts.strFIRST_NAME_TEXT;
    int field = -1;
    console::TFilterAlignEdit* edit = InternalSearchField(firstName, field);
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(Pump([&] { return edit->isEnabled(); }));
    // The indexed company and the number search; the job title, which the
    // table holds no index for, does not.
    const console::TStringConstants& texts = form->Context().Texts;
    std::map<std::string, bool> enabled;
    const auto fields = [&] {
        enabled.clear();
        for (size_t i = 0; i < 4; ++i) {
            const console::TDisplayColumn* column = panels->Internal().EditColumns[i];
            if (column) enabled[column->DefaultHeaderText] = panels->Internal().Edits[i]->isEnabled();
        }
        return enabled.size() == 4 && enabled[texts.strCOMPANY_TEXT];
    };
    EXPECT_TRUE(Pump(fields));
    EXPECT_EQ(enabled, (std::map<std::string, bool>{{firstName, true},
                                                    {texts.strCOMPANY_TEXT, true},
                                                    {texts.strJOB_TITLE_TEXT, false},
                                                    {texts.strNUMBER_TEXT, true}}));
    // "Ajent" for "Agent": both agents sound alike, the operator does not.
    edit->setText("Ajent");
    panels->PerformSearch(field + 1);
    console::TDirectoryListModel& internal = *panels->Internal().Model;
    ASSERT_TRUE(Pump([&] { return internal.Shown().Filter && internal.rowCount() == 2; })) << internal.rowCount();
    std::set<std::string> names;
    for (int row = 0; row < internal.rowCount(); ++row) names.insert(internal.Row(row)->GetFullName());
    EXPECT_EQ(names, (std::set<std::string>{"Agent One", "Agent Two"}));

    // The headers: none takes a click; grey where the database cannot show
    // the column (all but the number, the type and the text fields).
    console::TEnhancedColumnsListView* view = panels->Internal().View;
    const auto& columns = panels->Internal().Columns;
    ASSERT_FALSE(columns.empty());
    for (size_t i = 0; i < columns.size(); ++i) {
        const console::TDisplayColumn& column = *columns[i];
        SCOPED_TRACE(column.DefaultHeaderText);
        const int at = internal.PictureCount() + static_cast<int>(i);
        EXPECT_FALSE(view->Columns()[size_t(at)].AllowClick);
        const bool grey = !column.TextField && column.DefaultHeaderText != texts.strNUMBER_TEXT &&
                          column.DefaultHeaderText != texts.strPHONE_TYPE_TEXT;
        EXPECT_EQ(view->HeaderTextColour(at), grey ? QColor(0x80, 0x80, 0x80) : view->HeaderTextColour(0));
    }
    // A click on a header leaves the database's result as it is.
    form->show();
    QHeaderView* header = view->header();
    const int first = internal.PictureCount();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(first) + header->sectionSize(first) / 2, header->height() / 2));
    QApplication::processEvents();
    EXPECT_TRUE(internal.Shown().Filter != nullptr);
    EXPECT_EQ(internal.rowCount(), 2);

    StopServerProcess();
}

// The demo's internal contacts are the database's too: a call from Agent
// One's extension, taken by the operator, opens Agent One in the editor from
// Contact Details on the call (no search has listed the contact), and the
// busy-lamp box unticked there takes the number off the operator's lamps in
// the database the server keeps.
TEST_F(ConsoleDirectDatabaseEndToEndTest, ACallersDatabaseContactOpensInTheEditorWhoseLampTheServerTurnsOff)
{
    ctisim::TCtiSimClient control;
    const uint16_t clientPort = PrepareDemo(kDemoTelephones, false);
    ASSERT_NE(clientPort, 0);
    // A last name for Agent One, which the editor asks of a contact with a
    // first name.
    ASSERT_NO_FATAL_FAILURE(ExecConfigurationSQL(
        {"insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
         "Property_Seq) values ('CIT000911', 'CON000901', 'CPN000005', 'Archer', 1)"}));
    std::string error;
    ASSERT_TRUE(control.Connect(pbx_->SocketPath(), error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    SetEnvironment("BRENVO_HOME", folder_.Path().string());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    form->Context().G_Operator_Registry->ContactSourceType = "DIRECT";
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    ASSERT_NO_FATAL_FAILURE(ConnectTheDatabaseSearch());
    ASSERT_NE(form->Agent(), nullptr);
    form->Agent()->SetPermissions(std::make_unique<console::testing::TInternalContactsRight>());
    uint32_t invoke = 0;
    ASSERT_EQ(link_->ICDAgentReady(invoke), 0);

    ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control, "2001"));
    ASSERT_TRUE(Pump([&] {
        const console::TCallDisplayObject* line = CallLine(form->CurrentCallList, 0);
        return form->CurrentCallList->count() == 1 && line && line->NumberText == "2001";
    }));
    form->CurrentCallList->setCurrentRow(0);
    form->CurrentCallList->setFocus();
    std::string shown;
    QTimer::singleShot(0, form, [&] {
        console::TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
        if (!editor) return;
        shown = editor->DetailEdit(console::KindFirstName)->text().toStdString() + " " +
                editor->DetailEdit(console::KindLastName)->text().toStdString() + "/" +
                editor->NumberEdit(1)->text().toStdString() + "/" +
                (editor->BLFBox()->isChecked() ? "lamp" : "no lamp") + "/" +
                (editor->DeleteButton()->isHidden() ? "new" : "existing");
        editor->BLFBox()->setChecked(false);
        editor->OKButtonClick();
        QTimer::singleShot(90000, editor, [editor] { editor->reject(); });
    });
    form->DirectoryActions().ContactsPropertiesActionExecute();
    EXPECT_EQ(shown, "Agent One Archer/2001/lamp/existing");
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    // The database, read through the console's own link, has the lamp off.
    console::TDBSearchThread& search = *panels->DBSearchThread();
    std::vector<console::TDBDirGroupNumber> numbers;
    EXPECT_TRUE(Pump([&] {
        numbers.clear();
        return search.LoadDirGroupNumbers("CON000901", numbers) && numbers.size() == 1 && !numbers[0].BLF;
    }, 60)) << numbers.size();

    StopServerProcess();
}

}  // namespace
