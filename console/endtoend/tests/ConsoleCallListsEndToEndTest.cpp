// The console as the program starts it, against the built server on the
// demo PBX and rows: the demo operator logs on through the login dialog and
// goes ready; a caller rung at the demo queue's gateway is offered to the
// operator's phone and shows as the operator's current call in the window's
// list, and its line goes when the caller clears. A logout then empties the
// session's lists and the next logon downloads them again.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallObject.h"
#include "console/model/TContactList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleCallListsEndToEndTest : public TConsoleProcessFixture {};

TEST_F(ConsoleCallListsEndToEndTest, ACallTheOperatorTakesShowsAsItsCurrentCallUntilCleared)
{
    ctisim::TCtiSimClient control;
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow(&control));
    console::TConsoleForm* form = form_.get();
    console::TAgentServerLink* link = link_;
    ASSERT_NE(link, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    uint32_t invoke = 0;
    ASSERT_EQ(link->ICDAgentReady(invoke), 0);

    // Taken from the operator's queue, the call rings at the operator's
    // phone, where the console connects it.
    ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control));
    ASSERT_TRUE(Pump([&] { return form->CurrentCallList->count() == 1 && HasParty(control, "2003:connected"); }))
        << control.State();
    auto* line = static_cast<console::TCallDisplayObject*>(
        form->CurrentCallList->item(0)->data(Qt::UserRole).value<void*>());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->NumberText, "01632960001");
    // The server names the queue the call arrived at beside the one that
    // delivers it: here both are the operator's queue.
    ASSERT_NE(line->Call, nullptr);
    EXPECT_FALSE(line->Call->ArrivalQueueRef.empty());
    EXPECT_EQ(line->Call->ArrivalQueueRef, line->Call->DeliveryQueueRef);
    EXPECT_FALSE(line->StatusText.empty());
    EXPECT_EQ(form->CallList->count(), 0);

    // The caller gives up (the call the gateway handed to the operator's
    // phone): the line goes and the call is freed.
    std::vector<ctisim::TCtiSimLine> calls;
    ASSERT_TRUE(Pump([&] {
        calls = control.StateLines("call");
        return calls.size() == 1;
    })) << control.State();
    const int32_t delivered = std::stoi(calls[0].Text("id"));
    ASSERT_EQ(control.CallAction("clear", delivered, "9000"), 0) << control.State();
    EXPECT_TRUE(Pump([&] { return form->CurrentCallList->count() == 0; }));
    EXPECT_TRUE(Pump([&] { return form->Context().CallMatchingList.Count() == 0; }));

    // Logging out leaves nothing of the session; logging on again downloads
    // the configuration afresh.
    console::TConsoleContext& ctx = form->Context();
    console::TDirectory& dir = form->DirectoryPanels()->Directory();
    const auto downloaded = [&] {
        return form->Download()->Flags.DirGroupAllocsLoaded && form->Download()->Flags.FilterItemsLoaded;
    };
    ASSERT_TRUE(Pump(downloaded));
    form->FileLogoutAction->trigger();
    ASSERT_TRUE(Pump([&] { return !link->Connected() && form->FileLoginAction->isEnabled(); }));
    EXPECT_EQ(ctx.Queues->Count(), 0);
    EXPECT_EQ(ctx.CallMatchingList.Count(), 0);
    EXPECT_EQ(dir.Contacts->Count(), 0);
    EXPECT_EQ(ctx.InternalDevices->Count(), 0u);
    EXPECT_EQ(form->CurrentCallList->count(), 0);
    EXPECT_FALSE(form->Download()->Flags.LogonDownloadStarted);
    EXPECT_FALSE(downloaded());

    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    EXPECT_TRUE(Pump(downloaded));
    EXPECT_TRUE(form->Download()->Flags.LogonDownloadStarted);

    StopServerProcess();
}

}  // namespace
