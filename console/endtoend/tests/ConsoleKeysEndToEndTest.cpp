// The console's keyboard against the built server on the demo PBX and rows:
// a number typed into the window and Enter rings the demo extension; a call
// answered at the operator's phone is consulted to an extension after one
// Enter and the consultation wait, and transferred blind to another with
// Enter twice; Enter on the answered consultation completes the transfer.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QKeyEvent>

#include <algorithm>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleKeysEndToEndTest : public TConsoleProcessFixture {
protected:
    // Presses and releases keys at the focused control, as typed.
    static void Type(const QString& text)
    {
        for (QChar c : text) Key(Qt::Key(c.unicode()), QString(c));
    }
    static void Key(Qt::Key key, const QString& text)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &release);
    }
    // Rings a caller at the reception gateway, takes it from the operator's
    // queue and answers it where it rings, at the operator's phone (2003),
    // until the window shows it connected and selected.
    void AnswerCaller(ctisim::TCtiSimClient& control, console::TConsoleForm& form, const std::string& cli)
    {
        ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control, cli));
        ASSERT_TRUE(Pump([&] { return HasParty(control, "2003:ringingin"); })) << control.State();
        int32_t offered = -1;
        for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
            const std::vector<std::string> parties = call.All("party");
            if (std::find(parties.begin(), parties.end(), "2003:ringingin") != parties.end())
                offered = std::stoi(call.Text("id"));
        }
        ASSERT_GE(offered, 0) << control.State();
        ASSERT_EQ(control.CallAction("answer", offered, "2003"), 0) << control.State();
        ASSERT_TRUE(Pump([&] {
            if (form.CurrentCallList->count() != 1) return false;
            auto* line = static_cast<console::TCallDisplayObject*>(
                form.CurrentCallList->item(0)->data(Qt::UserRole).value<void*>());
            return line && line->Call && line->Call->CallStatus == 2;
        })) << control.State();
        form.CurrentCallList->setCurrentRow(0);
        form.CurrentCallList->setFocus();
    }
    // Whether some call of the PBX has the party (such as "2002:ringingin").
    static bool HasParty(ctisim::TCtiSimClient& control, const std::string& party)
    {
        for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
            const std::vector<std::string> parties = call.All("party");
            if (std::find(parties.begin(), parties.end(), party) != parties.end()) return true;
        }
        return false;
    }
};

TEST_F(ConsoleKeysEndToEndTest, TypedNumbersRingAndEnterTransfersTheOperatorsCall)
{
    const uint16_t clientPort =
        PrepareDemo(kDemoTelephones);
    ASSERT_NE(clientPort, 0);
    ctisim::TCtiSimClient control;
    std::string error;
    ASSERT_TRUE(control.Connect(pbx_->SocketPath(), error)) << error;
    // This operator serves no service queue: a number typed for a call
    // that the console knows nothing of is transferred to it directly
    // (with a service queue the call would wait there first).
    ASSERT_NO_FATAL_FAILURE(ExecConfigurationSQL({"delete from Agent_Skills where Agent_Unique_Ref = 'AGT000201' "
                                                  "and Skill_Unique_Ref = 'SKL000102'"}));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The test answers the offered calls at the operator's phone itself:
    // the console's own answer of a call ringing at its device would race
    // with it, and, when first, leave no ringing call for the test to see.
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(
        clientPort, [](console::TRegistryObject& settings) { settings.AutoConnectCallsOnMyDevice = false; })));
    console::TConsoleForm* form = form_.get();
    console::TAgentServerLink* link = link_;
    form->show();
    form->activateWindow();
    ASSERT_TRUE(Pump([&] { return form->isActiveWindow(); }, 30));

    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    form->activateWindow();
    ASSERT_TRUE(Pump([&] { return form->isActiveWindow(); }, 30));

    // Typed and dialled: the extension rings.
    form->CurrentCallList->setFocus();
    Type("2002");
    EXPECT_EQ(form->InternalDialingBox->text(), "2002");
    Key(Qt::Key_Return, "\r");
    ASSERT_TRUE(Pump([&] { return HasParty(control, "2002:ringingin"); })) << control.State();
    // The operator's own call leg goes when the operator hangs up.
    std::vector<ctisim::TCtiSimLine> calls = control.StateLines("call");
    ASSERT_EQ(calls.size(), 1u) << control.State();
    ASSERT_EQ(control.CallAction("clear", std::stoi(calls[0].Text("id")), "2003"), 0) << control.State();
    ASSERT_TRUE(Pump([&] { return control.StateLines("call").empty() && form->CurrentCallList->count() == 0; }))
        << control.State();

    uint32_t invoke = 0;
    ASSERT_EQ(link->ICDAgentReady(invoke), 0);
    // A caller on the operator's phone, answered there.
    AnswerCaller(control, *form, "01632960001");
    if (HasFatalFailure()) return;
    // Enter twice: the caller goes to 2002 blind.
    Type("2002");
    Key(Qt::Key_Return, "\r");
    Key(Qt::Key_Return, "\r");
    EXPECT_TRUE(Pump([&] { return HasParty(control, "2002:ringingin"); })) << control.State();
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
    ASSERT_TRUE(Pump([&] { return form->CurrentCallList->count() == 0; })) << control.State();

    // One Enter: after the consultation wait the caller is held and 2001
    // rings; answered there, the window shows both calls of the transfer.
    AnswerCaller(control, *form, "01632960002");
    if (HasFatalFailure()) return;
    Type("2001");
    Key(Qt::Key_Return, "\r");
    EXPECT_TRUE(form->Context().G_WaitForBlindXFer);
    ASSERT_TRUE(Pump([&] { return HasParty(control, "2001:ringingin"); })) << control.State();
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
    int32_t consulted = -1;
    for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
        const std::vector<std::string> parties = call.All("party");
        if (std::find(parties.begin(), parties.end(), "2001:ringingin") != parties.end())
            consulted = std::stoi(call.Text("id"));
    }
    ASSERT_GE(consulted, 0);
    ASSERT_EQ(control.CallAction("answer", consulted, "2001"), 0) << control.State();
    // The answered consultation's line, once the window shows it connected.
    int consultationRow = -1;
    ASSERT_TRUE(Pump([&] {
        if (form->CurrentCallList->count() != 2 || !form->ConsoleRoutines()->CallEvents.G_TransferObj) return false;
        for (int row = 0; row < 2; ++row) {
            auto* line = static_cast<console::TCallDisplayObject*>(
                form->CurrentCallList->item(row)->data(Qt::UserRole).value<void*>());
            if (line && line->Call && line->Call->EnquiryCall && line->Call->CallStatus == 2) consultationRow = row;
        }
        return consultationRow >= 0;
    })) << control.State();

    // Enter on it completes the transfer: the caller talks to 2001 and the
    // operator's phone is free.
    form->CurrentCallList->setCurrentRow(consultationRow);
    form->CurrentCallList->setFocus();
    Key(Qt::Key_Return, "\r");
    EXPECT_TRUE(Pump([&] {
        if (form->CurrentCallList->count() != 0) return false;
        bool joined = false;
        for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
            const std::vector<std::string> parties = call.All("party");
            const auto has = [&](const char* party) {
                return std::find(parties.begin(), parties.end(), party) != parties.end();
            };
            if (std::any_of(parties.begin(), parties.end(),
                            [](const std::string& p) { return p.rfind("2003:", 0) == 0; }))
                return false;
            joined = joined || (has("2001:connected") && has("9000:connected"));
        }
        return joined;
    })) << control.State() << " lines: " << form->CurrentCallList->count();

    StopServerProcess();
}

}  // namespace
