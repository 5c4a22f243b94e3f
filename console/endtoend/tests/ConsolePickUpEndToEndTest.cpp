// The busy-lamp pick-up against the built server on the demo PBX and rows: a
// call rings at a demo extension, the operator selects that extension in the
// internal directory and presses Enter (then, for a second call, uses the
// directory menu's "Answer"), and the PBX moves the ringing call to the
// operator's own telephone.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TInternalDevice.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <algorithm>

namespace {

using namespace server;
using namespace server::testing;

class ConsolePickUpEndToEndTest : public TConsoleProcessFixture {
protected:
    // Selects the directory entry of the number and gives its list the focus.
    static bool SelectEntry(console::TDirectoryPanel& panel, const std::string& number)
    {
        for (int row = 0; row < panel.Model->rowCount(); ++row) {
            const console::TCustomDisplayObject* entry = panel.Model->Row(row);
            if (!entry || entry->Number != number) continue;
            panel.View->setFocus();
            panel.View->selectionModel()->setCurrentIndex(
                panel.Model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return QApplication::focusWidget() == panel.View;
        }
        return false;
    }
};

TEST_F(ConsolePickUpEndToEndTest, ACallRingingAtAnExtensionIsPickedUpByEnterAndByTheDirectoryMenu)
{
    ctisim::TCtiSimClient control;
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow(&control));
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

    ASSERT_NO_FATAL_FAILURE(LogOn("2002"));
    // As in the directory's own end-to-end test: the download is started
    // as the refused environment property's processing does.
    ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
    console::TDirectoryPanel& internal = panels->Internal();
    ASSERT_TRUE(Pump([&] { return internal.Model->rowCount() == 3 && panels->SearchThread(); }));

    struct TCase {
        const char* how;
        const char* extension;
        const char* cli;
    };
    for (const TCase c : {TCase{"Enter", "2003", "01632960002"}, TCase{"menu", "2001", "01632960003"}}) {
        SCOPED_TRACE(c.how);
        const ctisim::TCtiSimClient::TReply rung =
            control.Command({"ring", "trunk=9000", std::string("to=") + c.extension, std::string("cli=") + c.cli});
        ASSERT_EQ(rung.Rc, 0) << rung.Error;
        console::TInternalDevice* lamp = form->Context().InternalDevices->Find(c.extension);
        ASSERT_NE(lamp, nullptr);
        ASSERT_TRUE(Pump([&] { return lamp->GetStatusBitmap() == console::TDevicePicture::RingingIn; }, 60));
        // The operator works in the main window (the logon dialog is gone).
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QApplication::setActiveWindow(form);
#endif
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        ASSERT_TRUE(SelectEntry(internal, c.extension));
        if (std::string(c.how) == "Enter") {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QApplication::sendEvent(internal.View, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
            QApplication::sendEvent(internal.View, &release);
        } else {
            // The menu offers "Answer" once the entry's device shows the
            // ringing call and the operator has no call of its own: both
            // reach the console a moment apart from the lamp and the cleared
            // call list the test waited for.
            QAction* answer = nullptr;
            const auto answerOffered = [&] {
                QMenu* menu = form->DirectoryActions().PrepareDirectoryMenu(false);
                answer = nullptr;
                if (menu == nullptr) return false;
                for (QAction* a : menu->actions())
                    if (a->isVisible() && a->text() == "Answer") answer = a;
                return answer != nullptr && answer->isEnabled();
            };
            ASSERT_TRUE(Pump(answerOffered, 60));
            answer->trigger();
        }
        // The PBX moves the ringing call to the operator's telephone. A slow
        // poll may first see it there already answered, which is as good.
        const auto atOperator = [&] {
            for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
                if (call.Text("cli") != c.cli) continue;
                const std::vector<std::string> parties = call.All("party");
                for (const char* party : {"2002:ringingin", "2002:connected"})
                    if (std::find(parties.begin(), parties.end(), party) != parties.end()) return true;
            }
            return false;
        };
        EXPECT_TRUE(Pump(atOperator, 60)) << control.State();
        EXPECT_FALSE(HasParty(control, std::string(c.extension) + ":ringingin")) << control.State();
        // The call is cleared before the next one rings.
        for (const ctisim::TCtiSimLine& call : control.StateLines("call"))
            control.CallAction("clear", std::stoi(call.Text("id")), "9000");
        ASSERT_TRUE(Pump([&] { return control.StateLines("call").empty(); }, 60)) << control.State();
        ASSERT_TRUE(Pump([&] { return form->CurrentCallList->count() == 0; }, 60));
    }

    StopServerProcess();
}

}  // namespace
