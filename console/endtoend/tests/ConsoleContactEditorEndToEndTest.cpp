// The contact editor against the built server on the demo rows: a new
// internal contact made in the editor is confirmed and announced by the
// server, whose announcement sends the contact's items and number, and the
// server accepts each of them.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/dialogs/TUpdateContactForm.h"
#include "console/link/IPermissions.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TContactList.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleContactEditorEndToEndTest : public TConsoleProcessFixture {};

// The console's view of the operator's rights: internal contacts may be
// made (the server checks its own rights on every request).
class TInternalContactsRight : public console::IPermissions {
public:
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = true;
    }
    void GetFeaturePermissions(std::string_view feature, std::string_view, std::string_view, bool& create,
                               bool& del, bool& read, bool& write) const override
    {
        create = del = read = write = feature == "CNSLA.Quarn.Option.IntContacts";
    }
    void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}
};

TEST_F(ConsoleContactEditorEndToEndTest, ANewContactIsConfirmedAnnouncedAndCompleted)
{
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow());
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);

    ASSERT_NO_FATAL_FAILURE(LogOn("2002"));
    ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
    console::TDirectory& directory = panels->Directory();
    ASSERT_TRUE(Pump([&] { return directory.Properties.PropertyByName("LAST_NAME") != nullptr && panels->SearchThread(); }));

    ASSERT_NE(form->Agent(), nullptr);
    form->Agent()->SetPermissions(std::make_unique<TInternalContactsRight>());

    bool sent = false;
    QTimer::singleShot(0, form, [&] {
        console::TUpdateContactForm* editor = form->ContactEditor;
        if (!editor) return;
        editor->DetailEdit(console::KindLastName)->setText("Endtoend");
        editor->NumberEdit(1)->setText("2009");
        editor->OKButtonClick();
        sent = true;
        QTimer::singleShot(90000, editor, [editor] { editor->reject(); });
    });
    form->ContactsRightsActions[0]->setEnabled(true);
    form->ContactsRightsActions[0]->trigger();
    ASSERT_TRUE(sent);
    EXPECT_EQ(form->ContactEditor, nullptr);
    console::TInvokeIDs& ids = form->Context().G_InvokeIDs;
    // The announcement closed the editor once it sent the last name and the extension.
    EXPECT_EQ(ids.ContactChanges.size(), 1u);
    EXPECT_EQ(ids.NewNumbers.size(), 1u);
    // Every item and number request answered without a refusal.
    EXPECT_TRUE(Pump([&] { return ids.ContactChanges.empty() && ids.NewNumbers.empty() && ids.AddContact == 0; }, 60));
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

}  // namespace
