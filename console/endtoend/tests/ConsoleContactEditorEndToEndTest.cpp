// The contact editor against the built server on the demo rows: a new
// internal contact made in the editor is confirmed and announced by the
// server, whose announcement sends the contact's items and number, and the
// server accepts each of them; the next call from the contact's number shows
// the caller's name.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "console/endtoend/tests/InternalContactsRight.h"

#include "console/dialogs/TUpdateContactForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TContactList.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

using console::testing::TInternalContactsRight;

class ConsoleContactEditorEndToEndTest : public TConsoleProcessFixture {
protected:
    // The operator logged on at `extension` with the directory downloaded
    // (its properties known) and the right to make internal contacts.
    void LogOnWithTheDirectory(const std::string& extension)
    {
        console::TDirectoryPanels* panels = form_->DirectoryPanels();
        ASSERT_NE(panels, nullptr);
        ASSERT_NO_FATAL_FAILURE(LogOn(extension));
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        console::TDirectory& directory = panels->Directory();
        ASSERT_TRUE(Pump([&] {
            return directory.Properties.PropertyByName("LAST_NAME") != nullptr && panels->SearchThread();
        }));
        ASSERT_NE(form_->Agent(), nullptr);
        form_->Agent()->SetPermissions(std::make_unique<TInternalContactsRight>());
    }

    // The new internal contact's editor opened from the window, filled by
    // `fill` and its OK pressed (a stuck editor is closed after 90 s); false
    // when no editor opened.
    bool MakeContactInTheEditor(const std::function<void(console::TUpdateContactForm&)>& fill)
    {
        console::TConsoleForm* form = form_.get();
        bool sent = false;
        QTimer::singleShot(0, form, [&] {
            console::TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
            if (!editor) return;
            fill(*editor);
            editor->OKButtonClick();
            sent = true;
            QTimer::singleShot(90000, editor, [editor] { editor->reject(); });
        });
        form->DirectoryActions().ContactsRightsActions[0]->setEnabled(true);
        form->DirectoryActions().ContactsRightsActions[0]->trigger();
        return sent;
    }
};

TEST_F(ConsoleContactEditorEndToEndTest, ANewContactIsConfirmedAnnouncedAndCompleted)
{
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow());
    console::TConsoleForm* form = form_.get();
    ASSERT_NO_FATAL_FAILURE(LogOnWithTheDirectory("2002"));

    ASSERT_TRUE(MakeContactInTheEditor([](console::TUpdateContactForm& editor) {
        editor.DetailEdit(console::KindLastName)->setText("Endtoend");
        editor.NumberEdit(1)->setText("2009");
    }));
    EXPECT_EQ(form->DirectoryActions().ContactEditor, nullptr);
    console::TInvokeIDs& ids = form->Context().G_InvokeIDs;
    // The announcement closed the editor once it sent the last name and the extension.
    EXPECT_EQ(ids.ContactChanges.size(), 1u);
    EXPECT_EQ(ids.NewNumbers.size(), 1u);
    // Every item and number request answered without a refusal.
    EXPECT_TRUE(Pump([&] { return ids.ContactChanges.empty() && ids.NewNumbers.empty() && ids.AddContact == 0; }, 60));
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

// The server keeps the new contact's summary as it stores the contact: the
// next call from the contact's mobile number reaches the operator named.
TEST_F(ConsoleContactEditorEndToEndTest, AContactMadeInTheEditorNamesTheNextCallFromItsNumber)
{
    // The PBX's trunk is not monitored (only the devices the configuration
    // gives a class are): the call's numbers reach the server first at the
    // gateway, as a caller's.
    ctisim::TCtiSimClient control;
    const uint16_t clientPort = PrepareDemo(kDemoTelephones, false);
    ASSERT_NE(clientPort, 0);
    std::string error;
    ASSERT_TRUE(control.Connect(pbx_->SocketPath(), error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
    console::TConsoleForm* form = form_.get();
    ASSERT_NO_FATAL_FAILURE(LogOnWithTheDirectory("2003"));

    // The operator types the contact's names, extension and mobile number
    // and presses OK.
    const std::string mobile = "07700900077";
    ASSERT_TRUE(MakeContactInTheEditor([&](console::TUpdateContactForm& editor) {
        editor.DetailEdit(console::KindFirstName)->setText("Ann");
        editor.DetailEdit(console::KindLastName)->setText("Archer");
        editor.NumberEdit(1)->setText("2009");
        editor.NumberEdit(3)->setText(QString::fromStdString(mobile));
    }));
    console::TInvokeIDs& ids = form->Context().G_InvokeIDs;
    ASSERT_TRUE(Pump([&] { return ids.ContactChanges.empty() && ids.NewNumbers.empty() && ids.AddContact == 0; }, 60));
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    // The next call from that number, taken from the "Reception" queue: the
    // operator reads the caller's name.
    uint32_t invoke = 0;
    ASSERT_EQ(link_->ICDAgentReady(invoke), 0);
    ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control, mobile));
    const console::TCallDisplayObject* line = nullptr;
    ASSERT_TRUE(Pump([&] {
        line = CallLine(form->CurrentCallList, 0);
        return form->CurrentCallList->count() == 1 && line && !line->PartyText.empty();
    }));
    EXPECT_EQ(line->NumberText, mobile);
    EXPECT_EQ(line->ContactName, "Ann Archer");
    EXPECT_NE(line->PartyText.find("Ann Archer"), std::string::npos) << line->PartyText;

    StopServerProcess();
}

}  // namespace
