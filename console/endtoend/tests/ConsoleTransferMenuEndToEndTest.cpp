// A consultation started from the internal directory's pop-up menu against
// the built server on the demo PBX and rows, and what the operator then
// picks: once the extension answers, Complete Transfer on its directory
// entry joins the caller and the extension; when the extension dialled for
// a consultation is busy, Campon on the failed consultation's line hands
// the caller to the operator's service queue to wait for it.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/events/IPCallEvents.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/model/TCallObject.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QLineEdit>
#include <QListWidget>

#include <string>

namespace {

using namespace server;
using namespace server::testing;

class ConsoleTransferMenuEndToEndTest : public TConsoleProcessFixture {
protected:
    ctisim::TCtiSimClient control_;
};

TEST_F(ConsoleTransferMenuEndToEndTest, CompleteTransferOnTheEntryJoinsTheCallerAndTheExtension)
{
    ASSERT_NO_FATAL_FAILURE(StartWithDirectory(control_));
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(control_));
    console::TCallObject* held = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConsultAndAnswer(control_, "2001", held));

    // Complete Transfer from the entry's menu, the consultation's line
    // selected: the caller and 2001 are joined and the operator is free.
    ASSERT_NO_FATAL_FAILURE(ClickOnEntry("2001", "Complete Transfer", RowOf(held->LinkCall)));
    ASSERT_TRUE(Pump([&] {
        return HasParty(control_, "9000:connected") && HasParty(control_, "2001:connected") &&
               !HasParty(control_, "2003:connected") && !HasParty(control_, "2003:onhold") &&
               form_->CurrentCallList->count() == 0;
    })) << control_.State() << " lines " << form_->CurrentCallList->count() << BoxTexts();
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

TEST_F(ConsoleTransferMenuEndToEndTest, CamponOnABusyExtensionHandsTheCallerToTheServiceQueue)
{
    ASSERT_NO_FATAL_FAILURE(StartWithDirectory(control_));
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(control_));
    // 2001 is in a call of its own.
    int32_t busy = 0;
    ASSERT_EQ(control_.Dial("2001", "2002", &busy), 0);
    ASSERT_EQ(control_.CallAction("answer", busy, "2002"), 0);
    ASSERT_TRUE(Pump([&] { return HasParty(control_, "2001:connected") && HasParty(control_, "2002:connected"); }))
        << control_.State();

    // The operator dials the busy extension for a consultation (its entry
    // offers no consultation while its lamp shows it busy): the dialling box
    // says so and the failed consultation shows beside the held caller.
    form_->InternalDialingBox->setFocus();
    QTest::keyClicks(form_->InternalDialingBox, "2001");
    QTest::keyClick(form_->InternalDialingBox, Qt::Key_Return);
    console::TCallObject* held = nullptr;
    ASSERT_TRUE(Pump([&] {
        held = TransferHeldCall();
        return held && held->LinkCall && held->LinkCall->CallFailed && form_->CurrentCallList->count() == 2 &&
               form_->InternalDialingBox->text() == "Busy";
    })) << control_.State() << " lines " << form_->CurrentCallList->count() << " box "
        << form_->InternalDialingBox->text().toStdString() << BoxTexts();
    EXPECT_EQ(form_->ConsoleRoutines()->CallEvents.G_BusyTransferObj, held);

    // Campon on the failed consultation's line: the consultation ends and
    // the caller leaves the operator's phone for the service device, where
    // it waits with the caller still connected; 2001's own call goes on.
    form_->CurrentCallList->setCurrentRow(RowOf(held->LinkCall));
    form_->CurrentCallList->setFocus();
    std::string shown;
    ASSERT_TRUE(ClickInPopup(form_->CurrentCallList, "Campon", &shown)) << shown;
    ASSERT_TRUE(Pump([&] {
        return form_->CurrentCallList->count() == 0 && HasParty(control_, "2004:onhold") &&
               HasParty(control_, "9000:connected") && !HasParty(control_, "2003:onhold") &&
               !HasParty(control_, "2003:connected");
    })) << control_.State() << " lines " << form_->CurrentCallList->count() << BoxTexts();
    EXPECT_TRUE(HasParty(control_, "2001:connected")) << control_.State();
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

}  // namespace
