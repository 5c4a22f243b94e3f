// The console's call control through the window against the built server on
// the demo PBX and rows: a caller offered to the operator's phone is
// answered with the Answer action and held with the Hold action on the
// operator's service queue, where the call waits at the service device and
// shows in the held list; retrieved from there and answered it comes back
// to the operator, and Clear ends it. Each step is seen in the window's
// lists and at the PBX.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TConsoleForm.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QListWidget>

#include <algorithm>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

constexpr int32_t kAlerting = 1;
constexpr int32_t kConnected = 2;

class ConsoleCallControlEndToEndTest : public TConsoleProcessFixture {
protected:
    // The parties of the PBX's calls ("2003:connected" ...), one text per
    // call.
    static std::vector<std::vector<std::string>> Calls(ctisim::TCtiSimClient& control)
    {
        std::vector<std::vector<std::string>> calls;
        for (const ctisim::TCtiSimLine& call : control.StateLines("call")) calls.push_back(call.All("party"));
        return calls;
    }
    // Whether some party of the PBX's calls is at the device.
    static bool DeviceInCall(ctisim::TCtiSimClient& control, const std::string& device)
    {
        for (const auto& parties : Calls(control))
            for (const std::string& party : parties)
                if (party.rfind(device + ":", 0) == 0) return true;
        return false;
    }
};

TEST_F(ConsoleCallControlEndToEndTest, AnOfferedCallIsAnsweredHeldRetrievedAndClearedFromTheWindow)
{
    ctisim::TCtiSimClient control;
    ASSERT_NO_FATAL_FAILURE(OpenOperatorWindow(control, kDemoTelephonesWithService));
    console::TConsoleForm* form = form_.get();
    console::TConsoleContext& ctx = form->Context();
    // The logon brings the operator's service queue.
    EXPECT_EQ(ctx.ServiceQueues->GetObject(0)->Reference, "QUE000102");

    // Offered, then answered with the Answer action.
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(control));
    EXPECT_EQ(ctx.G_InvokeIDs.Answer, 0u);

    // Held: the service queue is the move's destination; the server
    // chooses its service device and the console transfers the call there.
    // The call leaves the operator's phone and the current list, and waits
    // at the service device with the caller still connected.
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlHoldAction"));
    ASSERT_TRUE(Pump([&] {
        return form->CurrentCallList->count() == 0 && HasParty(control, "2004:onhold") &&
               HasParty(control, "9000:connected") && !DeviceInCall(control, "2003");
    })) << control.State() << " current " << form->CurrentCallList->count() << BoxTexts();
    EXPECT_EQ(ctx.G_InvokeIDs.MoveCall, 0u);
    EXPECT_EQ(ctx.G_InvokeIDs.PendingMoveCall, nullptr);
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    // Shown held: the service queue announces the call waiting at its
    // device to the operator who serves it, and the held list shows it.
    ASSERT_TRUE(Pump([&] {
        const auto lines = form->CallPanels().HeldCallLines();
        return lines.size() == 1 && lines[0]->Call;
    }))
        << control.State() << " held " << form->CallPanels().HeldCallLines().size();
    EXPECT_EQ(form->CallPanels().HeldCallLines()[0]->Call->DeliveryQueueRef, "QUE000102");
    EXPECT_EQ(form->CallPanels().HeldCallLines()[0]->CLI, "01632960001");

    // Retrieved from the held list: the line leaves the held list, the
    // server rings the operator's phone from the service device and the
    // window offers the call; answered, it is put through to the operator
    // and leaves the service device.
    form->CallPanels().SelectHeldCallLine(0);
    form->HoldQueueList->setFocus();
    form->GP_SetupToolButtonState();
    ASSERT_TRUE(form->CallPanels().RetrieveActionEnabled());
    form->CallPanels().ExecuteRetrieveAction();
    ASSERT_TRUE(Pump([&] {
        return form->CallPanels().HeldCallLines().empty() && OnlyCurrentCall(kAlerting) && HasParty(control, "2003:ringingin");
    })) << control.State() << " held " << form->CallPanels().HeldCallLines().size() << " current "
        << form->CurrentCallList->count() << BoxTexts();
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlAnswerAction"));
    ASSERT_TRUE(Pump([&] {
        return OnlyCurrentCall(kConnected) && HasParty(control, "2003:connected") &&
               HasParty(control, "9000:connected") && !DeviceInCall(control, "2004");
    })) << control.State() << " current " << form->CurrentCallList->count() << BoxTexts();

    // Cleared: the call ends at the PBX and leaves every list.
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlClearAction"));
    ASSERT_TRUE(Pump([&] {
        return form->CurrentCallList->count() == 0 && form->CallPanels().HeldCallLines().empty() && Calls(control).empty();
    })) << control.State() << " current " << form->CurrentCallList->count() << BoxTexts();
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

}  // namespace
